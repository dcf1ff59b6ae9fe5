// The inventory tree and its containers in INVENTORY.DB.
#include "client/cache/inventory_items.h"

#include <algorithm>
#include <cstring>

#include "client/cache/cache_store.h"
#include "core/locked_queue.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "net/crypto/sha2.h"
#include "tables/client_db.h"
#include "tables/inventory_incontainer6_table.h"
#include "tables/inventory_inventory13_table.h"
#include "tables/inventory_keys_table.h"
#include "tables/schema_client.h"

namespace {

namespace it = inventory_item;
using item_row = uint8_t[it::size];

namespace ic = inventory_incontainer6_table;
constexpr uint32_t page_size = ic::row_size;
constexpr uint32_t references_at = ic::references.offset;
constexpr uint32_t length_at = ic::length.offset;
constexpr uint32_t page0_content_at = ic::content.offset;
constexpr uint32_t page_content_at = ic::later_content.offset;

// The window may not be open for a long time; the oldest notice goes first.
locked_queue<inventory_notification> notifications({4096, queue_full::drop_oldest});

int items_table() { return inventory_tables[inventory_row::INVENTORY13]; }
int containers_table() { return inventory_tables[inventory_row::INCONTAINER6]; }

void insert_item(const item_row row) {
  (void)db_expect(db_insert(items_table(), std::span<const uint8_t>(row, it::size)),
                  "inventory : db_insert(INVENTORY13)");
}

bool read_item(uint64_t key, item_row out) { return read_inventory_item(key, out) == 0; }

const char* folder_name(uint64_t folder) {
  switch (folder) {
    case INVENTORY_ROOT: return "Inventory";
    case FOLDER_OBJECTS: return "Objects";
    case FOLDER_ANIMATIONS: return "Animations";
    case FOLDER_SHAPES: return "Shapes";
    case FOLDER_SOUNDS: return "Sounds";
    case FOLDER_TEXTURES: return "Textures";
    case FOLDER_TEMPORARY: return "Temporary";
    case FOLDER_TRASH: return "Trash";
    default: return nullptr;
  }
}

void blank_item(item_row row, uint64_t key, uint8_t kind) {
  std::memset(row, 0, it::size);
  store_u64(row + it::key, key);
  store_u64(row + it::parent, it::none);
  row[it::kind] = kind;
  store_u64(row + it::next, it::none);
  store_u64(row + it::first_child, it::none);
}

void ensure_root() {
  item_row row;
  if (read_item(INVENTORY_ROOT, row)) return;
  blank_item(row, INVENTORY_ROOT, inventory_kind_folder);
  std::memcpy(row + it::name, folder_name(INVENTORY_ROOT), std::strlen(folder_name(INVENTORY_ROOT)));
  insert_item(row);
}

// Takes the item out of its folder's chain; its own next and parent are
// left for the caller to set.
void unlink_item(const item_row item) {
  uint64_t key = it::get_key(item), parent_key = it::get_parent(item);
  item_row parent;
  if (parent_key == it::none || !read_item(parent_key, parent)) return;
  if (it::get_first_child(parent) == key) {
    store_u64(parent + it::first_child, it::get_next(item));
    update_inventory_item(parent);
    return;
  }
  item_row at;
  // The chain is walked at most once over every item there is.
  for (uint64_t k = it::get_first_child(parent); k != it::none && read_item(k, at);
       k = it::get_next(at)) {
    if (it::get_next(at) == key) {
      store_u64(at + it::next, it::get_next(item));
      update_inventory_item(at);
      return;
    }
  }
}

// True when `inner` is `outer` or lies somewhere below it.
bool lies_inside(uint64_t inner, uint64_t outer) {
  item_row row;
  for (int depth = 0; depth < 100000 && inner != it::none; ++depth) {
    if (inner == outer) return true;
    if (!read_item(inner, row)) return false;
    inner = it::get_parent(row);
  }
  return false;
}

uint64_t next_free_key() {
  item_row last = {};
  int rc = db_retrieve(items_table(), std::span<uint8_t>(last, it::size), db_last, "key");
  if (!db_found(rc, "inventory : db_retrieve(INVENTORY13, last)")) return first_free_inventory_key;
  uint64_t key = it::get_key(last);
  return key < first_free_inventory_key ? first_free_inventory_key : key + 1;
}

void page_key(uint8_t row[page_size], uint8_t kind, const uint8_t sign[16], uint16_t page) {
  std::memset(row, 0, page_size);
  row[0] = kind;
  std::memcpy(row + 1, sign, 16);
  store_u16(row + 17, page);
}

bool read_page(uint8_t row[page_size], uint8_t kind, const uint8_t sign[16], uint16_t page) {
  page_key(row, kind, sign, page);
  return db_found(db_retrieve(containers_table(), std::span<uint8_t>(row, page_size), db_equal,
                              "PRIMARY"),
                  "inventory : db_retrieve(INCONTAINER6)");
}

void write_page(const uint8_t row[page_size], bool insert) {
  std::span<const uint8_t> r(row, page_size);
  if (insert)
    (void)db_expect(db_insert(containers_table(), r), "inventory : db_insert(INCONTAINER6)");
  else
    (void)db_expect(db_update(containers_table(), r, "PRIMARY"), "inventory : db_update(INCONTAINER6)");
}

}  // namespace

int read_inventory_item(uint64_t key, uint8_t out[inventory_item::size]) {
  std::memset(out, 0, it::size);
  store_u64(out + it::key, key);
  int rc = db_retrieve(items_table(), std::span<uint8_t>(out, it::size), db_equal, "key");
  return db_found(rc, "inventory : db_retrieve(INVENTORY13)") ? 0 : db_err_no_record;
}

void update_inventory_item(const uint8_t row[inventory_item::size]) {
  (void)db_expect(db_update(items_table(), std::span<const uint8_t>(row, it::size), "key"),
                  "inventory : db_update(INVENTORY13)");
}

void ensure_inventory_folder(uint64_t folder) {
  ensure_root();
  if (folder == INVENTORY_ROOT) return;
  item_row row;
  if (read_item(folder, row)) return;
  blank_item(row, folder, inventory_kind_folder);
  if (const char* name = folder_name(folder)) std::memcpy(row + it::name, name, std::strlen(name));
  item_row root;
  (void)read_item(INVENTORY_ROOT, root);
  store_u64(row + it::parent, INVENTORY_ROOT);
  store_u64(row + it::next, it::get_first_child(root));
  insert_item(row);
  store_u64(root + it::first_child, folder);
  update_inventory_item(root);
}

uint64_t create_inventory_item(uint8_t kind, const uint8_t sign[16],
                               const uint8_t name[inventory_item::name_size], uint64_t folder,
                               const new_inventory_item& fields) {
  item_row parent;
  if (!read_item(folder, parent)) {
    if (!folder_name(folder)) folder = FOLDER_OBJECTS;
    ensure_inventory_folder(folder);
    (void)read_item(folder, parent);
  }
  item_row row;
  uint64_t key = next_free_key();
  blank_item(row, key, kind);
  if (sign) std::memcpy(row + it::signature, sign, 16);
  std::memcpy(row + it::name, name, it::name_size);
  std::memcpy(row + it::further, fields.further, it::further_size);
  row[it::temporary] = fields.temporary;
  store_u32(row + it::origin, fields.origin);
  store_u64(row + it::parent, folder);
  store_u64(row + it::next, it::get_first_child(parent));
  insert_item(row);
  store_u64(parent + it::first_child, key);
  update_inventory_item(parent);
  return key;
}

void insert_inventory_item_into_folder(uint64_t item, uint64_t folder) {
  item_row row, target;
  if (item == INVENTORY_ROOT || !read_item(item, row)) return;
  if (!read_item(folder, target)) {
    if (!folder_name(folder)) return;
    ensure_inventory_folder(folder);
  }
  if (lies_inside(folder, item)) {
    trace_printf("error: inventory : item %llu cannot go inside itself\n",
                 static_cast<unsigned long long>(item));
    return;
  }
  unlink_item(row);
  (void)read_item(folder, target);  // the unlink may have changed it
  store_u64(row + it::parent, folder);
  store_u64(row + it::next, it::get_first_child(target));
  update_inventory_item(row);
  store_u64(target + it::first_child, item);
  update_inventory_item(target);
}

void insert_inventory_item_beside(uint64_t item, uint64_t target_key) {
  item_row row, target;
  if (item == target_key || item == INVENTORY_ROOT || !read_item(item, row) ||
      !read_item(target_key, target))
    return;
  uint64_t folder = it::get_parent(target);
  if (folder == it::none || lies_inside(target_key, item)) return;
  unlink_item(row);
  (void)read_item(target_key, target);
  store_u64(row + it::parent, folder);
  store_u64(row + it::next, it::get_next(target));
  update_inventory_item(row);
  store_u64(target + it::next, item);
  update_inventory_item(target);
}

bool store_inventory_container(uint8_t kind, const uint8_t sign[16],
                               std::span<const uint8_t> content) {
  uint8_t row[page_size];
  if (read_page(row, kind, sign, 0)) {
    store_u32(row + references_at, load_u32(row + references_at) + 1);
    write_page(row, false);
    return true;
  }
  if (content.empty()) {
    trace_printf("error: inventory : container of type %u not stored - no reference added\n",
                 unsigned(kind));
    return false;
  }
  uint8_t computed[16];
  sha256_of_buffer(content, computed);
  if (std::memcmp(computed, sign, 16) != 0 || content.size() > cache_longest_container) {
    trace_printf("error: inventory : container of type %u refused - its signature is not its "
                 "content's\n",
                 unsigned(kind));
    return false;
  }
  size_t done = 0;
  for (uint16_t page = 0; page == 0 || done < content.size(); ++page) {
    page_key(row, kind, sign, page);
    size_t at = page == 0 ? page0_content_at : page_content_at;
    size_t room = page == 0 ? inventory_page0_room : inventory_page_room;
    if (page == 0) {
      store_u32(row + references_at, 1);
      store_u32(row + length_at, uint32_t(content.size()));
    }
    size_t n = std::min(room, content.size() - done);
    std::memcpy(row + at, content.data() + done, n);
    done += n;
    write_page(row, true);
  }
  return true;
}

bool add_container_reference(uint8_t kind, const uint8_t sign[16]) {
  uint8_t row[page_size];
  if (!read_page(row, kind, sign, 0)) return false;
  store_u32(row + references_at, load_u32(row + references_at) + 1);
  write_page(row, false);
  return true;
}

void delete_inventory_container(uint8_t kind, const uint8_t sign[16]) {
  uint8_t row[page_size];
  if (!read_page(row, kind, sign, 0)) return;
  uint32_t references = load_u32(row + references_at);
  if (references > 1) {
    store_u32(row + references_at, references - 1);
    write_page(row, false);
    return;
  }
  uint32_t total = load_u32(row + length_at);
  uint32_t pages = 1;
  if (total > inventory_page0_room)
    pages += (total - inventory_page0_room + inventory_page_room - 1) / inventory_page_room;
  for (uint32_t page = 0; page < pages; ++page) {
    page_key(row, kind, sign, uint16_t(page));
    int rc = db_delete(containers_table(), std::span<const uint8_t>(row, page_size), "PRIMARY");
    (void)db_expect(rc, "inventory : db_delete(INCONTAINER6)", db_err_no_record);
  }
}

uint32_t inventory_container_references(uint8_t kind, const uint8_t sign[16]) {
  uint8_t row[page_size];
  return read_page(row, kind, sign, 0) ? load_u32(row + references_at) : 0;
}

bool get_my_user_id(uint8_t out[16]) {
  namespace kt = inventory_keys_table;
  std::memset(out, 0, 16);
  uint8_t row[kt::row_size] = {};
  int rc = db_retrieve(inventory_tables[inventory_row::KEYS], std::span<uint8_t>(row, kt::row_size),
                       db_equal, "PRIMARY");
  if (!db_found(rc, "inventory : db_retrieve(KEYS)")) return false;
  std::memcpy(out, row + kt::d.offset + kt::d.size - 16, 16);
  return true;
}

void queue_inventory_notification(const inventory_notification& n) { (void)notifications.push(n); }

std::vector<inventory_notification> take_inventory_notifications() {
  return notifications.take_all();
}

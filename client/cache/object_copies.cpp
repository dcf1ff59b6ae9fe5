// Object copies and exports: gathering an object's containers, then the
// inventory or the export queue.
#include "client/cache/object_copies.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>

#include "client/app/user_port.h"
#include "client/cache/cache_store.h"
#include "client/cache/container_replies.h"
#include "client/cache/given_items.h"
#include "client/cache/inventory_items.h"
#include "client/cache/worn_items.h"
#include "client/session/server_connection.h"
#include "client/ui/ui_texts.h"
#include "core/little_endian.h"
#include "core/time.h"
#include "core/trace.h"
#include "editor/mesh_container_check.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "tables/schema_client.h"
#include "core/time.h"

namespace {

constexpr uint8_t copy_class = 1;
constexpr uint8_t export_class = 13;
constexpr uint8_t kind_mesh = 0, kind_texture = 1, kind_object = 2;
constexpr uint8_t best_level = 255;
constexpr int32_t inventory_dialog = 15;

void put_to_server(std::span<const uint8_t> job) {
  int32_t session = server_connection.connection_id.load();
  if (session >= 0) put_job(6, uint32_t(session), job);
}

// Both lists are the cnet6 thread's; the counts are read from anywhere.
std::deque<pending_object_copy> copies;
std::deque<pending_export> exports;
std::atomic<size_t> copies_waiting{0};
std::atomic<size_t> exports_waiting{0};

void add_entry(container_gathering& g, uint8_t kind, const uint8_t sign[16]) {
  needed_container e;
  e.kind = kind;
  std::memcpy(e.sign, sign, 16);
  g.needed.push_back(std::move(e));
}

// The meshes of a header and the items of an entry array, duplicates kept.
void add_object_entries(container_gathering& g, std::span<const uint8_t> header,
                        std::span<const uint8_t> entries, uint32_t count) {
  uint32_t meshes = header[copy_header::mesh_count];
  if (meshes > copy_header::max_meshes) {
    trace_printf("error: object copy : %u meshes - the first %u taken\n", meshes,
                 copy_header::max_meshes);
    meshes = copy_header::max_meshes;
  }
  for (uint32_t m = 0; m < meshes; ++m)
    add_entry(g, kind_mesh,
              header.data() + copy_header::meshes + m * copy_header::mesh_entry_size +
                  copy_header::mesh_signature);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = entries.data() + size_t(i) * object_item_entry_size;
    add_entry(g, e[object_item_type], e + object_item_sign);
  }
}

// The entries of an {u32 n, n x 80} array, n bounded by its bytes.
uint32_t item_count(std::span<const uint8_t> items) {
  if (items.size() < 4) return 0;
  uint32_t n = load_u32(items.data());
  size_t room = (items.size() - 4) / object_item_entry_size;
  return n <= room ? n : uint32_t(room);
}

// A texture counts only at its top level: a lower level is asked again.
bool usable_content(uint8_t kind, const std::vector<uint8_t>& content) {
  if (kind != kind_texture) return true;
  return content.size() >= 13 && content[7] <= content[1];
}

// What a loaded container names joins the list: a mesh's textures, an
// object's meshes and items.
void expand_loaded(container_gathering& g, uint8_t kind, const std::vector<uint8_t>& content) {
  if (kind == kind_mesh) {
    std::vector<stored_mesh::part_texture_signs> parts = stored_mesh::list_mesh_texture_signs(content);
    if (parts.empty() && !content.empty())
      trace_printf("error: object copy : a mesh of %zu bytes names no textures it can read\n",
                   content.size());
    for (const auto& part : parts)
      for (uint32_t t = 0; t < 6; ++t) add_entry(g, kind_texture, part.data() + 16 * t);
  } else if (kind == kind_object) {
    if (content.size() < copy_header::size) {
      trace_printf("error: object copy : an object container of %zu bytes - its parts skipped\n",
                   content.size());
      return;
    }
    std::span<const uint8_t> c(content);
    uint32_t n = uint32_t((c.size() - copy_header::size) / object_item_entry_size);
    add_object_entries(g, c.first(copy_header::size), c.subspan(copy_header::size), n);
  }
}

void trace_entry(const char* what, const needed_container& e) {
  trace_printf("%s typ=%u signature=%02x%02x%02x%02x\n", what, unsigned(e.kind), e.sign[0],
               e.sign[1], e.sign[2], e.sign[3]);
}

// Steps 2 to 4: the list built once, every entry read or asked for. True
// when nothing is outstanding any more.
bool gather_containers(container_gathering& g, std::span<const uint8_t> header,
                       std::span<const uint8_t> items, uint8_t reply_class) {
  if (!g.list_built) {
    add_object_entries(g, header, items.size() >= 4 ? items.subspan(4) : items, item_count(items));
    g.list_built = true;
  }
  std::vector<uint8_t> request;
  auto send_request = [&] {
    if (request.size() <= 5) return;
    note_container_request(reply_class);
    copies_put_job(request);
    if (!g.requested) g.first_request = cache_clock.tick();
    g.requested = true;
    request.clear();
  };
  // The list grows while it is walked: entries are reached by index.
  for (size_t i = 0; i < g.needed.size(); ++i) {
    if (g.needed[i].state == NEEDED_NEW) {
      if (is_zero_signature(g.needed[i].sign)) {
        g.needed[i].state = NEEDED_NONE;
        continue;
      }
      g.needed[i].state = NEEDED_READ;
      g.outstanding++;
    }
    if (g.needed[i].state != NEEDED_READ) continue;
    uint8_t kind = g.needed[i].kind;
    std::optional<std::vector<uint8_t>> content =
        read_cached_container(kind, g.needed[i].sign, best_level);
    if (content && usable_content(kind, *content)) {
      g.needed[i].content = std::move(*content);
      g.needed[i].state = NEEDED_LOADED;
      g.outstanding--;
      if (kind == kind_mesh || kind == kind_object) {
        // The list grows under the entry: expand from a copy.
        std::vector<uint8_t> loaded = g.needed[i].content;
        expand_loaded(g, kind, loaded);
      }
      continue;
    }
    if (g.needed[i].asked > 0) {
      // Asked for and answered, and still not whole here: the server has
      // nothing better (or sent what did not match its signature).
      trace_entry("error: object copy : container still missing after its reply - entry skipped",
                  g.needed[i]);
      g.needed[i].state = NEEDED_NONE;
      g.outstanding--;
      continue;
    }
    if (request.empty()) {
      request.resize(5);
      store_u32(request.data(), REQUEST_TYPE_LOAD_CONTAINERS);
      request[4] = reply_class;
    }
    size_t at = request.size();
    request.resize(at + 18);
    request[at] = kind;
    request[at + 1] = best_level;
    std::memcpy(request.data() + at + 2, g.needed[i].sign, 16);
    g.needed[i].state = NEEDED_REQUESTED;
    g.needed[i].asked++;
    if ((request.size() - 5) / 18 == load_request_entries_max) send_request();
  }
  send_request();
  return g.outstanding == 0;
}

bool timed_out(const container_gathering& g, uint32_t now) {
  return g.requested && now - g.first_request >= copy_time_out_ms;
}

void mark_arrived(container_gathering& g, uint8_t kind, const uint8_t sign[16]) {
  for (needed_container& e : g.needed)
    if (e.kind == kind && e.state == NEEDED_REQUESTED && e.content.empty() &&
        std::memcmp(e.sign, sign, 16) == 0)
      e.state = NEEDED_READ;
}

std::string latin1_to_utf8(const uint8_t* text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && text[i] != 0; ++i) {
    uint8_t c = text[i];
    if (c < 0x80) {
      out.push_back(char(c));
    } else {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The object container: the header, then the item entries without their count.
std::vector<uint8_t> object_container_of(std::span<const uint8_t> header,
                                         std::span<const uint8_t> items) {
  std::vector<uint8_t> object(header.begin(), header.end());
  uint32_t n = item_count(items);
  if (n > 0)
    object.insert(object.end(), items.begin() + 4,
                  items.begin() + 4 + ptrdiff_t(n) * object_item_entry_size);
  return object;
}

// Completion of a copy: its containers, then the object, in one INVENTORY.DB
// transaction.
void store_copy_in_inventory(pending_object_copy& c) {
  db_transaction t;
  t.begin_or_stop(inventory_database, "continue_object_copies() : INVENTORY.DB");
  for (const needed_container& e : c.gathering.needed) {
    if (e.state != NEEDED_LOADED) continue;
    if (!store_inventory_container(e.kind, e.sign, e.content))
      trace_entry("error: continue_object_copies() : container refused by the inventory - skipped", e);
  }
  std::vector<uint8_t> object = object_container_of(c.header, c.items);
  uint8_t sign[16];
  sha256_of_buffer(object, sign);
  if (!store_inventory_container(kind_object, sign, object)) {
    trace_printf("error: continue_object_copies() : the object container was refused - copy dropped\n");
    t.roll_back();
    return;
  }
  new_inventory_item fields;
  fields.origin = c.origin;
  fields.temporary = c.item_flag;
  uint64_t key = create_inventory_item(kind_object, sign, c.name,
                                       c.special_folder ? FOLDER_TEMPORARY : FOLDER_OBJECTS, fields);
  if (c.wear) wear_received_object(key);
  if (c.target_folder != 1) place_item_in_folder(key, c.target_folder);
  t.commit_or_stop("continue_object_copies() : INVENTORY.DB");
  show_server_text_window(received_text(c.name));
}

}  // namespace

void (*copies_put_job)(std::span<const uint8_t> job) = put_to_server;

namespace {
std::atomic<bool> copies_drop_requested{false};
}  // namespace

void append_pending_copy(pending_object_copy copy) {
  copies.push_back(std::move(copy));
  copies_waiting = copies.size();
}

void append_pending_export(pending_export e) {
  exports.push_back(std::move(e));
  exports_waiting = exports.size();
}

bool get_pending_container_request() { return copies_waiting.load() > 0; }
bool get_pending_preview_request() { return exports_waiting.load() > 0; }
size_t pending_copy_count() { return copies_waiting.load(); }
size_t pending_export_count() { return exports_waiting.load(); }

const container_gathering* head_copy_gathering() {
  return copies.empty() ? nullptr : &copies.front().gathering;
}
const container_gathering* head_export_gathering() {
  return exports.empty() ? nullptr : &exports.front().gathering;
}

void drop_pending_copies() {
  copies.clear();
  exports.clear();
  copies_waiting = 0;
  exports_waiting = 0;
}

void continue_object_copies() {
  for (;;) {
    cache_transaction t;
    t.begin_or_stop(cache_database, "continue_object_copies()");
    if (copies.empty()) {
      t.commit_or_stop("continue_object_copies()");
      return;
    }
    pending_object_copy& head = copies.front();
    if (timed_out(head.gathering, cache_clock.tick())) {
      trace_printf("error: continue_object_copies() : containers not come in %u s - copy dropped\n",
                   copy_time_out_ms / 1000);
      copies.pop_front();
      copies_waiting = copies.size();
      t.commit_or_stop("continue_object_copies()");
      continue;
    }
    if (!gather_containers(head.gathering, head.header, head.items, copy_class)) {
      t.commit_or_stop("continue_object_copies()");
      return;
    }
    pending_object_copy done = std::move(head);
    copies.pop_front();
    copies_waiting = copies.size();
    t.commit_or_stop("continue_object_copies()");
    store_copy_in_inventory(done);
  }
}

void continue_exports() {
  for (;;) {
    cache_transaction t;
    t.begin_or_stop(cache_database, "continue_exports()");
    if (exports.empty()) {
      t.commit_or_stop("continue_exports()");
      return;
    }
    pending_export& head = exports.front();
    if (timed_out(head.gathering, cache_clock.tick())) {
      trace_printf("error: continue_exports() : containers not come in %u s - export dropped\n",
                   copy_time_out_ms / 1000);
      exports.pop_front();
      exports_waiting = exports.size();
      t.commit_or_stop("continue_exports()");
      continue;
    }
    if (!gather_containers(head.gathering, head.header, head.items, export_class)) {
      t.commit_or_stop("continue_exports()");
      return;
    }
    pending_export done = std::move(head);
    exports.pop_front();
    exports_waiting = exports.size();
    std::vector<uint8_t> object = object_container_of(done.header, done.items);
    sha256_of_buffer(object, done.request.object_sign);
    for (needed_container& e : done.gathering.needed) {
      if (e.state != NEEDED_LOADED) continue;
      gathered_container g;
      g.kind = e.kind;
      std::memcpy(g.sign, e.sign, 16);
      g.content = std::move(e.content);
      done.request.containers.push_back(std::move(g));
    }
    append_export_request(ready_exports, std::move(done.request));
    if (start_export_worker) start_export_worker();
    t.commit_or_stop("continue_exports()");
  }
}

void mark_containers_arrived(uint8_t kind, const uint8_t sign[16]) {
  cache_transaction t;
  t.begin_or_stop(cache_database, "mark_containers_arrived()");
  if (!copies.empty()) mark_arrived(copies.front().gathering, kind, sign);
  t.commit_or_stop("mark_containers_arrived()");
}

void mark_export_containers_arrived(uint8_t kind, const uint8_t sign[16]) {
  cache_transaction t;
  t.begin_or_stop(cache_database, "mark_export_containers_arrived()");
  if (!exports.empty()) mark_arrived(exports.front().gathering, kind, sign);
  t.commit_or_stop("mark_export_containers_arrived()");
}

void request_pending_copies_drop() { copies_drop_requested = true; }

void expire_object_copies(uint32_t now) {
  if (copies_drop_requested.exchange(false)) {
    cache_transaction t;
    t.begin_or_stop(cache_database, "drop_pending_copies()");
    drop_pending_copies();
    t.commit_or_stop("drop_pending_copies()");
  }
  if (!copies.empty() && timed_out(copies.front().gathering, now)) continue_object_copies();
  if (!exports.empty() && timed_out(exports.front().gathering, now)) continue_exports();
}

void make_object_mine(uint8_t header[copy_header::size]) {
  uint8_t me[16];
  {
    db_transaction t;
    t.begin_or_stop(inventory_database, "make_object_mine() : INVENTORY.DB");
    (void)get_my_user_id(me);
    t.commit_or_stop("make_object_mine() : INVENTORY.DB");
  }
  take_object_ownership(header, me);
}

void take_object_ownership(uint8_t header[copy_header::size], const uint8_t me[16]) {
  if (std::memcmp(header + copy_header::owner, me, 16) == 0) return;
  std::memcpy(header + copy_header::previous_owner, header + copy_header::owner, 16);
  std::memcpy(header + copy_header::owner, me, 16);
  store_u16(header + copy_header::date_before, load_u16(header + copy_header::date_taken));
  store_u16(header + copy_header::date_taken, days_since_2014());
  uint16_t old = load_u16(header + copy_header::permissions);
  uint16_t bits = 0;
  if (old & 0x40) bits |= 0x50;
  if (old & 0x80) bits |= 0xA0;
  if (old & 0x400) bits |= 0x400;
  store_u16(header + copy_header::permissions, bits);
  store_u32(header + copy_header::value, 0);
}

void copy_given_object(std::span<const uint8_t> object, const uint8_t name[32], uint64_t folder,
                       uint8_t origin, uint8_t item_flag, uint8_t wear) {
  if (object.size() < copy_header::size) {
    trace_printf("error: copy_given_object() : object container of %zu bytes - not copied\n",
                 object.size());
    return;
  }
  pending_object_copy c;
  std::memcpy(c.header.data(), object.data(), copy_header::size);
  uint32_t n = uint32_t((object.size() - copy_header::size) / object_item_entry_size);
  c.items.resize(4 + size_t(n) * object_item_entry_size);
  store_u32(c.items.data(), n);
  std::memcpy(c.items.data() + 4, object.data() + copy_header::size,
              size_t(n) * object_item_entry_size);
  std::memcpy(c.name, name, 32);
  c.target_folder = folder;
  c.origin = origin;
  c.item_flag = item_flag;
  c.wear = wear;
  make_object_mine(c.header.data());
  {
    cache_transaction t;
    t.begin_or_stop(cache_database, "copy_given_object()");
    append_pending_copy(std::move(c));
    t.commit_or_stop("copy_given_object()");
  }
  continue_object_copies();
}

void wear_received_object(uint64_t item_key) {
  uint8_t row[inventory_item::size];
  if (read_inventory_item(item_key, row) != 0) {
    trace_printf("error: wear_received_object() : item %llu not found\n",
                 static_cast<unsigned long long>(item_key));
    return;
  }
  // The attachment point the object was made for is the first attachment byte.
  if (wear_object_checked(1, item_key, row + inventory_item::signature,
                          row[inventory_item::attachment_bytes]) != 0) {
    trace_printf("info: wear_received_object() : item %llu not worn\n",
                 static_cast<unsigned long long>(item_key));
    return;
  }
  row[inventory_item::worn] = row[inventory_item::worn] ? 0 : 1;
  std::memset(row + inventory_item::attachment_bytes, 0, inventory_item::attachment_bytes_size);
  update_inventory_item(row);
  if (current_user_port().is_dialog_open(inventory_dialog)) {
    queue_inventory_notification({3, item_key, 0});
    current_user_port().post_to_dialog(inventory_dialog, 100);
  }
}

void place_item_in_folder(uint64_t item_key, uint64_t folder_key) {
  uint8_t target[inventory_item::size];
  if (read_inventory_item(folder_key, target) != 0) {
    trace_printf("error: place_item_in_folder() : target %llu not found - item left where it is\n",
                 static_cast<unsigned long long>(folder_key));
    return;
  }
  if (target[inventory_item::kind] == inventory_kind_folder)
    insert_inventory_item_into_folder(item_key, folder_key);
  else
    insert_inventory_item_beside(item_key, folder_key);
}

std::string received_text(const uint8_t name[32]) {
  std::string format = text_in_language(TEXT_RECEIVED);
  std::string n = latin1_to_utf8(name, 32);
  std::string text;
  size_t at = format.find("%s");
  text = format.substr(0, at) + n + (at == std::string::npos ? "" : format.substr(at + 2));
  // At most 100 characters (a character may take several bytes).
  size_t chars = 0, cut = 0;
  for (; cut < text.size(); ++cut)
    if ((uint8_t(text[cut]) & 0xC0) != 0x80 && ++chars > 100) break;
  text.resize(cut);
  return text;
}

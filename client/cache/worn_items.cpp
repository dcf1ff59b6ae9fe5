// The worn-attachment table, taking worn objects on and off, and the
// inventory walks that serve them.
#include "client/cache/worn_items.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "client/app/user_port.h"
#include "client/cache/area_interest.h"
#include "client/cache/cache_store.h"
#include "client/cache/inventory_items.h"
#include "client/cache/worn_data.h"
#include "client/channels/script_settings.h"
#include "client/session/appearance.h"
#include "client/session/own_position.h"
#include "client/session/server_connection.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/transaction_guard.h"
#include "editor/mesh_container_check.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "tables/schema_client.h"
#include "world/stored_containers.h"

worn_attachment_table worn_attachments;
item_popup_state item_popup;

namespace {

namespace it = inventory_item;
using item_row = uint8_t[it::size];

constexpr int32_t inventory_dialog = 15;
constexpr int32_t item_popup_dialog = 43;
constexpr int32_t refresh_code = 100;
constexpr uint32_t changed_notice = 3;
constexpr uint8_t kind_texture = CONTAINER_TEXTURE;
constexpr uint8_t kind_object = CONTAINER_OBJECT;
constexpr uint8_t kind_mesh = CONTAINER_MESH;
constexpr uint8_t last_container_kind = CONTAINER_SOUND;

// In the object container's header.
constexpr uint32_t header_parts = 22;  // u16: the object's weight in parts
constexpr uint32_t header_mesh_count = 143;
constexpr uint32_t header_meshes = 144;
constexpr uint32_t mesh_entry_size = 78;
constexpr uint32_t mesh_entry_sign = 62;
constexpr uint32_t meshes_max = 32;
// In an 80-byte item entry after the header.
constexpr uint32_t entry_kind = 4;
constexpr uint32_t entry_sign = 40;

constexpr uint32_t wear_lock_bit = 0x40000000u;
constexpr uint32_t wear_restricts_bit = 0x1u;
constexpr size_t path_name_max = 63;

void put_to_server(uint32_t channel, std::span<const uint8_t> job) {
  int32_t session = server_connection.connection_id.load();
  if (session >= 0) put_job(channel, uint32_t(session), job);
}

void notify_changed(uint64_t key) {
  queue_inventory_notification({changed_notice, key, 0});
}

// Walks the item tree from key along each next-item chain, every item
// before its children. visit returns whether to go into the item's
// children. A damaged tree cannot loop: an item met twice is traced and not
// walked again, and a missing one ends its chain.
template <typename F>
void walk_items(uint64_t start, F&& visit) {
  struct step {
    uint64_t key;
    uint32_t depth;
  };
  std::vector<step> pending{{start, 0}};
  std::unordered_set<uint64_t> seen;
  item_row row;
  while (!pending.empty()) {
    step s = pending.back();
    pending.pop_back();
    if (s.key == it::none) continue;
    if (!seen.insert(s.key).second) {
      trace_printf("error: inventory walk : item %llu met twice - the tree is damaged\n",
                   static_cast<unsigned long long>(s.key));
      continue;
    }
    if (read_inventory_item(s.key, row) != 0) {
      trace_printf("error: inventory walk : item %llu missing\n",
                   static_cast<unsigned long long>(s.key));
      continue;
    }
    uint64_t next = it::get_next(row), child = it::get_first_child(row);
    bool inside = visit(row, s.depth);
    // The sibling waits under the children, so they come first.
    pending.push_back({next, s.depth});
    if (inside) pending.push_back({child, s.depth + 1});
  }
}

bool add_unique(std::vector<container_ref>& list, uint8_t kind, const uint8_t sign[16]) {
  if (is_zero_signature(sign) || kind > last_container_kind) return false;
  for (const container_ref& r : list)
    if (r.typ == kind && std::memcmp(r.sign, sign, 16) == 0) return false;
  container_ref r{kind, {}};
  std::memcpy(r.sign, sign, 16);
  list.push_back(r);
  return true;
}

// The meshes of an object container's header and, with parts, its items.
void add_object_references(std::vector<container_ref>& list, bool include_parts,
                           std::span<const uint8_t> object) {
  if (object.size() < object_container_header_size) return;
  uint32_t meshes = std::min<uint32_t>(object[header_mesh_count], meshes_max);
  for (uint32_t m = 0; m < meshes; ++m)
    add_unique(list, kind_mesh, object.data() + header_meshes + m * mesh_entry_size + mesh_entry_sign);
  if (!include_parts) return;
  size_t entries = (object.size() - object_container_header_size) / object_container_item_size;
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* e = object.data() + object_container_header_size + i * object_container_item_size;
    add_unique(list, e[entry_kind], e + entry_sign);
  }
}

// Every container an object names, its meshes then its items, as often as
// it names them.
std::vector<container_ref> object_references(std::span<const uint8_t> object) {
  std::vector<container_ref> out;
  if (object.size() < object_container_header_size) return out;
  auto add = [&](uint8_t kind, const uint8_t* sign) {
    if (is_zero_signature(sign) || kind > last_container_kind) return;
    container_ref r{kind, {}};
    std::memcpy(r.sign, sign, 16);
    out.push_back(r);
  };
  uint32_t meshes = std::min<uint32_t>(object[header_mesh_count], meshes_max);
  for (uint32_t m = 0; m < meshes; ++m)
    add(kind_mesh, object.data() + header_meshes + m * mesh_entry_size + mesh_entry_sign);
  size_t entries = (object.size() - object_container_header_size) / object_container_item_size;
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* e = object.data() + object_container_header_size + i * object_container_item_size;
    add(e[entry_kind], e + entry_sign);
  }
  return out;
}

// The container from the inventory; a missing one is traced.
bool read_needed_container(uint8_t kind, const uint8_t sign[16], std::vector<uint8_t>& out,
                           const char* who) {
  bool found = false;
  out = read_inventory_container(kind, sign, found);
  if (!found)
    trace_printf("error: %s : container of type %u missing from the inventory - skipped\n", who,
                 unsigned(kind));
  return found;
}

// An object's parts from its container: false when the container is missing
// or too short to hold its header (traced).
bool read_object_parts(const uint8_t sign[16], uint32_t& parts, const char* who) {
  std::vector<uint8_t> object;
  if (!read_needed_container(kind_object, sign, object, who)) return false;
  if (object.size() < object_container_header_size) {
    trace_printf("error: %s : object container of %zu bytes - skipped\n", who, object.size());
    return false;
  }
  parts = load_u16(object.data() + header_parts);
  return true;
}

int32_t free_worn_entry(uint64_t item_key) {
  uint32_t slot = worn_attachment_slots;
  {
    std::lock_guard g(worn_attachments.lock);
    for (uint32_t i = 0; i < worn_attachment_slots; ++i) {
      worn_attachment& e = worn_attachments.entries[i];
      if (e.used && e.item_key == item_key) {
        slot = i;
        worn_attachments.parts -= std::min(worn_attachments.parts, e.parts);
        if (worn_attachments.count > 0) --worn_attachments.count;
        e = worn_attachment{};
        break;
      }
    }
  }
  if (slot == worn_attachment_slots) return -1;
  // The server keeps the slot until it hears it is empty.
  attach_upload r;
  r.slot = slot;
  push_attach_upload(std::move(r));
  // What it restricted goes with it, and a camera-focus check watching it.
  refresh_worn_attachments();
  stop_camera_focus_check_for_slot(slot);
  return 0;
}

int32_t take_worn_entry(uint64_t item_key, const uint8_t sign[16], uint32_t flag) {
  item_row row;
  if (read_inventory_item(item_key, row) != 0) {
    trace_printf("error: wear_object_checked() : item %llu missing\n",
                 static_cast<unsigned long long>(item_key));
    return -1;
  }
  uint32_t parts = 0;
  if (!read_object_parts(sign, parts, "wear_object_checked()")) return -1;
  uint32_t slot = worn_attachment_slots;
  int32_t state = flag != 0 ? -2 : 0;
  {
    std::lock_guard g(worn_attachments.lock);
    for (uint32_t i = 0; i < worn_attachment_slots; ++i) {
      const worn_attachment& e = worn_attachments.entries[i];
      if (e.used && e.item_key == item_key) return -1;  // worn already
      if (!e.used && slot == worn_attachment_slots) slot = i;
    }
    if (slot == worn_attachment_slots || worn_attachments.parts + parts > worn_parts_max) return -1;
    worn_attachment& e = worn_attachments.entries[slot];
    e.used = 1;
    e.item_key = item_key;
    std::memcpy(e.sign, sign, 16);
    e.state = state;
    std::memcpy(e.name, row + it::name, it::name_size);
    e.parts = parts;
    ++worn_attachments.count;
    worn_attachments.parts += parts;
  }
  queue_attach_object(slot, sign, uint32_t(state), row + it::name);
  return 0;
}

}  // namespace

void (*worn_put_job)(uint32_t channel, std::span<const uint8_t> job) = put_to_server;

void collect_worn_items(uint64_t key) {
  walk_items(key, [](const uint8_t* row, uint32_t) {
    if (row[it::kind] != kind_object || row[it::worn] == 0) return true;
    uint32_t parts = 0;
    {
      std::lock_guard g(worn_attachments.lock);
      if (worn_attachments.count >= worn_attachment_slots) return true;
    }
    if (!read_object_parts(row + it::signature, parts, "collect_worn_items()")) return true;
    std::lock_guard g(worn_attachments.lock);
    if (worn_attachments.parts + parts > worn_parts_max) return true;
    worn_attachment* free_entry = nullptr;
    for (worn_attachment& e : worn_attachments.entries)
      if (!e.used) {
        free_entry = &e;
        break;
      }
    if (free_entry == nullptr) return true;
    worn_attachment& e = *free_entry;
    ++worn_attachments.count;
    e.used = 1;
    e.item_key = it::get_key(row);
    std::memcpy(e.sign, row + it::signature, 16);
    e.state = load_u32(row + it::attachment_state) != 0 ? -2 : 0;
    std::memcpy(e.name, row + it::name, it::name_size);
    e.parts = parts;
    worn_attachments.parts += parts;
    return true;
  });
}

void collect_worn_attachments() {
  {
    std::lock_guard g(worn_attachments.lock);
    for (worn_attachment& e : worn_attachments.entries) e = worn_attachment{};
    worn_attachments.count = 0;
    worn_attachments.parts = 0;
  }
  cache_transaction transaction;
  transaction.begin_or_stop(inventory_database, "collect_worn_attachments()");
  collect_worn_items(INVENTORY_ROOT);
  transaction.commit_or_stop("collect_worn_attachments()");
  trace_printf("info: collect_worn_attachments() : %u worn objects, %u parts\n",
               worn_attachments.count, worn_attachments.parts);
}

int32_t wear_object_checked(uint8_t wear, uint64_t item_key, const uint8_t sign[16], uint32_t flag) {
  if (wear == 0) return free_worn_entry(item_key);
  return take_worn_entry(item_key, sign, flag);
}

void wear_collected_attachments() {
  std::vector<uint64_t> taken_off;
  bool restricted = false;
  {
    cache_transaction transaction;
    transaction.begin_or_stop(inventory_database, "wear_collected_attachments()");
    std::vector<std::pair<uint64_t, std::array<uint8_t, 16>>> held;
    {
      std::lock_guard g(worn_attachments.lock);
      for (const worn_attachment& e : worn_attachments.entries) {
        if (!e.used || is_zero_signature(e.sign)) continue;
        std::array<uint8_t, 16> s;
        std::memcpy(s.data(), e.sign, 16);
        held.emplace_back(e.item_key, s);
      }
    }
    for (auto& [key, sign] : held) {
      item_row row;
      if (read_inventory_item(key, row) != 0) {
        trace_printf("error: wear_collected_attachments() : item %llu missing\n",
                     static_cast<unsigned long long>(key));
        continue;
      }
      uint32_t flags = load_u32(row + it::wear_flags);
      if (load_u32(row + it::wear_marker) != worn_wear_marker) flags &= ~wear_lock_bit;
      if (flags & wear_lock_bit) continue;
      if (flags & wear_restricts_bit) restricted = true;
      if (wear_object_checked(0, key, sign.data(), 0) != 0) continue;
      std::memset(row + it::attachment_bytes, 0, it::attachment_bytes_size);
      row[it::worn] = 0;
      update_inventory_item(row);
      if (taken_off.size() < worn_attachment_slots) taken_off.push_back(key);
    }
    transaction.commit_or_stop("wear_collected_attachments()");
  }
  for (uint64_t key : taken_off) {
    notify_changed(key);
    current_user_port().post_to_dialog(inventory_dialog, refresh_code);
  }
  if (restricted) send_cheatout(1);
}

void send_cheatout(uint8_t flag) {
  world_position p = get_my_world_position();
  uint8_t job[7];
  store_u32(job, REQUEST_TYPE_CHEATOUT);
  store_u16(job + 4, make_area_key(p.area_x, p.area_z));
  job[6] = flag;
  worn_put_job(2, {job, sizeof job});
}

void clear_worn_marks() {
  {
    cache_transaction transaction;
    transaction.begin_or_stop(inventory_database, "clear_worn_marks()");
    std::vector<uint64_t> to_trash;
    walk_items(INVENTORY_ROOT, [&](const uint8_t* seen, uint32_t) {
      if (seen[it::kind] != kind_texture || seen[it::worn] == 0 || seen[it::layer] == 0) return true;
      item_row row;
      std::memcpy(row, seen, it::size);
      row[it::worn] = 0;
      update_inventory_item(row);
      notify_changed(it::get_key(row));
      if (row[it::temporary]) to_trash.push_back(it::get_key(row));
      return true;
    });
    // Moved once the walk is over, so that no chain changes under it.
    for (uint64_t key : to_trash) insert_inventory_item_into_folder(key, FOLDER_TRASH);
    transaction.commit_or_stop("clear_worn_marks()");
  }
  current_user_port().post_to_dialog(inventory_dialog, refresh_code);
  set_skin_deadline(500);
  start_skin_thread(false);
}

void close_item_popup() {
  if (!item_popup.open) return;
  current_user_port().close_dialog(item_popup_dialog);
  item_popup.open = false;
  if (!item_popup.changed) return;
  item_popup.changed = false;
  bool stored = false;
  {
    cache_transaction transaction;
    transaction.begin_or_stop(inventory_database, "close_item_popup()");
    item_row row;
    if (read_inventory_item(item_popup.item, row) == 0) {
      std::memcpy(row + it::name, item_popup.name, it::name_size);
      update_inventory_item(row);
      stored = true;
    } else {
      trace_printf("error: close_item_popup() : item %llu is gone - name not stored\n",
                   static_cast<unsigned long long>(item_popup.item));
    }
    transaction.commit_or_stop("close_item_popup()");
  }
  if (!stored) return;
  notify_changed(item_popup.item);
  current_user_port().post_to_dialog(inventory_dialog, refresh_code);
}

void add_references_recursively(uint8_t kind, const uint8_t sign[16]) {
  // Every naming counts, as each one is released in its turn. A content
  // cannot name itself through its own hash, so there is no cycle; the
  // budget bounds what a damaged store of objects naming objects may ask.
  constexpr size_t visits_max = 1000000;
  std::vector<container_ref> pending{container_ref{kind, {}}};
  std::memcpy(pending[0].sign, sign, 16);
  std::vector<uint8_t> content;
  for (size_t visits = 0; !pending.empty(); ++visits) {
    if (visits == visits_max) {
      trace_printf("error: add_references_recursively() : more than %zu containers - stopped\n",
                   visits_max);
      return;
    }
    container_ref r = pending.back();
    pending.pop_back();
    if (r.typ != kind_mesh && r.typ != kind_object) continue;
    if (!read_needed_container(r.typ, r.sign, content, "add_references_recursively()")) continue;
    std::vector<container_ref> named;
    if (r.typ == kind_mesh) {
      for (const stored_mesh::part_texture_signs& part : stored_mesh::list_mesh_texture_signs(content))
        for (uint32_t slot = 0; slot < 6; ++slot)
          if (!is_zero_signature(part.data() + slot * 16)) {
            container_ref t{kind_texture, {}};
            std::memcpy(t.sign, part.data() + slot * 16, 16);
            named.push_back(t);
          }
    } else {
      named = object_references(content);
    }
    for (const container_ref& n : named) {
      if (!add_container_reference(n.typ, n.sign)) {
        trace_printf("error: add_references_recursively() : container of type %u missing from "
                     "the inventory\n",
                     unsigned(n.typ));
        continue;
      }
      pending.push_back(n);
    }
  }
}

void list_inventory_paths(uint64_t key, std::vector<std::string>& list, const std::string& prefix) {
  std::vector<std::string> folders;  // the path of each depth's folder
  walk_items(key, [&](const uint8_t* row, uint32_t depth) {
    const char* name = reinterpret_cast<const char*>(row + it::name);
    size_t n = strnlen(name, it::name_size);
    std::string path = depth == 0 ? prefix : folders[depth - 1];
    path.append(name, std::min(n, path_name_max));
    list.push_back(path);
    if (row[it::kind] != inventory_kind_folder) return false;
    folders.resize(depth + 1);
    folders[depth] = path + "/";
    return true;
  });
}

std::vector<container_ref> collect_object_containers(bool include_parts,
                                                     std::span<const uint8_t> object) {
  std::vector<container_ref> list;
  add_object_references(list, include_parts, object);
  std::vector<uint8_t> content;
  for (size_t i = 0; i < list.size(); ++i) {
    container_ref r = list[i];  // the list grows under the walk
    if (r.typ == kind_mesh) {
      if (!read_needed_container(r.typ, r.sign, content, "collect_object_containers()")) continue;
      for (const stored_mesh::part_texture_signs& part : stored_mesh::list_mesh_texture_signs(content))
        for (uint32_t slot = 0; slot < 6; ++slot) add_unique(list, kind_texture, part.data() + slot * 16);
    } else if (r.typ == kind_object) {
      if (!read_needed_container(r.typ, r.sign, content, "collect_object_containers()")) continue;
      add_object_references(list, include_parts, content);
    }
  }
  return list;
}

void queue_attach_object(uint32_t slot, const uint8_t sign[16], uint32_t value,
                         const uint8_t name[32]) {
  attach_upload r;
  r.slot = slot;
  std::memcpy(r.sign, sign, 16);
  r.state = int32_t(value);
  std::memcpy(r.name, name, 32);
  std::vector<uint8_t> object;
  if (!read_needed_container(kind_object, sign, object, "queue_attach_object()")) return;
  r.containers.push_back(container_ref{kind_object, {}});
  std::memcpy(r.containers[0].sign, sign, 16);
  for (const container_ref& c : collect_object_containers(true, object))
    if (!(c.typ == kind_object && std::memcmp(c.sign, sign, 16) == 0)) r.containers.push_back(c);
  push_attach_upload(std::move(r));
}

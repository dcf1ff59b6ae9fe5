// The three slot tables and the start and stop of a script's slot.
#include "server/script_slots.h"
#include "server/script_chat.h"

#include <array>
#include <deque>
#include <cstring>
#include <map>
#include <memory>

#include "core/fatal.h"
#include "core/trace.h"
#include "db/db.h"
#include "net/crypto/sha2.h"
#include "script/script_tcp.h"
#include "server/db_util.h"
#include "server/login.h"
#include "server/script_item.h"
#include "server/script_runs.h"
#include "server/script_scheduler.h"
#include "tables/blocking_table.h"
#include "tables/cheatout_table.h"
#include "tables/listeners2_table.h"
#include "tables/object4_table.h"
#include "tables/olg2_table.h"
#include "tables/pausedt_table.h"
#include "tables/scheduler_queue_table.h"
#include "tables/schema_server.h"
#include "tables/script_queue3_table.h"
#include "tables/timer_queue_table.h"
#include "world/world.h"

namespace {

using digest16 = std::array<uint8_t, 16>;
constexpr uint32_t no_entry = 0xFFFFFFFFu;

// A table of entries with a free list: a freed entry at the end shrinks the
// used length, any other goes to the head of the list. Entries never move:
// a run holds its own code and globals entries while a built-in (a rezz, a
// clone) may start further scripts.
template <typename Entry>
struct slot_table {
  std::deque<Entry> entries;
  uint32_t used = 0;
  uint32_t free_head = no_entry;
  uint32_t count = 0;
  uint64_t bytes = 0;

  uint32_t take() {
    uint32_t i;
    if (free_head != no_entry) {
      i = free_head;
      free_head = entries[i].next_free;
    } else {
      if (used == entries.size()) entries.emplace_back();
      i = used++;
    }
    entries[i] = Entry{};
    entries[i].next_free = no_entry;
    count++;
    return i;
  }
  void give_back(uint32_t i) {
    entries[i] = Entry{};
    count--;
    if (i + 1 == used) {
      used--;
    } else {
      entries[i].next_free = free_head;
      free_head = i;
    }
  }
  void clear() {
    entries.clear();
    used = 0;
    free_head = no_entry;
    count = 0;
    bytes = 0;
  }
};

struct code_entry {
  uint32_t references = 0;
  loaded_script script;
  uint32_t next_free = no_entry;
};
struct globals_entry {
  std::vector<uint8_t> globals;
  uint32_t next_free = no_entry;
};
struct slot_entry {
  uint8_t script_id[8] = {};
  running_slot_data data{};
  uint32_t next_free = no_entry;
};

slot_table<code_entry> code_images;
std::map<digest16, uint32_t> code_digests;
slot_table<globals_entry> globals_table;
slot_table<slot_entry> slots;
std::map<uint64_t, uint32_t> slot_keys;
std::unique_ptr<script_shared_segments> shared;

digest16 digest_of(std::span<const uint8_t> image) {
  digest16 d;
  sha256_of_buffer(image, d.data());
  return d;
}

int table(int row) { return server_tables[row]; }

// Deletes every row of the script at or above (script id, 0) in the index;
// the walk ends at not found or at another script's row.
void delete_script_rows(int row_number, uint32_t row_size, uint32_t id_offset,
                        const char* index, const uint8_t script_id[8]) {
  std::vector<uint8_t> row(row_size);
  for (;;) {
    std::fill(row.begin(), row.end(), 0);
    std::memcpy(row.data() + id_offset, script_id, 8);
    int r = db_retrieve(table(row_number), row, db_greater_or_equal, index);
    if (r == db_err_no_record) return;
    if (r != 0)
      fatal_failed_call(r, "stop_and_deallocate_object_item() : db_retrieve()");
    if (std::memcmp(row.data() + id_offset, script_id, 8) != 0) return;
    r = db_delete(table(row_number), row, index);
    if (r != 0) fatal_failed_call(r, "stop_and_deallocate_object_item() : db_delete()");
  }
}

// Deletes the one row a unique index names; not found is normal.
void delete_keyed_row(int row_number, std::span<uint8_t> row, const char* index,
                      const char* what) {
  int r = db_delete(table(row_number), row, index);
  if (r != 0 && r != db_err_no_record) fatal_failed_call(r, what);
}

}  // namespace

uint16_t script_size_weight(uint32_t image_length, uint32_t globals_size) {
  return uint16_t(((image_length + 255) >> 8) + ((globals_size + 63) >> 6));
}

void create_script_tables() {
  code_images.clear();
  code_digests.clear();
  globals_table.clear();
  slots.clear();
  slot_keys.clear();
  shared = std::make_unique<script_shared_segments>();
  forget_saved_run_copies();
}

script_shared_segments& shared_script_segments() {
  if (!shared) shared = std::make_unique<script_shared_segments>();
  return *shared;
}

uint32_t intern_code_image(loaded_script&& script) {
  digest16 d = digest_of(script.image);
  auto found = code_digests.find(d);
  if (found != code_digests.end()) {
    code_images.entries[found->second].references++;
    return found->second;
  }
  uint32_t i = code_images.take();
  code_digests[d] = i;
  code_images.bytes += script.image.size();
  code_entry& e = code_images.entries[i];
  e.references = 1;
  e.script = std::move(script);
  e.script.globals.clear();  // each slot brings its own
  return i;
}

uint32_t allocate_script_globals(uint32_t size) {
  uint32_t i = globals_table.take();
  globals_table.bytes += size;
  globals_table.entries[i].globals.assign(size, 0);
  return i;
}

loaded_script& get_code_image(uint32_t index) {
  fatal_check(index < code_images.used && code_images.entries[index].references > 0,
              "get_code_image: no such image");
  return code_images.entries[index].script;
}

std::vector<uint8_t>& get_script_globals(uint32_t index) {
  fatal_check(index < globals_table.used, "get_script_globals: no such entry");
  return globals_table.entries[index].globals;
}

uint32_t add_running_slot(const running_slot_data& data, const uint8_t script_id[8]) {
  uint32_t i = slots.take();
  slot_keys[script_id_key(script_id)] = i;
  std::memcpy(slots.entries[i].script_id, script_id, 8);
  slots.entries[i].data = data;
  return i;
}

int find_running_script_index(const uint8_t script_id[8]) {
  auto found = slot_keys.find(script_id_key(script_id));
  return found == slot_keys.end() ? -1 : int(found->second);
}

running_slot_data running_slot(uint32_t index) {
  fatal_check(index < slots.used, "running_slot: no such slot");
  return slots.entries[index].data;
}

void release_code_image(uint32_t index) {
  code_entry& e = code_images.entries.at(index);
  fatal_check(e.references > 0, "release_code_image: image not in use");
  if (--e.references > 0) return;
  code_digests.erase(digest_of(e.script.image));
  code_images.bytes -= e.script.image.size();
  code_images.give_back(index);
}

void release_script_globals(uint32_t index) {
  globals_table.bytes -= globals_table.entries.at(index).globals.size();
  globals_table.give_back(index);
}

void release_running_slot(const uint8_t script_id[8]) {
  auto found = slot_keys.find(script_id_key(script_id));
  fatal_check(found != slot_keys.end(), "release_running_slot: no slot");
  uint32_t i = found->second;
  slot_keys.erase(found);
  slots.give_back(i);
}

int allocate_running_script(uint16_t& weight, const std::vector<uint8_t>* saved_globals,
                            std::span<const uint8_t> image, const uint8_t script_id[8]) {
  loaded_script script;
  const char* reason = "?";
  if (load_pcode_image(image, script, &reason) != 0) {
    trace_printf("error: allocate_running_script() : script %u/%u : image refused : %s\n",
                 script_object_id(script_id), script_item_nr(script_id), reason);
    return -1;
  }
  uint32_t globals_size = script.header.globals_size;
  if (saved_globals && saved_globals->size() != globals_size) {
    trace_printf(
        "error: allocate_running_script() : script %u/%u : saved globals of %zu bytes, image "
        "needs %u\n",
        script_object_id(script_id), script_item_nr(script_id), saved_globals->size(),
        globals_size);
    return -1;
  }
  uint32_t length = uint32_t(image.size());
  register_script_listener(script_id, script);
  uint32_t code = intern_code_image(std::move(script));
  uint32_t globals = allocate_script_globals(globals_size);
  if (saved_globals) get_script_globals(globals) = *saved_globals;
  weight = script_size_weight(length, globals_size);
  return int(add_running_slot({code, globals}, script_id));
}

void stop_and_deallocate_object_item(const uint8_t* row) {
  namespace si = script_item;
  uint8_t type = object_item2_table::type_of(row);
  update_server_container_references(type, si::field(row, si::content), false);
  if (type != si::script_type || signature_is_zero(si::field(row, si::content))) return;
  const uint8_t* id = row;
  int slot = find_running_script_index(id);
  if (slot >= 0) {
    running_slot_data d = running_slot(uint32_t(slot));
    release_code_image(d.code_index);
    release_script_globals(d.globals_index);
    release_running_slot(id);
  }
  update_server_container_references(CONTAINER_BINARY, si::field(row, si::image), false);
  update_server_container_references(CONTAINER_DATA, si::field(row, si::globals), false);
  update_server_container_references(CONTAINER_DATA, si::field(row, si::work), false);
  update_server_container_references(CONTAINER_DATA, si::field(row, si::parameters), false);
  update_server_container_references(CONTAINER_SCRIPT, si::field(row, si::report), false);
  if (row[si::saved_move.offset]) {
    uint8_t move[16];
    saved_run_signature(id, SAVED_MOVE, move);
    update_server_container_references(CONTAINER_DATA, move, false);
  }
  delete_script_rows(server_row::TIMER_QUEUE, timer_queue_table::row_size,
                     timer_queue_table::id.offset, "key2", id);
  delete_script_rows(server_row::SCRIPT_QUEUE3, script_queue3_table::row_size,
                     script_queue3_table::id.offset, "key1", id);
  uint8_t scheduled[scheduler_queue_table::row_size] = {};
  std::memcpy(scheduled + scheduler_queue_table::id.offset, id, 8);
  delete_keyed_row(server_row::SCHEDULER_QUEUE, scheduled, "key2",
                   "stop_and_deallocate_object_item() : db_delete()");
  uint8_t listener[listeners2_table::row_size] = {};
  std::memcpy(listener + listeners2_table::id.offset, id, 8);
  delete_keyed_row(server_row::LISTENERS2, listener, "pid",
                   "stop_and_deallocate_object_item() : db_delete(LISTENERS2)");
  if (script_object_id(id) < worn_attachment_first) {
    uint8_t olg[olg2_table::row_size] = {};
    std::memcpy(olg + olg2_table::obj.offset, id, 8);
    delete_keyed_row(server_row::OLG2, olg, "pid",
                     "stop_and_deallocate_object_item() : db_delete(OLG2)");
  }
  uint8_t paused[pausedt_table::row_size] = {};
  std::memcpy(paused + pausedt_table::obj.offset, id, 8);
  delete_keyed_row(server_row::PAUSEdt, paused, "i",
                   "stop_and_deallocate_object_item() : db_delete(PAUSEdt)");
  delete_object_blockings(script_object_id(id));
  // Its connection ends, and what it received but did not deliver goes.
  close_script_tcp(id);
}

namespace {

// Queues OWNER_LOGIN(false) once for an object whose owner the stored
// record still shows as logged in (or that has no record yet).
void queue_owner_logout_at_start(const uint8_t* item) {
  const uint8_t* id = item;
  uint8_t object[object4_table::row_size] = {};
  object4_table::set_id(object, script_object_id(id));
  object4_table::set_page(object, 0);
  if (!db_found(db_retrieve(table(server_row::OBJECT4), object, db_equal, "id"),
                "allocate_all_running_scripts() : db_retrieve(OBJECT4)") ||
      object4_table::exists_of(object) == 0) {
    trace_printf("error: allocate_all_running_scripts() : script %u/%u has no object\n",
                 script_object_id(id), script_item_nr(id));
    return;
  }
  const uint8_t* owner = object + object4_table::owner;
  uint8_t olg[olg2_table::row_size] = {};
  std::memcpy(olg + olg2_table::obj.offset, id, 8);
  if (!db_found(db_retrieve(table(server_row::OLG2), olg, db_equal, "pid"),
                "allocate_all_running_scripts() : db_retrieve(OLG2)")) {
    std::memset(olg, 0, sizeof olg);
    std::memcpy(olg + olg2_table::key.offset, owner, 16);
    std::memcpy(olg + olg2_table::obj.offset, id, 8);
    olg[olg2_table::data.offset] = 1;
    db_expect(db_insert(table(server_row::OLG2), olg), "allocate_all_running_scripts() : db_insert(OLG2)");
  }
  if (olg[olg2_table::data.offset] != 1) return;
  olg[olg2_table::data.offset] = 0;
  db_expect(db_update(table(server_row::OLG2), olg, "pid"),
            "allocate_all_running_scripts() : db_update(OLG2)");
  uint8_t data[17] = {};
  std::memcpy(data, owner, 16);
  (void)queue_script_event(id, script_item::activity_of(item), SCRIPT_EVENT_OWNER_LOGIN, data,
                           false, false);
}

}  // namespace

void allocate_all_running_scripts() {
  namespace si = script_item;
  int items = table(server_row::OBJECT_ITEM2);
  std::vector<uint8_t> row(object_item2_table::row_size, 0);
  object_item2_table::set_type(row.data(), si::script_type);
  object_item2_table::set_object_id(row.data(), 0xFFFFFFFFu);
  object_item2_table::set_item_nr(row.data(), 0);
  for (;;) {
    int r = db_retrieve(items, row, db_less, "key3");
    if (r == db_err_no_record) break;
    if (r != 0) fatal_failed_call(r, "allocate_all_running_scripts() : db_retrieve()");
    if (object_item2_table::type_of(row.data()) != si::script_type) break;
    if (si::state_of(row.data()) != si::running) continue;
    const uint8_t* id = row.data();
    bool started = false;
    if (test_container_exists(CONTAINER_BINARY, si::field(row.data(), si::image))) {
      std::vector<uint8_t> image =
          retrieve_container(CONTAINER_BINARY, si::field(row.data(), si::image), 0);
      std::vector<uint8_t> saved;
      bool has_saved = !signature_is_zero(si::field(row.data(), si::globals)) &&
                       test_container_exists(CONTAINER_DATA, si::field(row.data(), si::globals));
      if (has_saved) saved = retrieve_container(CONTAINER_DATA, si::field(row.data(), si::globals), 0);
      uint16_t weight = 0;
      started = allocate_running_script(weight, has_saved ? &saved : nullptr, image, id) >= 0;
    } else {
      trace_printf("error: allocate_all_running_scripts() : script %u/%u : image not stored\n",
                   script_object_id(id), script_item_nr(id));
    }
    if (!started) {
      // A damaged script stops alone; the rest of the world starts.
      si::set_state(row.data(), si::stopped);
      db_expect(db_update(items, row, "key1"), "allocate_all_running_scripts() : db_update()");
      continue;
    }
    const loaded_script& code = get_code_image(running_slot(uint32_t(find_running_script_index(id))).code_index);
    if (get_event_entry_pc(code, SCRIPT_EVENT_SERVER_RESTART) != 0) {
      uint8_t key[16] = {};
      (void)queue_script_event(id, si::activity_of(row.data()), SCRIPT_EVENT_SERVER_RESTART, key,
                               false, false);
    }
    if (get_event_entry_pc(code, SCRIPT_EVENT_OWNER_LOGIN) != 0 &&
        script_object_id(id) < worn_attachment_first)
      queue_owner_logout_at_start(row.data());
  }
}

script_table_counts get_script_table_counts() {
  return {code_images.count, code_images.bytes, globals_table.count, globals_table.bytes,
          slots.count};
}

uint32_t code_image_references(uint32_t index) {
  if (index >= code_images.used) return 0;
  return code_images.entries[index].references;
}

// The end of a run on the server's side: globals saved after every run, the
// whole machine state saved and the event put back in front after a spent
// slice, and a script stopped with its report after a runtime error.
#include "server/script_runs.h"

#include <bit>
#include <cstring>

#include "core/fatal.h"
#include "core/trace.h"
#include "db/db.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "server/db_util.h"
#include "server/job_port.h"
#include "server/script_chat.h"
#include "server/script_item.h"
#include "server/script_meshes.h"
#include "server/script_moves.h"
#include "server/script_positions.h"
#include "server/script_scheduler.h"
#include "server/script_slots.h"
#include "server/script_timers.h"
#include "server/script_weather.h"
#include "server/script_world_port.h"
#include "server/server_state.h"
#include "server/sessions.h"
#include "tables/listeners2_table.h"
#include "tables/object4_table.h"
#include "tables/scheduler_queue_table.h"
#include "tables/schema_server.h"
#include "world/world.h"

namespace {

namespace si = script_item;

int item_table() { return server_tables[server_row::OBJECT_ITEM2]; }
// The 20 bytes of an item row that its clients keep, sent on with its changes.
constexpr uint32_t item_client_bytes_offset = 156;

int find_avatar_session(void*, const uint8_t key[16]) {
  for (int32_t s = 0; s < SESSION_COUNT; ++s) {
    if (!session_is_logged_in(s)) continue;
    if (std::memcmp(session_records[s].user_signature, key, 16) == 0) return s;
  }
  return -1;
}

script_world_services make_world() {
  script_world_services w;
  w.script_clock_now = [](void*) { return get_script_clock(); };
  w.set_timer = [](void*, const uint8_t id[8], uint32_t nr, int64_t timeout) {
    set_script_timer(id, nr, timeout);
    return 0;
  };
  w.find_avatar_session = find_avatar_session;
  add_script_chat_services(w);
  add_script_move_services(w);
  add_script_position_services(w);
  add_script_mesh_services(w);
  fill_world_access_services(w);
  add_script_weather_services(w);
  return w;
}

script_world_services world_services = make_world();

std::span<uint8_t> item_span(uint8_t* row) { return {row, object_item2_table::row_size}; }

// The shared segments as the last restore or save of a suspended run left
// them stored: the next save of the same part writes only the pages its run
// changed, and a run resumed with no other in between reads nothing again.
// World thread only, as every run.
container_copy saved_work_copy, saved_parameters_copy;

container_copy* copy_of_part(const uint8_t signature[16]) {
  uint32_t part = load_u32(signature + 8);
  if (part == SAVED_WORK) return &saved_work_copy;
  if (part == SAVED_PARAMETERS) return &saved_parameters_copy;
  return nullptr;
}

void write_part(const uint8_t signature[16], std::span<const uint8_t> bytes) {
  if (container_copy* copy = copy_of_part(signature))
    update_container_from_copy(CONTAINER_DATA, signature, bytes, *copy);
  else
    update_container(CONTAINER_DATA, signature, bytes);
}

// Saves a part, records its signature in the item the first time and
// counts the item's reference to it.
void save_part(uint8_t* row, const table_column& field, const uint8_t id[8], uint32_t part,
               std::span<const uint8_t> bytes) {
  uint8_t signature[16];
  saved_run_signature(id, part, signature);
  write_part(signature, bytes);
  if (signature_is_zero(si::field(row, field))) {
    std::memcpy(si::field(row, field), signature, 16);
    update_server_container_references(CONTAINER_DATA, signature, true);
  }
}

std::u16string utf16_of(const std::vector<uint8_t>& bytes) {
  std::u16string s(bytes.size() / 2, 0);
  for (size_t i = 0; i < s.size(); ++i) s[i] = char16_t(load_u16(bytes.data() + 2 * i));
  return s;
}

// The report of a failed run, kept as a type-4 container the item names.
void store_runtime_report(uint8_t* row, const loaded_script& script,
                          const script_run_context& context, int result) {
  std::u16string source;
  if (!signature_is_zero(si::field(row, si::content)) &&
      test_container_exists(CONTAINER_SCRIPT, si::field(row, si::content)))
    source = utf16_of(retrieve_container(CONTAINER_SCRIPT, si::field(row, si::content), 0));
  std::u16string text =
      make_runtime_report(source, script, shared_script_segments(), context, result);
  std::vector<uint8_t> bytes(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) store_u16(bytes.data() + 2 * i, text[i]);
  uint8_t signature[16];
  sha256_of_buffer(bytes, signature);
  (void)store_container(CONTAINER_SCRIPT, signature, 0, bytes);
  update_server_container_references(CONTAINER_SCRIPT, signature, true);
  // The item names one report: the one it named before loses its reference.
  update_server_container_references(CONTAINER_SCRIPT, si::field(row, si::report), false);
  std::memcpy(si::field(row, si::report), signature, 16);
}

// The viewers of the object's area see the item stopped.
void tell_area_of_stopped_item(const uint8_t* row) {
  uint32_t object = object_item2_table::object_id_of(row);
  uint8_t page0[object4_table::row_size] = {};
  object4_table::set_id(page0, object);
  if (!db_found(db_retrieve(server_tables[server_row::OBJECT4], page0, db_equal, "id"),
                "finish_script_run() : db_retrieve(OBJECT4)"))
    return;
  uint8_t job[88] = {};
  store_u32(job, EVENT_TYPE_OBJECT_ITEM_UPDATED);
  store_u32(job + 4, object);
  store_u32(job + 8, object_item2_table::item_nr_of(row));
  job[12] = object_item2_table::type_of(row);
  job[13] = si::stopped;
  std::memcpy(job + 14, row + object_item2_table::name.offset, 32);
  std::memcpy(job + 46, si::field(row, si::weight), 2);
  std::memcpy(job + 48, si::field(row, si::content), 16);
  std::memcpy(job + 64, row + item_client_bytes_offset, 20);
  send_job_to_area_watchers(6, object_area(page0), job);
}

void tell_wearer_of_report(const uint8_t* row) {
  uint32_t object = object_item2_table::object_id_of(row);
  if (object < worn_attachment_first) return;
  uint8_t job[80] = {};
  store_u32(job, EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY);
  job[4] = si::script_type;
  std::memcpy(job + 5, si::field(row, si::report), 16);
  job[21] = '!';
  std::memcpy(job + 22, row + object_item2_table::name.offset, 31);
  job[73] = 1;
  server_put_job(6, uint32_t(attachment_id_session(object)), job);
}

}  // namespace

const script_world_services& script_world() {
  // The server's identity is known only once it has started.
  std::memcpy(world_services.kerova_id, server_identifier, 8);
  world_services.udp_port = server_udp_port.load();
  return world_services;
}

int container_saved_run_store::store_part(const uint8_t signature[16],
                                          std::span<const uint8_t> bytes) {
  write_part(signature, bytes);
  return 0;
}

int container_saved_run_store::fetch_part(const uint8_t signature[16],
                                          std::vector<uint8_t>& bytes) {
  if (!test_container_exists(CONTAINER_DATA, signature)) return db_err_no_record;
  if (container_copy* copy = copy_of_part(signature)) {
    retrieve_container_copy(CONTAINER_DATA, signature, *copy);
    bytes = copy->content;
    bool work = copy == &saved_work_copy;
    std::memcpy(work ? work_ : parameters_, signature, 16);
    (work ? fetched_work_ : fetched_parameters_) = true;
  } else {
    bytes = retrieve_container(CONTAINER_DATA, signature, 0);
  }
  return 0;
}

void container_saved_run_store::after_releases() {
  if (fetched_work_) take_container_stamp(saved_work_copy, CONTAINER_DATA, work_);
  if (fetched_parameters_) take_container_stamp(saved_parameters_copy, CONTAINER_DATA, parameters_);
  fetched_work_ = fetched_parameters_ = false;
}

void forget_saved_run_copies() {
  saved_work_copy = container_copy{};
  saved_parameters_copy = container_copy{};
}

void stop_script_after_fault(const uint8_t script_id[8], const char* why) {
  trace_printf("error: script %u/%u stopped : %s\n", script_object_id(script_id),
               script_item_nr(script_id), why);
  uint8_t row[object_item2_table::row_size] = {};
  std::memcpy(row, script_id, 8);
  if (!db_found(db_retrieve(item_table(), item_span(row), db_equal, "key1"),
                "stop_script_after_fault() : db_retrieve()"))
    return;
  si::set_state(row, si::stopped);
  db_expect(db_update(item_table(), item_span(row), "key1"), "stop_script_after_fault() : db_update()");
}

int restore_suspended_run(uint8_t* row) {
  const uint8_t* id = row;
  int slot = find_running_script_index(id);
  fatal_check(slot >= 0, "restore_suspended_run: running script without a slot");
  running_slot_data d = running_slot(uint32_t(slot));
  loaded_script& script = get_code_image(d.code_index);
  container_saved_run_store store;
  int r;
  {
    script_globals_in_use in_use(script, get_script_globals(d.globals_index));
    r = restore_suspended_run(store, id, script, shared_script_segments());
  }
  update_server_container_references(CONTAINER_DATA, si::field(row, si::work), false);
  update_server_container_references(CONTAINER_DATA, si::field(row, si::parameters), false);
  // A release stamps page 0: the copies the fetch left take those stamps,
  // which the save then finds.
  store.after_releases();
  std::memset(si::field(row, si::work), 0, 16);
  std::memset(si::field(row, si::parameters), 0, 16);
  // The move buffer that was open when the slice ran out opens again.
  script_run_context& context = current_run_context();
  context.move_buffer.clear();
  context.move_buffer_open = false;
  if (row[si::saved_move.offset]) {
    uint8_t move[16];
    saved_run_signature(id, SAVED_MOVE, move);
    if (r >= 0 && store.fetch_part(move, context.move_buffer) == 0 &&
        context.move_buffer.size() >= 32) {
      context.move_buffer_open = true;
    } else {
      context.move_buffer.clear();
      r = -1;
    }
    update_server_container_references(CONTAINER_DATA, move, false);
    row[si::saved_move.offset] = 0;
  }
  return r < 0 ? -1 : 0;
}

void finish_script_run(int result, loaded_script& script, script_run_context& context) {
  uint8_t id[8];
  context.script_id(id);
  uint8_t row[object_item2_table::row_size] = {};
  std::memcpy(row, id, 8);
  db_expect(db_retrieve(item_table(), item_span(row), db_equal, "key1"),
            "finish_script_run() : db_retrieve()");
  if (result == SCRIPT_SUCCESS && context.move_buffer_open) result = E_MISSING_END_MOVE;
  if (result == E_TIME_SLICE_EXHAUSTED || result == E_WAITING_FOR_CLOTHES) {
    float priority = update_activity_value(row);
    bool queued = queue_script_event(
        id, priority, uint32_t(context.event_number),
        std::span<const uint8_t>(context.event_data.data(), context.event_length), false, true);
    fatal_check(queued, "finish_script_run: continuation not queued");
    if (result == E_WAITING_FOR_CLOTHES) {
      uint8_t s[scheduler_queue_table::row_size] = {};
      std::memcpy(s + scheduler_queue_table::id.offset, id, 8);
      db_expect(db_retrieve(server_tables[server_row::SCHEDULER_QUEUE], s, db_equal, "key2"),
                "finish_script_run() : db_retrieve(SCHEDULER_QUEUE)");
      float p = std::bit_cast<float>(scheduler_queue_table::priority_of(s)) + parked_priority;
      scheduler_queue_table::set_priority(s, std::bit_cast<int32_t>(p));
      db_expect(db_update(server_tables[server_row::SCHEDULER_QUEUE], s, "key2"),
                "finish_script_run() : db_update(SCHEDULER_QUEUE)");
      result = E_TIME_SLICE_EXHAUSTED;
    }
  }
  if (result == SCRIPT_SUCCESS || result == E_TIME_SLICE_EXHAUSTED) {
    save_part(row, si::globals, id, SAVED_GLOBALS, script.globals);
    if (result == E_TIME_SLICE_EXHAUSTED) {
      save_part(row, si::work, id, SAVED_WORK, shared_script_segments().work);
      save_part(row, si::parameters, id, SAVED_PARAMETERS, shared_script_segments().parameters);
      if (context.move_buffer_open) {
        uint8_t move[16];
        saved_run_signature(id, SAVED_MOVE, move);
        update_container(CONTAINER_DATA, move, context.move_buffer);
        if (!row[si::saved_move.offset]) update_server_container_references(CONTAINER_DATA, move, true);
        row[si::saved_move.offset] = 1;
      }
    }
  } else {
    trace_printf("info: script %u/%u stopped by runtime error %d in event %d\n", context.object_id,
                 context.item_nr, result, context.event_number);
    store_runtime_report(row, script, context, result);
    si::set_state(row, si::stopped);
    uint8_t listener[listeners2_table::row_size] = {};
    std::memcpy(listener + listeners2_table::id.offset, id, 8);
    db_expect(db_delete(server_tables[server_row::LISTENERS2], listener, "pid"),
              "finish_script_run() : db_delete(LISTENERS2)", db_err_no_record);
    // A stopped script can no longer lift what its object imposed.
    delete_object_blockings(context.object_id);
    if (context.object_id >= worn_attachment_first) {
      tell_wearer_of_report(row);
      context.remove_object = true;
    } else {
      tell_area_of_stopped_item(row);
    }
  }
  context.move_buffer_open = false;
  context.move_buffer.clear();
  db_expect(db_update(item_table(), item_span(row), "key1"), "finish_script_run() : db_update()");
}

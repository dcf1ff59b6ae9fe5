// The event queues, the scheduler's choice and one event's run.
#include "server/script_scheduler.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/fatal.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/db_util.h"
#include "server/job_port.h"
#include "server/script_item.h"
#include "server/script_runs.h"
#include "server/script_slots.h"
#include "server/statistics.h"
#include "tables/object4_table.h"
#include "tables/pausedt_table.h"
#include "tables/scheduler_queue_table.h"
#include "tables/schema_server.h"
#include "tables/script_queue3_table.h"
#include "world/world.h"

std::atomic<uint8_t> channel7_sender_waiting{0};

namespace {

namespace sq = script_queue3_table;
namespace sch = scheduler_queue_table;
namespace si = script_item;

// Inside an event row.
constexpr uint32_t event_index_offset = 16;
constexpr uint32_t continuation_offset = 20;
constexpr uint32_t data_length_offset = 56;
constexpr uint32_t data_offset = 60;
static_assert(data_offset + event_data_limit == sq::row_size);

current_script_event current{};
script_run_context run_context{};
uint32_t pass_counter = 0;
uint32_t (*loop_clock)() = nullptr;

int queue_table() { return server_tables[server_row::SCRIPT_QUEUE3]; }
int scheduler_table() { return server_tables[server_row::SCHEDULER_QUEUE]; }
int item_table() { return server_tables[server_row::OBJECT_ITEM2]; }

uint32_t loop_now() { return loop_clock ? loop_clock() : clock_read_tick(); }

float priority_of(const uint8_t* row) { return std::bit_cast<float>(sch::priority_of(row)); }
void set_priority(uint8_t* row, float p) { sch::set_priority(row, std::bit_cast<int32_t>(p)); }

// The script's last and first event rows: found tells whether each exists.
struct queue_ends {
  bool has_last = false, has_first = false;
  uint64_t last = 0, first = 1;
};

queue_ends find_queue_ends(const uint8_t script_id[8], std::vector<uint8_t>& row,
                           const char* what) {
  queue_ends e;
  std::fill(row.begin(), row.end(), 0);
  std::memcpy(row.data(), script_id, 8);
  sq::set_seq_nr(row.data(), 0x7FFFFFFFFFFFFFFFull);
  if (db_found(db_retrieve(queue_table(), row, db_less, "key1"), what) &&
      std::memcmp(row.data(), script_id, 8) == 0) {
    e.has_last = true;
    e.last = sq::seq_nr_of(row.data());
  }
  std::fill(row.begin(), row.end(), 0);
  std::memcpy(row.data(), script_id, 8);
  if (db_found(db_retrieve(queue_table(), row, db_greater_or_equal, "key1"), what) &&
      std::memcmp(row.data(), script_id, 8) == 0) {
    e.has_first = true;
    e.first = sq::seq_nr_of(row.data());
  }
  return e;
}

bool read_item_row(const uint8_t script_id[8], uint8_t* row, const char* what) {
  std::memset(row, 0, object_item2_table::row_size);
  std::memcpy(row, script_id, 8);
  return db_found(db_retrieve(item_table(), std::span<uint8_t>(row, object_item2_table::row_size),
                              db_equal, "key1"),
                  what);
}

// The script's own object went away during its run.
void remove_own_object(const uint8_t script_id[8]) {
  uint32_t object = script_object_id(script_id);
  if (object >= worn_attachment_first) {
    uint8_t job[9];
    store_u32(job, EVENT_TYPE_UNWEAR_OBJECT);
    store_u32(job + 4, attachment_id_slot(object));
    job[8] = 1;
    server_put_job(6, uint32_t(attachment_id_session(object)), job);
    return;
  }
  uint8_t row[object4_table::row_size] = {};
  object4_table::set_id(row, object);
  // The tick holds channel 6 while scripts run: the deletion's event leaves
  // with the rest after the commit.
  if (db_found(db_retrieve(server_tables[server_row::OBJECT4], row, db_equal, "id"),
               "run_next_script_event() : db_retrieve(OBJECT4)") &&
      object4_table::exists_of(row))
    delete_world_object(row, false);
}

}  // namespace

current_script_event& current_event() { return current; }
script_run_context& current_run_context() { return run_context; }
uint32_t scheduler_pass_counter() { return pass_counter; }
void set_scheduler_pass_counter_for_tests(uint32_t value) { pass_counter = value; }
void set_script_loop_clock_for_tests(uint32_t (*clock)()) { loop_clock = clock; }

int scheduler_throttle_bits(float p) {
  if (!(p > every_pass_priority)) return 0;
  float l = float(std::log2(double(p)));
  // Round to nearest with ties to even, as the single-precision add of 2^23 does.
  return int(std::nearbyint(l)) - 9;
}

float decayed_activity(const uint8_t* item_row, uint32_t hour) {
  double hours = double(int64_t(hour) - int64_t(si::activity_hour_of(item_row)));
  return float(double(si::activity_of(item_row)) * std::pow(0.5, hours * (1.0 / 24.0)));
}

float update_activity_value(uint8_t* item_row) {
  uint32_t h = get_server_day_clock(24);
  float v = decayed_activity(item_row, h) + 1.0f;
  si::set_activity(item_row, v);
  si::set_activity_hour(item_row, h);
  return v;
}

bool queue_script_event(const uint8_t script_id[8], float priority, uint32_t event,
                        std::span<const uint8_t> data, bool limited, bool at_front) {
  fatal_check(data.size() <= event_data_limit, "queue_script_event: event data too long");
  std::vector<uint8_t> row(sq::row_size);
  queue_ends e = find_queue_ends(script_id, row, "queue_script_event() : db_retrieve()");
  if (limited && int64_t(e.last - e.first) > int64_t(limited_queue_span)) return false;
  std::fill(row.begin(), row.end(), 0);
  std::memcpy(row.data(), script_id, 8);
  sq::set_seq_nr(row.data(), at_front ? e.first - 1 : e.last + 1);
  store_u32(row.data() + event_index_offset, event);
  row[continuation_offset] = at_front ? 1 : 0;
  store_u32(row.data() + data_length_offset, uint32_t(data.size()));
  if (!data.empty()) std::memcpy(row.data() + data_offset, data.data(), data.size());
  db_expect(db_insert(queue_table(), row), "queue_script_event() : db_insert()");
  if (!e.has_first) {
    uint8_t s[sch::row_size] = {};
    set_priority(s, priority);
    std::memcpy(s + sch::id.offset, script_id, 8);
    db_expect(db_insert(scheduler_table(), s), "queue_script_event() : db_insert(SCHEDULER_QUEUE)");
  }
  return true;
}

bool take_next_script_event(current_script_event& out) {
  uint8_t s[sch::row_size] = {};
  if (!db_found(db_retrieve(scheduler_table(), s, db_first, "key1"),
                "take_next_script_event() : db_retrieve()"))
    return false;
  float p = priority_of(s);
  if (p >= parked_priority) return false;
  int k = scheduler_throttle_bits(p);
  if (k > 0 && (pass_counter & ((1u << k) - 1)) != 0) return false;
  const uint8_t* id = s + sch::id.offset;
  std::vector<uint8_t> row(sq::row_size);
  queue_ends e = find_queue_ends(id, row, "take_next_script_event() : db_retrieve()");
  fatal_check(e.has_first && e.has_last, "take_next_script_event: scheduled script without events");
  if (e.first == e.last) {
    db_expect(db_delete(scheduler_table(), s, "key1"), "take_next_script_event() : db_delete()");
  } else {
    set_priority(s, p + 1.0f);
    db_expect(db_update(scheduler_table(), s, "key2"), "take_next_script_event() : db_update()");
  }
  // row holds the first event (the last search).
  std::memcpy(out.script_id, id, 8);
  out.event = load_u32(row.data() + event_index_offset);
  out.continuation = row[continuation_offset] != 0;
  out.length = std::min<uint32_t>(load_u32(row.data() + data_length_offset), event_data_limit);
  out.data.fill(0);
  std::memcpy(out.data.data(), row.data() + data_offset, out.length);
  db_expect(db_delete(queue_table(), row, "key1"), "take_next_script_event() : db_delete()");
  return true;
}

bool run_next_script_event() {
  if (!take_next_script_event(current)) return false;
  uint8_t row[object_item2_table::row_size];
  if (!read_item_row(current.script_id, row, "run_next_script_event() : db_retrieve()") ||
      si::state_of(row) != si::running)
    return true;
  clear_run_flags(run_context);
  if (current.continuation && signature_is_zero(si::field(row, si::work))) {
    // Resuming without the saved run would go on from another script's registers.
    stop_script_after_fault(current.script_id, "continuation without its saved run");
    return true;
  }
  if (current.continuation) {
    int r = restore_suspended_run(row);
    db_expect(db_update(item_table(), std::span<uint8_t>(row, sizeof row), "key1"),
              "run_next_script_event() : db_update()");
    if (r < 0) {
      stop_script_after_fault(current.script_id, "saved run unusable");
      return true;
    }
  }
  run_script_event(current.continuation);
  if (run_context.remove_object) remove_own_object(current.script_id);
  return true;
}

void run_script_event(bool continuation) {
  int slot = find_running_script_index(current.script_id);
  fatal_check(slot >= 0, "run_script_event: running script without a slot");
  running_slot_data d = running_slot(uint32_t(slot));
  loaded_script& script = get_code_image(d.code_index);
  script_shared_segments& shared = shared_script_segments();
  script_run_context& c = run_context;
  c.object_id = script_object_id(current.script_id);
  c.item_nr = script_item_nr(current.script_id);
  c.event_number = int32_t(current.event);
  c.event_data = current.data;
  c.event_length = current.length;
  c.world = &script_world();
  // The shared image runs with this script's globals for the length of the run.
  script_globals_in_use in_use(script, get_script_globals(d.globals_index));
  if (!continuation) {
    int started = start_script_event(script, shared, c);
    if (started == 0) return;
    if (started < 0) {
      finish_script_run(E_INTERN_ERROR, script, c);
      return;
    }
  }
  int result = interpret_pcode(script, shared, c);
  finish_script_run(result, script, c);
}

void resume_parked_scripts() {
  db_transaction t;
  t.begin_or_stop(server_database, "resume_parked_scripts()");
  int paused = server_tables[server_row::PAUSEdt];
  for (;;) {
    uint8_t p[pausedt_table::row_size] = {};
    if (!db_found(db_retrieve(paused, p, db_first, "i"), "resume_parked_scripts() : db_retrieve()"))
      break;
    uint8_t s[sch::row_size] = {};
    std::memcpy(s + sch::id.offset, p, 8);
    if (db_found(db_retrieve(scheduler_table(), s, db_equal, "key2"),
                 "resume_parked_scripts() : db_retrieve(SCHEDULER_QUEUE)") &&
        priority_of(s) >= parked_priority) {
      set_priority(s, priority_of(s) - parked_priority);
      db_expect(db_update(scheduler_table(), s, "key2"), "resume_parked_scripts() : db_update()");
    }
    db_expect(db_delete(paused, p, "i"), "resume_parked_scripts() : db_delete()");
  }
  t.commit_or_stop("resume_parked_scripts()");
}

void drop_stale_tcp_events() {
  db_transaction t;
  t.begin_or_stop(server_database, "drop_stale_tcp_events()");
  std::vector<uint8_t> row(sq::row_size, 0), probe(sq::row_size);
  while (db_found(db_retrieve(queue_table(), row, db_greater, "key1"),
                  "drop_stale_tcp_events() : db_retrieve()")) {
    uint32_t event = load_u32(row.data() + event_index_offset);
    if (event != SCRIPT_EVENT_TCP_RECEIVED && event != SCRIPT_EVENT_TCP_DISCONNECTED) continue;
    db_expect(db_delete(queue_table(), row, "key1"), "drop_stale_tcp_events() : db_delete()");
    std::fill(probe.begin(), probe.end(), 0);
    std::memcpy(probe.data(), row.data(), 8);
    bool more = db_found(db_retrieve(queue_table(), probe, db_greater_or_equal, "key1"),
                         "drop_stale_tcp_events() : db_retrieve()") &&
                std::memcmp(probe.data(), row.data(), 8) == 0;
    if (!more) {
      uint8_t s[sch::row_size] = {};
      std::memcpy(s + sch::id.offset, row.data(), 8);
      db_expect(db_delete(scheduler_table(), s, "key2"), "drop_stale_tcp_events() : db_delete()",
                db_err_no_record);
    }
  }
  t.commit_or_stop("drop_stale_tcp_events()");
}

void treat_some_events() {
  uint32_t start = loop_now();
  pass_counter++;
  for (;;) {
    if (!run_next_script_event()) return;
    if (loop_now() - start > script_loop_budget_ms) {
      trace_printf("info: treat_some_events () : give up time slice because 48 msec elapsed\n");
      return;
    }
    if (get_db_waiter_count() - int(channel7_sender_waiting.load()) > 1) {
      trace_printf(
          "info: treat_some_events () : give up time slice because other thread wants the db\n");
      return;
    }
  }
}

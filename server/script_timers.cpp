// The script clock and the timers.
#include "server/script_timers.h"

#include <cstring>

#include "core/fatal.h"
#include "core/trace.h"
#include "db/db.h"
#include "platform/clock.h"
#include "server/db_util.h"
#include "server/script_item.h"
#include "server/script_scheduler.h"
#include "tables/parameter_table.h"
#include "tables/schema_server.h"
#include "tables/timer_queue_table.h"
#include "world/world.h"

namespace {

constexpr uint32_t script_clock_kind = 1;
// The clock's i64 in the PARAMETER row.
constexpr uint32_t script_clock_offset = 12;
constexpr int64_t rebase_after = 1200000000;  // 120 s: a jump, not counted
constexpr int64_t store_every = 600000000;    // 60 s

struct script_clock_state {
  int64_t base = 0, wall = 0, last_stored = 0;
  bool started = false;
} clock_state;

int parameters_handle() { return server_tables[server_row::PARAMETER]; }
int timer_table() { return server_tables[server_row::TIMER_QUEUE]; }

void rebase_from_store() {
  clock_state.base = read_stored_script_clock();
  clock_state.wall = clock_read_stamp();
  clock_state.last_stored = clock_state.base;
  clock_state.started = true;
}

}  // namespace

int64_t read_stored_script_clock() {
  uint8_t row[parameter_table::row_size] = {};
  store_u32(row, script_clock_kind);
  if (!db_found(db_retrieve(parameters_handle(), row, db_equal, "PRIMARY"),
                "read_stored_script_clock() : db_retrieve()"))
    return 0;
  return load_i64(row + script_clock_offset);
}

void store_script_clock(int64_t value) {
  uint8_t row[parameter_table::row_size] = {};
  store_u32(row, script_clock_kind);
  store_i64(row + script_clock_offset, value);
  db_expect(db_update(parameters_handle(), row, "PRIMARY"), "store_script_clock() : db_update()");
}

void start_script_clock() {
  uint8_t row[parameter_table::row_size] = {};
  store_u32(row, script_clock_kind);
  db_expect(db_insert(parameters_handle(), row), "start_script_clock() : db_insert()",
            db_err_duplicate);
  rebase_from_store();
}

void forget_script_clock_for_tests() { clock_state = {}; }

int64_t get_script_clock() {
  if (!clock_state.started) rebase_from_store();
  int64_t now = clock_read_stamp();
  int64_t t = clock_state.base + (now - clock_state.wall);
  int64_t d = t - clock_state.last_stored;
  if (d > rebase_after) {
    rebase_from_store();
    return clock_state.base;
  }
  if (d >= store_every) {
    clock_state.base = t;
    clock_state.wall = now;
    store_script_clock(t);
    clock_state.last_stored = t;
  }
  return t;
}

void set_script_timer(const uint8_t script_id[8], uint32_t nr, int64_t due) {
  uint8_t row[timer_queue_table::row_size] = {};
  std::memcpy(row + timer_queue_table::id.offset, script_id, 8);
  timer_queue_table::set_user_nr(row, nr);
  // key2 is unique: an older timer of this number is replaced.
  db_expect(db_delete(timer_table(), row, "key2"), "set_script_timer() : db_delete()",
            db_err_no_record);
  timer_queue_table::set_timeout(row, uint64_t(due));
  db_expect(db_insert(timer_table(), row), "set_script_timer() : db_insert()");
}

void treat_elapsed_timers() {
  namespace si = script_item;
  int64_t now = get_script_clock();
  int items = server_tables[server_row::OBJECT_ITEM2];
  for (;;) {
    uint8_t t[timer_queue_table::row_size] = {};
    int r = db_retrieve(timer_table(), t, db_first, "key1");
    if (r == db_err_no_record) return;
    if (r != 0) fatal_failed_call(r, "treat_elapsed_timers() : db_retrieve()");
    if (int64_t(timer_queue_table::timeout_of(t)) > now) return;
    db_expect(db_delete(timer_table(), t, "key1"), "treat_elapsed_timers() : db_delete()");
    const uint8_t* id = t + timer_queue_table::id.offset;
    uint8_t row[object_item2_table::row_size] = {};
    std::memcpy(row, id, 8);
    r = db_retrieve(items, row, db_equal, "key1");
    if (r == db_err_no_record) continue;
    if (r != 0) fatal_failed_call(r, "treat_elapsed_timers() : db_retrieve()");
    if (si::state_of(row) != si::running) continue;
    float priority = update_activity_value(row);
    db_expect(db_update(items, row, "key1"), "treat_elapsed_timers() : db_update()");
    uint8_t data[20] = {};
    store_u32(data + 16, timer_queue_table::user_nr_of(t));
    fatal_check(queue_script_event(id, priority, SCRIPT_EVENT_TIMER, data, false, false),
                "treat_elapsed_timers: timer event not queued");
  }
}

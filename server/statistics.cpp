// The server day clock and the statistics records in PARAMETER.
#include "server/statistics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/fatal.h"
#include "core/thread_owner.h"
#include "core/trace.h"

#include "db/db.h"
#include "db/db_errors.h"
#include "db/db_lock.h"
#include "server/db_util.h"
#include "server/script_slots.h"
#include "server/server_database_link.h"
#include "tables/parameter_table.h"

namespace {
// The clock's record lives in the database: the database lock is always
// taken before the clock's own, whether the caller is inside a transaction
// or not, so the two are never taken in opposite orders.
struct KEROVA_SCOPED_CAPABILITY database_lock_first {
  database_lock_first() KEROVA_ACQUIRE(database_lock) { enter_db_lock(); }
  ~database_lock_first() KEROVA_RELEASE() { leave_db_lock(); }
};
checked_mutex day_clock_lock KEROVA_ACQUIRED_AFTER(database_lock);
bool day_clock_loaded KEROVA_GUARDED_BY(day_clock_lock) = false;
uint32_t day_clock_day KEROVA_GUARDED_BY(day_clock_lock) = 0;
uint32_t day_clock_counter KEROVA_GUARDED_BY(day_clock_lock) = 0;
}  // namespace

uint32_t get_server_day_clock(uint32_t units) {
  if (units == 0 || 86400 % units != 0) fatal_check_failed("get_server_day_clock: units");
  date_time_record now{};
  get_utc_date_time(now);
  uint32_t today = uint32_t(date_to_day_number(now.day, now.month, now.year));
  database_lock_first database;
  checked_lock g(day_clock_lock);
  int table = server_tables[server_row::PARAMETER];
  uint8_t rec[parameter_table::row_size] = {};
  bool stored = true;
  if (!day_clock_loaded) {
    parameter_table::set_kind(rec, parameter_table::kind_day_clock);
    int r = db_expect(db_retrieve(table, rec, db_equal, "PRIMARY"),
                      "get_server_day_clock() : db_retrieve()", db_err_no_record);
    stored = r >= 0;
    day_clock_day = stored ? parameter_table::day_clock_day_of(rec) : 0;
    day_clock_counter = stored ? parameter_table::day_clock_counter_of(rec) : 0;
    day_clock_loaded = true;
  }
  if (today != day_clock_day) {
    day_clock_day = today;
    day_clock_counter++;
    std::memset(rec, 0, sizeof rec);
    parameter_table::set_kind(rec, parameter_table::kind_day_clock);
    int r = db_expect(db_retrieve(table, rec, db_equal, "PRIMARY"),
                      "get_server_day_clock() : db_retrieve()", db_err_no_record);
    parameter_table::set_kind(rec, parameter_table::kind_day_clock);
    parameter_table::set_day_clock_day(rec, day_clock_day);
    parameter_table::set_day_clock_counter(rec, day_clock_counter);
    if (r >= 0)
      db_expect(db_update(table, rec, "PRIMARY"), "get_server_day_clock() : db_update()");
    else
      db_expect(db_insert(table, rec), "get_server_day_clock() : db_insert()");
  }
  uint32_t seconds = uint32_t(now.hour) * 3600 + uint32_t(now.minute) * 60 + now.second;
  return day_clock_counter * units + seconds / (86400 / units);
}

void forget_server_day_clock() {
  checked_lock g(day_clock_lock);
  day_clock_loaded = false;
  day_clock_day = day_clock_counter = 0;
}

void record_statistics_hour(time_stamp stamp) {
  date_time_record now{};
  time_stamp_to_date_time(stamp, 0, now);
  int table = server_tables[server_row::PARAMETER];
  uint8_t rec[parameter_table::row_size] = {};
  uint32_t kind = statistics_record_kind(now.year, now.month);
  parameter_table::set_kind(rec, kind);
  int r = db_expect(db_retrieve(table, rec, db_equal, "PRIMARY"),
                    "record_statistics_hour() : db_retrieve()", db_err_no_record);
  if (r < 0) {
    std::memset(rec, 0, sizeof rec);
    parameter_table::set_kind(rec, kind);
  }
  uint8_t* slot = rec + statistics_day_slot(now.day);
  uint32_t v = load_u32(slot);
  uint32_t bit = uint32_t(1) << (now.hour + 8);
  if (v & bit) return;
  v = (v | bit) & 0xFFFFFF00u;
  v |= uint8_t(slot[0] + 1);
  store_u32(slot, v);
  if (r >= 0)
    db_expect(db_update(table, rec, "PRIMARY"), "record_statistics_hour() : db_update()");
  else
    db_expect(db_insert(table, rec), "record_statistics_hour() : db_insert()");
}

namespace {
checked_mutex tick_lock;
world_tick_timing tick_total KEROVA_GUARDED_BY(tick_lock) = {};
uint32_t minute_ticks KEROVA_GUARDED_BY(tick_lock) = 0;
uint32_t minute_longest KEROVA_GUARDED_BY(tick_lock) = 0;
uint32_t minute_gap KEROVA_GUARDED_BY(tick_lock) = 0;
uint32_t minute_start KEROVA_GUARDED_BY(tick_lock) = 0;
uint32_t last_tick_start KEROVA_GUARDED_BY(tick_lock) = 0;
bool tick_seen KEROVA_GUARDED_BY(tick_lock) = false;
uint32_t tick_lengths[WORLD_TICK_LENGTH_SLOTS] KEROVA_GUARDED_BY(tick_lock) = {};
}  // namespace

void note_world_tick(uint32_t start, uint32_t end) {
  checked_lock g(tick_lock);
  uint32_t length = end - start;
  if (!tick_seen) {
    tick_seen = true;
    minute_start = last_tick_start = start;
  } else {
    uint32_t gap = start - last_tick_start;
    minute_gap = std::max(minute_gap, gap);
    tick_total.longest_gap_ms = std::max(tick_total.longest_gap_ms, gap);
    last_tick_start = start;
  }
  tick_total.ticks++;
  tick_lengths[std::min(length, WORLD_TICK_LENGTH_SLOTS - 1)]++;
  tick_total.longest_ms = std::max(tick_total.longest_ms, length);
  minute_ticks++;
  minute_longest = std::max(minute_longest, length);
  if (uint32_t(end - minute_start) >= 60000) {
    trace_printf("info: world tick : %u ticks in %u ms, longest %u ms, longest gap %u ms\n",
                 minute_ticks, unsigned(end - minute_start), minute_longest, minute_gap);
    minute_ticks = minute_longest = minute_gap = 0;
    minute_start = end;
  }
}

void world_tick_length_counts(uint32_t (&counts)[WORLD_TICK_LENGTH_SLOTS]) {
  checked_lock g(tick_lock);
  std::memcpy(counts, tick_lengths, sizeof counts);
}

void write_world_tick_lengths_file(uint32_t now) {
  static const char* const name = std::getenv("KEROVA_TICK_LENGTHS");
  static uint32_t last = 0;
  if (!name || !*name || uint32_t(now - last) < 500) return;
  last = now;
  static uint32_t counts[WORLD_TICK_LENGTH_SLOTS];
  world_tick_length_counts(counts);
  std::string text;
  for (uint32_t i = 0; i < WORLD_TICK_LENGTH_SLOTS; i++)
    if (counts[i]) text += std::to_string(i) + " " + std::to_string(counts[i]) + "\n";
  std::string part = std::string(name) + ".part";
  FILE* f = std::fopen(part.c_str(), "w");
  if (!f) return;
  bool whole = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) == 0 && whole) (void)std::rename(part.c_str(), name);
}

world_tick_timing world_tick_timing_so_far() {
  checked_lock g(tick_lock);
  return tick_total;
}

script_figures read_script_figures() {
  database_lock_first held;
  script_table_counts c = get_script_table_counts();
  return {c.images, c.slots, c.image_bytes, c.globals_bytes};
}

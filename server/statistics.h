// The server day clock (a clock that advances only on days the server runs)
// and the monthly statistics records that statistics keep-alives feed.
#pragma once

#include <cstdint>

#include "core/time.h"
#include "tables/parameter_table.h"

// PARAMETER kinds: 0 the day clock; 1,000,000,000 + 12 x (year - 1901) +
// (month - 1) the month's statistics record, day slots at 32 + 4 x (day - 1).
constexpr uint32_t statistics_record_kind(int year, int month) {
  return parameter_table::kind_month_base + 12u * uint32_t(year - 1901) + uint32_t(month - 1);
}
constexpr uint32_t statistics_day_slot(int day) {
  return parameter_table::month_day_slots +
         parameter_table::month_day_slot_size * uint32_t(day - 1);
}

// Day counter x units + seconds since UTC midnight / (86400 / units); units
// is 1 or 288. Called inside a transaction: a new calendar day counts one
// more day and is written to the PARAMETER row.
uint32_t get_server_day_clock(uint32_t units_per_day);
// Forgets the memory copy (tests: the next call reads the row again).
void forget_server_day_clock();

// Sets the bit of the stamp's UTC hour in the day's slot of its month's
// record (and counts it once); inside the caller's transaction.
void record_statistics_hour(time_stamp now);

// The world tick's timing: each tick reports its start and end on the
// millisecond clock; once a minute the trace gets the number of ticks, the
// longest tick and the longest gap between two tick starts, and the
// longest values are kept for the load tests.
void note_world_tick(uint32_t start, uint32_t end);
struct world_tick_timing {
  uint64_t ticks;
  uint32_t longest_ms, longest_gap_ms;
};
world_tick_timing world_tick_timing_so_far();
// The number of ticks of each length in milliseconds since the start (the
// last entry counts every longer one too).
constexpr uint32_t WORLD_TICK_LENGTH_SLOTS = 4096;
void world_tick_length_counts(uint32_t (&counts)[WORLD_TICK_LENGTH_SLOTS]);
// When the environment names a file in KEROVA_TICK_LENGTHS (the load
// tests), it gets the tick counts as lines "length count", replaced whole
// at most twice a second; nothing otherwise. Not for the world thread: the
// write may wait on the disk.
void write_world_tick_lengths_file(uint32_t now);

// What the statistics page shows of the script machine: different images
// loaded, running scripts, bytes of the images (shared between the scripts
// that run the same one) and bytes of the scripts' own globals. Any thread:
// the script tables are read under the database lock that guards them.
struct script_figures {
  uint32_t loaded, running;
  uint64_t shared_bytes, own_bytes;
};
script_figures read_script_figures();

// The clocks behind every time reading of the program: the wall clock as
// 100-ns units since 1601 UTC, the 32-bit millisecond tick, and the local
// time offset. One process-wide source; tests swap in a manual one so they
// can start the tick near its wrap or walk the calendar.
#pragma once

#include <cstdint>

struct clock_source {
  int64_t (*read_stamp)();                         // 100-ns units since 1601 UTC
  uint32_t (*read_tick)();                         // milliseconds, wraps at 2^32
  int32_t (*local_offset_minutes)(int64_t stamp);  // local time minus UTC at stamp
};

// 100-ns units between 1 January 1601 and 1 January 1970.
constexpr int64_t unix_epoch_stamp = 116444736000000000LL;

// The system clocks: CLOCK_REALTIME, CLOCK_MONOTONIC and localtime_r.
const clock_source& system_clock_source();

// Replaces the process-wide source; nullptr restores the system clocks.
// The source object must outlive its use.
void set_clock_source(const clock_source* source);

int64_t clock_read_stamp();
uint32_t clock_read_tick();
int32_t clock_local_offset_minutes(int64_t stamp);

// A manual clock for tests: installs itself as the source, starting at the
// given values; it moves only when told.
void use_manual_clock(int64_t stamp, uint32_t tick, int32_t offset_minutes);
void manual_clock_set_stamp(int64_t stamp);
void manual_clock_set_tick(uint32_t tick);
// Moves both the stamp and the tick forward by the milliseconds.
void manual_clock_advance_ms(uint32_t milliseconds);

// System clocks and the manual test clock behind clock.h.
#include "platform/clock.h"

#include <atomic>
#include <climits>
#include <ctime>

namespace {

int64_t system_read_stamp() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return unix_epoch_stamp + static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

uint32_t system_read_tick() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  return static_cast<uint32_t>(ms);  // wraps every 49.7 days, as callers expect
}

// Time zone offsets change only on whole minutes, so each thread keeps the
// offset of the last minute it asked about: the trace asks on every line.
int32_t system_local_offset_minutes(int64_t stamp) {
  int64_t seconds = stamp >= unix_epoch_stamp ? (stamp - unix_epoch_stamp) / 10000000
                                              : -((unix_epoch_stamp - stamp + 9999999) / 10000000);
  int64_t minute = seconds >= 0 ? seconds / 60 : -((-seconds + 59) / 60);
  thread_local int64_t cached_minute = INT64_MIN;
  thread_local int32_t cached_offset = 0;
  if (minute == cached_minute) return cached_offset;
  time_t t = static_cast<time_t>(seconds);
  tm local{};
  if (!localtime_r(&t, &local)) return 0;
  cached_minute = minute;
  cached_offset = static_cast<int32_t>(local.tm_gmtoff / 60);
  return cached_offset;
}

const clock_source system_source{system_read_stamp, system_read_tick, system_local_offset_minutes};

std::atomic<const clock_source*> current_source{&system_source};

std::atomic<int64_t> manual_stamp{0};
std::atomic<uint32_t> manual_tick{0};
std::atomic<int32_t> manual_offset{0};

int64_t manual_read_stamp() { return manual_stamp.load(); }
uint32_t manual_read_tick() { return manual_tick.load(); }
int32_t manual_local_offset_minutes(int64_t) { return manual_offset.load(); }

const clock_source manual_source{manual_read_stamp, manual_read_tick, manual_local_offset_minutes};

}  // namespace

const clock_source& system_clock_source() { return system_source; }

void set_clock_source(const clock_source* source) {
  current_source.store(source ? source : &system_source);
}

int64_t clock_read_stamp() { return current_source.load()->read_stamp(); }
uint32_t clock_read_tick() { return current_source.load()->read_tick(); }
int32_t clock_local_offset_minutes(int64_t stamp) {
  return current_source.load()->local_offset_minutes(stamp);
}

void use_manual_clock(int64_t stamp, uint32_t tick, int32_t offset_minutes) {
  manual_stamp.store(stamp);
  manual_tick.store(tick);
  manual_offset.store(offset_minutes);
  set_clock_source(&manual_source);
}

void manual_clock_set_stamp(int64_t stamp) { manual_stamp.store(stamp); }
void manual_clock_set_tick(uint32_t tick) { manual_tick.store(tick); }

void manual_clock_advance_ms(uint32_t milliseconds) {
  manual_stamp.fetch_add(static_cast<int64_t>(milliseconds) * 10000);
  manual_tick.fetch_add(milliseconds);  // unsigned: wraps
}

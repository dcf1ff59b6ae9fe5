// Time stamps, date records, day numbers and tick deadlines.
#include "core/time.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/fatal.h"
#include "platform/clock.h"

namespace {

std::mutex time_stamp_lock;  // guards last_stamp only
time_stamp last_stamp = 0;

[[noreturn]] void failed_check(const char* what, int a, int b, int c) {
  char text[96];
  std::snprintf(text, sizeof text, "%s (%d, %d, %d)", what, a, b, c);
  fatal_check_failed(text);
}

int year_length(int year) { return is_leap_year(year) ? 366 : 365; }

}  // namespace

void date_time_record_store(const date_time_record& r, uint8_t out[date_time_record_size]) {
  out[0] = static_cast<uint8_t>(r.year);
  out[1] = static_cast<uint8_t>(r.year >> 8);
  out[2] = r.month;
  out[3] = r.day;
  out[4] = r.hour;
  out[5] = r.minute;
  out[6] = r.second;
  out[7] = r.padding;
  out[8] = static_cast<uint8_t>(r.milliseconds);
  out[9] = static_cast<uint8_t>(r.milliseconds >> 8);
}

date_time_record date_time_record_load(const uint8_t in[date_time_record_size]) {
  date_time_record r;
  r.year = static_cast<uint16_t>(in[0] | (in[1] << 8));
  r.month = in[2];
  r.day = in[3];
  r.hour = in[4];
  r.minute = in[5];
  r.second = in[6];
  r.padding = in[7];
  r.milliseconds = static_cast<uint16_t>(in[8] | (in[9] << 8));
  return r;
}

time_stamp get_unique_time_stamp() {
  time_stamp now = clock_read_stamp();
  std::lock_guard<std::mutex> hold(time_stamp_lock);
  if (now <= last_stamp) now = last_stamp + 1;
  last_stamp = now;
  return now;
}

static void read_clock_date(date_time_record& record, bool local) {
  time_stamp now = clock_read_stamp();
  date_time_record full;
  time_stamp_to_date_time(now, local ? clock_local_offset_minutes(now) : 0, full);
  full.padding = record.padding;
  record = full;
}

void get_local_date_time(date_time_record& record) { read_clock_date(record, true); }
void get_utc_date_time(date_time_record& record) { read_clock_date(record, false); }

uint16_t days_since_2014() {
  date_time_record now{};
  get_utc_date_time(now);
  return uint16_t(date_to_day_number(now.day, now.month, now.year) -
                  date_to_day_number(1, 1, 2014));
}

void time_stamp_to_date_time(time_stamp stamp, int32_t offset_minutes, date_time_record& record) {
  // Saturating, so that extreme stamps clamp instead of wrapping.
  time_stamp t;
  if (__builtin_add_overflow(stamp, static_cast<int64_t>(offset_minutes) * 600000000, &t))
    t = stamp < 0 ? INT64_MIN : INT64_MAX;
  if (t < first_date_stamp) t = first_date_stamp;
  if (t > last_date_stamp) t = last_date_stamp;
  int64_t ms = t / 10000 - 9467020800000LL;
  int64_t days = ms / 86400000;
  int64_t rest = ms % 86400000;
  record = date_time_record{};
  int day, month, year;
  day_number_to_date(static_cast<day_number>(days), day, month, year);
  record.year = static_cast<uint16_t>(year);
  record.month = static_cast<uint8_t>(month);
  record.day = static_cast<uint8_t>(day);
  record.hour = static_cast<uint8_t>(rest / 3600000);
  record.minute = static_cast<uint8_t>(rest / 60000 % 60);
  record.second = static_cast<uint8_t>(rest / 1000 % 60);
  record.milliseconds = static_cast<uint16_t>(rest % 1000);
}

day_number date_to_day_number(int day, int month, int year) {
  if (!is_valid_date(day, month, year)) failed_check("date_to_day_number", day, month, year);
  int y = year - 1;
  int n = 365 * y + y / 4 - y / 100 + y / 400 - 693960;
  n += 30 * (month - 1) + month / 2;
  if (month >= 3) n -= is_leap_year(year) ? 1 : 2;
  if (month == 9 || month == 11) n += 1;
  return n + day - 1;
}

void day_number_to_date(day_number n, int& day, int& month, int& year) {
  if (n < 0 || n > last_day_number) failed_check("day_number_to_date", n, 0, 0);
  int d = n + 693960;
  year = 1;
  while (d >= 730485) year += 2000, d -= 730485;
  while (d >= 146097) year += 400, d -= 146097;
  for (int i = 0; i < 3 && d >= 36524; ++i) year += 100, d -= 36524;
  for (int i = 0; i < 4 && d >= 8766; ++i) year += 24, d -= 8766;
  for (int i = 0; i < 2 && d >= 4383; ++i) year += 12, d -= 4383;
  for (int i = 0; i < 3 && d >= 1461; ++i) year += 4, d -= 1461;
  for (int i = 0; i < 3 && d >= 365; ++i) year += 1, d -= 365;
  month = 1;
  while (d >= days_in_month(month, year)) d -= days_in_month(month, year), ++month;
  day = d + 1;
}

bool is_leap_year(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int days_in_month(int month, int year) {
  if (month < 1 || month > 12 || year < 1901 || year > 9999)
    failed_check("days_in_month", month, year, 0);
  if (month == 2) return is_leap_year(year) ? 29 : 28;
  if (month <= 7) return month % 2 == 1 ? 31 : 30;
  return month % 2 == 0 ? 31 : 30;
}

bool is_valid_date(int day, int month, int year) {
  return year >= 1901 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= days_in_month(month, year);
}

void add_days_to_date(date_time_record& record, int32_t days) {
  int year = static_cast<int16_t>(record.year);
  int month = static_cast<int8_t>(record.month);
  int day = static_cast<int8_t>(record.day);
  int64_t n = days;
  while (n > 0) {
    int r = days_in_month(month, year) - day + 1;
    if (r > n) {
      day += static_cast<int>(n);
      break;
    }
    n -= r;
    day = 1;
    if (++month > 12) {
      month = 1;
      ++year;
      while (year_length(year) <= n) n -= year_length(year), ++year;
    }
  }
  while (n < 0) {
    if (day > -n) {
      day -= static_cast<int>(-n);
      break;
    }
    n += day;
    if (--month < 1) {
      month = 12;
      --year;
      while (n <= -year_length(year)) n += year_length(year), --year;
    }
    day = days_in_month(month, year);
  }
  record.year = static_cast<uint16_t>(year);
  record.month = static_cast<uint8_t>(month);
  record.day = static_cast<uint8_t>(day);
}

int32_t compute_area_time_offset(uint8_t x) {
  int32_t t = (int32_t(x + 10) * 86400) >> 8;
  while (t >= 43200) t -= 86400;
  return t;
}

void deadline_after_seconds(tick_deadline& deadline, uint32_t seconds) {
  deadline = clock_read_tick() + seconds * 1000u;
}

bool deadline_passed(tick_deadline deadline) {
  return static_cast<uint32_t>(clock_read_tick() - deadline) < deadline_window_ms;
}

// Time in the program's four forms: 100-ns time stamps (also unique ordered
// identifiers), the packed 10-byte date-time record, day numbers for
// calendar arithmetic between 1901 and 9999, and 32-bit millisecond tick
// deadlines. Every clock reading goes through platform/clock.h.
#pragma once

#include <cstdint>

// Signed 100-ns units since 1 January 1601 UTC.
using time_stamp = int64_t;
// Days since 1 January 1901 (day 0); 31 December 9999 is the last.
using day_number = int32_t;
// A value of the millisecond tick; all arithmetic wraps modulo 2^32.
using tick_deadline = uint32_t;

constexpr day_number last_day_number = 2958098;
constexpr time_stamp first_date_stamp = 94670208000000000LL;   // 1901-01-01 00:00:00.000
constexpr time_stamp last_date_stamp = 2650467743999990000LL;  // 9999-12-31 23:59:59.999
constexpr uint32_t deadline_window_ms = 864000000;             // ten days

// In memory; stored and sent as the 10 little-endian bytes of
// date_time_record_store.
struct date_time_record {
  uint16_t year;
  uint8_t month;  // 1..12
  uint8_t day;    // 1..31
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t padding;
  uint16_t milliseconds;
};
static_assert(sizeof(date_time_record) == 10);
constexpr int date_time_record_size = 10;

void date_time_record_store(const date_time_record& record, uint8_t out[date_time_record_size]);
date_time_record date_time_record_load(const uint8_t in[date_time_record_size]);

// Current UTC time, strictly greater than every stamp handed out before in
// this process (running ahead of the clock by one unit per call in bursts).
time_stamp get_unique_time_stamp();

// The clock as a date; the padding byte is left as it was.
void get_local_date_time(date_time_record& record);
void get_utc_date_time(date_time_record& record);
// Today (UTC) as days since 1 January 2014: the date fields of objects.
uint16_t days_since_2014();

// The stamp moved by offset_minutes, clamped to 1901..9999, as a date; the
// padding is 0.
void time_stamp_to_date_time(time_stamp stamp, int32_t offset_minutes, date_time_record& record);

// The date must be valid (is_valid_date); an invalid one is a failed check.
day_number date_to_day_number(int day, int month, int year);
// n must lie in 0..last_day_number.
void day_number_to_date(day_number n, int& day, int& month, int& year);

bool is_valid_date(int day, int month, int year);
bool is_leap_year(int year);
// Month 1..12 and year 1901..9999, else a failed check.
int days_in_month(int month, int year);

// Moves the year, month and day of the record by days (either way); the
// date must stay within 1901..9999. The leading fields are read as a signed
// 16-bit year and signed 8-bit month and day.
void add_days_to_date(date_time_record& record, int32_t days);

// An area's day and night offset in seconds, -43200..43199, from its x
// byte alone: areas further east have their day earlier.
int32_t compute_area_time_offset(uint8_t x);

void deadline_after_seconds(tick_deadline& deadline, uint32_t seconds);
// Reached, and less than ten days back.
bool deadline_passed(tick_deadline deadline);

#include "core/time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace {

// Runs a Python program and returns what it printed.
std::string run_python(const std::string& program) {
  std::string path =
      (std::filesystem::temp_directory_path() / "kerova-time-oracle-XXXXXX").string();
  int fd = mkstemp(path.data());
  if (fd < 0) return "";
  close(fd);
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return "";
  std::fputs(program.c_str(), f);
  std::fclose(f);
  FILE* p = popen(("python3 " + path).c_str(), "r");
  if (!p) return "";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  std::filesystem::remove(path);
  return out;
}

class Time : public ::testing::Test {
 protected:
  void TearDown() override { set_clock_source(nullptr); }
};

TEST_F(Time, DayNumbersOfTheEdgeCases) {
  struct row {
    int day, month, year;
    day_number n;
  } rows[] = {
      {1, 1, 1901, 0},     {31, 12, 1901, 364},   {1, 1, 2000, 36159}, {29, 2, 2000, 36218},
      {1, 3, 2000, 36219}, {28, 2, 2100, 72742},  {1, 3, 2100, 72743}, {31, 12, 9999, 2958098},
      {1, 9, 2001, 36768}, {30, 11, 2001, 36858},
  };
  for (const row& r : rows) {
    EXPECT_EQ(date_to_day_number(r.day, r.month, r.year), r.n)
        << r.year << "-" << r.month << "-" << r.day;
    int d, m, y;
    day_number_to_date(r.n, d, m, y);
    EXPECT_EQ((std::vector<int>{d, m, y}), (std::vector<int>{r.day, r.month, r.year})) << r.n;
  }
}

TEST_F(Time, DayNumbersAgreeWithPython) {
  std::string out = run_python(R"(
import datetime, random
random.seed(1106)
base = datetime.date(1901, 1, 1)
dates = [datetime.date(y, m, d) for (y, m, d) in [(1901,1,1),(1904,2,29),(1999,12,31),(2000,2,29),
          (2100,2,28),(2400,2,29),(9999,12,31),(2038,1,19),(1970,1,1)]]
dates += [base + datetime.timedelta(days=random.randrange(0, 2958099)) for _ in range(3000)]
for d in dates:
    print(d.day, d.month, d.year, (d - base).days)
)");
  std::istringstream in(out);
  int day, month, year, n, count = 0;
  while (in >> day >> month >> year >> n) {
    ASSERT_TRUE(is_valid_date(day, month, year));
    ASSERT_EQ(date_to_day_number(day, month, year), n) << year << "-" << month << "-" << day;
    int d, m, y;
    day_number_to_date(n, d, m, y);
    ASSERT_EQ(d * 100000000LL + m * 10000 + y, day * 100000000LL + month * 10000 + year) << n;
    ++count;
  }
  EXPECT_EQ(count, 3009);
}

// Every day of the range: the next day number is the next calendar day.
TEST_F(Time, WholeRangeWalksTheCalendar) {
  date_time_record r{1901, 1, 1, 0, 0, 0, 0, 0};
  for (day_number n = 0; n <= last_day_number; ++n) {
    int d, m, y;
    day_number_to_date(n, d, m, y);
    ASSERT_TRUE(d == r.day && m == r.month && y == r.year) << n;
    ASSERT_EQ(date_to_day_number(d, m, y), n);
    if (n < last_day_number) add_days_to_date(r, 1);
  }
}

TEST_F(Time, LeapYearsAndMonthLengths) {
  EXPECT_FALSE(is_leap_year(1900));
  EXPECT_TRUE(is_leap_year(2000));
  EXPECT_TRUE(is_leap_year(2024));
  EXPECT_FALSE(is_leap_year(2100));
  EXPECT_FALSE(is_leap_year(2023));
  int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(days_in_month(m, 2001), lengths[m - 1]) << m;
  EXPECT_EQ(days_in_month(2, 2000), 29);
  struct row {
    int d, m, y;
    bool valid;
  } rows[] = {{29, 2, 2000, true},  {29, 2, 2100, false}, {31, 4, 2001, false},
              {30, 4, 2001, true},  {0, 1, 2001, false},  {1, 0, 2001, false},
              {1, 13, 2001, false}, {1, 1, 1900, false},  {31, 12, 9999, true},
              {1, 1, 10000, false}, {-1, 1, 2001, false}, {32, 1, 2001, false}};
  for (const row& r : rows)
    EXPECT_EQ(is_valid_date(r.d, r.m, r.y), r.valid) << r.y << "-" << r.m << "-" << r.d;
}

TEST_F(Time, AddDaysEdgeCases) {
  struct row {
    int y, m, d, days, ey, em, ed;
  } rows[] = {
      {2001, 1, 31, 29, 2001, 3, 1},        {2000, 3, 1, -1, 2000, 2, 29},
      {2000, 12, 31, 366, 2002, 1, 1},      {2001, 1, 1, -1, 2000, 12, 31},
      {2001, 1, 1, -366, 2000, 1, 1},       {2000, 1, 1, 0, 2000, 1, 1},
      {1999, 12, 31, 1, 2000, 1, 1},        {1901, 1, 1, 2958098, 9999, 12, 31},
      {9999, 12, 31, -2958098, 1901, 1, 1},
  };
  for (const row& r : rows) {
    date_time_record rec{static_cast<uint16_t>(r.y),
                         static_cast<uint8_t>(r.m),
                         static_cast<uint8_t>(r.d),
                         7,
                         8,
                         9,
                         0,
                         10};
    add_days_to_date(rec, r.days);
    EXPECT_EQ((std::vector<int>{rec.year, rec.month, rec.day}),
              (std::vector<int>{r.ey, r.em, r.ed}))
        << r.y << "-" << r.m << "-" << r.d << " + " << r.days;
    EXPECT_EQ(rec.hour * 10000 + rec.minute * 100 + rec.second, 70809);  // only the date moves
    EXPECT_EQ(rec.milliseconds, 10);
  }
}

TEST_F(Time, AddDaysAgreesWithPython) {
  std::string out = run_python(R"(
import datetime, random
random.seed(7)
lo, hi = datetime.date(1901, 1, 1), datetime.date(9999, 12, 31)
for _ in range(3000):
    d = lo + datetime.timedelta(days=random.randrange(0, 2958099))
    span = random.choice([40, 400, 4000, 3000000])
    n = random.randint(-span, span)
    n = max((lo - d).days, min((hi - d).days, n))
    e = d + datetime.timedelta(days=n)
    print(d.year, d.month, d.day, n, e.year, e.month, e.day)
)");
  std::istringstream in(out);
  int y, m, d, n, ey, em, ed, count = 0;
  while (in >> y >> m >> d >> n >> ey >> em >> ed) {
    date_time_record rec{
        static_cast<uint16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d), 0, 0, 0, 0, 0};
    add_days_to_date(rec, n);
    ASSERT_EQ((std::vector<int>{rec.year, rec.month, rec.day}), (std::vector<int>{ey, em, ed}))
        << y << "-" << m << "-" << d << " + " << n;
    ++count;
  }
  EXPECT_EQ(count, 3000);
}

TEST_F(Time, StampsToDatesAgreeWithPython) {
  std::string out = run_python(R"(
import datetime, random
random.seed(3)
epoch = datetime.datetime(1601, 1, 1)
lo = (datetime.datetime(1901, 1, 1) - epoch) // datetime.timedelta(microseconds=1) * 10
hi = (datetime.datetime(9999, 12, 31, 23, 59, 59, 999000) - epoch) // datetime.timedelta(microseconds=1) * 10
for _ in range(2000):
    s = random.randrange(lo, hi)
    minutes = random.choice([0, 60, -300, 330, 840, -720])
    t = epoch + datetime.timedelta(microseconds=s // 10 + minutes * 60000000)
    t = min(max(t, datetime.datetime(1901, 1, 1)), datetime.datetime(9999, 12, 31, 23, 59, 59, 999000))
    print(s, minutes, t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond // 1000)
)");
  std::istringstream in(out);
  long long s;
  int minutes, y, mo, d, h, mi, se, ms, count = 0;
  while (in >> s >> minutes >> y >> mo >> d >> h >> mi >> se >> ms) {
    date_time_record r;
    time_stamp_to_date_time(s, minutes, r);
    ASSERT_EQ((std::vector<int>{r.year, r.month, r.day, r.hour, r.minute, r.second, r.milliseconds,
                                r.padding}),
              (std::vector<int>{y, mo, d, h, mi, se, ms, 0}))
        << s << " " << minutes;
    ++count;
  }
  EXPECT_EQ(count, 2000);
}

TEST_F(Time, StampsOutsideTheRangeClamp) {
  date_time_record r;
  time_stamp_to_date_time(0, 0, r);
  EXPECT_EQ((std::vector<int>{r.year, r.month, r.day, r.hour, r.minute, r.second, r.milliseconds}),
            (std::vector<int>{1901, 1, 1, 0, 0, 0, 0}));
  time_stamp_to_date_time(INT64_MIN, -100000, r);
  EXPECT_EQ(r.year, 1901);
  time_stamp_to_date_time(INT64_MAX, 100000, r);
  EXPECT_EQ((std::vector<int>{r.year, r.month, r.day, r.hour, r.minute, r.second, r.milliseconds}),
            (std::vector<int>{9999, 12, 31, 23, 59, 59, 999}));
  // A minute offset of 60 moves the result one hour later.
  time_stamp_to_date_time(first_date_stamp, 60, r);
  EXPECT_EQ(r.hour, 1);
  // The offset applies before the clamp: still before 1901 after it.
  time_stamp_to_date_time(first_date_stamp - 72000000000LL, 60, r);
  EXPECT_EQ((std::vector<int>{r.year, r.month, r.day, r.hour, r.minute}),
            (std::vector<int>{1901, 1, 1, 0, 0}));
  time_stamp_to_date_time(last_date_stamp, 1, r);
  EXPECT_EQ((std::vector<int>{r.year, r.hour, r.minute, r.second, r.milliseconds}),
            (std::vector<int>{9999, 23, 59, 59, 999}));
}

TEST_F(Time, RecordBytes) {
  date_time_record r{2026, 12, 11, 4, 32, 54, 0xAA, 999};
  uint8_t bytes[date_time_record_size];
  date_time_record_store(r, bytes);
  const uint8_t expected[] = {0xEA, 0x07, 12, 11, 4, 32, 54, 0xAA, 0xE7, 0x03};
  EXPECT_TRUE(std::equal(bytes, bytes + 10, expected));
  date_time_record back = date_time_record_load(bytes);
  EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
}

TEST_F(Time, ClockReadsLeaveThePadding) {
  // 2026-12-11 04:32:54.123 UTC.
  use_manual_clock(134414371741230000LL, 0, 90);
  date_time_record r{};
  r.padding = 0x5A;
  get_utc_date_time(r);
  EXPECT_EQ((std::vector<int>{r.year, r.month, r.day, r.hour, r.minute, r.second, r.milliseconds,
                              r.padding}),
            (std::vector<int>{2026, 12, 11, 4, 32, 54, 123, 0x5A}));
  get_local_date_time(r);
  EXPECT_EQ((std::vector<int>{r.hour, r.minute, r.padding}), (std::vector<int>{6, 2, 0x5A}));
}

TEST_F(Time, SystemClockIsNearPythonsNow) {
  std::string out = run_python(R"(
import datetime
d = datetime.datetime.now(datetime.timezone.utc) - datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc)
print((d.days * 86400 + d.seconds) * 10**7 + d.microseconds * 10)
)");
  long long python_now = std::stoll(out);
  time_stamp ours = get_unique_time_stamp();
  EXPECT_LT(std::llabs(ours - python_now), 60LL * 10000000) << "more than a minute apart";
}

TEST_F(Time, UniqueStampsStepByOneWithinTheClockResolution) {
  // 1 January 9000: later than anything handed out before in this process.
  const time_stamp start = 2334898656000000000LL;
  use_manual_clock(start, 0, 0);
  time_stamp a = get_unique_time_stamp();
  time_stamp b = get_unique_time_stamp();
  time_stamp c = get_unique_time_stamp();
  EXPECT_EQ(a, start);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b + 1);
  manual_clock_advance_ms(1);  // the clock catches up: back to the clock's value
  EXPECT_EQ(get_unique_time_stamp(), start + 10000);
  manual_clock_set_stamp(start);  // the clock steps back: still increasing
  EXPECT_EQ(get_unique_time_stamp(), start + 10001);
}

TEST_F(Time, UniqueStampsUnderConcurrentCallers) {
  for (bool manual : {true, false}) {
    if (manual) {
      use_manual_clock(134414371741230000LL + 100000000, 0, 0);
    } else {
      set_clock_source(nullptr);
    }
    constexpr int threads = 8, calls = 20000;
    std::vector<std::vector<time_stamp>> seen(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        seen[t].reserve(calls);
        for (int i = 0; i < calls; ++i) seen[t].push_back(get_unique_time_stamp());
      });
    for (auto& th : pool) th.join();
    std::vector<time_stamp> all;
    for (auto& s : seen) {
      for (size_t i = 1; i < s.size(); ++i) ASSERT_GT(s[i], s[i - 1]);
      all.insert(all.end(), s.begin(), s.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end())
        << "a stamp was handed out twice";
    if (manual) {
      EXPECT_EQ(all.back() - all.front(), threads * calls - 1);  // one unit per call
    }
  }
}

TEST_F(Time, DeadlineAcrossTheTickWrap) {
  use_manual_clock(0, 0xFFFFFF00u, 0);
  tick_deadline d;
  deadline_after_seconds(d, 1);
  EXPECT_EQ(d, 0xFFFFFF00u + 1000u);  // wrapped past zero
  EXPECT_LT(d, 0x1000u);
  struct row {
    uint32_t tick;
    bool passed;
  } rows[] = {
      {0xFFFFFF00u, false},
      {0xFFFFFFFFu, false},
      {0u, false},
      {d - 1, false},
      {d, true},
      {d + 1, true},
      {d + 863999999u, true},
      {d + 864000000u, false},
      {d + 2000000000u, false},
  };
  for (const row& r : rows) {
    manual_clock_set_tick(r.tick);
    EXPECT_EQ(deadline_passed(d), r.passed) << r.tick;
  }
  manual_clock_set_tick(0xFFFFFFFFu);
  deadline_after_seconds(d, 4294967u);  // seconds * 1000 wraps too
  EXPECT_EQ(d, 0xFFFFFFFFu + 4294967000u);
}

TEST(TimeDeathTest, InvalidDatesAreFailedChecks) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(date_to_day_number(30, 2, 2000),
               "check failed: date_to_day_number \\(30, 2, 2000\\)");
  EXPECT_DEATH(days_in_month(13, 2000), "check failed: days_in_month");
  EXPECT_DEATH(days_in_month(1, 1900), "check failed: days_in_month");
  int d, m, y;
  EXPECT_DEATH(day_number_to_date(-1, d, m, y), "check failed: day_number_to_date");
  EXPECT_DEATH(day_number_to_date(last_day_number + 1, d, m, y),
               "check failed: day_number_to_date");
}

}  // namespace

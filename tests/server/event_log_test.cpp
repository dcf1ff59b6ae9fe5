// Event-log lines: their time prefix and limit, and their rows in LLG.
#include <gtest/gtest.h>

#include "core/time.h"
#include "platform/clock.h"
#include "server/db_util.h"
#include "server/event_log.h"
#include "server_test_util.h"

namespace {

struct llg_row {
  int32_t dy;
  uint32_t seq;
  uint8_t later, continues;
  std::u16string text;
};

std::vector<llg_row> rows_of(int table) {
  std::vector<llg_row> out;
  std::vector<uint8_t> r(500, 0);
  int rc = db_retrieve(table, r, db_first, "PRIMARY");
  while (rc >= 0) {
    llg_row x{int32_t(load_u32(r.data())), load_u32(r.data() + 4), r[8], r[9], {}};
    for (uint32_t i = 0; i < load_u32(r.data() + 16); i++)
      x.text += char16_t(load_u16(r.data() + 20 + 2 * i));
    out.push_back(x);
    rc = db_retrieve(table, r, db_greater, "PRIMARY");
  }
  return out;
}

// 2026-03-01 09:05:00 UTC.
constexpr int64_t march_first = 134168295000000000LL;

// No pending lines, the clock on March 1st; today's day number.
int32_t start_on_march_first() {
  drop_pending_event_log_lines_for_tests();
  use_manual_clock(march_first, 0, 0);
  date_time_record d{};
  get_local_date_time(d);
  return date_to_day_number(d.day, d.month, d.year);
}

TEST(EventLog, PrefixAndLimit) {
  drop_pending_event_log_lines_for_tests();
  use_manual_clock(march_first, 0, 0);
  add_event_log_line(u"=== SERVER VERSION %u STARTING ===", 305u);
  std::u16string long_text(5000, u'x');
  add_event_log_line(u"%S", long_text.c_str());
  std::vector<std::u16string> lines = pending_event_log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], u"[09:05] === SERVER VERSION 305 STARTING ===");
  EXPECT_EQ(lines[1].size(), EVENT_LOG_LINE_MAX) << "cut, not refused";
  drop_pending_event_log_lines_for_tests();
  set_clock_source(nullptr);
}

TEST(EventLog, RowsOfALongLineAndSequences) {
  scratch_server_database db("llg");
  int llg = db.table(server_row::LLG);
  int32_t today = start_on_march_first();

  // Yesterday's last row, and one older than 30 days.
  std::vector<uint8_t> r(500, 0);
  store_u32(r.data(), uint32_t(today - 40));
  store_u32(r.data() + 4, 0);
  ASSERT_EQ(db_insert(llg, r), 0);
  store_u32(r.data(), uint32_t(today - 1));
  store_u32(r.data() + 4, 17);
  ASSERT_EQ(db_insert(llg, r), 0);

  event_log(std::u16string(600, u'a'));
  add_event_log_line(u"%s", "");
  event_log(std::u16string(600, u'b'));
  ASSERT_EQ(db_begin_transaction(server_database), 0);
  store_event_log_lines();
  ASSERT_EQ(db_end_transaction(server_database), 0);
  EXPECT_TRUE(pending_event_log_lines().empty());

  std::vector<llg_row> rows = rows_of(llg);
  ASSERT_EQ(rows.size(), 1u + 3u + 1u + 3u) << "the 40-day-old row went";
  EXPECT_EQ(rows[0].dy, today - 1);
  struct expect {
    uint32_t seq;
    uint8_t later, continues;
    size_t length;
  };
  const expect e[] = {{0, 0, 1, 240}, {1, 1, 1, 240}, {2, 1, 0, 120}, {3, 0, 0, 8},
                      {4, 0, 1, 240}, {5, 1, 1, 240}, {6, 1, 0, 120}};
  for (size_t i = 0; i < 7; i++) {
    const llg_row& x = rows[i + 1];
    EXPECT_EQ(x.dy, today);
    EXPECT_EQ(x.seq, e[i].seq) << i;
    EXPECT_EQ(x.later, e[i].later) << i;
    EXPECT_EQ(x.continues, e[i].continues) << i;
    EXPECT_EQ(x.text.size(), e[i].length) << i;
  }
  EXPECT_EQ(rows[4].text, u"[09:05] ");

  // The next line of the same day goes on from the last sequence.
  add_event_log_line(u"next");
  store_event_log_lines();
  rows = rows_of(llg);
  EXPECT_EQ(rows.back().seq, 7u);
  set_clock_source(nullptr);
}

TEST(EventLog, EveryExpiredRowGoesInBoundedBatches) {
  scratch_server_database db("llg_expiry");
  int llg = db.table(server_row::LLG);
  int32_t today = start_on_march_first();
  // A long pause: 100 rows of 40 to 31 days ago, and one of exactly 30 days.
  std::vector<uint8_t> r(500, 0);
  for (uint32_t i = 0; i < 100; i++) {
    store_u32(r.data(), uint32_t(today - 40 + int32_t(i / 10)));
    store_u32(r.data() + 4, i);
    ASSERT_EQ(db_insert(llg, r), 0);
  }
  store_u32(r.data(), uint32_t(today - 30));
  store_u32(r.data() + 4, 0);
  ASSERT_EQ(db_insert(llg, r), 0);
  auto count_older = [&] {
    size_t n = 0;
    for (const llg_row& x : rows_of(llg)) n += today - x.dy > 30;
    return n;
  };

  // One short line takes a batch of 32 with it.
  add_event_log_line(u"back");
  store_event_log_lines();
  EXPECT_EQ(count_older(), 100u - EVENT_LOG_EXPIRY_BATCH);
  // A 4096-unit line adds 18 rows and takes 32 more.
  event_log(std::u16string(EVENT_LOG_LINE_MAX, u'x'));
  store_event_log_lines();
  EXPECT_EQ(count_older(), 100u - 2 * EVENT_LOG_EXPIRY_BATCH);
  // The ticks without lines go on until none is left; then they read nothing.
  int calls = 0;
  while (count_older() > 0) {
    store_event_log_lines();
    ASSERT_LT(++calls, 5);
  }
  EXPECT_EQ(calls, 2) << "36 left: a full batch, then the last 4";
  std::vector<llg_row> rows = rows_of(llg);
  ASSERT_EQ(rows.size(), 1u + 1u + 18u);
  EXPECT_EQ(rows[0].dy, today - 30) << "30 days old is kept";
  set_clock_source(nullptr);
}

}  // namespace

// Keep-alive, statistics, the server day clock and the periodic session
// upkeep over a real server database and a manual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/db_errors.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "server/db_util.h"
#include "server/dispatch.h"
#include "server/keep_alive.h"
#include "server/movement.h"
#include "server/positions.h"
#include "server/server_database_link.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "server/upkeep.h"
#include "server_test_util.h"
#include "tables/area_quotas_table.h"
#include "tables/ban_table.h"
#include "tables/domain5_table.h"
#include "tables/nlq_table.h"
#include "tables/parameter_table.h"
#include "tables/signature2_table.h"

namespace {

// 2026-12-26 00:00:00 UTC in 100-ns units since 1601.
constexpr int64_t DAY_START = (int64_t(1798243200) * 10000000LL) + unix_epoch_stamp;
constexpr int64_t HOUR = 36000000000LL;

class KeepAlive : public ::testing::Test {
 protected:
  std::string name = "keep_alive_" + std::to_string(getpid()) + ".db";
  void SetUp() override {
    file_delete(name);
    ASSERT_EQ(open_server_database(name.c_str()), 0);
    use_fake_transport();
    use_manual_clock(DAY_START + 12 * HOUR, 100000, 0);
    forget_server_day_clock();
    reset_upkeep_cursor();
    reset_movement_state();
    for (auto& r : session_records) zero_session_record(r);
  }
  void TearDown() override {
    for (auto& r : session_records) zero_session_record(r);
    reset_movement_state();
    set_clock_source(nullptr);
    restore_transport();
    (void)close_server_database();
    file_delete(name);
    forget_server_day_clock();
  }
  std::vector<uint8_t> parameter(uint32_t kind) {
    std::vector<uint8_t> p(parameter_table::row_size, 0);
    store_u32(p.data(), kind);
    EXPECT_GE(db_begin_transaction(server_database), 0);
    int r = db_retrieve(server_tables[server_row::PARAMETER], p, db_equal, "PRIMARY");
    EXPECT_GE(db_end_transaction(server_database), 0);
    if (r < 0) p.clear();
    return p;
  }
  uint32_t today_slot() {
    auto p = parameter(statistics_record_kind(2026, 12));
    return p.empty() ? 0 : load_u32(p.data() + statistics_day_slot(26));
  }
  std::vector<uint8_t> keep_alive(int64_t stamp) {
    std::vector<uint8_t> j(12);
    store_u32(j.data(), REQUEST_TYPE_STATISTICS_KEEP_ALIVE);
    store_u64(j.data() + 4, uint64_t(stamp));
    return j;
  }
  int send(uint8_t channel, int32_t s, const std::vector<uint8_t>& job) {
    uint8_t flags = 0;
    return dispatch_job(channel, s, job, flags);
  }
  // A logged-in user with its SIGNATURE2 and NLQ rows.
  void log_in(int32_t s, uint8_t area_x = 3, uint8_t area_y = 4) {
    fake().in_use[s] = true;
    if (fake().slots_used < uint32_t(s) + 1) fake().slots_used = uint32_t(s) + 1;
    session_record& r = session_records[s];
    r.state = SESSION_LOGGED_IN;
    r.user_signature[0] = uint8_t(s + 1);
    r.machine_identifier[0] = uint8_t(s + 1);
    uint8_t user[signature2_table::row_size] = {};
    std::memcpy(user, r.user_signature, 16);
    uint8_t nlq[nlq_table::row_size] = {};
    std::memcpy(nlq, r.machine_identifier, 16);
    store_u32(nlq + nlq_table::area_count, 4);
    EXPECT_GE(db_begin_transaction(server_database), 0);
    EXPECT_EQ(db_insert(server_tables[server_row::SIGNATURE2], user), 0);
    EXPECT_EQ(db_insert(server_tables[server_row::NLQ], nlq), 0);
    EXPECT_GE(db_end_transaction(server_database), 0);
    uint8_t p[16] = {};
    store_u32(p, uint32_t(area_x) << 24);
    store_u32(p + 4, uint32_t(area_y) << 24);
    set_arrival_position(p, s);
  }
  std::vector<uint8_t> row(int table, size_t size, const uint8_t* key, size_t key_size,
                           const char* index) {
    std::vector<uint8_t> r(size, 0);
    std::memcpy(r.data(), key, key_size);
    EXPECT_GE(db_begin_transaction(server_database), 0);
    int rc = db_retrieve(server_tables[table], r, db_equal, index);
    EXPECT_GE(db_end_transaction(server_database), 0);
    if (rc < 0) r.clear();
    return r;
  }
  // Runs the upkeep until the batch of session 0 has been served once.
  void one_round_for_first_batch() {
    reset_upkeep_cursor();
    for (int i = 0; i < 19; i++) periodic_session_upkeep();  // 19 x 16 = 304
  }
};

TEST_F(KeepAlive, KeepAlivesMarkTheirHourOnceAndAlwaysDisconnect) {
  manual_clock_set_stamp(DAY_START + 9 * HOUR + 60 * 10000000LL);
  EXPECT_EQ(send(1, 3, keep_alive(clock_read_stamp())), 0);
  EXPECT_EQ(send(1, 3, keep_alive(clock_read_stamp() + 30 * 60 * 10000000LL)), 0);
  EXPECT_EQ(today_slot(), (1u << (9 + 8)) | 1u);
  manual_clock_set_stamp(DAY_START + 14 * HOUR);
  send(1, 3, keep_alive(clock_read_stamp()));
  manual_clock_set_stamp(DAY_START + 23 * HOUR + 1);
  send(1, 3, keep_alive(clock_read_stamp()));
  EXPECT_EQ(today_slot(), (1u << 17) | (1u << 22) | (1u << 31) | 3u);
  ASSERT_EQ(fake().disconnects.size(), 4u);
  for (auto& d : fake().disconnects) EXPECT_TRUE(d.second);  // at once
}

TEST_F(KeepAlive, AClockSixHoursAwayIsNotCounted) {
  manual_clock_set_stamp(DAY_START + 10 * HOUR);
  EXPECT_EQ(send(1, 5, keep_alive(clock_read_stamp() - 6 * HOUR)), 0);
  EXPECT_EQ(send(1, 5, keep_alive(clock_read_stamp() + 6 * HOUR)), 0);
  EXPECT_EQ(send(1, 5, keep_alive(INT64_MIN)), 0);
  EXPECT_EQ(send(1, 5, keep_alive(INT64_MAX)), 0);
  EXPECT_TRUE(parameter(statistics_record_kind(2026, 12)).empty());
  EXPECT_EQ(fake().disconnects.size(), 4u);
  EXPECT_EQ(send(1, 5, keep_alive(clock_read_stamp() - 6 * HOUR + 1)), 0);
  EXPECT_EQ(today_slot(), (1u << 18) | 1u);
}

TEST_F(KeepAlive, TheDayClockCountsOnlyDaysTheServerRuns) {
  EXPECT_GE(db_begin_transaction(server_database), 0);
  EXPECT_EQ(get_server_day_clock(288), 1u * 288 + 144);  // a new database: day 1
  EXPECT_EQ(get_server_day_clock(1), 1u);
  EXPECT_GE(db_end_transaction(server_database), 0);
  auto p = parameter(0);
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(load_u32(p.data() + 4), uint32_t(date_to_day_number(26, 12, 2026)));
  EXPECT_EQ(load_u32(p.data() + 8), 1u);
  // The fourth server day was long ago: today is the fifth.
  store_u32(p.data() + 4, uint32_t(date_to_day_number(1, 3, 2026)));
  store_u32(p.data() + 8, 4);
  EXPECT_GE(db_begin_transaction(server_database), 0);
  EXPECT_EQ(db_update(server_tables[server_row::PARAMETER], p, "PRIMARY"), 0);
  EXPECT_GE(db_end_transaction(server_database), 0);
  forget_server_day_clock();
  EXPECT_GE(db_begin_transaction(server_database), 0);
  EXPECT_EQ(get_server_day_clock(288), 5u * 288 + 144);
  manual_clock_set_stamp(DAY_START + 24 * HOUR - 1);
  EXPECT_EQ(get_server_day_clock(288), 5u * 288 + 287);
  manual_clock_set_stamp(DAY_START + 24 * HOUR);
  EXPECT_EQ(get_server_day_clock(1), 6u);
  EXPECT_GE(db_end_transaction(server_database), 0);
  EXPECT_EQ(load_u32(parameter(0).data() + 8), 6u);
}

TEST_F(KeepAlive, UpkeepTurnsActivityIntoScoreExperienceAndCredit) {
  log_in(0);
  log_in(1);
  session_records[0].activity_bits = 0x100;
  session_records[1].activity_bits = 0x10000;
  one_round_for_first_batch();
  for (int32_t s : {0, 1}) {
    auto u = row(server_row::SIGNATURE2, signature2_table::row_size,
                 session_records[s].user_signature, 16, "signature");
    ASSERT_FALSE(u.empty());
    EXPECT_FLOAT_EQ(load_f32(u.data() + signature2_table::activity_score), s == 0 ? 0.5f : 1.0f);
    EXPECT_EQ(load_u32(u.data() + signature2_table::experience), 1u);
    auto n = row(server_row::NLQ, nlq_table::row_size, session_records[s].machine_identifier, 16,
                 "PRIMARY");
    EXPECT_EQ(load_u32(n.data() + nlq_table::credit), s == 0 ? 0u : 1u);
    EXPECT_EQ(load_u32(n.data() + nlq_table::last_day), 1u);
    EXPECT_EQ(session_records[s].activity_bits.load(), 0u);
  }
  int experience_events = 0;
  for (auto& p : fake().put)
    if (job_type_of(p.job) == EVENT_TYPE_ADD_EXPERIENCE_TO_PROFILE) {
      experience_events++;
      EXPECT_EQ(p.channel, 4);
      EXPECT_EQ(p.job.size(), 12u);
    }
  EXPECT_EQ(experience_events, 2);
  // A session without activity gets nothing.
  fake().put.clear();
  one_round_for_first_batch();
  EXPECT_TRUE(fake().put.empty());
}

TEST_F(KeepAlive, CreditStopsAtFortyTwoAndANewDayBuysAreas) {
  log_in(0);
  for (int round = 0; round < 45; round++) {
    session_records[0].activity_bits = 0x10000;
    one_round_for_first_batch();
  }
  auto n = row(server_row::NLQ, nlq_table::row_size, session_records[0].machine_identifier, 16,
               "PRIMARY");
  EXPECT_EQ(load_u32(n.data() + nlq_table::credit), 42u);
  EXPECT_EQ(load_u32(n.data() + nlq_table::area_count), 4u);
  // The next server day: 6 credit buy one more area (experience below 32768).
  manual_clock_set_stamp(DAY_START + 36 * HOUR);
  session_records[0].activity_bits = 0x1;
  one_round_for_first_batch();
  n = row(server_row::NLQ, nlq_table::row_size, session_records[0].machine_identifier, 16,
          "PRIMARY");
  EXPECT_EQ(load_u32(n.data() + nlq_table::credit), 36u);
  EXPECT_EQ(load_u32(n.data() + nlq_table::area_count), 5u);
  EXPECT_EQ(load_u32(n.data() + nlq_table::last_day), 2u);
}

TEST_F(KeepAlive, BatchesPastTheSlotsInUseAreSkipped) {
  log_in(130);
  fake().slots_used = 100;
  session_records[130].activity_bits = 0x100;
  reset_upkeep_cursor();
  for (int i = 0; i < 19 * 3; i++) periodic_session_upkeep();  // batches 0, 64, 128
  EXPECT_TRUE(fake().put.empty());
  EXPECT_EQ(session_records[130].activity_bits.load(), 0x100u);
}

TEST_F(KeepAlive, PresenceRaisesThePopularityOfAreaAndDomain) {
  uint8_t area[area_quotas_table::row_size] = {};
  area[0] = 3;
  area[1] = 4;
  store_u32(area + area_quotas_table::domain_id, 77);
  uint8_t domain[domain5_table::row_size] = {};
  store_u32(domain, 77);
  EXPECT_GE(db_begin_transaction(server_database), 0);
  ASSERT_EQ(db_insert(server_tables[server_row::AREA_QUOTAS], area), 0);
  ASSERT_EQ(db_insert(server_tables[server_row::DOMAIN5], domain), 0);
  EXPECT_GE(db_end_transaction(server_database), 0);
  log_in(0, 3, 4);
  session_records[0].activity_bits = 0x8;
  one_round_for_first_batch();
  auto a = row(server_row::AREA_QUOTAS, area_quotas_table::row_size, area, 2, "area");
  EXPECT_FLOAT_EQ(load_f32(a.data() + area_quotas_table::popularity), 1.0f);
  EXPECT_EQ(load_u32(a.data() + area_quotas_table::popularity_time), 288u + 144u);
  // A day later the first visit counts half.
  manual_clock_set_stamp(DAY_START + 36 * HOUR);
  session_records[0].activity_bits = 0x8;
  one_round_for_first_batch();
  a = row(server_row::AREA_QUOTAS, area_quotas_table::row_size, area, 2, "area");
  EXPECT_FLOAT_EQ(load_f32(a.data() + area_quotas_table::popularity), 1.5f);
  auto d = row(server_row::DOMAIN5, domain5_table::row_size, domain, 4, "primary");
  EXPECT_FLOAT_EQ(load_f32(d.data() + domain5_table::score), 1.5f);
  EXPECT_EQ(load_u32(d.data() + domain5_table::score_clock), 2u * 288 + 144);
}

TEST_F(KeepAlive, ExpiredBansAreLifted) {
  log_in(0);
  session_records[0].ban_flags = 2;
  uint8_t ban[ban_table::row_size] = {};
  std::memcpy(ban, session_records[0].machine_identifier, 16);
  store_u64(ban + ban_table::expiry, uint64_t(clock_read_stamp() + HOUR));
  EXPECT_GE(db_begin_transaction(server_database), 0);
  ASSERT_EQ(db_insert(server_tables[server_row::Ban], ban), 0);
  EXPECT_GE(db_end_transaction(server_database), 0);
  session_records[0].activity_bits = 1;
  one_round_for_first_batch();
  EXPECT_EQ(session_records[0].ban_flags, 2u);
  manual_clock_set_stamp(clock_read_stamp() + 2 * HOUR);
  session_records[0].activity_bits = 1;
  one_round_for_first_batch();
  EXPECT_EQ(session_records[0].ban_flags, 0u);
}

TEST_F(KeepAlive, ActivityBitsAndTheAdministratorsSetting) {
  std::vector<uint8_t> a(8);
  store_u32(a.data(), REQUEST_TYPE_CLIENT_ACTIVITY);
  store_u32(a.data() + 4, 0x30);
  EXPECT_EQ(send(4, 6, a), 0);
  store_u32(a.data() + 4, 0x1000);
  EXPECT_EQ(send(4, 6, a), 0);
  EXPECT_EQ(session_records[6].activity_bits.load(), 0x1030u);
  std::vector<uint8_t> c(17);
  store_u32(c.data(), REQUEST_TYPE_CHANGE_SETTINGS);
  c[4] = 9;
  web_server_setting = 1;
  log_in(6);
  EXPECT_EQ(send(6, 6, c), 0);  // not an administrator
  EXPECT_EQ(web_server_setting.load(), 1);
  session_records[6].administrator = 1;
  EXPECT_EQ(send(6, 6, c), 0);
  EXPECT_EQ(web_server_setting.load(), 9);
  // Before the login ends, even an administrator's flag does not count.
  session_records[6].state = SESSION_CHALLENGE_SENT;
  c[4] = 3;
  EXPECT_EQ(send(6, 6, c), 0);
  EXPECT_EQ(web_server_setting.load(), 9);
}

}  // namespace

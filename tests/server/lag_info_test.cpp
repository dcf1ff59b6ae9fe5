// Lag information on a scratch database: merging per object, the removal of
// small entries in the whole-world scope, stopped scripts, the areas of a
// domain, and the reply's bytes as a client reads them.
#include <gtest/gtest.h>

#include <cstring>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/dispatch.h"
#include "server/script_item.h"
#include "server/script_slots.h"
#include "server/positions.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "script_fixture.h"
#include "server_test_util.h"
#include "tables/area_quotas_table.h"
#include "tables/schema_server.h"
#include "world/appearance.h"

namespace {

namespace si = script_item;

struct entry {
  uint32_t object;
  std::string name;
  uint8_t x, y;
  std::u16string owner;
  float activity;
};

class LagInfo : public ::testing::Test {
 protected:
  scratch_trace trace{"lag"};
  std::unique_ptr<scratch_server_database> db;
  uint32_t hour = 0;
  void SetUp() override {
    use_fake_transport();
    use_manual_clock(134168295000000000LL, 700000, 0);
    forget_server_day_clock();
    for (auto& r : session_records) zero_session_record(r);
    db = std::make_unique<scratch_server_database>("lag");
    create_script_tables();
    fake().in_use[4] = true;
    fake().slots_used = 5;
    session_records[4].state = SESSION_LOGGED_IN;
    ASSERT_GE(db_begin_transaction(server_database), 0);
    hour = get_server_day_clock(24);
  }
  void TearDown() override {
    db.reset();
    restore_transport();
  }
  void item(uint32_t object, uint32_t nr, float activity, uint8_t state = 2, uint8_t x = 3,
            uint8_t y = 4) {
    script_item_spec s;
    s.object_id = object;
    s.item_nr = nr;
    s.source = "event touch() { }";
    s.state = state;
    s.activity = activity;
    s.activity_hour = hour;
    s.area_x = x;
    s.area_y = y;
    s.owner[1] = uint8_t(object);
    s.owner_name = "Own" + std::to_string(object);
    ASSERT_TRUE(install_script_item(s));
  }
  void area(uint8_t x, uint8_t y, uint32_t domain) {
    uint8_t row[area_quotas_table::row_size] = {};
    row[0] = x;
    row[1] = y;
    store_u32(row + area_quotas_table::domain_id.offset, domain);
    row[area_quotas_table::state.offset] = 1;
    ASSERT_EQ(db_insert(server_tables[server_row::AREA_QUOTAS], row), 0);
  }
  std::vector<entry> ask(uint8_t x, uint8_t y, uint8_t scope) {
    EXPECT_GE(db_end_transaction(server_database), 0);
    std::vector<uint8_t> job(7);
    store_u32(job.data(), REQUEST_TYPE_GET_LAG_INFO);
    job[4] = x;
    job[5] = y;
    job[6] = scope;
    fake().put.clear();
    uint8_t flags = 0;
    EXPECT_EQ(dispatch_job(7, 4, job, flags), 0);
    EXPECT_GE(db_begin_transaction(server_database), 0);
    std::vector<entry> out;
    if (fake().put.size() != 1) return out;
    const std::vector<uint8_t>& r = fake().put[0].job;
    EXPECT_EQ(fake().put[0].channel, 7);
    EXPECT_EQ(load_u32(r.data()), EVENT_TYPE_GET_LAG_INFO);
    uint32_t n = load_u32(r.data() + 4);
    EXPECT_EQ(r.size(), 8 + 74 * size_t(n));
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = r.data() + 8 + 74 * i;
      entry x{load_u32(e), std::string(reinterpret_cast<const char*>(e + 4), strnlen(reinterpret_cast<const char*>(e + 4), 32)),
              e[36], e[37], {}, load_f32(e + 70)};
      for (int k = 0; k < 16 && load_u16(e + 38 + 2 * k); ++k) x.owner.push_back(char16_t(load_u16(e + 38 + 2 * k)));
      out.push_back(x);
    }
    return out;
  }
};

TEST_F(LagInfo, AreaScopeMergesPerObjectAndKeepsStoppedApart) {
  item(100, 1, 3.0f);
  item(100, 2, 0.5f);
  std::vector<entry> e = ask(3, 4, 0);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].object, 100u);
  EXPECT_EQ(e[0].name, "box");
  EXPECT_EQ(e[0].x, 3);
  EXPECT_EQ(e[0].y, 4);
  EXPECT_EQ(e[0].owner, u"Own100");
  EXPECT_FLOAT_EQ(e[0].activity, 3.5f);
  std::vector<uint8_t> row = read_item_row(100, 1);
  si::set_state(row.data(), si::stopped);
  write_item_row(row);
  e = ask(3, 4, 0);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].activity, -1.0f);
  EXPECT_FLOAT_EQ(e[1].activity, 0.5f);
}

TEST_F(LagInfo, WholeWorldDropsSmallSumsCountingFromTheFirstBigScript) {
  item(100, 1, 0.5f);  // small first: dropped, the second counts alone
  item(100, 2, 2.0f);
  item(101, 1, 2.0f);  // big first: the small one adds
  item(101, 2, 0.5f);
  item(102, 1, 0.4f);  // sums to 0.8: not listed
  item(102, 2, 0.4f);
  item(103, 1, 0.5f, 3);  // stopped first, then small: the single entry -1
  item(103, 2, 0.5f);
  std::vector<entry> e = ask(0, 0, 1);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].object, 100u);
  EXPECT_FLOAT_EQ(e[0].activity, 2.0f);
  EXPECT_EQ(e[1].object, 101u);
  EXPECT_FLOAT_EQ(e[1].activity, 2.5f);
  EXPECT_EQ(e[2].object, 103u);
  EXPECT_EQ(e[2].activity, -1.0f);
  // In the area scope the small sum is listed.
  e = ask(3, 4, 0);
  bool small = false;
  for (const entry& x : e) small |= x.object == 102 && std::abs(x.activity - 0.8f) < 1e-6f;
  EXPECT_TRUE(small);
}

TEST_F(LagInfo, ADomainListsAllItsAreasAnAreaWithoutOnlyItself) {
  area(3, 4, 9);
  area(5, 6, 9);
  area(7, 7, 0);
  item(100, 1, 2.0f, 2, 3, 4);
  item(101, 1, 2.0f, 2, 5, 6);
  item(102, 1, 2.0f, 2, 7, 7);
  std::vector<entry> e = ask(3, 4, 0);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].object, 100u);
  EXPECT_EQ(e[1].object, 101u);
  EXPECT_EQ(e[1].x, 5);
  e = ask(7, 7, 0);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].object, 102u);
}

TEST_F(LagInfo, ActivityDecaysByTheHour) {
  item(100, 1, 8.0f);
  std::vector<uint8_t> row = read_item_row(100, 1);
  si::set_activity_hour(row.data(), hour - 24);
  write_item_row(row);
  std::vector<entry> e = ask(3, 4, 0);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_FLOAT_EQ(e[0].activity, 4.0f);
}

TEST_F(LagInfo, ASessionNotLoggedInIsRefused) {
  ASSERT_GE(db_end_transaction(server_database), 0);
  std::vector<uint8_t> job(7, 0);
  store_u32(job.data(), REQUEST_TYPE_GET_LAG_INFO);
  uint8_t flags = 0;
  EXPECT_EQ(dispatch_job(7, 8, job, flags), -1);
  std::vector<uint8_t> wrong(8, 0);
  store_u32(wrong.data(), REQUEST_TYPE_GET_LAG_INFO);
  EXPECT_LT(dispatch_job(7, 4, wrong, flags), 0);
  EXPECT_TRUE(fake().put.empty());
  ASSERT_GE(db_begin_transaction(server_database), 0);
}

}  // namespace

namespace {

// A worn script is listed under its attachment id with the name the wearer's
// slot keeps (after the slot's in-use byte and the object's signature).
TEST_F(LagInfo, AWornScriptIsListedWithItsSlotName) {
  area(3, 4, 0);
  uint32_t id = 0x80000000u | (uint32_t(4 + 1024) << 8) | 7;
  item(id, 1, 2.0f);
  uint8_t* slot = avatar_appearance_records[4].bytes + APPEARANCE_WORN_ATTACHMENTS + 208 * 7;
  slot[0] = 1;
  std::memset(slot + 1, 0xEE, 16);
  std::memcpy(slot + 17, "Helmet", 7);
  uint8_t* p = session_positions[4].position_block;
  store_u32(p, uint32_t(3) << 24);
  store_u32(p + 4, uint32_t(4) << 24);
  std::vector<entry> e = ask(3, 4, 0);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].object, id);
  EXPECT_EQ(e[0].name, "Helmet");
  std::memset(slot, 0, 208);
  std::memset(p, 0, 12);
}

}  // namespace

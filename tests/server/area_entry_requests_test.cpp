// Entering and leaving areas over the fake transport: the area-open event
// with the next object number, deleted runs and live objects newer than the
// client's time, the areas-entered event with its stamp, subscriptions, the
// slice limit and pending entries removed by leaving.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "core/time.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/dispatch.h"
#include "server/sessions.h"
#include "tables/area_notif_table.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "world/world.h"
#include "server_test_util.h"

uint32_t pending_area_count_for_tests(int32_t session);

namespace {

struct area_server {
  private_folder here;
  area_server() {
    use_fake_transport();
    EXPECT_EQ(open_server_database(server_database_file_name), 0);
  }
  ~area_server() {
    (void)close_server_database();
    restore_transport();
    session_records[5].state.store(0);
  }
};

void insert_object(uint8_t x, uint8_t y, uint8_t exists, uint16_t nr, uint32_t id, int64_t stamp) {
  std::vector<uint8_t> row(object4_table::row_size, 0);
  row[0] = x;
  row[1] = y;
  row[2] = exists;
  store_u16(row.data() + 3, nr);
  store_u32(row.data() + 6, id);
  store_i64(row.data() + 10, stamp);
  store_i64(row.data() + 18, stamp);
  ASSERT_EQ(db_insert(server_tables[server_row::OBJECT4], row), 0);
}

std::vector<uint8_t> enter_job(const std::vector<std::pair<std::pair<uint8_t, uint8_t>, int64_t>>& e) {
  std::vector<uint8_t> j(8, 0);
  store_u32(j.data(), REQUEST_TYPE_ENTER_MULTIPLE_AREAS);
  store_u32(j.data() + 4, uint32_t(e.size()));
  for (auto& [a, since] : e) {
    uint8_t b[10];
    b[0] = a.first;
    b[1] = a.second;
    store_i64(b + 2, since);
    j.insert(j.end(), b, b + 10);
  }
  return j;
}

std::vector<const fake_transport::sent*> of_type(uint32_t type) {
  std::vector<const fake_transport::sent*> out;
  for (const auto& p : fake().put)
    if (load_u32(p.job.data()) == type) out.push_back(&p);
  return out;
}

int notif_rows(uint8_t x, uint8_t y) {
  uint8_t row[area_notif_table::row_size] = {};
  row[0] = x;
  row[1] = y;
  store_i32(row + 2, 0);
  int n = 0;
  uint16_t mode = db_greater_or_equal;
  while (db_retrieve(server_tables[server_row::AREA_NOTIF], row, mode, "area") == 0 && row[0] == x &&
         row[1] == y) {
    ++n;
    mode = db_greater;
  }
  return n;
}

TEST(AreaEntry, CatchUpSendsDeletedRunsLiveObjectsAndTheEnteredStamp) {
  area_server w;
  const int32_t s = 5;
  fake().in_use[s] = true;
  session_records[s].state.store(SESSION_LOGGED_IN);
  const int64_t since = 1000;
  for (uint16_t nr : {3, 4, 5, 9}) insert_object(10, 20, 0, nr, 900u + nr, 2000);
  insert_object(10, 20, 0, 6, 906, 500);  // deleted before the client's time
  insert_object(10, 20, 1, 0, 100, 2000);
  insert_object(10, 20, 1, 7, 107, 2000);
  insert_object(10, 20, 1, 8, 108, 10);  // unchanged since
  uint8_t flags = 0;
  ASSERT_EQ(dispatch_job(6, s, enter_job({{{10, 20}, since}, {{11, 20}, 0}}), flags), 0);
  ASSERT_EQ(dispatch_job(6, s, enter_job({{{10, 20}, 0}}), flags), 0);  // appended
  EXPECT_EQ(pending_area_count_for_tests(s), 3u);
  EXPECT_EQ(fake().ready_signals.size(), 2u);
  int64_t before = 0;
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    before = get_unique_time_stamp();
  }
  bool more = true;
  ASSERT_EQ(reply_enter_multiple_areas(more, s, 6), 0);
  EXPECT_FALSE(more);
  EXPECT_EQ(pending_area_count_for_tests(s), 0u);

  auto opens = of_type(EVENT_TYPE_AREA_OPEN);
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_EQ(opens[0]->job.size(), 17u);
  EXPECT_EQ(opens[0]->job[4], 10);
  EXPECT_EQ(load_u16(opens[0]->job.data() + 15), 9u);  // after live nr 8
  EXPECT_EQ(load_u16(opens[1]->job.data() + 15), 0u);  // empty area
  auto deleted = of_type(EVENT_TYPE_DELETE_OBJECTS);
  ASSERT_EQ(deleted.size(), 1u);  // since 0 sends none
  const std::vector<uint8_t>& d = deleted[0]->job;
  ASSERT_EQ(d.size(), 6u + 8u);
  EXPECT_EQ(load_u16(d.data() + 6), 3u);
  EXPECT_EQ(load_u16(d.data() + 8), 3u);
  EXPECT_EQ(load_u16(d.data() + 10), 9u);
  EXPECT_EQ(load_u16(d.data() + 12), 1u);
  // The fixed parts: objects 0 and 7 for the first entry, all three for since 0.
  auto fixed = of_type(object_event_kind_of(KIND_LOAD_OBJECTS_FIXED_PART).job_type);
  ASSERT_EQ(fixed.size(), 2u);
  uint32_t entry = object_event_kind_of(KIND_LOAD_OBJECTS_FIXED_PART).entry_size;
  EXPECT_EQ(fixed[0]->job.size(), 6u + 2 * entry);
  EXPECT_EQ(fixed[1]->job.size(), 6u + 3 * entry);
  auto entered = of_type(EVENT_TYPE_AREAS_ENTERED);
  ASSERT_EQ(entered.size(), 1u);
  const std::vector<uint8_t>& e = entered[0]->job;
  ASSERT_EQ(e.size(), 16u + 6u);
  EXPECT_GT(load_i64(e.data() + 4), before);
  EXPECT_EQ(load_u32(e.data() + 12), 3u);
  EXPECT_EQ(e.back(), 20);
  // The areas-entered event is the last of the slice.
  EXPECT_EQ(load_u32(fake().put.back().job.data()), EVENT_TYPE_AREAS_ENTERED);
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  EXPECT_EQ(notif_rows(10, 20), 1);  // entered twice, one row
  EXPECT_EQ(notif_rows(11, 20), 1);
}

TEST(AreaEntry, SlicesStopAtTheAreaLimitAndLeavingDropsPendingEntries) {
  area_server w;
  const int32_t s = 5;
  fake().in_use[s] = true;
  session_records[s].state.store(SESSION_LOGGED_IN);
  std::vector<std::pair<std::pair<uint8_t, uint8_t>, int64_t>> areas;
  for (int i = 0; i < 2000; ++i) areas.push_back({{uint8_t(i % 256), uint8_t(i / 256)}, 0});
  uint8_t flags = 0;
  ASSERT_EQ(dispatch_job(6, s, enter_job(areas), flags), 0);
  // Leaving removes one pending entry per listed area; unknown areas are fine.
  std::vector<uint8_t> leave(4, 0);
  store_u32(leave.data(), REQUEST_TYPE_LEAVE_AREAS);
  for (uint8_t b : {0, 0, 1, 0, 200, 200}) leave.push_back(b);
  leave.push_back(7);  // an odd last byte is ignored
  ASSERT_EQ(dispatch_job(6, s, leave, flags), 0);
  EXPECT_EQ(pending_area_count_for_tests(s), 1998u);
  bool more = false;
  ASSERT_EQ(reply_enter_multiple_areas(more, s, 6), 0);
  EXPECT_TRUE(more);
  EXPECT_EQ(pending_area_count_for_tests(s), 698u);
  auto entered = of_type(EVENT_TYPE_AREAS_ENTERED);
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_EQ(load_u32(entered[0]->job.data() + 12), 1300u);
  ASSERT_EQ(reply_enter_multiple_areas(more, s, 6), 0);
  EXPECT_FALSE(more);
  // After entering, leaving deletes the subscription.
  ASSERT_EQ(dispatch_job(6, s, leave, flags), 0);
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  EXPECT_EQ(notif_rows(1, 0), 0);
  EXPECT_EQ(notif_rows(2, 0), 1);
}

TEST(AreaEntry, AllAttributesOfAWatchedAreaAndItsShortInfo) {
  area_server w;
  const int32_t s = 5;
  fake().in_use[s] = true;
  session_records[s].state.store(SESSION_LOGGED_IN);
  insert_object(30, 40, 1, 0, 300, 2000);
  insert_object(30, 40, 1, 1, 301, 2000);
  std::vector<uint8_t> row(object4_table::row_size, 0);
  store_u32(row.data() + 6, 301);
  ASSERT_EQ(db_retrieve(server_tables[server_row::OBJECT4], row, db_equal, "id"), 0);
  store_i64(row.data() + 110, 5000);  // attributes changed late
  row[120] = 'x';
  ASSERT_EQ(db_update(server_tables[server_row::OBJECT4], row, "id"), 0);
  std::vector<uint8_t> j(14, 0);
  store_u32(j.data(), REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES);
  j[4] = 30;
  j[5] = 40;
  store_i64(j.data() + 6, 3000);
  uint8_t flags = 0;
  ASSERT_EQ(dispatch_job(6, s, j, flags), 0);
  ASSERT_EQ(fake().put.size(), 1u);
  EXPECT_EQ(load_u32(fake().put[0].job.data() + 8), 3u);  // not watched
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    subscribe_session_to_area({30, 40}, s);
    ASSERT_EQ(t.commit(), 0);
  }
  fake().put.clear();
  ASSERT_EQ(dispatch_job(6, s, j, flags), 0);
  auto attrs = of_type(EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES);
  ASSERT_EQ(attrs.size(), 1u);
  ASSERT_EQ(attrs[0]->job.size(), 6u + 96u);
  EXPECT_EQ(load_u16(attrs[0]->job.data() + 6), 1u);
  EXPECT_EQ(attrs[0]->job[8 + 2], 'x');
  auto loaded = of_type(EVENT_TYPE_ALL_OBJECT_ATTRIBUTES_LOADED);
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_EQ(loaded[0]->job.size(), 18u);
  EXPECT_EQ(load_u32(loaded[0]->job.data() + 6), 9000u);  // the sea: 8000 + 1000
  std::vector<uint8_t> info(6, 0);
  store_u32(info.data(), REQUEST_TYPE_AREA_SHORT_INFO_CHANGED);
  info[4] = 30;
  info[5] = 40;
  fake().put.clear();
  ASSERT_EQ(dispatch_job(6, s, info, flags), 0);
  ASSERT_EQ(fake().put.size(), 1u);
  ASSERT_EQ(fake().put[0].job.size(), 15u);
  EXPECT_EQ(load_u32(fake().put[0].job.data()), EVENT_TYPE_AREA_SHORT_INFO_CHANGED);
  EXPECT_EQ(fake().put[0].job[14], 0);  // no row: the sea
}

TEST(AreaEntry, MalformedRequestsDisconnect) {
  area_server w;
  const int32_t s = 5;
  uint8_t flags = 0;
  EXPECT_LT(dispatch_job(6, s, enter_job({{{1, 1}, 0}}), flags), 0);  // not logged in
  fake().in_use[s] = true;
  session_records[s].state.store(SESSION_LOGGED_IN);
  std::vector<uint8_t> j = enter_job({{{1, 1}, 0}});
  store_u32(j.data() + 4, 2);  // count and length disagree
  EXPECT_LT(dispatch_job(6, s, j, flags), 0);
  std::vector<std::pair<std::pair<uint8_t, uint8_t>, int64_t>> many(2501, {{1, 1}, 0});
  EXPECT_LT(dispatch_job(6, s, enter_job(many), flags), 0);
  std::vector<uint8_t> enter(14, 0);
  store_u32(enter.data(), REQUEST_TYPE_ENTER_AREA);
  EXPECT_LT(dispatch_job(6, s, enter, flags), 0);
  EXPECT_EQ(pending_area_count_for_tests(s), 0u);
}

}  // namespace

// Object ids with their 30-day pools, and object numbers reused through the
// area's deleted-object markers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/time.h"
#include "db/db.h"
#include "platform/clock.h"
#include "tables/id_interval2_table.h"
#include "world/object_ids.h"
#include "object_test_util.h"
#include "world_test_util.h"

namespace {

constexpr int64_t day_units = 864000000000LL;

// The manual clock at noon of the given day number.
void set_day(int32_t day) { manual_clock_set_stamp(first_date_stamp + day * day_units + day_units / 2); }

struct id_world : scratch_server_world {
  int32_t start_day = date_to_day_number(1, 6, 2026);
  id_world() : scratch_server_world("kerova-ids") {
    use_manual_clock(0, 1000, 0);
    set_day(start_day);
  }
  ~id_world() { set_clock_source(nullptr); }
};

struct interval {
  uint32_t pool, a, b;
  bool operator==(const interval&) const = default;
};
std::ostream& operator<<(std::ostream& o, const interval& i) {
  return o << "(" << i.pool << "," << i.a << "," << i.b << ")";
}

std::vector<interval> intervals() {
  std::vector<interval> out;
  uint8_t r[id_interval2_table::row_size] = {};
  int t = server_tables[server_row::ID_INTERVAL2];
  for (int rc = db_retrieve(t, r, db_first, "PRIMARY"); rc >= 0;
       rc = db_retrieve(t, r, db_greater, "PRIMARY"))
    out.push_back({id_interval2_table::pool_of(r), id_interval2_table::a_of(r),
                   id_interval2_table::b_of(r)});
  return out;
}

uint32_t next_id() {
  uint32_t id = 0;
  EXPECT_EQ(allocate_object_id(id), 0);
  return id;
}

TEST(ObjectIds, NewDatabaseCountsFromOne) {
  id_world w;
  EXPECT_EQ(next_id(), 1u);
  EXPECT_EQ(next_id(), 2u);
  EXPECT_EQ(next_id(), 3u);
  EXPECT_EQ(intervals(), (std::vector<interval>{{0, 3, 0}}));
}

TEST(ObjectIds, FreedIdsRestThirtyDays) {
  id_world w;
  for (int i = 0; i < 10; ++i) next_id();
  free_object_id(4);
  uint32_t today = uint32_t(w.start_day);
  EXPECT_EQ(intervals(), (std::vector<interval>{{0, 10, 0}, {today, 4, 4}}));
  EXPECT_EQ(next_id(), 11u);
  set_day(w.start_day + 29);
  EXPECT_EQ(next_id(), 12u);
  set_day(w.start_day + 30);
  EXPECT_EQ(next_id(), 4u);
  EXPECT_EQ(next_id(), 13u);
  // A pool dated after today (the clock went back) is given out at once.
  set_day(w.start_day + 40);
  free_object_id(13);
  set_day(w.start_day + 35);
  EXPECT_EQ(next_id(), 13u);
}

TEST(ObjectIds, TouchingIntervalsMerge) {
  id_world w;
  for (int i = 0; i < 20; ++i) next_id();
  uint32_t today = uint32_t(w.start_day);
  free_object_id(5);
  free_object_id(7);
  EXPECT_EQ(intervals(), (std::vector<interval>{{0, 20, 0}, {today, 5, 5}, {today, 7, 7}}));
  free_object_id(6);
  EXPECT_EQ(intervals(), (std::vector<interval>{{0, 20, 0}, {today, 5, 7}}));
  free_object_id(4);   // extends downward
  free_object_id(8);   // extends upward
  free_object_id(12);  // stands alone
  EXPECT_EQ(intervals(), (std::vector<interval>{{0, 20, 0}, {today, 4, 8}, {today, 12, 12}}));
  // Another day keeps its own pool; the oldest pool is taken first, from its start.
  set_day(w.start_day + 1);
  free_object_id(15);
  set_day(w.start_day + 31);
  EXPECT_EQ(next_id(), 4u);
  EXPECT_EQ(next_id(), 5u);
  EXPECT_EQ(intervals(),
            (std::vector<interval>{{0, 20, 0}, {today, 6, 8}, {today, 12, 12}, {today + 1, 15, 15}}));
}

// An id freed twice or out of range comes from a damaged marker: the pools
// stay as they were, with a trace line, and the process goes on.
TEST(ObjectIds, FreeingTwiceOrOutOfRangeIsSkipped) {
  id_world w;
  for (int i = 0; i < 10; ++i) (void)next_id();
  free_object_id(5);
  free_object_id(6);
  std::vector<interval> before = intervals();
  free_object_id(5);
  free_object_id(6);
  free_object_id(0);
  free_object_id(max_object_id + 1);
  EXPECT_EQ(intervals(), before);
}

TEST(ObjectIds, ExhaustedIdsAreRefusedNotRepeated) {
  id_world w;
  uint8_t r[id_interval2_table::row_size] = {};
  id_interval2_table::set_pool(r, 0);
  id_interval2_table::set_a(r, max_object_id - 1);
  id_interval2_table::set_b(r, 0);
  ASSERT_GE(db_insert(server_tables[server_row::ID_INTERVAL2], r), 0);
  EXPECT_EQ(next_id(), max_object_id);
  // Only a young freed id is left: it is given out whatever its age.
  free_object_id(77);
  EXPECT_EQ(next_id(), 77u);
  uint32_t id = 12345;
  EXPECT_EQ(allocate_object_id(id), -1);
  EXPECT_EQ(intervals(), (std::vector<interval>{{0, max_object_id, 0}}));
}

// Stores a live object (exists 1) or a marker (exists 0) of the area.
void store_object(area_key area, uint16_t nr, uint32_t id, bool live, uint8_t meshes = 0) {
  std::vector<uint8_t> r = make_page0(area, nr, id);
  object4_table::set_exists(r.data(), live ? 1 : 0);
  object4_table::set_mesh_count(r.data(), meshes);
  if (live && meshes > 1) {
    mesh_table t;
    write_meshes(r.data(), t);
  }
  insert_row(server_row::OBJECT4, r);
}

uint16_t next_nr(area_key area) {
  uint16_t nr = 0xFFFF;
  EXPECT_EQ(allocate_area_object_nr(area, nr), 0);
  return nr;
}

TEST(ObjectNumbers, EmptyAreasCountFromZeroAndFullOnesGoOn) {
  id_world w;
  EXPECT_EQ(next_nr({5, 5}), 0);
  for (uint16_t n = 0; n < 10; ++n) store_object({5, 5}, n, 100 + n, true, n == 9 ? 5 : 0);
  store_object({5, 6}, 40, 200, true);  // a neighbour's numbers do not count
  store_object({5, 4}, 41, 201, true);
  EXPECT_EQ(next_nr({5, 5}), 10);
  EXPECT_EQ(next_nr({5, 7}), 0);
}

TEST(ObjectNumbers, MarkersAreReusedAndTheirIdsFreed) {
  id_world w;
  for (int i = 0; i < 10; ++i) next_id();
  area_key a{9, 9};
  for (uint16_t n : {0, 1, 3, 4}) store_object(a, n, n + 1, true);
  store_object(a, 2, 8, false);  // the marker of number 2, holding id 8
  EXPECT_EQ(next_nr(a), 2);
  uint8_t row[object_record_size];
  EXPECT_FALSE(read_object_page(8, 0, row));
  EXPECT_EQ(intervals(), (std::vector<interval>{{0, 10, 0}, {uint32_t(w.start_day), 8, 8}}));
  EXPECT_EQ(next_nr(a), 5);
}

// Ids that objects of the table hold already, whether the counter is behind
// them or a pool holds them, are skipped: each create gets a free id.
TEST(ObjectIds, IdsHeldByObjectsAreSkipped) {
  struct traced_world : id_world {
    traced_world() {
      trace_reset_for_tests();
      trace_open("ids.tra", trace_size_limit, false, false, false);
    }
    ~traced_world() { trace_reset_for_tests(); }
  } w;
  area_key a{3, 3};
  for (uint16_t n = 0; n < 4; ++n) store_object(a, n, n + 1, true);  // ids 1..4, the counter at none
  EXPECT_EQ(next_id(), 5u);
  EXPECT_EQ(intervals(), (std::vector<interval>{{0, 5, 0}}));
  store_object(a, 4, 6, true);
  store_object(a, 6, 20, true);
  store_object(a, 5, 22, false);  // a marker holds id 22
  // A rested pool that holds ids 20 and 22 among free ones.
  uint8_t r[id_interval2_table::row_size] = {};
  id_interval2_table::set_pool(r, uint32_t(w.start_day - 40));
  id_interval2_table::set_a(r, 20);
  id_interval2_table::set_b(r, 23);
  ASSERT_GE(db_insert(server_tables[server_row::ID_INTERVAL2], r), 0);
  EXPECT_EQ(next_id(), 21u);
  EXPECT_EQ(next_id(), 23u);
  EXPECT_EQ(next_id(), 7u);  // the counter, past 6
  EXPECT_EQ(intervals(), (std::vector<interval>{{0, 7, 0}}));
  // A page 0 made for a create takes a free id and goes into the table.
  uint8_t page0[object_record_size];
  ASSERT_EQ(start_new_object_page0(page0, a), 0);
  EXPECT_EQ(object4_table::id_of(page0), 8u);
  EXPECT_EQ(db_insert(server_tables[server_row::OBJECT4], {page0, object_record_size}), 0);
  std::ifstream in("ids.tra");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("allocate_object_id() : 4 id(s) held by objects skipped (first 1)"),
            std::string::npos)
      << text.str();
  for (const char* first : {"1 id(s) held by objects skipped (first 20)", "(first 22)", "(first 6)"})
    EXPECT_NE(text.str().find(first), std::string::npos) << first << "\n" << text.str();
}

// A marker whose id a pool holds already is reused without freeing it twice.
TEST(ObjectNumbers, AMarkerWithAFreedIdIsReused) {
  id_world w;
  for (int i = 0; i < 10; ++i) next_id();
  free_object_id(8);
  area_key a{9, 9};
  store_object(a, 0, 1, true);
  store_object(a, 1, 8, false);
  std::vector<interval> before = intervals();
  EXPECT_EQ(next_nr(a), 1);
  EXPECT_EQ(intervals(), before);
}

TEST(ObjectNumbers, AnAreaWithNumber65535IsRefused) {
  id_world w;
  store_object({1, 2}, 65535, 3, true);
  uint16_t nr = 0;
  EXPECT_EQ(allocate_area_object_nr({1, 2}, nr), -1);
}

}  // namespace

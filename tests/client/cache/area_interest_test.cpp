// The area interest manager: the order of the rings, the keep limits, holds,
// the requests and the AREAS_ENTERED rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "client/cache/area_interest.h"
#include "client/world/fetch_refresh_request.h"
#include "client/world/world_tables.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "tests/client/cache_test_util.h"

namespace {

class area_interest_test : public cache_scratch_test {
 protected:
  static inline uint16_t own = 0, camera = 0;
  void SetUp() override {
    cache_scratch_test::SetUp();
    area_inputs.read_areas = [](uint16_t& o, uint16_t& c) { o = own, c = camera; };
    area_inputs.view_area_radius = 1;
    area_inputs.frame = 1000;
    reset_area_loading(false);
  }
  void TearDown() override {
    area_inputs.view_area_radius = 16;
    area_inputs.level2_requests_idle = true;
    uint16_t key;
    uint8_t radius;
    (void)take_fetch_refresh_request(key, radius);
    cache_scratch_test::TearDown();
  }
  static std::vector<uint16_t> entered_keys(const std::vector<uint8_t>& request) {
    std::vector<uint16_t> keys;
    EXPECT_EQ(load_u32(request.data()), REQUEST_TYPE_ENTER_MULTIPLE_AREAS);
    uint32_t n = load_u32(request.data() + 4);
    EXPECT_EQ(request.size(), 8 + 10 * size_t(n));
    for (uint32_t i = 0; i < n; ++i) keys.push_back(load_u16(request.data() + 8 + 10 * i));
    return keys;
  }
  static std::vector<uint8_t> areas_entered(const std::vector<uint16_t>& keys, int64_t change) {
    std::vector<uint8_t> j = job_of(EVENT_TYPE_AREAS_ENTERED, 16 + 2 * keys.size());
    store_i64(j.data() + 4, change);
    store_u32(j.data() + 12, uint32_t(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) store_u16(j.data() + 16 + 2 * i, keys[i]);
    return j;
  }
};

TEST_F(area_interest_test, rings_grow_nearest_first_once_the_last_are_confirmed) {
  own = camera = make_area_key(10, 10);
  update_area_interest_step();
  ASSERT_EQ(area_requests.size(), 1u);
  std::vector<uint16_t> ring1 = entered_keys(area_requests[0]);
  std::vector<uint16_t> want = {make_area_key(10, 10), make_area_key(9, 9),   make_area_key(10, 9),
                                make_area_key(11, 9),  make_area_key(9, 10),  make_area_key(11, 10),
                                make_area_key(9, 11),  make_area_key(10, 11), make_area_key(11, 11)};
  EXPECT_EQ(ring1, want);
  EXPECT_EQ(area_interest.pending_area_count, 9);
  // Nothing grows while areas are pending.
  area_inputs.frame += 100;
  update_area_interest_step();
  EXPECT_EQ(area_requests.size(), 1u);
  cnet6_treat_job(server_session, areas_entered(ring1, 77));
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  EXPECT_EQ(area_interest.pending_area_count, 0);
  // A missing row asked with a zero stamp; a known one with its server stamp.
  EXPECT_EQ(load_i64(area_requests[0].data() + 10), 0);
  area_inputs.frame += 7;
  update_area_interest_step();
  EXPECT_EQ(area_requests.size(), 1u);  // 8 frames apart
  area_inputs.frame += 1;
  update_area_interest_step();
  ASSERT_EQ(area_requests.size(), 2u);
  std::vector<uint16_t> ring2 = entered_keys(area_requests[1]);
  ASSERT_EQ(ring2.size(), 16u);  // ring 2 of the own square; the camera square is radius 1
  EXPECT_EQ(ring2[0], make_area_key(8, 8));
  EXPECT_EQ(area_interest.radius, 2u);
  EXPECT_EQ(area_interest.max_radius, 6u);
  // The AREA_CHANGES rows carry the server's stamp for the next entry.
  ASSERT_EQ(db_begin_transaction(cache_database), 0);
  EXPECT_EQ(get_cached_area_count(), 9u);
  ASSERT_EQ(db_end_transaction(cache_database), 0);
}

TEST_F(area_interest_test, the_near_detail_request_follows_the_camera_area_after_a_hold_off) {
  own = make_area_key(10, 10);
  camera = make_area_key(12, 10);
  update_area_interest_step();  // an area update: held off 5000 frames
  ASSERT_GT(area_interest.pending_area_count, 0) << "unconfirmed: the radius stays where set";
  area_interest.radius = 4;
  area_inputs.level2_requests_idle = false;
  uint16_t key = 0;
  uint8_t radius = 9;
  area_inputs.frame = 1000 + 5000 + 149;
  update_area_interest_step();
  EXPECT_FALSE(take_fetch_refresh_request(key, radius));
  area_inputs.frame += 1;
  update_area_interest_step();
  ASSERT_TRUE(take_fetch_refresh_request(key, radius));
  EXPECT_EQ(key, camera);
  EXPECT_EQ(radius, 0) << "radius 1 only beyond 5 rings";
  // Then every 150 frames, radius 1 once the square passed 5 rings.
  area_interest.radius = 6;
  area_inputs.frame += 149;
  update_area_interest_step();
  EXPECT_FALSE(take_fetch_refresh_request(key, radius));
  area_inputs.frame += 1;
  update_area_interest_step();
  ASSERT_TRUE(take_fetch_refresh_request(key, radius));
  EXPECT_EQ(radius, 1);
  // Nothing while level 2 is empty or the square is small; the step still
  // counts its 150 frames.
  area_inputs.level2_requests_idle = true;
  area_inputs.frame += 150;
  update_area_interest_step();
  EXPECT_FALSE(take_fetch_refresh_request(key, radius));
  EXPECT_EQ(area_interest.next_detail_frame, area_inputs.frame.load());
  area_inputs.level2_requests_idle = false;
  area_interest.radius = 3;
  area_inputs.frame += 150;
  update_area_interest_step();
  EXPECT_FALSE(take_fetch_refresh_request(key, radius));
  // A camera that moves updates the areas: held off again.
  area_interest.radius = 6;
  camera = make_area_key(13, 10);
  area_inputs.frame += 150;
  update_area_interest_step();
  area_interest.radius = 6;
  area_inputs.frame += 150;
  update_area_interest_step();
  EXPECT_FALSE(take_fetch_refresh_request(key, radius));
}

TEST_F(area_interest_test, keep_limits_and_wrapping_keys) {
  own = make_area_key(0, 0);
  camera = make_area_key(1, 0);
  update_area_interest_step();
  area_requests.clear();
  for (uint8_t x : {33, 34, 200}) {
    int i = add_area_entry(make_area_key(x, 0));
    area_interest_entries()[size_t(i)].entered = true;
  }
  update_area_interest();
  ASSERT_EQ(area_requests.size(), 1u);
  const std::vector<uint8_t>& leave = area_requests[0];
  EXPECT_EQ(load_u32(leave.data()), REQUEST_TYPE_LEAVE_AREAS);
  ASSERT_EQ(leave.size(), 4u + 2 * 2);
  std::vector<uint16_t> left = {load_u16(leave.data() + 4), load_u16(leave.data() + 6)};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<uint16_t>{make_area_key(34, 0), make_area_key(200, 0)}));
  EXPECT_GE(find_area_entry(make_area_key(33, 0)), 0);
  // Keys wrap: (255, 0) is next to (0, 0).
  EXPECT_GE(find_area_entry(make_area_key(255, 255)), 0);
  EXPECT_EQ(area_distance(make_area_key(255, 0), make_area_key(0, 0)), 1u);
}

TEST_F(area_interest_test, an_area_with_a_hold_is_never_left) {
  own = camera = make_area_key(0, 0);
  update_area_interest_step();
  push_area_hold(true, make_area_key(100, 100));
  update_area_interest_step();
  int i = find_area_entry(make_area_key(100, 100));
  ASSERT_GE(i, 0);
  EXPECT_EQ(area_interest_entries()[size_t(i)].hold, 1);
  area_requests.clear();
  update_area_interest();
  EXPECT_GE(find_area_entry(make_area_key(100, 100)), 0);
  push_area_hold(false, make_area_key(100, 100));
  update_area_interest_step();
  EXPECT_EQ(find_area_entry(make_area_key(100, 100)), -1);
  // A release for an area without an entry is traced.
  push_area_hold(false, make_area_key(50, 50));
  update_area_interest_step();
  EXPECT_NE(trace_text().find("hold release for area 50,50 without entry"), std::string::npos);
}

TEST_F(area_interest_test, a_teleport_leaves_everything_and_cuts_the_radius) {
  own = camera = make_area_key(10, 10);
  update_area_interest_step();
  cnet6_treat_job(server_session, areas_entered(entered_keys(area_requests[0]), 1));
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  area_requests.clear();
  own = camera = make_area_key(120, 120);
  update_area_interest_step();
  ASSERT_EQ(area_requests.size(), 2u);
  EXPECT_EQ(load_u32(area_requests[0].data()), REQUEST_TYPE_LEAVE_AREAS);
  EXPECT_EQ(area_requests[0].size(), 4u + 2 * 9);
  EXPECT_EQ(entered_keys(area_requests[1]).size(), 9u);  // radius 1 again
  EXPECT_EQ(area_interest.radius, 1u);
}

}  // namespace

namespace {

TEST(area_interest_domains, an_opened_area_enters_the_area_domain_table_and_its_short_info_replaces_the_key) {
  create_area_interest_tables();
  clear_world_tables();
  const uint16_t key = make_area_key(40, 41);
  ASSERT_GE(add_area_entry(key), 0);
  std::vector<uint8_t> open = job_of(EVENT_TYPE_AREA_OPEN, 17);
  open[4] = 40, open[5] = 41;
  store_u32(open.data() + 6, 0), store_u32(open.data() + 10, 0), open[14] = 1;
  store_u16(open.data() + 15, 300);
  ASSERT_EQ(treat_event_area_open(6, 1, open), 0);
  domain_key d{};
  ASSERT_TRUE(get_area_domain_key({40, 41}, d));
  EXPECT_EQ(d.domain_id, 0u);
  EXPECT_EQ(d.area_status, 1);
  // Opened again: the table keeps what it holds.
  store_u32(open.data() + 6, 5);
  ASSERT_EQ(treat_event_area_open(6, 1, open), 0);
  ASSERT_TRUE(get_area_domain_key({40, 41}, d));
  EXPECT_EQ(d.domain_id, 0u);
  // The short info of an entered area replaces it.
  mark_area_entered(key);
  std::vector<uint8_t> info = job_of(EVENT_TYPE_AREA_SHORT_INFO_CHANGED, 15);
  store_u16(info.data() + 4, key);
  store_u32(info.data() + 6, 9), store_u32(info.data() + 10, 9), info[14] = 0;
  ASSERT_EQ(treat_event_area_short_info_changed(6, 1, info), 0);
  ASSERT_TRUE(get_area_domain_key({40, 41}, d));
  EXPECT_EQ(d.domain_id, 9u);
  EXPECT_EQ(d.area_status, 0);
  clear_world_tables();
  create_area_interest_tables();
}

}  // namespace

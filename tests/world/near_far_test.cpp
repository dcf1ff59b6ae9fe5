// The session proximity table: grid distances with the world's seams, near
// and far sets with hysteresis, the complete graph of neighbours, the pair
// schedules, moves, refreshes and leaving.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "world/near_far.h"

namespace {

// A world-form position: area column/row, millimetres inside, level y.
void packed(uint8_t out[16], uint8_t ax, uint32_t mm_x, uint8_t az, uint32_t mm_z,
            int32_t y_mm = 0) {
  std::memset(out, 0, 16);
  uint32_t x = uint32_t(ax) << 24 | (mm_x * 256u & 0xFFFFFFu);
  uint32_t z = uint32_t(az) << 24 | (mm_z * 256u & 0xFFFFFFu);
  uint32_t y = uint32_t(y_mm * 256);
  for (int i = 0; i < 4; i++) {
    out[i] = uint8_t(x >> (8 * i));
    out[4 + i] = uint8_t(z >> (8 * i));
    out[8 + i] = uint8_t(y >> (8 * i));
  }
}

class Proximity : public ::testing::Test {
 protected:
  // The table belongs to its lock: the test holds it as the server's
  // threads do, and lets go only around the calls that take it themselves.
  void SetUp() override {
    held_.lock();
    reset_proximity_table();
  }
  void TearDown() override {
    reset_proximity_table();
    if (held_.owns_lock()) held_.unlock();
  }
  int collect_nearby(int32_t s, int max, int32_t* list) {
    held_.unlock();
    const int n = collect_nearby_sessions(s, max, list);
    held_.lock();
    return n;
  }
  std::unique_lock<checked_mutex> held_{position_table_lock, std::defer_lock};
  void place(int32_t s, uint8_t ax, uint32_t mm_x, uint32_t now = 1000) {
    uint8_t p[16];
    packed(p, ax, mm_x, 10, 0);
    place_avatar(p, s, now);
  }
  void move(int32_t s, uint8_t ax, uint32_t mm_x, uint32_t now) {
    uint8_t state[36] = {}, locator[12];
    uint8_t p[16];
    packed(p, ax, mm_x, 10, 0);
    std::memcpy(state, p, 12);
    std::memcpy(locator, p, 12);
    update_avatar_position(s, state, locator, now);
  }
};

TEST_F(Proximity, GridDistanceWrapsOnXAndZButNotOnTheLevel) {
  uint8_t a[16], b[16];
  packed(a, 255, 65000, 0, 0);
  packed(b, 0, 500, 0, 0);
  // 536 + 500 mm across the seam: one step and the 1.
  EXPECT_EQ(packed_position_distance(a, b), 2u);
  packed(a, 0, 0, 255, 65535);
  packed(b, 0, 0, 0, 1023);
  EXPECT_EQ(packed_position_distance(a, b), 1u + (1024u >> 10));
  packed(a, 0, 0, 0, 0, -40000);
  packed(b, 0, 0, 0, 0, 40000);
  EXPECT_EQ(packed_position_distance(a, b), 1u + (80000u >> 10));
  // Half the world apart is the largest distance.
  packed(a, 0, 0, 0, 0);
  packed(b, 128, 0, 0, 0);
  EXPECT_EQ(packed_position_distance(a, b), 1u + ((1u << 23) >> 10));
}

TEST_F(Proximity, NearAndFarSetsKeepTheirHysteresis) {
  struct step {
    uint32_t d;
    bool near, far;
  };
  // From outside in, then out again.
  const step steps[] = {{700, false, false}, {641, false, false}, {640, false, false},
                        {544, false, false}, {543, false, true},  {417, false, true},
                        {300, false, true},  {288, false, true},  {287, true, true},
                        {416, true, true},   {417, false, true},  {640, false, true},
                        {641, false, false}};
  for (const step& s : steps) {
    update_near_set(1, 2, s.d);
    update_far_set(1, 2, s.d);
    EXPECT_EQ(session_near_set_has(1, 2), s.near) << s.d;
    EXPECT_EQ(test_neighbour_bit(1, 2), s.far) << s.d;
  }
  // Nobody takes the joins: none are kept.
  EXPECT_TRUE(near_join_list.empty());
  EXPECT_FALSE(near_join_flag);
  near_join_wanted = true;
  update_near_set(1, 2, 500);
  update_near_set(1, 2, 10);
  near_join_wanted = false;
  ASSERT_EQ(near_join_list.size(), 1u);
  EXPECT_EQ(near_join_list[0].target, 2);
  EXPECT_EQ(near_join_list[0].viewer, 1);
  EXPECT_TRUE(near_join_flag);
}

TEST_F(Proximity, PlacedAvatarsFormACompleteGraphAndAreScheduledByDistance) {
  place(3, 10, 0);
  place(7, 10, 10240);  // 10 steps away: 11
  place(9, 20, 0);      // ten areas away: 641 steps
  for (int32_t s : {3, 7, 9}) EXPECT_EQ(session_proximity[s].neighbours.count, 2u) << s;
  EXPECT_EQ(session_proximity[3].neighbours.distance[7], 11u);
  EXPECT_TRUE(session_near_set_has(7, 3));
  EXPECT_TRUE(session_near_set_has(3, 7));
  EXPECT_FALSE(session_near_set_has(9, 3));
  EXPECT_FALSE(test_neighbour_bit(9, 3));
  uint32_t due = 0;
  ASSERT_TRUE(pending_pair_table.find(pair_key(3, 7), due));
  EXPECT_EQ(due, 1000u + 11u);
  ASSERT_TRUE(pending_pair_table.find(pair_key(9, 3), due));
  EXPECT_EQ(due, 1000u + 641u);
  EXPECT_EQ(pending_pair_table.size(), 6u);
  EXPECT_EQ(proximity_anchor, 9);
}

TEST_F(Proximity, ASmallMoveQueuesOneRefreshAndAJumpRefreshesAtOnce) {
  place(1, 10, 0);
  place(2, 10, 100000 % 65536);
  pending_pair_table.clear();
  move(1, 10, 2048, 5000);
  move(1, 10, 4096, 5001);
  EXPECT_EQ(refresh_queue.size(), 1u);
  uint32_t first = 0;
  ASSERT_TRUE(refresh_queue.find(1, first));
  EXPECT_EQ(first, 0u);  // the second move kept the first place
  uint32_t before = session_proximity[2].neighbours.distance[1];
  refresh_next_session();
  EXPECT_TRUE(refresh_queue.empty());
  EXPECT_NE(session_proximity[2].neighbours.distance[1], before);
  // A jump of more than 250 steps refreshes the distances with the move.
  move(1, 30, 0, 6000);
  EXPECT_TRUE(refresh_queue.empty());
  EXPECT_EQ(session_proximity[2].neighbours.distance[1], get_session_distance(1, 2));
  EXPECT_FALSE(session_near_set_has(1, 2));
  EXPECT_FALSE(test_neighbour_bit(1, 2));
  // Both directions are due again, the earlier due time kept.
  EXPECT_TRUE(pending_pair_table.contains(pair_key(1, 2)));
  EXPECT_TRUE(pending_pair_table.contains(pair_key(2, 1)));
}

TEST_F(Proximity, TheLocatorCountsAsCloseAsTheAvatar) {
  place(1, 10, 0);
  place(2, 40, 0);
  uint8_t state[36] = {}, locator[16];
  packed(state, 40, 0, 10, 0);
  packed(locator, 10, 1024, 10, 0);
  update_avatar_position(2, state, locator, 2000);
  EXPECT_EQ(get_session_distance(2, 1), 2u);
  EXPECT_GT(get_session_distance(1, 2), 1000u);
}

TEST_F(Proximity, LeavingTellsEveryNeighbourAndDropsThePairs) {
  static std::vector<std::pair<int32_t, int32_t>> told;
  told.clear();
  place(1, 10, 0);
  place(2, 10, 1000);
  place(3, 10, 2000);
  unacknowledged_pair_table.put(pair_key(2, 3), 99);
  leave_proximity_table(2, [](int32_t n, int32_t s) { told.push_back({n, s}); });
  EXPECT_EQ(told.size(), 2u);
  EXPECT_EQ(session_proximity[2].state, AVATAR_LEAVING);
  EXPECT_EQ(session_proximity[1].neighbours.count, 1u);
  EXPECT_FALSE(pending_pair_table.contains(pair_key(2, 1)));
  EXPECT_FALSE(pending_pair_table.contains(pair_key(3, 2)));
  EXPECT_FALSE(unacknowledged_pair_table.contains(pair_key(2, 3)));
  EXPECT_TRUE(pending_pair_table.contains(pair_key(1, 3)));
  EXPECT_GE(proximity_anchor, 1);
  // The next one to enter still finds the whole population.
  place(4, 10, 3000);
  EXPECT_EQ(session_proximity[4].neighbours.count, 2u);
  clear_position_record(2);
  EXPECT_EQ(session_proximity[2].state, AVATAR_ABSENT);
}

TEST_F(Proximity, LeavingWithoutNeighboursLeavesNoAnchor) {
  place(5, 10, 0);
  leave_proximity_table(5, nullptr);
  EXPECT_EQ(session_proximity[5].state, AVATAR_LEAVING);
  EXPECT_EQ(proximity_anchor, -1);
  // A session that never entered ends in state 2 as well.
  leave_proximity_table(6, nullptr);
  EXPECT_EQ(session_proximity[6].state, AVATAR_LEAVING);
}

TEST_F(Proximity, NearbySessionsNearestFirstAndNoneOutsideTheWorld) {
  place(1, 10, 0);
  place(2, 10, 20480);
  place(3, 10, 10240);
  place(4, 20, 0);
  int32_t list[8];
  int n = collect_nearby(1, 8, list);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(list[0], 3);
  EXPECT_EQ(list[1], 2);
  EXPECT_EQ(collect_nearby(9, 8, list), 0);
}

TEST_F(Proximity, SchedulesKeepTheEarliestDueTimeAcrossTheWrap) {
  pair_schedule t(1024 * 1024, true);
  t.schedule_earlier(pair_key(1, 2), 0xFFFFFFF0u);
  t.schedule_earlier(pair_key(1, 2), 0x10u);  // later across the wrap: kept
  uint32_t due = 0;
  ASSERT_TRUE(t.find(pair_key(1, 2), due));
  EXPECT_EQ(due, 0xFFFFFFF0u);
  t.schedule_earlier(pair_key(1, 2), 0xFFFFFFE0u);
  ASSERT_TRUE(t.find(pair_key(1, 2), due));
  EXPECT_EQ(due, 0xFFFFFFE0u);
  EXPECT_FALSE(t.insert(pair_key(1, 2), 5));
  EXPECT_TRUE(t.erase(pair_key(1, 2)));
  EXPECT_FALSE(t.erase(pair_key(1, 2)));
  EXPECT_TRUE(t.empty());
  EXPECT_DEATH(t.insert(pair_key(1024, 2), 5), "");
}

// A crowd's table stays full while its entries churn (every move moves a
// pair earlier, every send erases one): its tree takes no more nodes than
// it ever held at once, and it keeps the (due, key) order a plain set of
// the same entries has.
TEST_F(Proximity, AFullScheduleThatChurnsTakesNoMoreNodes) {
  pair_schedule t(1024 * 1024, true);
  std::set<uint64_t> model;
  const int crowd = 400;
  for (int s = 0; s < crowd; s++)
    for (int d = 0; d < crowd; d++)
      if (s != d) {
        uint32_t due = uint32_t(s * 7 + d * 13) % 5000;
        ASSERT_TRUE(t.insert(pair_key(s, d), due));
        model.insert(uint64_t(due) << 32 | pair_key(s, d));
      }
  const size_t full = t.size();
  const size_t made = t.nodes_made();
  EXPECT_GE(made, full);
  EXPECT_LT(made, full + 8192);
  uint32_t x = 12345;
  auto next = [&] { return x = x * 1103515245u + 12345u; };
  for (int i = 0; i < 600000; i++) {
    int s = int(next() >> 8) % crowd, d = int(next() >> 8) % crowd;
    if (s == d) continue;
    uint32_t key = pair_key(s, d), due = next() >> 12, old = 0;
    ASSERT_TRUE(t.find(key, old));
    model.erase(uint64_t(old) << 32 | key);
    if (i % 3 == 0) {
      ASSERT_TRUE(t.erase(key));
      ASSERT_TRUE(t.insert(key, due));
    } else if (i % 3 == 1) {
      t.put(key, due);
    } else {
      t.schedule_earlier(key, due);
      ASSERT_TRUE(t.find(key, due));
    }
    model.insert(uint64_t(due) << 32 | key);
  }
  EXPECT_EQ(t.size(), full);
  EXPECT_EQ(t.nodes_made(), made) << "the churn took new nodes";
  EXPECT_TRUE(std::equal(t.order().begin(), t.order().end(), model.begin(), model.end()));
  t.clear();
  EXPECT_TRUE(t.empty());
  for (int s = 1; s < crowd; s++) t.put(pair_key(s, 0), uint32_t(s));
  EXPECT_EQ(t.nodes_made(), made);
}

#if KEROVA_OWNER_CHECKS
// The sets and the near-join list belong to the position lock: a change
// made without it stops the process where the owner checks run (debug and tsan builds).
TEST_F(Proximity, ChangingTheSetsWithoutTheLockStops) {
  held_.unlock();
  EXPECT_DEATH(update_near_set(1, 2, 10), "held_here");
  EXPECT_DEATH(update_far_set(1, 2, 10), "held_here");
  held_.lock();
}
#endif

TEST_F(Proximity, ProgrammingErrorsStopTheProcess) {
  EXPECT_DEATH(get_session_distance(3, 3), "");
  EXPECT_DEATH(session_near_set_has(1024, 1), "");
  place(1, 10, 0);
  place(2, 10, 100);
  remove_from_neighbour_set(1, 2);
  EXPECT_DEATH(refresh_session_pair(1, 2), "");
}

TEST_F(Proximity, MetreDistancesOfWorldAndVehiclePositions) {
  uint8_t a[16], b[16];
  packed(a, 255, 65536 - 3000, 5, 0);
  packed(b, 0, 1000, 5, 0);
  EXPECT_NEAR(compute_position_distance(a, b), 4.0f, 1e-4);
  float fa[3] = {0, 0, 0}, fb[3] = {2000, 0, 0};
  uint8_t ra[12], rb[12];
  std::memcpy(ra, fa, 12);
  std::memcpy(rb, fb, 12);
  EXPECT_FLOAT_EQ(relative_position_distance(ra, rb), 2.0f);
}

}  // namespace

namespace {

// x in whole steps of 1024 mm from area 10's corner, across areas.
void place_at_steps(int32_t s, uint32_t steps) {
  uint8_t p[16] = {};
  uint32_t x = (10u << 24) + steps * 1024u * 256u;
  for (int i = 0; i < 4; i++) p[i] = uint8_t(x >> (8 * i));
  p[7] = 10;
  place_avatar(p, s, 1000);
}

struct far_event {
  int32_t viewer, target;
  uint32_t d;
  bool join;
};
std::vector<far_event> far_events;

}  // namespace

// The far set joins below 544 and leaves above 640, with a callback each
// way; the vehicle watchers are the far viewers within 2000, nearest first.
TEST_F(Proximity, FarViewersAreTheVehicleWatchersWithCallbacksAtTheThresholds) {
  far_events.clear();
  on_far_set_join = [](int32_t v, int32_t t, uint32_t d) { far_events.push_back({v, t, d, true}); };
  on_far_set_leave = [](int32_t v, int32_t t, uint32_t d) { far_events.push_back({v, t, d, false}); };
  // Distances from 1 are 1 + steps: 543 joins, 544 does not.
  place_at_steps(1, 0);
  place_at_steps(2, 542);
  place_at_steps(3, 543);
  place_at_steps(4, 100);
  int32_t who[8];
  uint32_t dist[8];
  int n = collect_vehicle_watchers(1, 8, who, dist);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(who[0], 4);
  EXPECT_EQ(dist[0], 101u);
  EXPECT_EQ(who[1], 2);
  EXPECT_EQ(dist[1], 543u);
  EXPECT_TRUE(test_neighbour_bit(2, 1));
  EXPECT_FALSE(test_neighbour_bit(3, 1));
  bool joined_2 = false;
  for (const far_event& e : far_events) joined_2 |= e.join && e.viewer == 2 && e.target == 1 && e.d == 543;
  EXPECT_TRUE(joined_2);
  // 2 walks to 640 (distance 641 from 1): it leaves; at 639 (640) it stayed.
  far_events.clear();
  uint8_t state[36] = {}, locator[12];
  auto walk = [&](int32_t s, uint32_t steps) {
    uint32_t x = (10u << 24) + steps * 1024u * 256u;
    for (int i = 0; i < 4; i++) state[i] = uint8_t(x >> (8 * i));
    state[7] = 10;
    std::memcpy(locator, state, 12);
    update_avatar_position(s, state, locator, 2000);
    refresh_next_session();
  };
  walk(2, 639);
  EXPECT_TRUE(test_neighbour_bit(2, 1));
  walk(2, 640);
  EXPECT_FALSE(test_neighbour_bit(2, 1));
  bool left_2 = false;
  for (const far_event& e : far_events) left_2 |= !e.join && e.viewer == 2 && e.target == 1 && e.d == 641;
  EXPECT_TRUE(left_2);
  EXPECT_EQ(collect_vehicle_watchers(1, 8, who, dist), 1);
  // Not in the world: none.
  EXPECT_EQ(collect_vehicle_watchers(9, 8, who, dist), 0);
  on_far_set_join = nullptr;
  on_far_set_leave = nullptr;
}

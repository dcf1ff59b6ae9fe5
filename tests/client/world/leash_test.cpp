// The leash step: within the radius nothing moves, up to 8 m beyond it
// the own avatar is pulled back, farther it is teleported next to the
// holder; the holding avatar's motion state becomes the pull mode.
#include "client/world/leash.h"

#include <gtest/gtest.h>

#include <cmath>

#include "particle_test_util.h"

namespace {

using namespace particle_test;

class leash_test : public fixture {
 protected:
  particle_emitter rope(int32_t holder_id, float radius, const world_position& at) {
    particle_emitter e;
    e.holder_id = holder_id;
    e.second_holder = 2;
    e.leash_radius = radius;
    e.end_step = 1;
    e.position = at;
    return e;
  }
};

TEST_F(leash_test, beyond_the_radius_the_avatar_is_pulled_back) {
  struct row {
    world_position holder;
    float pull[3];  // mm/s
    uint16_t mode;
  } rows[] = {
      {place(22000, 1000, 10000), {12000 * (2.0f / 12) * 4, 0, 0}, 1},  // 12 m
      {place(15000, 1000, 10000), {0, 0, 0}, 0},                        // 5 m: inside
      {place(10000, 1000, 22000), {0, 0, 12000 * (2.0f / 12) * 4}, 1},  // along z
      // Across the area border: 536 mm to the edge, 11 m beyond it.
      {place(11000, 1000, 10000, 11, 10), {11536 * (1.536f / 11.536f) * 4, 0, 0}, 1},
  };
  for (const row& r : rows) {
    own_motion() = own_motion_state{};
    holder = packed(r.holder);
    leash_step(rope(555, 10, place(r.holder.area_x == 11 ? 65000 : 10000, 1000, 10000)));
    EXPECT_EQ(own_motion().pulled, 1);
    EXPECT_EQ(own_motion().pull_mode, r.mode);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(own_motion().extra_velocity[i], r.pull[i], 0.5f) << i;
    EXPECT_TRUE(teleports.empty());
  }
}

TEST_F(leash_test, far_beyond_the_radius_the_avatar_lands_at_eight_tenths_of_it) {
  holder = packed(place(29000, 1500, 10000));  // 19 m from the emitter
  leash_step(rope(555, 10, place(10000, 1000, 10000)));
  ASSERT_EQ(teleports.size(), 1u);
  const world_position target = world_position_from_bytes(teleports[0].data());
  // 19 m across and 0.5 m up: the landing is 0.8 x radius from the holder.
  const double dist = std::hypot(19000.0, 500.0) / 1000;
  EXPECT_NEAR(target.x, 29000 - 19000 * (10 / dist * 0.8), 0.01);
  EXPECT_NEAR(std::hypot(29000 - target.x, 500.0 * (10 / dist * 0.8)), 8000, 0.5);
  EXPECT_NEAR(target.z, 10000, 0.01f);
  EXPECT_FLOAT_EQ(target.y, 1500) << "the holder's height";
  EXPECT_EQ(target.area_x, 10);
  EXPECT_EQ(target.orientation.w, 0) << "no orientation: the avatar keeps its own";
  EXPECT_EQ(own_motion().teleport_anyway, 1) << "a pulled avatar may still be teleported";
  EXPECT_EQ(own_motion().extra_velocity[0], 0);
}

TEST_F(leash_test, an_absent_holder_changes_nothing) {
  holder_known = false;
  own_motion().extra_velocity[0] = 3;
  leash_step(rope(555, 10, place(10000, 1000, 10000)));
  EXPECT_EQ(own_motion().pulled, 0);
  EXPECT_EQ(own_motion().pull_mode, PULL_MODE_NONE);
  EXPECT_EQ(own_motion().extra_velocity[0], 3);
  EXPECT_TRUE(teleports.empty());
}

TEST_F(leash_test, a_holding_avatar_running_or_in_the_air_sets_the_mode) {
  const int32_t worn = int32_t(0x80000000u | 9u << 8 | 1u);
  holder = packed(place(22000, 1000, 10000));
  for (uint16_t state : {0, 1, 2, 3}) {
    own_motion() = own_motion_state{};
    holder_state = state;
    leash_step(rope(worn, 10, place(10000, 1000, 10000)));
    EXPECT_EQ(own_motion().pull_mode, state >= 2 ? state : 1) << state;
  }
  own_motion() = own_motion_state{};
  holder_state = 3;
  leash_step(rope(555, 10, place(10000, 1000, 10000)));
  EXPECT_EQ(own_motion().pull_mode, 1) << "an object holder has no motion state";
}

}  // namespace

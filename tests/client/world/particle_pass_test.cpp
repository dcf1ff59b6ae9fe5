// The particle pass over the emitter table: preparation and its catch-up,
// the release walk, the distance order and budget, the range, and which
// ropes run the leash step.
#include "client/world/particle_pass.h"

#include <gtest/gtest.h>

#include "particle_test_util.h"

namespace {

using namespace particle_test;

class particle_pass_test : public fixture {};

constexpr int64_t START = 130000000000000000;  // a server time, 100-ns ticks
constexpr int64_t SECOND = 10000000;

TEST_F(particle_pass_test, a_burst_of_zero_is_marked_from_the_start_and_leaves_with_its_owner) {
  add_emitter(100, 0, place(11000, 1000, 1000), definition().burst(0), 1);
  pass_at(1000, 1);
  particle_emitter& e = emitter_of(100, 0);
  EXPECT_EQ(e.ready, 1);
  EXPECT_EQ(e.release_mark, 1);
  EXPECT_EQ(e.live_particles, 0);
  EXPECT_TRUE(batches().empty());
  release_part_emitter(100, 0);
  EXPECT_EQ(find_particle_emitter(100, 0), nullptr);
}

TEST_F(particle_pass_test, the_start_time_in_the_past_takes_the_emissions_already_made) {
  struct row {
    int32_t count;
    uint32_t interval;
    int64_t elapsed;
    int32_t remaining;  // after the first pass (its emission included)
    int32_t live;
    uint8_t marked;
  } rows[] = {
      {5, 1000, 35 * SECOND / 10, 1, 1, 0},  // 2 left by the catch-up, then one emission
      {5, 1000, 10 * SECOND, 0, 0, 1},       // all made already: marked, nothing emitted
      {1, 1000, 10 * SECOND, 0, 1, 1},       // a single emission has no catch-up
      {5, 1000, -3 * SECOND, 4, 1, 0},       // a start ahead of us counts nothing
      {5, 0, 35 * SECOND / 10, 0, 0, 1},     // interval 0 counts as 1 ms: no division by 0
  };
  uint8_t s = 1;
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.count << " every " << r.interval << " since " << r.elapsed);
    clear_particle_emitters();
    server_time = START + r.elapsed;
    add_emitter(200, s, place(11000, 1000, 1000),
                definition().count(r.count).interval(r.interval).start_time(START), s);
    pass_at(now + 1);
    const particle_emitter& e = emitter_of(200, s);
    EXPECT_EQ(e.remaining_emissions, r.remaining);
    EXPECT_EQ(e.live_particles, r.live);
    EXPECT_EQ(e.release_mark, r.marked);
    ++s;
  }
}

TEST_F(particle_pass_test, the_budget_goes_to_the_nearest_and_the_farthest_drawn_comes_first) {
  settings.max_particles = 100;
  // Registered out of order: the pass sorts them.
  add_emitter(300, 0, place(31000, 1000, 1000), definition().burst(10), 1);
  add_emitter(300, 1, place(11000, 1000, 1000), definition().burst(60), 2);
  add_emitter(300, 2, place(21000, 1000, 1000), definition().burst(60), 3);
  pass_at(1000, 1);
  EXPECT_NEAR(active_emitter(0).camera_distance, 10, 1e-3);
  EXPECT_NEAR(active_emitter(2).camera_distance, 30, 1e-3);
  auto b = batches();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0]->batch.quad_count, 40u) << "the second emitter, cut to the rest of the budget";
  EXPECT_NEAR(b[0]->box_min.x, 20000 - 50, 1);
  EXPECT_EQ(b[1]->batch.quad_count, 60u) << "then the nearest, whole";
  EXPECT_NEAR(b[1]->box_min.x, 10000 - 50, 1);
  EXPECT_EQ(b[0]->group_key, -3);
  EXPECT_EQ(particles_drawn_count(), 100u);
  EXPECT_EQ(emitter_of(300, 0).live_particles, 10) << "simulated but not drawn";
}

TEST_F(particle_pass_test, moving_the_camera_measures_again_and_resorts) {
  add_emitter(310, 0, place(11000, 1000, 1000), definition(), 1);
  add_emitter(310, 1, place(21000, 1000, 1000), definition(), 2);
  pass_at(1000);
  EXPECT_EQ(active_emitter(0).owner.part, 0u);
  camera.x = 25000;  // same area: now the second is nearer
  pass_at(1001);
  EXPECT_EQ(active_emitter(0).owner.part, 1u);
  EXPECT_EQ(active_emitter(0).active_position, 0u);
  EXPECT_NEAR(active_emitter(1).camera_distance, 14, 1e-3);
  // A carrier that moves is measured again with the camera standing still.
  move_part_emitter(310, 0, place(26000, 1000, 1000), 1);
  EXPECT_NEAR(emitter_of(310, 0).camera_distance, 1, 1e-3);
  pass_at(1002);
  EXPECT_EQ(active_emitter(0).owner.part, 0u);
}

TEST_F(particle_pass_test, a_marked_emitter_stays_until_its_particles_have_died) {
  add_emitter(400, 0, place(11000, 1000, 1000), definition().burst(5).stage_ms(0, 1000, 1000), 1);
  pass_at(1000);
  ASSERT_EQ(emitter_of(400, 0).live_particles, 5);
  release_part_emitter(400, 0);
  EXPECT_EQ(emitter_of(400, 0).release_mark, 1);
  pass_at(1500);
  ASSERT_NE(find_particle_emitter(400, 0), nullptr);
  EXPECT_EQ(emitter_of(400, 0).live_particles, 5) << "no new emission once marked";
  pass_at(2000);  // the walk comes first: the particles die later in this pass
  ASSERT_NE(find_particle_emitter(400, 0), nullptr);
  EXPECT_EQ(emitter_of(400, 0).live_particles, 0);
  pass_at(2001);
  EXPECT_EQ(find_particle_emitter(400, 0), nullptr);
  EXPECT_EQ(active_emitter_count(), 0u);
}

TEST_F(particle_pass_test, out_of_range_nothing_is_emitted_but_the_particles_age_and_die) {
  settings.particle_distance = 1024;
  // Five areas east: 327 m away.
  add_emitter(500, 0, place(1000, 1000, 1000, 15, 10),
              definition().burst(5).interval(100).stage_ms(0, 1000, 1000), 1);
  pass_at(1000);
  ASSERT_EQ(emitter_of(500, 0).live_particles, 5);
  settings.particle_distance = 256;
  pass_at(1500);
  EXPECT_EQ(emitter_of(500, 0).live_particles, 5) << "emissions due, none made";
  EXPECT_EQ(emitter_of(500, 0).emission_clock, 1600u) << "the clock still runs";
  pass_at(2000);
  EXPECT_EQ(emitter_of(500, 0).live_particles, 0);
  settings.view_distance = 300000;  // 300 m of view caps a far particle distance
  settings.particle_distance = 1024;
  pass_at(2100);
  EXPECT_EQ(emitter_of(500, 0).live_particles, 0);
}

TEST_F(particle_pass_test, only_the_own_avatars_rope_runs_the_leash_step) {
  const uint32_t own = 7, other = 9;
  auto worn = [](uint32_t avatar, uint32_t slot) { return 0x80000000u | avatar << 8 | slot; };
  struct row {
    const char* what;
    uint32_t owner;
    int32_t holder;
    uint8_t end_step;
  } rows[] = {
      {"the own avatar's rope to an object", worn(own, 2), 555, 1},
      {"another avatar's rope", worn(other, 2), 555, 0},
      {"a holder id carrying the own id", worn(own, 2), int32_t(worn(own, 3)), 0},
      {"a rope on an object", 600, 555, 0},
  };
  has_own = true, own_id = uint16_t(own);
  holder = packed(place(6000, 1000, 1000));  // 5 m away: within the radius
  uint8_t s = 1;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    clear_particle_emitters();
    own_motion() = own_motion_state{};
    add_emitter(r.owner, 0, place(1000, 1000, 1000), definition().rope(r.holder, 4, 10, 1), s++);
    pass_at(now + 1);
    const particle_emitter& e = emitter_of(r.owner, 0);
    EXPECT_EQ(e.end_step, r.end_step);
    EXPECT_EQ(e.second_holder, 4);
    EXPECT_EQ(e.release_mark, 0);
    EXPECT_EQ(own_motion().pulled, r.end_step) << "the leash step ran";
    EXPECT_GT(e.live_particles, 0) << "the rope is drawn either way";
  }
}

TEST_F(particle_pass_test, the_world_reset_marks_every_emitter_and_one_pass_removes_them) {
  add_emitter(700, 0, place(11000, 1000, 1000), definition(), 1);
  add_emitter(700, 1, place(12000, 1000, 1000), definition().rope(555, 0, 10, 0), 2);
  pass_at(1000);
  release_part_emitter(700, 1);  // no user left: a rope goes at once once marked
  mark_all_emitters_for_release();
  EXPECT_EQ(emitter_of(700, 0).release_mark, 1);
  release_part_emitter(700, 0);
  pass_at(1001);
  EXPECT_EQ(find_particle_emitter(700, 1), nullptr);
  EXPECT_NE(find_particle_emitter(700, 0), nullptr) << "its particle lives on";
}

}  // namespace

// The frame's small steps: budget, average, the mouse and draw-list rings,
// the 1800th frame and the idle camera.
#include "client/world/frame_steps.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(FrameSteps, QueueBudgetIsHalfTheLastFrame) {
  EXPECT_EQ(next_queue_budget(1020, 1000), 10u);
  EXPECT_EQ(next_queue_budget(5, 0xFFFFFFF1u), 10u);  // across the tick's wrap
  EXPECT_EQ(next_queue_budget(1000, 1020), 0x7FFFFFF6u);  // earlier: very large
}

TEST(FrameSteps, FrameTimeAverage) {
  frame_time_average a;
  update_frame_time_average(a, 500);  // the first call: d = 0, held to 33
  EXPECT_EQ(a.average, 8u);
  update_frame_time_average(a, 600);  // (100 + 24) / 4
  EXPECT_EQ(a.average, 31u);
  update_frame_time_average(a, 9000);  // held to 1000
  EXPECT_EQ(a.average, (1000u + 93) / 4);
}

TEST(FrameSteps, DrawListSequenceRestarts) {
  draw_list_ring ring;
  advance_draw_list(ring);
  EXPECT_EQ(ring.current, 1);
  EXPECT_EQ(ring.slots[1].first_sequence, 0u);  // the previous slot had no array
  ring.slots[1].count = 100;
  advance_draw_list(ring);
  EXPECT_EQ(ring.slots[2].first_sequence, 100u);
  ring.slots[2].first_sequence = DRAW_SEQUENCE_LIMIT - 5;
  ring.slots[2].count = 5;
  advance_draw_list(ring);
  EXPECT_EQ(ring.slots[3].first_sequence, 0u);
  for (int i = 0; i < 5; ++i) advance_draw_list(ring);
  EXPECT_EQ(ring.current, 0);  // round the eight slots
  EXPECT_GE(ring.slots[0].entries.capacity(), 4096u);
}

TEST(FrameSteps, The1800thFrameResetsOncePerProcess) {
  int resets = 0;
  for (int start = 0; start < 3; ++start) {  // several world starts
    in_world_frame_counter c;
    for (int f = 0; f < 2000; ++f) resets += count_in_world_frame(c);
  }
  EXPECT_EQ(resets, 1);
}

TEST(FrameSteps, IdleCameraOrbits) {
  idle_camera c;
  vector3 eye;
  quaternion q;
  orbit_idle_camera(c, 5000, eye, q);  // the first call: no time has passed
  EXPECT_EQ(c.angle, 0.0f);
  EXPECT_EQ(eye.z, -200.0f);
  orbit_idle_camera(c, 6000, eye, q);
  EXPECT_FLOAT_EQ(c.angle, 1.98f);
  float before = c.angle;
  orbit_idle_camera(c, 6000 + 3637, eye, q);  // a pause: exactly one step
  EXPECT_EQ(c.angle, before + 0.06f);
  float r = c.angle * 3.1415927f / 180;
  EXPECT_FLOAT_EQ(eye.x, -std::sin(r) * 200);
  EXPECT_NEAR(q.y, std::sin(r / 2), 1e-6);
  c.angle = 359.99f;
  orbit_idle_camera(c, 6000 + 3637 + 33, eye, q);
  EXPECT_LT(c.angle, 1.0f);  // wrapped
}

}  // namespace

// The world-update frame on a recording renderer with an injected clock:
// the state moves, the outside-world steps, the 21 in-world steps in order
// and the background update's passes.
#include "client/world/world_frame.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "render/recording_renderer.h"

namespace {

std::vector<int> order;
uint32_t clock_now = 0;
int resets = 0, starts = 0, sleeps = 0, sleep_total = 0;
int background_left = 0;

uint32_t read_clock() { return clock_now; }

struct frame_test : ::testing::Test {
  recording_renderer renderer;
  world_frame_state s;
  void SetUp() override {
    render_attach(&renderer);
    clear_world_command_queues();
    order.clear();
    resets = starts = sleeps = sleep_total = 0;
    s.hooks.tick = read_clock;
    s.hooks.world_start = [](world_frame_state&) { ++starts; };
    s.hooks.reset_unconfirmed_starts = [] { ++resets; };
    s.hooks.sleep_ms = [](uint32_t ms) { ++sleeps, sleep_total += ms, clock_now += ms; };
  }
  void TearDown() override {
    render_attach(nullptr);
    clear_world_command_queues();
  }
};

template <int step>
void note(world_frame_state&) {
  order.push_back(step);
}

template <int... steps>
void install_all(world_frame_hooks& h, std::integer_sequence<int, steps...>) {
  ((h.step[steps] = note<steps>), ...);
}

TEST_F(frame_test, StateMoves) {
  const struct {
    int before, after;
  } rows[] = {{7, 8}, {15, 16}, {17, 18}, {8, 8}, {3, 3}};
  for (auto r : rows) {
    s.state = r.before;
    run_world_update_frame(s);
    EXPECT_EQ(s.state, r.after) << r.before;
  }
  EXPECT_EQ(starts, 1);
}

TEST_F(frame_test, OutsideTheWorld) {
  s.state = 3;
  clock_now = 10000;
  s.pending_close_view = true;
  run_world_update_frame(s);
  // The pending flag cleared, then applied: the far range.
  auto ranges = renderer.named("set_depth_range");
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].values, (std::vector<float>{62.5f, 1024000.0f}));
  EXPECT_EQ(renderer.named("set_shadow_level")[0].values[0], 0.0f);
  EXPECT_EQ(renderer.named("set_rt_frame_record")[0].values[0], float(NO_DRAW_LIST));
  clock_now += 1000;
  run_world_update_frame(s);
  EXPECT_FLOAT_EQ(s.camera.angle, 1.98f);
  auto camera = renderer.named("set_camera").back();
  EXPECT_EQ(camera.values[7], 0.0f);  // the zero vector as the third argument
  clock_now += 5000;
  run_world_update_frame(s);
  EXPECT_FLOAT_EQ(s.camera.angle, 1.98f + 0.06f);
  EXPECT_TRUE(renderer.named("frame_resource_step").empty());
}

TEST_F(frame_test, InWorldStepsInOrder) {
  install_all(s.hooks, std::make_integer_sequence<int, WORLD_STEP_COUNT>());
  s.state = FRAME_STATE_IN_WORLD;
  clock_now = 500;
  run_world_update_frame(s);
  ASSERT_EQ(order.size(), size_t(WORLD_STEP_COUNT));
  for (int i = 0; i < WORLD_STEP_COUNT; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(renderer.named("frame_resource_step").size(), 1u);
  EXPECT_EQ(s.draw_lists.current, 1);
  // The close view switches on when the pending flag differs.
  s.pending_close_view = true;
  run_world_update_frame(s);
  EXPECT_EQ(renderer.named("set_depth_range").back().values,
            (std::vector<float>{0.625f, 10240.0f}));
}

TEST_F(frame_test, CommandsDrainWithinTheBudget) {
  s.state = FRAME_STATE_IN_WORLD;
  s.hooks.apply_area_command = [](area_command&) { clock_now += 4; };
  for (int i = 0; i < 10; ++i) post_remove_objects({{1, 1}, uint16_t(i), 1});
  clock_now = 1000;
  s.queue_budget = 10;  // a frame of 20 ms before
  run_world_update_frame(s);
  EXPECT_EQ(area_command_queue().size(), 7u);  // 4, 8, 12 > 10 after the third
  // A frame of 20 ms gives the next a budget of 10.
  s.previous_frame_time = 980;
  finish_frame(s);
  EXPECT_EQ(s.queue_budget, 10u);
  EXPECT_EQ(s.previous_frame_time, 1000u);
}

// The world jobs are taken every in-world frame after the object commands
// and handed to the hook oldest first; the background passes take them too.
TEST_F(frame_test, WorldJobsAreHandedOverAfterTheObjectCommands) {
  static std::vector<int> seen;
  seen.clear();
  (void)take_world_jobs();
  s.state = FRAME_STATE_IN_WORLD;
  s.hooks.apply_object_command = [](object_command&) { seen.push_back(-1); };
  s.hooks.handle_world_job = [](world_job& j) { seen.push_back(j.session); };
  post_remove_objects({{1, 1}, 0, 1});
  queue_world_job(2, 10, std::vector<uint8_t>(8, 0));
  queue_world_job(3, 11, std::vector<uint8_t>(8, 0));
  run_world_update_frame(s);
  EXPECT_EQ(seen, (std::vector<int>{-1, 10, 11}));
  EXPECT_TRUE(take_world_jobs().empty());

  seen.clear();
  queue_world_job(4, 12, std::vector<uint8_t>(4, 0));
  background_left = 1;
  EXPECT_EQ(run_background_update(s, [] { return background_left-- > 0; }), 1);
  EXPECT_EQ(seen, (std::vector<int>{12}));
}

TEST_F(frame_test, BackgroundUpdateAtMost30Passes) {
  install_all(s.hooks, std::make_integer_sequence<int, WORLD_STEP_COUNT>());
  s.state = FRAME_STATE_IN_WORLD;
  background_left = 1000;
  int passes = run_background_update(s, [] { return background_left-- > 0; });
  EXPECT_EQ(passes, 30);
  EXPECT_EQ(sleeps, 30);
  EXPECT_EQ(sleep_total, 30 * 33);
  EXPECT_EQ(s.queue_budget, 1000u);
  // Steps 8 to 15 and 17 only, each pass; nothing drawn.
  ASSERT_EQ(order.size(), 30u * 9);
  const int expected[9] = {STEP_AREA_COMMANDS, STEP_OBJECT_COMMANDS, STEP_WORLD_CLOCK,
                           STEP_AVATAR_TABLE, STEP_AVATAR_MOVEMENT, STEP_VEHICLE,
                           STEP_OWN_MOVES, STEP_AVATARS, STEP_CAMERA_PLACEMENT};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(order[i], expected[i]);
  EXPECT_TRUE(renderer.named("frame_resource_step").empty());
  // Restored after three passes: the loop stops there.
  background_left = 3;
  EXPECT_EQ(run_background_update(s, [] { return background_left-- > 0; }), 3);
}

TEST(RenderThreadDeathTest, CallsOffTheRenderThreadStop) {
  EXPECT_DEATH(render_set_shadow_level(1), "before the renderer exists");
  EXPECT_DEATH(
      {
        recording_renderer r;
        render_attach(&r);
        render_set_shadow_level(1);  // this thread becomes the render thread
        std::thread other([] { render_set_shadow_level(2); });
        other.join();
      },
      "off the render thread");
}

}  // namespace

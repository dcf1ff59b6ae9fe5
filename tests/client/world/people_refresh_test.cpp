// The world frame's refresh of the People window: posted when the window
// asked for it, at most once a second.
#include <gtest/gtest.h>

#include "client/world/world_frame.h"
#include "render/recording_renderer.h"

namespace {

uint32_t clock_now = 0;
int refreshes = 0;

TEST(people_refresh, posted_once_a_second_while_asked) {
  recording_renderer renderer;
  render_attach(&renderer);
  clear_world_command_queues();
  world_frame_state s;
  s.hooks.tick = [] { return clock_now; };
  s.hooks.refresh_window = [] { ++refreshes; };
  s.state = FRAME_STATE_IN_WORLD;
  people_refresh_asked = false;
  const struct {
    uint32_t at;
    bool ask;
    int total;
  } frames[] = {{1000, false, 0}, {1100, true, 1}, {1500, true, 1}, {2050, false, 1},
                {2100, false, 2}, {2200, false, 2}, {9000, false, 2}, {9100, true, 3}};
  for (const auto& f : frames) {
    clock_now = f.at;
    if (f.ask) people_refresh_asked = true;
    run_world_update_frame(s);
    EXPECT_EQ(refreshes, f.total) << "at " << f.at;
  }
  people_refresh_asked = false;
  render_attach(nullptr);
  clear_world_command_queues();
}

}  // namespace

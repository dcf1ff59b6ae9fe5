// The wiring: each hook record holds the routines the client's parts plug
// in, and the world frame it builds starts the world through the state hooks.
#include "client/app/client_wiring.h"

#include <gtest/gtest.h>

#include "client/app/client_states.h"
#include "client/app/connect_window.h"
#include "client/app/main_event.h"
#include "client/app/window_renderer.h"
#include "client/app/world_start.h"
#include "client/channels/movement_acks.h"
#include "client/session/key_pair.h"
#include "client/world/own_moves.h"
#include "client/world/sky_step.h"
#include "client/world/world_tables.h"
#include "core/process_role.h"
#include "platform/clock.h"
#include "render/recording_renderer.h"

namespace {

// The record's state before the test, put back after it.
class client_wiring_test : public ::testing::Test {
 protected:
  void TearDown() override { state_hooks = saved; }
  client_state_hooks saved = state_hooks;
};

TEST_F(client_wiring_test, the_state_hooks_start_headless_and_take_the_programs_forms) {
  // The headless forms the state tests run on: no world to start, no chat step.
  EXPECT_EQ(state_hooks.start_key_generation, &start_key_generation);
  EXPECT_EQ(state_hooks.open_profile_step, &open_profile_step);
  ASSERT_NE(state_hooks.start_world, nullptr);
  EXPECT_NE(state_hooks.start_world, &start_world);
  EXPECT_EQ(state_hooks.open_connect_window, &open_connect_window);
  EXPECT_EQ(state_hooks.run_chat_client_frame, nullptr);

  wire_client_program();
  EXPECT_EQ(state_hooks.start_key_generation, &start_key_generation);
  EXPECT_EQ(state_hooks.open_profile_step, &profile_step_or_end);
  EXPECT_EQ(state_hooks.start_world, &start_world);
  EXPECT_EQ(state_hooks.open_connect_window, &open_connect_window);
  EXPECT_EQ(state_hooks.run_chat_client_frame, &run_chat_client_frame);
  EXPECT_EQ(own_move_send, &put_movement_job);
  own_move_send = nullptr;
}

TEST_F(client_wiring_test, the_world_frame_hooks_hold_the_client_cores_routines) {
  world_frame_hooks h = client_world_frame_hooks();
  EXPECT_NE(h.world_start, nullptr);
  EXPECT_EQ(h.reset_unconfirmed_starts, &save_settings_at_exit);
  EXPECT_EQ(h.apply_area_command, &apply_area_command);
  EXPECT_EQ(h.apply_object_command, &apply_object_command);
  EXPECT_EQ(h.tick, &clock_read_tick);
  EXPECT_NE(h.sleep_ms, nullptr);
}

// The sky, the shadow view and the particles belong to the drawing client.
TEST_F(client_wiring_test, the_sky_step_and_the_idle_particle_pass_are_the_full_clients) {
  const uint8_t role = process_role;
  process_role = PROCESS_ROLE_CLIENT;
  world_frame_hooks full = client_world_frame_hooks();
  EXPECT_EQ(full.step[STEP_SKY_AND_SHADOW], &sky_and_shadow_step);
  EXPECT_NE(full.background_avatars_and_particles, nullptr);
  process_role = PROCESS_ROLE_CHAT_CLIENT;
  world_frame_hooks chat = client_world_frame_hooks();
  EXPECT_EQ(chat.step[STEP_SKY_AND_SHADOW], nullptr);
  EXPECT_EQ(chat.background_avatars_and_particles, nullptr);
  // The role's other hooks as they were.
  process_role = role;
  (void)client_world_frame_hooks();
}

int world_starts = 0;

TEST_F(client_wiring_test, the_world_frame_starts_the_world_through_the_state_hook) {
  recording_renderer renderer;
  render_attach(&renderer);
  world_starts = 0;
  state_hooks.start_world = [] { ++world_starts; };
  world_frame_state s;
  s.hooks = client_world_frame_hooks();
  s.hooks.tick = [] { return uint32_t(5000); };
  s.state = FRAME_STATE_WORLD_START;
  run_world_update_frame(s);
  EXPECT_EQ(world_starts, 1);
  EXPECT_EQ(s.state, FRAME_STATE_WORLD_STARTED);
  EXPECT_EQ(s.frame_time, 5000u);
  render_attach(nullptr);
}

// The two renderers run the same world frame; each starts, draws and stops
// its own way.
TEST_F(client_wiring_test, each_renderer_gets_its_own_start_draw_and_stop) {
  const frame_callbacks& n = client_frame_callbacks();
  EXPECT_EQ(n.start_up, &frame_start);
  EXPECT_EQ(n.world_update, &frame_update);
  EXPECT_EQ(n.shadow_drawing, &frame_draw_shadows);
  EXPECT_EQ(n.main_drawing, &frame_draw_main);
  EXPECT_EQ(n.after_passes, nullptr);
  EXPECT_EQ(n.pointer_position, nullptr);
  EXPECT_EQ(n.stop, &frame_stop);

  const render_callbacks& w = client_render_callbacks();
  EXPECT_EQ(w.start_up, &window_frame_start_up);
  EXPECT_EQ(w.world_update, &frame_update);
  EXPECT_EQ(w.shadow_draw, &frame_draw_shadows);
  EXPECT_EQ(w.main_draw, &window_frame_draw_main);
  EXPECT_EQ(w.optional_step, nullptr);
  EXPECT_EQ(w.mouse_position, nullptr);
  EXPECT_EQ(w.stop, &window_frame_stop);
}

}  // namespace

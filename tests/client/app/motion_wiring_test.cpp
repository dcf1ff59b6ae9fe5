// The own avatar's motion in the client's world frame: the server's
// teleport lands within one frame and is published back into the client
// core's own position, and the main window's raw motion and wheel reach
// the mouse-turn counter and the camera's wheel steps.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "client/app/client_states.h"
#include "client/app/client_wiring.h"
#include "client/app/main_event.h"
#include "client/app/world_start.h"
#include "client/session/teleport.h"
#include "client/world/camera_placement.h"
#include "client/world/own_motion.h"
#include "core/little_endian.h"
#include "gui/client_input.h"
#include "gui/window_procedures.h"
#include "render/recording_renderer.h"

namespace {

TEST(motion_wiring, a_teleport_lands_in_the_frame_and_is_published_to_the_client_core) {
  recording_renderer renderer;
  render_attach(&renderer);
  start_world();
  client_state = STATE_RUNNING;
  frame_update();
  std::array<uint8_t, 14> target{};
  store_u32(target.data(), 12u << 24 | (1500u << 8));
  store_u32(target.data() + 4, 13u << 24 | (2500u << 8));
  store_u32(target.data() + 8, 1u << 24 | (3500u << 8));
  store_u16(target.data() + 12, 16384);
  teleport_from_server(target);
  frame_update();
  const world_position p = published_own_position();
  EXPECT_FLOAT_EQ(p.x, 1500);
  EXPECT_FLOAT_EQ(p.y, 3500);
  EXPECT_FLOAT_EQ(p.z, 2500);
  EXPECT_EQ(p.area_x, 12);
  EXPECT_EQ(p.area_z, 13);
  EXPECT_EQ(p.level, 1);
  std::array<uint8_t, 14> published{};
  copy_published_position(published);
  EXPECT_EQ(published, target) << "the client core's own position is the frame's";
  reset_client_states_for_tests();
  render_attach(nullptr);
}

TEST(motion_wiring, raw_mouse_motion_adds_to_the_mouse_turn_counter) {
  (void)take_mouse_turn();
  client_state = STATE_RUNNING;
  main_event e{};
  e.kind = MAIN_EVENT_RAW_MOTION;
  e.x = 17;
  e.y = -4;
  main_event_procedure(e);
  e.x = -5;
  main_event_procedure(e);
  EXPECT_EQ(take_mouse_turn(), 12);
  reset_client_states_for_tests();
}

TEST(motion_wiring, the_world_frame_places_the_camera_and_the_world_start_resets_it) {
  recording_renderer renderer;
  render_attach(&renderer);
  start_world();
  client_state = STATE_RUNNING;
  world_position eye;
  EXPECT_FALSE(camera_reference_point(eye));
  renderer.calls.clear();
  frame_update();
  ASSERT_TRUE(camera_reference_point(eye)) << "the eye is the scene reference point";
  int cameras = 0;
  for (const recorded_call& c : renderer.calls) cameras += c.name == "set_camera";
  EXPECT_EQ(cameras, 1);
  const world_position published = published_camera_eye();
  EXPECT_EQ(published.x, eye.x);
  EXPECT_EQ(published.area_x, eye.area_x);
  camera_placement().yaw = 1.0f;
  start_world();
  EXPECT_EQ(camera_placement().yaw, 0.0f);
  EXPECT_FALSE(camera_reference_point(eye));
  reset_client_states_for_tests();
  render_attach(nullptr);
}

TEST(motion_wiring, the_main_windows_wheel_adds_to_the_cameras_wheel_steps) {
  (void)take_mouse_wheel_steps();
  client_state = STATE_RUNNING;
  main_event e{};
  e.kind = MAIN_EVENT_WHEEL;
  e.y = 3;
  main_event_procedure(e);
  e.y = -1;
  main_event_procedure(e);
  EXPECT_EQ(take_mouse_wheel_steps(), 2);
  EXPECT_EQ(take_mouse_wheel_steps(), 0) << "taken in one exchange";
  reset_client_states_for_tests();
}

}  // namespace

// The camera placement: the commands, the limits of the pitch, the frame
// time, the shake and the kick, the focus on another avatar and its
// release, the blocking spaces, the position queries in the eye's area
// frame and the own-move operations.
#include "client/world/camera_placement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "client/world/avatar_events.h"
#include "client/world/avatar_table.h"
#include "client/world/camera_state.h"
#include "client/world/own_motion.h"
#include "client/world/own_move_step.h"
#include "client/world/own_moves.h"
#include "client/world/scene_world.h"
#include "core/little_endian.h"
#include "gui/client_input.h"
#include "net/job_types.h"
#include "render/recording_renderer.h"
#include "tests/client/world/two_part_object.h"

namespace {

uint32_t clock_ms = 100000;
camera_settings test_settings;
uint8_t mode_byte = 0;
bool detached = false;
uint8_t published_bytes[POSITION_AND_HEADING_SIZE] = {};

// The appearance's part frame stand-in: position = the translation row,
// first axis = the first row of the matrix it is given.
uint32_t transform_calls = 0;
bool part_frame(vector3& first_axis, vector3& position, uint32_t part, const attachment_object&,
                const matrix4*, const matrix4& m, uint16_t) {
  ++transform_calls;
  if (part != 0) {
    first_axis = position = {0, 0, 0};
    return false;
  }
  position = {m.m[3][0], m.m[3][1], m.m[3][2]};
  first_axis = {m.m[0][0], m.m[0][1], m.m[0][2]};
  return true;
}

constexpr uint8_t AREA_X = 40, AREA_Z = 40;

world_position at(float x, float y, float z, uint8_t ax = AREA_X, uint8_t az = AREA_Z) {
  world_position p{};
  p.x = x, p.y = y, p.z = z;
  p.orientation = {0, 0, 0, 1};
  quaternion_to_matrix(p.orientation, p.orientation_matrix);
  p.area_x = ax, p.area_z = az;
  return p;
}

avatar_state state_of(const world_position& p) {
  avatar_state s{};
  packed_position pp;
  pack_area_position(p, pp);
  store_packed_position(pp, s.bytes + avatar_state_at::POSITION);
  return s;
}

// The same place and orientation (padding bytes aside).
bool same_place(const world_position& a, const world_position& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.area_x == b.area_x && a.area_z == b.area_z &&
         a.level == b.level && a.orientation.x == b.orientation.x &&
         a.orientation.y == b.orientation.y && a.orientation.z == b.orientation.z &&
         a.orientation.w == b.orientation.w;
}

// The eye seen from p, in p's area frame.
vector3 eye_from(const world_position& eye, const world_position& p) {
  vector3 origin;
  area_position_difference(eye.area_x, eye.area_z, p.area_x, p.area_z, eye.level, p.level, origin);
  return {eye.x + origin.x - p.x, eye.y + origin.y - p.y, eye.z + origin.z - p.z};
}

void command(int32_t c) { set_camera_command(c); }
int32_t command_now() {
  checked_lock hold(seat_state_lock);
  return seat.camera_command;
}

class CameraPlacement : public ::testing::Test {
 protected:
  recording_renderer renderer;

  void SetUp() override {
    render_attach(&renderer);
    clock_ms = 100000;
    test_settings = camera_settings{};
    mode_byte = 0;
    detached = false;
    transform_calls = 0;
    camera_hooks h;
    h.frame_tick = [] { return clock_ms; };
    h.own_avatar_id = [](uint16_t& out) {
      out = 1;
      return true;
    };
    h.read_settings = [](camera_settings& out) { out = test_settings; };
    h.camera_detached = [] { return detached; };
    h.renderer_mode = [] { return mode_byte; };
    h.attachment_part_transform = part_frame;
    set_camera_hooks(h);
    avatar_event_hooks e;
    e.tick = [] { return clock_ms; };
    e.published_position = [](uint8_t out[POSITION_AND_HEADING_SIZE]) {
      std::memcpy(out, published_bytes, POSITION_AND_HEADING_SIZE);
    };
    set_avatar_event_hooks(e);
    avatar_hooks_of_world = avatar_world_hooks{};
    avatar_hooks_of_world.own_avatar_id = [](uint16_t& out) {
      out = 1;
      return true;
    };
    clear_avatar_events();
    clear_own_moves();
    clear_own_move_frame();
    clear_avatar_table();
    clear_scene_world();
    reset_camera_values();
    reset_client_input_for_tests();
    reset_camera_placement();
    EXPECT_EQ(command_now(), CAMERA_RESET) << "a new world starts from the reset view";
    command(CAMERA_NO_COMMAND);
    own_motion().working = at(1000, 2000, 3000);
    own_motion().flying = 0;
    (void)store_camera_distance(1000);
    frame(0);  // the timer starts
  }
  void TearDown() override {
    clear_avatar_table();
    clear_scene_world();
    clear_avatar_events();
    clear_own_moves();
    clear_own_move_frame();
    reset_camera_placement();
    reset_camera_values();
    set_camera_hooks(camera_hooks{});
    set_avatar_event_hooks(avatar_event_hooks{});
    avatar_hooks_of_world = avatar_world_hooks{};
    render_attach(nullptr);
  }

  static void frame(uint32_t ms = 16) {
    clock_ms += ms;
    update_camera_placement();
  }
  static camera_placement_state& cam() { return camera_placement(); }
};

// ---- Commands ----------------------------------------------------------------

TEST_F(CameraPlacement, ResetGivesTheWalkingFlyingAndFirstPersonViews) {
  // The own avatar at scale 2 (its shape record in the table).
  post_avatar_state(state_of(at(1000, 2000, 3000)), 1);
  avatar_message m;
  m.kind = AVATAR_MESSAGE_SHAPE_PREVIEW;
  m.avatar_id = 1;
  shape_record r;
  init_shape_record(r);
  const float two = 2.0f;
  std::memcpy(r.data() + shape_record_at::SCALE, &two, 4);
  m.extra.assign(r.begin(), r.end());
  post_avatar_message(std::move(m));
  update_avatars();
  ASSERT_EQ(get_avatar_shape_scale(1), 2.0f);

  struct reset_case {
    const char* name;
    uint8_t flying;
    uint32_t options;
    float distance, focus_y, pitch;
  };
  test_settings.walking_distance = 4000;
  test_settings.flying_distance = 9000;
  const reset_case cases[] = {
      {"walking", 0, 0, 4000, 2 * 1575.0f - 900, 0.1745329f},
      {"flying", 1, 0, 9000, 2 * 2250.0f - 900, 0},
      {"first person", 0, CAMERA_OPTION_FIRST_PERSON, 0, 0, 0},
  };
  for (const reset_case& c : cases) {
    SCOPED_TRACE(c.name);
    own_motion().flying = c.flying;
    test_settings.options = c.options;
    cam().yaw = 1.0f, cam().pitch = -0.5f;
    cam().focus_offset = {5, 6, 7};
    cam().focus_avatar = 9;
    set_camera_fine_movement(true);
    command(CAMERA_RESET);
    frame(0);
    EXPECT_EQ(command_now(), CAMERA_NO_COMMAND);
    EXPECT_FALSE(camera_fine_movement());
    EXPECT_EQ(camera_values_snapshot().distance, c.distance);
    EXPECT_EQ(cam().focus_offset.x, 0);
    EXPECT_FLOAT_EQ(cam().focus_offset.y, c.focus_y);
    EXPECT_EQ(cam().focus_offset.z, 0);
    EXPECT_EQ(cam().yaw, 0);
    EXPECT_EQ(cam().pitch, c.pitch);
    EXPECT_EQ(cam().focus_avatar, CAMERA_NO_FOCUS);
  }
}

TEST_F(CameraPlacement, YawKeysTurnWithTheFrameTimeAndWrapAtPi) {
  command(CAMERA_YAW_LEFT);
  frame(100);  // dt = 3.3
  EXPECT_FLOAT_EQ(cam().yaw, 0.03f * 3.3f);
  frame(200);
  EXPECT_FLOAT_EQ(cam().yaw, 0.03f * 3.3f * 3);
  command(CAMERA_YAW_RIGHT);
  frame(300);
  EXPECT_NEAR(cam().yaw, 0, 1e-6);
  EXPECT_EQ(command_now(), CAMERA_YAW_RIGHT) << "a held key's command stays";

  cam().yaw = 3.1f;
  command(CAMERA_YAW_LEFT);
  frame(1000);  // + 0.99
  EXPECT_NEAR(cam().yaw, 3.1f + 0.99f - 2 * 3.14159265f, 1e-5);
  cam().yaw = -3.1f;
  command(CAMERA_YAW_RIGHT);
  frame(1000);
  EXPECT_NEAR(cam().yaw, -3.1f - 0.99f + 2 * 3.14159265f, 1e-5);
  // The own moves' turn does not wrap.
  turn_camera_yaw(4.0f);
  EXPECT_NEAR(cam().yaw, -3.1f - 0.99f + 2 * 3.14159265f + 4.0f, 1e-5);
}

TEST_F(CameraPlacement, PitchNeverPassesEightyNinePointFiveDegrees) {
  command(CAMERA_PITCH_UP);
  frame(100);
  EXPECT_FLOAT_EQ(cam().pitch, 0.099f);
  for (int i = 0; i < 10; ++i) frame(1000);
  EXPECT_EQ(cam().pitch, CAMERA_PITCH_LIMIT);
  command(CAMERA_PITCH_DOWN);
  for (int i = 0; i < 10; ++i) frame(1000);
  EXPECT_EQ(cam().pitch, -CAMERA_PITCH_LIMIT);
  command(CAMERA_NO_COMMAND);

  // The wheel: one step of sensitivity 8000 is one degree.
  cam().pitch = 0;
  add_mouse_wheel_steps(1);
  frame();
  EXPECT_FLOAT_EQ(cam().pitch, 8000 * 2.181597e-06f);
  add_mouse_wheel_steps(100000);
  frame();
  EXPECT_EQ(cam().pitch, CAMERA_PITCH_LIMIT);
  add_mouse_wheel_steps(-300000);
  frame();
  EXPECT_EQ(cam().pitch, -CAMERA_PITCH_LIMIT);
  frame();
  EXPECT_EQ(cam().pitch, -CAMERA_PITCH_LIMIT) << "the steps were taken once";
  // The drag's pitch too.
  set_camera_pitch_from_input(2.0f);
  frame();
  EXPECT_EQ(cam().pitch, CAMERA_PITCH_LIMIT);
}

TEST_F(CameraPlacement, TheAngleLimitHoldsYawAndPitchToHalfTheSetting) {
  test_settings.options = CAMERA_OPTION_LIMIT_ANGLES;
  test_settings.angle_limit = 60;  // +-30 degrees
  cam().yaw = 1.0f, cam().pitch = -1.0f;
  frame();
  const float a = 60 * 0.5f * 3.1415927f / 180.0f;
  EXPECT_EQ(cam().yaw, a);
  EXPECT_EQ(cam().pitch, -a);
}

TEST_F(CameraPlacement, PanKeysMoveTheFocusProportionallyToTheFrameTime) {
  cam().yaw = 0.4f, cam().pitch = 0.3f;
  const float cy = std::cos(0.4f), sy = std::sin(0.4f), cp = std::cos(0.3f), sp = std::sin(0.3f);
  struct pan_case {
    int32_t command;
    bool fine;
    vector3 direction;
  };
  const pan_case cases[] = {
      {CAMERA_PAN_LEFT, false, {-cy, 0, sy}},
      {CAMERA_PAN_RIGHT, false, {cy, 0, -sy}},
      {CAMERA_PAN_UP, false, {sp * sy, cp, sp * cy}},
      {CAMERA_PAN_DOWN, false, {-sp * sy, -cp, -sp * cy}},
      {CAMERA_PAN_RIGHT, true, {cy, 0, -sy}},
  };
  for (const pan_case& c : cases) {
    SCOPED_TRACE(c.command * 10 + c.fine);
    cam().focus_offset = {0, 0, 0};
    set_camera_fine_movement(c.fine);
    command(c.command);
    frame(100);
    const float v = (0.025f * 1000 + 50) * 3.3f * (c.fine ? 0.06f : 1.0f);
    EXPECT_NEAR(cam().focus_offset.x, v * c.direction.x, 1e-3);
    EXPECT_NEAR(cam().focus_offset.y, v * c.direction.y, 1e-3);
    EXPECT_NEAR(cam().focus_offset.z, v * c.direction.z, 1e-3);
    frame(200);  // twice the time, twice the way
    EXPECT_NEAR(cam().focus_offset.x, 3 * v * c.direction.x, 1e-3);
    EXPECT_NEAR(cam().focus_offset.y, 3 * v * c.direction.y, 1e-3);
  }
}

TEST_F(CameraPlacement, TheTargetDistanceIsApproachedInStepsOf40AndTheCommandEnds) {
  set_camera_target_distance(1100);
  command(CAMERA_TO_TARGET_DISTANCE);
  const float expected[] = {1040, 1080, 1100};
  for (float d : expected) {
    frame();
    EXPECT_EQ(camera_values_snapshot().distance, d);
    EXPECT_EQ(command_now(), CAMERA_TO_TARGET_DISTANCE);
  }
  frame();
  EXPECT_EQ(command_now(), CAMERA_NO_COMMAND) << "reached: cleared";
  EXPECT_EQ(camera_values_snapshot().distance, 1100);
  // Down, and a target beyond the range is held to it.
  set_camera_target_distance(-500);
  command(CAMERA_TO_TARGET_DISTANCE);
  for (int i = 0; i < 40; ++i) frame();
  EXPECT_EQ(camera_values_snapshot().distance, 0);
  EXPECT_EQ(command_now(), CAMERA_NO_COMMAND);
  set_camera_target_distance(std::nanf(""));  // refused
  command(CAMERA_TO_TARGET_DISTANCE);
  frame();
  EXPECT_EQ(command_now(), CAMERA_NO_COMMAND);
  // The zoom follows the distance.
  EXPECT_EQ(camera_values_snapshot().zoom, 0);
  (void)store_camera_distance(CAMERA_DISTANCE_BASE / 8);
  EXPECT_FLOAT_EQ(camera_values_snapshot().zoom, CAMERA_ZOOM_MAX / 2);
}

TEST_F(CameraPlacement, AFrameUnderTheSkipCounterDoesNotMoveTheCamera) {
  command(CAMERA_YAW_LEFT);
  frame(100);
  const float yaw = cam().yaw;
  const world_position eye = cam().eye;
  cam().skip_frames = 1;
  frame(500);
  EXPECT_EQ(cam().yaw, yaw);
  EXPECT_TRUE(same_place(cam().eye, eye));
  EXPECT_EQ(cam().skip_frames, 0);
  frame(100);
  EXPECT_FLOAT_EQ(cam().yaw, yaw + 0.099f) << "counts from the skipped frame's tick";
}

// ---- The seat's frame ---------------------------------------------------------

TEST_F(CameraPlacement, TheSeatGivesTheBaseFrameAndStabilityOneDropsItsRoll) {
  load_two_part_object({AREA_X, AREA_Z}, 0, 101, 0.3);
  set_own_move_step_hooks(own_move_step_hooks{});  // the step only copies the seat
  const bool switch_was = own_move_switch.exchange(true);
  auto sit = [](uint32_t stability, const quaternion& pose) {
    checked_lock hold(seat_state_lock);
    seat.seat.seated = 1;
    seat.seat.seat_object_id = 101;
    seat.seat.seat_part = 1;
    quaternion_compress(pose, seat.seat.seat_rotation);
    seat.camera_stability = stability;
  };
  quaternion pose;
  quaternion_from_euler(0.5, 0.2, 0.4, pose);
  quaternion seat_pose;  // as it travels
  uint64_t code;
  quaternion_compress(pose, code);
  unpack_rotation(code, seat_pose);
  const scene_object* o = scene_object_at({AREA_X, AREA_Z}, 0);
  ASSERT_NE(o, nullptr);
  quaternion expected;
  quaternion_multiply(seat_pose, o->parts[1].rotation, expected);

  sit(2, pose);
  update_my_avatar_and_send_moves();  // the frame's seat copy
  frame();
  EXPECT_NEAR(cam().base_orientation.x, expected.x, 1e-6);
  EXPECT_NEAR(cam().base_orientation.y, expected.y, 1e-6);
  EXPECT_NEAR(cam().base_orientation.z, expected.z, 1e-6);
  EXPECT_NEAR(cam().base_orientation.w, expected.w, 1e-6);
  matrix3 m;
  quaternion_to_matrix(expected, m);
  EXPECT_NEAR(cam().base_matrix.m[2][0], m.m[2][0], 1e-6);

  sit(1, pose);
  update_my_avatar_and_send_moves();
  frame();
  double yaw, pitch, roll, want_yaw, want_pitch, want_roll;
  quaternion_to_euler(cam().base_orientation, yaw, pitch, roll);
  quaternion_to_euler(expected, want_yaw, want_pitch, want_roll);
  EXPECT_NEAR(roll, 0, 1e-5);
  EXPECT_NEAR(yaw, want_yaw, 1e-5);
  EXPECT_NEAR(pitch, want_pitch, 1e-5);

  // Standing up keeps the frame; the aim works in it.
  const quaternion kept = cam().base_orientation;
  sit(0, pose);
  update_my_avatar_and_send_moves();
  frame();
  EXPECT_EQ(cam().base_orientation.y, kept.y);
  {
    checked_lock hold(seat_state_lock);
    seat.seat.seated = 0;
  }
  update_my_avatar_and_send_moves();
  frame();
  EXPECT_EQ(cam().base_orientation.w, kept.w);
  own_move_switch = switch_was;
}

// ---- Shake and kick ----------------------------------------------------------

TEST_F(CameraPlacement, AnEarthquakeShakesTheViewAndLeavesNoOffset) {
  uint8_t job[START_EARTHQUAKE_SIZE];
  store_u32(job, EVENT_TYPE_START_EARTHQUAKE);
  store_u32(job + 4, 30);
  store_f32(job + 8, 10.0f);  // s: long enough to grow to the strength
  ASSERT_EQ(treat_event_start_earthquake(3, 0, job), 0);
  float largest = 0, amplitude_top = 0, before_end = 0;
  int frames = 0;
  do {
    before_end = vector_length(cam().focus_offset);
    frame(16);
    largest = std::fmax(largest, vector_length(cam().focus_offset));
    amplitude_top = std::fmax(amplitude_top, cam().shake_state.amplitude);
    ASSERT_LT(++frames, 2000);
  } while (cam().shake_state.active);
  EXPECT_GT(largest, 10.0f) << "the view shook";
  EXPECT_FLOAT_EQ(amplitude_top, 30.0f) << "grown to the strength";
  EXPECT_GT(frames, 300) << "0.1 a frame up and down";
  EXPECT_LT(before_end, 1.0f) << "drawn back while it faded, no jump at the end";
  EXPECT_NEAR(cam().focus_offset.x, 0, 1e-3);
  EXPECT_NEAR(cam().focus_offset.y, 0, 1e-3);
  EXPECT_NEAR(cam().focus_offset.z, 0, 1e-3);
  EXPECT_EQ(cam().shake[0], 0);
  frame();
  EXPECT_FALSE(cam().shake_state.active) << "the same earthquake is taken once";
}

TEST_F(CameraPlacement, TheKickDecaysAtOneRadianPerSecond) {
  cam().kick = {true, clock_ms, 0.6f, 0.8f};
  frame(0);
  quaternion expected;
  quaternion_from_euler(0.6, 0.8, 0, expected);
  EXPECT_NEAR(cam().eye.orientation.x, expected.x, 1e-6) << "the eye turned by the kick";
  EXPECT_NEAR(cam().eye.orientation.y, expected.y, 1e-6);
  frame(100);
  EXPECT_NEAR(cam().kick.yaw, 0.54f, 1e-6);
  EXPECT_NEAR(cam().kick.pitch, 0.72f, 1e-6);
  for (int i = 0; i < 8; ++i) frame(100);
  EXPECT_NEAR(std::hypot(cam().kick.yaw, cam().kick.pitch), 0.1f, 1e-5);
  EXPECT_TRUE(cam().kick.active);
  frame(150);
  EXPECT_FALSE(cam().kick.active);
  EXPECT_EQ(cam().kick.yaw, 0);
  EXPECT_EQ(cam().kick.pitch, 0);
}

// ---- Focus -------------------------------------------------------------------

class CameraFocus : public CameraPlacement {
 protected:
  void SetUp() override {
    CameraPlacement::SetUp();
    // Avatar 7 in the next area along x.
    post_avatar_state(state_of(at(500, 2000, 3000, AREA_X + 1)), 7);
    update_avatars();
    request_camera_focus(7);
    frame();
  }
};

TEST_F(CameraFocus, TheFocusTargetIsTheAvatarSeenFromTheOwnArea) {
  EXPECT_EQ(cam().focus_avatar, 7);
  EXPECT_FLOAT_EQ(cam().focus_target.x, 65536 + 500 - 1000);
  EXPECT_FLOAT_EQ(cam().focus_target.y, 1440 - 900);
  EXPECT_FLOAT_EQ(cam().focus_target.z, 0);
  EXPECT_FALSE(focus_on_avatar(8)) << "unknown";
}

TEST_F(CameraFocus, APanBeyond2000mmReleasesTheFocusAndTheViewStays) {
  cam().focus_offset = {1999, 0, 0};
  frame();
  ASSERT_EQ(cam().focus_avatar, 7);
  const world_position before = cam().eye;
  cam().focus_offset = {2001, 0, 0};
  frame();
  EXPECT_EQ(cam().focus_avatar, CAMERA_NO_FOCUS);
  EXPECT_FLOAT_EQ(cam().focus_offset.x, 2001 + 65036);
  EXPECT_FLOAT_EQ(cam().focus_offset.y, 540);
  // The same eye as before, two millimetres further along x.
  EXPECT_EQ(cam().eye.area_x, before.area_x);
  EXPECT_NEAR(cam().eye.x, before.x + 2, 0.01);
  EXPECT_FLOAT_EQ(cam().eye.y, before.y);
  EXPECT_FLOAT_EQ(cam().eye.z, before.z);
}

TEST_F(CameraFocus, TheFocusedAvatarLeavingOrALostFocusReleasesIt) {
  const world_position before = cam().eye;
  avatar_message m;
  m.kind = AVATAR_MESSAGE_LEFT;
  m.avatar_id = 7;
  post_avatar_message(std::move(m));
  update_avatars();
  frame();
  EXPECT_EQ(cam().focus_avatar, CAMERA_NO_FOCUS);
  EXPECT_TRUE(same_place(cam().eye, before)) << "the view stays";

  post_avatar_state(state_of(at(500, 2000, 3000, AREA_X + 1)), 9);
  update_avatars();
  request_camera_focus(9);
  frame();
  ASSERT_EQ(cam().focus_avatar, 9);
  lose_camera_focus_if_on_avatar();
  EXPECT_TRUE(cam().focus_lost);
  frame();
  EXPECT_EQ(cam().focus_avatar, CAMERA_NO_FOCUS);
  EXPECT_FALSE(cam().focus_lost);
  lose_camera_focus_if_on_avatar();
  EXPECT_FALSE(cam().focus_lost) << "nothing focused, nothing lost";
}

TEST_F(CameraPlacement, TheFollowedAvatarOfTheWindowsBecomesTheFocusOnce) {
  post_avatar_state(state_of(at(1500, 2000, 3000)), 7);
  update_avatars();
  store_camera_target_avatar(7);
  frame();
  EXPECT_EQ(cam().focus_avatar, 7);
  EXPECT_TRUE(camera_values_snapshot().follow_reached);
  cam().focus_avatar = CAMERA_NO_FOCUS;
  frame();
  EXPECT_EQ(cam().focus_avatar, CAMERA_NO_FOCUS) << "taken once";
}

TEST_F(CameraPlacement, WhileInvisibleTheFocusPutsTheOwnAvatarAtTheOther) {
  camera_hooks h;
  h.frame_tick = [] { return clock_ms; };
  h.invisible = [] { return true; };
  set_camera_hooks(h);
  post_avatar_state(state_of(at(7000, 2500, 9000, AREA_X, AREA_Z + 1)), 7);
  update_avatars();
  ASSERT_TRUE(focus_on_avatar(7));
  EXPECT_EQ(own_motion().working.x, 7000);
  EXPECT_EQ(own_motion().working.z, 9000);
  EXPECT_EQ(own_motion().working.area_z, AREA_Z + 1);
  EXPECT_FLOAT_EQ(cam().focus_target.x, 0);
  EXPECT_FLOAT_EQ(cam().focus_target.y, 540);
}

// ---- Limits and blockings ----------------------------------------------------

TEST_F(CameraPlacement, TheEyeDistanceIsLimited) {
  vector3 v{3000000, 0, 4000000};
  limit_camera_distance(v);
  EXPECT_NEAR(vector_length(v), 1024000, 0.5);
  EXPECT_NEAR(v.x / v.z, 0.75, 1e-6);
  test_settings.options = CAMERA_OPTION_LIMIT_DISTANCE;
  test_settings.distance_limit = 5;  // m
  v = {0, 6000, 0};
  limit_camera_distance(v);
  EXPECT_FLOAT_EQ(v.y, 5000);
  v = {0, 4000, 0};
  limit_camera_distance(v);
  EXPECT_FLOAT_EQ(v.y, 4000);
  detached = true;
  v = {0, 6000, 0};
  limit_camera_distance(v);
  EXPECT_FLOAT_EQ(v.y, 6000) << "the free camera is not held";
}

std::vector<uint8_t> blocking_job(uint32_t object_id, uint32_t flags, float half_m) {
  std::vector<uint8_t> job(BLOCKINGS_HEADER_SIZE + BLOCKING_ENTRY_SIZE, 0);
  store_u32(job.data(), EVENT_TYPE_BLOCKINGS);
  store_u32(job.data() + 4, 1);
  uint8_t* e = job.data() + BLOCKINGS_HEADER_SIZE;
  store_u32(e, object_id);
  store_u32(e + 12, flags);
  for (int k = 0; k < 3; ++k) {
    store_f32(e + 16 + 4 * k, -half_m);
    store_f32(e + 28 + 4 * k, half_m);
  }
  return job;
}

TEST_F(CameraPlacement, ABlockingSpaceWithBit0x200PullsTheCameraIn) {
  // A space of +-4 m around object 101 at (1000, 2000, 3000), where the
  // own avatar stands; the camera 10 m behind, slightly raised.
  load_two_part_object({AREA_X, AREA_Z}, 0, 101);
  struct blocking_case {
    const char* name;
    uint32_t flags;
    world_position own;
    float distance;
    bool pulled;
  };
  const blocking_case cases[] = {
      {"camera outside", 0x200, at(1000, 2000, 3000), 10000, true},
      {"without the bit", 0x400, at(1000, 2000, 3000), 10000, false},
      {"avatar outside", 0x200, at(20000, 2000, 3000), 10000, false},
      {"camera inside", 0x200, at(1000, 2000, 3000), 2000, false},
  };
  for (const blocking_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(treat_event_blockings(2, 1, blocking_job(101, c.flags, 4)), 0);
    own_motion().working = c.own;
    (void)store_camera_distance(c.distance);
    cam().pitch = 0.05f;
    frame();
    const float w_y = c.distance * std::sin(0.05f), w_z = -c.distance * std::cos(0.05f);
    const vector3 off = eye_from(cam().eye, c.own);
    const float off_y = off.y, off_z = off.z;
    if (c.pulled) {
      EXPECT_NEAR(off_z, -4000, 0.5) << "at the space's boundary";
      EXPECT_NEAR(off_y, w_y, 0.05) << "the height kept: below 675 mm it is not shortened";
    } else {
      EXPECT_NEAR(off_z, w_z, 0.5);
      EXPECT_NEAR(off_y, w_y, 0.05);
    }
  }
  // A higher back-off is shortened but keeps 675 mm of its height, and a
  // still higher one its shortened height.
  ASSERT_EQ(treat_event_blockings(2, 1, blocking_job(101, 0x200, 4)), 0);
  own_motion().working = at(1000, 2000, 3000);
  (void)store_camera_distance(10000);
  for (float pitch : {0.1f, 0.2f, -0.1f}) {
    SCOPED_TRACE(pitch);
    cam().pitch = pitch;
    frame();
    const float t = 4000 / (10000 * std::cos(pitch));
    const float height = 10000 * std::sin(pitch);
    const vector3 off = eye_from(cam().eye, own_motion().working);
    EXPECT_NEAR(off.z, -4000, 0.5);
    const float expected = height > 0 ? std::fmax(height * t, std::fmin(height, 675))
                                      : std::fmin(height * t, std::fmax(height, -675));
    EXPECT_NEAR(off.y, expected, 0.5);
  }
  EXPECT_NEAR(eye_from(cam().eye, own_motion().working).y, -675, 0.5) << "lowered alike";
}

// ---- Queries in the eye's area frame ------------------------------------------

TEST_F(CameraPlacement, ObjectPartMatricesComeInTheEyesAreaFrame) {
  ASSERT_EQ(cam().eye.area_x, AREA_X);
  load_two_part_object({AREA_X + 1, AREA_Z}, 3, 555);
  const scene_object* o = scene_object_at({AREA_X + 1, AREA_Z}, 3);
  ASSERT_NE(o, nullptr);
  float m[16];
  ASSERT_EQ(find_object_part_matrix(555, 1, m), 0);
  EXPECT_FLOAT_EQ(m[12], o->parts[1].model.m[3][0] + 65536);
  EXPECT_FLOAT_EQ(m[13], o->parts[1].model.m[3][1]);
  EXPECT_FLOAT_EQ(m[14], o->parts[1].model.m[3][2]);
  EXPECT_EQ(m[0], o->parts[1].model.m[0][0]);

  auto zeroed = [](const float* v) {
    for (int i = 0; i < 16; ++i)
      if (v[i] != 0) return false;
    return true;
  };
  EXPECT_EQ(find_object_part_matrix(555, 2, m), -1);
  EXPECT_TRUE(zeroed(m));
  EXPECT_EQ(find_object_part_matrix(555, 0xFFFFFFFF, m), -1) << "a negative part";
  EXPECT_TRUE(zeroed(m));
  EXPECT_EQ(find_object_part_matrix(556, 0, m), -1);
  EXPECT_TRUE(zeroed(m));
  // A shaped object that is not a driven vehicle: filled, but -1.
  scene_object_at({AREA_X + 1, AREA_Z}, 3)->shape_flags = 1;
  EXPECT_EQ(find_object_part_matrix(555, 1, m), -1);
  EXPECT_FLOAT_EQ(m[12], o->parts[1].model.m[3][0] + 65536);
}

TEST_F(CameraPlacement, AttachmentPartsComeInTheEyesAreaFrameAndLeaversGiveMinusTwo) {
  post_avatar_state(state_of(at(500, 2000, 3000, AREA_X + 1)), 7);
  update_avatars();
  client_avatar_entry* e = find_avatar_for_update(7);
  ASSERT_NE(e, nullptr);
  e->area_key = uint16_t((AREA_X + 1) | AREA_Z << 8);
  e->level = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) e->world_matrix.m[r][c] = r == c ? 1.0f : 0.0f;
  e->world_matrix.m[3][0] = 500, e->world_matrix.m[3][1] = 2000, e->world_matrix.m[3][2] = 3000;
  const uint32_t id = 0x80000000u | 7u << 8 | 5u;
  float p[3] = {9, 9, 9}, a[3] = {9, 9, 9};
  EXPECT_EQ(find_attachment_part_position(id, 0, p, a), -1) << "nothing worn in slot 5";
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(a[0], 0);
  e->attachments[5].object = std::make_unique<attachment_object>();
  ASSERT_EQ(find_attachment_part_position(id, 0, p, a), 0);
  EXPECT_FLOAT_EQ(p[0], 500 + 65536);
  EXPECT_FLOAT_EQ(p[1], 2000);
  EXPECT_FLOAT_EQ(p[2], 3000);
  EXPECT_FLOAT_EQ(a[0], 1);
  EXPECT_EQ(find_attachment_part_position(id, 1, p, a), -1) << "the part has no placement";
  EXPECT_EQ(p[0], 0);
  // In another area's frame for the tracked sources.
  ASSERT_TRUE(followed_attachment_pair(id, 0, AREA_X + 1, AREA_Z, 0, p, a));
  EXPECT_FLOAT_EQ(p[0], 500);
  EXPECT_FLOAT_EQ(a[0], 1);

  const uint32_t unknown = 0x80000000u | 8u << 8 | 5u;
  p[0] = a[0] = 9;
  EXPECT_EQ(find_attachment_part_position(unknown, 0, p, a), -2);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(a[0], 0);
  avatar_message m;
  m.kind = AVATAR_MESSAGE_LEFT;
  m.avatar_id = 7;
  post_avatar_message(std::move(m));
  update_avatars();
  p[0] = a[0] = 9;
  EXPECT_EQ(find_attachment_part_position(id, 0, p, a), -2) << "leaving";
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(a[0], 0);
  EXPECT_FALSE(followed_attachment_pair(id, 0, AREA_X, AREA_Z, 0, p, a));
}

// ---- The own-move operations --------------------------------------------------

TEST_F(CameraPlacement, TheFocusPointAndTheAimRoundTrip) {
  cam().focus_offset = {100.7f, -50.2f, 30.0f};
  packed_position p;
  ASSERT_TRUE(camera_focus_point(p));
  world_position expected_at = at(1100, 1950, 3030);
  packed_position expected;
  pack_area_position(expected_at, expected);
  for (int w = 0; w < 3; ++w) EXPECT_EQ(p.word[w], expected.word[w]) << w;
  aim_camera_at(p);
  EXPECT_EQ(cam().focus_offset.x, 100);
  EXPECT_EQ(cam().focus_offset.y, -50);
  EXPECT_EQ(cam().focus_offset.z, 30);

  // In a turned base frame, and with an avatar focused: the aim undoes the
  // turn and the focus is let go.
  quaternion_from_euler(1.2, 0, 0, cam().base_orientation);
  quaternion_to_matrix(cam().base_orientation, cam().base_matrix);
  cam().focus_offset = {800, 300, -2500};
  cam().focus_avatar = 7;
  cam().focus_target = {-40000, 10, 0};  // into the area before
  ASSERT_TRUE(camera_focus_point(p));
  EXPECT_EQ(p.word[0] >> 24, AREA_X - 1u);
  cam().focus_target = {0, 0, 0};
  aim_camera_at(p);
  EXPECT_EQ(cam().focus_avatar, CAMERA_NO_FOCUS);
  vector3 world;
  vector_transform3({800, 300, -2500}, cam().base_matrix, world);
  world.x -= 40000, world.y += 10;
  vector3 back;
  vector_transform3(cam().focus_offset, cam().base_matrix, back);
  EXPECT_NEAR(back.x, world.x, 1.5);
  EXPECT_NEAR(back.y, world.y, 1.5);
  EXPECT_NEAR(back.z, world.z, 1.5);
}

TEST_F(CameraPlacement, TheStandUpHandOverKeepsTheCameraInPlace) {
  // Stood up 500 mm along x and 20 mm up of where the avatar now is.
  world_position published = at(1500, 2020, 3000);
  packed_position pp;
  pack_area_position(published, pp);
  store_packed_position(pp, published_bytes);
  ASSERT_EQ(treat_event_unsit(2, 1, std::span<const uint8_t>()), 0);
  ASSERT_EQ(command_now(), CAMERA_TO_AVATAR);
  cam().focus_offset = {10, 0, 0};
  shift_camera_to_avatar();
  EXPECT_EQ(cam().focus_offset.x, 510);
  EXPECT_EQ(cam().focus_offset.y, 20);
  world_position stood;
  ASSERT_TRUE(stand_up_position(stood));
  EXPECT_EQ(stood.x, 1000);
  EXPECT_EQ(stood.y, 2000);
  shift_camera_to_avatar();
  EXPECT_EQ(cam().focus_offset.x, 510) << "nothing more to shift";
  // The step runs it while the command stays 2.
  own_motion().working = at(900, 2000, 3000);
  frame();
  EXPECT_EQ(cam().focus_offset.x, 610);
  EXPECT_EQ(command_now(), CAMERA_TO_AVATAR);
}

TEST_F(CameraPlacement, TheDragAndTheZoomPushMoveTheFocus) {
  note_key_event_modifiers(KEY_SHIFT);
  start_camera_drag(false);
  const camera_drag d = camera_drag_snapshot();
  recentre_mouse_cursor(d.origin_x + 4, d.origin_y + 2);  // a pan of (-4, 2)
  frame();
  const float k = (0.025f * 1000 + 50) * 0.1f;
  EXPECT_FLOAT_EQ(cam().focus_offset.x, -4 * k);
  EXPECT_FLOAT_EQ(cam().focus_offset.y, 2 * k);
  EXPECT_FLOAT_EQ(cam().focus_offset.z, 0);
  int32_t x, y;
  EXPECT_FALSE(take_mouse_drag(x, y)) << "taken by the frame";

  cam().focus_offset = {0, 0, 0};
  cam().zoom_push = 100;
  frame();
  EXPECT_FLOAT_EQ(cam().focus_offset.z, 100);
  EXPECT_EQ(cam().zoom_push, 0);
}

// ---- What the frame hands on -------------------------------------------------

TEST_F(CameraPlacement, TheEyeGoesToTheRendererAndIsPublished) {
  (void)store_camera_distance(5000);
  cam().yaw = -0.5f;
  renderer.calls.clear();
  frame();
  const world_position eye = cam().eye;
  EXPECT_NEAR(eye.x, 1000 + 5000 * std::sin(0.5f), 0.01);
  EXPECT_NEAR(eye.z, 3000 - 5000 * std::cos(0.5f) + 65536, 0.01) << "into the area before";
  EXPECT_EQ(eye.area_z, AREA_Z - 1);
  int cameras = 0;
  for (const recorded_call& c : renderer.calls) {
    if (c.name != "set_camera") continue;
    ++cameras;
    EXPECT_EQ(c.values[0], eye.x);
    EXPECT_EQ(c.values[2], eye.z);
    EXPECT_EQ(c.values[6], eye.orientation.w);
    EXPECT_NEAR(c.values[7], 5000 * std::sin(0.5f), 0.01) << "the back-off";
  }
  EXPECT_EQ(cameras, 1);
  const world_position published = published_camera_eye();
  EXPECT_TRUE(same_place(published, eye));
  world_position reference;
  ASSERT_TRUE(camera_reference_point(reference));
  EXPECT_EQ(reference.area_z, AREA_Z - 1);
  EXPECT_FLOAT_EQ(cam().heading_and_yaw, -0.5f);

  mode_byte = 2;
  renderer.calls.clear();
  frame();
  for (const recorded_call& c : renderer.calls) EXPECT_NE(c.name, "set_camera");

  reset_camera_placement();
  EXPECT_FALSE(camera_reference_point(reference)) << "no eye after a reset";
  EXPECT_EQ(published_camera_eye().area_z, 0);
}

// The main thread's drag and the wheel against the frame: the counter's
// exchange loses no step, the published eye is whole.
TEST_F(CameraPlacement, WheelStepsAndTheEyeCrossThreads) {
  std::atomic<bool> done{false};
  std::thread producer([&done] {
    for (int i = 0; i < 2000; ++i) {
      add_mouse_wheel_steps(1);
      set_camera_yaw_from_input(0.25f);
      const world_position e = published_camera_eye();
      EXPECT_TRUE(e.area_z == 0 || e.area_z == AREA_Z - 1 || e.area_z == AREA_Z);
    }
    done = true;
  });
  while (!done) frame(1);
  producer.join();
  frame(1);
  EXPECT_EQ(cam().yaw, 0.25f);
  EXPECT_EQ(camera_yaw_for_input(), 0.25f);
  cam().yaw = 0.75f;  // the re-centring of the frame's mouse step
  EXPECT_EQ(camera_yaw_for_input(), 0.75f) << "the drag starts from the frame's own yaw";
  EXPECT_FLOAT_EQ(cam().pitch, std::fmin(2000 * 8000 * 2.181597e-06f, CAMERA_PITCH_LIMIT));
}

}  // namespace

// The client's keyboard and mouse: key codes, the walk keys with their
// double taps and pauses, the vehicle axes, the control-keys job, raw input,
// the cursor, the camera drag, the mouse queue and the per-frame mouse step
// with the jobs it sends, on the headless window system with fakes for the
// world and the camera.
#include "gui/client_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <atomic>
#include <numbers>
#include <thread>
#include <vector>

#include "core/little_endian.h"
#include "gui/toolkit_state.h"
#include "gui/window_procedures.h"
#include "gui_test_support.h"
#include "net/job_types.h"
#include "platform/wsys/headless.h"

namespace {

struct sent_job {
  uint8_t channel;
  std::vector<uint8_t> bytes;
};

// The world, camera and transport as the tests set them.
struct fake_world {
  uint32_t clock = 10000;
  uint32_t tick = 50000;
  bool sits = false;
  bool may_act = true;
  bool editor = false;
  bool always_run = false;
  bool driving = false;
  bool joystick = false;
  uint32_t rule_flags = 0;
  float rule_value = 0, touch_distance = 0;
  bool control_keys = false;
  uint8_t target[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<sent_job> jobs;
  std::vector<uint16_t> posts;
  int find_result = -1;
  camera_target found;
  target_point point;
  bool point_known = false;
  bool refused = false;
  float avatar_from_avatar = 0, avatar_from_ray = 0;
  bool avatar_own = false, avatar_loaded = true;
  uint16_t own = 77;
  float own_local[3] = {};
  bool own_hit = false;
  float yaw = 0, pitch = 0, distance = 5000;
  float set_yaw = -100, set_pitch = -100, set_distance = -100;
  std::vector<std::pair<int32_t, int32_t>> warps;
  bool query = false;
  int32_t pointer_x = 0, pointer_y = 0;
  bool raw_accepts = true;
  int raw_calls = 0;
  bool raw_handler_set = false;
  std::vector<uint32_t> pending_object;
};
fake_world* W = nullptr;

client_input_hooks fake_hooks() {
  client_input_hooks h;
  h.frame_clock = [] { return W->clock; };
  h.tick_count = [] { return W->tick; };
  h.avatar_sits = [] { return W->sits; };
  h.may_act_on_world = [] { return W->may_act; };
  h.object_editor_open = [] { return W->editor; };
  h.mesh_editor_open = [] { return false; };
  h.always_run_in_combat = [] { return W->always_run; };
  h.drive_using_joystick = [] { return W->joystick; };
  h.driving = [] { return W->driving; };
  h.place_rules = [](uint32_t& flags, float& value, float& touch) {
    flags = W->rule_flags;
    value = W->rule_value;
    touch = W->touch_distance;
    return true;
  };
  h.control_keys_target = [](uint8_t t[8]) {
    std::memcpy(t, W->target, 8);
    return W->control_keys;
  };
  h.send_job = [](uint8_t ch, std::span<const uint8_t> job) {
    W->jobs.push_back({ch, std::vector<uint8_t>(job.begin(), job.end())});
  };
  h.post_main_code = [](uint16_t code) { W->posts.push_back(code); };
  h.picking_ray = [](int32_t x, int32_t y, bool camera, picking_ray& out) {
    out = picking_ray{};
    out.start = {float(x), float(y), camera ? 1.0f : 0.0f};
  };
  h.find_camera_target = [](const picking_ray&, camera_target& t) {
    t = W->found;
    return W->find_result;
  };
  h.target_point = [](const camera_target&, const picking_ray&, target_point& out) {
    out = W->point;
    return W->point_known;
  };
  h.is_touch_refused = [](const uint8_t*) { return W->refused; };
  h.avatar_distances = [](uint16_t, const picking_ray&, float& a, float& r, bool& own) {
    a = W->avatar_from_avatar;
    r = W->avatar_from_ray;
    own = W->avatar_own;
    return W->avatar_loaded;
  };
  h.own_session = [] { return W->own; };
  h.note_avatar_menu = [](uint16_t) {};
  h.hit_own_attachment = [](const camera_target&, const picking_ray& ray, float local[3]) {
    EXPECT_EQ(ray.start.z, 1.0f);  // the camera-space ray
    std::memcpy(local, W->own_local, sizeof W->own_local);
    return W->own_hit;
  };
  h.resolve_pending_item = [](uint32_t object, int8_t, const uint8_t*, const int32_t*, int32_t,
                              int32_t) { W->pending_object.push_back(object); };
  h.camera_yaw = [] { return W->yaw; };
  h.camera_pitch = [] { return W->pitch; };
  h.camera_distance = [] { return W->distance; };
  h.set_camera_yaw = [](float v) { W->set_yaw = v; };
  h.set_camera_pitch = [](float v) { W->set_pitch = v; };
  h.set_camera_distance = [](float v) { W->set_distance = std::clamp(v, 0.0f, 23000.0f); };
  h.warp_pointer = [](int32_t x, int32_t y) { W->warps.push_back({x, y}); };
  h.query_pointer = [](int32_t& x, int32_t& y) {
    x = W->pointer_x;
    y = W->pointer_y;
    return W->query;
  };
  h.set_raw_mouse = [](void (*handler)(const wsys_raw_mouse&)) {
    W->raw_calls++;
    if (!W->raw_accepts) return false;
    W->raw_handler_set = handler != nullptr;
    return true;
  };
  return h;
}

constexpr uint32_t KEY = KEY_IS_KEY;
constexpr uint32_t UP = KEY | 0x26, DOWN = KEY | 0x28, LEFT = KEY | 0x25, RIGHT = KEY | 0x27;
constexpr uint32_t PAGE_UP = KEY | 0x21, PAGE_DOWN = KEY | 0x22;
uint32_t released(uint32_t code) { return code | KEY_RELEASED; }

struct ClientInput : GuiTest {
  fake_world world;
  wsys_window main = 0;
  void SetUp() override {
    headless_reset();
    GuiTest::SetUp();  // main window {100, 50, 900, 650}, frame {8, 8, 23}
    main = headless_add_window({100, 50, 900, 650}, {8, 8, 23});
    headless_set_main_window(main);
    reset_client_input_for_tests();
    W = &world;
    set_client_input_hooks(fake_hooks());
    note_key_modifiers(0);
  }
  void TearDown() override {
    reset_client_input_for_tests();
    W = nullptr;
    GuiTest::TearDown();
    headless_reset();
  }
  // A key 100 ms after the last one.
  void key(uint32_t code, uint32_t ms = 100) {
    world.clock += ms;
    world.tick += ms;
    treat_move_key(code);
  }
  std::vector<sent_job> jobs_of(uint32_t type) {
    std::vector<sent_job> out;
    for (auto& j : world.jobs)
      if (j.bytes.size() >= 4 && load_u32(j.bytes.data()) == type) out.push_back(j);
    return out;
  }
};

TEST(KeyCodes, ShiftF1UpReleasedAndACharacter) {
  wsys_message m;
  m.kind = WSYS_KEY_DOWN;
  m.key = 0x70;
  m.held = WSYS_HELD_SHIFT;
  EXPECT_EQ(make_key_code(m), 0x90070u);
  m = wsys_message{};
  m.kind = WSYS_KEY_UP;
  m.key = 0x26;
  EXPECT_EQ(make_key_code(m), 0x180026u);
  m = wsys_message{};
  m.kind = WSYS_CHAR;
  m.key = 'a';
  EXPECT_EQ(make_key_code(m), 0x61u);
}

TEST_F(ClientInput, WalkKeyTableForAllNineDirections) {
  struct row {
    int forward, side;
    uint8_t direction;
  };
  const row rows[] = {{-1, -1, 5}, {0, -1, 6}, {1, -1, 7}, {-1, 0, 4}, {0, 0, 0},
                      {1, 0, 8},   {-1, 1, 3}, {0, 1, 2},  {1, 1, 1}};
  for (const row& r : rows) {
    key(0);
    if (r.forward) key(r.forward > 0 ? UP : DOWN);
    if (r.side) key(r.side > 0 ? RIGHT : LEFT);
    const move_key_state s = move_key_snapshot();
    EXPECT_EQ(s.forward, r.forward);
    EXPECT_EQ(s.turn, r.side);
    EXPECT_EQ(s.direction, r.direction) << r.forward << " " << r.side;
  }
  // Running adds 16: a double tap of Up, then Left.
  key(0);
  key(UP);
  key(released(UP));
  key(UP);
  key(LEFT);
  EXPECT_EQ(move_key_snapshot().run, 1);
  EXPECT_EQ(move_key_snapshot().direction, 7 + 16);
  // Run ends with the last forward or strafe.
  key(released(UP));
  EXPECT_EQ(move_key_snapshot().run, 0);
  EXPECT_EQ(move_key_snapshot().direction, 6);
}

TEST_F(ClientInput, AWalkKeyWhileStandingRaisesTheHeadingRealignOnce) {
  EXPECT_FALSE(take_heading_realign());
  world.sits = true;
  key(UP);
  EXPECT_FALSE(take_heading_realign()) << "seated";
  key(released(UP));
  world.sits = false;
  key(released(UP));
  EXPECT_FALSE(take_heading_realign()) << "a release is no press";
  key(KEY | 0x41);
  EXPECT_FALSE(take_heading_realign()) << "not a walk key";
  key(LEFT);
  EXPECT_TRUE(take_heading_realign());
  EXPECT_FALSE(take_heading_realign()) << "taken and cleared";
  raise_heading_realign();
  EXPECT_TRUE(take_heading_realign());
}

TEST_F(ClientInput, TheMouseTurnCounterAddsFromEveryThreadAndIsTakenInOneExchange) {
  EXPECT_EQ(take_mouse_turn(), 0);
  std::atomic<bool> go{false};
  std::vector<std::thread> movers;
  for (int t = 0; t < 4; ++t)
    movers.emplace_back([&go, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 1000; ++i) add_mouse_turn(t % 2 ? 3 : -1);
    });
  go = true;
  int64_t taken = 0;
  for (std::thread& m : movers) {
    taken += take_mouse_turn();
    m.join();
  }
  taken += take_mouse_turn();
  EXPECT_EQ(taken, 2 * 1000 * 3 - 2 * 1000);
  EXPECT_EQ(take_mouse_turn(), 0);
  EXPECT_EQ(mouse_speed_setting(), DEFAULT_MOUSE_SPEED);
  set_mouse_speed_setting(250);
  EXPECT_EQ(mouse_speed_setting(), 250);
  reset_client_input_for_tests();
  EXPECT_EQ(mouse_speed_setting(), 1000);
}

TEST_F(ClientInput, DoubleTapWithin250MsRunsAfterItNot) {
  key(UP);
  key(released(UP));
  key(UP, 249);
  EXPECT_EQ(move_key_snapshot().run, 1);
  key(released(UP));
  EXPECT_EQ(move_key_snapshot().run, 0);
  key(UP, 250);
  EXPECT_EQ(move_key_snapshot().run, 0);
  EXPECT_EQ(move_key_snapshot().forward, 1);
  // Page Down's double tap is the descend tap, cleared on its release.
  key(PAGE_DOWN);
  key(released(PAGE_DOWN));
  key(PAGE_DOWN, 100);
  EXPECT_EQ(move_key_snapshot().descend_tap, 1);
  EXPECT_EQ(move_key_snapshot().vertical, -1);
  key(released(PAGE_DOWN));
  EXPECT_EQ(move_key_snapshot().descend_tap, 0);
  key(PAGE_UP);
  EXPECT_EQ(move_key_snapshot().vertical, 1);
}

TEST_F(ClientInput, ShiftMakesATurnAStrafeAndBack) {
  key(LEFT);
  EXPECT_EQ(move_key_snapshot().turn, -1);
  note_key_modifiers(WSYS_HELD_SHIFT);
  key(KEY | KEY_SHIFT | 0x10);  // Shift pressed while Left is held
  EXPECT_EQ(move_key_snapshot().strafe, -1);
  EXPECT_EQ(move_key_snapshot().turn, 0);
  EXPECT_EQ(move_key_snapshot().direction, 6);
  note_key_modifiers(0);
  key(released(KEY | 0x10));
  EXPECT_EQ(move_key_snapshot().strafe, 0);
  EXPECT_EQ(move_key_snapshot().turn, -1);
}

TEST_F(ClientInput, FiveMinuteKeyStreamStopsAndTheKeyAfterAPauseWorks) {
  key(UP);
  for (uint32_t t = 0; t < 300000; t += 200) key(UP, 200);
  EXPECT_EQ(move_key_snapshot().forward, 1);
  key(UP, 200);  // 300,200 ms without a pause
  EXPECT_EQ(move_key_snapshot().forward, 0);
  key(UP, 200);
  EXPECT_EQ(move_key_snapshot().forward, 0);
  key(UP, 300);
  EXPECT_EQ(move_key_snapshot().forward, 1);
  EXPECT_EQ(take_client_activity_bits() & ACTIVITY_WALK_KEYS, ACTIVITY_WALK_KEYS);
  EXPECT_EQ(take_client_activity_bits(), 0u);
}

TEST_F(ClientInput, CodeZeroReleasesAllAndSendsOneZeroStateWhileEnabled) {
  world.sits = true;
  world.control_keys = true;
  key(UP);
  key(UP);  // a repeat: the same state is not sent again
  key(RIGHT);
  ASSERT_EQ(jobs_of(REQUEST_TYPE_CONTROL_KEYS).size(), 2u);
  const std::vector<uint8_t> first = jobs_of(REQUEST_TYPE_CONTROL_KEYS)[0].bytes;
  const std::vector<uint8_t> expected = {0xE8, 0x0B, 0x20, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0,
                                         0,    0,    1,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(first, expected);
  EXPECT_EQ(jobs_of(REQUEST_TYPE_CONTROL_KEYS)[0].channel, 2);
  EXPECT_EQ(load_u32(jobs_of(REQUEST_TYPE_CONTROL_KEYS)[1].bytes.data() + 12), 1u);  // turn
  key(0);
  key(0);
  key(0, 1000);
  auto jobs = jobs_of(REQUEST_TYPE_CONTROL_KEYS);
  ASSERT_EQ(jobs.size(), 3u);
  for (size_t i = 12; i < 28; i++) EXPECT_EQ(jobs[2].bytes[i], 0) << i;
  const move_key_state s = move_key_snapshot();
  EXPECT_EQ(s.forward | s.turn | s.strafe | s.vertical | s.run | s.action, 0);
  // Not enabled, or standing: nothing is sent.
  world.control_keys = false;
  key(UP);
  world.control_keys = true;
  world.sits = false;
  key(DOWN);
  EXPECT_EQ(jobs_of(REQUEST_TYPE_CONTROL_KEYS).size(), 3u);
}

TEST_F(ClientInput, ControlKeysCarryDoubledForwardWhileRunningAndTypedCharacters) {
  world.sits = true;
  world.control_keys = true;
  key(UP);
  key(released(UP));
  key(UP);
  auto jobs = jobs_of(REQUEST_TYPE_CONTROL_KEYS);
  ASSERT_FALSE(jobs.empty());
  EXPECT_EQ(load_u32(jobs.back().bytes.data() + 16), 2u);
  key('5');
  jobs = jobs_of(REQUEST_TYPE_CONTROL_KEYS);
  EXPECT_EQ(jobs.back().bytes[24], '5');
  key('x');
  jobs = jobs_of(REQUEST_TYPE_CONTROL_KEYS);
  EXPECT_EQ(jobs.back().bytes[24], 0);
}

TEST_F(ClientInput, PlaceRuleForcesRunOffAtOrBelowItsValue) {
  world.rule_flags = 0x100;
  for (float value : {3.2f, 3.3f}) {
    world.rule_value = value;
    key(0, 1000);
    key(UP);
    key(released(UP));
    key(UP);
    EXPECT_EQ(move_key_snapshot().run, value <= 3.2f ? 0 : 1) << value;
  }
}

TEST_F(ClientInput, CombatModeStrafesAndAlwaysRuns) {
  world.always_run = true;
  set_combat_mode(true);
  key(LEFT);
  EXPECT_EQ(move_key_snapshot().strafe, -1);
  EXPECT_EQ(move_key_snapshot().run, 1);
  EXPECT_EQ(move_key_snapshot().direction, 6 + 16);
  key(0x80000 | 0x60);  // the action key
  EXPECT_EQ(move_key_snapshot().action, 1);
  set_combat_mode(false);
}

TEST_F(ClientInput, VehicleAxesWithShiftAndCtrl) {
  const uint8_t index[6] = {1, 2, 3, 4, 5, 6};
  const int32_t sign[6] = {1, -1, 1, 1, 1, -1};
  set_vehicle_key_map(index, sign);
  auto axes_after = [&](uint32_t code) {
    world.clock += 100;
    update_key_axes(code);
    return key_axes_snapshot();
  };
  key_axes a = axes_after(UP);
  EXPECT_EQ(a.raw[1], 1.0f);
  EXPECT_EQ(a.raw[4], 0.0f);
  EXPECT_EQ(a.mapped[1], -1.0f);
  EXPECT_EQ(a.last_update, world.clock);
  a = axes_after(UP | KEY_SHIFT);
  EXPECT_EQ(a.raw[1], 0.0f);
  EXPECT_EQ(a.raw[4], 1.0f);
  EXPECT_EQ(a.mapped[4], 1.0f);
  a = axes_after(LEFT | KEY_CTRL);
  EXPECT_EQ(a.raw[3], -1.0f);
  a = axes_after(released(LEFT | KEY_CTRL));
  EXPECT_EQ(a.raw[3], 0.0f);
  a = axes_after(PAGE_DOWN);
  EXPECT_EQ(a.raw[2], -1.0f);
  EXPECT_EQ(a.mapped[2], -1.0f);
  a = axes_after(DOWN);
  EXPECT_EQ(a.raw[1], -1.0f);
  a = axes_after(RIGHT);
  EXPECT_EQ(a.raw[0], 1.0f);
  EXPECT_EQ(a.mapped[0], 1.0f);
  a = axes_after(0);
  for (float v : a.raw) EXPECT_EQ(v, 0.0f);
  for (float v : a.mapped) EXPECT_EQ(v, 0.0f);
  // An index beyond the six axes reads 0.
  const uint8_t bad[6] = {9, 0, 0, 0, 0, 0};
  set_vehicle_key_map(bad, sign);
  a = axes_after(RIGHT);
  EXPECT_EQ(a.mapped[0], 0.0f);
}

TEST_F(ClientInput, JobsByteForByte) {
  const uint8_t target[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  uint8_t keys[28];
  build_control_keys_job(target, -1, 2, 1, '+', keys);
  const uint8_t keys_expected[28] = {0xE8, 0x0B, 0x20, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                                     0x77, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 2,    0,    0,    0,
                                     1,    0,    0,    0,    '+',  0,    0,    0};
  EXPECT_EQ(std::memcmp(keys, keys_expected, 28), 0);

  const uint8_t packed[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const int32_t values[3] = {3, -2, 100000};
  uint8_t touch[33];
  build_touch_job(0x80004D05, -3, packed, values, touch);
  const uint8_t touch_expected[33] = {0x20, 0x0B, 0x20, 0x00, 0x05, 0x4D, 0x00, 0x80, 0xFD,
                                      1,    2,    3,    4,    5,    6,    7,    8,    9,
                                      10,   11,   12,   3,    0,    0,    0,    0xFE, 0xFF,
                                      0xFF, 0xFF, 0xA0, 0x86, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(touch, touch_expected, 33), 0);
  EXPECT_EQ(make_attachment_id(77, 5), 0x80004D05u);

  uint8_t shot[7];
  build_shot_job(true, 0x1234, shot);
  const uint8_t shot_expected[7] = {0x3C, 0x0E, 0x6A, 0x00, 1, 0x34, 0x12};
  EXPECT_EQ(std::memcmp(shot, shot_expected, 7), 0);
  build_shot_job(false, 0x1234, shot);
  const uint8_t miss_expected[7] = {0x3C, 0x0E, 0x6A, 0x00, 0, 0, 0};
  EXPECT_EQ(std::memcmp(shot, miss_expected, 7), 0);

  uint8_t click[9];
  build_click_avatar_job(0xABCD, click);
  const uint8_t click_expected[9] = {0x34, 0x0B, 0x20, 0x00, 0xCD, 0xAB, 0, 0, 0};
  EXPECT_EQ(std::memcmp(click, click_expected, 9), 0);

  EXPECT_EQ(round_picking_value(2.5f), 2);
  EXPECT_EQ(round_picking_value(3.5f), 4);
  EXPECT_EQ(round_picking_value(-2.5f), -2);
  EXPECT_EQ(round_picking_value(-2.6f), -3);
  EXPECT_EQ(round_picking_value(1e20f), INT32_MAX);
  EXPECT_EQ(round_picking_value(NAN), 0);
}

TEST_F(ClientInput, RawInputOnTwiceRegistersOnceAndARefusalKeepsTheCursor) {
  EXPECT_EQ(set_raw_mouse_input(true), 0);
  EXPECT_EQ(set_raw_mouse_input(true), 0);
  EXPECT_EQ(world.raw_calls, 1);
  EXPECT_TRUE(world.raw_handler_set);
  EXPECT_EQ(headless_window(main).cursor, WSYS_CURSOR_NONE);
  EXPECT_EQ(set_raw_mouse_input(false), 0);
  EXPECT_EQ(world.raw_calls, 2);
  EXPECT_FALSE(world.raw_handler_set);
  EXPECT_EQ(headless_window(main).cursor, WSYS_CURSOR_ARROW);
  world.raw_accepts = false;
  const uint32_t loads = mouse_cursor_loads();
  EXPECT_EQ(set_raw_mouse_input(true), -1);
  EXPECT_FALSE(raw_mouse_input());
  EXPECT_EQ(headless_window(main).cursor, WSYS_CURSOR_ARROW);
  EXPECT_EQ(mouse_cursor_loads(), loads);
  // Without a display that reads the mouse raw: refused.
  set_client_input_hooks(client_input_hooks{});
  EXPECT_EQ(set_raw_mouse_input(true), -1);
}

TEST_F(ClientInput, CursorIsReloadedOnlyWhenTheShapeChanges) {
  update_mouse_cursor(main);
  EXPECT_EQ(mouse_cursor_loads(), 1u);
  update_mouse_cursor(main);
  update_mouse_cursor(main);
  EXPECT_EQ(mouse_cursor_loads(), 1u);
  set_cursor_mode(1);
  EXPECT_EQ(headless_window(main).cursor, WSYS_CURSOR_WAIT);
  set_cursor_mode(2);
  EXPECT_EQ(headless_window(main).cursor, WSYS_CURSOR_NONE);
  set_cursor_mode(7);
  EXPECT_EQ(mouse_cursor_loads(), 3u);
  set_cursor_mode(0);
  EXPECT_EQ(mouse_cursor_loads(), 4u);
  toolkit().drag_active = toolkit().drag_moved = true;
  update_mouse_cursor(main);
  EXPECT_EQ(headless_window(main).cursor, WSYS_CURSOR_NO);
  set_drop_accepted(true);
  update_mouse_cursor(main);
  EXPECT_EQ(headless_window(main).cursor, WSYS_CURSOR_HAND);
  toolkit().drag_active = toolkit().drag_moved = false;
  toolkit().cursor = WSYS_CURSOR_IBEAM;
  update_mouse_cursor(main);
  EXPECT_EQ(headless_window(main).cursor, WSYS_CURSOR_IBEAM);
  EXPECT_EQ(mouse_cursor_loads(), 7u);
}

// The main window's client area: 784 x 561 at (108, 81); its centre (500, 361).
TEST_F(ClientInput, CameraDragYawPitchZoomAndPan) {
  int32_t w, h;
  get_main_client_size(w, h, false);
  EXPECT_EQ(w, 784);
  EXPECT_EQ(h, 561);
  world.yaw = 0.5f;
  world.pitch = 0.1f;
  world.distance = 5000;
  start_camera_drag(false);
  camera_drag d = camera_drag_snapshot();
  EXPECT_TRUE(d.active);
  EXPECT_EQ(d.fixed_x, 500);
  EXPECT_EQ(d.fixed_y, 361);
  EXPECT_EQ(d.origin_x, 392);
  EXPECT_EQ(d.origin_y, 280);
  ASSERT_FALSE(world.warps.empty());
  EXPECT_EQ(world.warps.back(), std::make_pair(500, 361));
  ASSERT_FALSE(world.posts.empty());
  EXPECT_EQ(world.posts.back(), CODE_CURSOR_HIDDEN);

  // Ten pixels right: five degrees of yaw; twenty down: zoom by 20 * 23000 / 561.
  world.query = true;
  world.pointer_x = 510;
  world.pointer_y = 381;
  recentre_mouse_cursor(402, 300);
  EXPECT_FLOAT_EQ(world.set_yaw, 0.5f + 10 * std::numbers::pi_v<float> / 360);
  EXPECT_FLOAT_EQ(world.set_distance, 5000 + 20 * 23000.0f / 561);
  EXPECT_EQ(world.set_pitch, -100);
  d = camera_drag_snapshot();
  EXPECT_EQ(d.origin_x, 382);  // the pointer went back to the centre
  EXPECT_EQ(d.origin_y, 260);
  EXPECT_EQ(world.warps.back(), std::make_pair(500, 361));

  // Far up: the origin is held where the distance reaches 0.
  world.pointer_x = 500;
  world.pointer_y = 361;
  recentre_mouse_cursor(392, -1000);
  d = camera_drag_snapshot();
  // upper = y + trunc(561 / 23000 * 5000) = -1000 + 121
  EXPECT_EQ(d.origin_y, -1000 + 121);
  EXPECT_NEAR(world.set_distance, 5000 - 121 * 23000.0f / 561, 0.01f);
  // Far down: held where it reaches 23000; lower = y + trunc(561 / 23000 * -18000) = y - 439.
  recentre_mouse_cursor(392, 5000);
  d = camera_drag_snapshot();
  EXPECT_EQ(d.origin_y, 5000 - 439);
  EXPECT_NEAR(world.set_distance, 5000 + 439 * 23000.0f / 561, 0.01f);

  // Ctrl at the start: pitch in place of the zoom.
  note_key_event_modifiers(KEY_IS_KEY | KEY_CTRL | 0x11);
  world.set_distance = -100;
  start_camera_drag(false);
  recentre_mouse_cursor(392, 290);
  EXPECT_FLOAT_EQ(world.set_pitch, 0.1f + 10 * std::numbers::pi_v<float> / 360);
  EXPECT_EQ(world.set_distance, -100);

  // Shift at the start: pan sums.
  note_key_event_modifiers(KEY_IS_KEY | KEY_SHIFT | 0x10);
  world.set_yaw = -100;
  start_camera_drag(false);
  recentre_mouse_cursor(402, 285);
  recentre_mouse_cursor(405, 285);
  int32_t px = 0, py = 0;
  ASSERT_TRUE(take_camera_pan(px, py));
  EXPECT_EQ(px, -13);
  EXPECT_EQ(py, 5);
  EXPECT_FALSE(take_camera_pan(px, py));
  EXPECT_EQ(world.set_yaw, -100);
}

TEST_F(ClientInput, MouseQueueHolds32AndAnswersTheLastPositionWhenEmpty) {
  for (int i = 0; i < MOUSE_QUEUE_SIZE; i++) {
    mouse_record r;
    r.x = i;
    r.buttons[0] = uint8_t(i % 2);
    EXPECT_TRUE(queue_mouse_record(r));
  }
  mouse_record extra;
  extra.x = 99;
  extra.buttons[0] = 1;
  EXPECT_FALSE(queue_mouse_record(extra));
  for (int i = 0; i < MOUSE_QUEUE_SIZE; i++) EXPECT_EQ(take_mouse_record().x, i);
  note_mouse_position(40, 50);
  const mouse_record empty = take_mouse_record();
  EXPECT_EQ(empty.x, 40);
  EXPECT_EQ(empty.y, 50);
  EXPECT_EQ(empty.buttons[0], 1);  // the dropped record's press still holds
}

TEST_F(ClientInput, MiddleButtonSendsKindThirteenOnChangesOnly) {
  std::vector<main_event> events;
  static std::vector<main_event>* sink;
  sink = &events;
  set_main_event_procedure([](main_event* e) { sink->push_back(*e); });
  notify_middle_button(true);
  notify_middle_button(true);
  notify_middle_button(false);
  notify_middle_button(false);
  set_main_event_procedure(nullptr);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, 13);
  EXPECT_EQ(events[0].code, 1u);
  EXPECT_EQ(events[1].code, 0u);
  EXPECT_EQ(drive_letter_from_mask(0), 'A' + 26);
  EXPECT_EQ(drive_letter_from_mask(0x14), 'C');
  EXPECT_EQ(drive_letter_from_mask(1u << 25), 'Z');
}

TEST_F(ClientInput, FrameStepTouchesAnObjectWithItsHitPoint) {
  world.find_result = 0;
  world.found.kind = TARGET_OBJECT;
  world.found.part = 2;
  world.found.local[0] = 1.5f;
  world.found.local[1] = -7.5f;
  world.found.local[2] = 10.4f;
  world.found.local_known = true;
  world.point_known = true;
  world.point.known = true;
  world.point.object_id = 4321;
  for (int i = 0; i < 12; i++) world.point.packed[i] = uint8_t(0x40 + i);
  const uint8_t press[5] = {1, 0, 0, 0, 0}, none[5] = {};
  treat_mouse_frame(10, 20, press);
  treat_mouse_frame(10, 20, press);  // still held: no second touch
  treat_mouse_frame(10, 20, none);
  auto touches = jobs_of(REQUEST_TYPE_EVENT_TOUCH);
  ASSERT_EQ(touches.size(), 1u);
  const std::vector<uint8_t>& j = touches[0].bytes;
  EXPECT_EQ(touches[0].channel, 2);
  ASSERT_EQ(j.size(), 33u);
  EXPECT_EQ(load_u32(j.data() + 4), 4321u);
  EXPECT_EQ(j[8], 2);
  EXPECT_EQ(j[9], 0x40);
  EXPECT_EQ(j[20], 0x4B);
  EXPECT_EQ(int32_t(load_u32(j.data() + 21)), 2);
  EXPECT_EQ(int32_t(load_u32(j.data() + 25)), -8);
  EXPECT_EQ(int32_t(load_u32(j.data() + 29)), 10);
  // Too far for the place's touch rule, refused by the world, or the client
  // may not act yet: no touch.
  world.rule_flags = 0x400;
  world.touch_distance = 1000;
  world.point.distance_from_avatar = 1001;
  treat_mouse_frame(10, 20, press);
  treat_mouse_frame(10, 20, none);
  world.rule_flags = 0;
  world.refused = true;
  treat_mouse_frame(10, 20, press);
  treat_mouse_frame(10, 20, none);
  world.refused = false;
  world.may_act = false;
  treat_mouse_frame(10, 20, press);
  treat_mouse_frame(10, 20, none);
  EXPECT_EQ(jobs_of(REQUEST_TYPE_EVENT_TOUCH).size(), 1u);
}

TEST_F(ClientInput, FrameStepShootsClicksAvatarsAndOpensMenus) {
  const uint8_t press[5] = {1, 0, 0, 0, 0}, none[5] = {};
  auto click = [&] {
    treat_mouse_frame(5, 5, press);
    treat_mouse_frame(5, 5, none);
  };
  // Combat mode: a miss on the ground, a hit within the arm range.
  set_combat_mode(true);
  world.find_result = 0;
  world.found.kind = TARGET_GROUND;
  click();
  world.found.kind = TARGET_AVATAR;
  world.found.session = 0x0102;
  world.avatar_from_ray = 1000;
  click();
  set_arm_range(500);
  click();  // out of range: nothing
  set_arm_range(1024);
  world.avatar_own = true;
  click();  // the user's own avatar: nothing
  world.avatar_own = false;
  auto shots = jobs_of(REQUEST_TYPE_SHOT);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[0].bytes, (std::vector<uint8_t>{0x3C, 0x0E, 0x6A, 0, 0, 0, 0}));
  EXPECT_EQ(shots[1].bytes, (std::vector<uint8_t>{0x3C, 0x0E, 0x6A, 0, 1, 2, 1}));
  EXPECT_EQ(shots[1].channel, 6);
  set_combat_mode(false);

  // Sitting without a stop menu: the avatar click job.
  world.sits = true;
  click();
  auto clicks = jobs_of(REQUEST_TYPE_EVENT_CLICK_AVATAR);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].bytes, (std::vector<uint8_t>{0x34, 0x0B, 0x20, 0, 2, 1, 0, 0, 0}));
  // A stop menu shown, or standing: the avatar menu (31504).
  set_stop_menu_shown(true);
  world.posts.clear();
  click();
  EXPECT_EQ(world.posts, (std::vector<uint16_t>{CODE_AVATAR_MENU}));
  set_stop_menu_shown(false);
  // A worn attachment: touched by its attachment id.
  world.found.slot = 3;
  click();
  auto touches = jobs_of(REQUEST_TYPE_EVENT_TOUCH);
  ASSERT_EQ(touches.size(), 1u);
  EXPECT_EQ(load_u32(touches[0].bytes.data() + 4), 0x80000000u + 0x0102u * 256u + 3u);
  // The user's own attachment seen by the camera.
  world.found.kind = TARGET_OWN_ATTACHMENT;
  world.found.slot = 7;
  world.own_hit = true;
  world.own_local[0] = 0.4f;
  world.own_local[1] = 5.5f;
  world.own_local[2] = -1.5f;
  click();
  touches = jobs_of(REQUEST_TYPE_EVENT_TOUCH);
  ASSERT_EQ(touches.size(), 2u);
  EXPECT_EQ(load_u32(touches[1].bytes.data() + 4), 0x80000000u + 77u * 256u + 7u);
  EXPECT_EQ(int32_t(load_u32(touches[1].bytes.data() + 21)), 0);
  EXPECT_EQ(int32_t(load_u32(touches[1].bytes.data() + 25)), 6);
  EXPECT_EQ(int32_t(load_u32(touches[1].bytes.data() + 29)), -2);

  // Right click: the context menu of the target's kind; drop: 31000 + kind.
  world.posts.clear();
  world.found.kind = TARGET_OBJECT;
  const uint8_t right[5] = {0, 0, 1, 0, 0};
  treat_mouse_frame(5, 5, right);
  world.point_known = true;
  world.point.known = true;
  world.point.object_id = 55;
  const uint8_t drop[5] = {0, 0, 0, 1, 0};
  treat_mouse_frame(5, 5, drop);
  const uint8_t pending[5] = {0, 0, 0, 0, 1};
  treat_mouse_frame(5, 5, pending);
  world.find_result = -1;
  treat_mouse_frame(5, 5, right);
  EXPECT_EQ(world.posts, (std::vector<uint16_t>{32003, 31003, 32000}));
  EXPECT_EQ(world.pending_object, (std::vector<uint32_t>{55}));
  EXPECT_EQ(last_context_ray().start.x, 5.0f);
}

TEST_F(ClientInput, AltOrTheMiddleButtonDragsTheCameraUntilBothButtonsAreUp) {
  world.find_result = 0;
  world.found.kind = TARGET_OBJECT;
  const uint8_t middle[5] = {0, 1, 0, 0, 0}, left[5] = {1, 0, 0, 0, 0}, none[5] = {};
  treat_mouse_frame(5, 5, middle);
  EXPECT_TRUE(camera_drag_snapshot().active);
  EXPECT_TRUE(camera_drag_snapshot().middle);
  treat_mouse_frame(5, 5, middle);
  treat_mouse_frame(5, 5, none);
  EXPECT_FALSE(camera_drag_snapshot().active);
  EXPECT_EQ(world.posts, (std::vector<uint16_t>{CODE_CURSOR_HIDDEN, CODE_CURSOR_NORMAL}));
  note_key_event_modifiers(KEY_IS_KEY | KEY_ALT | 0x12);
  treat_mouse_frame(5, 5, left);
  EXPECT_TRUE(camera_drag_snapshot().active);
  EXPECT_EQ(camera_drag_snapshot().modifiers, KEY_ALT);
  // Ctrl joins: the drag starts again from here.
  note_key_event_modifiers(KEY_IS_KEY | KEY_ALT | KEY_CTRL | 0x11);
  treat_mouse_frame(5, 5, left);
  EXPECT_EQ(camera_drag_snapshot().modifiers, KEY_ALT | KEY_CTRL);
  treat_mouse_frame(5, 5, none);
  EXPECT_FALSE(camera_drag_snapshot().active);
  EXPECT_TRUE(jobs_of(REQUEST_TYPE_EVENT_TOUCH).empty());
}

// The world's mouse-look decides: a target starts the drag (after the
// world turned the camera), none leaves the camera alone.
bool look_answer = false;
std::vector<bool> look_calls;
bool fake_mouse_look(bool middle) {
  look_calls.push_back(middle);
  if (look_answer) start_camera_drag(middle);
  return look_answer;
}

TEST_F(ClientInput, MouseLookHookStartsTheDragOnlyOnATarget) {
  client_input_hooks h = fake_hooks();
  h.start_mouse_look = fake_mouse_look;
  set_client_input_hooks(h);
  world.find_result = 0;
  world.found.kind = TARGET_GROUND;
  look_calls.clear();
  const uint8_t middle[5] = {0, 1, 0, 0, 0}, none[5] = {};
  look_answer = false;
  treat_mouse_frame(5, 5, middle);
  treat_mouse_frame(5, 5, middle);  // held: asked once per press
  EXPECT_FALSE(camera_drag_snapshot().active);
  treat_mouse_frame(5, 5, none);
  look_answer = true;
  treat_mouse_frame(5, 5, middle);
  EXPECT_TRUE(camera_drag_snapshot().active);
  EXPECT_EQ(look_calls, (std::vector<bool>{true, true}));
  treat_mouse_frame(5, 5, none);
  EXPECT_FALSE(camera_drag_snapshot().active);
}

TEST_F(ClientInput, MainWindowMiddleButtonAltRawCentringAndCursor) {
  std::vector<main_event> events;
  static std::vector<main_event>* sink;
  sink = &events;
  set_main_event_procedure([](main_event* e) { sink->push_back(*e); });
  auto send = [&](uint32_t kind, uint32_t held = 0) {
    wsys_message m;
    m.kind = kind;
    m.x = 30;
    m.y = 40;
    m.held = held;
    return headless_send(main, m);
  };
  send(WSYS_MBUTTON_DOWN);
  send(WSYS_MOUSE_MOVE, WSYS_HELD_MIDDLE);
  send(WSYS_MBUTTON_UP);
  send(WSYS_MOUSE_MOVE, WSYS_HELD_MIDDLE);  // a move that still holds it
  int middles = 0;
  for (const main_event& e : events)
    if (e.kind == MAIN_EVENT_MIDDLE_BUTTON) middles++;
  EXPECT_EQ(middles, 3);
  // Activation going to another program's window drops the Alt byte.
  note_key_modifiers(WSYS_HELD_ALT);
  wsys_message a;
  a.kind = WSYS_ACTIVATE;
  a.active = 0;
  a.other = 0;
  headless_send(main, a);
  EXPECT_FALSE(current_key_modifiers().alt);
  // Raw motion: relative events and the pointer back at the centre.
  events.clear();
  world.warps.clear();
  main_window_raw_mouse(5, -3, 0x1, 0);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, MAIN_EVENT_RAW_MOTION);
  EXPECT_EQ(events[1].kind, MAIN_EVENT_RAW_LEFT);
  EXPECT_EQ(world.warps, (std::vector<std::pair<int32_t, int32_t>>{{500, 361}}));
  // A hovering drag: NO until the client accepts the drop; each hit test clears it.
  toolkit().drag_active = toolkit().drag_moved = true;
  set_drop_accepted(true);
  send(WSYS_HIT_TEST);
  update_mouse_cursor(main);
  EXPECT_EQ(headless_window(main).cursor, WSYS_CURSOR_NO);
  toolkit().drag_active = toolkit().drag_moved = false;
  set_main_event_procedure(nullptr);
}

// The render thread's frame step and the main thread's drag steps and keys
// share the drag, the walk keys and the queue only under their locks.
TEST_F(ClientInput, FrameStepAndMainThreadRunTogether) {
  static std::atomic<int> posts{0}, warps{0};
  client_input_hooks h;
  h.may_act_on_world = [] { return true; };
  h.post_main_code = [](uint16_t) { posts++; };
  h.warp_pointer = [](int32_t, int32_t) { warps++; };
  set_client_input_hooks(h);
  note_main_client_area();
  std::atomic<bool> stop{false};
  // The render thread goes on until the main thread's presses reached it, so a
  // render thread that ran ahead of a descheduled main thread still sees them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::thread render([&] {
    for (int i = 0; i < 2000 || ((posts == 0 || warps == 0) &&
                                 std::chrono::steady_clock::now() < deadline);
         i++) {
      mouse_record r = take_mouse_record();
      treat_mouse_frame(r.x, r.y, r.buttons);
      (void)move_key_snapshot();
      (void)key_axes_snapshot();
    }
    stop = true;
  });
  uint32_t n = 0;
  while (!stop) {
    mouse_record r;
    r.x = int32_t(n % 50);
    r.buttons[1] = uint8_t(n / 7 % 2);
    (void)queue_mouse_record(r);
    recentre_mouse_cursor(int32_t(n % 90), int32_t(n % 70));
    note_main_client_area();
    treat_move_key((n % 3 ? KEY_IS_KEY : KEY_IS_KEY | KEY_RELEASED) | 0x26);
    update_key_axes(KEY_IS_KEY | 0x25);
    n++;
  }
  render.join();
  EXPECT_GT(posts.load(), 0);
  EXPECT_GT(warps.load(), 0);
}

}  // namespace

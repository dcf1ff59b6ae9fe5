// The avatar, seat and vehicle events on their own (the channel rows are
// tested through the dispatch in tests/client/channels): the seat pose,
// driving, the stand-up, the pushes, the blocking list, the earthquake, the
// teleport, the area window, and the object lookups over a scene world of
// the recording renderer.
#include "client/world/avatar_events.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "client/world/avatar_messages.h"
#include "client/world/container_wishes.h"
#include "client/world/own_moves.h"
#include "client/world/scene_world.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "tests/client/world/two_part_object.h"
#include "core/trace.h"
#include "render/recording_renderer.h"

namespace {

constexpr world_area AREA{3, 4};
constexpr uint32_t OBJECT_ID = 500;
constexpr uint16_t OBJECT_NUMBER = 2;

std::vector<uint8_t> job_of(size_t size) { return std::vector<uint8_t>(size, 0); }

void store_floats(std::vector<uint8_t>& j, size_t at, float a, float b, float c) {
  store_f32(j.data() + at, a);
  store_f32(j.data() + at + 4, b);
  store_f32(j.data() + at + 8, c);
}

std::vector<uint8_t> sit_job(uint32_t object, uint16_t part, const float offset[3],
                             const float angle[3]) {
  auto j = job_of(SIT_SIZE);
  store_u32(j.data() + 4, object);
  store_u16(j.data() + 8, part);
  store_floats(j, 10, offset[0], offset[1], offset[2]);
  store_floats(j, 22, angle[0], angle[1], angle[2]);
  return j;
}

seat_record seat_copy() {
  checked_lock hold(seat_state_lock);
  return seat;
}

// What the hooks saw.
struct seen {
  static inline std::vector<std::vector<uint8_t>> teleports;
  static inline std::vector<uint16_t> departed;
  static inline std::vector<uint32_t> flags;
  static inline std::vector<std::pair<int32_t, int32_t>> window_calls;  // code -1: opened
  static inline bool area_window_open = false;
  static inline int seat_display_cleared = 0;
  static inline bool seat_lock_held_while_clearing = false;
  static inline uint8_t blocked_user = 0xEE;
  static inline uint32_t now = 1000;
  static inline uint8_t published[POSITION_AND_HEADING_SIZE] = {};
};

avatar_event_hooks test_hooks() {
  avatar_event_hooks h;
  h.is_user_blocked = [](const uint8_t u[16]) { return u[0] == seen::blocked_user; };
  h.published_position = [](uint8_t out[POSITION_AND_HEADING_SIZE]) {
    std::memcpy(out, seen::published, POSITION_AND_HEADING_SIZE);
  };
  h.set_teleport_target = [](const uint8_t p[POSITION_AND_HEADING_SIZE]) {
    seen::teleports.emplace_back(p, p + POSITION_AND_HEADING_SIZE);
  };
  h.clear_seat_display = [] {
    ++seen::seat_display_cleared;
    seen::seat_lock_held_while_clearing = seat_state_lock.held_here();
  };
  h.remember_departed_avatar = [](uint16_t id) { seen::departed.push_back(id); };
  h.set_blocking_flags = [](uint32_t f) { seen::flags.push_back(f); };
  h.is_dialog_open = [](int32_t d) { return d == AREA_WINDOW_DIALOG && seen::area_window_open; };
  h.post_to_dialog = [](int32_t d, int32_t code) { seen::window_calls.push_back({d, code}); };
  h.open_dialog = [](int32_t d) {
    seen::window_calls.push_back({d, -1});
    seen::area_window_open = true;
  };
  h.tick = [] { return seen::now; };
  return h;
}

struct avatar_events_test : ::testing::Test {
  recording_renderer r;
  std::filesystem::path trace_file = std::filesystem::path(::testing::TempDir()) /
                                     ("avatar_events_" + std::to_string(::getpid()) + ".tra");
  void SetUp() override {
    std::filesystem::remove(trace_file);
    trace_reset_for_tests();
    trace_open(trace_file.c_str(), trace_size_limit, false, false, false);
    render_attach(&r);
    clear_world_tables();
    clear_container_wishes();
    scene_deferred_releases() = {};
    clear_own_moves();
    clear_avatar_events();
    clear_avatar_messages();
    clear_avatar_commands();
    seen::teleports.clear();
    seen::departed.clear();
    seen::flags.clear();
    seen::window_calls.clear();
    seen::area_window_open = false;
    seen::seat_display_cleared = 0;
    seen::seat_lock_held_while_clearing = false;
    seen::now = 1000;
    std::memset(seen::published, 0, sizeof seen::published);
    set_avatar_event_hooks(test_hooks());
  }
  void TearDown() override {
    set_avatar_event_hooks(avatar_event_hooks{});
    clear_world_tables();
    clear_container_wishes();
    clear_own_moves();
    clear_avatar_events();
    clear_avatar_messages();
    clear_avatar_commands();
    render_attach(nullptr);
    trace_reset_for_tests();
    std::filesystem::remove(trace_file);
  }
  std::string traced() {
    std::ifstream f(trace_file);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

// ---- Seat ------------------------------------------------------------------------

TEST_F(avatar_events_test, sit_stores_the_part_minus_one_the_offset_x_z_y_and_the_euler_order) {
  {
    checked_lock hold(seat_state_lock);
    seat.camera_stability = 9;
  }
  const float offset[3] = {1.2345f, -0.5f, 0.25f};  // x, y, z metres
  const float angle[3] = {90, 0, 0};
  ASSERT_EQ(treat_event_sit(2, 5, sit_job(77, 1, offset, angle)), 0);
  seat_record s = seat_copy();
  EXPECT_EQ(s.seat.seated, 1);
  EXPECT_EQ(s.seat.driving, 0);
  EXPECT_EQ(s.seat.seat_object_id, 77u);
  EXPECT_EQ(s.seat.seat_part, 0);
  EXPECT_EQ(s.seat.seat_offset[0], 1235);  // x, rounded
  EXPECT_EQ(s.seat.seat_offset[1], 250);   // z
  EXPECT_EQ(s.seat.seat_offset[2], -500);  // y
  EXPECT_EQ(s.camera_stability, 0u);
  quaternion q;
  quaternion_from_euler(0, M_PI / 2, 0, q);
  uint64_t expected;
  quaternion_compress(q, expected);
  EXPECT_EQ(s.seat.seat_rotation, expected);

  // Three different angles: yaw from the third, pitch from the first, roll
  // from the second.
  const float angles[3] = {10, 20, 30};
  ASSERT_EQ(treat_event_sit(2, 5, sit_job(78, 3, offset, angles)), 0);
  const double d = 0.017453292519943295;
  quaternion_from_euler(30 * d, 10 * d, 20 * d, q);
  quaternion_compress(q, expected);
  s = seat_copy();
  EXPECT_EQ(s.seat.seat_rotation, expected);
  EXPECT_EQ(s.seat.seat_part, 2);
  EXPECT_GT(s.seat.change_number, 0u);
}

TEST_F(avatar_events_test, seat_offsets_beyond_int16_saturate_and_non_finite_ones_are_zero) {
  struct row {
    float metres;
    int16_t mm;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const row rows[] = {
      {32.767f, 32767}, {32.768f, 32767},  {40.0f, 32767},   {1e30f, 32767}, {inf, 32767},
      {-32.768f, -32768}, {-40.0f, -32768}, {-inf, -32768}, {std::nanf(""), 0}, {0.0005f, 1},
  };
  const float angle[3] = {0, 0, 0};
  for (const row& r : rows) {
    const float offset[3] = {r.metres, r.metres, r.metres};
    ASSERT_EQ(treat_event_sit(2, 5, sit_job(1, 1, offset, angle)), 0);
    seat_record s = seat_copy();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.seat.seat_offset[i], r.mm) << r.metres;
  }
}

TEST_F(avatar_events_test, each_seat_change_takes_the_next_change_number) {
  auto number = [] { return seat_copy().seat.change_number; };
  const float zero[3] = {0, 0, 0};
  ASSERT_EQ(treat_event_sit(2, 5, sit_job(1, 1, zero, zero)), 0);
  uint32_t a = number();
  ASSERT_EQ(treat_event_control_vehicle(2, 5, job_of(CONTROL_VEHICLE_SIZE)), 0);
  uint32_t b = number();
  ASSERT_EQ(treat_event_set_camera_stability(2, 5, job_of(SET_CAMERA_STABILITY_SIZE)), 0);
  uint32_t c = number();
  ASSERT_EQ(treat_event_unsit(2, 5, job_of(UNSIT_SIZE)), 0);
  uint32_t e = number();
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b + 1);
  EXPECT_EQ(e, c + 1);
}

TEST_F(avatar_events_test, control_vehicle_drives_only_while_seated) {
  auto control = [](uint8_t flag) {
    auto j = job_of(CONTROL_VEHICLE_SIZE);
    j[4] = flag;
    j[5] = 0x55;
    j[947] = 0x77;
    return j;
  };
  ASSERT_EQ(treat_event_control_vehicle(2, 5, control(1)), 0);
  seat_record s = seat_copy();
  EXPECT_EQ(s.seat.driving, 0) << "standing: the flag does not start driving";
  EXPECT_EQ(s.driving_grace, 0);
  EXPECT_EQ(s.seat.driving_parameters[0], 1);
  EXPECT_EQ(s.seat.driving_parameters[1], 0x55);
  EXPECT_EQ(s.seat.driving_parameters[943], 0x77);

  const float zero[3] = {0, 0, 0};
  ASSERT_EQ(treat_event_sit(2, 5, sit_job(1, 1, zero, zero)), 0);
  ASSERT_EQ(treat_event_control_vehicle(2, 5, control(1)), 0);
  s = seat_copy();
  EXPECT_EQ(s.seat.driving, 1);
  EXPECT_EQ(s.driving_grace, DRIVING_GRACE_FRAMES);
  ASSERT_EQ(treat_event_control_vehicle(2, 5, control(0)), 0);
  EXPECT_EQ(seat_copy().seat.driving, 0);
  EXPECT_EQ(seat_copy().seat.seated, 1);
}

TEST_F(avatar_events_test, unsit_keeps_the_published_position_and_clears_the_display_outside_the_lock) {
  const float zero[3] = {0, 0, 0};
  ASSERT_EQ(treat_event_sit(2, 5, sit_job(1, 1, zero, zero)), 0);
  auto stability = job_of(SET_CAMERA_STABILITY_SIZE);
  store_u32(stability.data() + 4, 44);
  ASSERT_EQ(treat_event_set_camera_stability(2, 5, stability), 0);
  EXPECT_EQ(seat_copy().camera_stability, 44u);
  store_u32(seen::published, 7u << 24 | 1500u << 8);
  store_u32(seen::published + 4, 8u << 24 | 3000u << 8);
  store_u32(seen::published + 8, 2u << 24 | 2000u << 8);
  store_u16(seen::published + 12, 16384);  // a quarter turn
  world_position p{};
  EXPECT_FALSE(stand_up_position(p));
  ASSERT_EQ(treat_event_unsit(2, 5, job_of(UNSIT_SIZE)), 0);
  seat_record s = seat_copy();
  EXPECT_EQ(s.seat.seated, 0);
  EXPECT_EQ(s.seat.driving, 0);
  EXPECT_EQ(s.camera_stability, 0u);
  EXPECT_EQ(s.camera_command, CAMERA_COMMAND_STAND_UP);
  ASSERT_TRUE(stand_up_position(p));
  EXPECT_FLOAT_EQ(p.x, 1500);
  EXPECT_FLOAT_EQ(p.z, 3000);
  EXPECT_FLOAT_EQ(p.y, 2000);
  EXPECT_EQ(p.area_x, 7);
  EXPECT_EQ(p.area_z, 8);
  EXPECT_EQ(p.level, 2);
  EXPECT_NEAR(p.orientation.y, std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(p.orientation.w, std::sqrt(0.5), 1e-6);
  EXPECT_EQ(seen::seat_display_cleared, 1);
  EXPECT_FALSE(seen::seat_lock_held_while_clearing);
}

// ---- Pushes ----------------------------------------------------------------------

std::vector<uint8_t> push_avatar(uint8_t user, float x, float y, float z, uint8_t clamp) {
  auto j = job_of(PUSH_AVATAR_SIZE);
  j[4] = user;
  store_floats(j, 20, x, y, z);
  j[32] = clamp;
  return j;
}

TEST_F(avatar_events_test, pushes_add_up_and_and_their_clamp_until_taken) {
  ASSERT_EQ(treat_event_push_avatar(0, 5, push_avatar(1, 100, 200, -300, 1)), 0);
  ASSERT_EQ(treat_event_push_avatar(0, 5, push_avatar(2, 10, 20, 30, 1)), 0);
  float v[3];
  uint8_t clamp;
  take_own_push(v, clamp);
  EXPECT_FLOAT_EQ(v[0], 110);
  EXPECT_FLOAT_EQ(v[1], 220);
  EXPECT_FLOAT_EQ(v[2], -270);
  EXPECT_EQ(clamp, 1);
  ASSERT_EQ(treat_event_push_avatar(0, 5, push_avatar(1, 1, 1, 1, 0)), 0);
  ASSERT_EQ(treat_event_push_avatar(0, 5, push_avatar(1, 1, 1, 1, 1)), 0);
  take_own_push(v, clamp);
  EXPECT_FLOAT_EQ(v[0], 2);
  EXPECT_EQ(clamp, 0);
  take_own_push(v, clamp);
  EXPECT_FLOAT_EQ(v[0], 0);
  EXPECT_EQ(clamp, 1) << "the take sets the clamp back";
}

TEST_F(avatar_events_test, a_push_from_a_blocked_user_or_of_a_non_finite_velocity_is_dropped) {
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  ASSERT_EQ(treat_event_push_avatar(0, 5, push_avatar(seen::blocked_user, 100, 0, 0, 0)), 0);
  ASSERT_EQ(treat_event_push_avatar(0, 5, push_avatar(1, nan, 0, 0, 0)), 0);
  ASSERT_EQ(treat_event_push_avatar(0, 5, push_avatar(1, 0, inf, 0, 0)), 0);
  ASSERT_EQ(treat_event_push_avatar(0, 5, push_avatar(1, 0, 0, -inf, 0)), 0);
  float v[3];
  uint8_t clamp;
  take_own_push(v, clamp);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[2], 0);
  EXPECT_EQ(clamp, 1);
  std::string t = traced();
  size_t lines = 0;
  for (size_t at = t.find("warning: push of a non-finite velocity - dropped"); at != std::string::npos;
       at = t.find("warning: push of a non-finite velocity - dropped", at + 1))
    ++lines;
  EXPECT_EQ(lines, 3u) << t;
}

TEST_F(avatar_events_test, an_absurd_push_or_one_that_would_make_the_sum_absurd_is_dropped_whole) {
  // Pushes relay other clients' numbers: 10^6 mm/s per axis is the most taken.
  ASSERT_EQ(treat_event_push_avatar(0, 5, push_avatar(1, 3e38f, 1, 0, 0)), 0);
  ASSERT_EQ(treat_event_push_avatar(0, 5, push_avatar(1, 0, -1.5e6f, 0, 0)), 0);
  ASSERT_EQ(treat_event_push_avatar(0, 5, push_avatar(1, 6e5f, 1, 0, 1)), 0);
  ASSERT_EQ(treat_event_push_avatar(0, 5, push_avatar(1, 6e5f, 2, 0, 0)), 0);  // x would pass 10^6
  ASSERT_EQ(treat_event_push_avatar(0, 5, push_avatar(1, -1e6f, 0, 1e6f, 1)), 0);  // at the bound
  float v[3];
  uint8_t clamp;
  take_own_push(v, clamp);
  EXPECT_EQ(v[0], 6e5f - 1e6f);
  EXPECT_EQ(v[1], 1) << "none of the dropped pushes' components is added";
  EXPECT_EQ(v[2], 1e6f);
  EXPECT_EQ(clamp, 1) << "nor their clamp";
  EXPECT_NE(traced().find("warning: push beyond 1e+06 mm/s - dropped"), std::string::npos);
  EXPECT_NE(traced().find("warning: pushes beyond 1e+06 mm/s together - dropped"), std::string::npos);
}

std::vector<uint8_t> push_vehicle(float fx, float fy, float fz, float px, float py, float pz) {
  auto j = job_of(PUSH_VEHICLE_SIZE);
  store_floats(j, 4, fx, fy, fz);
  store_floats(j, 16, px, py, pz);
  return j;
}

TEST_F(avatar_events_test, a_vehicle_push_counts_only_while_driving_and_adds_point_cross_impulse) {
  ASSERT_EQ(treat_event_push_vehicle(0, 5, push_vehicle(1, 2, 3, 4, 5, 6)), 0);
  float linear[3], angular[3];
  take_vehicle_push(linear, angular);
  EXPECT_EQ(linear[0], 0) << "not driving";
  {
    checked_lock hold(seat_state_lock);
    seat.seat.seated = seat.seat.driving = 1;
  }
  ASSERT_EQ(treat_event_push_vehicle(0, 5, push_vehicle(1, 2, 3, 4, 5, 6)), 0);
  ASSERT_EQ(treat_event_push_vehicle(0, 5, push_vehicle(0, 0, 1, 1, 0, 0)), 0);
  ASSERT_EQ(treat_event_push_vehicle(0, 5, push_vehicle(std::nanf(""), 0, 0, 0, 0, 0)), 0);
  ASSERT_EQ(treat_event_push_vehicle(
                0, 5, push_vehicle(1, 0, 0, 0, std::numeric_limits<float>::infinity(), 0)),
            0);
  take_vehicle_push(linear, angular);
  EXPECT_FLOAT_EQ(linear[0], 1);
  EXPECT_FLOAT_EQ(linear[1], 2);
  EXPECT_FLOAT_EQ(linear[2], 4);
  // (4, 5, 6) x (1, 2, 3) = (3, -6, 3); (1, 0, 0) x (0, 0, 1) = (0, -1, 0).
  EXPECT_FLOAT_EQ(angular[0], 3);
  EXPECT_FLOAT_EQ(angular[1], -7);
  EXPECT_FLOAT_EQ(angular[2], 3);
  take_vehicle_push(linear, angular);
  EXPECT_EQ(linear[0], 0);
  EXPECT_EQ(angular[1], 0);
  EXPECT_NE(traced().find("warning: vehicle push not finite - dropped"), std::string::npos);
}

TEST_F(avatar_events_test, an_absurd_vehicle_push_or_one_that_would_make_the_sum_absurd_is_dropped) {
  {
    checked_lock hold(seat_state_lock);
    seat.seat.seated = seat.seat.driving = 1;
  }
  // A real driver's impulse is at most mass 10^8 x 10^6 mm/s per axis; its
  // point an int32 word difference / 256, 2^23 mm.
  constexpr float I = 1e14f, P = 8388608.0f;
  const char* alone = "warning: vehicle push beyond 1e+14 or its point beyond 8.38861e+06 mm - dropped";
  const char* summed = "warning: vehicle pushes beyond 1e+14 together - dropped";
  struct push_case {
    float f[3], p[3];
    const char* trace;  // null: taken
  };
  const push_case cases[] = {
      {{3e38f, 0, 0}, {0, 0, 0}, alone},
      {{0, -3e38f, 0}, {1, 0, 0}, alone},
      {{0, 0, 1.01e14f}, {0, 0, 0}, alone},
      {{1, 0, 0}, {0, 3e38f, 0}, alone},
      {{1, 0, 0}, {0, 0, -8.5e6f}, alone},
      {{I, 0, 0}, {0, P, 0}, nullptr},  // at both bounds
      {{0, -I, 0}, {0, 0, -P}, nullptr},
      {{1e13f, 0, 0}, {0, 0, 0}, summed},  // x would pass 10^14
      {{-2e14f, 0, 0}, {0, 0, 0}, alone},
  };
  for (const push_case& c : cases) {
    const size_t before = traced().size();
    ASSERT_EQ(treat_event_push_vehicle(
                  0, 5, push_vehicle(c.f[0], c.f[1], c.f[2], c.p[0], c.p[1], c.p[2])),
              0);
    const std::string t = traced().substr(before);
    if (c.trace) {
      EXPECT_NE(t.find(c.trace), std::string::npos) << c.f[0] << " " << c.p[0] << "\n" << t;
    } else {
      EXPECT_EQ(t.find("dropped"), std::string::npos) << t;
    }
  }
  float linear[3], angular[3];
  take_vehicle_push(linear, angular);
  EXPECT_EQ(linear[0], I);
  EXPECT_EQ(linear[1], -I);
  EXPECT_EQ(linear[2], 0) << "none of the dropped pushes' components is added";
  // (0, P, 0) x (I, 0, 0) = (0, 0, -P I); (0, 0, -P) x (0, -I, 0) = (-P I, 0, 0).
  EXPECT_FLOAT_EQ(angular[0], -P * I);
  EXPECT_EQ(angular[1], 0);
  EXPECT_FLOAT_EQ(angular[2], -P * I);
  for (float a : angular) EXPECT_TRUE(std::isfinite(a));
}

// ---- Blockings -------------------------------------------------------------------

std::vector<uint8_t> blockings(uint32_t n, size_t entries, uint32_t flags_seed = 1) {
  auto j = job_of(BLOCKINGS_HEADER_SIZE + entries * BLOCKING_ENTRY_SIZE);
  store_u32(j.data() + 4, n);
  for (size_t i = 0; i < entries; ++i) {
    uint8_t* e = j.data() + BLOCKINGS_HEADER_SIZE + i * BLOCKING_ENTRY_SIZE;
    store_u32(e, uint32_t(900 + i));
    e[4] = uint8_t(0xA0 + i);
    store_u32(e + 12, flags_seed << i);
    store_f32(e + 16, -1.0f - float(i));
    store_f32(e + 36, 3.0f + float(i));
  }
  return j;
}

TEST_F(avatar_events_test, blockings_replace_the_list_whole_and_hand_over_the_flags) {
  EXPECT_EQ(current_blockings(), nullptr);
  ASSERT_EQ(treat_event_blockings(2, 5, blockings(3, 3, 0x2)), 0);
  std::shared_ptr<const blocking_list> first = current_blockings();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 3u);
  EXPECT_EQ((*first)[1].object_id, 901u);
  EXPECT_EQ((*first)[1].kept[0], 0xA1);
  EXPECT_EQ((*first)[2].flags, 0x8u);
  EXPECT_FLOAT_EQ((*first)[2].minimum[0], -3);
  EXPECT_FLOAT_EQ((*first)[2].maximum[2], 5);
  EXPECT_EQ(current_blocking_flags(), 0x2u | 0x4u | 0x8u);
  EXPECT_EQ(seen::flags, (std::vector<uint32_t>{0xE}));

  ASSERT_EQ(treat_event_blockings(2, 5, blockings(0, 0)), 0);
  EXPECT_EQ(current_blockings()->size(), 0u);
  EXPECT_EQ(current_blocking_flags(), 0u) << "an empty list lifts every restriction";
  EXPECT_EQ(first->size(), 3u) << "a reader keeps the list it took";
}

TEST_F(avatar_events_test, blockings_over_eight_or_of_another_length_are_dropped) {
  ASSERT_EQ(treat_event_blockings(2, 5, blockings(8, 8)), 0);
  ASSERT_EQ(current_blockings()->size(), 8u);
  struct row {
    std::vector<uint8_t> job;
    const char* trace;
  };
  std::vector<row> rows = {
      {blockings(9, 9), "blocking count 9 out of range"},
      {blockings(0xFFFFFFFF, 1), "blocking count 4294967295 out of range"},
      {blockings(2, 3), "blocking list of bytes 128 out of range"},
      {blockings(3, 2), "blocking list of bytes 88 out of range"},
      {job_of(4), "blocking list of bytes 4 out of range"},
      {job_of(7), "blocking list of bytes 7 out of range"},
  };
  for (row& r : rows) {
    ASSERT_EQ(treat_event_blockings(2, 5, r.job), 0);
    EXPECT_EQ(current_blockings()->size(), 8u) << r.trace;
    EXPECT_NE(traced().find(r.trace), std::string::npos) << r.trace;
  }
  EXPECT_EQ(seen::flags.size(), 1u);
}

TEST_F(avatar_events_test, channel_threads_write_the_records_while_the_render_thread_takes_them) {
  constexpr int pushes = 3000;
  std::atomic<bool> done{false};
  std::thread channel0([&done] {
    for (int i = 0; i < pushes; ++i) (void)treat_event_push_avatar(0, 5, push_avatar(1, 1, 0, 0, 1));
    done = true;
  });
  std::thread channel2([] {
    const float zero[3] = {0, 0, 0};
    for (int i = 0; i < 500; ++i) {
      (void)treat_event_blockings(2, 5, blockings(uint32_t(i % 9), size_t(i % 9)));
      (void)treat_event_sit(2, 5, sit_job(1, 1, zero, zero));
      (void)treat_event_unsit(2, 5, job_of(UNSIT_SIZE));
    }
  });
  float total = 0;
  auto take = [&] {
    float v[3];
    uint8_t clamp;
    take_own_push(v, clamp);
    total += v[0];
    if (auto list = current_blockings()) EXPECT_LE(list->size(), 8u);
    world_position p;
    (void)stand_up_position(p);
    seat_record s = seat_copy();
    EXPECT_FALSE(s.seat.driving && !s.seat.seated);
  };
  while (!done) take();
  channel0.join();
  channel2.join();
  take();
  EXPECT_EQ(total, float(pushes)) << "every push taken exactly once";
}

// ---- Earthquake, teleport, area window, appearance, departures ----------------------

TEST_F(avatar_events_test, an_earthquake_ends_its_duration_after_now_held_to_the_int32_range) {
  struct row {
    float seconds;
    uint32_t end;
  };
  const row rows[] = {
      {2.5f, 3500},
      {0.0004f, 1000},
      {1e12f, 1000u + 2147483647u},
      {std::numeric_limits<float>::infinity(), 1000u + 2147483647u},
      {std::nanf(""), 1000},
      {-1.0f, 0},
  };
  for (const row& r : rows) {
    auto j = job_of(START_EARTHQUAKE_SIZE);
    store_i32(j.data() + 4, -7);
    store_f32(j.data() + 8, r.seconds);
    ASSERT_EQ(treat_event_start_earthquake(3, 5, j), 0);
    earthquake_state e = current_earthquake();
    EXPECT_EQ(e.end_time, r.end) << r.seconds;
    EXPECT_EQ(e.active, 1);
    EXPECT_EQ(e.strength, -7.0f);
    EXPECT_EQ(e.phase, 0);
    EXPECT_EQ(e.second_phase, 0);
  }
}

TEST_F(avatar_events_test, a_teleport_hands_the_position_and_heading_to_the_client_core) {
  auto j = job_of(TELEPORT_SIZE);
  for (size_t i = 4; i < TELEPORT_SIZE; ++i) j[i] = uint8_t(i);
  ASSERT_EQ(treat_event_teleport(4, 5, j), 0);
  ASSERT_EQ(seen::teleports.size(), 1u);
  EXPECT_EQ(seen::teleports[0], std::vector<uint8_t>(j.begin() + 4, j.end()));
}

TEST_F(avatar_events_test, area_information_opens_the_window_then_refreshes_it) {
  auto j = job_of(GET_AREA_INFO_SIZE);
  j[4] = 0x31;
  j[92] = 0x32;
  ASSERT_EQ(treat_event_get_area_info(2, 5, j), 0);
  EXPECT_EQ(copy_area_information(), j);
  j[92] = 0x33;
  ASSERT_EQ(treat_event_get_area_info(2, 5, j), 0);
  EXPECT_EQ(copy_area_information()[92], 0x33);
  using call = std::pair<int32_t, int32_t>;
  EXPECT_EQ(seen::window_calls, (std::vector<call>{{10, -1}, {10, 100}}));
}

TEST_F(avatar_events_test, appearance_events_post_their_kinds_with_the_fields_one_to_one) {
  auto attachment = job_of(NEW_ATTACHMENT_SIZE);
  store_u16(attachment.data() + 4, 301);
  store_u32(attachment.data() + 6, 31);
  attachment[10] = 0xB1;
  attachment[25] = 0xB2;
  auto animations = job_of(START_STOP_ATTACHMENT_ANIMATION_SIZE);
  store_u16(animations.data() + 4, 302);
  store_u32(animations.data() + 6, 4);
  animations[10] = 0xC1;
  animations[137] = 0xC2;
  auto override_slot = job_of(NEW_ANIMATION_OVERRIDE_SIZE);
  store_u16(override_slot.data() + 4, 303);
  store_u32(override_slot.data() + 6, 8);
  override_slot[10] = 0xD1;
  ASSERT_EQ(treat_event_new_attachment(2, 5, attachment), 0);
  ASSERT_EQ(treat_event_start_stop_attachment_animation(2, 5, animations), 0);
  ASSERT_EQ(treat_event_new_animation_override(2, 5, override_slot), 0);
  avatar_message m;
  ASSERT_TRUE(take_avatar_message(m));
  EXPECT_EQ(m.kind, uint32_t(AVATAR_MESSAGE_ATTACHMENT));
  EXPECT_EQ(m.avatar_id, 301);
  EXPECT_EQ(m.slot, 31u);
  EXPECT_EQ(m.sign[0], 0xB1);
  EXPECT_EQ(m.sign[15], 0xB2);
  ASSERT_TRUE(take_avatar_message(m));
  EXPECT_EQ(m.kind, uint32_t(AVATAR_MESSAGE_ATTACHMENT_ANIMATIONS));
  EXPECT_EQ(m.avatar_id, 302);
  EXPECT_EQ(m.slot, 4u);
  ASSERT_EQ(m.extra.size(), ATTACHMENT_ANIMATION_KEYS_SIZE);
  EXPECT_EQ(m.extra.front(), 0xC1);
  EXPECT_EQ(m.extra.back(), 0xC2);
  ASSERT_TRUE(take_avatar_message(m));
  EXPECT_EQ(m.kind, uint32_t(AVATAR_MESSAGE_ANIMATION_OVERRIDE));
  EXPECT_EQ(m.slot, 8u);
  EXPECT_EQ(m.sign[0], 0xD1);
  EXPECT_FALSE(take_avatar_message(m));
}

TEST_F(avatar_events_test, a_departure_goes_to_the_motion_table_and_the_departed_list) {
  auto j = job_of(AVATAR_DISCONNECTED_SIZE);
  store_u16(j.data() + 4, 4242);
  ASSERT_EQ(treat_event_avatar_disconnected(3, 5, j), 0);
  std::vector<uint8_t> command;
  ASSERT_TRUE(pop_avatar_command(command));
  EXPECT_EQ(load_u32(command.data()), uint32_t(AVATAR_QUEUE_REMOVE));
  EXPECT_EQ(load_u16(command.data() + 4), 4242);
  EXPECT_EQ(seen::departed, (std::vector<uint16_t>{4242}));
}

// ---- Object lookups --------------------------------------------------------------

// An object of two parts at (1000, 2000, 3000) mm in AREA, turned by yaw.
void load_object(double yaw = 0) { load_two_part_object(AREA, OBJECT_NUMBER, OBJECT_ID, yaw); }

packed_position object_plus(float dx_m, float dy_m, float dz_m) {
  auto mm = [](float m) { return uint32_t(int32_t(std::lround(double(m) * 1000.0)) * 256); };
  packed_position p;
  p.word[0] = (uint32_t(AREA.area_x) << 24 | 1000u << 8) + mm(dx_m);
  p.word[1] = (uint32_t(AREA.area_z) << 24 | 3000u << 8) + mm(dz_m);
  p.word[2] = (2000u << 8) + mm(dy_m);
  return p;
}

world_position position_at(float dx_m, float dy_m, float dz_m) {
  world_position w{};
  unpack_world_position(object_plus(dx_m, dy_m, dz_m), w);
  return w;
}

blocking_entry box(float min_x, float min_z, float min_y, float max_x, float max_z, float max_y) {
  blocking_entry e;
  e.object_id = OBJECT_ID;
  e.minimum[0] = min_x, e.minimum[1] = min_z, e.minimum[2] = min_y;
  e.maximum[0] = max_x, e.maximum[1] = max_z, e.maximum[2] = max_y;
  return e;
}

TEST_F(avatar_events_test, objects_are_found_by_id_with_their_place_position_and_parts) {
  uint16_t key = 1, slot = 1;
  EXPECT_EQ(find_object_world_position(OBJECT_ID, key, slot), -1);
  EXPECT_EQ(key, 0);
  EXPECT_EQ(slot, 0);
  uint64_t rotation = 5;
  packed_position p{{1, 2, 3}};
  EXPECT_EQ(find_object_or_clear(rotation, p, OBJECT_ID), -1);
  EXPECT_EQ(rotation, 0u);
  EXPECT_EQ(p.word[0], 0u);
  EXPECT_EQ(p.word[2], 0u);

  load_object();
  ASSERT_EQ(find_object_world_position(OBJECT_ID, key, slot), 0);
  EXPECT_EQ(key, 3 + 256 * 4);
  EXPECT_EQ(slot, OBJECT_NUMBER);
  ASSERT_EQ(find_object_or_clear(rotation, p, OBJECT_ID), 0);
  EXPECT_EQ(p.word[0], 3u << 24 | 1000u << 8);
  EXPECT_EQ(p.word[1], 4u << 24 | 3000u << 8);
  EXPECT_EQ(p.word[2], 2000u << 8);

  uint32_t id = 0;
  quaternion q;
  float m[16];
  int8_t level = 9;
  ASSERT_EQ(find_object_part_transform(id, q, m, level, 1, OBJECT_ID), 0);
  EXPECT_EQ(id, OBJECT_ID);
  EXPECT_EQ(level, 0);
  EXPECT_FLOAT_EQ(m[12], 1200);  // the second part 200 mm along x, fourth row
  EXPECT_FLOAT_EQ(m[13], 2000);
  EXPECT_FLOAT_EQ(m[14], 3000);
  EXPECT_FLOAT_EQ(m[0], 1);
  EXPECT_FLOAT_EQ(m[15], 1);
  EXPECT_FLOAT_EQ(q.w, 1);
  ASSERT_EQ(find_part_transform(id, q, m, level, 0, OBJECT_NUMBER, key), 0);
  EXPECT_FLOAT_EQ(m[12], 1100);

  // A part, slot or area that is not there: -1 and zeroed outputs.
  EXPECT_EQ(find_object_part_transform(id, q, m, level, 2, OBJECT_ID), -1);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(m[12], 0);
  EXPECT_EQ(m[15], 0);
  EXPECT_EQ(q.w, 0);
  EXPECT_EQ(find_part_transform(id, q, m, level, 0, OBJECT_NUMBER + 1, key), -1);
  EXPECT_EQ(find_part_transform(id, q, m, level, 0, OBJECT_NUMBER, uint16_t(key + 1)), -1);
  EXPECT_EQ(find_part_transform(id, q, m, level, 0, 60000, key), -1);
  EXPECT_EQ(find_object_part_transform(id, q, m, level, 0, OBJECT_ID + 1), -1);
}

TEST_F(avatar_events_test, is_inside_blocking_pairs_x_z_y_includes_the_bounds_and_needs_the_object) {
  // Half-widths 0.5 m in x, 1 m in z, 2 m in y.
  const blocking_entry e = box(-0.5f, -1.0f, -2.0f, 0.5f, 1.0f, 2.0f);
  EXPECT_FALSE(is_inside_blocking(e, position_at(0, 0, 0))) << "an unloaded object never contains";
  load_object();
  struct row {
    float dx, dy, dz;
    bool inside;
  };
  const row rows[] = {
      {0, 0, 0, true},        {0.5f, 0, 0, true},   {-0.5f, 0, 0, true},  {0.501f, 0, 0, false},
      {0, 0, 1.0f, true},     {0, 0, -1.0f, true},  {0, 0, 1.001f, false}, {0, 2.0f, 0, true},
      {0, -2.0f, 0, true},    {0, 2.001f, 0, false}, {0, 1.5f, 0, true},  {0, 0, 1.5f, false},
      {0.9f, 0, 0, false},    {0.5f, 2.0f, 1.0f, true},
  };
  for (const row& r : rows)
    EXPECT_EQ(is_inside_blocking(e, position_at(r.dx, r.dy, r.dz)), r.inside)
        << r.dx << " " << r.dy << " " << r.dz;
  blocking_entry other = e;
  other.object_id = OBJECT_ID + 1;
  EXPECT_FALSE(is_inside_blocking(other, position_at(0, 0, 0)));
}

TEST_F(avatar_events_test, is_inside_blocking_turns_the_point_into_the_objects_frame) {
  const blocking_entry e = box(-0.5f, -2.0f, -3.0f, 0.5f, 2.0f, 3.0f);
  load_object(M_PI / 2);  // a quarter turn: the area's x is the object's z
  EXPECT_TRUE(is_inside_blocking(e, position_at(1.5f, 0, 0)));
  EXPECT_TRUE(is_inside_blocking(e, position_at(-1.5f, 0, 0)));
  EXPECT_FALSE(is_inside_blocking(e, position_at(0, 0, 1.5f)));
  EXPECT_TRUE(is_inside_blocking(e, position_at(0, 0, 0.4f)));
}

TEST_F(avatar_events_test, the_blocking_centre_is_the_box_middle_in_the_areas_axes) {
  const blocking_entry e = box(-0.5f, -2.0f, -3.0f, 1.5f, 2.0f, 5.0f);
  world_position out{};
  out.x = 7;
  blocking_centre(e, out);
  EXPECT_EQ(out.x, 7) << "unknown object: unchanged";
  load_object(M_PI / 2);  // the rotation is not applied
  blocking_centre(e, out);
  EXPECT_FLOAT_EQ(out.x, 1500);
  EXPECT_FLOAT_EQ(out.z, 3000);
  EXPECT_FLOAT_EQ(out.y, 3000);
  EXPECT_EQ(out.area_x, 3);
  EXPECT_EQ(out.area_z, 4);
  EXPECT_EQ(out.level, 0);
}

TEST_F(avatar_events_test, the_exit_fraction_takes_the_first_axis_the_segment_leaves_by) {
  const blocking_entry e = box(-1, -1, -1, 1, 1, 1);
  float t = 5;
  EXPECT_FALSE(blocking_exit_fraction(t, e, object_plus(3, 0, 0), object_plus(0, 0, 0)));
  EXPECT_EQ(t, 0);
  load_object();
  struct row {
    float cx, cy, cz;  // camera, metres from the object; the avatar at its centre
    float t;
  };
  const row rows[] = {
      {3, 0, 0, 1.0f / 3},   // c > max: (max - a) / (c - a)
      {-4, 0, 0, 0.25f},     // c < min: (a - min) / (a - c)
      {0, -4, 0, 0.25f},     // y pairs with the third component
      {0, 0, 2, 0.5f},       // z with the second
      {4, 0, 2, 0.25f},      // the smallest of the axes
      {0.5f, 0.5f, 0.5f, 1}, // inside: 1
      {0, 0, 0, 1},          // no way to go: 1
  };
  for (const row& r : rows) {
    ASSERT_TRUE(blocking_exit_fraction(t, e, object_plus(r.cx, r.cy, r.cz), object_plus(0, 0, 0)));
    EXPECT_NEAR(t, r.t, 1e-6) << r.cx << " " << r.cy << " " << r.cz;
  }
  // The avatar off the centre: from 0.5 to 2.5 along x it leaves a quarter of the way.
  ASSERT_TRUE(blocking_exit_fraction(t, e, object_plus(2.5f, 0, 0), object_plus(0.5f, 0, 0)));
  EXPECT_NEAR(t, 0.25f, 1e-6);
}

}  // namespace

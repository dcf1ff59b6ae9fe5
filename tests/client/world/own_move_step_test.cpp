// The own-move step over a scene world of the recording renderer, with a
// motion record, a clock and camera hooks of the test's own: the 52-byte
// job byte for byte (zlib's adler32 the checksum's oracle), what standing
// free, on a carrier and seated send, the seat placement, the camera
// hand-over, the domains, the throttle while invisible, and positions that
// cannot be packed.
#include "client/world/own_move_step.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "client/world/avatar_list.h"
#include "client/world/avatar_messages.h"
#include "client/world/container_wishes.h"
#include "client/world/own_moves.h"
#include "client/world/scene_world.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "tests/client/world/two_part_object.h"
#include "core/trace.h"
#include "net/job_types.h"
#include "render/recording_renderer.h"

namespace {

constexpr world_area AREA{3, 4};
constexpr uint32_t SEAT_OBJECT = 500;
constexpr uint16_t SEAT_NUMBER = 2;
constexpr uint16_t OWN_ID = 77;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

uint32_t zlib_adler(const uint8_t* p, size_t n) {
  return uint32_t(adler32(adler32(0L, Z_NULL, 0), p, uInt(n)));
}

// The packed word of a coordinate, written out as the format says.
uint32_t word_of(float mm, uint8_t address) {
  return uint32_t(address) << 24 | 2u * uint32_t(std::floor(128.0 * double(mm)));
}

struct seen {
  static inline uint32_t now = 100000;
  static inline bool invisible = false;
  static inline bool have_motion = true;
  static inline bool have_id = true;
  static inline own_move_input motion;
  static inline std::vector<world_position> placed;
  static inline std::vector<std::vector<uint8_t>> sent;
  static inline std::vector<std::vector<uint8_t>> notices;
  static inline std::vector<std::string> camera;  // the calls in order
  static inline std::vector<float> yaw_turns;
  static inline packed_position focus{{0x03001000u, 0x04002000u, 0x00003000u}};
  static inline packed_position aimed{};
};

own_move_step_hooks test_hooks() {
  own_move_step_hooks h;
  h.tick = [] { return seen::now; };
  h.invisible = [] { return seen::invisible; };
  h.own_avatar_id = [](uint16_t& out) {
    if (seen::have_id) out = OWN_ID;
    return seen::have_id;
  };
  h.read_motion = [](own_move_input& out) {
    out = seen::motion;
    return seen::have_motion;
  };
  h.set_working_position = [](const world_position& p) {
    seen::motion.working = p;
    seen::placed.push_back(p);
  };
  h.shift_camera_to_avatar = [] { seen::camera.push_back("shift"); };
  h.camera_focus_point = [](packed_position& out) {
    seen::camera.push_back("focus");
    out = seen::focus;
    return true;
  };
  h.turn_camera_yaw = [](float d) {
    seen::camera.push_back("yaw");
    seen::yaw_turns.push_back(d);
  };
  h.aim_camera_at = [](const packed_position& p) {
    seen::camera.push_back("aim");
    seen::aimed = p;
  };
  return h;
}

void capture(std::span<const uint8_t> job) { seen::sent.emplace_back(job.begin(), job.end()); }

world_position position(uint8_t ax, uint8_t az, int8_t level, float x, float y, float z,
                        float heading = 0) {
  world_position p{};
  p.x = x, p.y = y, p.z = z;
  p.area_x = ax, p.area_z = az, p.level = level;
  heading_to_direction(p.orientation, heading);
  quaternion_to_matrix(p.orientation, p.orientation_matrix);
  return p;
}

// The seat object: two parts at (1100, 2000, 3000) and (1200, 2000, 3000) mm
// in AREA, turned by yaw.
void load_seat_object(double yaw = 0) { load_two_part_object(AREA, SEAT_NUMBER, SEAT_OBJECT, yaw); }

scene_part& seat_part(int part) { return scene_object_at(AREA, SEAT_NUMBER)->parts[size_t(part)]; }

void sit_on(uint32_t object, uint8_t part, int16_t x, int16_t z, int16_t y, double seat_yaw = 0) {
  quaternion q;
  quaternion_from_euler(seat_yaw, 0, 0, q);
  checked_lock hold(seat_state_lock);
  seat.seat.seated = 1;
  seat.seat.seat_object_id = object;
  seat.seat.seat_part = part;
  seat.seat.seat_offset[0] = x, seat.seat.seat_offset[1] = z, seat.seat.seat_offset[2] = y;
  quaternion_compress(q, seat.seat.seat_rotation);
}

avatar_state state_of_job(const std::vector<uint8_t>& job) {
  avatar_state s;
  std::memcpy(s.bytes, job.data() + 4, AVATAR_STATE_SIZE);
  return s;
}

std::vector<avatar_message> take_messages() {
  std::vector<avatar_message> out;
  avatar_message m;
  while (take_avatar_message(m)) out.push_back(std::move(m));
  return out;
}

pending_avatar_move pending() {
  checked_lock hold(seat_state_lock);
  return own_move;
}

struct own_move_step_test : ::testing::Test {
  recording_renderer r;
  std::filesystem::path trace_file = std::filesystem::path(::testing::TempDir()) /
                                     ("own_move_step_" + std::to_string(::getpid()) + ".tra");
  void SetUp() override {
    std::filesystem::remove(trace_file);
    trace_reset_for_tests();
    trace_open(trace_file.c_str(), trace_size_limit, false, false, false);
    render_attach(&r);
    clear_world_tables();
    clear_container_wishes();
    scene_deferred_releases() = {};
    clear_own_moves();
    clear_avatar_messages();
    seen::now = 100000;
    seen::invisible = false;
    seen::have_motion = true;
    seen::have_id = true;
    (void)take_avatar_list_records();
    seen::motion = own_move_input{};
    seen::motion.working = position(AREA.area_x, AREA.area_z, 0, 12345.5f, 2000.25f, 40000.75f, 0.5f);
    seen::motion.animation_code = 0x21;
    seen::placed.clear();
    seen::sent.clear();
    seen::notices.clear();
    seen::camera.clear();
    seen::yaw_turns.clear();
    seen::aimed = {};
    set_own_move_step_hooks(test_hooks());
    own_move_send = capture;
    own_move_switch = true;
  }
  void TearDown() override {
    set_own_move_step_hooks(own_move_step_hooks{});
    own_move_send = nullptr;
    clear_world_tables();
    clear_container_wishes();
    clear_own_moves();
    clear_avatar_messages();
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
  // One frame; the jobs it sent.
  // The People window's records are taken as notices.
  static size_t frame() {
    size_t before = seen::sent.size();
    update_my_avatar_and_send_moves();
    for (const avatar_list_record& r : take_avatar_list_records()) {
      EXPECT_EQ(r.kind, AVATAR_LIST_OWN_POSITION);
      EXPECT_EQ(r.avatar_id, seen::have_id ? OWN_ID : 0xFFFF);
      seen::notices.emplace_back(r.position.begin(), r.position.end());
    }
    return seen::sent.size() - before;
  }
};

// ---- The job ---------------------------------------------------------------------

TEST_F(own_move_step_test, a_free_standing_move_is_52_bytes_with_its_coarse_position_and_checksum) {
  ASSERT_EQ(frame(), 1u);
  const std::vector<uint8_t>& j = seen::sent[0];
  ASSERT_EQ(j.size(), 52u);
  EXPECT_EQ(load_u32(j.data()), REQUEST_TYPE_MY_AVATAR_MOVE);
  EXPECT_EQ(load_u32(j.data() + 4), word_of(12345.5f, 3));
  EXPECT_EQ(load_u32(j.data() + 8), word_of(40000.75f, 4));
  EXPECT_EQ(load_u32(j.data() + 12), word_of(2000.25f, 0));
  EXPECT_EQ(load_u16(j.data() + 16), uint16_t(0.5 * 65536 / (2 * M_PI)));  // cut toward zero
  EXPECT_EQ(load_u16(j.data() + 18), 0x21);
  for (int i = 20; i < 40; ++i) EXPECT_EQ(j[size_t(i)], 0) << "no carrier, byte " << i;
  // The coarse position: the same point in 1024 mm steps.
  EXPECT_EQ(load_u32(j.data() + 40), word_of(12345.5f, 3) & 0xFFFC0000u);
  EXPECT_EQ(load_u32(j.data() + 44), word_of(40000.75f, 4) & 0xFFFC0000u);
  EXPECT_EQ(load_u32(j.data() + 48), word_of(2000.25f, 0) & 0xFFFC0000u);
  const pending_avatar_move p = pending();
  EXPECT_EQ(p.awaiting_ack, 1);
  EXPECT_EQ(p.retry_time, seen::now + 3000);
  EXPECT_EQ(p.checksum, zlib_adler(j.data() + 4, 48));
  EXPECT_EQ(0, std::memcmp(p.state.bytes, j.data() + 4, 36));
  // Shown like any avatar, and told to the People window.
  std::vector<avatar_message> m = take_messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].kind, uint32_t(AVATAR_MESSAGE_STATE));
  EXPECT_EQ(m[0].avatar_id, OWN_ID);
  EXPECT_EQ(0, std::memcmp(m[0].state.bytes, j.data() + 4, 36));
  ASSERT_EQ(seen::notices.size(), 1u);
  EXPECT_EQ(0, std::memcmp(seen::notices[0].data(), j.data() + 4, 14));
  // Its acknowledgement clears it; another checksum does not.
  EXPECT_FALSE(handle_my_avatar_move_ack(p.checksum + 1));
  EXPECT_TRUE(handle_my_avatar_move_ack(p.checksum));
  // Without a session the avatar table is not told, the window is.
  seen::have_id = false;
  seen::motion.working.x += 10;
  ASSERT_EQ(frame(), 1u);
  EXPECT_TRUE(take_messages().empty());
  EXPECT_EQ(seen::notices.size(), 2u);
}

TEST_F(own_move_step_test, an_unchanged_state_sends_nothing_and_any_change_standing_free_does) {
  ASSERT_EQ(frame(), 1u);
  (void)take_messages();
  EXPECT_EQ(frame(), 0u);
  EXPECT_EQ(frame(), 0u);
  EXPECT_TRUE(take_messages().empty());
  EXPECT_EQ(seen::notices.size(), 1u);
  struct change {
    const char* what;
    void (*apply)(own_move_input&);
  };
  const change changes[] = {
      {"a turn", [](own_move_input& m) { heading_to_direction(m.working.orientation, 1.5f); }},
      {"a tenth of a millimetre", [](own_move_input& m) { m.working.x += 0.1f; }},
      {"the animation code", [](own_move_input& m) { m.animation_code = 0x30; }},
  };
  for (const change& c : changes) {
    c.apply(seen::motion);
    EXPECT_EQ(frame(), 1u) << c.what;
    EXPECT_EQ(take_messages().size(), 1u) << c.what;
    EXPECT_EQ(frame(), 0u) << c.what;
  }
  // Two moves: the first one's ack no longer ends the wait.
  const uint32_t first = pending().checksum;
  seen::motion.working.z += 5;
  ASSERT_EQ(frame(), 1u);
  const uint32_t second = pending().checksum;
  ASSERT_NE(first, second);
  EXPECT_FALSE(handle_my_avatar_move_ack(first));
  EXPECT_EQ(pending().awaiting_ack, 1);
  EXPECT_TRUE(handle_my_avatar_move_ack(second));
}

TEST_F(own_move_step_test, nothing_is_built_without_the_switch_or_the_motion) {
  own_move_switch = false;
  EXPECT_EQ(frame(), 0u);
  own_move_switch = true;
  seen::have_motion = false;
  EXPECT_EQ(frame(), 0u);
  set_own_move_step_hooks(own_move_step_hooks{});
  EXPECT_EQ(frame(), 0u);
  EXPECT_TRUE(take_messages().empty());
  set_own_move_step_hooks(test_hooks());
  seen::have_motion = true;
  EXPECT_EQ(frame(), 1u);
}

// ---- Carriers --------------------------------------------------------------------

TEST_F(own_move_step_test, on_a_carrier_only_the_pose_the_carrier_the_code_or_the_area_send) {
  quaternion turn;
  quaternion_from_euler(0.25, 0, 0, turn);
  own_move_input& m = seen::motion;
  m.on_carrier = 1;
  m.carrier_object_id = 9000;
  m.carrier_part = 3;
  m.carrier_offset[0] = 100.4f, m.carrier_offset[1] = 200.6f, m.carrier_offset[2] = -300.0f;
  m.carrier_rotation = turn;
  ASSERT_EQ(frame(), 1u);
  const std::vector<uint8_t>& j = seen::sent[0];
  EXPECT_EQ(int16_t(load_u16(j.data() + 20)), 100);   // x
  EXPECT_EQ(int16_t(load_u16(j.data() + 22)), -300);  // z
  EXPECT_EQ(int16_t(load_u16(j.data() + 24)), 201);   // y
  uint64_t code;
  quaternion_compress(turn, code);
  EXPECT_EQ(load_u64(j.data() + 26), code);
  EXPECT_EQ(load_u32(j.data() + 34), 9000u);
  EXPECT_EQ(j[38], 3);
  EXPECT_EQ(j[39], 0) << "the carrier is not loaded: no property bits";
  EXPECT_EQ(load_u32(j.data() + 40), 3u << 24) << "the area byte only";
  EXPECT_EQ(load_u32(j.data() + 44), 4u << 24);
  EXPECT_EQ(load_u32(j.data() + 48), 0u);
  (void)take_messages();

  // Carried about within the area and turning: shown, not sent.
  for (int i = 1; i <= 5; ++i) {
    m.working.x += 3000;
    heading_to_direction(m.working.orientation, 0.3f * float(i));
    EXPECT_EQ(frame(), 0u) << i;
  }
  EXPECT_EQ(take_messages().size(), 5u);
  EXPECT_EQ(seen::notices.size(), 6u);
  struct change {
    const char* what;
    void (*apply)(own_move_input&);
  };
  const change changes[] = {
      {"the animation code", [](own_move_input& c) { c.animation_code = 0x40; }},
      {"the carrier pose", [](own_move_input& c) { c.carrier_offset[0] = 150; }},
      {"the carrier part", [](own_move_input& c) { c.carrier_part = 4; }},
      {"another carrier", [](own_move_input& c) { c.carrier_object_id = 9001; }},
      {"the next area", [](own_move_input& c) { c.working.area_x = 4; }},
      {"the level", [](own_move_input& c) { c.working.level = 1; }},
  };
  for (const change& c : changes) {
    c.apply(m);
    EXPECT_EQ(frame(), 1u) << c.what;
    EXPECT_EQ(frame(), 0u) << c.what;
  }
  EXPECT_EQ(load_u32(seen::sent.back().data() + 40), 4u << 24);
  EXPECT_EQ(load_u32(seen::sent.back().data() + 48), 1u << 24);
}

TEST_F(own_move_step_test, a_carrier_out_of_the_int16_reach_is_sent_as_standing_free) {
  struct row {
    float offset[3];
    quaternion rotation;
    bool carried;
  };
  const row rows[] = {
      {{40000, 0, 0}, {0, 0, 0, 1}, false},      {{0, 0, -40000}, {0, 0, 0, 1}, false},
      {{32767, -32768, 0}, {0, 0, 0, 1}, true},  {{32767.5f, 0, 0}, {0, 0, 0, 1}, false},
      {{NaN, 0, 0}, {0, 0, 0, 1}, false},        {{0, 0, 0}, {NaN, 0, 0, 1}, false},
      {{0, std::numeric_limits<float>::infinity(), 0}, {0, 0, 0, 1}, false},
  };
  for (const row& r : rows) {
    clear_own_moves();
    own_move_switch = true;
    seen::sent.clear();
    own_move_input& m = seen::motion;
    m.on_carrier = 1;
    m.carrier_object_id = 9000;
    std::memcpy(m.carrier_offset, r.offset, sizeof r.offset);
    m.carrier_rotation = r.rotation;
    ASSERT_EQ(frame(), 1u) << r.offset[0];
    const std::vector<uint8_t>& j = seen::sent[0];
    EXPECT_EQ(load_u32(j.data() + 34), r.carried ? 9000u : 0u) << r.offset[0] << " " << r.offset[2];
    EXPECT_EQ(load_u32(j.data() + 40), r.carried ? 3u << 24 : word_of(12345.5f, 3) & 0xFFFC0000u);
    if (!r.carried)
      for (int i = 20; i < 40; ++i) EXPECT_EQ(j[size_t(i)], 0) << i;
  }
}

TEST_F(own_move_step_test, carrier_flags_name_a_motion_record_and_an_animation_state) {
  EXPECT_EQ(carrier_flags(0), 0);
  EXPECT_EQ(carrier_flags(SEAT_OBJECT), 0) << "not loaded";
  load_seat_object();
  scene_object* o = scene_object_at(AREA, SEAT_NUMBER);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(carrier_flags(SEAT_OBJECT), 0);
  object_motion_record motion;
  o->motion = &motion;
  EXPECT_EQ(carrier_flags(SEAT_OBJECT), 0x2);
  o->animation = std::make_unique<object_animation_state>();
  EXPECT_EQ(carrier_flags(SEAT_OBJECT), 0x6);
  // Standing on it: the flags go out, bit 2 is the client's carrier property.
  seen::motion.on_carrier = 1;
  seen::motion.carrier_object_id = SEAT_OBJECT;
  EXPECT_FALSE(own_carrier_property());
  ASSERT_EQ(frame(), 1u);
  EXPECT_EQ(seen::sent[0][39], 0x6);
  EXPECT_TRUE(own_carrier_property());
  o->motion = nullptr;
  EXPECT_EQ(carrier_flags(SEAT_OBJECT), 0x4);
  o->animation.reset();
  EXPECT_EQ(carrier_flags(SEAT_OBJECT + 1), 0);
  ASSERT_EQ(frame(), 1u) << "the carrier's properties are part of the state";
  EXPECT_FALSE(own_carrier_property());
}

// ---- The seat --------------------------------------------------------------------

TEST_F(own_move_step_test, seat_to_state_places_the_offset_x_z_y_by_the_part_and_turns_the_heading) {
  avatar_state s{};
  std::memset(s.bytes, 0xAB, sizeof s.bytes);
  const avatar_state before = s;
  seat_state st;
  st.seated = 1;
  st.seat_object_id = SEAT_OBJECT;
  st.seat_part = 0;
  st.seat_offset[0] = 10, st.seat_offset[1] = 20, st.seat_offset[2] = 30;  // x, z, y
  EXPECT_FALSE(seat_to_state(s, st)) << "no such object";
  EXPECT_EQ(0, std::memcmp(s.bytes, before.bytes, 36));

  load_seat_object();
  struct row {
    double part_yaw, seat_yaw;
    uint16_t heading;
  };
  const row rows[] = {{0, 0, 0},         {M_PI / 2, 0, 16384},     {0, M_PI / 4, 8192},
                      {M_PI / 2, M_PI / 4, 24576}, {-M_PI / 2, 0, 49152}, {M_PI, 0, 32768}};
  for (const row& r : rows) {
    quaternion part, sq;
    quaternion_from_euler(r.part_yaw, 0, 0, part);
    seat_part(0).rotation = part;
    quaternion_from_euler(r.seat_yaw, 0, 0, sq);
    quaternion_compress(sq, st.seat_rotation);
    ASSERT_TRUE(seat_to_state(s, st)) << r.part_yaw;
    EXPECT_EQ(load_u16(s.bytes + 12), r.heading) << r.part_yaw << " " << r.seat_yaw;
  }
  // The part stands unturned at (1100, 2000, 3000): the offset x 10, y 30, z 20.
  EXPECT_EQ(load_u32(s.bytes + 0), 3u << 24 | 1110u << 8);
  EXPECT_EQ(load_u32(s.bytes + 4), 4u << 24 | 3020u << 8);
  EXPECT_EQ(load_u32(s.bytes + 8), 2030u << 8);
  for (int i = 14; i < 36; ++i) EXPECT_EQ(s.bytes[i], 0xAB) << "only position and heading, byte " << i;
  // A turned part turns the offset; the coordinates are rounded.
  matrix4& m = seat_part(1).model;
  m = {};
  m.m[0][2] = -1, m.m[1][1] = 1, m.m[2][0] = 1, m.m[3][3] = 1;  // x to -z, z to x
  m.m[3][0] = 5000.6f, m.m[3][1] = 100.4f, m.m[3][2] = 7000;
  st.seat_part = 1;
  ASSERT_TRUE(seat_to_state(s, st));
  EXPECT_EQ(load_u32(s.bytes + 0), 3u << 24 | 5021u << 8);  // 5000.6 + z 20
  EXPECT_EQ(load_u32(s.bytes + 4), 4u << 24 | 6990u << 8);  // 7000 - x 10
  EXPECT_EQ(load_u32(s.bytes + 8), 130u << 8);
  // Past the area's edge the address steps along.
  m.m[3][0] = 65530, m.m[3][2] = -15;
  ASSERT_TRUE(seat_to_state(s, st));
  EXPECT_EQ(load_u32(s.bytes + 0), 4u << 24 | 14u << 8);
  EXPECT_EQ(load_u32(s.bytes + 4), 3u << 24 | 65511u << 8);
  // A part that is not there.
  st.seat_part = 2;
  EXPECT_FALSE(seat_to_state(s, st));
}

TEST_F(own_move_step_test, seat_to_state_counts_the_driving_grace_down_and_places_nothing_without_the_part) {
  {
    checked_lock hold(seat_state_lock);
    seat.driving_grace = 3;
  }
  seat_state st;
  st.seat_object_id = SEAT_OBJECT;
  avatar_state s{};
  for (int expected : {2, 1, 0, 0}) {
    EXPECT_FALSE(seat_to_state(s, st)) << "the zeroed lookup would be the grid's origin";
    checked_lock hold(seat_state_lock);
    EXPECT_EQ(seat.driving_grace, expected);
  }
  for (uint8_t b : s.bytes) EXPECT_EQ(b, 0);
}

TEST_F(own_move_step_test, a_seat_matrix_that_is_not_finite_is_refused_with_a_trace_line) {
  load_seat_object();
  seat_state st;
  st.seat_object_id = SEAT_OBJECT;
  for (float bad : {NaN, std::numeric_limits<float>::infinity(), 3e38f}) {
    seat_part(0).model.m[3][0] = bad;
    seat_part(0).model.m[0][0] = bad;
    avatar_state s{};
    EXPECT_FALSE(seat_to_state(s, st)) << bad;
    for (uint8_t b : s.bytes) EXPECT_EQ(b, 0);
  }
  seat_part(0).model = {};
  seat_part(0).model.m[0][0] = seat_part(0).model.m[1][1] = seat_part(0).model.m[2][2] = 1;
  seat_part(0).model.m[3][3] = 1;
  seat_part(0).rotation = {NaN, 0, 0, 1};
  avatar_state s{};
  EXPECT_FALSE(seat_to_state(s, st));
  EXPECT_NE(traced().find("warning: seat object 500 gives no finite place - not placed"),
            std::string::npos)
      << traced();
  // Seated on it: the step keeps the working position.
  sit_on(SEAT_OBJECT, 0, 0, 0, 0);
  ASSERT_EQ(frame(), 1u);
  EXPECT_TRUE(seen::placed.empty());
  EXPECT_EQ(load_u32(seen::sent[0].data() + 4), word_of(12345.5f, 3));
}

TEST_F(own_move_step_test, seated_and_idle_sends_one_move_and_one_more_when_the_seat_changes_area) {
  load_seat_object();
  sit_on(SEAT_OBJECT, 0, 10, 20, 30);
  ASSERT_EQ(frame(), 1u);
  std::vector<uint8_t> j = seen::sent[0];
  const avatar_state s = state_of_job(j);
  EXPECT_EQ(load_u32(j.data() + 4), 3u << 24 | 1110u << 8);
  EXPECT_EQ(load_u32(j.data() + 8), 4u << 24 | 3020u << 8);
  EXPECT_EQ(load_u32(j.data() + 12), 2030u << 8);
  EXPECT_EQ(avatar_state_field<uint16_t>(s, avatar_state_at::ANIMATION), 0);
  EXPECT_EQ(int16_t(avatar_state_field<uint16_t>(s, avatar_state_at::CARRIER_OFFSET)), 10);
  EXPECT_EQ(int16_t(avatar_state_field<uint16_t>(s, avatar_state_at::CARRIER_OFFSET + 2)), 20);
  EXPECT_EQ(int16_t(avatar_state_field<uint16_t>(s, avatar_state_at::CARRIER_OFFSET + 4)), 30);
  EXPECT_EQ(avatar_state_field<uint32_t>(s, avatar_state_at::CARRIER_OBJECT), SEAT_OBJECT);
  EXPECT_EQ(s.bytes[avatar_state_at::CARRIER_PART], 0);
  EXPECT_EQ(s.bytes[avatar_state_at::FLAGS], 1);
  EXPECT_EQ(load_u32(j.data() + 40), 3u << 24) << "seated: the area byte only";
  // The avatar sits where the seat is.
  ASSERT_EQ(seen::placed.size(), 1u);
  EXPECT_FLOAT_EQ(seen::placed[0].x, 1110);
  EXPECT_FLOAT_EQ(seen::placed[0].y, 2030);
  EXPECT_FLOAT_EQ(seen::placed[0].z, 3020);
  EXPECT_EQ(seen::placed[0].area_x, 3);
  // The seat object moves and turns within its area: the avatar goes with
  // it, nothing is sent.
  for (int i = 1; i <= 20; ++i) {
    seat_part(0).model.m[3][0] = 1100.0f + 2000.0f * float(i);
    quaternion_from_euler(0.1 * i, 0, 0, seat_part(0).rotation);
    seat_part(0).model.m[3][2] = 3000.0f + 1500.0f * float(i);
    EXPECT_EQ(frame(), 0u) << i;
  }
  EXPECT_EQ(seen::placed.size(), 21u);
  EXPECT_FLOAT_EQ(seen::placed.back().x, 41110);
  EXPECT_FLOAT_EQ(seen::placed.back().z, 33020);
  // Into the next area: one move.
  seat_part(0).model.m[3][0] = 66000;
  EXPECT_EQ(frame(), 1u);
  EXPECT_EQ(load_u32(seen::sent.back().data() + 4) >> 24, 4u);
  EXPECT_EQ(load_u32(seen::sent.back().data() + 40), 4u << 24);
  EXPECT_EQ(frame(), 0u);
  EXPECT_EQ(frame(), 0u);
  // Another seat on the same object is a change.
  sit_on(SEAT_OBJECT, 1, 10, 20, 30);
  EXPECT_EQ(frame(), 1u);
  EXPECT_EQ(seen::sent.back()[38], 1);
}

TEST_F(own_move_step_test, a_new_seat_keeps_the_camera_on_its_target_turned_with_the_avatar) {
  load_seat_object();
  quaternion_from_euler(M_PI / 2, 0, 0, seat_part(0).rotation);
  {
    checked_lock hold(seat_state_lock);
    seat.camera_command = CAMERA_COMMAND_STAND_UP;
  }
  heading_to_direction(seen::motion.working.orientation, 0.25f);
  sit_on(SEAT_OBJECT, 0, 0, 0, 0);
  ASSERT_EQ(frame(), 1u);
  EXPECT_EQ(seen::camera, (std::vector<std::string>{"shift", "focus", "yaw", "aim"}));
  ASSERT_EQ(seen::yaw_turns.size(), 1u);
  EXPECT_NEAR(seen::yaw_turns[0], 0.25 - M_PI / 2, 1e-4);
  EXPECT_EQ(0, std::memcmp(&seen::aimed, &seen::focus, sizeof seen::focus));
  {
    checked_lock hold(seat_state_lock);
    EXPECT_EQ(seat.camera_command, 0);
  }
  // The same seat again: the camera is left alone.
  seen::camera.clear();
  seat_part(0).model.m[3][0] += 10;
  EXPECT_EQ(frame(), 0u);
  EXPECT_TRUE(seen::camera.empty());
  // A seat whose object is gone: the camera keeps its target, nothing turns.
  sit_on(SEAT_OBJECT + 1, 0, 0, 0, 0);
  ASSERT_EQ(frame(), 1u);
  EXPECT_EQ(seen::camera, (std::vector<std::string>{"focus"}));
  EXPECT_EQ(load_u32(seen::sent.back().data() + 34), SEAT_OBJECT + 1);
}

TEST_F(own_move_step_test, the_stand_up_command_is_taken_on_a_carrier_and_left_standing_free) {
  {
    checked_lock hold(seat_state_lock);
    seat.camera_command = CAMERA_COMMAND_STAND_UP;
  }
  ASSERT_EQ(frame(), 1u);
  EXPECT_TRUE(seen::camera.empty()) << "the camera placement's own step takes it";
  {
    checked_lock hold(seat_state_lock);
    EXPECT_EQ(seat.camera_command, CAMERA_COMMAND_STAND_UP);
  }
  seen::motion.on_carrier = 1;
  seen::motion.carrier_object_id = 9000;
  ASSERT_EQ(frame(), 1u);
  EXPECT_EQ(seen::camera, (std::vector<std::string>{"shift"}));
  ASSERT_EQ(frame(), 0u);
  EXPECT_EQ(seen::camera.size(), 1u) << "once";
  checked_lock hold(seat_state_lock);
  EXPECT_EQ(seat.camera_command, 0);
}

// ---- Domains, throttle, bad positions ----------------------------------------------

TEST_F(own_move_step_test, the_domains_follow_the_areas_and_the_forcing_flags) {
  area_command enter{};
  enter.kind = AREA_ENTER, enter.area = AREA, enter.object_slots = 4;
  enter.domain = {11, 12, 1};
  apply_area_command(enter);
  object_command scene_enter{};
  scene_enter.kind = OBJECT_ENTER_AREA, scene_enter.area = AREA, scene_enter.object_slots = 4;
  scene_enter.domain = {21, 22, 1};
  apply_object_command(scene_enter);
  ASSERT_EQ(frame(), 1u);
  EXPECT_EQ(current_domain_key().domain_id, 11u);
  EXPECT_EQ(target_domain_key().domain_id, 21u);
  // Within the area nothing is applied again; after a world reset, at the
  // same place, both are.
  set_current_domain({1, 1, 1});
  set_target_domain({2, 2, 1});
  seen::motion.working.x += 5000;
  ASSERT_EQ(frame(), 1u);
  EXPECT_EQ(current_domain_key().domain_id, 1u);
  EXPECT_EQ(target_domain_key().domain_id, 2u);
  clear_own_moves();
  own_move_switch = true;
  ASSERT_EQ(frame(), 1u);
  EXPECT_EQ(current_domain_key().domain_id, 11u);
  EXPECT_EQ(target_domain_key().domain_id, 21u);
  EXPECT_EQ(own_move_frame_record().force_current_domain, 0);
  EXPECT_EQ(own_move_frame_record().force_target_domain, 0);
  // An area neither world holds changes neither key.
  seen::motion.working.area_x = 9;
  ASSERT_EQ(frame(), 1u);
  EXPECT_EQ(current_domain_key().domain_id, 11u);
  EXPECT_EQ(target_domain_key().domain_id, 21u);
  // The reference point's area sets the target, the avatar's the current.
  own_move_step_hooks h = test_hooks();
  h.scene_reference_point = [](world_position& out) {
    out = position(AREA.area_x, AREA.area_z, 0, 100, 100, 100);
    return true;
  };
  set_own_move_step_hooks(h);
  set_target_domain({2, 2, 1});
  ASSERT_EQ(frame(), 1u);
  EXPECT_EQ(target_domain_key().domain_id, 21u);
  EXPECT_EQ(load_u32(seen::sent.back().data() + 40), word_of(100, 3) & 0xFFFC0000u);
  EXPECT_EQ(load_u32(seen::sent.back().data() + 4) >> 24, 9u);
}

TEST_F(own_move_step_test, while_invisible_at_most_one_move_a_second_is_built) {
  seen::invisible = true;
  std::vector<uint32_t> sent_at;
  for (int i = 0; i < 40; ++i) {
    seen::motion.working.x += 100;
    if (frame() > 0) sent_at.push_back(seen::now);
    seen::now += 100;
  }
  EXPECT_EQ(sent_at, (std::vector<uint32_t>{100000, 101000, 102000, 103000}));
  seen::invisible = false;
  seen::motion.working.x += 100;
  EXPECT_EQ(frame(), 1u);
  seen::motion.working.x += 100;
  EXPECT_EQ(frame(), 1u);
}

TEST_F(own_move_step_test, a_position_that_cannot_be_packed_is_refused_and_the_last_state_kept) {
  ASSERT_EQ(frame(), 1u);
  const pending_avatar_move good = pending();
  (void)take_messages();
  for (int i = 0; i < 3; ++i) {
    seen::motion.working.y = NaN;
    EXPECT_EQ(frame(), 0u);
    seen::motion.working.y = 2000.25f;
    seen::motion.working.x = std::numeric_limits<float>::infinity();
    EXPECT_EQ(frame(), 0u);
    seen::motion.working.x = 12345.5f;
  }
  EXPECT_TRUE(take_messages().empty());
  EXPECT_TRUE(seen::notices.size() == 1u);
  EXPECT_EQ(pending().checksum, good.checksum);
  const std::string t = traced();
  const std::string line = "warning: own move: the working position cannot be packed - last state kept";
  ASSERT_NE(t.find(line), std::string::npos) << t;
  EXPECT_EQ(t.find(line), t.rfind(line)) << "traced once while it lasts";
  EXPECT_EQ(frame(), 0u) << "back where it was";
  // Beyond the area but finite: brought into the next area.
  seen::motion.working.x = 65536.5f;
  ASSERT_EQ(frame(), 1u);
  EXPECT_EQ(load_u32(seen::sent.back().data() + 4), word_of(0.5f, 4));
  // A reference point that is not finite.
  own_move_step_hooks h = test_hooks();
  h.scene_reference_point = [](world_position& out) {
    out = position(1, 1, 0, NaN, 0, 0);
    return true;
  };
  set_own_move_step_hooks(h);
  seen::motion.working.z += 1;
  EXPECT_EQ(frame(), 0u);
  EXPECT_NE(traced().find("warning: own move: the scene reference point cannot be packed"),
            std::string::npos);
}

// ---- The position forms ----------------------------------------------------------

TEST(own_position_forms, pack_and_unpack_the_heading_and_hold_the_coordinates_to_the_area) {
  struct row {
    float heading;
    uint16_t units;
  };
  const row rows[] = {{0, 0}, {0.5f, 5215}, {1.0f, 10430}, {2.0f, 20860},
                      {-1.0f, uint16_t(-10430)}, {-2.5f, uint16_t(-26075)}};
  for (const row& r : rows) {
    world_position p = position(7, 8, -2, 100.25f, 200.5f, 300.75f, r.heading);
    uint8_t b[14];
    pack_position_and_angle(p, b);
    EXPECT_EQ(load_u32(b), word_of(100.25f, 7));
    EXPECT_EQ(load_u32(b + 4), word_of(300.75f, 8));
    EXPECT_EQ(load_u32(b + 8), word_of(200.5f, uint8_t(int8_t(-2))));
    EXPECT_EQ(load_u16(b + 12), r.units) << r.heading;
    world_position back{};
    set_avatar_position_from_server(back, b);
    EXPECT_FLOAT_EQ(back.x, 100.25f);
    EXPECT_FLOAT_EQ(back.y, 200.5f);
    EXPECT_FLOAT_EQ(back.z, 300.75f);
    EXPECT_EQ(back.area_x, 7);
    EXPECT_EQ(back.area_z, 8);
    EXPECT_EQ(back.level, -2);
    EXPECT_NEAR(std::atan2(back.orientation_matrix.m[2][0], back.orientation_matrix.m[0][0]),
                std::atan2(p.orientation_matrix.m[2][0], p.orientation_matrix.m[0][0]), 1e-3)
        << r.heading;
  }
  uint8_t b[14];
  pack_position_and_angle(position(1, 2, 0, -5, 70000, NaN, NaN), b);
  EXPECT_EQ(load_u32(b), 1u << 24);
  EXPECT_EQ(load_u32(b + 4), 2u << 24);
  EXPECT_EQ(load_u32(b + 8), 0xFFFFFEu);
  EXPECT_EQ(load_u16(b + 12), 0);
}

}  // namespace

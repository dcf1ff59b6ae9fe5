// The own avatar's motion in a headless world: a floor, a wall, a ramp, a
// kind-1 volume, a platform that moves and another avatar, built from area
// and object commands as the cache loader sends them; the clock, the keys
// and the client core's records are the test's.
#include "client/world/own_motion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "client/world/avatar_events.h"
#include "client/world/body_sweeps.h"
#include "client/world/container_wishes.h"
#include "client/world/own_moves.h"
#include "client/world/scene_world.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "core/thread_owner.h"
#include "net/job_types.h"
#include "scene/collision_tree.h"

namespace {

constexpr world_area A{10, 20};
constexpr uint16_t OWN_ID = 7, OTHER_ID = 9;
constexpr float FLOOR_Y = 2000.0f;  // the floor's surface: the object's y
constexpr float STAND_Y = FLOOR_Y + 900.0f;
constexpr float WALL_X = 40000.0f;

struct sent_job {
  uint8_t channel;
  std::vector<uint8_t> bytes;
};

// What the hooks read and write.
namespace seen {
uint32_t now = 5'000'000;
own_motion_input keys;
int32_t mouse = 0;
bool realign = false;
uint32_t attachment_flags = 0;
float attachment_limit = 999999.0f;
bool invisible = false;
int open_result = 1;  // every area open
std::optional<world_position> teleport;
int start_point_asked = 0;
std::vector<sent_job> jobs;
std::vector<world_position> published;
}  // namespace seen

container_signature sign(uint8_t n) {
  container_signature s{};
  s[0] = n, s[15] = 0x3C;
  return s;
}

struct triangle_mm {
  float a[3], b[3], c[3];
};

// A quad a, b, c, d (counter-clockwise seen from where its face looks).
void quad(std::vector<triangle_mm>& out, const float a[3], const float b[3], const float c[3],
          const float d[3]) {
  triangle_mm t1, t2;
  std::memcpy(t1.a, a, 12), std::memcpy(t1.b, b, 12), std::memcpy(t1.c, c, 12);
  std::memcpy(t2.a, a, 12), std::memcpy(t2.b, c, 12), std::memcpy(t2.c, d, 12);
  out.push_back(t1);
  out.push_back(t2);
}

// The collision mesh of triangles (mm in the part's frame) of one kind.
void mesh_ready(const container_signature& s, const std::vector<triangle_mm>& triangles,
                uint8_t kind) {
  area_command c{};
  c.kind = AREA_COLLISION_MESH_READY;
  c.signature = s;
  std::vector<collision_triangle> list;
  for (const triangle_mm& t : triangles) {
    collision_triangle e{};
    for (int i = 0; i < 3; ++i) {
      e.a[i] = int32_t(std::lround(t.a[i] * 100));
      e.b[i] = int32_t(std::lround(t.b[i] * 100));
      e.c[i] = int32_t(std::lround(t.c[i] * 100));
    }
    e.flag = kind;
    list.push_back(e);
  }
  c.tree = std::make_unique<collision_tree>();
  build_collision_tree(list, *c.tree);
  (void)collision_tree_leaf_bounds(*c.tree, c.bounds);
  c.flagged_parts = kind == 1 ? 1 : 0;
  c.has_triangles = 1;
  apply_area_command(c);
}

// One object of one part in both worlds: the collision world and the scene
// world (the object id map, the part's matrix, the collision events' id).
void load_object(uint16_t number, uint32_t id, uint16_t x, uint16_t y, uint16_t z,
                 const container_signature& mesh) {
  auto row = [&] {
    auto o = std::make_unique<cached_object>();
    std::memset(o.get(), 0, sizeof *o);
    o->row[4] = A.area_x, o->row[5] = A.area_z;
    store_u16(o->row + 6, number);
    store_u32(o->row + 9, id);
    store_u16(o->row + 13, x), store_u16(o->row + 15, y), store_u16(o->row + 17, z);
    o->row[187] = 1;
    o->mesh_entries[0][43] = 1;  // active
    std::memcpy(o->mesh_entries[0] + 64, mesh.data(), 16);
    return o;
  };
  area_command a{};
  a.kind = AREA_OBJECT_LOADED;
  a.object = row();
  apply_area_command(a);
  object_command o{};
  o.kind = OBJECT_LOADED;
  o.object = row();
  o.shape = std::make_unique<std::array<uint8_t, OBJECT_SHAPE_ROW_SIZE>>();
  apply_object_command(o);
}

// The area in both worlds and in the area domain table.
void enter_area(world_area a, uint8_t status, uint32_t domain) {
  const domain_key key{domain, domain, status};
  area_command c{};
  c.kind = AREA_ENTER, c.area = a, c.object_slots = 16, c.domain = key;
  apply_area_command(c);
  object_command o{};
  o.kind = OBJECT_ENTER_AREA, o.area = a, o.object_slots = 16, o.domain = key;
  apply_object_command(o);
  put_area_domain_key(a, key);
}

void list_area(world_area a) {
  area_command c{};
  c.kind = AREA_LISTED, c.area = a;
  apply_area_command(c);
}

world_position at(float x, float y, float z, world_area a = A, int8_t level = 0) {
  world_position p{};
  p.x = x, p.y = y, p.z = z;
  p.orientation = {0, 0, 0, 1};
  quaternion_to_matrix(p.orientation, p.orientation_matrix);
  p.area_x = a.area_x, p.area_z = a.area_z, p.level = level;
  return p;
}

own_motion_hooks test_hooks() {
  own_motion_hooks h;
  h.tick = [] { return seen::now; };
  h.invisible = [] { return seen::invisible; };
  h.own_avatar_id = [](uint16_t& id) {
    id = OWN_ID;
    return true;
  };
  h.attachment_flags = [] { return seen::attachment_flags; };
  h.attachment_speed_limit = [] { return seen::attachment_limit; };
  h.read_input = [](own_motion_input& in) { in = seen::keys; };
  h.take_heading_realign = [] { return std::exchange(seen::realign, false); };
  h.take_mouse_turn = [] { return std::exchange(seen::mouse, 0); };
  h.take_teleport_target = [](uint8_t out[WORLD_POSITION_BYTES]) {
    if (!seen::teleport) return false;
    world_position_to_bytes(*seen::teleport, out);
    seen::teleport.reset();
    return true;
  };
  h.publish_position = [](const uint8_t p[WORLD_POSITION_BYTES]) {
    seen::published.push_back(world_position_from_bytes(p));
  };
  h.send_job = [](uint8_t channel, const uint8_t* job, uint32_t size) {
    seen::jobs.push_back({channel, std::vector<uint8_t>(job, job + size)});
  };
  return h;
}

std::vector<sent_job> jobs_of(uint32_t type) {
  std::vector<sent_job> out;
  for (const sent_job& j : seen::jobs)
    if (j.bytes.size() >= 4 && load_u32(j.bytes.data()) == type) out.push_back(j);
  return out;
}

float horizontal(const float v[3]) { return std::sqrt(v[0] * v[0] + v[2] * v[2]); }

class own_motion_test : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_world_tables();
    clear_container_wishes();
    clear_avatar_bodies();
    clear_avatar_events();
    clear_own_moves();
    seen::now = 5'000'000;
    seen::keys = {};
    seen::mouse = 0;
    seen::realign = false;
    seen::attachment_flags = 0;
    seen::attachment_limit = 999999.0f;
    seen::invisible = false;
    seen::open_result = 1;
    seen::teleport.reset();
    seen::start_point_asked = 0;
    seen::jobs.clear();
    seen::published.clear();
    own_motion() = own_motion_state{};
    set_own_motion_hooks(test_hooks());
    body_sweep_hooks b;
    b.own_avatar_id = [](uint16_t& id) {
      id = OWN_ID;
      return true;
    };
    b.teleport_to_start_point = [] {
      ++seen::start_point_asked;
      seen::teleport = at(32768, 0, 32768, world_area{0, 0}, 2);
    };
    set_body_sweep_hooks(b);
  }
  void TearDown() override {
    set_own_motion_hooks({});
    set_body_sweep_hooks({});
    clear_world_tables();
    clear_avatar_bodies();
    clear_avatar_events();
    clear_own_moves();
    clear_container_wishes();
  }

  // The nine areas around A, solid ground or none; A holds the floor
  // (slot 1), the wall (2), the ramp (3), the volume (4) and the platform (5).
  void build_world(uint8_t status = 1, bool objects = true, uint32_t domain = 0) {
    for (int dz = -1; dz <= 1; ++dz)
      for (int dx = -1; dx <= 1; ++dx)
        enter_area(world_area{uint8_t(A.area_x + dx), uint8_t(A.area_z + dz)}, status, domain);
    if (objects) {
      const float h = 12000;  // the floor: 24 m square around (32768, 32768)
      std::vector<triangle_mm> floor, wall, ramp, volume, platform;
      const float f0[3] = {-h, 0, -h}, f1[3] = {-h, 0, h}, f2[3] = {h, 0, h}, f3[3] = {h, 0, -h};
      quad(floor, f0, f1, f2, f3);
      // The wall at x = WALL_X (the object at x 40000), its face towards -x.
      const float w0[3] = {0, -1000, -h}, w1[3] = {0, -1000, h}, w2[3] = {0, 8000, h},
                  w3[3] = {0, 8000, -h};
      quad(wall, w0, w1, w2, w3);
      // The ramp: rising 2 m over 8 m along -z, from z = 0 to z = -8000.
      const float r0[3] = {-2000, 0, 0}, r1[3] = {2000, 0, 0}, r2[3] = {2000, 2000, -8000},
                  r3[3] = {-2000, 2000, -8000};
      quad(ramp, r0, r1, r2, r3);
      // A 2 m cube of kind 1, its faces outwards.
      const float s = 1000;
      const float c[8][3] = {{-s, -s, -s}, {s, -s, -s}, {s, s, -s}, {-s, s, -s},
                             {-s, -s, s},  {s, -s, s},  {s, s, s},  {-s, s, s}};
      quad(volume, c[0], c[3], c[2], c[1]);  // -z
      quad(volume, c[4], c[5], c[6], c[7]);  // +z
      quad(volume, c[0], c[4], c[7], c[3]);  // -x
      quad(volume, c[1], c[2], c[6], c[5]);  // +x
      quad(volume, c[3], c[7], c[6], c[2]);  // +y
      quad(volume, c[0], c[1], c[5], c[4]);  // -y
      const float p = 1500;
      const float p0[3] = {-p, 0, -p}, p1[3] = {-p, 0, p}, p2[3] = {p, 0, p}, p3[3] = {p, 0, -p};
      quad(platform, p0, p1, p2, p3);
      load_object(1, 101, 32768, uint16_t(FLOOR_Y), 32768, sign(1));
      load_object(2, 102, uint16_t(WALL_X), uint16_t(FLOOR_Y), 32768, sign(2));
      load_object(3, 103, 28000, uint16_t(FLOOR_Y), 28000, sign(3));
      load_object(4, 104, 36000, uint16_t(FLOOR_Y + 1000), 36000, sign(4));
      load_object(5, 105, 10000, 6000, 10000, sign(5));
      // A step 200 mm high: its top and its face towards -z, from z = 38000.
      std::vector<triangle_mm> step;
      const float t0[3] = {-3000, 200, 0}, t1[3] = {-3000, 200, 4000}, t2[3] = {3000, 200, 4000},
                  t3[3] = {3000, 200, 0};
      quad(step, t0, t1, t2, t3);
      const float e0[3] = {-3000, 0, 0}, e1[3] = {-3000, 200, 0}, e2[3] = {3000, 200, 0},
                  e3[3] = {3000, 0, 0};
      quad(step, e0, e1, e2, e3);
      load_object(6, 106, 32768, uint16_t(FLOOR_Y), 38000, sign(6));
      mesh_ready(sign(6), step, 0);
      mesh_ready(sign(1), floor, 0);
      mesh_ready(sign(2), wall, 0);
      mesh_ready(sign(3), ramp, 8);
      mesh_ready(sign(4), volume, 1);
      mesh_ready(sign(5), platform, 8);
    }
    for (int dz = -1; dz <= 1; ++dz)
      for (int dx = -1; dx <= 1; ++dx)
        list_area(world_area{uint8_t(A.area_x + dx), uint8_t(A.area_z + dz)});
  }

  // One frame ms after the last.
  void frame(uint32_t ms = 16) {
    seen::now += ms;
    update_avatar_movement();
  }
  void frames(int n, uint32_t ms = 16) {
    for (int i = 0; i < n; ++i) frame(ms);
  }
  void place(const world_position& p) {
    place_own_avatar(p);
    own_motion().last_physics_time = seen::now;
  }
};

// ---- Time step --------------------------------------------------------------------

TEST_F(own_motion_test, short_frames_accumulate_to_a_step_of_15_ms_and_a_stall_gives_1_5_s) {
  struct {
    uint32_t after_ms;
    bool due;
    float dt;
  } const table[] = {{10, false, 0},     {20, true, 0.030f},  {14, false, 0},
                     {1, true, 0.015f},  {10000, true, 1.5f}, {0, false, 0},
                     {1500, true, 1.5f}, {1499, true, 1.499f}};
  own_motion().last_physics_time = seen::now;
  uint32_t last = seen::now;
  for (const auto& row : table) {
    seen::now += row.after_ms;
    float dt = -1;
    ASSERT_EQ(physics_time_step(dt), row.due) << row.after_ms;
    if (row.due) {
      EXPECT_FLOAT_EQ(dt, row.dt) << row.after_ms;
      last = seen::now;
    }
    EXPECT_EQ(own_motion().last_physics_time, last) << "kept until a step is due";
  }
  // Across the wrap of the tick count.
  own_motion().last_physics_time = 0xFFFFFFF0u;
  seen::now = 0x10;
  float dt;
  ASSERT_TRUE(physics_time_step(dt));
  EXPECT_FLOAT_EQ(dt, 0.032f);
}

// ---- Acceleration, jump, limits ------------------------------------------------------

TEST_F(own_motion_test, the_walk_keys_accelerate_along_the_heading) {
  own_motion().working = at(32768, STAND_Y, 32768);
  seen::keys.forward = 1;
  float a[3];
  compute_walk_acceleration(0.02f, a);
  EXPECT_FLOAT_EQ(a[2], 6000.0f);
  EXPECT_FLOAT_EQ(a[0], 0.0f);
  seen::keys = {};
  seen::keys.strafe = -1;
  seen::keys.run = 1;  // running doubles forward only
  compute_walk_acceleration(0.02f, a);
  EXPECT_FLOAT_EQ(a[0], -6000.0f);
  seen::keys = {};
  seen::keys.forward = 1;
  seen::keys.run = 1;
  compute_walk_acceleration(0.02f, a);
  EXPECT_FLOAT_EQ(a[2], 12000.0f);
}

TEST_F(own_motion_test, turning_by_keys_and_mouse_keeps_a_pure_yaw) {
  own_motion().working = at(32768, STAND_Y, 32768);
  seen::keys.turn = 1;
  float a[3];
  compute_walk_acceleration(0.5f, a);
  const quaternion& q = own_motion().working.orientation;
  EXPECT_EQ(q.x, 0.0f);
  EXPECT_EQ(q.z, 0.0f);
  EXPECT_NEAR(2 * std::atan2(q.y, q.w), 0.5 * 1.5707964, 1e-5);
  seen::keys = {};
  seen::mouse = 1000;  // x the speed 1000 x 2.181597e-06: 2.18 rad, not scaled by dt
  compute_walk_acceleration(0.015f, a);
  EXPECT_NEAR(2 * std::atan2(q.y, q.w), 0.5 * 1.5707964 + 2.181597, 1e-4);
  EXPECT_EQ(seen::mouse, 0) << "the counter is taken";
}

TEST_F(own_motion_test, a_heading_realign_takes_the_cameras_correction_and_ends_a_hand_over) {
  own_motion_hooks h = test_hooks();
  static float correction;
  static int corrections_taken;
  correction = 0.75f;
  corrections_taken = 0;
  h.take_heading_correction = [] {
    ++corrections_taken;
    return std::exchange(correction, 0.0f);
  };
  set_own_motion_hooks(h);
  world_position p = at(32768, STAND_Y, 32768);
  quaternion_from_euler(0.5, 0, 0, p.orientation);
  quaternion_to_matrix(p.orientation, p.orientation_matrix);
  own_motion().working = p;
  {
    checked_lock hold(seat_state_lock);
    seat.camera_command = 2;
  }
  float a[3];
  compute_walk_acceleration(0.02f, a);
  EXPECT_EQ(corrections_taken, 0) << "no realign asked";
  seen::realign = true;
  compute_walk_acceleration(0.02f, a);
  EXPECT_EQ(corrections_taken, 1);
  const quaternion& q = own_motion().working.orientation;
  EXPECT_NEAR(2 * std::atan2(q.y, q.w), 1.25, 1e-5);
  matrix3 expected;
  quaternion_to_matrix(q, expected);
  EXPECT_EQ(std::memcmp(&expected, &own_motion().working.orientation_matrix, sizeof expected), 0)
      << "matrix rebuilt";
  checked_lock hold(seat_state_lock);
  EXPECT_EQ(seat.camera_command, 0);
}

TEST_F(own_motion_test, a_jump_adds_5000_only_from_walking_and_bits_0x1000_and_0x2_refuse) {
  own_motion().working = at(32768, STAND_Y, 32768);
  seen::keys.jump = 1;
  float a[3];
  compute_walk_acceleration(0.02f, a);
  EXPECT_FLOAT_EQ(a[1], 5000.0f);
  EXPECT_EQ(own_motion().jumping, 1);
  compute_walk_acceleration(0.02f, a);
  EXPECT_FLOAT_EQ(a[1], 0.0f) << "already jumping";
  own_motion().jumping = 0;
  own_motion().flying = 1;
  own_motion().walking = 0;
  compute_walk_acceleration(0.02f, a);
  EXPECT_FLOAT_EQ(a[1], 0.0f) << "flying";
  own_motion().flying = 0;
  own_motion().walking = 1;
  seen::attachment_flags = 0x1000;
  compute_walk_acceleration(0.02f, a);
  EXPECT_FLOAT_EQ(a[1], 0.0f) << "attachment bit 0x1000";
  seen::attachment_flags = 0x2;
  seen::keys = {};
  seen::keys.vertical = 1;
  compute_walk_acceleration(0.02f, a);
  EXPECT_FLOAT_EQ(a[1], 0.0f) << "attachment bit 0x2: no rising";
  EXPECT_EQ(own_motion().flying, 0);
  seen::attachment_flags = 0;
  compute_walk_acceleration(0.02f, a);
  EXPECT_FLOAT_EQ(a[1], 2000.0f);
  EXPECT_EQ(own_motion().flying, 1) << "rising flies";
  EXPECT_EQ(own_motion().walking, 0);
}

TEST_F(own_motion_test, the_blocking_bits_0x1000_and_0x2_refuse_jump_and_rise) {
  // One blocking entry (object 0: never loaded, so never inside) with both bits.
  std::vector<uint8_t> job(BLOCKINGS_HEADER_SIZE + BLOCKING_ENTRY_SIZE, 0);
  store_u32(job.data(), EVENT_TYPE_BLOCKINGS);
  store_u32(job.data() + 4, 1);
  store_u32(job.data() + 8 + 12, 0x1002);
  ASSERT_EQ(treat_event_blockings(2, 1, job), 0);
  own_motion().working = at(32768, STAND_Y, 32768);
  float a[3];
  seen::keys.jump = 1;
  compute_walk_acceleration(0.02f, a);
  EXPECT_FLOAT_EQ(a[1], 0.0f);
  seen::keys = {};
  seen::keys.vertical = 1;
  compute_walk_acceleration(0.02f, a);
  EXPECT_FLOAT_EQ(a[1], 0.0f);
}

TEST_F(own_motion_test, speed_limits_walk_run_fly_ceiling_and_the_attachment_limit) {
  struct {
    uint8_t flying, run;
    uint32_t flags;
    float limit_m_s;
    float v[3];
    float horizontal, vertical;
  } const table[] = {
      {0, 0, 0, 999999, {10000, 0, 0}, 3200, 0},
      {0, 1, 0, 999999, {0, 0, -10000}, 5130, 0},
      {1, 0, 0, 999999, {20000, 500, 20000}, 16000, 500},
      {0, 0, 0x100, 2.0f, {0, 0, 10000}, 2000, 0},
      {0, 1, 0x100, 9.0f, {10000, 0, 0}, 5130, 0},
      {0, 0, 0, 2.0f, {10000, 0, 0}, 3200, 0},  // the limit without bit 0x100 is not read
      {0, 0, 0, 999999, {0, -100000, 0}, 0, -85000},
      {0, 0, 0, 999999, {5, 7, 5}, 7.0710678f, 7},  // below 10 mm/s horizontally: untouched
  };
  for (const auto& row : table) {
    own_motion().flying = row.flying;
    seen::keys.run = row.run;
    seen::attachment_flags = row.flags;
    seen::attachment_limit = row.limit_m_s;
    float v[3] = {row.v[0], row.v[1], row.v[2]};
    clamp_avatar_speed(v, false);
    EXPECT_NEAR(horizontal(v), row.horizontal, 0.01) << row.v[0] << " " << row.v[2];
    EXPECT_NEAR(v[1], row.vertical, 0.01);
  }
  // Pulled along in pull mode 1 to 3: the fly limit.
  own_motion().flying = 0;
  seen::keys.run = 0;
  seen::attachment_flags = 0;
  own_motion().pulled = 1;
  own_motion().pull_mode = 2;
  float v[3] = {30000, 0, 0};
  clamp_avatar_speed(v, true);
  EXPECT_FLOAT_EQ(v[0], 16000);
  v[0] = 30000;
  clamp_avatar_speed(v, false);
  EXPECT_FLOAT_EQ(v[0], 3200);
}

// ---- The frame in the world ---------------------------------------------------------------

TEST_F(own_motion_test,
       walking_on_the_floor_reaches_3200_running_5130_and_a_2_m_s_attachment_2000) {
  build_world();
  struct {
    uint8_t run;
    uint32_t flags;
    float limit, expected;
  } const table[] = {{0, 0, 999999, 3200}, {1, 0, 999999, 5130}, {0, 0x100, 2.0f, 2000}};
  for (const auto& row : table) {
    place(at(30000, STAND_Y + 1, 30000));
    frames(10);
    seen::keys = {};
    seen::keys.forward = 1;
    seen::keys.run = row.run;
    seen::attachment_flags = row.flags;
    seen::attachment_limit = row.limit;
    const float z0 = own_motion().working.z;
    frames(60);
    EXPECT_NEAR(horizontal(own_motion().velocity), row.expected, 1.0f) << row.expected;
    EXPECT_NEAR(own_motion().working.y, STAND_Y, 1.0f) << "on the floor";
    EXPECT_GT(own_motion().working.z, z0 + row.expected * 0.7f) << "walked";
    EXPECT_EQ(own_motion().walking, 1);
    seen::keys = {};
  }
}

TEST_F(own_motion_test, standing_still_on_the_floor_never_drifts) {
  build_world();
  place(at(30000.3f, STAND_Y + 0.7f, 31000.1f));
  frames(30);
  ASSERT_NEAR(own_motion().working.y, STAND_Y, 1.0f) << "at rest within 1 mm of the floor";
  const world_position settled = published_own_position();
  for (int i = 0; i < 300; ++i) {
    frame(i % 3 == 0 ? 40 : 7);
    ASSERT_EQ(std::memcmp(&settled, &seen::published.back(), WORLD_POSITION_BYTES), 0) << i;
  }
  EXPECT_EQ(own_motion().velocity[0], 0);
  EXPECT_EQ(own_motion().velocity[1], 0);
  EXPECT_EQ(own_motion().velocity[2], 0);
  EXPECT_EQ(std::memcmp(&settled, &own_motion().working, WORLD_POSITION_BYTES), 0);
}

TEST_F(own_motion_test, the_wall_stops_the_body_just_short_and_the_slide_goes_along_it) {
  build_world();
  own_motion().working = at(WALL_X - 300 - 100, STAND_Y + 500, 30000);
  own_motion().flying = 1;
  own_motion().walking = 0;
  float v[3] = {10000, 0, 4000};
  own_contact_report contact;
  slide_avatar(0.1f, v, contact);
  const world_position& p = own_motion().working;
  EXPECT_LE(p.x, WALL_X - 300) << "never inside the wall";
  EXPECT_GT(p.x, WALL_X - 300 - 0.1f) << "stopped just short of it";
  EXPECT_NEAR(p.z, 30000 + 400, 1.0f) << "slid along it the whole way";
  EXPECT_NEAR(v[0], 0, 1.0f) << "the velocity follows the wall";
  EXPECT_NEAR(v[2], 4000, 2.0f);
  ASSERT_EQ(contact.pending, 1);
  EXPECT_EQ(contact.slot, 2);
  EXPECT_EQ(contact.area_key, world_area_key(A));
  EXPECT_NEAR(contact.normal[0], -1, 1e-5);
}

TEST_F(own_motion_test, walking_up_the_ramp_climbs_it) {
  build_world();
  // The ramp's foot at z 28000 (its object), rising towards -z.
  world_position foot = at(28000, STAND_Y + 1, 28800);
  quaternion_from_euler(3.14159265358979, 0, 0, foot.orientation);  // facing -z
  quaternion_to_matrix(foot.orientation, foot.orientation_matrix);
  place(foot);
  frames(10);
  seen::keys.forward = 1;
  frames(150);  // 2.4 s at 3.2 m/s: about 4 m up the 8 m ramp
  const world_position& p = own_motion().working;
  ASSERT_LT(p.z, 28000 - 2000);
  const float ramp_height = (28000 - p.z) * 0.25f;
  EXPECT_GT(p.y, FLOOR_Y + 900 + ramp_height - 50) << "on the ramp, not through it";
  EXPECT_LT(p.y, FLOOR_Y + 900 + ramp_height + 400);
}

TEST_F(own_motion_test, walking_into_a_200_mm_step_climbs_onto_it) {
  build_world();
  place(at(32768, STAND_Y + 1, 36500));
  frames(10);
  seen::keys.forward = 1;  // +z, towards the step's face at z 38000
  frames(90);
  const world_position& p = own_motion().working;
  EXPECT_GT(p.z, 38300) << "over the edge";
  EXPECT_NEAR(p.y, STAND_Y + 200, 2.0f) << "on the step";
}

TEST_F(own_motion_test, a_fall_faster_than_9810_turns_into_flying) {
  build_world();
  place(at(3000, 60000, 3000));  // far from every object
  int steps = 0;
  while (!own_motion().flying && steps < 200) {
    frame(16);
    ++steps;
    if (own_motion().flying) break;
    ASSERT_GE(own_motion().velocity[1], -9810.0f - 200.0f);
  }
  ASSERT_EQ(own_motion().flying, 1);
  EXPECT_NEAR(steps * 0.016, 1.0, 0.05) << "after about a second of falling";
  EXPECT_EQ(own_motion().jumping, 0);
}

TEST_F(own_motion_test, a_groundless_area_lets_the_avatar_sink_to_125_levels_down_then_it_flies) {
  build_world(0, false);
  place(at(32768, 3000, 32768, A, -125));
  frames(100);
  const world_position& p = own_motion().working;
  EXPECT_EQ(p.level, -125);
  EXPECT_NEAR(p.y, 900, 0.01f) << "the body's centre 900 mm above the bottom";
  EXPECT_EQ(own_motion().flying, 1);
  EXPECT_EQ(own_motion().walking, 0);
  // The ceiling: 125 levels up nothing rises further.
  place(at(32768, 100, 32768, A, 125));
  own_motion().flying = 1;
  own_motion().walking = 0;
  seen::keys.vertical = 1;
  frames(30);
  EXPECT_EQ(own_motion().working.level, 125);
  EXPECT_EQ(own_motion().working.y, 0.0f);
  EXPECT_LE(own_motion().velocity[1], 0.0f);
}

TEST_F(own_motion_test, solid_ground_holds_the_body_900_mm_above_level_0) {
  build_world(1, false);
  place(at(32768, 5000, 32768));
  frames(120);
  EXPECT_EQ(own_motion().working.level, 0);
  EXPECT_NEAR(own_motion().working.y, 900, 0.01f);
  EXPECT_EQ(own_motion().walking, 1);
  EXPECT_EQ(own_motion().flying, 0);
}

TEST_F(own_motion_test, a_carrier_follows_its_platform) {
  build_world();
  place(at(10000, 6000 + 900 + 200, 10000));
  frames(40);
  ASSERT_EQ(own_motion().on_carrier, 1) << own_motion().working.y;
  EXPECT_EQ(own_motion().carrier_slot, 5u);
  EXPECT_EQ(own_motion().carrier_object_id, 105u);
  const world_position before = own_motion().working;
  // The platform moves 500 mm along x and 300 up: both worlds see it.
  for (int step = 1; step <= 10; ++step) {
    scene_object* o = scene_object_at(A, 5);
    ASSERT_NE(o, nullptr);
    o->parts[0].model.m[3][0] += 50;
    o->parts[0].model.m[3][1] += 30;
    collision_slot* s = find_collision_slot(A, 5);
    ASSERT_NE(s, nullptr);
    s->parts[0].frame.origin.x += 50;
    s->parts[0].frame.origin.y += 30;
    (void)move_collision_slot(A, 5, *s);
    frame(16);
  }
  frames(5);
  const world_position& p = own_motion().working;
  EXPECT_EQ(own_motion().on_carrier, 1);
  EXPECT_NEAR(p.x, before.x + 500, 2.0f);
  EXPECT_NEAR(p.y, before.y + 300, 2.0f);
  EXPECT_NEAR(p.z, before.z, 2.0f);
  // The platform gone from the scene: the link ends without a word.
  object_command gone{};
  gone.kind = OBJECT_REMOVE_OBJECTS, gone.range = {A, 5, 1};
  apply_object_command(gone);
  const world_position left = own_motion().working;
  follow_carrier_object();
  EXPECT_EQ(own_motion().on_carrier, 0);
  EXPECT_EQ(std::memcmp(&left, &own_motion().working, WORLD_POSITION_BYTES), 0);
}

TEST_F(own_motion_test, a_new_contact_is_reported_once_and_a_step_without_contact_re_arms_it) {
  build_world();
  place(at(30000, STAND_Y + 1, 30000));
  frames(40);
  std::vector<sent_job> events = jobs_of(REQUEST_TYPE_EVENT_COLLISION);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].channel, 2);
  ASSERT_EQ(events[0].bytes.size(), 21u);
  EXPECT_EQ(load_u32(events[0].bytes.data() + 4), 101u);
  EXPECT_EQ(events[0].bytes[8], 0);
  EXPECT_NEAR(load_f32(events[0].bytes.data() + 9 + 4), 1.0f, 1e-5);
  // Lifted off: steps without contact, then the landing reports again.
  own_motion().working.y += 3000;
  own_motion().on_carrier = 0;
  frames(80);
  EXPECT_EQ(jobs_of(REQUEST_TYPE_EVENT_COLLISION).size(), 2u);
  // Invisible: nothing.
  seen::invisible = true;
  own_motion().working.y += 3000;
  own_motion().on_carrier = 0;
  frames(80);
  EXPECT_EQ(jobs_of(REQUEST_TYPE_EVENT_COLLISION).size(), 2u);
}

TEST_F(own_motion_test, the_chat_client_sends_no_collision_events_and_leaving_a_seat_frees_the_keys) {
  own_motion_hooks h = test_hooks();
  static int keys_cleared;
  keys_cleared = 0;
  h.chat_client = [] { return true; };
  h.clear_control_keys = [] { ++keys_cleared; };
  set_own_motion_hooks(h);
  build_world();
  place(at(30000, STAND_Y + 1, 30000));
  frames(20);
  EXPECT_TRUE(jobs_of(REQUEST_TYPE_EVENT_COLLISION).empty());
  uint32_t change;
  {
    checked_lock hold(seat_state_lock);
    seat.seat.seated = 1;
    seat.seat.driving = 1;
    change = seat.seat.change_number;
  }
  leave_seat_locally();
  checked_lock hold(seat_state_lock);
  EXPECT_EQ(seat.seat.seated, 0);
  EXPECT_EQ(seat.seat.driving, 0);
  EXPECT_NE(seat.seat.change_number, change);
  EXPECT_EQ(keys_cleared, 1);
}

TEST_F(own_motion_test, the_kind_1_volume_is_walked_through_and_reported) {
  build_world();
  // Inside the cube at (36000, 3000, 36000), flying through it along x.
  place(at(35500, 3000, 36000));
  own_motion().flying = 1;
  own_motion().walking = 0;
  own_motion().velocity[0] = 3000;
  frame(16);
  EXPECT_GT(own_motion().working.x, 35500 + 30) << "not held by the volume";
  std::vector<sent_job> events = jobs_of(REQUEST_TYPE_EVENT_COLLISION);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(load_u32(events[0].bytes.data() + 4), 104u);
}

TEST_F(own_motion_test, another_avatar_in_the_way_is_pushed) {
  build_world();
  place(at(30000, STAND_Y, 30000));
  frames(10);
  // The other avatar 700 mm ahead (+z).
  world_position other = at(30000, STAND_Y, 30700);
  uint8_t block[AVATAR_STATE_SIZE] = {};
  packed_position pp;
  pack_area_position(other, pp);
  store_packed_position(pp, block);
  const float still[3] = {0, 0, 0};
  ASSERT_EQ(register_avatar_body(OTHER_ID, still, block), 0);
  own_motion().velocity[2] = 3000;
  seen::keys.forward = 1;
  frames(20);
  std::vector<sent_job> pushes = jobs_of(REQUEST_TYPE_PUSH_AVATAR);
  ASSERT_FALSE(pushes.empty());
  EXPECT_EQ(pushes[0].channel, 0);
  ASSERT_EQ(pushes[0].bytes.size(), 18u);
  EXPECT_EQ(load_u16(pushes[0].bytes.data() + 4), OTHER_ID);
  EXPECT_GT(load_f32(pushes[0].bytes.data() + 6 + 8), 0.0f) << "pushed along +z";
  EXPECT_LT(own_motion().working.z, 30700 - 600 + 1) << "never inside the other body";
}

// ---- Blockings and teleports -------------------------------------------------------

namespace {
// A blocking job of entries {object id, flags, box in metres (x, z, y)}.
struct space {
  uint32_t object_id, flags;
  float min[3], max[3];
};
std::vector<uint8_t> blockings(std::vector<space> list) {
  std::vector<uint8_t> job(BLOCKINGS_HEADER_SIZE + list.size() * BLOCKING_ENTRY_SIZE, 0);
  store_u32(job.data(), EVENT_TYPE_BLOCKINGS);
  store_u32(job.data() + 4, uint32_t(list.size()));
  for (size_t i = 0; i < list.size(); ++i) {
    uint8_t* e = job.data() + BLOCKINGS_HEADER_SIZE + i * BLOCKING_ENTRY_SIZE;
    store_u32(e, list[i].object_id);
    store_u32(e + 12, list[i].flags);
    for (int k = 0; k < 3; ++k) {
      store_f32(e + 16 + 4 * k, list[i].min[k]);
      store_f32(e + 28 + 4 * k, list[i].max[k]);
    }
  }
  return job;
}
}  // namespace

TEST_F(own_motion_test, a_holding_space_keeps_the_avatar_in_or_puts_it_at_the_centre) {
  build_world();
  // Around the floor object (32768, 2000, 32768): 4 m each way, 0..4 m up.
  ASSERT_EQ(treat_event_blockings(2, 1, blockings({{101, 0x1, {-4, -4, 0}, {4, 4, 4}}})), 0);
  {
    checked_lock hold(seat_state_lock);
    seat.seat.seated = 1;
  }
  const world_position inside = at(32768, 3000, 32768), outside = at(40000, 3000, 32768);
  world_position current = outside;
  check_blockings(current, inside);
  EXPECT_EQ(std::memcmp(&current, &inside, WORLD_POSITION_BYTES), 0) << "back to the frame start";
  {
    checked_lock hold(seat_state_lock);
    EXPECT_EQ(seat.seat.seated, 0) << "the seat is left";
  }
  current = outside;
  check_blockings(current, outside);
  EXPECT_NEAR(current.x, 32768, 0.01);
  EXPECT_NEAR(current.y, 2000 + 2000, 0.01);
  EXPECT_NEAR(current.z, 32768, 0.01);
  EXPECT_TRUE(jobs_of(REQUEST_TYPE_CANCEL_BLOCKING).empty());
}

TEST_F(own_motion_test, leaving_a_restricting_space_cancels_it_once) {
  build_world();
  ASSERT_EQ(treat_event_blockings(2, 1,
                                  blockings({{101, 0x1000, {-4, -4, 0}, {4, 4, 4}},
                                             {102, 0x2, {-4, -4, 0}, {4, 4, 4}}})),
            0);
  world_position current = at(32768, 3000, 32768);  // inside the first, outside the second
  check_blockings(current, current);
  std::vector<sent_job> cancels = jobs_of(REQUEST_TYPE_CANCEL_BLOCKING);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].channel, 2);
  ASSERT_EQ(cancels[0].bytes.size(), 8u);
  EXPECT_EQ(load_u32(cancels[0].bytes.data() + 4), 102u);
  EXPECT_EQ(own_blocking_flags(), 0x1000u) << "the cancelled restriction ends";
  check_blockings(current, current);
  EXPECT_EQ(jobs_of(REQUEST_TYPE_CANCEL_BLOCKING).size(), 1u);
  // A new list starts afresh.
  ASSERT_EQ(treat_event_blockings(2, 1, blockings({{102, 0x2, {-4, -4, 0}, {4, 4, 4}}})), 0);
  EXPECT_EQ(own_blocking_flags(), 0x2u);
}

TEST_F(own_motion_test, a_teleport_lands_resets_and_tells_the_server) {
  build_world();
  place(at(30000, STAND_Y, 30000));
  frames(5);
  own_motion().velocity[0] = 1000;
  world_position target = at(20000, 6000, 21000);
  quaternion_from_euler(1.0, 0, 0, target.orientation);
  quaternion_to_matrix(target.orientation, target.orientation_matrix);
  seen::teleport = target;
  {
    checked_lock hold(seat_state_lock);
    seat.seat.seated = 1;
  }
  seen::jobs.clear();
  frame(16);
  const world_position& p = own_motion().working;
  EXPECT_EQ(std::memcmp(&p, &target, WORLD_POSITION_BYTES), 0);
  EXPECT_EQ(own_motion().velocity[0], 0);
  EXPECT_EQ(own_motion().placed, 0);
  EXPECT_EQ(own_motion().animation_code, 0);
  {
    checked_lock hold(seat_state_lock);
    EXPECT_EQ(seat.seat.seated, 0);
    EXPECT_EQ(seat.camera_command, 1);
  }
  std::vector<sent_job> stops = jobs_of(REQUEST_TYPE_STOP_ALL_ANIMATIONS_AFTER_TELEPORT);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].channel, 6);
  EXPECT_EQ(stops[0].bytes.size(), 4u);
  // A target with an all-zero quaternion keeps the orientation.
  world_position keep = at(21000, 6000, 21000);
  keep.orientation = {0, 0, 0, 0};
  seen::teleport = keep;
  frame(16);
  EXPECT_EQ(own_motion().working.x, 21000);
  EXPECT_EQ(std::memcmp(&own_motion().working.orientation, &target.orientation, 16), 0);
}

TEST_F(own_motion_test, a_teleport_under_bit_0x20_is_dropped) {
  build_world();
  place(at(32768, STAND_Y, 32768));
  ASSERT_EQ(treat_event_blockings(2, 1, blockings({{101, 0x20, {-4, -4, 0}, {4, 4, 4}}})), 0);
  frames(3);
  const world_position before = own_motion().working;
  seen::teleport = at(1000, 5000, 1000);
  frame(16);
  EXPECT_FALSE(seen::teleport.has_value()) << "taken";
  EXPECT_NEAR(own_motion().working.x, before.x, 1.0f) << "and dropped";
  treat_event_blockings(2, 1, blockings({}));
  frames(3);
  EXPECT_NEAR(own_motion().working.x, before.x, 1.0f) << "a dropped teleport does not come back";
  // The attachment bit 0x20 refuses too, unless the pull step teleports anyway.
  seen::attachment_flags = 0x20;
  seen::teleport = at(1000, 5000, 1000);
  frame(16);
  EXPECT_NEAR(own_motion().working.x, before.x, 1.0f);
  seen::teleport = at(1000, 5000, 1000);
  own_motion().teleport_anyway = 1;
  frame(16);
  EXPECT_EQ(own_motion().working.x, 1000);
}

TEST_F(own_motion_test, an_avatar_shut_in_closed_areas_is_teleported_to_the_start_point) {
  // The nine areas of one domain whose member rank bans the user.
  build_world(1, true, 77);
  domain_info info{};
  store_u32(info.bytes, 77);
  info.bytes[4] = 0xFF;
  domain_entry before;
  ASSERT_TRUE(replace_domain_info(info, before));
  place(at(30000, STAND_Y + 200, 30000));
  seen::keys.forward = 1;
  frame(16);
  frame(16);
  EXPECT_GE(seen::start_point_asked, 1);
  const world_position& p = own_motion().working;
  EXPECT_EQ(p.area_x, 0);
  EXPECT_EQ(p.area_z, 0);
  EXPECT_EQ(p.level, 2);
  EXPECT_EQ(p.x, 32768);
}

// ---- Animation code ---------------------------------------------------------------------

TEST_F(own_motion_test, the_animation_code_adds_run_fly_and_jump_and_a_pull_walks_or_runs) {
  build_world();
  place(at(30000, STAND_Y, 30000));
  frames(5);
  seen::keys.direction = 8 + 16;  // forward, running
  own_motion().flying = 1;
  own_motion().walking = 0;
  frame(16);
  EXPECT_EQ(own_motion().animation_code, 8 + 16 + 32);
  EXPECT_EQ(published_animation_code(), 8 + 16 + 32);
  seen::keys = {};
  place(at(30000, STAND_Y, 30000));
  frames(5);
  // Pulled without keys, moving, an attachment limit of 2 m/s: the walk code.
  seen::attachment_flags = 0x100;
  seen::attachment_limit = 2.0f;
  own_motion().unchanged = 0;
  own_motion().pulled = 1;
  own_motion().pull_mode = 1;
  frame(16);
  EXPECT_EQ(own_motion().animation_code, 8);
  own_motion().unchanged = 0;
  own_motion().pulled = 1;
  own_motion().pull_mode = 2;
  frame(16);
  EXPECT_EQ(own_motion().animation_code, 8) << "too slow to run even in pull mode 2";
  seen::attachment_flags = 0;
  own_motion().unchanged = 0;
  own_motion().pulled = 1;
  own_motion().pull_mode = 2;
  frame(16);
  EXPECT_EQ(own_motion().animation_code, 24);
  own_motion().pulled = 1;
  own_motion().pull_mode = PULL_MODE_HELD_IN_AIR;
  frame(16);
  EXPECT_EQ(own_motion().flying, 1);
  EXPECT_EQ(own_motion().pull_mode, PULL_MODE_NONE) << "the pull is for one frame";
}

// ---- Faults --------------------------------------------------------------------------------

TEST_F(own_motion_test, a_non_finite_step_keeps_the_frame_start_and_stops_the_avatar) {
  build_world();
  place(at(30000, STAND_Y, 30000));
  frames(5);
  const world_position before = own_motion().working;
  own_motion().velocity[0] = std::numeric_limits<float>::quiet_NaN();
  frame(16);
  EXPECT_EQ(own_motion().velocity[0], 0);
  EXPECT_TRUE(std::isfinite(own_motion().working.x));
  EXPECT_NEAR(own_motion().working.x, before.x, 1.0f);
  own_motion().velocity[1] = std::numeric_limits<float>::infinity();
  frame(16);
  EXPECT_TRUE(std::isfinite(own_motion().working.y));
  EXPECT_TRUE(std::isfinite(own_motion().velocity[1]));
}

TEST_F(own_motion_test, a_pushes_clamp_byte_of_0_lifts_the_limits_for_one_step) {
  build_world(1, false);
  place(at(32768, 900, 32768));
  frames(3);
  std::vector<uint8_t> push(PUSH_AVATAR_SIZE, 0);
  store_u32(push.data(), EVENT_TYPE_PUSH_AVATAR);
  store_f32(push.data() + 20, 90000.0f);
  push[32] = 0;
  ASSERT_EQ(treat_event_push_avatar(0, 1, push), 0);
  own_motion().flying = 1;
  own_motion().walking = 0;
  frame(16);
  EXPECT_GT(own_motion().velocity[0], 85000.0f);
  frame(16);
  EXPECT_LE(horizontal(own_motion().velocity), 16000.0f);
}

TEST_F(own_motion_test,
       unclamped_pushes_in_a_row_never_pass_the_safety_bound_and_wild_targets_stay_in_an_area) {
  build_world(1, false);
  place(at(32768, 900, 32768));
  own_motion().flying = 1;
  own_motion().walking = 0;
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> push(PUSH_AVATAR_SIZE, 0);
    store_u32(push.data(), EVENT_TYPE_PUSH_AVATAR);
    store_f32(push.data() + 20, 1.0e6f);
    store_f32(push.data() + 28, -1.0e6f);
    ASSERT_EQ(treat_event_push_avatar(0, 1, push), 0);
    frame(16);
    const float* v = own_motion().velocity;
    ASSERT_LE(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), OWN_SPEED_SAFETY_MAX * 1.0001f);
    ASSERT_TRUE(std::isfinite(own_motion().working.x));
  }
  for (float wild : {3e38f, -3e38f, std::numeric_limits<float>::infinity()}) {
    const float x_before = own_motion().working.x;
    world_position t = at(wild, 900, 100);
    seen::teleport = t;
    own_motion().velocity[0] = own_motion().velocity[1] = own_motion().velocity[2] = 0;
    frame(16);
    EXPECT_FALSE(seen::teleport.has_value());
    if (std::isinf(wild)) EXPECT_EQ(own_motion().working.x, x_before) << "dropped";
    EXPECT_TRUE(std::isfinite(own_motion().working.x)) << wild;
    EXPECT_GE(own_motion().working.x, 0.0f);
    EXPECT_LT(own_motion().working.x, 65536.0f);
  }
}

TEST_F(own_motion_test, the_servers_placement_wins_and_the_frame_publishes_the_rest) {
  build_world(1, false);
  own_motion_hooks h = test_hooks();
  static std::optional<world_position> placed;
  placed = at(12345, 900, 23456);
  h.take_placed_position = [](uint8_t out[WORLD_POSITION_BYTES]) {
    if (!placed) return false;
    world_position_to_bytes(*placed, out);
    placed.reset();
    return true;
  };
  set_own_motion_hooks(h);
  own_motion().velocity[0] = 5000;
  frame(16);
  EXPECT_NEAR(published_own_position().x, 12345, 0.01);
  EXPECT_EQ(own_motion().velocity[0], 0);
  ASSERT_FALSE(seen::published.empty());
  EXPECT_NEAR(seen::published.back().x, 12345, 0.01);
  // A non-finite placement is refused.
  placed = at(std::numeric_limits<float>::quiet_NaN(), 900, 0);
  frame(16);
  EXPECT_NEAR(published_own_position().x, 12345, 0.01);
}

TEST_F(own_motion_test, another_thread_reads_the_published_position_whole) {
  build_world(1, false);
  place(at(1000, 900, 1000));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      const world_position p = published_own_position();
      if (p.x != p.z || p.y != 900) ++torn;
      ++reads;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    seen::teleport = at(float(1000 + i), 900, float(1000 + i));
    frame(16);
  }
  // At least one read beside the frames (a loaded machine may start it late).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (reads == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(published_own_position().x, 2999);
}

// ---- Helpers ------------------------------------------------------------------------------

TEST_F(own_motion_test, helpers_yaw_plane_unchanged_domain_key_and_object_ids) {
  quaternion q{0.1f, 0.6f, 0.2f, 0.7f};
  keep_yaw_only(q);
  EXPECT_EQ(q.x, 0);
  EXPECT_EQ(q.z, 0);
  EXPECT_NEAR(q.y * q.y + q.w * q.w, 1.0, 1e-6);
  q = {0.7f, 0.001f, 0.7f, 0.001f};
  keep_yaw_only(q);
  EXPECT_EQ(q.w, 1);
  const float n[3] = {0, 1, 0}, a[3] = {1, 2, 3}, b[3] = {5, 7, -1};
  EXPECT_FLOAT_EQ(signed_plane_offset(n, a, b), 5);
  world_position p = at(100, 200, 300), r = p;
  r.x += 0.9f;
  EXPECT_TRUE(position_unchanged(1.0f, p, r));
  r.x += 0.2f;
  EXPECT_FALSE(position_unchanged(1.0f, p, r));
  r = p;
  r.orientation.y = -0.0f;  // the same rotation, other bytes
  EXPECT_FALSE(position_unchanged(1.0f, p, r));
  r = p;
  r.level = 1;
  EXPECT_FALSE(position_unchanged(1.0f, p, r));

  build_world();
  uint8_t key[9];
  EXPECT_TRUE(read_area_domain_key(world_area_key(A), key));
  EXPECT_TRUE(area_has_solid_ground(world_area_key(A)));
  EXPECT_FALSE(read_area_domain_key(uint16_t(200 + 256 * 200), key));
  EXPECT_EQ(key[8], 0);
  EXPECT_FALSE(area_has_solid_ground(uint16_t(200 + 256 * 200)));
  uint32_t id = 1;
  const uint8_t area[2] = {A.area_x, A.area_z};
  EXPECT_EQ(get_area_object_id(area, 3, id), 0);
  EXPECT_EQ(id, 103u);
  EXPECT_EQ(get_area_object_id(area, 9, id), -1);
  EXPECT_EQ(id, 0u);
  uint16_t seat_area = 1;
  EXPECT_TRUE(get_seat_area(104, seat_area));
  EXPECT_EQ(seat_area, world_area_key(A));
  EXPECT_FALSE(get_seat_area(999, seat_area));
  EXPECT_EQ(seat_area, 0);
}

}  // namespace

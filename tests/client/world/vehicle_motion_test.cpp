// The driven vehicle's motion: the per-step rules (light bits, slowdown,
// speed limit, sea waves), the integration, the height limits and the
// righting, and collide-and-move in a small collision world built from
// area commands: walls it slides along, a groove it sticks in, avatars it
// pushes and another driven vehicle it bumps.
#include "client/world/vehicle_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "client/world/avatar_messages.h"
#include "client/world/avatar_table.h"
#include "client/world/body_sweeps.h"
#include "client/world/collision_world.h"
#include "client/world/own_motion.h"
#include "client/world/scene_world.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "net/job_types.h"
#include "scene/broad_phase.h"
#include "scene/collision_tree.h"

namespace {

constexpr world_area A{10, 20};
constexpr uint16_t OWN_AVATAR = 7;
constexpr float CENTRE = 32768.0f;

uint32_t clock_ms = 1000;

struct sent_job {
  uint8_t channel;
  std::vector<uint8_t> bytes;
  uint32_t type() const { return load_u32(bytes.data()); }
};
std::vector<sent_job> sent;

size_t count_of(uint32_t type) {
  size_t n = 0;
  for (const sent_job& j : sent) n += j.type() == type;
  return n;
}

// ---- A small collision world --------------------------------------------------

container_signature sign(uint8_t n) {
  container_signature s{};
  s[0] = n, s[15] = 0x5A;
  return s;
}

void apply(area_command c) { apply_area_command(c); }

void open_area(world_area a, domain_key d) {
  area_command c{};
  c.kind = AREA_ENTER, c.area = a, c.object_slots = 16, c.domain = d;
  apply(std::move(c));
  area_command l{};
  l.kind = AREA_LISTED, l.area = a;
  apply(std::move(l));
  put_area_domain_key(a, d);
}

using triangle = std::array<std::array<float, 3>, 3>;  // mm relative to the object's origin

// An object of one part (identity rotations) at (x, y, z) mm of area A
// whose collision mesh holds the triangles, all of the given kind.
void place_object(uint16_t number, float x, float y, float z, const std::vector<triangle>& tris,
                  uint8_t kind, uint8_t mesh_id) {
  auto o = std::make_unique<cached_object>();
  std::memset(o.get(), 0, sizeof *o);
  o->row[4] = A.area_x, o->row[5] = A.area_z;
  store_u16(o->row + 6, number);
  store_u16(o->row + 13, uint16_t(x)), store_u16(o->row + 15, uint16_t(y)),
      store_u16(o->row + 17, uint16_t(z));
  o->row[187] = 1;
  uint8_t* e = o->mesh_entries[0];
  e[43] = 1;
  const container_signature s = sign(mesh_id);
  std::memcpy(e + 64, s.data(), 16);
  area_command load{};
  load.kind = AREA_OBJECT_LOADED, load.object = std::move(o);
  apply(std::move(load));

  std::vector<collision_triangle> work;
  int32_t bounds[6] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
  for (const triangle& t : tris) {
    collision_triangle c{};
    int32_t* corners[3] = {c.a, c.b, c.c};
    for (int v = 0; v < 3; ++v) {
      for (int k = 0; k < 3; ++k) {
        corners[v][k] = int32_t(std::lround(t[v][k] * 100));
        bounds[k] = std::min(bounds[k], corners[v][k]);
        bounds[3 + k] = std::max(bounds[3 + k], corners[v][k]);
      }
    }
    c.flag = kind;
    work.push_back(c);
  }
  area_command ready{};
  ready.kind = AREA_COLLISION_MESH_READY;
  ready.signature = s;
  ready.tree = std::make_unique<collision_tree>();
  build_collision_tree(work, *ready.tree);
  std::copy_n(bounds, 6, ready.bounds);
  ready.has_triangles = 1;
  apply(std::move(ready));
}

// A square plane of side 2 l around the origin whose front (the side the
// sweeps collide with) faces along normal: a fan of two triangles.
std::vector<triangle> plane(const vector3& normal, float l) {
  vector3 u{0, 1, 0};
  if (std::fabs(normal.y) > 0.9f) u = {1, 0, 0};
  vector3 a, b;
  vector_cross(u, normal, a);
  vector_normalize(a);
  vector_cross(normal, a, b);
  auto at = [&](float s, float t) {
    return std::array<float, 3>{a.x * s + b.x * t, a.y * s + b.y * t, a.z * s + b.z * t};
  };
  // (p1 - p0) x (p2 - p0) = l^2 (a x b) = along normal.
  return {{at(-l, -l), at(l, -l), at(l, l)}, {at(-l, -l), at(l, l), at(-l, l)}};
}

// The scene world's copy of an object in slot number of area A (no meshes):
// what names its id.
void load_scene_object(uint16_t number, uint32_t id, float x, float y, float z) {
  if (find_scene_area_index(A) < 0) {
    object_command enter{};
    enter.kind = OBJECT_ENTER_AREA, enter.area = A, enter.object_slots = 16,
    enter.domain = {77, 77, 0};
    apply_object_command(enter);
  }
  object_command load{};
  load.kind = OBJECT_LOADED;
  load.object = std::make_unique<cached_object>();
  std::memset(load.object.get(), 0, sizeof *load.object);
  uint8_t* row = load.object->row;
  row[4] = A.area_x, row[5] = A.area_z;
  store_u16(row + 6, number);
  store_u32(row + 9, id);
  store_u16(row + 13, uint16_t(x)), store_u16(row + 15, uint16_t(y)),
      store_u16(row + 17, uint16_t(z));
  load.shape = std::make_unique<std::array<uint8_t, OBJECT_SHAPE_ROW_SIZE>>();
  apply_object_command(load);
}

vehicle_state& fresh_vehicle(float width, float height, float length) {
  vehicle_state& v = own_vehicle();
  v = vehicle_state{};
  v.p.mass = 1000;
  v.mass = 1000, v.inverse_mass = 0.001f;
  v.p.dimensions[0] = width, v.p.dimensions[1] = height, v.p.dimensions[2] = length;
  std::memcpy(v.collision_size, v.p.dimensions, sizeof v.collision_size);
  for (int i = 0; i < 3; ++i) v.box_inverse_inertia[i] = v.cube_inverse_inertia[i] = 1e-9f;
  v.vehicle_id = 5000;
  v.position = {};
  v.position.x = CENTRE, v.position.y = 20000, v.position.z = CENTRE;
  v.position.area_x = A.area_x, v.position.area_z = A.area_z;
  v.position.orientation = {0, 0, 0, 1};
  quaternion_to_matrix(v.position.orientation, v.position.orientation_matrix);
  return v;
}

void set_velocity(vehicle_state& v, float x, float y, float z) {
  v.momentum[0] = x * v.mass, v.momentum[1] = y * v.mass, v.momentum[2] = z * v.mass;
}

class VehicleMotion : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_world_tables();
    clear_collision_world();
    reset_broad_phase();
    clear_avatar_bodies();
    clear_avatar_table();
    clear_vehicle_collision_partners();
    sent.clear();
    clock_ms = 1000;
    domain_hooks = {};
    domain_hooks.send_job = [](std::span<const uint8_t>) {};
    vehicle_motion_hooks h;
    h.own_avatar_id = [](uint16_t& out) {
      out = OWN_AVATAR;
      return true;
    };
    h.frame_clock = [] { return clock_ms; };
    h.send_job = [](uint8_t channel, const uint8_t* job, uint32_t size) {
      sent.push_back({channel, std::vector<uint8_t>(job, job + size)});
    };
    set_vehicle_motion_hooks(h);
    body_sweep_hooks b;
    b.own_avatar_id = [](uint16_t& out) {
      out = OWN_AVATAR;
      return true;
    };
    set_body_sweep_hooks(b);
  }
  void TearDown() override {
    set_vehicle_motion_hooks({});
    set_body_sweep_hooks({});
    clear_scene_world();
    clear_avatar_table();
    clear_avatar_bodies();
    reset_broad_phase();
    clear_collision_world();
    clear_world_tables();
    domain_hooks = {};
  }
  // A's neighbourhood listed and complete, every area of one domain; its
  // ground solid when asked.
  void open_world(bool solid_ground = false) {
    const domain_key d{solid_ground ? 0u : 77u, 77u, uint8_t(solid_ground ? 1 : 0)};
    for (int dx = -1; dx <= 1; ++dx)
      for (int dz = -1; dz <= 1; ++dz)
        open_area({uint8_t(A.area_x + dx), uint8_t(A.area_z + dz)}, d);
  }
};

// ---- Light bits, slowdown, speed limit ----------------------------------------

TEST_F(VehicleMotion, engine_lights_hold_180_steps_and_steering_lights_60) {
  vehicle_state& v = fresh_vehicle(2000, 1000, 4000);
  v.controls[5] = 1;
  v.direction = -0.5f;
  update_light_bits(v);
  EXPECT_EQ(v.lights, 1 | 4);
  v.controls[5] = 0;
  v.direction = 0;
  for (int step = 1; step <= 180; ++step) {
    update_light_bits(v);
    ASSERT_EQ(v.lights & 3, 1) << step;
    ASSERT_EQ(v.lights & 12, step <= 60 ? 4 : 0) << step;
  }
  update_light_bits(v);
  EXPECT_EQ(v.lights, 0);

  // Reverse and right: bits 2 and 8; exactly 25 degrees lights nothing.
  struct row {
    float engine, steering;
    uint8_t bits;
  } rows[] = {{-0.1f, 0.44f, 2 | 8},
              {0, STEERING_LIGHT_ANGLE, 2 | 8},  // held
              {0.5f, -STEERING_LIGHT_ANGLE, 1 | 8}};
  v = vehicle_state{};
  for (const row& r : rows) {
    v.controls[5] = r.engine;
    v.direction = r.steering;
    update_light_bits(v);
    EXPECT_EQ(v.lights, r.bits) << r.engine << " " << r.steering;
  }
  v = vehicle_state{};
  v.direction = STEERING_LIGHT_ANGLE;
  update_light_bits(v);
  EXPECT_EQ(v.lights, 0);
}

TEST_F(VehicleMotion, slowdown_uses_the_damping_factors_until_an_hour_without_input) {
  struct row {
    uint32_t last_input, now;
    float linear, angular;
  } rows[] = {
      {0, VEHICLE_IDLE_MS, 0.9f, 0.8f},          // exactly an hour: still the factors
      {0, VEHICLE_IDLE_MS + 1, 0.995f, 0.995f},  // more than an hour
      {0xFFFFFF00u, 100, 0.9f, 0.8f},            // the clock wrapped: 356 ms
      {5, 4, 0.995f, 0.995f},                    // a clock behind the input: 2^32 - 1 ms
  };
  for (const row& r : rows) {
    vehicle_state& v = fresh_vehicle(2000, 1000, 4000);
    v.p.forward_damping = 0.9f, v.p.turning_damping = 0.8f;
    v.last_input_time = r.last_input;
    set_velocity(v, 1, -2, 3);
    v.angular_momentum[0] = 10, v.angular_momentum[1] = 20, v.angular_momentum[2] = -30;
    apply_vehicle_slowdown(v, r.now);
    EXPECT_FLOAT_EQ(v.momentum[1], -2000 * r.linear) << r.now;
    EXPECT_FLOAT_EQ(v.momentum[2], 3000 * r.linear) << r.now;
    EXPECT_FLOAT_EQ(v.angular_momentum[2], -30 * r.angular) << r.now;
  }
}

TEST_F(VehicleMotion, speed_limit_scales_the_momentum_down_to_max_speed_and_0_disables_it) {
  vehicle_state& v = fresh_vehicle(2000, 1000, 4000);
  v.p.max_speed = 5000;
  set_velocity(v, 3000, 0, 6000);  // |v| = 6708
  apply_vehicle_speed_limit(v);
  const vector3 p{v.momentum[0], v.momentum[1], v.momentum[2]};
  EXPECT_NEAR(vector_length(p) * v.inverse_mass, 5000, 0.01);
  EXPECT_NEAR(v.momentum[2] / v.momentum[0], 2.0, 1e-5);
  set_velocity(v, 3000, 0, 3000);  // below: unchanged
  apply_vehicle_speed_limit(v);
  EXPECT_FLOAT_EQ(v.momentum[0], 3000 * v.mass);
  v.p.max_speed = 0;
  set_velocity(v, 1e6f, 0, 0);
  apply_vehicle_speed_limit(v);
  EXPECT_FLOAT_EQ(v.momentum[0], 1e6f * v.mass);
}

// ---- Sea waves -----------------------------------------------------------------

TEST_F(VehicleMotion, six_sea_wave_components_follow_the_table) {
  // The table typed again, the components computed here in double.
  const double table[6][4] = {{1.0, 1.0, 0.0, 30.0},
                              {1.2232112, 1.3076710, 1.0, 44.0},
                              {1.4512320, 1.5232320, 2.0, 62.5},
                              {0.9576734, 1.5276231, 6.0, 84.0},
                              {1.4223200, 1.2762300, 0.3, 120.0},
                              {1.7676232, 1.8232232, 0.9, 172.0}};
  const double amplitude = 0.8, frequency = 0.15;
  vehicle_state& v = fresh_vehicle(2000, 1000, 4000);
  build_sea_waves(v, float(amplitude), float(frequency));
  ASSERT_EQ(v.wave_count, 6);
  double expected_a[6], expected_w[6], expected_k[6];
  for (int i = 0; i < 6; ++i) {
    expected_a[i] = amplitude * std::pow(0.5, i) * table[i][0];
    expected_w[i] = frequency * std::pow(2.0, i) * table[i][1] * 2 * M_PI;
    expected_k[i] = expected_w[i] * expected_w[i] / 9.81;
    const sea_wave_component& c = v.waves[i];
    EXPECT_NEAR(c.amplitude, expected_a[i], 1e-6 * expected_a[i]) << i;
    EXPECT_NEAR(c.omega, expected_w[i], 1e-5 * expected_w[i]) << i;
    EXPECT_NEAR(c.wave_number, expected_k[i], 1e-4 * expected_k[i]) << i;
    EXPECT_NEAR(c.direction_sine, std::sin(table[i][3]), 1e-6) << i;  // radians as stored
    EXPECT_NEAR(c.direction_cosine, std::cos(table[i][3]), 1e-6) << i;
    EXPECT_FLOAT_EQ(c.phase, float(table[i][2])) << i;
  }
  const double points[][3] = {{0, 0, 0}, {1.5, -2.25, 3.0}, {-10, 4, 0.5}, {0.2, 0.1, 120}};
  for (const auto& p : points) {
    double h = 0;
    for (int i = 0; i < 6; ++i) {
      h += expected_a[i] *
           std::cos(expected_k[i] * (std::sin(table[i][3]) * p[1] - std::cos(table[i][3]) * p[0]) -
                    expected_w[i] * p[2] - table[i][2]);
    }
    EXPECT_NEAR(sea_wave_height(v, float(p[0]), float(p[1]), float(p[2])), h, 2e-4)
        << p[0] << " " << p[1] << " " << p[2];
  }
  build_sea_waves(v, 0, 0);
  EXPECT_EQ(sea_wave_height(v, 3, 4, 5), 0.0f);
}

// ---- Height range and limits ---------------------------------------------------

TEST_F(VehicleMotion, the_height_range_is_widened_by_10000_times_the_wave_amplitude) {
  vehicle_state& v = fresh_vehicle(2000, 1000, 4000);
  v.p.set_z_range = 1;
  v.p.min_z = 10000, v.p.max_z = 30000;
  v.p.sea_wave_amplitude = 0.5f;
  v.position.level = 0;
  struct row {
    float y, vy, r, expected;
  } rows[] = {
      {6000, -20000, 0.1f, (5000 - 6000) / 0.1f},    // below 10000 - 5000: held at 5000
      {6000, -5000, 0.1f, -5000},                    // ends at 5500: inside
      {34000, 20000, 0.1f, (35000 - 34000) / 0.1f},  // above 30000 + 5000
      {34000, 5000, 0.1f, 5000},                     // ends at 34500: inside
      {6000, -20000, 0.001f, -20000},                // too little time left to hold it
  };
  for (const row& r : rows) {
    v.position.y = r.y;
    float vel[3] = {1, r.vy, 2};
    set_velocity(v, 1, r.vy, 2);
    clamp_vehicle_height_range(v, r.r, vel);
    EXPECT_NEAR(vel[1], r.expected, 0.01) << r.y << " " << r.vy;
    EXPECT_NEAR(v.momentum[1], r.expected * v.mass, 10) << r.y << " " << r.vy;
    EXPECT_EQ(vel[0], 1);
  }
  // A level up, the range is that much lower in the level's y: y = 100
  // lies above its top.
  v.position.level = 1;
  v.position.y = 100;
  float vel[3] = {0, 0, 0};
  clamp_vehicle_height_range(v, 0.1f, vel);
  EXPECT_NEAR(vel[1], (30000 - 65536 + 5000 - 100) / 0.1f, 0.1);
  // Without set_z_range nothing changes.
  v.p.set_z_range = 0;
  float still[3] = {0, -1e6f, 0};
  clamp_vehicle_height_range(v, 0.1f, still);
  EXPECT_EQ(still[1], -1e6f);
}

TEST_F(VehicleMotion, solid_ground_lifts_the_vehicle_to_half_its_height_and_counts_a_wheel) {
  open_world(true);
  vehicle_state& v = fresh_vehicle(2000, 1000, 4000);
  v.position.y = 200;
  set_velocity(v, 100, -3000, 0);
  v.wheels_on_ground = 2;
  apply_world_height_limits(v);
  EXPECT_FLOAT_EQ(v.position.y, 500);
  EXPECT_EQ(v.position.level, 0);
  EXPECT_EQ(v.momentum[1], 0);
  EXPECT_FLOAT_EQ(v.momentum[0], 100 * v.mass);
  EXPECT_EQ(v.wheels_on_ground, 3);
  // From the level below: back up into level 0.
  v.position.level = -1, v.position.y = 60000;
  apply_world_height_limits(v);
  EXPECT_EQ(v.position.level, 0);
  EXPECT_FLOAT_EQ(v.position.y, 500);
  // High enough: untouched.
  v.position.y = 501;
  apply_world_height_limits(v);
  EXPECT_FLOAT_EQ(v.position.y, 501);
  EXPECT_EQ(v.wheels_on_ground, 4);
}

TEST_F(VehicleMotion, without_solid_ground_the_floor_is_8192000_mm_down_and_counts_no_wheel) {
  open_world(false);
  vehicle_state& v = fresh_vehicle(2000, 1000, 4000);
  v.position.y = 200;  // level 0: far above that floor
  apply_world_height_limits(v);
  EXPECT_FLOAT_EQ(v.position.y, 200);
  v.position.level = -126, v.position.y = 100;
  set_velocity(v, 0, -100, 0);
  apply_world_height_limits(v);
  EXPECT_EQ(v.position.level, -125);
  EXPECT_FLOAT_EQ(v.position.y, 500);
  EXPECT_EQ(v.momentum[1], 0);
  EXPECT_EQ(v.wheels_on_ground, 0);
}

TEST_F(VehicleMotion, at_level_125_the_ceiling_holds_the_vehicle_down) {
  open_world(false);
  struct row {
    int8_t level;
    float y, vy, expected_vy;
  } rows[] = {{125, 3000, 500, 0}, {127, 100, -200, -200}, {124, 65000, 900, 900}};
  for (const row& r : rows) {
    vehicle_state& v = fresh_vehicle(2000, 1000, 4000);
    v.position.level = r.level, v.position.y = r.y;
    set_velocity(v, 0, r.vy, 0);
    apply_world_height_limits(v);
    if (r.level >= 125) {
      EXPECT_EQ(v.position.level, 125) << int(r.level);
      EXPECT_EQ(v.position.y, 0) << int(r.level);
    } else {
      EXPECT_EQ(v.position.level, r.level);
      EXPECT_EQ(v.position.y, r.y);
    }
    EXPECT_FLOAT_EQ(v.momentum[1], r.expected_vy * v.mass) << int(r.level);
  }
}

// ---- Righting and the motion step ---------------------------------------------

TEST_F(VehicleMotion, auto_unblock_shrinks_pitch_and_roll_by_0_9_per_step_in_the_air) {
  vehicle_state& v = fresh_vehicle(2000, 1000, 4000);
  v.p.auto_unblock = 1;
  quaternion_from_euler(0.7, 0.4, 1.2, v.position.orientation);  // on its side
  quaternion_to_matrix(v.position.orientation, v.position.orientation_matrix);
  double pitch = 0.4, roll = 1.2;
  for (int step = 0; step < 20; ++step) {
    auto_unblock_vehicle(v, false);
    pitch *= 0.9, roll *= 0.9;
    double y, p, r;
    quaternion_to_euler(v.position.orientation, y, p, r);
    ASSERT_NEAR(y, 0.7, 1e-5) << step;
    ASSERT_NEAR(p, pitch, 1e-5) << step;
    ASSERT_NEAR(r, roll, 1e-5) << step;
  }
  matrix3 m;
  quaternion_to_matrix(v.position.orientation, m);
  EXPECT_EQ(std::memcmp(&m, &v.position.orientation_matrix, sizeof m), 0);

  // No change: a wheel touches, a vertical momentum of 10 or more, the switch off.
  const quaternion before = v.position.orientation;
  v.wheels_on_ground = 1;
  auto_unblock_vehicle(v, false);
  EXPECT_EQ(std::memcmp(&before, &v.position.orientation, sizeof before), 0);
  v.wheels_on_ground = 0;
  v.momentum[1] = -10;
  auto_unblock_vehicle(v, false);
  EXPECT_EQ(std::memcmp(&before, &v.position.orientation, sizeof before), 0);
  v.momentum[1] = 9.9f;
  v.p.auto_unblock = 0;
  auto_unblock_vehicle(v, true);
  EXPECT_EQ(std::memcmp(&before, &v.position.orientation, sizeof before), 0);
  // Forced, a wheel on the ground does not hold it.
  v.p.auto_unblock = 1;
  v.wheels_on_ground = 3;
  auto_unblock_vehicle(v, true);
  double y, p, r;
  quaternion_to_euler(v.position.orientation, y, p, r);
  EXPECT_NEAR(p, pitch * 0.9, 1e-5);
}

TEST_F(VehicleMotion, the_motion_step_moves_by_the_momentum_and_spins_about_the_body_axis) {
  vehicle_state& v = fresh_vehicle(2000, 1000, 4000);
  quaternion_from_euler(0.6, 0.3, -0.2, v.position.orientation);
  quaternion_to_matrix(v.position.orientation, v.position.orientation_matrix);
  const quaternion q0 = v.position.orientation;
  v.inverse_inertia[0] = 2e-6f, v.inverse_inertia[1] = 5e-6f, v.inverse_inertia[2] = 9e-6f;
  set_velocity(v, 1000, -500, 250);
  // Angular momentum along the body's own x axis (row 0 of R) in world
  // axes: the spin is about that axis at 2e-6 x |L| rad/s.
  const float l = 1000;
  const matrix3& r = v.position.orientation_matrix;
  for (int k = 0; k < 3; ++k) v.angular_momentum[k] = r.m[0][k] * l;
  const float h = 0.01f;
  apply_motion_step(v, h);
  EXPECT_NEAR(v.position.x, CENTRE + 10, 1e-3);
  EXPECT_NEAR(v.position.y, 20000 - 5, 1e-3);
  EXPECT_NEAR(v.position.z, CENTRE + 2.5, 1e-3);
  // The turn q x conjugate(q0): its axis and angle.
  quaternion c, d;
  quaternion_conjugate(q0, c);
  quaternion_multiply(v.position.orientation, c, d);
  const double half_angle =
      std::atan2(std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z), double(d.w));
  EXPECT_NEAR(2 * half_angle, 2e-6 * l * h, 1e-7);
  vector3 axis{d.x, d.y, d.z};
  vector_normalize(axis);
  EXPECT_NEAR(axis.x, r.m[0][0], 1e-2);
  EXPECT_NEAR(axis.y, r.m[0][1], 1e-2);
  EXPECT_NEAR(axis.z, r.m[0][2], 1e-2);
  const double norm = double(v.position.orientation.x) * v.position.orientation.x +
                      double(v.position.orientation.y) * v.position.orientation.y +
                      double(v.position.orientation.z) * v.position.orientation.z +
                      double(v.position.orientation.w) * v.position.orientation.w;
  EXPECT_NEAR(norm, 1.0, 1e-6);
}

TEST_F(VehicleMotion, absurd_numbers_never_reach_the_position) {
  open_world();
  struct row {
    float mass_inverse, momentum, dimension;
  } rows[] = {{0.001f, NAN, 2000},   {0.001f, INFINITY, 2000}, {INFINITY, 1, 2000},
              {0.001f, 3e38f, 2000}, {0.001f, 1000, 0},        {0.001f, 1000, 1e-30f}};
  for (const row& r : rows) {
    vehicle_state& v = fresh_vehicle(2000, r.dimension, 4000);
    v.inverse_mass = r.mass_inverse;
    v.momentum[0] = r.momentum;
    v.angular_momentum[1] = r.momentum;
    vehicle_contact_report report;
    collide_and_move_vehicle(0.1f, report);
    EXPECT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y) &&
                std::isfinite(v.position.z))
        << r.momentum << " " << r.dimension;
    EXPECT_TRUE(std::isfinite(v.position.orientation.w));
    packed_position packed;
    pack_area_position(v.position, packed);  // stops the process on NaN
  }
  matrix3 to_box, from_box;
  vehicle_state& v = fresh_vehicle(2000, 0, 4000);
  EXPECT_FALSE(vehicle_box_space(v, to_box, from_box));
  v.p.dimensions[1] = 1000;
  ASSERT_TRUE(vehicle_box_space(v, to_box, from_box));
  EXPECT_FLOAT_EQ(to_box.m[1][1], 1 / 500.0f);
  EXPECT_FLOAT_EQ(from_box.m[2][2], 2000);
}

TEST_F(VehicleMotion, extreme_parameter_blocks_keep_the_position_finite_over_many_steps) {
  open_world(true);
  place_object(1, CENTRE, 100, CENTRE, plane({0, 1, 0}, 20000), 12, 1);
  place_object(2, CENTRE + 3000, 2000, CENTRE, plane({-1, 0, 0}, 20000), 12, 2);
  const float values[] = {1e8f, -1e8f, 1e-30f, 0.0f, 3.0f, NAN, INFINITY, -INFINITY, 1e30f};
  for (float value : values) {
    uint8_t block[VEHICLE_PARAMETERS_SIZE];
    for (int at = 0; at + 4 <= VEHICLE_PARAMETERS_SIZE; at += 4) store_f32(block + at, value);
    vehicle_state& v = own_vehicle();
    start_vehicle_driving(v, 5000, block);
    v.position.x = CENTRE, v.position.y = 1500, v.position.z = CENTRE;
    v.position.area_x = A.area_x, v.position.area_z = A.area_z, v.position.level = 0;
    v.controls[5] = 1;
    v.controls[0] = 0.5f;
    for (int step = 0; step < 40; ++step) {
      const float dt = 0.1f;
      apply_vehicle_forces(v, dt, 1000 + 100 * uint32_t(step));
      run_vehicle_wheels(v, dt);
      apply_vehicle_friction(v, dt);
      for (int k = 0; k < 3; ++k) {
        v.momentum[k] += v.force[k] * dt;
        v.angular_momentum[k] += v.torque[k] * dt;
        v.force[k] = v.torque[k] = 0;
      }
      apply_vehicle_slowdown(v, 1000);
      apply_vehicle_speed_limit(v);
      vehicle_contact_report report;
      collide_and_move_vehicle(dt, report);
      ASSERT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y) &&
                  std::isfinite(v.position.z))
          << value << " step " << step;
      ASSERT_TRUE(std::isfinite(v.position.orientation.x) &&
                  std::isfinite(v.position.orientation.w))
          << value << " step " << step;
      packed_position packed;
      pack_area_position(v.position, packed);  // stops the process on a bad coordinate
    }
  }
}

// ---- Collide and move ----------------------------------------------------------

TEST_F(VehicleMotion, in_free_space_the_vehicle_moves_the_whole_step) {
  open_world();
  vehicle_state& v = fresh_vehicle(2000, 1000, 4000);
  set_velocity(v, 1000, 0, -2000);
  vehicle_contact_report report;
  collide_and_move_vehicle(0.1f, report);
  EXPECT_NEAR(v.position.x, CENTRE + 100, 1e-3);
  EXPECT_NEAR(v.position.z, CENTRE - 200, 1e-3);
  EXPECT_FALSE(report.pending);
  EXPECT_TRUE(sent.empty());
  // An area within 64000 mm that is not complete stops it: no move, no momentum.
  area_command gone{};
  gone.kind = AREA_LEAVE, gone.area = {uint8_t(A.area_x + 1), A.area_z};
  apply(std::move(gone));
  area_command c{};
  c.kind = AREA_ENTER, c.area = {uint8_t(A.area_x + 1), A.area_z}, c.object_slots = 4;
  apply(std::move(c));
  const float x = v.position.x;
  collide_and_move_vehicle(0.1f, report);
  EXPECT_EQ(v.position.x, x);
  EXPECT_EQ(v.momentum[0], 0);
  EXPECT_EQ(v.momentum[2], 0);
}

TEST_F(VehicleMotion, a_wall_keeps_the_whole_tangential_speed) {
  open_world();
  // A wall 1500 mm ahead on x, facing the vehicle.
  place_object(1, CENTRE + 1500, 20000, CENTRE, plane({-1, 0, 0}, 20000), 12, 1);
  vehicle_state& v = fresh_vehicle(2000, 1000, 4000);
  set_velocity(v, 10000, 0, 3000);
  vehicle_contact_report report;
  collide_and_move_vehicle(0.1f, report);
  // Stopped at the wall (half width 1000 mm), slid the whole 300 mm along
  // it, 1.0001 box units (0.1 mm) off its plane.
  EXPECT_NEAR(v.position.x, CENTRE + 500 - 0.1f, 0.01);
  EXPECT_NEAR(v.position.z, CENTRE + 300, 0.01);
  EXPECT_NEAR(v.momentum[0] * v.inverse_mass, 0, 2.5);
  EXPECT_NEAR(v.momentum[2] * v.inverse_mass, 3000, 0.01);
  EXPECT_FALSE(report.pending);  // only kind-1 volumes are reported here
}

TEST_F(VehicleMotion, settling_slowly_onto_a_floor_it_rests_where_it_was_and_still_turns) {
  open_world();
  place_object(1, CENTRE, 19000, CENTRE, plane({0, 1, 0}, 20000), 12, 1);
  vehicle_state& v = fresh_vehicle(2000, 2000, 4000);
  v.position.y = 20000.5f;  // 0.5 mm above the floor
  set_velocity(v, 0, -100, 0);
  v.inverse_inertia[1] = v.box_inverse_inertia[1] = 1e-6f;
  v.angular_momentum[1] = 1000;  // 0.001 rad/s about the vertical
  vehicle_contact_report report;
  collide_and_move_vehicle(0.1f, report);
  EXPECT_EQ(v.position.y, 20000.5f);
  EXPECT_EQ(v.momentum[0], 0);
  EXPECT_EQ(v.momentum[1], 0);
  EXPECT_EQ(v.momentum[2], 0);
  double yaw, pitch, roll;
  quaternion_to_euler(v.position.orientation, yaw, pitch, roll);
  // The approach (0.4999 mm at 100 mm/s) is undone with its turn; the
  // time left still turns it.
  EXPECT_NEAR(yaw, 0.001 * (0.1 - 0.4999 / 100), 2e-7);
  // Faster than twice gravity for the step, it comes down to the floor.
  v.position.y = 20000.5f;
  set_velocity(v, 0, -3000, 0);
  collide_and_move_vehicle(0.1f, report);
  EXPECT_NEAR(v.position.y, 20000, 0.01);
}

TEST_F(VehicleMotion, a_kind_1_volume_is_reported_once_and_passed_through) {
  open_world();
  place_object(2, CENTRE + 1500, 20000, CENTRE, plane({-1, 0, 0}, 20000), 1, 2);
  vehicle_state& v = fresh_vehicle(2000, 1000, 4000);
  set_velocity(v, 10000, 0, 0);
  vehicle_contact_report report;
  collide_and_move_vehicle(0.1f, report);
  EXPECT_NEAR(v.position.x, CENTRE + 1000, 0.01);
  EXPECT_NEAR(v.momentum[0] * v.inverse_mass, 10000, 0.01);
  ASSERT_TRUE(report.pending);
  EXPECT_EQ(report.slot, 2);
  EXPECT_EQ(report.area_key, world_area_key(A));
  EXPECT_NEAR(report.impulse, 10000 * v.mass, 10);
}

TEST_F(VehicleMotion, stuck_in_a_groove_the_fifth_iteration_restores_clears_and_rights) {
  open_world();
  // A V groove along z: two walls 10 degrees off vertical meeting 6000 mm
  // below the start; a round vehicle of radius 1000 wedges 5759 mm above it.
  const float phi = 10 * float(M_PI) / 180;
  const float apex_y = 14000;
  const vector3 left{std::cos(phi), std::sin(phi), 0}, right{-std::cos(phi), std::sin(phi), 0};
  place_object(1, CENTRE, apex_y, CENTRE, plane(left, 20000), 12, 1);
  place_object(2, CENTRE, apex_y, CENTRE, plane(right, 20000), 12, 2);
  vehicle_state& v = fresh_vehicle(2000, 2000, 2000);
  v.position.x = CENTRE + 50, v.position.y = apex_y + 6500;
  v.p.auto_unblock = 1;
  v.wheels_on_ground = 1;  // only the forced righting turns it
  quaternion_from_euler(0, 0.3, 0, v.position.orientation);
  quaternion_to_matrix(v.position.orientation, v.position.orientation_matrix);
  set_velocity(v, 0, -30000, 0);
  vehicle_contact_report report;
  collide_and_move_vehicle(0.1f, report);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(v.momentum[k], 0) << k;
    EXPECT_EQ(v.angular_momentum[k], 0) << k;
  }
  // Down in the groove, inside neither wall.
  const vector3 c{v.position.x - CENTRE, v.position.y - apex_y, 0};
  EXPECT_LT(c.y, 6500 - 300);
  EXPECT_GE(float(vector_dot(c, left)), 1000 - 0.01f);
  EXPECT_GE(float(vector_dot(c, right)), 1000 - 0.01f);
  double yaw, pitch, roll;
  quaternion_to_euler(v.position.orientation, yaw, pitch, roll);
  EXPECT_NEAR(pitch, 0.27, 1e-5);
}

TEST_F(VehicleMotion, a_fifth_hit_puts_the_vehicle_back_where_that_iteration_began) {
  open_world();
  // A hexagonal room, walls 1500 mm from its centre (wall k faces the
  // centre from the angle 60 k degrees); a round vehicle of radius 1000
  // starts at the centre at 80 degrees, so that it slides from wall 1 to
  // walls 2, 3, 4 and meets wall 5 in the fifth iteration.
  auto outward = [](int k) {
    const float a = float(k) * float(M_PI) / 3;
    return vector3{std::cos(a), 0, std::sin(a)};
  };
  // The rows hold whole millimetres: each wall's own distance from the centre.
  float reach[6];
  for (int k = 0; k < 6; ++k) {
    const vector3 u = outward(k);
    const float x = std::floor(CENTRE + 1500 * u.x), z = std::floor(CENTRE + 1500 * u.z);
    place_object(uint16_t(1 + k), x, 20000, z, plane({-u.x, 0, -u.z}, 20000), 12, uint8_t(1 + k));
    reach[k] = (x - CENTRE) * u.x + (z - CENTRE) * u.z - 1000;
  }
  vehicle_state& v = fresh_vehicle(2000, 2000, 2000);
  const float a = 80 * float(M_PI) / 180;
  set_velocity(v, 300000 * std::cos(a), 0, 300000 * std::sin(a));
  vehicle_contact_report report;
  collide_and_move_vehicle(0.1f, report);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(v.momentum[k], 0) << k;
  // Where the fourth hit left it: in the corner of walls 3 and 4, 500 mm
  // from the centre along their directions, far from wall 5.
  const vector3 c{v.position.x - CENTRE, 0, v.position.z - CENTRE};
  EXPECT_NEAR(float(vector_dot(c, outward(3))), reach[3], 0.2);
  EXPECT_NEAR(float(vector_dot(c, outward(4))), reach[4], 0.2);
  EXPECT_LT(float(vector_dot(c, outward(5))), 100);
  EXPECT_NEAR(v.position.y, 20000, 1e-3);
}

// ---- Avatars -----------------------------------------------------------------------

// An avatar standing at (x, y, z) of area A, registered in the broad phase.
void place_avatar(uint16_t id, float x, float y, float z, uint8_t flags = 0, uint32_t carrier = 0) {
  world_position p{};
  p.x = x, p.y = y, p.z = z;
  p.area_x = A.area_x, p.area_z = A.area_z;
  packed_position packed;
  pack_area_position(p, packed);
  avatar_state s{};
  store_packed_position(packed, s.bytes);
  set_avatar_state_field<uint32_t>(s, avatar_state_at::CARRIER_OBJECT, carrier);
  s.bytes[avatar_state_at::FLAGS] = flags;
  post_avatar_state(s, id);
  update_avatars();
  const float still[3] = {0, 0, 0};
  ASSERT_EQ(register_avatar_body(id, still, s.bytes), 0);
}

class VehicleAvatars : public VehicleMotion {
 protected:
  // The vehicle's own body: a front face 1000 mm ahead on x (slot 4), an
  // avatar 1600 mm ahead; the vehicle moves 500 mm towards it per step.
  vehicle_state& drive_at_avatar(uint8_t flags = 0, uint32_t carrier = 0) {
    open_world();
    vehicle_state& v = fresh_vehicle(2000, 1000, 4000);
    place_object(4, CENTRE + 1000, 20000, CENTRE, plane({1, 0, 0}, 3000), 12, 4);
    v.own_keys[0] = object_collision_key(4, world_area_key(A));
    v.own_key_count = 1;
    place_avatar(21, CENTRE + 1600, 20000, CENTRE, flags, carrier);
    set_velocity(v, 5000, 0, 0);
    return v;
  }
};

TEST_F(VehicleAvatars, two_contacts_300_ms_apart_give_two_pushes_and_one_event) {
  vehicle_state& v = drive_at_avatar();
  vehicle_contact_report report;
  collide_and_move_vehicle(0.1f, report);
  // Avatars never stop the vehicle.
  EXPECT_NEAR(v.position.x, CENTRE + 500, 0.01);
  ASSERT_EQ(count_of(REQUEST_TYPE_PUSH_AVATAR), 1u);
  ASSERT_EQ(count_of(REQUEST_TYPE_VEHICLE_AVATAR_COLLISION), 1u);
  const sent_job& push = sent[0];
  ASSERT_EQ(push.type(), REQUEST_TYPE_PUSH_AVATAR);
  EXPECT_EQ(push.channel, 0);
  ASSERT_EQ(push.bytes.size(), 18u);
  EXPECT_EQ(load_u16(push.bytes.data() + 4), 21);
  EXPECT_NEAR(load_f32(push.bytes.data() + 6), 5000, 1);
  EXPECT_NEAR(load_f32(push.bytes.data() + 10), 0, 1);
  EXPECT_NEAR(load_f32(push.bytes.data() + 14), 0, 1);
  const sent_job& event = sent[1];
  ASSERT_EQ(event.type(), REQUEST_TYPE_VEHICLE_AVATAR_COLLISION);
  EXPECT_EQ(event.channel, 6);
  ASSERT_EQ(event.bytes.size(), 16u);
  EXPECT_EQ(load_u32(event.bytes.data() + 4), 5000u);
  EXPECT_EQ(load_u32(event.bytes.data() + 8), 21u);
  EXPECT_NEAR(load_f32(event.bytes.data() + 12), 5000 * v.mass, 1000);

  // 300 and 499 ms later, from the same place: a push, no event; 500 ms: both.
  struct row {
    uint32_t after;
    size_t pushes, events;
  } rows[] = {{300, 2, 1}, {499, 3, 1}, {500, 4, 2}};
  for (const row& r : rows) {
    clock_ms = 1000 + r.after;
    v.position.x = CENTRE;
    set_velocity(v, 5000, 0, 0);
    collide_and_move_vehicle(0.1f, report);
    EXPECT_EQ(count_of(REQUEST_TYPE_PUSH_AVATAR), r.pushes) << r.after;
    EXPECT_EQ(count_of(REQUEST_TYPE_VEHICLE_AVATAR_COLLISION), r.events) << r.after;
  }
}

TEST_F(VehicleAvatars, a_seated_avatar_or_one_standing_on_the_vehicle_is_never_pushed) {
  struct row {
    uint8_t flags;
    uint32_t carrier;
    size_t pushes;
  } rows[] = {{1, 0, 0}, {1, 9999, 0}, {0, 5000, 0}, {0, 9999, 1}};
  for (const row& r : rows) {
    TearDown();
    SetUp();
    vehicle_state& v = drive_at_avatar(r.flags, r.carrier);
    vehicle_contact_report report;
    collide_and_move_vehicle(0.1f, report);
    EXPECT_NEAR(v.position.x, CENTRE + 500, 0.01);
    EXPECT_EQ(count_of(REQUEST_TYPE_PUSH_AVATAR), r.pushes) << int(r.flags) << " " << r.carrier;
  }
}

TEST_F(VehicleAvatars, the_push_is_the_speed_along_the_world_normal_of_the_contact) {
  open_world();
  vehicle_state& v = fresh_vehicle(2000, 1000, 4000);
  // A face turned 45 degrees up: its normal (1, 1, 0) / sqrt 2, which the
  // avatar's ellipsoid space stretches to (300, 900, 0) before it comes back.
  const float r = std::sqrt(0.5f);
  place_object(4, CENTRE + 1000, 20000, CENTRE, plane({r, r, 0}, 3000), 12, 4);
  v.own_keys[1] = object_collision_key(4, world_area_key(A));
  v.own_key_count = 2;  // the first key names nothing
  place_avatar(22, CENTRE + 1600, 20600, CENTRE);
  set_velocity(v, 5000, 0, 0);
  vehicle_contact_report report;
  collide_and_move_vehicle(0.1f, report);
  ASSERT_EQ(count_of(REQUEST_TYPE_PUSH_AVATAR), 1u);
  const sent_job& push = sent[0];
  EXPECT_NEAR(load_f32(push.bytes.data() + 6), 2500, 1);
  EXPECT_NEAR(load_f32(push.bytes.data() + 10), 2500, 1);
  EXPECT_NEAR(load_f32(push.bytes.data() + 14), 0, 1);
  ASSERT_EQ(count_of(REQUEST_TYPE_VEHICLE_AVATAR_COLLISION), 1u);
  EXPECT_NEAR(load_f32(sent[1].bytes.data() + 12), 5000 * r * v.mass, 2000);
}

// ---- Another driven vehicle -------------------------------------------------------

// The other vehicle: object 6000 in slot 3, a face towards the driven one
// 1500 mm ahead on x, its centre 2500 mm ahead, driven by another user.
void place_other_vehicle() {
  load_scene_object(3, 6000, CENTRE + 2500, 20000, CENTRE);
  place_object(3, CENTRE + 1500, 20000, CENTRE, plane({-1, 0, 0}, 3000), 12, 3);
  world_position centre{};
  centre.x = CENTRE + 2500, centre.y = 20000, centre.z = CENTRE;
  centre.area_x = A.area_x, centre.area_z = A.area_z;
  packed_position packed;
  pack_area_position(centre, packed);
  uint8_t record[VEHICLE_MOVE_RECORD_SIZE] = {};
  store_packed_position(packed, record);
  record[13] = 1;
  apply_vehicle_record(6000, record, false);
}

TEST_F(VehicleMotion, two_contacts_with_a_vehicle_300_ms_apart_give_one_push_and_one_event) {
  open_world();
  place_other_vehicle();
  struct row {
    uint32_t at;
    size_t pushes;
  } rows[] = {{1000, 1}, {1300, 1}, {1500, 2}};  // 500 ms is no longer "less than 500 ms ago"
  for (const row& r : rows) {
    clock_ms = r.at;
    vehicle_state& v = fresh_vehicle(2000, 1000, 4000);
    set_velocity(v, 10000, 0, 0);
    vehicle_contact_report report;
    collide_and_move_vehicle(0.1f, report);
    EXPECT_NEAR(v.position.x, CENTRE + 500, 0.2) << r.at;  // stopped by it
    EXPECT_EQ(count_of(REQUEST_TYPE_PUSH_VEHICLE), r.pushes) << r.at;
    EXPECT_EQ(count_of(REQUEST_TYPE_VEHICLE_VEHICLE_COLLISION), r.pushes) << r.at;
  }
  ASSERT_EQ(sent.size(), 4u);
  const sent_job& push = sent[0];
  ASSERT_EQ(push.type(), REQUEST_TYPE_PUSH_VEHICLE);
  EXPECT_EQ(push.channel, 0);
  ASSERT_EQ(push.bytes.size(), 32u);
  EXPECT_EQ(load_u32(push.bytes.data() + 4), 6000u);
  EXPECT_NEAR(load_f32(push.bytes.data() + 8), 10000 * 1000, 100);
  EXPECT_NEAR(load_f32(push.bytes.data() + 12), 0, 1);
  // The contact point from the other's centre: its face, 1000 mm back on x.
  EXPECT_NEAR(load_f32(push.bytes.data() + 20), -1000, 1);
  EXPECT_NEAR(load_f32(push.bytes.data() + 24), 0, 1);
  EXPECT_NEAR(load_f32(push.bytes.data() + 28), 0, 1);
  const sent_job& event = sent[1];
  ASSERT_EQ(event.type(), REQUEST_TYPE_VEHICLE_VEHICLE_COLLISION);
  EXPECT_EQ(event.channel, 6);
  ASSERT_EQ(event.bytes.size(), 16u);
  EXPECT_EQ(load_u32(event.bytes.data() + 4), 5000u);
  EXPECT_EQ(load_u32(event.bytes.data() + 8), 6000u);
  EXPECT_NEAR(load_f32(event.bytes.data() + 12), 1e7f, 100);
}

// ---- Wheels ------------------------------------------------------------------------

TEST_F(VehicleMotion, wheel_springs_on_the_ground_plane) {
  // Height 1000, tyre 500, spring 2, damping 0.3, weight 0.25, dt 0.05.
  struct row {
    float y;         // the centre above level 0's origin
    float previous;  // compression of the last step
    bool touches;
    float compression, force;  // F before the 9810 x mass
  } rows[] = {
      {1000, 0, true, 0, 0},                                   // c = 0: touching, no force
      {750, 0, true, -0.5f, 0.25f},                            // -K c w
      {250, 0, true, -1, 0.5f},                                // c = -1.5 clamped to -1
      {750, -0.4f, true, -0.5f, 0.25f + 0.1f * 0.3f / 0.05f},  // damped while compressing
      {750, -0.9f, true, -0.5f, 0},                            // damping below 0: no pull
      {1250, 0, true, 0.5f, 0},                                // extended: never negative
      {1500, -0.3f, true, 1, 0},                               // c = 1 still touches
      {1600, -0.3f, false, 0, 0},                              // c > 1: out of reach
  };
  for (const row& r : rows) {
    vehicle_state& v = fresh_vehicle(1600, 1000, 3000);
    v.p.tyre_radius = 500, v.p.spring_force = 2, v.p.spring_damping = 0.3f;
    v.p.left_to_right_wheel_distance = 1600, v.p.axis_to_axis_distance = 3000;
    v.position.y = r.y;
    v.previous_compression[1] = r.previous;
    apply_wheel_spring(v, 1, 1, -1, 0.25f, 0.05f);
    EXPECT_EQ(v.wheels_on_ground, r.touches ? 1 : 0) << r.y;
    EXPECT_FLOAT_EQ(v.friction_sum, r.touches ? 0.5f : 0) << r.y;  // kind 8
    EXPECT_FLOAT_EQ(v.previous_compression[1], r.compression) << r.y;
    const float f = 9810 * v.mass * r.force;
    EXPECT_NEAR(v.force[1], f, 1e-3 * f + 1e-3) << r.y;
    EXPECT_EQ(v.force[0], 0);
    // At the wheel's bottom corner (800, -500, -1500): torque = P x F.
    EXPECT_NEAR(v.torque[0], 1500 * f, 1e-3 * 1500 * f + 1e-3) << r.y;
    EXPECT_NEAR(v.torque[2], 800 * f, 1e-3 * 800 * f + 1e-3) << r.y;
    EXPECT_EQ(v.wheels_on_solid, 1) << r.y;  // the ground at height 0 >= min_z 0
    EXPECT_FALSE(v.wheel_attachments[1].in_use);
  }
}

TEST_F(VehicleMotion, a_wheel_below_the_ground_or_above_min_z_counts_accordingly) {
  vehicle_state& v = fresh_vehicle(1600, 1000, 3000);
  v.p.tyre_radius = 500, v.p.spring_force = 2;
  v.position.level = -1, v.position.y = 60000;  // the mount below height 0
  v.previous_compression[0] = -0.5f;
  apply_wheel_spring(v, 0, -1, 1, 0.5f, 0.05f);
  EXPECT_EQ(v.wheels_on_ground, 0);
  EXPECT_EQ(v.previous_compression[0], 0);
  EXPECT_EQ(v.force[1], 0);
  EXPECT_EQ(v.wheels_on_solid, 0);
  // On the ground, with min_z above it: touching, not counted at min_z.
  v.position.level = 0, v.position.y = 900;
  v.p.min_z = 1;
  apply_wheel_spring(v, 0, -1, 1, 0.5f, 0.05f);
  EXPECT_EQ(v.wheels_on_ground, 1);
  EXPECT_EQ(v.wheels_on_solid, 0);
}

TEST_F(VehicleMotion, a_wheel_on_an_object_takes_its_friction_and_skips_its_own_body) {
  open_world();
  // A floor of kind 12 (friction 0.7) 200 mm under the centre; the
  // vehicle's own floor (kind 16, friction 1.0) 100 mm under it.
  place_object(3, CENTRE, 19800, CENTRE, plane({0, 1, 0}, 5000), 12, 3);
  place_object(4, CENTRE, 19900, CENTRE, plane({0, 1, 0}, 5000), 16, 4);
  vehicle_state& v = fresh_vehicle(1600, 1000, 3000);
  v.own_keys[0] = object_collision_key(4, world_area_key(A));
  v.own_key_count = 1;
  v.p.tyre_radius = 500, v.p.spring_force = 2;
  v.p.left_to_right_wheel_distance = 1600, v.p.axis_to_axis_distance = 3000;
  apply_wheel_spring(v, 2, 1, 1, 0.25f, 0.05f);
  EXPECT_EQ(v.wheels_on_ground, 1);
  EXPECT_FLOAT_EQ(v.friction_sum, 0.7f);
  // d = 700 from the mount 500 above the centre: c = (700 - 1000) / 500.
  EXPECT_NEAR(v.previous_compression[2], -0.6f, 1e-3);
  EXPECT_NEAR(v.force[1], 9810 * v.mass * 2 * 0.6f * 0.25f, 5);
  // Not in the scene world: no attachment. Once it is, the wheel names it
  // with the height word of the contact point.
  EXPECT_FALSE(v.wheel_attachments[2].in_use);
  load_scene_object(3, 7000, CENTRE, 19800, CENTRE);
  apply_wheel_spring(v, 2, 1, 1, 0.25f, 0.05f);
  const wheel_attachment& w = v.wheel_attachments[2];
  ASSERT_TRUE(w.in_use);
  EXPECT_EQ(w.object_id, 7000u);
  EXPECT_EQ(w.area_key, world_area_key(A));
  EXPECT_NEAR(double(w.height_word & 0xFFFFFF) / 256, 19800, 0.01);
  EXPECT_EQ(w.height_word >> 24, 0u);  // level 0
}

}  // namespace

// The driven vehicle: the parameter block read at its offsets, the body
// constants, the controls' map, the time step, the forces' rules that the
// tests can isolate (rest, upright, pushes, lights), the rotating meshes,
// the record and its jobs, and the frame step from the seat record through
// to the records it sends.
#include "client/world/vehicle_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "client/world/avatar_events.h"
#include "client/world/collision_world.h"
#include "client/world/object_motion.h"
#include "client/world/own_moves.h"
#include "client/world/scene_world.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "gui/client_input.h"
#include "gui/joystick.h"
#include "platform/joystick.h"
#include "net/job_types.h"
#include "tests/client/world/physics_world.h"

namespace {

constexpr uint32_t VEHICLE_ID = 4711;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

using block_bytes = std::vector<uint8_t>;

block_bytes empty_block() { return block_bytes(VEHICLE_PARAMETERS_SIZE, 0); }
void put_f(block_bytes& b, int at, float v) { store_f32(b.data() + at, v); }
void put_i(block_bytes& b, int at, int32_t v) { store_i32(b.data() + at, v); }

// A plain four-wheeled car: 2 x 4 x 1.5 m (script x, y, z), 1000 kg.
block_bytes car_block() {
  block_bytes b = empty_block();
  b[0] = 1;
  put_f(b, 4, 1000.0f);
  put_f(b, 12, 2.0f), put_f(b, 16, 4.0f), put_f(b, 20, 1.5f);
  put_i(b, 24, 4);
  put_f(b, 28, 0.3f);
  put_f(b, 32, 1.6f), put_f(b, 36, 2.5f);
  return b;
}

vehicle_parameters convert(const block_bytes& b) {
  vehicle_parameters p;
  convert_vehicle_parameters(b.data(), p);
  return p;
}

// The record's bytes as the server reads them.
struct sent_record {
  uint32_t id;
  std::vector<uint8_t> bytes;
};
std::vector<sent_record> sent_records;
std::vector<std::vector<uint8_t>> sent_jobs;
uint32_t tick = 100000;

bool capture_record(const uint8_t r[VEHICLE_MOVE_RECORD_SIZE], uint32_t id) {
  sent_records.push_back({id, std::vector<uint8_t>(r, r + VEHICLE_MOVE_RECORD_SIZE)});
  return true;
}

void seat_in_vehicle(const block_bytes& b, bool driving = true) {
  checked_lock hold(seat_state_lock);
  seat.seat.change_number = next_seat_change_number();
  seat.seat.seated = 1;
  seat.seat.driving = driving;
  seat.seat.seat_object_id = VEHICLE_ID;
  std::memcpy(seat.seat.driving_parameters, b.data(), VEHICLE_PARAMETERS_SIZE);
}

struct vehicle_driving_test : ::testing::Test {
  void SetUp() override {
    clear_world_tables();
    clear_own_moves();
    clear_avatar_events();
    reset_client_input_for_tests();
    reset_vehicle_driving();
    sent_records.clear();
    sent_jobs.clear();
    tick = 100000;
    vehicle_hooks h;
    h.tick = [] { return tick; };
    h.frame_clock = [] { return tick; };
    h.send_job = [](uint8_t, const uint8_t* job, uint32_t size) {
      sent_jobs.emplace_back(job, job + size);
    };
    h.send_vehicle_record = capture_record;
    set_vehicle_hooks(h);
    client_input_hooks ih;
    ih.frame_clock = [] { return tick; };
    set_client_input_hooks(ih);
  }
  void TearDown() override {
    set_vehicle_hooks({});
    set_client_input_hooks({});
    reset_client_input_for_tests();
    reset_vehicle_driving();
    clear_own_moves();
    clear_avatar_events();
    clear_world_tables();
  }
};

// ---- The parameter block ------------------------------------------------------

TEST_F(vehicle_driving_test, the_block_is_read_at_its_offsets_and_converted) {
  block_bytes b = empty_block();
  put_f(b, 4, 250.0f);
  put_f(b, 8, 36.0f);                                    // km/h
  put_f(b, 12, 2.0f), put_f(b, 16, 5.0f), put_f(b, 20, 1.25f);  // script x, y, z
  put_i(b, 24, 3);
  put_f(b, 28, 0.4f);
  put_f(b, 32, 1.5f), put_f(b, 36, 2.0f);
  b[43] = 1;
  put_f(b, 44, -2.0f), put_f(b, 48, 7.5f);
  put_i(b, 52 + 8 * 2, 7), put_f(b, 52 + 8 * 2 + 4, 0.35f);
  put_i(b, 52 + 8 * 32, -34), put_f(b, 52 + 8 * 32 + 4, 0.5f);
  put_f(b, 316 + 12 * 2, 90.0f), put_f(b, 316 + 12 * 2 + 8, -45.0f);
  put_f(b, 712, 12.0f), put_f(b, 716, 6.0f);
  const int32_t keys[6] = {1, -2, 3, 4, 5, -6};
  for (int k = 0; k < 6; ++k) put_i(b, 720 + 4 * k, keys[k]);
  for (int k = 0; k < 6; ++k) put_f(b, 760 + 4 * k, 10.0f + float(k));
  b[784] = 1, b[785] = 0, b[786] = 1;
  for (int k = 0; k < 8; ++k) put_f(b, 788 + 4 * k, 20.0f + float(k));
  put_f(b, 820, 0.25f), put_f(b, 824, -0.5f);
  for (int k = 0; k < 7; ++k) put_f(b, 828 + 4 * k, 0.1f * float(k + 1));
  put_f(b, 856, 0.75f);
  put_f(b, 860, 0.0f), put_f(b, 864, -1.0f);
  put_f(b, 868, -0.5f), put_f(b, 872, 0.3f), put_f(b, 876, 0.6f);
  for (int k = 0; k < 5; ++k) b[896 + k] = uint8_t(k + 1);

  const vehicle_parameters p = convert(b);
  EXPECT_FLOAT_EQ(p.mass, 250.0f);
  EXPECT_FLOAT_EQ(p.max_speed, 36.0f * 277.77777f);
  EXPECT_FLOAT_EQ(p.dimensions[0], 2000.0f);
  EXPECT_FLOAT_EQ(p.dimensions[1], 1250.0f) << "script z is the client's up";
  EXPECT_FLOAT_EQ(p.dimensions[2], 5000.0f);
  EXPECT_EQ(p.nb_wheels, 3);
  EXPECT_FLOAT_EQ(p.tyre_radius, 400.0f);
  EXPECT_FLOAT_EQ(p.left_to_right_wheel_distance, 1500.0f);
  EXPECT_FLOAT_EQ(p.axis_to_axis_distance, 2000.0f);
  EXPECT_FLOAT_EQ(p.inverse_axis_to_axis, 1.0f / 2000.0f);
  EXPECT_EQ(p.set_z_range, 1);
  EXPECT_FLOAT_EQ(p.min_z, -2000.0f);
  EXPECT_FLOAT_EQ(p.max_z, 7500.0f);
  EXPECT_EQ(p.meshes[2].number, 7);
  EXPECT_FLOAT_EQ(p.meshes[2].radius, 350.0f);
  EXPECT_EQ(p.meshes[32].number, -34);
  EXPECT_FLOAT_EQ(p.meshes[2].angles[0], 90.0f * 0.01745329f);
  EXPECT_FLOAT_EQ(p.meshes[2].angles[1], 0.0f);
  EXPECT_FLOAT_EQ(p.meshes[2].angles[2], -45.0f * 0.01745329f);
  EXPECT_FLOAT_EQ(p.inclination_angle_direction, 12.0f);
  EXPECT_FLOAT_EQ(p.inclination_angle_height, 6.0f);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(p.key_fields[k], keys[k]);
  EXPECT_FLOAT_EQ(p.engine_force_on_road, 10.0f);
  EXPECT_FLOAT_EQ(p.engine_force_in_air, 11.0f);
  EXPECT_FLOAT_EQ(p.climbing_force, 12.0f);
  EXPECT_FLOAT_EQ(p.yaw_force, 13.0f);
  EXPECT_FLOAT_EQ(p.pitch_force, 14.0f);
  EXPECT_FLOAT_EQ(p.roll_force, 15.0f);
  EXPECT_EQ(p.yaw_dependant_on_forward, 1);
  EXPECT_EQ(p.pitch_dependant_on_forward, 0);
  EXPECT_EQ(p.roll_dependant_on_forward, 1);
  EXPECT_FLOAT_EQ(p.direction_factor, 20.0f);
  EXPECT_FLOAT_EQ(p.direction_max_angle, 21.0f * 0.01745329f);
  EXPECT_FLOAT_EQ(p.yaw_factor, 22.0f);
  EXPECT_FLOAT_EQ(p.yaw_max_angle, 23.0f * 0.01745329f);
  EXPECT_FLOAT_EQ(p.pitch_factor, 24.0f);
  EXPECT_FLOAT_EQ(p.pitch_max_angle, 25.0f * 0.01745329f);
  EXPECT_FLOAT_EQ(p.roll_factor, 26.0f);
  EXPECT_FLOAT_EQ(p.roll_max_angle, 27.0f * 0.01745329f);
  EXPECT_FLOAT_EQ(p.sliding_coef, 0.25f);
  EXPECT_FLOAT_EQ(p.sliding_z, -500.0f);
  EXPECT_FLOAT_EQ(p.air_friction_coef, 0.1f);
  EXPECT_FLOAT_EQ(p.air_friction_vertical_coef, 0.2f);
  EXPECT_FLOAT_EQ(p.spring_force, 0.3f);
  EXPECT_FLOAT_EQ(p.spring_damping, 0.4f);
  EXPECT_FLOAT_EQ(p.keel_on_road, 0.5f);
  EXPECT_FLOAT_EQ(p.keel_in_air, 0.6f);
  EXPECT_FLOAT_EQ(p.stability_in_air, 0.7f);
  EXPECT_FLOAT_EQ(p.yaw_z, 750.0f);
  EXPECT_FLOAT_EQ(p.forward_damping, 0.995f);
  EXPECT_FLOAT_EQ(p.turning_damping, 1.0f);
  EXPECT_FLOAT_EQ(p.sea_wave_amplitude, 0.0f) << "negative becomes 0";
  EXPECT_FLOAT_EQ(p.sea_wave_frequency, 0.3f);
  EXPECT_FLOAT_EQ(p.head_up_speedboat, 0.6f);
  EXPECT_EQ(p.can_fly, 1);
  EXPECT_EQ(p.apply_cubic_shape_in_air, 2);
  EXPECT_EQ(p.block_fly_backwards, 3);
  EXPECT_EQ(p.auto_unblock, 4);
  EXPECT_EQ(p.block_wheels_in_the_air, 5);
}

TEST_F(vehicle_driving_test, wheel_counts_hold_to_one_to_four_and_the_distances_have_defaults) {
  const struct {
    int32_t stored;
    int32_t kept;
  } wheels[] = {{0, 1}, {1, 1}, {2, 2}, {4, 4}, {5, 4}, {-3, 1}, {INT32_MIN, 1}, {INT32_MAX, 4}};
  for (const auto& w : wheels) {
    block_bytes b = car_block();
    put_i(b, 24, w.stored);
    EXPECT_EQ(convert(b).nb_wheels, w.kept) << w.stored;
  }
  block_bytes b = car_block();
  put_f(b, 32, 0.0f), put_f(b, 36, 0.0f);
  vehicle_parameters p = convert(b);
  EXPECT_FLOAT_EQ(p.left_to_right_wheel_distance, 0.01f);
  EXPECT_FLOAT_EQ(p.axis_to_axis_distance, 0.0f);
  EXPECT_FLOAT_EQ(p.inverse_axis_to_axis, 1.0f) << "no wheelbase: 1.0";
  put_f(b, 32, 1.0f);
  EXPECT_FLOAT_EQ(convert(b).left_to_right_wheel_distance, 1000.0f);
  put_f(b, 36, -2.0f);
  EXPECT_FLOAT_EQ(convert(b).inverse_axis_to_axis, 1.0f);
}

TEST_F(vehicle_driving_test, slowdown_values_become_damping_factors_at_most_one) {
  const struct {
    float slowdown, factor;
  } rows[] = {{0.0f, 0.995f}, {-1.0f, 1.0f}, {-3.0f, 1.0f}, {1.0f, 0.99f}, {0.5f, 0.9925f}};
  for (const auto& r : rows) EXPECT_FLOAT_EQ(vehicle_damping_factor(r.slowdown), r.factor);
}

TEST_F(vehicle_driving_test, broken_numbers_are_held_to_minima_and_never_reach_the_body) {
  const float bad[] = {0.0f, -5.0f, NaN, INF, -INF, 1e-30f};
  for (float x : bad) {
    block_bytes b = car_block();
    put_f(b, 4, x);
    put_f(b, 12, x), put_f(b, 16, x), put_f(b, 20, x);
    put_f(b, 28, x);
    put_f(b, 760, x);
    const vehicle_parameters p = convert(b);
    EXPECT_GE(p.mass, VEHICLE_MASS_MIN) << x;
    for (float d : p.dimensions) EXPECT_GE(d, VEHICLE_DIMENSION_MIN) << x;
    EXPECT_GE(p.tyre_radius, VEHICLE_TYRE_RADIUS_MIN) << x;
    EXPECT_TRUE(std::isfinite(p.engine_force_on_road)) << x;
    vehicle_state v;
    v.p = p;
    derive_vehicle_body(v);
    EXPECT_TRUE(std::isfinite(v.inverse_mass)) << x;
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(std::isfinite(v.box_inverse_inertia[k]) && v.box_inverse_inertia[k] > 0) << x;
      EXPECT_TRUE(std::isfinite(v.cube_inverse_inertia[k]) && v.cube_inverse_inertia[k] > 0) << x;
    }
  }
  block_bytes b = car_block();
  put_f(b, 760, 1e30f);
  put_f(b, 868, NaN);
  EXPECT_FLOAT_EQ(convert(b).engine_force_on_road, VEHICLE_FLOAT_MAX);
  EXPECT_FLOAT_EQ(convert(b).sea_wave_amplitude, 0.0f);
}

TEST_F(vehicle_driving_test, the_body_constants_are_those_of_the_box_and_the_equal_volume_cube) {
  vehicle_state v;
  v.p = convert(car_block());  // client 2000 x 1500 x 4000 mm, 1000 kg
  derive_vehicle_body(v);
  const double d[3] = {2000, 1500, 4000};
  const double s = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const double c = std::cbrt(d[0] * d[1] * d[2]);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(v.box_inverse_inertia[k], 1.0 / (1000.0 / 12 * (s - d[k] * d[k])), 1e-15);
    EXPECT_NEAR(v.cube_inverse_inertia[k], 1.0 / (1000.0 / 12 * 2 * c * c), 1e-15);
    EXPECT_FLOAT_EQ(v.inverse_inertia[k], v.box_inverse_inertia[k]);
    EXPECT_FLOAT_EQ(v.collision_size[k], float(d[k])) << "no meshes known: the dimensions";
  }
  EXPECT_FLOAT_EQ(v.inverse_mass, 0.001f);
  EXPECT_NEAR(v.dimension_length, std::sqrt(s), 0.01);
}

// ---- Controls and time ------------------------------------------------------

TEST_F(vehicle_driving_test, split_step_and_sign_takes_axes_one_to_six) {
  const struct {
    int32_t value, axis, sign;
  } rows[] = {{0, 0, 1},  {1, 1, 1},   {-2, 2, -1}, {6, 6, 1},         {-6, 6, -1},
              {7, 0, 1},  {-7, 0, -1}, {100, 0, 1}, {INT32_MIN, 0, -1}, {INT32_MAX, 0, 1}};
  for (const auto& r : rows) {
    int32_t axis = -1, sign = 0;
    split_step_and_sign(r.value, axis, sign);
    EXPECT_EQ(axis, r.axis) << r.value;
    EXPECT_EQ(sign, r.sign) << r.value;
  }
}

TEST_F(vehicle_driving_test, key_engine_minus_two_reads_the_negated_second_axis_and_seven_none) {
  for (int32_t key : {-2, 2, 7}) {
    block_bytes b = car_block();
    put_i(b, 740, key);
    vehicle_state v;
    start_vehicle_driving(v, VEHICLE_ID, b.data());
    update_key_axes(KEY_IS_KEY | 0x26);  // Up: the second raw axis
    const key_axes axes = key_axes_snapshot();
    ASSERT_FLOAT_EQ(axes.raw[1], 1.0f);
    const float expected = key == -2 ? -1.0f : key == 2 ? 1.0f : 0.0f;
    EXPECT_FLOAT_EQ(axes.mapped[5], expected) << key;
    update_key_axes(KEY_IS_KEY | KEY_RELEASED | 0x26);
  }
}

TEST_F(vehicle_driving_test, a_short_frame_does_not_step_and_a_stall_steps_a_tenth_of_a_second) {
  own_vehicle().last_physics_time = tick;
  float dt = -1;
  tick += 10;
  EXPECT_FALSE(vehicle_time_step(dt)) << "10 ms";
  tick += 10;
  ASSERT_TRUE(vehicle_time_step(dt)) << "the 10 ms were kept";
  EXPECT_FLOAT_EQ(dt, 0.020f);
  tick += 500;
  ASSERT_TRUE(vehicle_time_step(dt));
  EXPECT_FLOAT_EQ(dt, 0.1f) << "a 0.5 s stall";
  tick += 15;
  ASSERT_TRUE(vehicle_time_step(dt));
  EXPECT_FLOAT_EQ(dt, 0.015f);
}

TEST_F(vehicle_driving_test, steering_angles_follow_the_controls_within_their_limits_and_return) {
  vehicle_state v;
  v.p = convert(car_block());
  v.p.direction_factor = 2.0f, v.p.direction_max_angle = 0.3f;
  v.p.pitch_factor = 2.0f, v.p.pitch_max_angle = 0.3f;
  v.mass = 1000, v.inverse_mass = 0.001f;
  v.position.orientation = {0, 0, 0, 1};
  quaternion_to_matrix(v.position.orientation, v.position.orientation_matrix);
  v.controls[0] = 1, v.controls[2] = 1;
  update_steering_angles(v, 0.1f);
  EXPECT_FLOAT_EQ(v.direction, 0.1f) << "dt x c x F/2";
  EXPECT_FLOAT_EQ(v.pitch, -0.1f) << "pitch turns the other way";
  for (int i = 0; i < 10; ++i) update_steering_angles(v, 0.1f);
  EXPECT_FLOAT_EQ(v.direction, 0.3f);
  EXPECT_FLOAT_EQ(v.pitch, -0.3f);
  v.controls[0] = v.controls[2] = 0;
  update_steering_angles(v, 0.1f);
  EXPECT_FLOAT_EQ(v.direction, 0.2f);
  v.direction = 0.05f;
  update_steering_angles(v, 0.1f);
  EXPECT_FLOAT_EQ(v.direction, 0.0f) << "within one step of 0: 0";
  // At speed the steering answers less: f = min(|s| x 0.00001, 0.8).
  v.momentum[2] = 1000.0f * 50000.0f;
  v.controls[0] = 1;
  update_steering_angles(v, 0.1f);
  EXPECT_NEAR(v.direction, 0.1f * 0.5f, 1e-6f);
}

// ---- Forces and friction ---------------------------------------------------

vehicle_state standing_car(int wheels_on_ground) {
  vehicle_state v;
  v.p = convert(car_block());
  derive_vehicle_body(v);
  v.position.orientation = {0, 0, 0, 1};
  quaternion_to_matrix(v.position.orientation, v.position.orientation_matrix);
  v.wheels_on_ground = wheels_on_ground;
  v.friction_sum = 1.0f * float(wheels_on_ground);
  return v;
}

TEST_F(vehicle_driving_test, four_wheels_three_on_the_ground_and_slow_lose_their_whole_momentum) {
  vehicle_state v = standing_car(3);
  v.momentum[0] = 1000.0f * 100.0f, v.momentum[2] = 1000.0f * 300.0f;  // 316 mm/s
  v.angular_momentum[1] = 500.0f;
  apply_vehicle_friction(v, 0.02f);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(v.momentum[k], 0.0f);
    EXPECT_EQ(v.angular_momentum[k], 0.0f);
  }

  vehicle_state two = standing_car(2);
  two.momentum[2] = 1000.0f * 300.0f;
  apply_vehicle_friction(two, 0.02f);
  EXPECT_FLOAT_EQ(two.momentum[2], 1000.0f * 300.0f) << "two of four: no rest";

  vehicle_state fast = standing_car(4);
  fast.momentum[2] = 1000.0f * 500.0f;
  apply_vehicle_friction(fast, 0.02f);
  EXPECT_FLOAT_EQ(fast.momentum[2], 1000.0f * 500.0f);
  EXPECT_FLOAT_EQ(fast.force[2], -0.1f * 1000.0f * 500.0f) << "the rolling resistance instead";
}

TEST_F(vehicle_driving_test, sideways_grip_holds_within_the_friction_and_slides_beyond_it) {
  vehicle_state v = standing_car(4);
  v.p.sliding_coef = 0.5f;
  v.p.sliding_z = 0;
  const float dt = 0.02f;
  // limit = 0.5 x 4 / 4 = 0.5; the grip holds up to m x 1 x dt x 0.5 = 10.
  v.momentum[0] = 8.0f;
  apply_vehicle_friction(v, dt);
  EXPECT_FLOAT_EQ(v.force[0], -8.0f / dt);
  vehicle_state s = standing_car(4);
  s.p.sliding_coef = 0.5f;
  s.p.sliding_z = 0;
  s.momentum[0] = 20.0f;
  apply_vehicle_friction(s, dt);
  EXPECT_FLOAT_EQ(s.force[0], -20.0f * 0.5f * 0.8f / dt) << "it slides";
}

TEST_F(vehicle_driving_test, one_and_two_wheels_on_the_ground_keep_the_vehicle_upright) {
  const struct {
    int wheels;
    float wheelbase;
    bool pitch_kept, roll_kept;
  } rows[] = {{1, 0, false, false}, {2, 2000, true, false}, {2, 0, false, true}};
  for (const auto& r : rows) {
    vehicle_state v = standing_car(1);
    v.p.nb_wheels = r.wheels;
    v.p.axis_to_axis_distance = r.wheelbase;
    quaternion_from_euler(0.7, 0.2, -0.3, v.position.orientation);
    quaternion_to_matrix(v.position.orientation, v.position.orientation_matrix);
    v.angular_momentum[0] = 1, v.angular_momentum[1] = 2, v.angular_momentum[2] = 3;
    apply_upright_constraint(v);
    double yaw, pitch, roll;
    quaternion_to_euler(v.position.orientation, yaw, pitch, roll);
    EXPECT_NEAR(yaw, 0.7, 1e-5) << r.wheels;
    EXPECT_NEAR(pitch, r.pitch_kept ? 0.2 : 0.0, 1e-5) << r.wheels << " " << r.wheelbase;
    EXPECT_NEAR(roll, r.roll_kept ? -0.3 : 0.0, 1e-5) << r.wheels << " " << r.wheelbase;
    // The angular momentum in vehicle axes (rows of the new matrix).
    const matrix3& m = v.position.orientation_matrix;
    float local[3];
    for (int a = 0; a < 3; ++a)
      local[a] = m.m[a][0] * v.angular_momentum[0] + m.m[a][1] * v.angular_momentum[1] +
                 m.m[a][2] * v.angular_momentum[2];
    if (r.wheels == 1) {
      EXPECT_NEAR(local[0], 0, 1e-5);
      EXPECT_NEAR(local[2], 0, 1e-5);
    } else if (r.wheelbase > 0) {
      EXPECT_NEAR(local[2], 0, 1e-5);
      EXPECT_GT(std::fabs(local[0]), 0.1f);
    } else {
      EXPECT_NEAR(local[0], 0, 1e-5);
      EXPECT_GT(std::fabs(local[2]), 0.1f);
    }
  }
  vehicle_state three = standing_car(3);
  three.p.nb_wheels = 3;
  quaternion_from_euler(0.7, 0.2, -0.3, three.position.orientation);
  const quaternion before = three.position.orientation;
  apply_upright_constraint(three);
  EXPECT_EQ(std::memcmp(&before, &three.position.orientation, sizeof before), 0);
}

TEST_F(vehicle_driving_test, a_push_with_only_an_angular_part_waits_for_a_linear_part) {
  seat_in_vehicle(car_block());
  // Two opposite impulses at opposite points: no net impulse, a turn.
  auto push = [](float ix, float px, float py) {
    uint8_t job[PUSH_VEHICLE_SIZE] = {};
    store_u32(job, EVENT_TYPE_PUSH_VEHICLE);
    store_f32(job + 4, ix);
    store_f32(job + 16, px), store_f32(job + 20, py);
    (void)treat_event_push_vehicle(0, 0, avatar_event_job(job, sizeof job));
  };
  push(10.0f, 0.0f, 100.0f);
  push(-10.0f, 0.0f, -100.0f);
  vehicle_state v;
  const float dt = 0.05f;
  apply_vehicle_pushes(v, dt);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(v.force[k], 0.0f);
    EXPECT_EQ(v.torque[k], 0.0f);
  }
  EXPECT_FLOAT_EQ(v.push_angular[2], -2000.0f) << "kept";
  apply_vehicle_pushes(v, dt);
  EXPECT_EQ(v.torque[2], 0.0f) << "still waiting";
  push(5.0f, 0.0f, 0.0f);
  apply_vehicle_pushes(v, dt);
  EXPECT_FLOAT_EQ(v.force[0], 5.0f / dt);
  EXPECT_FLOAT_EQ(v.torque[2], -2000.0f / dt);
  EXPECT_EQ(v.push_angular[2], 0.0f);
  EXPECT_EQ(v.push_linear[0], 0.0f);
}

TEST_F(vehicle_driving_test, the_keel_is_a_couple_and_gravity_acts_unless_flying) {
  vehicle_state v = standing_car(0);
  v.p.keel_in_air = 1.0f;
  quaternion_from_euler(0, 0, 0.5, v.position.orientation);  // rolled
  quaternion_to_matrix(v.position.orientation, v.position.orientation_matrix);
  apply_vehicle_forces(v, 0.02f, tick);
  EXPECT_NEAR(v.force[1], -9810.0f * 1000.0f, 1.0f) << "the keel adds no net force";
  EXPECT_NE(v.torque[2], 0.0f) << "but rights the vehicle";
  EXPECT_LT(v.torque[2] * 0.5f, 0.0f) << "against the roll";
  vehicle_state f = standing_car(0);
  f.p.can_fly = 1;
  apply_vehicle_forces(f, 0.02f, tick);
  EXPECT_FLOAT_EQ(f.force[1], 0.0f);
}

TEST_F(vehicle_driving_test, the_engine_drives_the_target_and_slips_beyond_the_grip) {
  vehicle_state v = standing_car(4);
  v.p.engine_force_on_road = 1.0f;
  v.p.sliding_z = 0;
  v.controls[5] = 1;
  const float dt = 0.02f;
  apply_vehicle_forces(v, dt, tick);
  // T = 30000 x 1000 x 0.02 = 600000; the grip allows 1000 x 0.02 x 1 = 20.
  const float expected_d = 600000.0f * 1.0f * 0.8f;
  EXPECT_FLOAT_EQ(v.force[2], expected_d / dt);
  EXPECT_FLOAT_EQ(v.engine_target, 600000.0f - expected_d * 0.5f);
  vehicle_state limited = standing_car(4);
  limited.p.engine_force_on_road = 1.0f;
  limited.p.max_speed = 100.0f;
  limited.controls[5] = 1;
  apply_vehicle_forces(limited, dt, tick);
  EXPECT_LE(limited.engine_target, 100.0f * 1000.0f);
}

TEST_F(vehicle_driving_test, water_lifts_each_corner_below_the_surface_and_none_above) {
  // Without waves the surface lies 1000 mm above min_z.
  vehicle_state v = standing_car(0);
  v.p.can_fly = 1;  // no gravity: the water alone
  v.p.head_up_speedboat = 0.5f;
  v.p.min_z = 0;
  v.position.y = 500.0f;  // d = (500 - 1000) / 1000 = -0.5
  apply_vehicle_forces(v, 0.02f, tick);
  const float per_corner = 9810.0f * 1000.0f * (-1.3f * -0.5f * 0.25f);
  EXPECT_NEAR(v.force[1], 4 * per_corner, 4 * per_corner * 1e-5f);
  for (float d : v.water_depth) EXPECT_FLOAT_EQ(d, -0.5f);
  // Rising meanwhile: the damping term joins, (previous - d) x 0.005 / dt.
  v.force[1] = 0;
  v.position.y = 600.0f;
  apply_vehicle_forces(v, 0.02f, tick);
  const float damped = 9810.0f * 1000.0f * (-1.3f * -0.4f * 0.25f + (-0.5f + 0.4f) * 0.005f / 0.02f);
  EXPECT_NEAR(v.force[1], 4 * damped, std::fabs(4 * damped) * 1e-4f);
  // Out of the water: no force, the depths forgotten.
  v.force[1] = 0;
  v.position.y = 2000.0f;
  apply_vehicle_forces(v, 0.02f, tick);
  EXPECT_EQ(v.force[1], 0.0f);
  for (float d : v.water_depth) EXPECT_EQ(d, 0.0f);
  // Standing on solid ground the water is not felt.
  vehicle_state solid = standing_car(0);
  solid.p.can_fly = 1;
  solid.p.head_up_speedboat = 0.5f;
  solid.wheels_on_solid = 3;
  solid.position.y = 500.0f;
  apply_vehicle_forces(solid, 0.02f, tick);
  EXPECT_EQ(solid.force[1], 0.0f);
}

TEST_F(vehicle_driving_test, climbing_adds_its_force_in_world_axes) {
  vehicle_state v = standing_car(0);
  v.p.can_fly = 1;
  v.p.climbing_force = 0.5f;
  v.controls[4] = -1;
  quaternion_from_euler(0, 0.4, 0, v.position.orientation);
  quaternion_to_matrix(v.position.orientation, v.position.orientation_matrix);
  apply_vehicle_forces(v, 0.02f, tick);
  EXPECT_FLOAT_EQ(v.force[1], -0.5f * 30000.0f * 1000.0f);
  EXPECT_EQ(v.force[0], 0.0f);
  EXPECT_EQ(v.force[2], 0.0f);
}

// ---- Lights -------------------------------------------------------------------

TEST_F(vehicle_driving_test, light_bits_hold_180_and_60_steps_after_their_condition) {
  vehicle_state v;
  v.controls[5] = 1;
  v.direction = 0.5f;
  update_light_bits(v);
  EXPECT_EQ(v.lights, 1 | 8);
  v.controls[5] = 0;
  v.direction = 0;
  int engine_steps = 0, steering_steps = 0;
  for (int i = 0; i < 400; ++i) {
    update_light_bits(v);
    engine_steps += (v.lights & 1) != 0;
    steering_steps += (v.lights & 8) != 0;
  }
  EXPECT_EQ(engine_steps, 180);
  EXPECT_EQ(steering_steps, 60);
  v.controls[5] = -1;
  v.direction = -0.5f;
  update_light_bits(v);
  EXPECT_EQ(v.lights, 2 | 4);
}

// ---- Rotating meshes, displayed rotation, the record -----------------------------

uint64_t compressed(const quaternion& q) {
  uint64_t c;
  quaternion_compress(q, c);
  return c;
}
uint64_t euler_code(double yaw, double pitch, double roll) {
  quaternion q;
  quaternion_from_euler(yaw, pitch, roll, q);
  return compressed(q);
}

TEST_F(vehicle_driving_test, meshes_7_and_32_turn_with_the_left_track_and_only_32_sets_its_flag) {
  block_bytes b = car_block();
  put_i(b, 52 + 8 * 2, 7), put_f(b, 52 + 8 * 2 + 4, 0.5f);
  put_i(b, 52 + 8 * 3, 32), put_f(b, 52 + 8 * 3 + 4, 0.5f);
  vehicle_state v;
  start_vehicle_driving(v, VEHICLE_ID, b.data());
  ASSERT_EQ(v.rotating_count, 2);
  EXPECT_FLOAT_EQ(v.rotating_meshes[0].inverse_radius, 1.0f / 500.0f);
  v.distances[3] = 400.0f;  // the left track
  v.distances[4] = -900.0f;
  turn_rotating_meshes(v, 0.02f);
  EXPECT_EQ(v.tracks_in_use, 1);
  EXPECT_EQ(v.rotating_meshes[0].flag, 0);
  EXPECT_EQ(v.rotating_meshes[1].flag, 1);
  uint8_t r[VEHICLE_MOVE_RECORD_SIZE];
  ASSERT_TRUE(build_vehicle_record(v, r));
  EXPECT_EQ(r[13], 3);
  const uint64_t turned = euler_code(0, 400.0 / 500.0, 0);
  EXPECT_EQ(load_u64(r + 22), turned);
  EXPECT_EQ(load_u64(r + 30), turned | uint64_t(1) << 63);
  EXPECT_EQ(load_u32(r + 30 + 4) >> 31, 1u) << "bit 31 of the second word";
}

TEST_F(vehicle_driving_test, each_role_turns_its_mesh_by_its_own_angle) {
  const struct {
    int32_t number;
    double yaw, pitch, roll;
    uint8_t flag;
  } rows[] = {
      {1, 0, 1.0, 0, 0},          // S1 (read back), D1
      {2, 0.3, 1.5, 0, 0},        // the direction, D2
      {4, 0, 1.0, 0, 0},          // D1
      {6, 0, 2.0, 0, 0},          // D3
      {8, 0, 3.0, 0, 0},          // D5
      {9, 0.3 * 0.002 * 1000, 0, 0, 0},
      {12, 0, 0, -0.2 * 0.002 * 1000, 0},
      {33, 0, 3.0, 0, 1},         // D5
      {-32, 0, -2.5, 0, 1},       // -D4
      {35, 3.0, 0, 0, 1},         // D5 as yaw
      {-34, -2.5, 0, 0, 1},       // -D4 as yaw
      {20, 0, 0, 0, 0},
  };
  for (const auto& row : rows) {
    vehicle_state v;
    v.p = convert(car_block());
    v.inverse_mass = 0.001f;
    v.position.orientation = {0, 0, 0, 1};
    v.rotating_count = 1;
    v.rotating_meshes[0].number = row.number;
    v.rotating_meshes[0].inverse_radius = 0.002f;
    v.direction = 0.3f;
    v.roll = -0.2f;
    const float d[5] = {500, 750, 1000, 1250, 1500};
    std::memcpy(v.distances, d, sizeof d);
    v.tracks_in_use = 1;  // no yaw change and no engine: the distances stay
    turn_rotating_meshes(v, 0.02f);
    ASSERT_EQ(std::memcmp(v.distances, d, sizeof d), 0);
    const double yaw = row.number == 1 ? double(v.steering_angles[0]) : row.yaw;
    EXPECT_EQ(compressed(v.rotating_meshes[0].rotation), euler_code(yaw, row.pitch, row.roll))
        << row.number;
    EXPECT_EQ(v.rotating_meshes[0].flag, row.flag) << row.number;
  }
}

TEST_F(vehicle_driving_test, front_wheels_take_ackermann_angles_and_the_mesh_axis_angles_compose) {
  vehicle_state v;
  v.p = convert(car_block());  // track 1600, wheelbase 2500
  v.inverse_mass = 0.001f;
  v.position.orientation = {0, 0, 0, 1};
  v.direction = 0.3f;
  v.rotating_count = 3;
  v.rotating_meshes[0].number = 1;
  v.rotating_meshes[1].number = 3;
  v.rotating_meshes[2].number = 9;
  v.rotating_meshes[2].angles[0] = 0.5f;  // stored a0: the axis turn's pitch
  for (auto& m : v.rotating_meshes) m.inverse_radius = 0.001f;
  turn_rotating_meshes(v, 0.02f);
  const double c = 2500.0 / std::tan(0.3);
  const double left = std::atan(2500.0 / (800.0 + c)), right = std::atan(2500.0 / (c - 800.0));
  EXPECT_NEAR(v.steering_angles[0], left, 1e-5);
  EXPECT_NEAR(v.steering_angles[2], right, 1e-5);
  EXPECT_GT(v.steering_angles[2], v.steering_angles[0]) << "the inner wheel turns more";
  EXPECT_EQ(compressed(v.rotating_meshes[0].rotation), euler_code(v.steering_angles[0], 0, 0));
  EXPECT_EQ(compressed(v.rotating_meshes[1].rotation), euler_code(v.steering_angles[2], 0, 0));
  quaternion axis, role, both;
  quaternion_from_euler(0.0, 0.5, 0.0, axis);
  quaternion_from_euler(0.3 * 0.001 * 1000, 0, 0, role);
  quaternion_multiply(axis, role, both);
  EXPECT_EQ(compressed(v.rotating_meshes[2].rotation), compressed(both));
  // With the wheels blocked in the air they do not steer.
  v.p.block_wheels_in_the_air = 1;
  v.wheels_on_ground = 0;
  turn_rotating_meshes(v, 0.02f);
  EXPECT_EQ(compressed(v.rotating_meshes[0].rotation), euler_code(0, 0, 0));
}

TEST_F(vehicle_driving_test, the_engine_rolls_the_wheels_and_a_turn_rolls_the_tracks) {
  vehicle_state v;
  v.p = convert(car_block());
  v.inverse_mass = 0.001f;
  v.position.orientation = {0, 0, 0, 1};
  v.wheels_on_ground = 4;
  v.engine_target = 1000.0f * 2000.0f;  // 2000 mm/s
  turn_rotating_meshes(v, 0.1f);
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(v.distances[k], 200.0f);
  EXPECT_EQ(v.distances[3], 0.0f) << "no tracks yet";
  v.tracks_in_use = 1;
  v.last_yaw = 0;
  quaternion_from_euler(0.1, 0, 0, v.position.orientation);
  turn_rotating_meshes(v, 0.1f);
  EXPECT_NEAR(v.distances[3], 0.1f * 4000.0f + 200.0f, 0.05f);
  EXPECT_NEAR(v.distances[4], -0.1f * 4000.0f + 200.0f, 0.05f);
  // A turn across the back of the circle is the short way.
  v.last_yaw = 3.1f;
  quaternion_from_euler(-3.1, 0, 0, v.position.orientation);
  const float before = v.distances[3];
  turn_rotating_meshes(v, 0.1f);
  EXPECT_NEAR(v.distances[3] - before, (2 * 3.14159265f - 6.2f) * 4000.0f + 200.0f, 1.0f);
}

TEST_F(vehicle_driving_test, without_inclination_the_record_carries_the_body_orientation) {
  vehicle_state v;
  v.p = convert(car_block());
  v.p.nb_wheels = 2;
  v.inverse_mass = 0.001f;
  v.position.x = 1000.5f, v.position.y = 200.25f, v.position.z = 300.0f;
  v.position.area_x = 7, v.position.area_z = 9, v.position.level = -1;
  quaternion_from_euler(0.4, 0.1, 0.2, v.position.orientation);
  quaternion_to_matrix(v.position.orientation, v.position.orientation_matrix);
  v.direction = 0.3f;
  v.momentum[2] = 1000.0f * 10000.0f;
  v.lights = 5;
  uint8_t r[VEHICLE_MOVE_RECORD_SIZE];
  ASSERT_TRUE(build_vehicle_record(v, r));
  packed_position expected;
  pack_area_position(v.position, expected);
  EXPECT_EQ(std::memcmp(r, expected.word, 12), 0);
  EXPECT_EQ(load_u32(r) >> 24, 7u);
  EXPECT_EQ(r[12], 5);
  EXPECT_EQ(r[13], 1) << "no rotating meshes";
  EXPECT_EQ(load_u64(r + 14), compressed(v.position.orientation));
  for (int i = 22; i < VEHICLE_MOVE_RECORD_SIZE; ++i) ASSERT_EQ(r[i], 0) << i;

  // A motorbike leans into its turn, by -direction x k, at most D.
  v.p.inclination_angle_direction = 10.0f;
  v.p.axis_to_axis_distance = 1500.0f;
  quaternion shown;
  displayed_rotation(v, shown);
  double yaw, pitch, roll;
  quaternion_to_euler(v.position.orientation, yaw, pitch, roll);
  const float k = std::clamp(v.position.orientation_matrix.m[2][2] * 10000.0f * 0.00005f, -1.0f, 1.0f);
  const double lean = std::max(-10.0 * 0.01745329, std::min(10.0 * 0.01745329, -0.3 * double(k)));
  EXPECT_EQ(compressed(shown), euler_code(yaw, pitch, lean));
  ASSERT_TRUE(build_vehicle_record(v, r));
  EXPECT_EQ(load_u64(r + 14), compressed(shown));
}

TEST_F(vehicle_driving_test, the_record_leaves_as_my_vehicle_move_of_22_plus_8n_bytes) {
  vehicle_state v;
  v.p = convert(car_block());
  v.position.x = 5.0f, v.position.y = 6.0f, v.position.z = 7.0f;
  v.position.orientation = {0, 0, 0, 1};
  v.rotating_count = 3;
  uint8_t r[VEHICLE_MOVE_RECORD_SIZE];
  ASSERT_TRUE(build_vehicle_record(v, r));
  std::vector<uint8_t> job;
  own_move_send = [](std::span<const uint8_t> j) { sent_jobs.emplace_back(j.begin(), j.end()); };
  {
    checked_lock hold(vehicle_move_lock);
    own_vehicle_move.valid = 1;
    own_vehicle_move.vehicle_id = VEHICLE_ID;
    std::memcpy(own_vehicle_move.record, r, sizeof r);
    ASSERT_TRUE(my_vehicle_move_job());
  }
  own_move_send = nullptr;
  ASSERT_EQ(sent_jobs.size(), 1u);
  job = sent_jobs[0];
  ASSERT_EQ(job.size(), 22u + 8u * 4u);
  EXPECT_EQ(load_u32(job.data()), REQUEST_TYPE_MY_VEHICLE_MOVE);
  EXPECT_EQ(load_u32(job.data() + 4), VEHICLE_ID);
  EXPECT_EQ(std::memcmp(job.data() + 8, r, job.size() - 8), 0);

  uint8_t c[VEHICLE_COLLISION_JOB_SIZE];
  build_vehicle_collision_job(REQUEST_TYPE_VEHICLE_OBJECT_COLLISION, VEHICLE_ID, 99, 1234.5f, c);
  const uint8_t expected[16] = {0x66, 0xC3, 0x67, 0x00, 0x67, 0x12, 0, 0, 99, 0, 0, 0,
                                0x00, 0x50, 0x9A, 0x44};
  EXPECT_EQ(std::memcmp(c, expected, 16), 0);
}

TEST_F(vehicle_driving_test, a_record_whose_count_exceeds_it_is_refused) {
  uint8_t r[VEHICLE_MOVE_RECORD_SIZE] = {};
  r[13] = 33;
  apply_vehicle_record(VEHICLE_ID, r, true);
  EXPECT_EQ(object_motion_records().count(VEHICLE_ID), 0u);
  r[13] = 32;
  apply_vehicle_record(VEHICLE_ID, r, false);
  ASSERT_EQ(object_motion_records().count(VEHICLE_ID), 1u);
  EXPECT_TRUE(object_motion_records().at(VEHICLE_ID)->vehicle != nullptr);
  const uint8_t zero[VEHICLE_MOVE_RECORD_SIZE] = {};
  apply_vehicle_record(VEHICLE_ID, zero, true);
  EXPECT_EQ(object_motion_records().count(VEHICLE_ID), 0u) << "no actions, no vehicle: released";
}

// ---- The frame step ------------------------------------------------------------

float length_of(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void frame_after(uint32_t ms) {
  tick += ms;
  update_vehicle_frame();
}

TEST_F(vehicle_driving_test, a_standing_vehicle_sends_once_and_then_only_a_steering_change) {
  block_bytes b = car_block();
  put_i(b, 720, 1);              // key_direction: the first raw axis
  put_f(b, 788, 100.0f);         // direction factor
  put_f(b, 792, 20.0f);          // max 20 degrees: no turn lights
  seat_in_vehicle(b);
  frame_after(0);
  EXPECT_TRUE(own_vehicle().driving);
  EXPECT_TRUE(sent_records.empty()) << "the start is not a step";
  frame_after(20);
  ASSERT_EQ(sent_records.size(), 1u) << "the first step always sends";
  EXPECT_EQ(sent_records[0].id, VEHICLE_ID);
  for (int i = 0; i < 20; ++i) frame_after(20);
  EXPECT_EQ(sent_records.size(), 1u) << "standing with unchanged controls";
  update_key_axes(KEY_IS_KEY | 0x27);  // Right
  frame_after(20);
  EXPECT_EQ(sent_records.size(), 2u);
  EXPECT_FLOAT_EQ(own_vehicle().direction, 20.0f * 0.01745329f);
  EXPECT_EQ(own_vehicle().lights, 0);
  for (int i = 0; i < 20; ++i) frame_after(20);
  EXPECT_EQ(sent_records.size(), 2u) << "the same angle sends nothing more";
  // The own object shows the record at once.
  ASSERT_EQ(object_motion_records().count(VEHICLE_ID), 1u);
  const auto& shown = *object_motion_records().at(VEHICLE_ID)->vehicle;
  EXPECT_EQ(std::memcmp(shown.data(), sent_records.back().bytes.data(), VEHICLE_MOVE_RECORD_SIZE), 0);
  EXPECT_TRUE(sent_jobs.empty()) << "no contact, no collision job";
}

joystick_position stick;
bool stick_answers = true;
const joystick_source stick_source{
    .available = [] { return true; },
    .read = [](joystick_position& out) {
      out = stick;
      return stick_answers ? 0 : -1;
    },
};

TEST_F(vehicle_driving_test, with_the_setting_on_the_joystick_steers_unless_a_key_was_used) {
  reset_joystick_for_tests();
  set_joystick_source(&stick_source);
  client_input_hooks ih;
  ih.frame_clock = [] { return tick; };
  ih.drive_using_joystick = [] { return true; };
  set_client_input_hooks(ih);
  block_bytes b = car_block();
  put_i(b, 720, -1);  // key_direction: the negated first axis
  seat_in_vehicle(b);
  stick = {};
  stick.x = 0xFFFF;  // full right: +8, 1.0 on the first raw axis
  frame_after(0);
  frame_after(20);
  EXPECT_FLOAT_EQ(own_vehicle().controls[0], -1.0f);
  EXPECT_EQ(key_axes_snapshot().last_update, tick) << "an axis off centre counts as input";
  // A key in the last 10 s: the joystick is left alone.
  update_key_axes(KEY_IS_KEY | 0x25);  // Left: -1 on the first axis
  stick.x = 32767;
  frame_after(20);
  EXPECT_FLOAT_EQ(own_vehicle().controls[0], 1.0f);
  tick += 10000;
  frame_after(20);
  EXPECT_FLOAT_EQ(own_vehicle().controls[0], 0.0f) << "the stick back at rest";
  stick_answers = false;
  stick.x = 0xFFFF;
  frame_after(20);
  EXPECT_FLOAT_EQ(own_vehicle().controls[0], 0.0f) << "a failed read clears the controls";
  stick_answers = true;
  set_joystick_source(nullptr);
  reset_joystick_for_tests();
}

TEST_F(vehicle_driving_test, a_new_seat_event_ends_the_driving_with_a_zero_record) {
  seat_in_vehicle(car_block());
  frame_after(0);
  frame_after(20);
  ASSERT_EQ(object_motion_records().count(VEHICLE_ID), 1u);
  {
    checked_lock hold(seat_state_lock);
    seat.seat.change_number = next_seat_change_number();
    seat.seat.seated = seat.seat.driving = 0;
  }
  frame_after(20);
  EXPECT_FALSE(own_vehicle().driving);
  EXPECT_EQ(object_motion_records().count(VEHICLE_ID), 0u) << "the vehicle state released";
  const size_t before = sent_records.size();
  frame_after(20);
  EXPECT_EQ(sent_records.size(), before);
}

TEST_F(vehicle_driving_test, control_without_a_seat_or_driving_flag_drives_nothing) {
  seat_in_vehicle(car_block(), false);
  frame_after(0);
  frame_after(50);
  EXPECT_FALSE(own_vehicle().driving);
  EXPECT_TRUE(sent_records.empty());
}

// ---- The scene: other vehicles and platforms ----------------------------------

constexpr world_area AREA{3, 4};

cached_object object_row(uint32_t id, uint16_t number, uint16_t x, uint16_t y, uint16_t z,
                         world_area area = AREA) {
  cached_object o;
  std::memset(&o, 0, sizeof o);
  o.row[4] = area.area_x, o.row[5] = area.area_z;
  store_u16(o.row + 6, number);
  store_u32(o.row + 9, id);
  store_u16(o.row + 13, x), store_u16(o.row + 15, y), store_u16(o.row + 17, z);
  o.row[187] = 1;
  return o;
}

void load_object(uint32_t id, uint16_t number, uint16_t x, uint16_t y, uint16_t z,
                 world_area area = AREA) {
  object_command c{};
  c.kind = OBJECT_LOADED;
  c.object = std::make_unique<cached_object>(object_row(id, number, x, y, z, area));
  c.shape = std::make_unique<std::array<uint8_t, OBJECT_SHAPE_ROW_SIZE>>();
  apply_object_command(c);
}

void enter_area(world_area area = AREA) {
  object_command c{};
  c.kind = OBJECT_ENTER_AREA, c.area = area, c.object_slots = 10, c.domain = {0, 0, 0};
  apply_object_command(c);
}

std::array<uint8_t, VEHICLE_RECORD_SIZE> record_at(uint8_t area_x, uint32_t x, uint32_t y) {
  std::array<uint8_t, VEHICLE_RECORD_SIZE> r{};
  packed_position p;
  p.word[0] = uint32_t(area_x) << 24 | x << 8;
  p.word[1] = uint32_t(AREA.area_z) << 24 | 3000u << 8;
  p.word[2] = y << 8;
  store_packed_position(p, r.data());
  r[13] = 1;
  store_u64(r.data() + 14, euler_code(0.5, 0, 0));
  return r;
}

TEST_F(vehicle_driving_test, another_users_vehicle_moves_through_the_scene_and_goes_back_when_left) {
  enter_area();
  load_object(VEHICLE_ID, 2, 1000, 2000, 3000);
  set_vehicle_record_hook(apply_vehicle_record);
  object_command c{};
  c.kind = OBJECT_VEHICLE_MOVED;
  c.vehicle_object_id = VEHICLE_ID;
  c.vehicle = record_at(AREA.area_x, 5000, 2500);
  apply_object_command(c);
  set_vehicle_record_hook(nullptr);
  update_world_clock_and_timers(tick);
  scene_object* o = scene_object_at(AREA, 2);
  ASSERT_NE(o, nullptr);
  ASSERT_NE(o->motion, nullptr) << "the placed object took the record";
  EXPECT_EQ(o->position.word[0], uint32_t(AREA.area_x) << 24 | 5000u << 8);
  EXPECT_EQ(o->position.word[2], 2500u << 8);

  // Driven into the next area, then left: back to its stored place.
  const auto moved = record_at(AREA.area_x + 1, 100, 2500);
  apply_vehicle_record(VEHICLE_ID, moved.data(), true);
  EXPECT_EQ(o->position.word[0] >> 24, uint32_t(AREA.area_x + 1));
  const uint8_t zero[VEHICLE_MOVE_RECORD_SIZE] = {};
  apply_vehicle_record(VEHICLE_ID, zero, true);
  EXPECT_EQ(o->position.word[0], uint32_t(AREA.area_x) << 24 | 1000u << 8);
  EXPECT_EQ(o->position.word[2], 2000u << 8);
  EXPECT_EQ(o->motion, nullptr);
  EXPECT_EQ(object_motion_records().count(VEHICLE_ID), 0u);
}

TEST_F(vehicle_driving_test, a_vehicle_on_a_rising_platform_rises_with_it) {
  enter_area();
  constexpr uint32_t PLATFORM = 900;
  load_object(PLATFORM, 3, 1000, 4000, 3000);
  vehicle_state v;
  v.p = convert(car_block());
  v.position.y = 5000.0f;
  wheel_attachment& w = v.wheel_attachments[1];
  w.in_use = 1;
  w.area_key = world_area_key(AREA);
  w.object_id = PLATFORM;
  w.height_word = (4000u - 50u) << 8;  // the platform stood 50 mm lower
  follow_wheel_attachments(v);
  EXPECT_FLOAT_EQ(v.position.y, 5050.0f);
  v.wheel_attachments[2] = w;
  v.wheel_attachments[2].height_word = (4000u + 20u) << 8;  // another wheel saw it higher
  follow_wheel_attachments(v);
  EXPECT_FLOAT_EQ(v.position.y, 5050.0f + 50.0f - 20.0f) << "lowest and highest together";
  v.wheel_attachments[1].in_use = v.wheel_attachments[2].in_use = 0;
  follow_wheel_attachments(v);
  EXPECT_FLOAT_EQ(v.position.y, 5080.0f);
}

TEST_F(vehicle_driving_test, the_collision_size_encloses_the_vehicles_own_meshes) {
  container_signature mesh{};
  mesh[0] = 9, mesh[15] = 0x3C;
  cached_object row = object_row(VEHICLE_ID, 2, 1000, 2000, 3000);
  store_u16(row.mesh_entries[0], 100);  // the part 100 mm to the right
  std::memcpy(row.mesh_entries[0] + 64, mesh.data(), 16);
  {
    area_command c{};
    c.kind = AREA_ENTER, c.area = AREA, c.object_slots = 10;
    apply_area_command(c);
    c = area_command{};
    c.kind = AREA_OBJECT_LOADED, c.object = std::make_unique<cached_object>(row);
    apply_area_command(c);
    c = area_command{};
    c.kind = AREA_COLLISION_MESH_READY, c.signature = mesh;
    c.tree = std::make_unique<collision_tree>();
    const int32_t bounds[6] = {-100000, 0, -50000, 200000, 100000, 50000};  // hundredths
    std::copy_n(bounds, 6, c.bounds);
    c.has_triangles = 1;
    apply_area_command(c);
  }
  enter_area();
  {
    object_command c{};
    c.kind = OBJECT_LOADED;
    c.object = std::make_unique<cached_object>(row);
    c.shape = std::make_unique<std::array<uint8_t, OBJECT_SHAPE_ROW_SIZE>>();
    apply_object_command(c);
  }
  ASSERT_NE(find_collision_mesh(mesh), nullptr);
  vehicle_state v;
  start_vehicle_driving(v, VEHICLE_ID, car_block().data());  // 2000 x 1500 x 4000
  ASSERT_EQ(v.own_key_count, 1);
  // x: -900 .. 2100 mm gives 4200; y: 0 .. 1000 gives 2000; z: +-500 leaves 4000.
  EXPECT_FLOAT_EQ(v.collision_size[0], 4200.0f);
  EXPECT_FLOAT_EQ(v.collision_size[1], 2000.0f);
  EXPECT_FLOAT_EQ(v.collision_size[2], 4000.0f);
  clear_world_tables();
}

TEST_F(vehicle_driving_test, on_solid_ground_the_engine_drives_the_vehicle_on_and_its_records_follow) {
  physics_world_spec spec;  // the centre area and its neighbours, solid ground
  build_physics_world(spec);
  enter_area(spec.centre);
  load_object(VEHICLE_ID, 5, 32768, 800, 32768, spec.centre);
  block_bytes b = car_block();
  put_f(b, 8, 20.0f);  // 20 km/h
  put_f(b, 28, 0.35f);
  put_i(b, 740, 2);    // the engine on Up and Down
  put_f(b, 760, 1.0f);
  put_f(b, 836, 3.0f), put_f(b, 840, 0.5f);  // springs that carry it
  seat_in_vehicle(b);
  frame_after(0);
  ASSERT_TRUE(own_vehicle().driving);
  ASSERT_EQ(own_vehicle().position.area_x, spec.centre.area_x);
  for (int i = 0; i < 50; ++i) frame_after(20);  // settling on its wheels
  const vehicle_state& v = own_vehicle();
  EXPECT_EQ(v.wheels_on_ground, 4);
  const float settled_z = v.position.z, settled_y = v.position.y;
  EXPECT_GT(settled_y, 700.0f);
  EXPECT_LT(settled_y, 2000.0f);
  update_key_axes(KEY_IS_KEY | 0x26);  // Up
  const size_t sent_before = sent_records.size();
  float top = 0;
  for (int i = 0; i < 150; ++i) {
    frame_after(20);
    top = std::max(top, length_of(v.momentum) * v.inverse_mass);
  }
  EXPECT_GT(v.position.z, settled_z + 5000.0f) << "three seconds at up to 20 km/h";
  EXPECT_LE(top, 20.0f * 277.77777f * 1.0001f) << "never past the top speed";
  EXPECT_EQ(v.lights & 1, 1) << "the engine light";
  EXPECT_GT(sent_records.size(), sent_before + 100) << "a record for each moving step";
  uint8_t last[VEHICLE_MOVE_RECORD_SIZE];
  ASSERT_TRUE(build_vehicle_record(v, last));
  EXPECT_EQ(std::memcmp(sent_records.back().bytes.data(), last, 12), 0) << "the last place sent";
  update_key_axes(KEY_IS_KEY | KEY_RELEASED | 0x26);
  for (int i = 0; i < 400; ++i) frame_after(20);
  EXPECT_EQ(length_of(v.momentum), 0.0f) << "rolled out and came to rest";
  const size_t resting = sent_records.size();
  for (int i = 0; i < 20; ++i) frame_after(20);
  EXPECT_EQ(sent_records.size(), resting) << "at rest: nothing more is sent";
  clear_collision_world();
}

TEST_F(vehicle_driving_test, the_driven_vehicle_starts_where_its_object_stands) {
  enter_area();
  load_object(VEHICLE_ID, 2, 1000, 2000, 3000);
  vehicle_state v;
  start_vehicle_driving(v, VEHICLE_ID, car_block().data());
  EXPECT_FLOAT_EQ(v.position.x, 1000.0f);
  EXPECT_FLOAT_EQ(v.position.y, 2000.0f);
  EXPECT_FLOAT_EQ(v.position.z, 3000.0f);
  EXPECT_EQ(v.position.area_x, AREA.area_x);
  EXPECT_EQ(v.own_key_count, 1);
  EXPECT_EQ(v.own_keys[0], 2u | uint32_t(world_area_key(AREA)) << 16);
  EXPECT_FLOAT_EQ(v.last_sent.y, 2640.0f);
  EXPECT_FLOAT_EQ(v.last_sent_steering, 16.0f);
  vehicle_state unknown;
  start_vehicle_driving(unknown, 12345, car_block().data());
  EXPECT_EQ(unknown.position.x, 0.0f);
  EXPECT_EQ(unknown.own_key_count, 0);
}

TEST_F(vehicle_driving_test, random_and_extreme_blocks_keep_the_vehicle_finite) {
  physics_world_spec spec;  // a floor to drive on, so that the steps move it
  build_physics_world(spec);
  enter_area(spec.centre);
  load_object(VEHICLE_ID, 5, 32768, 800, 32768, spec.centre);
  std::mt19937 random(56);
  int moved = 0;
  const float specials[] = {0.0f, -0.0f, NaN, INF, -INF, 1e38f, -1e38f, 1e-38f, 1e8f, -1.0f};
  for (int round = 0; round < 200; ++round) {
    block_bytes b = car_block();
    for (int at = 4; at + 4 <= VEHICLE_PARAMETERS_SIZE; at += 4) {
      const uint32_t pick = random() % 4;
      if (pick == 0) put_f(b, at, specials[random() % std::size(specials)]);
      else if (pick == 1) store_u32(b.data() + at, uint32_t(random()));
    }
    seat_in_vehicle(b);
    frame_after(0);
    const world_position start = own_vehicle().position;
    for (int i = 0; i < 12; ++i) {
      if (i % 3 == 0) {
        uint8_t job[PUSH_VEHICLE_SIZE] = {};
        store_u32(job, EVENT_TYPE_PUSH_VEHICLE);
        for (int k = 0; k < 6; ++k) store_f32(job + 4 + 4 * k, specials[random() % std::size(specials)]);
        (void)treat_event_push_vehicle(0, 0, avatar_event_job(job, sizeof job));
      }
      frame_after(5 + random() % 300);
      const vehicle_state& v = own_vehicle();
      ASSERT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y) &&
                  std::isfinite(v.position.z))
          << round << " " << i;
      for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(std::isfinite(v.momentum[k])) << round;
        ASSERT_TRUE(std::isfinite(v.angular_momentum[k])) << round;
      }
    }
    moved += !vehicle_unchanged(1.0f, own_vehicle().position, start);
  }
  for (const sent_record& r : sent_records) EXPECT_LE(r.bytes[13], 32) << "every record in bounds";
  EXPECT_GT(moved, 20) << "the blocks drove the vehicle about";
  clear_collision_world();
}

}  // namespace

// The parameter block a script hands over with the control of a vehicle,
// read at its fixed offsets and converted to the client's units and axes,
// and the rigid body's constants derived from it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/world/collision_world.h"
#include "client/world/scene_world.h"
#include "client/world/vehicle_state.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"

namespace {

// The block's layout (little-endian, offsets from its start).
namespace block {
constexpr int MASS = 4, MAX_SPEED = 8, DIMENSIONS = 12, NB_WHEELS = 24, TYRE_RADIUS = 28,
              LEFT_TO_RIGHT = 32, AXIS_TO_AXIS = 36, SET_Z_RANGE = 43, MIN_Z = 44, MAX_Z = 48,
              ROTATING_MESHES = 52, MESH_ROTATION = 316, INCLINATION_DIRECTION = 712,
              INCLINATION_HEIGHT = 716, KEYS = 720, FORCES = 760, DEPENDANT = 784,
              ANGLES = 788, SLIDING_COEF = 820, SLIDING_Z = 824, AIR_FRICTION = 828,
              YAW_Z = 856, FORWARD_SLOWDOWN = 860, TURNING_SLOWDOWN = 864, SEA = 868,
              SWITCHES = 896;
constexpr int MESH_ENTRIES = 33, MESH_ENTRY_SIZE = 8, MESH_ROTATION_SIZE = 12;
static_assert(ROTATING_MESHES + MESH_ENTRIES * MESH_ENTRY_SIZE == MESH_ROTATION);
static_assert(MESH_ROTATION + MESH_ENTRIES * MESH_ROTATION_SIZE == INCLINATION_DIRECTION);
static_assert(KEYS + 6 * 4 + 16 == FORCES && FORCES + 6 * 4 == DEPENDANT);
static_assert(ANGLES + 8 * 4 == SLIDING_COEF && AIR_FRICTION + 7 * 4 == YAW_Z);
static_assert(SEA + 3 * 4 + 16 == SWITCHES && SWITCHES + 5 + 43 == VEHICLE_PARAMETERS_SIZE);
}  // namespace block

constexpr float KMH_TO_MM_PER_S = 277.77777f;
constexpr float DEGREE = 0.01745329f;

// A float of the block: not finite reads 0, the rest held to the server's bound.
float read_float(const uint8_t* b, int offset) {
  const float v = load_f32(b + offset);
  if (!std::isfinite(v)) return 0.0f;
  return std::clamp(v, -VEHICLE_FLOAT_MAX, VEHICLE_FLOAT_MAX);
}

float at_least(float v, float minimum) { return v >= minimum ? v : minimum; }

// The eight corners of a mesh's bounds (hundredths of a millimetre), placed
// by the part's pose in the object, widen the box lo..hi (mm).
void add_mesh_corners(const collision_mesh& mesh, const scene_part& part, float lo[3], float hi[3]) {
  quaternion q;
  unpack_rotation(load_u64(part.raw_rotation), q);
  matrix3 r;
  quaternion_to_matrix(q, r);
  vector3 origin;
  int16_vector_to_float(part.raw_position, origin);
  for (int corner = 0; corner < 8; ++corner) {
    vector3 c{float(mesh.bounds[(corner & 1) ? 3 : 0]) * 0.01f,
              float(mesh.bounds[(corner & 2) ? 4 : 1]) * 0.01f,
              float(mesh.bounds[(corner & 4) ? 5 : 2]) * 0.01f};
    vector3 placed;
    vector_transform3(c, r, placed);
    const float p[3] = {placed.x + origin.x, placed.y + origin.y, placed.z + origin.z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
}

}  // namespace

float vehicle_damping_factor(float slowdown) {
  return std::min(1.0f, 1.0f - (slowdown + 1.0f) * 0.005f);
}

void convert_vehicle_parameters(const uint8_t b[VEHICLE_PARAMETERS_SIZE], vehicle_parameters& p) {
  using namespace block;
  p = vehicle_parameters{};
  p.mass = at_least(read_float(b, MASS), VEHICLE_MASS_MIN);
  p.max_speed = std::max(0.0f, read_float(b, MAX_SPEED)) * KMH_TO_MM_PER_S;
  // Script (x, y, z) with z up: the client's (x, z, y).
  p.dimensions[0] = at_least(read_float(b, DIMENSIONS) * 1000.0f, VEHICLE_DIMENSION_MIN);
  p.dimensions[2] = at_least(read_float(b, DIMENSIONS + 4) * 1000.0f, VEHICLE_DIMENSION_MIN);
  p.dimensions[1] = at_least(read_float(b, DIMENSIONS + 8) * 1000.0f, VEHICLE_DIMENSION_MIN);
  p.nb_wheels = std::clamp(load_i32(b + NB_WHEELS), 1, VEHICLE_WHEELS_MAX);
  p.tyre_radius = at_least(read_float(b, TYRE_RADIUS) * 1000.0f, VEHICLE_TYRE_RADIUS_MIN);
  p.left_to_right_wheel_distance = read_float(b, LEFT_TO_RIGHT) * 1000.0f;
  p.axis_to_axis_distance = read_float(b, AXIS_TO_AXIS) * 1000.0f;
  // Keeps the wheel geometry's quotients defined for a vehicle without wheelbase.
  if (p.left_to_right_wheel_distance == 0 && p.axis_to_axis_distance == 0)
    p.left_to_right_wheel_distance = 0.01f;
  p.inverse_axis_to_axis = p.axis_to_axis_distance > 0 ? 1.0f / p.axis_to_axis_distance : 1.0f;
  p.set_z_range = b[SET_Z_RANGE];
  p.min_z = read_float(b, MIN_Z) * 1000.0f;
  p.max_z = read_float(b, MAX_Z) * 1000.0f;
  for (int i = 0; i < MESH_ENTRIES; ++i) {
    vehicle_parameters::rotating_mesh& m = p.meshes[i];
    m.number = load_i32(b + ROTATING_MESHES + MESH_ENTRY_SIZE * i);
    m.radius = read_float(b, ROTATING_MESHES + MESH_ENTRY_SIZE * i + 4) * 1000.0f;
    for (int k = 0; k < 3; ++k)
      m.angles[k] = read_float(b, MESH_ROTATION + MESH_ROTATION_SIZE * i + 4 * k) * DEGREE;
  }
  p.inclination_angle_direction = read_float(b, INCLINATION_DIRECTION);
  p.inclination_angle_height = read_float(b, INCLINATION_HEIGHT);
  for (int k = 0; k < 6; ++k) p.key_fields[k] = load_i32(b + KEYS + 4 * k);
  p.engine_force_on_road = read_float(b, FORCES);
  p.engine_force_in_air = read_float(b, FORCES + 4);
  p.climbing_force = read_float(b, FORCES + 8);
  p.yaw_force = read_float(b, FORCES + 12);
  p.pitch_force = read_float(b, FORCES + 16);
  p.roll_force = read_float(b, FORCES + 20);
  p.yaw_dependant_on_forward = b[DEPENDANT];
  p.pitch_dependant_on_forward = b[DEPENDANT + 1];
  p.roll_dependant_on_forward = b[DEPENDANT + 2];
  p.direction_factor = read_float(b, ANGLES);
  p.direction_max_angle = read_float(b, ANGLES + 4) * DEGREE;
  p.yaw_factor = read_float(b, ANGLES + 8);
  p.yaw_max_angle = read_float(b, ANGLES + 12) * DEGREE;
  p.pitch_factor = read_float(b, ANGLES + 16);
  p.pitch_max_angle = read_float(b, ANGLES + 20) * DEGREE;
  p.roll_factor = read_float(b, ANGLES + 24);
  p.roll_max_angle = read_float(b, ANGLES + 28) * DEGREE;
  p.sliding_coef = read_float(b, SLIDING_COEF);
  p.sliding_z = read_float(b, SLIDING_Z) * 1000.0f;
  p.air_friction_coef = read_float(b, AIR_FRICTION);
  p.air_friction_vertical_coef = read_float(b, AIR_FRICTION + 4);
  p.spring_force = read_float(b, AIR_FRICTION + 8);
  p.spring_damping = read_float(b, AIR_FRICTION + 12);
  p.keel_on_road = read_float(b, AIR_FRICTION + 16);
  p.keel_in_air = read_float(b, AIR_FRICTION + 20);
  p.stability_in_air = read_float(b, AIR_FRICTION + 24);
  p.yaw_z = read_float(b, YAW_Z) * 1000.0f;
  p.forward_damping = vehicle_damping_factor(read_float(b, FORWARD_SLOWDOWN));
  p.turning_damping = vehicle_damping_factor(read_float(b, TURNING_SLOWDOWN));
  p.sea_wave_amplitude = std::max(0.0f, read_float(b, SEA));
  p.sea_wave_frequency = std::max(0.0f, read_float(b, SEA + 4));
  p.head_up_speedboat = std::max(0.0f, read_float(b, SEA + 8));
  p.can_fly = b[SWITCHES];
  p.apply_cubic_shape_in_air = b[SWITCHES + 1];
  p.block_fly_backwards = b[SWITCHES + 2];
  p.auto_unblock = b[SWITCHES + 3];
  p.block_wheels_in_the_air = b[SWITCHES + 4];
}

void split_step_and_sign(int32_t value, int32_t& axis, int32_t& sign) {
  // The magnitude in unsigned arithmetic: INT32_MIN has none in int32.
  const uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  axis = magnitude <= 6 ? int32_t(magnitude) : 0;
  sign = value >= 0 ? 1 : -1;
}

void derive_vehicle_body(vehicle_state& v) {
  const vehicle_parameters& p = v.p;
  v.mass = p.mass;
  v.inverse_mass = 1.0f / p.mass;
  const float* d = p.dimensions;
  const double s = double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2];
  const double cube = std::cbrt(double(d[0]) * d[1] * d[2]);
  for (int k = 0; k < 3; ++k) {
    v.box_inverse_inertia[k] =
        float(1.0 / (0.083333336 * double(p.mass) * (s - double(d[k]) * d[k])));
    v.cube_inverse_inertia[k] = float(1.0 / (0.083333336 * double(p.mass) * 2.0 * cube * cube));
    v.inverse_inertia[k] = v.box_inverse_inertia[k];
  }
  v.dimension_length = float(std::sqrt(s));

  // The box around every collision mesh of the vehicle's own objects.
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  for (int i = 0; i < v.own_key_count; ++i) {
    const uint32_t key = v.own_keys[i];
    const world_area area{uint8_t(key >> 16), uint8_t(key >> 24)};
    const scene_object* o = scene_object_at(area, key & 0xFFFF);
    if (!o || !o->loaded) continue;
    for (const scene_part& part : o->parts) {
      if (!part.mesh) continue;
      const collision_mesh* mesh = find_collision_mesh(part.mesh->signature);
      if (!mesh || !mesh->arrived) continue;
      add_mesh_corners(*mesh, part, lo, hi);
    }
  }
  for (int k = 0; k < 3; ++k)
    v.collision_size[k] = std::max(d[k], 2.0f * std::max(-lo[k], hi[k]));
}

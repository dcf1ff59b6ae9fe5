// The driven vehicle's wheels and per-step rules: one wheel's spring (a
// probe from its mount down to an object or the ground plane), the
// slowdown of both momenta, the speed limit, the light bits with their
// holds, and the six sine components of the sea.
#include <cmath>

#include "client/world/avatar_events.h"
#include "client/world/body_sweeps.h"
#include "client/world/own_motion.h"
#include "client/world/vehicle_motion_shared.h"
#include "client/world/vehicle_state.h"
#include "core/fatal.h"
#include "scene/broad_phase.h"

namespace {

// Amplitude factor, frequency factor, phase, direction angle (radians as
// stored) of each wave component.
struct wave_row {
  float amplitude, frequency, phase, angle;
};
constexpr wave_row wave_table[SEA_WAVE_COMPONENTS] = {
    {1.0f, 1.0f, 0.0f, 30.0f},
    {1.2232112f, 1.3076710f, 1.0f, 44.0f},
    {1.4512320f, 1.5232320f, 2.0f, 62.5f},
    {0.9576734f, 1.5276231f, 6.0f, 84.0f},
    {1.4223200f, 1.2762300f, 0.3f, 120.0f},
    {1.7676232f, 1.8232232f, 0.9f, 172.0f},
};
constexpr float SEA_AMPLITUDE_RATIO = 0.5f;
constexpr float SEA_FREQUENCY_RATIO = 2.0f;
constexpr float TWO_PI = 6.2831855f;
constexpr float DEEP_WATER = 0.1019368f;  // 1 / 9.81
constexpr uint8_t GROUND_KIND = 8;
constexpr float GRAVITY_MM = 9810.0f;

vector3 turned(float x, float y, float z, const matrix3& r) {
  vector3 out;
  vector_transform3(vector3{x, y, z}, r, out);
  return out;
}

// The touched object's placement, remembered so that the driving step can
// follow a moving platform.
void fill_attachment(wheel_attachment& a, uint32_t key, const world_position& contact) {
  const uint16_t area_key = uint16_t(key >> 16), slot = uint16_t(key & 0xFFFF);
  const uint8_t area_bytes[2] = {uint8_t(area_key & 0xFF), uint8_t(area_key >> 8)};
  uint32_t object_id = 0;
  if (get_area_object_id(area_bytes, slot, object_id) != 0) return;
  uint16_t placed_area = 0, placed_slot = 0;
  if (find_object_world_position(object_id, placed_area, placed_slot) != 0) return;
  world_position p = contact;
  if (normalize_world_position(p) != 0) return;
  packed_position packed;
  pack_area_position(p, packed);
  a.in_use = 1;
  a.area_key = area_key;
  a.object_id = object_id;
  a.height_word = packed.word[2];
}

}  // namespace

void apply_wheel_spring(vehicle_state& v, int wheel, float side_x, float side_z, float weight,
                        float dt) {
  fatal_check(wheel >= 0 && wheel < VEHICLE_WHEELS_MAX, "apply_wheel_spring: wheel");
  const vehicle_parameters& p = v.p;
  const matrix3& r = v.position.orientation_matrix;
  const float height = p.dimensions[1], tyre = p.tyre_radius;
  float& previous = v.previous_compression[wheel];
  wheel_attachment& attachment = v.wheel_attachments[wheel];
  // The entry names this step's contact only: a wheel that left the
  // platform no longer follows it.
  attachment = {};

  const vector3 mount_offset = turned(side_x * p.left_to_right_wheel_distance * 0.5f, height * 0.5f,
                                      side_z * p.axis_to_axis_distance * 0.5f, r);
  world_position mount = v.position;
  mount.x += mount_offset.x, mount.y += mount_offset.y, mount.z += mount_offset.z;
  if (normalize_world_position(mount) != 0) {
    previous = 0;
    return;
  }
  packed_position mount_packed;
  pack_area_position(mount, mount_packed);
  const vector3 down = turned(0, -1, 0, r);
  const float reach = height + tyre;

  // The probe registers the own avatar's body so that the pair list names
  // what the ray may meet.
  const float probe[3] = {down.x * reach, down.y * reach, down.z * reach};
  register_probe_body(mount_packed, tyre, probe);
  const uint32_t own = avatar_collision_key(vehicle_motion_own_avatar_id());
  float d = reach;
  uint8_t kind = GROUND_KIND;
  uint32_t touched = 0;
  bool object_hit = false;
  const float dir[3] = {down.x, down.y, down.z};
  for (const collision_pair& pair : collision_pairs()) {
    uint32_t other;
    if (!candidate_of(pair, own, other)) continue;
    if ((other & 0xFFFF) == AVATAR_KEY_MARK || vehicle_owns_key(v, other)) continue;
    uint8_t k = 0;
    if (ray_object_parts(mount, dir, other, d, k)) {
      object_hit = true;
      kind = k;
      touched = other;
    }
  }

  global_position mount_global;
  fixed_pos_to_int(mount_packed, mount_global);
  if (!object_hit) {
    const float h = float(mount_global.y) - tyre;
    const float ground = h >= 0 && down.y < 0 ? -h / down.y : NAN;
    if (!std::isfinite(ground)) {
      previous = 0;
      return;
    }
    d = ground;
    kind = GROUND_KIND;
  }

  float c = (d - height) / tyre;
  if (c <= 1) {
    ++v.wheels_on_ground;
    v.friction_sum += surface_of_kind(kind).friction;
    if (c < -1) c = -1;
    float f = -p.spring_force * c * weight;
    if (previous != 0 && dt > 0) f += (previous - c) * p.spring_damping / dt;
    if (!(f >= 0)) f = 0;  // a spring only pushes; NaN from absurd numbers too
    previous = c;
    const vector3 contact = turned(side_x * p.left_to_right_wheel_distance * 0.5f, height * -0.5f,
                                   side_z * p.axis_to_axis_distance * 0.5f, r);
    const vector3 force = turned(0, GRAVITY_MM * v.mass * f, 0, r);
    const float force_at[3] = {force.x, force.y, force.z};
    const float point[3] = {contact.x, contact.y, contact.z};
    apply_force_at_point(v, force_at, point);
    if (object_hit) {
      world_position contact_point = mount;
      contact_point.x += dir[0] * d, contact_point.y += dir[1] * d, contact_point.z += dir[2] * d;
      fill_attachment(attachment, touched, contact_point);
    }
  } else {
    previous = 0;
  }
  if (float(mount_global.y) - tyre - d >= p.min_z) ++v.wheels_on_solid;
}

void apply_vehicle_slowdown(vehicle_state& v, uint32_t now) {
  float forward = v.p.forward_damping, turning = v.p.turning_damping;
  if (uint32_t(now - v.last_input_time) > VEHICLE_IDLE_MS) forward = turning = VEHICLE_IDLE_DAMPING;
  for (int i = 0; i < 3; ++i) {
    v.momentum[i] *= forward;
    v.angular_momentum[i] *= turning;
  }
}

void apply_vehicle_speed_limit(vehicle_state& v) {
  if (v.p.max_speed == 0) return;
  const vector3 p{v.momentum[0], v.momentum[1], v.momentum[2]};
  const float s = vector_length(p) * v.inverse_mass / v.p.max_speed;
  if (!(s > 1)) return;
  const float k = 1 / s;
  for (float& m : v.momentum) m *= k;
}

void update_light_bits(vehicle_state& v) {
  uint8_t bits = 0;
  const float engine = v.controls[5];
  if (engine > 0) {
    bits |= 1;
    v.engine_hold = ENGINE_LIGHT_HOLD;
  } else if (engine < 0) {
    bits |= 2;
    v.engine_hold = ENGINE_LIGHT_HOLD;
  } else if (v.engine_hold != 0) {
    bits |= v.lights & 3;
    --v.engine_hold;
  }
  if (v.direction < -STEERING_LIGHT_ANGLE) {
    bits |= 4;
    v.steering_hold = STEERING_LIGHT_HOLD;
  } else if (v.direction > STEERING_LIGHT_ANGLE) {
    bits |= 8;
    v.steering_hold = STEERING_LIGHT_HOLD;
  } else if (v.steering_hold != 0) {
    bits |= v.lights & 12;
    --v.steering_hold;
  }
  v.lights = bits;
}

void build_sea_waves(vehicle_state& v, float amplitude, float frequency) {
  float amplitude_scale = 1, frequency_scale = 1;
  for (int i = 0; i < SEA_WAVE_COMPONENTS; ++i) {
    const wave_row& row = wave_table[i];
    sea_wave_component& w = v.waves[i];
    w.amplitude = amplitude * amplitude_scale * row.amplitude;
    w.omega = frequency * frequency_scale * row.frequency * TWO_PI;
    w.wave_number = w.omega * w.omega * DEEP_WATER;
    w.direction_sine = std::sin(row.angle);
    w.direction_cosine = std::cos(row.angle);
    w.phase = row.phase;
    amplitude_scale *= SEA_AMPLITUDE_RATIO;
    frequency_scale *= SEA_FREQUENCY_RATIO;
  }
  v.wave_count = SEA_WAVE_COMPONENTS;
}

float sea_wave_height(const vehicle_state& v, float x, float z, float t) {
  double sum = 0;
  for (int i = 0; i < v.wave_count && i < SEA_WAVE_COMPONENTS; ++i) {
    const sea_wave_component& w = v.waves[i];
    sum += double(w.amplitude) * std::cos(double(w.wave_number) * (double(w.direction_sine) * z -
                                                                   double(w.direction_cosine) * x) -
                                          double(w.omega) * t - w.phase);
  }
  return float(sum);
}

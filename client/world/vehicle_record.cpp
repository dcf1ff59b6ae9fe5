// The vehicle record: the 270 bytes that carry a driven vehicle's place,
// lights and rotating meshes to the server and from it to the other
// clients; the rotating meshes' turns and the displayed rotation that go
// into it; and the record applied to the local copy of a vehicle object.
//
// Layout: 0 packed_position; 12 light bits; 13 n = rotating meshes + 1
// (0: the vehicle is no longer driven); 14 the orientation as a packed
// rotation; 22 + 8 i the rotation of rotating mesh i, bit 31 of its second
// word set when the mesh scrolls its texture instead of turning.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/world/object_motion.h"
#include "client/world/own_moves.h"
#include "client/world/scene_world.h"
#include "client/world/vehicle_state.h"
#include "core/little_endian.h"
#include "core/trace.h"

namespace {

namespace record {
constexpr int POSITION = 0, LIGHTS = 12, COUNT = 13, ORIENTATION = 14, MESHES = 22, ENTRY = 8;
static_assert(COUNT == OWN_VEHICLE_COUNT_AT && ORIENTATION == OWN_VEHICLE_FIXED_SIZE &&
              ORIENTATION == VEHICLE_ROTATIONS);
static_assert(MESHES + ENTRY * VEHICLE_ROTATING_MESHES_MAX == VEHICLE_MOVE_RECORD_SIZE);
static_assert(VEHICLE_MOVE_RECORD_SIZE == VEHICLE_RECORD_SIZE);
}  // namespace record
constexpr uint64_t MESH_FLAG = uint64_t(1) << 63;
constexpr float ONE_DEGREE = 0.017453292519943295f;
constexpr float PI = 3.14159265358979f;

float yaw_of(const quaternion& q) {
  double yaw, pitch, roll;
  quaternion_to_euler(q, yaw, pitch, roll);
  return float(yaw);
}

// The role's three angles (yaw, pitch, roll) of mesh number n; whether it
// drives the tracks and whether its flag is set.
void mesh_role(const vehicle_state& v, int32_t n, float k, bool wheels_blocked, float angles[3],
               bool& tracks, bool& flag) {
  const float* d = v.distances;
  const float* s = v.steering_angles;
  angles[0] = angles[1] = angles[2] = 0;
  tracks = flag = false;
  switch (n) {
    case 1: case 2: case 3:
      angles[0] = wheels_blocked ? 0.0f : s[n - 1];
      angles[1] = d[n - 1] * k;
      break;
    case 4: case 5: case 6:
      angles[1] = d[n - 4] * k;
      break;
    case 7: case 8:
      angles[1] = d[n - 4] * k;
      tracks = true;
      break;
    case 9: angles[0] = wheels_blocked ? 0.0f : v.direction * k * 1000.0f; break;
    case 10: angles[0] = v.yaw * k * 1000.0f; break;
    case 11: angles[1] = v.pitch * k * 1000.0f; break;
    case 12: angles[2] = v.roll * k * 1000.0f; break;
    case 32: case 33:
      angles[1] = d[n - 29] * k;
      tracks = flag = true;
      break;
    case -33: case -32:
      angles[1] = -d[-n - 29] * k;
      tracks = flag = true;
      break;
    case 34: case 35:
      angles[0] = d[n - 31] * k;
      tracks = flag = true;
      break;
    case -35: case -34:
      angles[0] = -d[-n - 31] * k;
      tracks = flag = true;
      break;
    default: break;
  }
}

// The drawn object goes back to the placement its area's table stored,
// when the driving took it into another area.
void put_back_to_stored_placements(object_motion_record& r) {
  for (const motion_placement& p : r.placements) {
    if (p.object_number < 0) continue;
    const scene_object* o = scene_object_at({p.area_x, p.area_z}, uint32_t(p.object_number));
    if (!o || !o->loaded) continue;
    const bool moved_away = (o->position.word[0] >> 24) != (o->rest_position.word[0] >> 24) ||
                            (o->position.word[1] >> 24) != (o->rest_position.word[1] >> 24);
    if (!moved_away) continue;
    // A record of this placement alone, holding the stored pose.
    object_motion_record stored;
    stored.object_id = r.object_id;
    stored.placements.push_back(p);
    stored.vehicle = std::make_unique<std::array<uint8_t, VEHICLE_RECORD_SIZE>>();
    uint8_t* bytes = stored.vehicle->data();
    bytes[record::COUNT] = 1;
    store_packed_position(o->rest_position, bytes + record::POSITION);
    std::memcpy(bytes + record::ORIENTATION, o->rest_rotation, 8);
    update_vehicle_timed_state(stored);
  }
}

}  // namespace

bool vehicle_unchanged(float tolerance, const world_position& a, const world_position& b) {
  if (a.area_x != b.area_x || a.area_z != b.area_z || a.level != b.level) return false;
  const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
  if (!(std::sqrt(dx * dx + dy * dy + dz * dz) < tolerance)) return false;
  const float* qa = &a.orientation.x;
  const float* qb = &b.orientation.x;
  for (int k = 0; k < 4; ++k)
    if (!(std::fabs(qa[k] - qb[k]) < 0.00001f)) return false;
  return true;
}

void turn_rotating_meshes(vehicle_state& v, float dt) {
  const vehicle_parameters& p = v.p;
  const float wheelbase = p.axis_to_axis_distance, track = p.left_to_right_wheel_distance;
  const bool turned = std::fabs(v.direction) > ONE_DEGREE;
  // Ackermann: the inner front wheel turns more than the outer one.
  if (turned) {
    const float c = wheelbase / std::tan(v.direction);
    v.steering_angles[0] = std::atan(wheelbase / (track * 0.5f + c));
    v.steering_angles[2] = std::atan(wheelbase / (c - track * 0.5f));
  } else {
    v.steering_angles[0] = v.steering_angles[2] = 0;
  }
  v.steering_angles[1] = v.direction;

  const bool on_ground = v.wheels_on_ground > 0;
  if (on_ground || !p.block_wheels_in_the_air) {
    v.wheel_speed = v.engine_target;
  } else {
    v.wheel_speed *= 0.98f;
  }
  const float e = v.wheel_speed * v.inverse_mass * dt;
  const float g = turned ? wheelbase / std::sin(v.direction) : 0.0f;
  if (turned && g != 0) {
    v.distances[0] += (g + wheelbase * 0.5f) * e / g;
    v.distances[2] += (g - wheelbase * 0.5f) * e / g;
  } else {
    // Without a wheelbase both sides roll alike (the quotient has no value).
    v.distances[0] += e;
    v.distances[2] += e;
  }
  if (v.tracks_in_use) {
    const float yaw = yaw_of(v.position.orientation);
    float turn = yaw - v.last_yaw;
    if (turn > PI) turn -= 2 * PI;
    else if (turn < -PI) turn += 2 * PI;
    v.distances[3] += turn * p.dimensions[2];
    v.distances[4] -= turn * p.dimensions[2];
    v.last_yaw = yaw;
    v.distances[3] += e;
    v.distances[4] += e;
  }
  v.distances[1] += e;
  if (v.distances[1] > 10000000.0f) std::fill(std::begin(v.distances), std::end(v.distances), 0.0f);

  const bool wheels_blocked = p.block_wheels_in_the_air && !on_ground;
  for (int i = 0; i < v.rotating_count; ++i) {
    vehicle_state::rotating& m = v.rotating_meshes[i];
    float angles[3];
    bool tracks, flag;
    mesh_role(v, m.number, m.inverse_radius, wheels_blocked, angles, tracks, flag);
    if (tracks && !v.tracks_in_use) {
      // The tracks count turns from here on, not from heading 0.
      v.tracks_in_use = 1;
      v.last_yaw = yaw_of(v.position.orientation);
    }
    m.flag = flag;
    quaternion q;
    quaternion_from_euler(angles[0], angles[1], angles[2], q);
    if (m.angles[0] != 0 || m.angles[1] != 0 || m.angles[2] != 0) {
      quaternion axis;
      quaternion_from_euler(m.angles[1], m.angles[0], m.angles[2], axis);
      quaternion_multiply(axis, q, q);
    }
    m.rotation = q;
  }
}

void displayed_rotation(const vehicle_state& v, quaternion& out) {
  const vehicle_parameters& p = v.p;
  if ((p.inclination_angle_direction == 0 && p.inclination_angle_height == 0) ||
      p.nb_wheels >= 3) {
    out = v.position.orientation;
    return;
  }
  double yaw, pitch, roll;
  quaternion_to_euler(v.position.orientation, yaw, pitch, roll);
  const float* forward = v.position.orientation_matrix.m[VEHICLE_FORWARD];
  const double speed = double(forward[0]) * v.momentum[0] + double(forward[1]) * v.momentum[1] +
                       double(forward[2]) * v.momentum[2];
  const float k = std::clamp(float(speed * v.inverse_mass * 0.00005), -1.0f, 1.0f);
  const float d = p.inclination_angle_direction * 0.01745329f;
  const float h = p.inclination_angle_height * 0.01745329f;
  // Cut to no less than -limit first, then to no more than limit.
  auto cut = [](float x, float limit) { return std::min(std::max(x, -limit), limit); };
  if (p.nb_wheels == 1) {
    pitch = cut(0.25f * h * k, h);
    roll = cut(-(v.direction + v.yaw) * k, d);
  } else if (p.axis_to_axis_distance > 0) {
    roll = cut(-v.direction * k, d);
  } else {
    pitch = cut(0.25f * h * k, h);
  }
  quaternion_from_euler(yaw, pitch, roll, out);
}

bool build_vehicle_record(const vehicle_state& v, uint8_t r[VEHICLE_MOVE_RECORD_SIZE]) {
  world_position at = v.position;
  if (normalize_world_position(at) != 0) return false;
  std::memset(r, 0, VEHICLE_MOVE_RECORD_SIZE);
  packed_position packed;
  pack_area_position(at, packed);
  store_packed_position(packed, r + record::POSITION);
  r[record::LIGHTS] = v.lights;
  const int count = std::clamp(v.rotating_count, 0, VEHICLE_ROTATING_MESHES_MAX);
  r[record::COUNT] = uint8_t(count + 1);
  quaternion shown;
  displayed_rotation(v, shown);
  uint64_t code;
  quaternion_compress(shown, code);
  store_u64(r + record::ORIENTATION, code);
  for (int i = 0; i < count; ++i) {
    quaternion_compress(v.rotating_meshes[i].rotation, code);
    if (v.rotating_meshes[i].flag) code |= MESH_FLAG;
    store_u64(r + record::MESHES + record::ENTRY * i, code);
  }
  return true;
}

void build_vehicle_collision_job(uint32_t type, uint32_t vehicle_id, uint32_t other, float impulse,
                                 uint8_t job[VEHICLE_COLLISION_JOB_SIZE]) {
  store_u32(job, type);
  store_u32(job + 4, vehicle_id);
  store_u32(job + 8, other);
  store_f32(job + 12, impulse);
}

void apply_vehicle_record(uint32_t object_id, const uint8_t r[VEHICLE_MOVE_RECORD_SIZE],
                          bool run_now) {
  // The count byte names the 8-byte entries after the fixed part: more
  // than the record holds is another client's damaged record.
  if (r[record::COUNT] > OWN_VEHICLE_MAX_ENTRIES) {
    trace_printf("warning: vehicle record of object %u with %u entries dropped\n", object_id,
                 unsigned(r[record::COUNT]));
    return;
  }
  const auto& records = object_motion_records();
  if (r[record::COUNT] == 0) {
    auto it = records.find(object_id);
    if (it == records.end() || !it->second->vehicle) return;
    object_motion_record& m = *it->second;
    if (m.actions.empty()) put_back_to_stored_placements(m);
    m.vehicle.reset();
    if (m.actions.empty()) update_object_animation(m);  // m is gone
    return;
  }
  object_motion_record& m = take_object_motion_record(object_id);
  if (!m.vehicle) m.vehicle = std::make_unique<std::array<uint8_t, VEHICLE_RECORD_SIZE>>();
  std::memcpy(m.vehicle->data(), r, VEHICLE_RECORD_SIZE);
  if (run_now) run_object_timed_actions(m);
}

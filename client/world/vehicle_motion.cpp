// The driven vehicle through the world, once per physics step: its swept
// box registered in the broad phase, the sweep of its box ellipsoid
// against the objects near it, avatars pushed out of its way, collision
// reports for scripts, the slide along what it hits, the integration of
// position and orientation, the world's height limits and the righting
// of a vehicle that lies on its side.
//
// Render thread only. Nothing non-finite may reach the position: the
// packers stop the process on it, and the momenta come partly from other
// clients' pushes.
#include <cmath>
#include <cstring>

#include "client/world/avatar_messages.h"
#include "client/world/avatar_table.h"
#include "client/world/body_sweeps.h"
#include "client/world/own_motion.h"
#include "client/world/scene_world.h"
#include "client/world/vehicle_motion_shared.h"
#include "client/world/vehicle_state.h"
#include "core/little_endian.h"
#include "net/job_types.h"
#include "scene/broad_phase.h"
#include "scene/quaternions.h"

namespace {

vehicle_motion_hooks hooks;

// The partners of the last collision events; has_* false until the first.
struct collision_partners {
  bool has_avatar = false;
  uint16_t avatar = 0;
  uint32_t avatar_time = 0;
  bool has_vehicle = false;
  uint32_t vehicle = 0;
  uint32_t vehicle_time = 0;
} partners;

constexpr float SLIDE_GAP = 0.0001f;          // mm short of the contact
constexpr float REST_SPEED_PER_S = 19620.0f;  // twice gravity, mm/s per second of the step
constexpr float REST_NORMAL_Y = 0.05f;
constexpr float PLANE_CLEARANCE = 1.0001f;
constexpr float STUCK_MOVE = 0.00001f;
constexpr float UNBLOCK_FACTOR = 0.9f;
constexpr float UNBLOCK_VERTICAL_MOMENTUM = 10.0f;
constexpr float BOX_MARGIN = 2.0f;
constexpr double HALF_EXTENT_MAX = 16777216.0;  // the coordinate ring: beyond it nothing fits

bool finite3(const float v[3]) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}
bool finite3(const vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A displacement past the coordinate ring comes only from absurd numbers.
bool within_ring(const float d[3]) {
  for (int i = 0; i < 3; ++i) {
    if (!(std::fabs(d[i]) < float(COORDINATE_RING))) return false;
  }
  return true;
}

void clear_momenta(vehicle_state& v) {
  for (int i = 0; i < 3; ++i) v.momentum[i] = v.angular_momentum[i] = 0;
}

vector3 velocity_of(const vehicle_state& v) {
  return {v.momentum[0] * v.inverse_mass, v.momentum[1] * v.inverse_mass,
          v.momentum[2] * v.inverse_mass};
}
void set_momentum(vehicle_state& v, const vector3& velocity) {
  v.momentum[0] = velocity.x * v.mass;
  v.momentum[1] = velocity.y * v.mass;
  v.momentum[2] = velocity.z * v.mass;
}

vector3 scaled(const vector3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(const vector3& a, const vector3& b) { return float(vector_dot(a, b)); }

// A box-space normal as a unit world normal: n_b x transpose(B^-1).
vector3 world_normal(const vector3& box_normal, const matrix3& to_box) {
  matrix3 t;
  transpose_matrix3(to_box, t);
  vector3 n;
  vector_transform3(box_normal, t, n);
  vector_normalize_nonzero(n);
  return n;
}

void send_collision_event(uint32_t type, uint32_t a, uint32_t b, float impulse) {
  uint8_t job[VEHICLE_COLLISION_JOB_SIZE];
  build_vehicle_collision_job(type, a, b, impulse, job);
  vehicle_motion_send_job(6, job, sizeof job);
}

// The avatar pushed out of the vehicle's way: its body swept with -v
// against the vehicle's own parts. Avatars never stop the vehicle.
void push_avatar(const vehicle_state& v, uint16_t avatar_id, const vector3& velocity, float dt) {
  avatar_state state;
  if (!get_avatar_position(avatar_id, state)) return;
  const uint8_t flags = avatar_state_field<uint8_t>(state, avatar_state_at::FLAGS);
  const uint32_t carrier = avatar_state_field<uint32_t>(state, avatar_state_at::CARRIER_OBJECT);
  if ((flags & 1) != 0 || carrier == v.vehicle_id) return;
  world_position body;
  if (!get_avatar_world_position(body, avatar_id)) return;
  const float away[3] = {-velocity.x, -velocity.y, -velocity.z};
  for (int k = 0; k < v.own_key_count && k < 2; ++k) {
    float limit = dt;
    body_hit hit;
    if (!sweep_object_parts(body, away, v.own_keys[k], true, limit, hit) || !hit.hit) continue;
    vector3 n{hit.normal[0] / BODY_HALF_AXIS_X, hit.normal[1] / BODY_HALF_AXIS_Y,
              hit.normal[2] / BODY_HALF_AXIS_Z};
    vector_normalize_nonzero(n);
    const vector3 push = scaled(n, dot(velocity, n));
    if (!finite3(push)) return;
    uint8_t job[PUSH_AVATAR_REQUEST_SIZE];
    store_u32(job, REQUEST_TYPE_PUSH_AVATAR);
    store_u16(job + 4, uint16_t(avatar_id & 0x3FF));
    store_f32(job + 6, push.x);
    store_f32(job + 10, push.y);
    store_f32(job + 14, push.z);
    vehicle_motion_send_job(0, job, sizeof job);
    const uint32_t now = vehicle_motion_frame_clock();
    if (partners.has_avatar && partners.avatar == avatar_id &&
        uint32_t(now - partners.avatar_time) < VEHICLE_COLLISION_REPEAT_MS) {
      return;
    }
    partners.has_avatar = true;
    partners.avatar = avatar_id;
    partners.avatar_time = now;
    send_collision_event(REQUEST_TYPE_VEHICLE_AVATAR_COLLISION, v.vehicle_id, avatar_id & 0x3FF,
                         vector_length(push) * v.mass);
    return;
  }
}

struct vehicle_hit {
  bool hit = false;
  uint32_t key = 0;
  body_hit h;
};

// A hit on a vehicle another user drives: the impulse and the contact
// point relative to its centre go to its driver, once per 500 ms.
void push_other_vehicle(const vehicle_state& v, const vehicle_hit& best, const matrix3& to_box,
                        const vector3& velocity) {
  const uint16_t area_key = uint16_t(best.key >> 16), slot = uint16_t(best.key & 0xFFFF);
  const uint8_t area_bytes[2] = {uint8_t(area_key & 0xFF), uint8_t(area_key >> 8)};
  uint32_t other = 0;
  if (get_area_object_id(area_bytes, slot, other) != 0 || other == v.vehicle_id) return;
  const auto& records = object_motion_records();
  const auto it = records.find(other);
  if (it == records.end() || !it->second || !it->second->vehicle) return;
  const uint32_t now = vehicle_motion_frame_clock();
  if (partners.has_vehicle && partners.vehicle == other &&
      uint32_t(now - partners.vehicle_time) < VEHICLE_COLLISION_REPEAT_MS) {
    return;
  }
  vector3 n = world_normal({best.h.normal[0], best.h.normal[1], best.h.normal[2]}, to_box);
  n = scaled(n, -1);
  const vector3 impulse = scaled(n, dot(velocity, n) * v.mass);
  world_position contact = v.position;
  contact.x = best.h.point[0], contact.y = best.h.point[1], contact.z = best.h.point[2];
  if (!finite3(impulse) || normalize_world_position(contact) != 0) return;
  packed_position contact_packed;
  pack_area_position(contact, contact_packed);
  const packed_position centre = load_packed_position(it->second->vehicle->data());
  // Word order x, z, y; the job carries x, y, z. The top bytes are the
  // area address, so the word difference is the offset across areas too.
  const auto offset = [&](int word) {
    return float(int32_t(contact_packed.word[word] - centre.word[word])) / 256.0f;
  };
  partners.has_vehicle = true;
  partners.vehicle = other;
  partners.vehicle_time = now;
  uint8_t job[PUSH_VEHICLE_REQUEST_SIZE];
  store_u32(job, REQUEST_TYPE_PUSH_VEHICLE);
  store_u32(job + 4, other);
  store_f32(job + 8, impulse.x);
  store_f32(job + 12, impulse.y);
  store_f32(job + 16, impulse.z);
  store_f32(job + 20, offset(0));
  store_f32(job + 24, offset(2));
  store_f32(job + 28, offset(1));
  vehicle_motion_send_job(0, job, sizeof job);
  send_collision_event(REQUEST_TYPE_VEHICLE_VEHICLE_COLLISION, v.vehicle_id, other,
                       vector_length(impulse));
}

// The first contact of the box ellipsoid among the candidate pairs; kind-1
// volumes it may overlap are reported once and passed through.
vehicle_hit sweep_candidates(vehicle_state& v, const vector3& velocity, float r, float dt,
                             const sweep_space& space, vehicle_contact_report& report) {
  const uint32_t own = avatar_collision_key(vehicle_motion_own_avatar_id());
  const float vel[3] = {velocity.x, velocity.y, velocity.z};
  float t = r;
  vehicle_hit best;
  for (int pass = 0; pass < 2; ++pass) {
    for (const collision_pair& pair : collision_pairs()) {
      uint32_t other;
      if (!candidate_of(pair, own, other)) continue;
      if ((other & 0xFFFF) == AVATAR_KEY_MARK) {
        if (pass == 0) push_avatar(v, uint16_t(other >> 16), velocity, dt);
        continue;
      }
      if (vehicle_owns_key(v, other)) continue;
      body_hit h;
      if (sweep_object_parts(v.position, vel, other, pass == 1, t, h, &space) && h.hit) {
        best.hit = true;
        best.key = other;
        best.h = h;
      }
    }
    if (!best.hit || best.h.kind != 1) break;
    if (!report.pending) {
      const vector3 n =
          world_normal({best.h.normal[0], best.h.normal[1], best.h.normal[2]}, space.to_unit);
      const float impulse = v.mass * std::fabs(dot(velocity, n));
      report.pending = 1;
      report.slot = uint16_t(best.key & 0xFFFF);
      report.area_key = uint16_t(best.key >> 16);
      report.part = best.h.part;
      report.impulse = std::isfinite(impulse) ? impulse : 0;
    }
    best = {};
    t = r;
  }
  return best;
}

void normalize_and_limit(vehicle_state& v) {
  if (normalize_world_position(v.position) != 0) clear_momenta(v);
  apply_world_height_limits(v);
}

}  // namespace

// ---- The shared readings -------------------------------------------------------

void set_vehicle_motion_hooks(const vehicle_motion_hooks& h) { hooks = h; }

uint16_t vehicle_motion_own_avatar_id() {
  uint16_t id = 0;
  if (!hooks.own_avatar_id || !hooks.own_avatar_id(id)) return 0;
  return id;
}
uint32_t vehicle_motion_frame_clock() { return hooks.frame_clock ? hooks.frame_clock() : 0; }
void vehicle_motion_send_job(uint8_t channel, const uint8_t* job, uint32_t size) {
  if (hooks.send_job) hooks.send_job(channel, job, size);
}

bool vehicle_owns_key(const vehicle_state& v, uint32_t key) {
  for (int k = 0; k < v.own_key_count && k < 2; ++k) {
    if (v.own_keys[k] == key) return true;
  }
  return false;
}

void clear_vehicle_collision_partners() { partners = {}; }

// ---- The steps -----------------------------------------------------------------

void clamp_vehicle_height_range(vehicle_state& v, float r, float velocity[3]) {
  if (!v.p.set_z_range || !(r > 0.001f)) return;
  const double base = double(v.position.level) * AREA_SIZE;
  const double widen = 10000.0 * double(v.p.sea_wave_amplitude);
  const double lo = double(v.p.min_z) - base - widen, hi = double(v.p.max_z) - base + widen;
  const double y = v.position.y, end = y + double(velocity[1]) * r;
  if (end < lo) {
    velocity[1] = float((lo - y) / r);
  } else if (end > hi) {
    velocity[1] = float((hi - y) / r);
  } else {
    return;
  }
  v.momentum[1] = velocity[1] * v.mass;
}

bool vehicle_half_extents(const vehicle_state& v, int32_t out[3]) {
  static constexpr float patterns[4][3] = {{1, 1, 1}, {-1, 1, 1}, {1, -1, 1}, {1, 1, -1}};
  float e[3] = {0, 0, 0};
  for (const auto& s : patterns) {
    // The margin on every corner, whichever side it lies.
    vector3 corner{s[0] * (v.collision_size[0] * 0.5f + BOX_MARGIN),
                   s[1] * (v.collision_size[1] * 0.5f + BOX_MARGIN),
                   s[2] * (v.collision_size[2] * 0.5f + BOX_MARGIN)};
    vector3 w;
    vector_transform3(corner, v.position.orientation_matrix, w);
    e[0] = std::fmax(e[0], std::fabs(w.x));
    e[1] = std::fmax(e[1], std::fabs(w.y));
    e[2] = std::fmax(e[2], std::fabs(w.z));
  }
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(e[i]) || e[i] > HALF_EXTENT_MAX) return false;
    out[i] = int32_t(std::lround(e[i]));
  }
  return true;
}

bool vehicle_box_space(const vehicle_state& v, matrix3& to_box, matrix3& from_box) {
  matrix3 b;
  for (int i = 0; i < 3; ++i) {
    const float half = v.p.dimensions[i] * 0.5f;
    for (int j = 0; j < 3; ++j) b.m[i][j] = half * v.position.orientation_matrix.m[i][j];
  }
  const long double det = matrix3_determinant(b);
  if (!std::isfinite(double(det)) || det == 0) return false;
  matrix3 inverse;
  matrix3_inverse(b, inverse);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (!std::isfinite(inverse.m[i][j]) || !std::isfinite(b.m[i][j])) return false;
    }
  }
  to_box = inverse;
  from_box = b;
  return true;
}

void apply_motion_step(vehicle_state& v, float h) {
  world_position& p = v.position;
  const float k = h * v.inverse_mass;
  const float x = p.x + v.momentum[0] * k, y = p.y + v.momentum[1] * k, z = p.z + v.momentum[2] * k;
  if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) {
    p.x = x, p.y = y, p.z = z;
  } else {
    clear_momenta(v);
    return;
  }
  // The inverse inertia in world axes: with row vectors (world = local x R)
  // a world vector reaches the body's axes by transpose(R), so
  // W = transpose(R) x diag x R.
  const matrix3& r = p.orientation_matrix;
  matrix3 rt, d{}, w;
  transpose_matrix3(r, rt);
  for (int i = 0; i < 3; ++i) d.m[i][i] = v.inverse_inertia[i];
  matrix3_multiply(rt, d, w);
  matrix3_multiply(w, r, w);
  vector3 omega;
  vector_transform3({v.angular_momentum[0], v.angular_momentum[1], v.angular_momentum[2]}, w,
                    omega);
  const quaternion spin{omega.x * h, omega.y * h, omega.z * h, 0};
  quaternion dq;
  quaternion_multiply(spin, p.orientation, dq);
  quaternion q{p.orientation.x + 0.5f * dq.x, p.orientation.y + 0.5f * dq.y,
               p.orientation.z + 0.5f * dq.z, p.orientation.w + 0.5f * dq.w};
  if (!(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w))) {
    for (float& a : v.angular_momentum) a = 0;
    return;
  }
  normalize_quaternion(q);
  p.orientation = q;
  quaternion_to_matrix(q, p.orientation_matrix);
}

void apply_world_height_limits(vehicle_state& v) {
  world_position& p = v.position;
  if (p.level >= VEHICLE_CEILING_LEVEL) {
    const double height = double(p.level) * AREA_SIZE + p.y;
    p.y = float(double(p.y) - (height - VEHICLE_CEILING_HEIGHT));
    if (normalize_world_position(p) != 0) clear_momenta(v);
    if (v.momentum[1] > 0) v.momentum[1] = 0;
  }
  const uint16_t area_key = uint16_t(p.area_x + 256 * p.area_z);
  const bool solid = area_has_solid_ground(area_key);
  const double floor = (solid ? 0.0 : VEHICLE_GROUNDLESS_FLOOR) + double(v.p.dimensions[1]) * 0.5;
  const double height = double(p.level) * AREA_SIZE + p.y;
  if (height < floor) {
    p.y = float(floor - double(p.level) * AREA_SIZE);
    if (normalize_world_position(p) != 0) clear_momenta(v);
    v.momentum[1] = 0;
    if (solid) ++v.wheels_on_ground;
  }
}

void auto_unblock_vehicle(vehicle_state& v, bool forced) {
  if (!v.p.auto_unblock) return;
  if (!(std::fabs(v.momentum[1]) < UNBLOCK_VERTICAL_MOMENTUM)) return;
  if (v.wheels_on_ground != 0 && !forced) return;
  double yaw, pitch, roll;
  quaternion_to_euler(v.position.orientation, yaw, pitch, roll);
  quaternion_from_euler(yaw, pitch * UNBLOCK_FACTOR, roll * UNBLOCK_FACTOR, v.position.orientation);
  quaternion_to_matrix(v.position.orientation, v.position.orientation_matrix);
}

void collide_and_move_vehicle(float dt, vehicle_contact_report& report) {
  vehicle_state& v = own_vehicle();
  if (!finite3(v.momentum) || !finite3(v.angular_momentum) || !std::isfinite(v.inverse_mass) ||
      !std::isfinite(v.mass) || !(dt >= 0 && dt < 1e6f)) {
    clear_momenta(v);
    return;
  }
  if (normalize_world_position(v.position) != 0) {
    clear_momenta(v);
    return;
  }
  const bool cubic = v.p.apply_cubic_shape_in_air && v.wheels_on_ground == 0;
  std::memcpy(v.inverse_inertia, cubic ? v.cube_inverse_inertia : v.box_inverse_inertia,
              sizeof v.inverse_inertia);

  float r = dt;
  vector3 vel = velocity_of(v);
  for (int iteration = 1; iteration <= VEHICLE_SLIDE_ITERATIONS; ++iteration) {
    // 1. The height range.
    float vy[3] = {vel.x, vel.y, vel.z};
    clamp_vehicle_height_range(v, r, vy);
    vel.y = vy[1];

    // 2. The swept box in the broad phase.
    int32_t half[3];
    const float displacement[3] = {vel.x * r, vel.y * r, vel.z * r};
    packed_position packed;
    pack_area_position(v.position, packed);
    if (!finite3(displacement) || !within_ring(displacement) || !vehicle_half_extents(v, half) ||
        !register_vehicle_body(packed, half, displacement)) {
      clear_momenta(v);
      return;
    }

    // 3.-5. The sweep in box space.
    sweep_space space;
    if (!vehicle_box_space(v, space.to_unit, space.from_unit)) {
      clear_momenta(v);
      return;
    }
    space.closed_volume_test = false;
    const vehicle_hit best = sweep_candidates(v, vel, r, dt, space, report);
    if (best.hit) push_other_vehicle(v, best, space.to_unit, vel);

    // 6. Free: the whole rest of the step.
    if (!best.hit) {
      if (r > 0) apply_motion_step(v, r);
      auto_unblock_vehicle(v, false);
      break;
    }

    // 7. Up to the contact, 0.0001 mm short.
    const world_position start = v.position;
    const float s = vector_length(vel);
    const float d = std::fmax(s * best.h.time - SLIDE_GAP, 0.0f);
    if (d > 0) {
      r -= d / s;
      apply_motion_step(v, d / s);
      vel = velocity_of(v);
    }

    // 8. Still hitting after five: back where this iteration began.
    if (iteration == VEHICLE_SLIDE_ITERATIONS) {
      v.position = start;
      clear_momenta(v);
      auto_unblock_vehicle(v, true);
      break;
    }

    // 9. No friction from objects; at rest on a floor it stays.
    const vector3 box_normal{best.h.normal[0], best.h.normal[1], best.h.normal[2]};
    const vector3 n = world_normal(box_normal, space.to_unit);
    const vector3 vn = scaled(n, dot(vel, n));
    vector3 vt;
    vector_subtract(vel, vn, vt);
    if (vt.x == 0 && vt.y == 0 && vt.z == 0 && vector_length(vn) <= REST_SPEED_PER_S * dt &&
        box_normal.y > REST_NORMAL_Y && s * best.h.time < 1.0f) {
      v.position = start;
      v.momentum[0] = v.momentum[1] = v.momentum[2] = 0;
      apply_motion_step(v, r);
      auto_unblock_vehicle(v, false);
      break;
    }
    vel = vt;

    // 10. The sliding plane, 1.0001 box units off the contact.
    set_momentum(v, vel);
    const vector3 centre{v.position.x, v.position.y, v.position.z};
    vector3 target{centre.x + vel.x * r, centre.y + vel.y * r, centre.z + vel.z * r};
    vector3 contact_box, target_box;
    vector_transform3({best.h.point[0], best.h.point[1], best.h.point[2]}, space.to_unit,
                      contact_box);
    vector_transform3(target, space.to_unit, target_box);
    const float nb[3] = {box_normal.x, box_normal.y, box_normal.z};
    const float cb[3] = {contact_box.x, contact_box.y, contact_box.z};
    const float tb[3] = {target_box.x, target_box.y, target_box.z};
    const float off = signed_plane_offset(nb, cb, tb);
    vector3 lift;
    vector_transform3(scaled(box_normal, PLANE_CLEARANCE - off), space.from_unit, lift);
    vector_add(target, lift, target);
    vector3 m;
    vector_subtract(target, centre, m);
    const float moved = vector_length(m);
    if (!(moved >= STUCK_MOVE) || !finite3(m)) {
      clear_momenta(v);
      auto_unblock_vehicle(v, false);
    } else {
      const vector3 u = scaled(m, 1 / moved);
      vel = scaled(u, dot(vel, u));
      set_momentum(v, vel);
    }

    // 11.
    normalize_and_limit(v);
    vel = velocity_of(v);
  }
  normalize_and_limit(v);
}

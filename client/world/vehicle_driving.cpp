// The driven vehicle's frame step on the render thread: the start of the
// driving from the seat record's parameter block, the time step, the
// controls, the forces and the friction of the rigid body, the upright
// rule of one- and two-wheeled vehicles, the hand-over to the collision
// step, and the record shown at once and sent to the server.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/world/avatar_events.h"
#include "client/world/own_motion.h"
#include "client/world/own_moves.h"
#include "client/world/scene_world.h"
#include "client/world/vehicle_state.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "gui/client_input.h"
#include "gui/joystick.h"
#include "net/job_types.h"
#include "scene/broad_phase.h"

namespace {

vehicle_state state;
vehicle_hooks hooks;
bool non_finite_traced = false;

constexpr float GRAVITY = 9810.0f;  // mm/s²

uint32_t tick_now() { return hooks.tick ? hooks.tick() : 0; }
uint32_t frame_now() { return hooks.frame_clock ? hooks.frame_clock() : tick_now(); }

// Local (vehicle) axes to world axes and back.
void to_world(const vehicle_state& v, const float local[3], float out[3]) {
  vector3 r;
  vector_transform3({local[0], local[1], local[2]}, v.position.orientation_matrix, r);
  out[0] = r.x, out[1] = r.y, out[2] = r.z;
}
void to_local(const vehicle_state& v, const float world[3], float out[3]) {
  vector3 r;
  transform_by_basis(v.position.orientation_matrix, {world[0], world[1], world[2]}, r);
  out[0] = r.x, out[1] = r.y, out[2] = r.z;
}

// A force and its point, both in vehicle axes.
void apply_local_force(vehicle_state& v, const float force[3], const float point[3]) {
  float f[3], p[3];
  to_world(v, force, f);
  to_world(v, point, p);
  apply_force_at_point(v, f, p);
}
void add_force(vehicle_state& v, const float f[3]) {
  for (int k = 0; k < 3; ++k) v.force[k] += f[k];
}

double dot3(const float* a, const float* b) {
  return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
}
float length3(const float* a) { return float(std::sqrt(dot3(a, a))); }

const float* axis_of(const vehicle_state& v, int axis) {
  return v.position.orientation_matrix.m[axis];
}

// dot(world forward axis, linear momentum).
float forward_momentum(const vehicle_state& v) {
  return float(dot3(axis_of(v, VEHICLE_FORWARD), v.momentum));
}

void rebuild_matrix(world_position& p) { quaternion_to_matrix(p.orientation, p.orientation_matrix); }

// One steering or attitude angle towards its control, or back to 0.
void steer(float& angle, float control, float factor, float max_angle, float dt, float f,
           bool increases) {
  const float rate = factor * 0.5f;
  if (control != 0) {
    angle += (increases ? 1.0f : -1.0f) * dt * control * rate * (1.0f - f);
    const float m = std::fabs(max_angle);
    angle = std::min(std::max(angle, -m), m);
  } else if (std::fabs(angle) <= rate * dt) {
    angle = 0;
  } else {
    angle -= std::copysign(rate * dt, angle);
  }
}

// g of the torques: the forward momentum per step, or a fixed lever.
float torque_gain(const vehicle_state& v, uint8_t dependant, float dt) {
  return dependant ? forward_momentum(v) / dt * 0.001f : 1000.0f * v.mass;
}

// The grip of the wheels on the ground: (1 - sliding) x mean friction.
float grip_limit(const vehicle_state& v) {
  return (1.0f - v.p.sliding_coef) * v.friction_sum / float(v.wheels_on_ground);
}

// The water's lift at the four corners.
void apply_water(vehicle_state& v, float dt, uint32_t tick) {
  const vehicle_parameters& p = v.p;
  const float s = forward_momentum(v) * v.inverse_mass;
  const float width = p.dimensions[0], length = p.dimensions[2];
  // Metres from where the driving started; the packed words are 1/256 mm.
  packed_position here{};
  world_position at = v.position;
  if (normalize_world_position(at) != 0) return;
  pack_area_position(at, here);
  const float from_x = float(int32_t(here.word[0] - v.start_position.word[0])) / 256000.0f;
  const float from_z = float(int32_t(here.word[1] - v.start_position.word[1])) / 256000.0f;
  const float t = float(tick - v.start_time) * 0.001f;
  const float height = float(int32_t(at.level) * 65536 + int32_t(std::floor(at.y)));
  int corner = 0;
  for (int b = -1; b <= 1; b += 2) {
    for (int a = -1; a <= 1; a += 2, ++corner) {
      float h = 0;
      if (p.sea_wave_amplitude > 0 && std::fabs(s) <= 15000.0f) {
        const float offset_local[3] = {float(a) * width * 0.0005f, 0, float(b) * length * 0.0005f};
        float offset[3];
        to_world(v, offset_local, offset);
        h = sea_wave_height(v, from_x + offset[0], from_z + offset[2], t) *
            (1.0f - std::fabs(s) * 0.000066666667f);
      }
      if (p.head_up_speedboat > 0 && s > 0) {
        const float lift = std::min(std::max(s * 0.000066666667f, 0.0f), 1.0f) * p.head_up_speedboat;
        h += b == 1 ? lift : -lift;
      }
      float d = (height - (p.min_z + 1000.0f + h * 1000.0f)) * 0.001f;
      float& remembered = v.water_depth[corner];
      if (d >= 1) {
        remembered = 0;
        continue;
      }
      d = std::max(d, -1.0f);
      float k = -1.3f * d * 0.25f;
      if (remembered != 0) k += (remembered - d) * 0.005f / dt;
      remembered = d;
      const float force[3] = {0, GRAVITY * v.mass * k, 0};
      const float point[3] = {float(a) * width * 0.5f, 0, float(b) * length * 0.5f};
      apply_local_force(v, force, point);
    }
  }
}

// The height word of part 0 of an object, packed in its area; false when
// the object is not placed.
bool part_height_word(const wheel_attachment& w, uint32_t& out) {
  uint32_t id;
  quaternion rotation;
  float m[16];
  int8_t level;
  if (find_object_part_transform(id, rotation, m, level, 0, w.object_id) != 0) return false;
  world_position at{};
  at.x = m[12], at.y = m[13], at.z = m[14];
  at.orientation = {0, 0, 0, 1};
  at.area_x = uint8_t(w.area_key & 0xFF), at.area_z = uint8_t(w.area_key >> 8);
  at.level = level;
  if (normalize_world_position(at) != 0) return false;
  packed_position packed;
  pack_area_position(at, packed);
  out = packed.word[2];
  return true;
}

bool all_finite(const float* a, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(a[i])) return false;
  return true;
}

// The rotating meshes of entries 2 to 32, in their places: entry j turns
// part j - 1, the record's slot j - 1.
void build_rotating_meshes(vehicle_state& v) {
  int last = 0;
  for (int j = 2; j < 33; ++j)
    if (v.p.meshes[j].number != 0) last = j;
  v.rotating_count = last > 0 ? last - 1 : 0;
  for (int i = 0; i < v.rotating_count; ++i) {
    const vehicle_parameters::rotating_mesh& e = v.p.meshes[i + 2];
    vehicle_state::rotating& m = v.rotating_meshes[i];
    m.number = e.number;
    m.inverse_radius = 1.0f / (e.radius > 0 ? e.radius : 0.001f);
    std::memcpy(m.angles, e.angles, sizeof m.angles);
    m.rotation = {0, 0, 0, 1};
    m.flag = 0;
  }
}

void send_collision_report(const vehicle_state& v) {
  if (!v.contact.pending) return;
  if (hooks.invisible && hooks.invisible()) return;
  uint8_t area[2];
  store_u16(area, v.contact.area_key);
  uint32_t object_id;
  if (get_area_object_id(area, v.contact.slot, object_id) != 0) return;
  uint8_t job[VEHICLE_COLLISION_JOB_SIZE];
  build_vehicle_collision_job(REQUEST_TYPE_VEHICLE_OBJECT_COLLISION, v.vehicle_id, object_id,
                              v.contact.impulse, job);
  if (hooks.send_job) hooks.send_job(6, job, sizeof job);
}

// A contact with a new key is reported; a step without one re-arms it.
void note_contact(vehicle_state& v, const vehicle_contact_report& hit) {
  if (!hit.pending) {
    v.last_contact_key[0] = v.last_contact_key[1] = 0xFF;
    return;
  }
  uint8_t key[8];
  store_u16(key, hit.slot);
  store_u16(key + 2, hit.area_key);
  store_u32(key + 4, hit.part);
  if (std::memcmp(key, v.last_contact_key, sizeof key) == 0) return;
  std::memcpy(v.last_contact_key, key, sizeof key);
  v.contact = hit;
}

}  // namespace

vehicle_state& own_vehicle() { return state; }

void set_vehicle_hooks(const vehicle_hooks& h) { hooks = h; }

void reset_vehicle_driving() {
  state = vehicle_state{};
  non_finite_traced = false;
}

void apply_force_at_point(vehicle_state& v, const float f[3], const float p[3]) {
  v.force[0] += f[0], v.force[1] += f[1], v.force[2] += f[2];
  vector3 torque;
  vector_cross({p[0], p[1], p[2]}, {f[0], f[1], f[2]}, torque);
  v.torque[0] += torque.x, v.torque[1] += torque.y, v.torque[2] += torque.z;
}

bool vehicle_time_step(float& dt) {
  vehicle_state& v = state;
  const uint32_t now = tick_now();
  const float elapsed = std::min(float(now - v.last_physics_time) * 0.001f, VEHICLE_STEP_MAX);
  if (elapsed < VEHICLE_STEP_MIN) return false;
  v.last_physics_time = now;
  dt = elapsed;
  return true;
}

void read_vehicle_joystick() { joystick_vehicle_step(frame_now()); }

void refresh_vehicle_keys(vehicle_state& v) {
  v.own_key_count = 0;
  const auto& records = object_motion_records();
  auto it = records.find(v.vehicle_id);
  if (it != records.end()) {
    for (const motion_placement& p : it->second->placements) {
      if (v.own_key_count == 2) break;
      if (p.object_number < 0 || p.object_number > 0xFFFF) continue;
      v.own_keys[v.own_key_count++] =
          object_collision_key(uint16_t(p.object_number), world_area_key({p.area_x, p.area_z}));
    }
  }
  world_area area;
  uint32_t number;
  if (v.own_key_count == 0 && find_object_place(v.vehicle_id, area, number) && number <= 0xFFFF)
    v.own_keys[v.own_key_count++] = object_collision_key(uint16_t(number), world_area_key(area));
}

void start_vehicle_driving(vehicle_state& v, uint32_t vehicle_id,
                           const uint8_t block[VEHICLE_PARAMETERS_SIZE]) {
  const uint32_t sequence = v.control_sequence;
  v = vehicle_state{};
  v.control_sequence = sequence;
  v.driving = true;
  v.vehicle_id = vehicle_id;
  convert_vehicle_parameters(block, v.p);

  uint64_t rotation;
  packed_position at;
  (void)find_object_or_clear(rotation, at, vehicle_id);  // an unknown object: position zero
  unpack_world_position(at, v.position);
  unpack_rotation(rotation, v.position.orientation);
  rebuild_matrix(v.position);
  v.start_position = at;

  // The controls start at rest, mapped from the key fields.
  uint8_t index[6];
  int32_t sign[6];
  for (int k = 0; k < 6; ++k) {
    int32_t axis;
    split_step_and_sign(v.p.key_fields[k], axis, sign[k]);
    index[k] = uint8_t(axis);
  }
  set_vehicle_key_map(index, sign);
  set_joystick_axes(false, 0, 0, 0, frame_now());

  refresh_vehicle_keys(v);
  derive_vehicle_body(v);
  build_rotating_meshes(v);
  build_sea_waves(v, v.p.sea_wave_amplitude, v.p.sea_wave_frequency);
  // Both force the first record out.
  v.last_sent = v.position;
  v.last_sent.y += 640.0f;
  v.last_sent_steering = 16.0f;
  v.last_physics_time = v.start_time = tick_now();
  float linear[3], angular[3];
  take_vehicle_push(linear, angular);  // what came before the control is dropped
}

void follow_wheel_attachments(vehicle_state& v) {
  int32_t lo = 0, hi = 0;
  for (int i = 0; i < v.p.nb_wheels; ++i) {
    const wheel_attachment& w = v.wheel_attachments[i];
    uint32_t now;
    if (!w.in_use || !part_height_word(w, now)) continue;
    const int32_t d = int32_t(now - w.height_word);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  v.position.y += float(int64_t(lo) + hi) / 256.0f;
}

void update_steering_angles(vehicle_state& v, float dt) {
  const vehicle_parameters& p = v.p;
  const float f = std::min(std::fabs(forward_momentum(v) * v.inverse_mass) * 0.00001f, 0.8f);
  steer(v.direction, v.controls[0], p.direction_factor, p.direction_max_angle, dt, f, true);
  steer(v.yaw, v.controls[1], p.yaw_factor, p.yaw_max_angle, dt, f, true);
  steer(v.pitch, v.controls[2], p.pitch_factor, p.pitch_max_angle, dt, f, false);
  steer(v.roll, v.controls[3], p.roll_factor, p.roll_max_angle, dt, f, false);
}

void apply_vehicle_forces(vehicle_state& v, float dt, uint32_t tick) {
  const vehicle_parameters& p = v.p;
  const bool on_ground = v.wheels_on_ground > 0;
  const float s = forward_momentum(v) * v.inverse_mass;

  // 1. Steering turns the body about its up axis.
  if (on_ground) {
    quaternion turn;
    quaternion_from_euler(dt * s * std::sin(v.direction) * p.inverse_axis_to_axis, 0, 0, turn);
    quaternion_multiply(v.position.orientation, turn, v.position.orientation);
    normalize_quaternion(v.position.orientation);
    rebuild_matrix(v.position);
  }
  // 2-4. Yaw, pitch and roll torques.
  {
    const float yaw = on_ground && p.direction_factor > 0 ? 0.0f : v.yaw;
    const float force[3] = {yaw * torque_gain(v, p.yaw_dependant_on_forward, dt) * p.yaw_force, 0, 0};
    const float point[3] = {0, p.yaw_z, 1000.0f};
    apply_local_force(v, force, point);
  }
  {
    const float force[3] = {0, v.pitch * torque_gain(v, p.pitch_dependant_on_forward, dt) * p.pitch_force, 0};
    const float point[3] = {0, 0, 1000.0f};
    apply_local_force(v, force, point);
  }
  {
    const float force[3] = {0, v.roll * torque_gain(v, p.roll_dependant_on_forward, dt) * p.roll_force, 0};
    const float point[3] = {1000.0f, 0, 0};
    apply_local_force(v, force, point);
  }
  // 5. The engine drives the forward momentum towards its target.
  const float engine = v.controls[5];
  float& target = v.engine_target;
  if (engine != 0) {
    target += engine * (on_ground ? p.engine_force_on_road : p.engine_force_in_air) * 30000.0f *
              v.mass * dt;
    if (p.block_fly_backwards && !on_ground && target < 0) target = 0;
    if (p.max_speed != 0 && std::fabs(target) * v.inverse_mass > p.max_speed)
      target = std::copysign(p.max_speed * v.mass, target);
  }
  float d = target - forward_momentum(v);
  if (on_ground) {
    const float limit = grip_limit(v);
    const float weight = v.mass * axis_of(v, VEHICLE_UP)[1];
    if (std::fabs(d) > weight * dt * limit) d = d * limit * 0.8f;  // the wheels slip
  }
  if (on_ground || p.engine_force_in_air > 0) {
    target -= d * 0.5f;
    const float force[3] = {0, 0, d / dt};
    if (on_ground) {
      const float point[3] = {0, p.sliding_z, 0};
      apply_local_force(v, force, point);
    } else {
      float f[3];
      to_world(v, force, f);
      add_force(v, f);
    }
  }
  // 6. Climbing.
  if (v.controls[4] != 0) {
    const float f[3] = {0, v.controls[4] * p.climbing_force * 30000.0f * v.mass, 0};
    add_force(v, f);
  }
  // 7. Gravity.
  if (on_ground || !p.can_fly) v.force[1] -= GRAVITY * v.mass;
  // 8. The keel: a righting couple without net force.
  {
    const float k = (on_ground ? p.keel_on_road : p.keel_in_air) * GRAVITY * v.mass;
    const float down[3] = {0, -k, 0};
    const float keel_local[3] = {0, -1000.0f, 0};
    float keel[3];
    to_world(v, keel_local, keel);
    apply_force_at_point(v, down, keel);
    v.force[1] += k;
  }
  // 9. Water, unless the vehicle stands on solid ground.
  if ((p.sea_wave_amplitude > 0 || p.head_up_speedboat > 0) &&
      v.wheels_on_solid < std::min(p.nb_wheels, 3))
    apply_water(v, dt, tick);
}

void run_vehicle_wheels(vehicle_state& v, float dt) {
  struct wheel {
    float a, b, w;
  };
  static constexpr wheel one[] = {{0, 0, 1.0f}};
  static constexpr wheel in_line[] = {{0, -1, 0.5f}, {0, 1, 0.5f}};
  static constexpr wheel side_by_side[] = {{-1, 0, 0.5f}, {1, 0, 0.5f}};
  static constexpr wheel three[] = {{0, 1, 0.5f}, {-1, -1, 0.25f}, {1, -1, 0.25f}};
  static constexpr wheel four[] = {{-1, -1, 0.25f}, {1, -1, 0.25f}, {-1, 1, 0.25f}, {1, 1, 0.25f}};
  const wheel* table = one;
  switch (v.p.nb_wheels) {
    case 2: table = v.p.axis_to_axis_distance > 0 ? in_line : side_by_side; break;
    case 3: table = three; break;
    case 4: table = four; break;
    default: break;
  }
  v.wheels_on_ground = v.wheels_on_solid = 0;
  v.friction_sum = 0;
  for (wheel_attachment& w : v.wheel_attachments) w.in_use = 0;
  for (int i = 0; i < v.p.nb_wheels; ++i)
    apply_wheel_spring(v, i, table[i].a, table[i].b, table[i].w, dt);
  // The reference of a touched object is its height now, so that the next
  // step rises by exactly what the object rose meanwhile.
  for (int i = 0; i < v.p.nb_wheels; ++i) {
    wheel_attachment& w = v.wheel_attachments[i];
    if (w.in_use && !part_height_word(w, w.height_word)) w.in_use = 0;
  }
}

void apply_vehicle_friction(vehicle_state& v, float dt) {
  const vehicle_parameters& p = v.p;
  const float m = v.mass;
  if (v.wheels_on_ground > 0) {
    // Sideways grip.
    float side = float(dot3(axis_of(v, VEHICLE_RIGHT), v.momentum));
    const float limit = grip_limit(v);
    if (std::fabs(side) > m * axis_of(v, VEHICLE_UP)[1] * dt * limit) side = side * limit * 0.8f;
    const float force[3] = {-side / dt, 0, 0};
    const float point[3] = {0, p.sliding_z, 0};
    apply_local_force(v, force, point);
  } else {
    // Air friction, horizontal against the vehicle's up axis.
    const float* u = axis_of(v, VEHICLE_UP);
    const float along = float(dot3(u, v.momentum));
    float pv[3], ph[3];
    for (int k = 0; k < 3; ++k) {
      pv[k] = u[k] * along;
      ph[k] = v.momentum[k] - pv[k];
    }
    pv[1] *= p.air_friction_vertical_coef;
    ph[1] *= p.air_friction_vertical_coef;
    if (length3(ph) > length3(pv) * p.air_friction_coef)
      for (float& c : ph) c *= p.air_friction_coef * 0.8f;
    for (int k = 0; k < 3; ++k) v.force[k] -= ph[k] / dt;
  }
  if (v.wheels_on_ground > p.nb_wheels / 2) {
    // Standing: slow enough, it rests.
    if (length3(v.momentum) / m < 400.0f) {
      std::fill(std::begin(v.momentum), std::end(v.momentum), 0.0f);
    } else {
      for (int k = 0; k < 3; ++k) v.force[k] -= 0.1f * v.momentum[k];
    }
    if (v.controls[1] == 0) {
      if (length3(v.angular_momentum) / m < 1.0f) {
        std::fill(std::begin(v.angular_momentum), std::end(v.angular_momentum), 0.0f);
      } else {
        for (int k = 0; k < 3; ++k) v.torque[k] -= 2.0f * v.angular_momentum[k];
      }
    }
  } else if (p.stability_in_air > 0 && length3(v.angular_momentum) / m > 1.0f) {
    // The spin about the world vertical is left alone.
    v.torque[0] -= p.stability_in_air / dt * v.angular_momentum[0];
    v.torque[2] -= p.stability_in_air / dt * v.angular_momentum[2];
  }
}

void apply_vehicle_pushes(vehicle_state& v, float dt) {
  float linear[3], angular[3];
  take_vehicle_push(linear, angular);
  for (int k = 0; k < 3; ++k) {
    v.push_linear[k] += linear[k];
    v.push_angular[k] += angular[k];
  }
  if (v.push_linear[0] == 0 && v.push_linear[1] == 0 && v.push_linear[2] == 0) return;
  for (int k = 0; k < 3; ++k) {
    v.force[k] += v.push_linear[k] / dt;
    v.torque[k] += v.push_angular[k] / dt;
  }
  std::fill(std::begin(v.push_linear), std::end(v.push_linear), 0.0f);
  std::fill(std::begin(v.push_angular), std::end(v.push_angular), 0.0f);
}

void apply_upright_constraint(vehicle_state& v) {
  const vehicle_parameters& p = v.p;
  if (v.wheels_on_ground <= 0 || p.nb_wheels > 2) return;
  double yaw, pitch, roll;
  quaternion_to_euler(v.position.orientation, yaw, pitch, roll);
  int kept_axis = -1, cleared_axis = -1;
  if (p.nb_wheels == 1) {
    pitch = roll = 0;
    kept_axis = VEHICLE_UP;
  } else if (p.axis_to_axis_distance > 0) {
    roll = 0;  // wheels one behind the other
    cleared_axis = VEHICLE_FORWARD;
  } else {
    pitch = 0;  // wheels side by side
    cleared_axis = VEHICLE_RIGHT;
  }
  quaternion_from_euler(yaw, pitch, roll, v.position.orientation);
  rebuild_matrix(v.position);
  float local[3];
  to_local(v, v.angular_momentum, local);
  for (int k = 0; k < 3; ++k)
    if ((kept_axis >= 0 && k != kept_axis) || k == cleared_axis) local[k] = 0;
  to_world(v, local, v.angular_momentum);
}

void update_vehicle_frame() {
  vehicle_state& v = state;
  uint32_t change;
  bool controls;
  uint32_t object_id;
  uint8_t block[VEHICLE_PARAMETERS_SIZE] = {};
  {
    checked_lock hold(seat_state_lock);
    change = seat.seat.change_number;
    controls = seat.seat.driving != 0;
    object_id = seat.seat.seat_object_id;
    if (controls && (!v.driving || change != v.control_sequence))
      std::memcpy(block, seat.seat.driving_parameters, sizeof block);
  }
  // 1. A new seat event ends the driving; it may start again below.
  if (change != v.control_sequence) {
    v.control_sequence = change;
    if (v.driving) {
      const uint8_t zero[VEHICLE_MOVE_RECORD_SIZE] = {};
      apply_vehicle_record(v.vehicle_id, zero, true);
      v.driving = false;
    }
  }
  // 2, 3.
  if (!controls) return;
  if (!v.driving) start_vehicle_driving(v, object_id, block);
  // 4.
  v.contact.pending = 0;
  // 5.
  float dt;
  if (vehicle_time_step(dt)) {
    const uint32_t tick = tick_now();
    refresh_vehicle_keys(v);
    if (joystick_driving_enabled()) read_vehicle_joystick();
    const key_axes axes = key_axes_snapshot();
    std::memcpy(v.controls, axes.mapped, sizeof v.controls);
    v.last_input_time = axes.last_update;
    follow_wheel_attachments(v);
    update_steering_angles(v, dt);
    apply_vehicle_forces(v, dt, tick);
    run_vehicle_wheels(v, dt);
    apply_vehicle_friction(v, dt);
    apply_vehicle_pushes(v, dt);
    for (int k = 0; k < 3; ++k) {
      v.momentum[k] += v.force[k] * dt;
      v.angular_momentum[k] += v.torque[k] * dt;
      v.force[k] = v.torque[k] = 0;
    }
    if (!all_finite(v.momentum, 3) || !all_finite(v.angular_momentum, 3)) {
      // A sum past the float range: the vehicle stops rather than vanish.
      if (!non_finite_traced) trace_printf("warning: vehicle momentum out of range - cleared\n");
      non_finite_traced = true;
      std::fill(std::begin(v.momentum), std::end(v.momentum), 0.0f);
      std::fill(std::begin(v.angular_momentum), std::end(v.angular_momentum), 0.0f);
    }
    apply_vehicle_slowdown(v, frame_now());
    apply_vehicle_speed_limit(v);
    apply_upright_constraint(v);
    vehicle_contact_report hit{};
    collide_and_move_vehicle(dt, hit);
    note_contact(v, hit);
    rebuild_matrix(v.position);
    turn_rotating_meshes(v, dt);
    update_light_bits(v);
    if (!(vehicle_unchanged(1.0f, v.position, v.last_sent) &&
          v.direction == v.last_sent_steering && v.lights == v.last_sent_lights)) {
      uint8_t record[VEHICLE_MOVE_RECORD_SIZE];
      if (build_vehicle_record(v, record)) {
        v.last_sent = v.position;
        v.last_sent_steering = v.direction;
        v.last_sent_lights = v.lights;
        apply_vehicle_record(v.vehicle_id, record, true);
        if (hooks.send_vehicle_record) (void)hooks.send_vehicle_record(record, v.vehicle_id);
      }
    }
  }
  // 6.
  send_collision_report(v);
}

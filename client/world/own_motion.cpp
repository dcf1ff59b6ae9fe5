// The own avatar's frame step: the time step, the walk acceleration, the
// speed limits, the world height, the animation code, the teleport, the
// collision report and the published position.
#include "client/world/own_motion.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "client/world/avatar_events.h"
#include "client/world/own_motion_internal.h"
#include "client/world/own_moves.h"
#include "client/world/scene_world.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "net/job_types.h"

static_assert(offsetof(world_position, orientation) == 12);
static_assert(offsetof(world_position, orientation_matrix) == 28);
static_assert(offsetof(world_position, area_x) == 64 && offsetof(world_position, level) == 66);

namespace {

own_motion_state state;
own_motion_hooks hooks;

checked_mutex published_position_lock;
world_position published KEROVA_GUARDED_BY(published_position_lock){};
uint16_t published_code KEROVA_GUARDED_BY(published_position_lock) = 0;

constexpr uint8_t direction_table[9] = {5, 6, 7, 4, 0, 8, 3, 2, 1};

void rebuild_matrix(world_position& p) {
  quaternion_to_matrix(p.orientation, p.orientation_matrix);
}

// The orientation turned about the vertical axis by angle (the turn first).
void turn_by(world_position& p, double angle) {
  quaternion turn, q;
  quaternion_from_euler(angle, 0, 0, turn);
  quaternion_multiply(turn, p.orientation, q);
  keep_yaw_only(q);
  p.orientation = q;
  rebuild_matrix(p);
}

void set_mode(own_motion_state& m, uint8_t walking, uint8_t flying) {
  m.walking = walking;
  m.flying = flying;
  m.jumping = 0;
}

float length3(const float v[3]) {
  return float(std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]));
}

}  // namespace

own_motion_state& own_motion() { return state; }

void set_own_motion_hooks(const own_motion_hooks& h) { hooks = h; }

// ---- Hooks and small reads ------------------------------------------------------

namespace own_motion_detail {

const own_motion_hooks& motion_hooks() { return hooks; }

uint32_t tick_now() { return hooks.tick ? hooks.tick() : 0; }
uint32_t frame_now() { return hooks.frame_clock ? hooks.frame_clock() : tick_now(); }
bool invisible() { return hooks.invisible && hooks.invisible(); }
bool chat_client() { return hooks.chat_client && hooks.chat_client(); }
uint16_t own_avatar_id() {
  uint16_t id = 0;
  if (!hooks.own_avatar_id || !hooks.own_avatar_id(id)) return 0;
  return id;
}
uint32_t attachment_flags() { return hooks.attachment_flags ? hooks.attachment_flags() : 0; }
float attachment_speed_limit() {
  return hooks.attachment_speed_limit ? hooks.attachment_speed_limit() : 999999.0f;
}

void send_job(uint8_t channel, const uint8_t* job, uint32_t size) {
  if (hooks.send_job) hooks.send_job(channel, job, size);
}

bool position_is_finite(const world_position& p) {
  const float* f = &p.x;
  for (int i = 0; i < 3 + 4 + 9; ++i)
    if (!std::isfinite(f[i])) return false;
  return true;
}

bool position_in_area(const world_position& p) {
  return position_is_finite(p) && p.x >= 0 && p.x < AREA_SIZE && p.y >= 0 && p.y < AREA_SIZE &&
         p.z >= 0 && p.z < AREA_SIZE;
}

bool vector_is_finite(const float v[3]) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace own_motion_detail

using namespace own_motion_detail;

void world_position_to_bytes(const world_position& p, uint8_t out[WORLD_POSITION_BYTES]) {
  std::memcpy(out, &p, WORLD_POSITION_BYTES);
}

world_position world_position_from_bytes(const uint8_t bytes[WORLD_POSITION_BYTES]) {
  world_position p{};
  std::memcpy(&p, bytes, WORLD_POSITION_BYTES);
  return p;
}

// ---- Shared helpers -----------------------------------------------------------------

void keep_yaw_only(quaternion& q) {
  q.x = 0;
  q.z = 0;
  float s = q.y * q.y + q.w * q.w;
  if (s > 0.0001f) {
    float r = std::sqrt(s);
    q.y /= r;
    q.w /= r;
  } else {
    q = quaternion{0, 0, 0, 1};
  }
}

float signed_plane_offset(const float normal[3], const float plane_point[3], const float point[3]) {
  return normal[0] * (point[0] - plane_point[0]) + normal[1] * (point[1] - plane_point[1]) +
         normal[2] * (point[2] - plane_point[2]);
}

bool position_unchanged(float tolerance, const world_position& a, const world_position& b) {
  if (a.area_x != b.area_x || a.area_z != b.area_z || a.level != b.level) return false;
  if (std::memcmp(&a.orientation, &b.orientation, sizeof(quaternion)) != 0) return false;
  double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz) < tolerance;
}

bool read_area_domain_key(uint16_t area_key, uint8_t out[9]) {
  int index = find_area_index(world_area{uint8_t(area_key & 0xFF), uint8_t(area_key >> 8)});
  if (index < 0) {
    std::memset(out, 0, 9);
    return false;
  }
  const domain_key& d = client_area_at(index).domain;
  store_u32(out, d.domain_id);
  store_u32(out + 4, d.rights_domain_id);
  out[8] = d.area_status;
  return true;
}

bool area_has_solid_ground(uint16_t area_key) {
  uint8_t key[9];
  return read_area_domain_key(area_key, key) && load_u32(key) == 0 && key[8] == 1;
}

int get_area_object_id(const uint8_t area_key[2], uint16_t slot, uint32_t& id) {
  const scene_object* o = scene_object_at(world_area{area_key[0], area_key[1]}, slot);
  if (!o || !o->loaded) {
    id = 0;
    return -1;
  }
  id = o->object_id;
  return 0;
}

bool get_seat_area(uint32_t seat_object_id, uint16_t& area_key) {
  const auto& records = object_motion_records();
  auto it = records.find(seat_object_id);
  if (it != records.end() && !it->second->placements.empty()) {
    const motion_placement& p = it->second->placements.front();
    area_key = uint16_t(p.area_x + 256 * p.area_z);
    return true;
  }
  world_area area{};
  uint32_t number = 0;
  if (find_object_place(seat_object_id, area, number)) {
    area_key = world_area_key(area);
    return true;
  }
  area_key = 0;
  return false;
}

void leave_seat_locally() {
  {
    checked_lock hold(seat_state_lock);
    seat.seat.change_number = next_seat_change_number();
    seat.seat.seated = 0;
    seat.seat.driving = 0;
  }
  if (hooks.clear_control_keys) hooks.clear_control_keys();
}

// ---- Time step, acceleration, limits ----------------------------------------------

bool physics_time_step(float& dt) {
  uint32_t now = tick_now();
  float step = float(uint32_t(now - state.last_physics_time)) * 0.001f;
  if (step > OWN_STEP_MAX) step = OWN_STEP_MAX;
  if (step < OWN_STEP_MIN) return false;
  state.last_physics_time = now;
  dt = step;
  return true;
}

void compute_walk_acceleration(float dt, float out[3]) {
  own_motion_state& m = state;
  world_position& p = m.working;
  if (hooks.take_heading_realign && hooks.take_heading_realign()) {
    float correction = hooks.take_heading_correction ? hooks.take_heading_correction() : 0.0f;
    if (correction != 0 && std::isfinite(correction)) {
      double yaw, pitch, roll;
      quaternion_to_euler(p.orientation, yaw, pitch, roll);
      quaternion_from_euler(yaw + correction, 0, 0, p.orientation);
      rebuild_matrix(p);
    }
    checked_lock hold(seat_state_lock);
    if (seat.camera_command == 2) seat.camera_command = 0;
  }
  own_motion_input in;
  if (hooks.read_input) hooks.read_input(in);
  if (in.turn != 0) turn_by(p, double(in.turn) * dt * OWN_TURN_RATE);
  int32_t mouse = hooks.take_mouse_turn ? hooks.take_mouse_turn() : 0;
  if (mouse != 0) {
    int32_t speed = hooks.mouse_speed ? hooks.mouse_speed() : 1000;
    turn_by(p, double(mouse) * speed * OWN_MOUSE_TURN_FACTOR);
  }
  float forward = float(in.run ? in.forward * 2 : in.forward);
  float vertical = float(in.vertical), up = 0;
  const uint32_t restrictions = own_blocking_flags() | attachment_flags();
  if ((restrictions & own_restriction::NO_RISING) && vertical > 0) vertical = 0;
  if (vertical > 0) {
    m.jumping = 0;
    m.flying = 1;
    m.walking = 0;
    m.fly_up_started = 1;
  } else if (in.fall) {
    m.walking = 1;
  } else if (!m.jumping && in.jump && !m.flying && m.walking &&
             !(restrictions & own_restriction::NO_JUMPING)) {
    m.jumping = 1;
    up = OWN_JUMP_SPEED;
    vertical = 0;
  }
  vector3 local{float(in.strafe) * dt * OWN_HORIZONTAL_ACCELERATION,
                vertical * dt * OWN_VERTICAL_ACCELERATION + up,
                forward * dt * OWN_HORIZONTAL_ACCELERATION};
  vector3 r;
  vector_transform3(local, p.orientation_matrix, r);
  out[0] = r.x;
  out[1] = r.y;
  out[2] = r.z;
}

void clamp_avatar_speed(float v[3], bool pushed_along) {
  const own_motion_state& m = state;
  float s = length3(v);
  if (s > OWN_SPEED_CEILING) {
    float k = OWN_SPEED_CEILING / s;
    for (int i = 0; i < 3; ++i) v[i] *= k;
  }
  float h = float(std::sqrt(double(v[0]) * v[0] + double(v[2]) * v[2]));
  if (h < 10.0f) return;
  float limit;
  if (m.pulled && m.pull_mode >= 1 && m.pull_mode <= 3 && pushed_along) {
    limit = OWN_FLY_LIMIT;
  } else {
    limit = m.flying ? OWN_FLY_LIMIT : (state_running() ? OWN_RUN_LIMIT : OWN_WALK_LIMIT);
    if (attachment_flags() & own_restriction::SPEED_LIMIT) {
      float attached = attachment_speed_limit() * 1000.0f;
      if (attached < limit) limit = attached;
    }
  }
  if (h > limit) {
    float k = limit / h;
    v[0] *= k;
    v[2] *= k;
  }
}

// ---- World height --------------------------------------------------------------------

void clamp_to_world_height(world_position& p, float target[3], float v[3]) {
  own_motion_state& m = state;
  if (p.level >= OWN_TOP_LEVEL) {
    float e = float(double(p.level) * AREA_SIZE + p.y - OWN_WORLD_HEIGHT);
    p.y -= e;
    target[1] -= e;
    (void)wrap_position_into_area(p, target);
    if (v[1] > 0) v[1] = 0;
  }
  const bool solid = area_has_solid_ground(uint16_t(p.area_x + 256 * p.area_z));
  const double floor = solid ? 900.0 : -double(OWN_WORLD_HEIGHT) + 900.0;
  const double y = double(p.level) * AREA_SIZE + p.y;
  if (floor > y) {
    float raise = float(floor - y);
    p.y += raise;
    target[1] += raise;
    (void)wrap_position_into_area(p, target);
    v[1] = 0;
    if (solid) {
      for (int i = 0; i < 3; ++i) v[i] *= 0.4f;
      set_mode(m, 1, 0);
    } else {
      set_mode(m, 0, 1);
    }
  }
}

// ---- Animation code and teleport -----------------------------------------------------

namespace {

uint16_t choose_animation_code(own_motion_state& m, const own_motion_input& in) {
  uint16_t code = in.direction;
  if (m.pulled && m.pull_mode != PULL_MODE_NONE) {
    uint32_t now = frame_now();
    if (!m.unchanged) {
      m.last_moving_time = now;
      if (length3(m.velocity) > OWN_WALK_LIMIT) m.last_fast_time = now;
    }
    if (m.pull_mode == PULL_MODE_HELD_IN_AIR) {
      m.flying = 1;
      m.walking = 0;
    } else {
      if ((code & 0xF) == 0) {
        bool fast =
            !(attachment_flags() & own_restriction::SPEED_LIMIT) || attachment_speed_limit() > 3.2f;
        if (fast && (m.pull_mode == 2 || uint32_t(now - m.last_fast_time) < 250)) {
          code += 24;
        } else if (uint32_t(now - m.last_moving_time) < 250) {
          code += 8;
        }
      }
      m.flying = 0;
      m.walking = 1;
    }
  }
  if (m.flying) code += 32;
  if (m.jumping) code += 64;
  return code;
}

void send_stop_animations() {
  uint8_t job[STOP_ANIMATIONS_JOB_SIZE];
  store_u32(job, REQUEST_TYPE_STOP_ALL_ANIMATIONS_AFTER_TELEPORT);
  send_job(6, job, sizeof job);
}

void run_teleport_step(own_motion_state& m) {
  if (!hooks.take_teleport_target) return;
  uint8_t bytes[WORLD_POSITION_BYTES];
  if (!hooks.take_teleport_target(bytes)) return;  // the take lowers it: a refusal drops it
  const bool allowed =
      !(own_blocking_flags() & own_restriction::NO_TELEPORT) &&
      (m.teleport_anyway || (!m.pulled && !(attachment_flags() & own_restriction::NO_TELEPORT)));
  if (!allowed) return;
  world_position target = world_position_from_bytes(bytes);
  if (!position_is_finite(target) || normalize_world_position(target) != 0 ||
      !position_in_area(target)) {
    trace_printf("warning: teleport target not finite or outside the grid - dropped\n");
    return;
  }
  const world_position old = m.working;
  const quaternion& q = target.orientation;
  if (q.x == 0 && q.y == 0 && q.z == 0 && q.w == 0) {
    target.orientation = old.orientation;
    target.orientation_matrix = old.orientation_matrix;
  } else {
    m.animation_code = 0;
  }
  m.working = target;
  leave_seat_locally();
  m.on_carrier = 0;
  for (float& v : m.velocity) v = 0;
  {
    checked_lock hold(seat_state_lock);
    seat.camera_command = 1;
  }
  if (invisible() && hooks.lose_camera_focus_if_on_avatar) hooks.lose_camera_focus_if_on_avatar();
  m.placed = 0;
  send_stop_animations();
}

void send_collision_event(const own_contact_report& c) {
  uint8_t area[2] = {uint8_t(c.area_key & 0xFF), uint8_t(c.area_key >> 8)};
  uint32_t id = 0;
  if (get_area_object_id(area, c.slot, id) != 0) return;  // no longer loaded
  if (chat_client()) return;
  uint8_t job[EVENT_COLLISION_JOB_SIZE];
  store_u32(job, REQUEST_TYPE_EVENT_COLLISION);
  store_u32(job + 4, id);
  job[8] = uint8_t(c.part);
  for (int i = 0; i < 3; ++i) store_f32(job + 9 + 4 * i, c.normal[i]);
  send_job(2, job, sizeof job);
}

void publish(const own_motion_state& m) {
  {
    checked_lock hold(published_position_lock);
    published = m.working;
    published_code = m.animation_code;
  }
  if (hooks.publish_position) {
    uint8_t bytes[WORLD_POSITION_BYTES];
    world_position_to_bytes(m.working, bytes);
    hooks.publish_position(bytes);
  }
}

// A key's first u16 is the slot, then the area key and the part.
void store_contact_key(const own_contact_report& c, uint8_t key[8]) {
  store_u16(key, c.slot);
  store_u16(key + 2, c.area_key);
  store_u32(key + 4, c.part);
}

}  // namespace

bool own_motion_detail::state_running() {
  own_motion_input in;
  if (hooks.read_input) hooks.read_input(in);
  return in.run != 0;
}

// ---- The frame step -----------------------------------------------------------------

void update_avatar_movement() {
  own_motion_state& m = state;
  if (hooks.take_placed_position) {
    uint8_t bytes[WORLD_POSITION_BYTES];
    if (hooks.take_placed_position(bytes)) {
      world_position p = world_position_from_bytes(bytes);
      if (position_is_finite(p) && normalize_world_position(p) == 0 && position_in_area(p)) {
        place_own_avatar(p);
      } else {
        trace_printf("warning: own position not finite - not placed\n");
      }
    }
  }
  bool seated;
  {
    checked_lock hold(seat_state_lock);
    seated = seat.seat.seated != 0;
  }
  own_motion_input in;
  if (hooks.read_input) hooks.read_input(in);

  if (m.on_carrier) follow_carrier_object();
  const bool was_on_carrier = m.on_carrier != 0;
  const world_position start = m.working;
  m.contact.pending = 0;

  float dt;
  if (physics_time_step(dt)) {
    float a[3];
    compute_walk_acceleration(dt, a);
    if (m.walking) a[1] -= dt * OWN_GRAVITY;
    if (m.flying)
      for (float& v : m.velocity) v *= OWN_AIR_DAMPING;
    float push[3];
    uint8_t clamp = 1;
    take_own_push(push, clamp);
    for (int i = 0; i < 3; ++i) m.velocity[i] += a[i] + push[i] + m.extra_velocity[i];
    if (clamp == 1) {
      double along = double(m.extra_velocity[0]) * m.velocity[0] +
                     double(m.extra_velocity[1]) * m.velocity[1] +
                     double(m.extra_velocity[2]) * m.velocity[2];
      clamp_avatar_speed(m.velocity, along > 0);
    }
    // Unclamped pushes may follow one another: no step sweeps farther than
    // the safety bound lets it (the sweep boxes are whole millimetres).
    const float speed = length3(m.velocity);
    if (!std::isfinite(speed)) {
      trace_printf("error: own avatar velocity not finite - stopped\n");
      for (float& v : m.velocity) v = 0;
    } else if (speed > OWN_SPEED_SAFETY_MAX) {
      const float k = OWN_SPEED_SAFETY_MAX / speed;
      for (float& v : m.velocity) v *= k;
    }
    if (seated) {
      m.on_carrier = 0;
      m.placed = 1;
    } else {
      own_contact_report contact;
      slide_avatar(dt, m.velocity, contact);
      if (m.on_carrier && --m.carrier_frames_left <= 0) m.on_carrier = 0;
      if (contact.pending) {
        uint8_t key[8];
        store_contact_key(contact, key);
        if (std::memcmp(key, m.last_contact_key, 8) != 0) {
          m.contact = contact;
          std::memcpy(m.last_contact_key, key, 8);
        }
      } else {
        store_u16(m.last_contact_key, 0xFFFF);
      }
    }
    if (!position_in_area(m.working) || !vector_is_finite(m.velocity)) {
      trace_printf("error: own avatar step gave a non-finite position - step undone\n");
      m.working = start;
      for (float& v : m.velocity) v = 0;
      m.on_carrier = 0;
      m.contact.pending = 0;
    }
  }

  m.animation_code = choose_animation_code(m, in);
  m.pull_mode = PULL_MODE_NONE;
  for (float& v : m.extra_velocity) v = 0;
  run_teleport_step(m);
  m.pulled = 0;
  m.teleport_anyway = 0;
  check_blockings(m.working, start);
  m.unchanged = position_unchanged(1.0f, m.working, start);
  if (m.on_carrier) {
    if (!was_on_carrier || !m.unchanged) anchor_to_carrier_object();
  } else if (m.unchanged) {
    m.working = start;  // no drift below 1 mm
  }
  if (m.contact.pending && !invisible()) send_collision_event(m.contact);
  publish(m);
}

// ---- The published position ----------------------------------------------------------

world_position published_own_position() {
  checked_lock hold(published_position_lock);
  return published;
}

uint16_t published_animation_code() {
  checked_lock hold(published_position_lock);
  return published_code;
}

void place_own_avatar(const world_position& p) {
  own_motion_state& m = state;
  m.working = p;
  {
    checked_lock hold(published_position_lock);
    published = p;
  }
  float push[3];
  uint8_t clamp;
  take_own_push(push, clamp);
  if (hooks.take_teleport_target) {
    uint8_t ignored[WORLD_POSITION_BYTES];
    (void)hooks.take_teleport_target(ignored);
  }
  set_mode(m, 1, 0);
  for (float& v : m.velocity) v = 0;
  m.on_carrier = 0;
  store_u16(m.last_contact_key, 0xFFFF);
  m.last_physics_time = tick_now();  // the time before the placement is not walked
}

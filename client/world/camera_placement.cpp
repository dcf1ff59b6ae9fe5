// The camera placement step, its operations for the own moves and the
// picking, and the position queries of the tracked sources.
#include "client/world/camera_placement.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "client/world/avatar_events.h"
#include "client/world/avatar_table.h"
#include "client/world/camera_state.h"
#include "client/world/own_motion.h"
#include "client/world/own_move_step.h"
#include "client/world/own_moves.h"
#include "client/world/scene_world.h"
#include "core/fatal.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "gui/client_input.h"
#include "render/render.h"

namespace {

camera_hooks hooks;
camera_placement_state state;

// What other threads hand over or read: the drag's yaw and pitch (set on
// the main thread), and the eye with its second copy. A leaf lock.
checked_mutex camera_lock;
struct published_camera {
  world_position eye{};
  world_position eye_copy{};
  bool yaw_pending = false, pitch_pending = false;
  float pending_yaw = 0, pending_pitch = 0;
};
published_camera published KEROVA_GUARDED_BY(camera_lock);

std::atomic<bool> fine_movement{false};
std::atomic<float> target_distance{0.0f};

constexpr float KEY_TURN_RATE = 0.03f;  // radians per dt unit
constexpr float DT_PER_MS = 0.033f;     // dt counts 30 Hz frames
constexpr float FINE_FACTOR = 0.06f;
constexpr float WHEEL_TURN = 2.181597e-06f;
constexpr float DRAG_FACTOR = 0.1f;
constexpr float STEP_TOWARD_TARGET = 40.0f;  // mm a frame, command 11
constexpr float SHAKE_GROWTH = 0.1f;
constexpr float SHAKE_PHASE_STEP = 0.6f;
constexpr float SHAKE_SECOND_RATE = 1.4f;
constexpr float SHAKE_RETURN = 0.04f;
constexpr float BLOCKED_HEIGHT = 675.0f;  // mm the pulled-in camera keeps above or below
constexpr float PI_F = 3.14159265358979f;

uint32_t frame_tick_now() { return hooks.frame_tick ? hooks.frame_tick() : 0; }
bool own_id(uint16_t& out) { return hooks.own_avatar_id && hooks.own_avatar_id(out); }
bool invisible() { return hooks.invisible && hooks.invisible(); }
camera_settings settings() {
  camera_settings s;
  if (hooks.read_settings) hooks.read_settings(s);
  return s;
}
bool first_person(const camera_settings& s) {
  return (s.options & CAMERA_OPTION_FIRST_PERSON) != 0;
}

float clamp_pitch(float p) {
  if (!(p > -CAMERA_PITCH_LIMIT)) return std::isnan(p) ? 0.0f : -CAMERA_PITCH_LIMIT;
  return p < CAMERA_PITCH_LIMIT ? p : CAMERA_PITCH_LIMIT;
}

float camera_distance() { return camera_values_snapshot().distance; }

// The own avatar's working position and its own-area copy (false when it
// cannot be brought into an area).
const world_position& own_position() { return own_motion().working; }
bool own_position_in_area(world_position& out) {
  out = own_position();
  return normalize_world_position(out) == 0;
}

// b - a of two packed positions, word by word, in whole mm: x, y, z.
vector3 packed_difference(const packed_position& b, const packed_position& a) {
  auto mm = [&](int w) { return float(int32_t(b.word[w] - a.word[w]) >> 8); };
  return {mm(0), mm(2), mm(1)};
}

void add_scaled(vector3& v, const vector3& d, float s) {
  v.x += d.x * s, v.y += d.y * s, v.z += d.z * s;
}

// The rotation of the seat the avatar sits on, for the base frame; false
// when the seat gives none (standing, stability 0, part not found).
bool seat_base_orientation(quaternion& out) {
  const seat_record& copy = own_move_frame_record().seat_copy;
  if (copy.camera_stability == 0 || !copy.seat.seated) return false;
  uint32_t object_id = 0;
  quaternion part_rotation;
  float m[16];
  int8_t level = 0;
  if (find_object_part_transform(object_id, part_rotation, m, level, copy.seat.seat_part,
                                 copy.seat.seat_object_id) != 0)
    return false;
  quaternion seat_rotation;
  unpack_rotation(copy.seat.seat_rotation, seat_rotation);
  quaternion_multiply(seat_rotation, part_rotation, out);
  if (copy.camera_stability == 1) {
    double yaw, pitch, roll;
    quaternion_to_euler(out, yaw, pitch, roll);
    quaternion_from_euler(yaw, pitch, 0.0, out);
  }
  return true;
}

// The base frame's matrix of a quaternion's conjugate: world to base.
void conjugate_matrix(const quaternion& q, matrix3& out) {
  quaternion c;
  quaternion_conjugate(q, c);
  quaternion_to_matrix(c, out);
}

void release_focus() {
  matrix3 back;
  conjugate_matrix(state.base_orientation, back);
  vector3 t;
  vector_transform3(state.focus_target, back, t);
  add_scaled(state.focus_offset, t, 1.0f);
  state.focus_avatar = CAMERA_NO_FOCUS;
  state.focus_lost = false;
}

// The user interface's followed avatar becomes a focus request once.
void take_followed_avatar() {
  const camera_values v = camera_values_snapshot();
  if (v.followed_avatar == CAMERA_NO_AVATAR || v.follow_reached) return;
  request_camera_focus(v.followed_avatar);
  mark_camera_follow_reached();
}

void take_input_angles() {
  checked_lock hold(camera_lock);
  if (published.yaw_pending) state.yaw = published.pending_yaw;
  if (published.pitch_pending) state.pitch = clamp_pitch(published.pending_pitch);
  published.yaw_pending = published.pitch_pending = false;
}

// Commands are the keys' until the camera is done with them: a reset and a
// reached target distance clear theirs when nobody changed it meanwhile.
int32_t current_command() {
  checked_lock hold(seat_state_lock);
  return seat.camera_command;
}
void finish_command(int32_t command) {
  checked_lock hold(seat_state_lock);
  if (seat.camera_command == command) seat.camera_command = CAMERA_NO_COMMAND;
}

void reset_view(const camera_settings& s) {
  finish_command(CAMERA_RESET);
  fine_movement = false;
  const bool flying = own_motion().flying != 0;
  uint16_t id = 0;
  const float scale = own_id(id) ? get_avatar_shape_scale(id) : 1.0f;
  (void)store_camera_distance(first_person(s) ? 0.0f
                              : flying        ? s.flying_distance
                                              : s.walking_distance);
  state.focus_offset = {0, 0, 0};
  state.yaw = state.pitch = 0;
  if (!first_person(s)) {
    if (flying) {
      state.focus_offset.y = scale * 2250.0f - 900.0f;
    } else {
      state.focus_offset.y = scale * 1575.0f - 900.0f;
      state.pitch = 0.1745329f;  // 10 degrees
    }
  }
  state.focus_avatar = CAMERA_NO_FOCUS;
}

// Step 8: the shake's offset of this frame along the view's x and up.
void shake_step(uint32_t now, float& dx, float& dy) {
  dx = dy = 0;
  const earthquake_state quake = current_earthquake();
  if (quake.active &&
      (quake.end_time != state.quake_end_seen || quake.strength != state.quake_strength_seen)) {
    state.quake_end_seen = quake.end_time;
    state.quake_strength_seen = quake.strength;
    camera_shake& s = state.shake_state;
    if (!s.active) s.amplitude = 0, s.phase = 0;
    s.active = true;
    s.end_tick = quake.end_time;
    s.maximum = std::isfinite(quake.strength) ? std::fabs(quake.strength) : 0.0f;
  }
  camera_shake& s = state.shake_state;
  if (!s.active) return;
  // The end is not yet reached while (end - now) mod 2^32 is below 2,000,000,000.
  const bool ended = !(uint32_t(s.end_tick - now) < 2000000000u);
  bool over = false;
  if (!ended) {
    s.amplitude = std::fmin(s.amplitude + SHAKE_GROWTH, s.maximum);
  } else {
    s.amplitude -= SHAKE_GROWTH;
    over = !(s.amplitude > 0.0f);
  }
  if (!over) {
    dx = s.amplitude * std::sin(s.phase);
    dy = s.amplitude * std::cos(SHAKE_SECOND_RATE * s.phase);
    if (ended) {
      dx -= SHAKE_RETURN * state.shake[0];
      dy -= SHAKE_RETURN * state.shake[1];
    }
    s.phase += SHAKE_PHASE_STEP;
    state.shake[0] += dx;
    state.shake[1] += dy;
    return;
  }
  dx = -state.shake[0];
  dy = -state.shake[1];
  state.shake[0] = state.shake[1] = 0;
  s = camera_shake{};
}

// Step 12 in first-person view: the offset from the own position to the
// eye point's frame (the own position with its orientation while the own
// avatar has no entry in the table).
void first_person_offset(vector3& offset, quaternion& eye_rotation) {
  const world_position& own = own_position();
  uint16_t id = 0;
  if (!own_id(id) || !find_avatar(id)) {
    vector3 v;
    vector_transform3(offset, own.orientation_matrix, v);
    offset = v;
    eye_rotation = own.orientation;
    return;
  }
  matrix4 m;
  uint16_t area_key = 0;
  int8_t level = 0;
  own_eye_matrix(m, area_key, level);
  const matrix3 r{{{m.m[0][0], m.m[0][1], m.m[0][2]},
                   {m.m[1][0], m.m[1][1], m.m[1][2]},
                   {m.m[2][0], m.m[2][1], m.m[2][2]}}};
  vector3 v;
  vector_transform3(offset, r, v);
  vector3 origin;
  area_position_difference(uint8_t(area_key), uint8_t(area_key >> 8), own.area_x, own.area_z, level,
                           own.level, origin);
  offset = {v.x + m.m[3][0] + origin.x - own.x, v.y + m.m[3][1] + origin.y - own.y,
            v.z + m.m[3][2] + origin.z - own.z};
  // The eye frame carries the scale divided out; only its rotation is used.
  matrix_to_quaternion(r, eye_rotation);
  normalize_quaternion(eye_rotation);
}

// Step 13: the spaces that hold the camera in pull it toward the avatar.
void keep_inside_blockings(const world_position& own, vector3& offset) {
  std::shared_ptr<const blocking_list> list = current_blockings();
  if (!list) return;
  world_position avatar = own;
  if (normalize_world_position(avatar) != 0) return;
  packed_position avatar_packed;
  pack_area_position(avatar, avatar_packed);
  for (size_t i = list->size(); i-- > 0;) {
    const blocking_entry& e = (*list)[i];
    if (!(e.flags & BLOCKING_HOLDS_CAMERA) || !is_inside_blocking(e, avatar)) continue;
    world_position camera = avatar;
    camera.x += offset.x, camera.y += offset.y, camera.z += offset.z;
    if (normalize_world_position(camera) != 0 || is_inside_blocking(e, camera)) continue;
    packed_position camera_packed;
    pack_area_position(camera, camera_packed);
    float t = 0;
    if (!blocking_exit_fraction(t, e, camera_packed, avatar_packed)) continue;
    const float height = offset.y;
    offset.x *= t, offset.y *= t, offset.z *= t;
    if (height > 0) {
      offset.y = std::fmax(offset.y, std::fmin(height, BLOCKED_HEIGHT));
    } else {
      offset.y = std::fmin(offset.y, std::fmax(height, -BLOCKED_HEIGHT));
    }
  }
}

// Step 14's kick: the deltas shrink by one radian per second of frame time.
void decay_kick(float elapsed_s) {
  camera_kick& k = state.kick;
  if (!k.active) return;
  const float magnitude = std::sqrt(k.yaw * k.yaw + k.pitch * k.pitch);
  if (elapsed_s > magnitude || magnitude == 0.0f || !std::isfinite(magnitude)) {
    k.yaw = k.pitch = 0;
    k.active = false;
    return;
  }
  const float f = 1.0f - elapsed_s / magnitude;
  k.yaw *= f;
  k.pitch *= f;
}

void publish_eye() {
  checked_lock hold(camera_lock);
  published.eye = state.eye;
  published.eye_copy = published.eye;
}

float yaw_of(const quaternion& q) {
  double yaw, pitch, roll;
  quaternion_to_euler(q, yaw, pitch, roll);
  return float(yaw);
}

}  // namespace

void set_camera_hooks(const camera_hooks& h) { hooks = h; }

camera_placement_state& camera_placement() { return state; }

void reset_camera_placement() {
  state = camera_placement_state{};
  fine_movement = false;
  {
    checked_lock hold(camera_lock);
    published = published_camera{};
  }
  // A new world starts from the reset view, as a teleport does.
  set_camera_command(CAMERA_RESET);
}

world_position published_camera_eye() {
  checked_lock hold(camera_lock);
  return published.eye_copy;
}

bool camera_reference_point(world_position& out) {
  if (!state.eye_placed) return false;
  out = state.eye;
  return true;
}

bool camera_reference_area(uint8_t& area_x, uint8_t& area_z, int8_t& level) {
  if (!state.eye_placed) return false;
  area_x = state.eye.area_x, area_z = state.eye.area_z, level = state.eye.level;
  return true;
}

void update_camera_placement() {
  const camera_settings s = settings();
  take_followed_avatar();
  take_input_angles();

  // 1. Focus.
  if (state.pending_focus != CAMERA_NO_FOCUS) {
    state.focus_avatar = state.pending_focus;
    state.focus_offset = {0, 0, 0};
    state.pending_focus = CAMERA_NO_FOCUS;
  }
  if (state.focus_avatar != CAMERA_NO_FOCUS) {
    if (vector_length(state.focus_offset) > CAMERA_FOCUS_RELEASE || state.focus_lost ||
        !focus_on_avatar(state.focus_avatar))
      release_focus();
  }

  // 2. dt. The first frame after a reset has no previous one to count from.
  const uint32_t now = frame_tick_now();
  const uint32_t elapsed_ms = state.timer_started ? now - state.frame_timer : 0;
  float dt = 0;
  bool skipped = false;
  if (state.skip_frames > 0) {
    --state.skip_frames;
    skipped = true;
  } else {
    dt = float(elapsed_ms) * DT_PER_MS;
  }
  state.frame_timer = now;
  state.timer_started = true;

  // 3. Base orientation.
  quaternion seat_base;
  if (seat_base_orientation(seat_base)) state.base_orientation = seat_base;
  quaternion_to_matrix(state.base_orientation, state.base_matrix);

  // 4. Commands 1 to 6.
  const int32_t command = current_command();
  switch (command) {
    case CAMERA_RESET:
      reset_view(s);
      break;
    case CAMERA_TO_AVATAR:
      shift_camera_to_avatar();
      break;
    case CAMERA_YAW_LEFT:
    case CAMERA_YAW_RIGHT:
      state.yaw += (command == CAMERA_YAW_LEFT ? KEY_TURN_RATE : -KEY_TURN_RATE) * dt;
      if (state.yaw > PI_F) state.yaw -= 2 * PI_F;
      if (state.yaw < -PI_F) state.yaw += 2 * PI_F;
      break;
    case CAMERA_PITCH_UP:
    case CAMERA_PITCH_DOWN:
      state.pitch = clamp_pitch(state.pitch +
                                (command == CAMERA_PITCH_UP ? KEY_TURN_RATE : -KEY_TURN_RATE) * dt);
      break;
    default:
      break;
  }

  // 5. The angle limits.
  if (s.options & CAMERA_OPTION_LIMIT_ANGLES) {
    state.yaw = clamp_to_half_angle(state.yaw, s.angle_limit);
    state.pitch = clamp_to_half_angle(state.pitch, s.angle_limit);
  }

  // 6. The wheel.
  const int32_t steps = take_mouse_wheel_steps();
  if (steps != 0)
    state.pitch = clamp_pitch(state.pitch + float(steps) * s.wheel_sensitivity * WHEEL_TURN);

  // 7. Pan and the target distance.
  const bool fine = fine_movement.load();
  float distance = camera_distance();
  const float cy = std::cos(state.yaw), sy = std::sin(state.yaw);
  const float cp = std::cos(state.pitch), sp = std::sin(state.pitch);
  float v = (0.025f * distance + 50.0f) * dt;
  if (fine) v *= FINE_FACTOR;
  const vector3 side{cy, 0, -sy}, up{sp * sy, cp, sp * cy};
  switch (command) {
    case CAMERA_PAN_LEFT:
      add_scaled(state.focus_offset, side, -v);
      break;
    case CAMERA_PAN_RIGHT:
      add_scaled(state.focus_offset, side, v);
      break;
    case CAMERA_PAN_UP:
      add_scaled(state.focus_offset, up, v);
      break;
    case CAMERA_PAN_DOWN:
      add_scaled(state.focus_offset, up, -v);
      break;
    case CAMERA_TO_TARGET_DISTANCE: {
      const float step = std::trunc(target_distance.load() - distance);
      if (step == 0.0f) {
        finish_command(CAMERA_TO_TARGET_DISTANCE);
      } else {
        const float clamped = std::fmax(-STEP_TOWARD_TARGET, std::fmin(step, STEP_TOWARD_TARGET));
        distance = store_camera_distance(
            std::fmax(0.0f, std::fmin(distance + clamped, CAMERA_DISTANCE_MAX)));
      }
      break;
    }
    default:
      break;
  }

  // 8. Shake.
  float shake_x, shake_y;
  shake_step(now, shake_x, shake_y);
  add_scaled(state.focus_offset, side, shake_x);
  add_scaled(state.focus_offset, up, shake_y);

  // 9. The mouse drag.
  int32_t drag_x = 0, drag_y = 0;
  if (take_mouse_drag(drag_x, drag_y)) {
    float k = (0.025f * distance + 50.0f) * DRAG_FACTOR;
    if (fine) k *= FINE_FACTOR;
    const float a = float(drag_x) * k, b = float(drag_y) * k;
    state.focus_offset.x += a * cy + b * sp * sy;
    state.focus_offset.y += b * cp;
    state.focus_offset.z += b * sp * cy - a * sy;
  }

  // 10. The zoom push.
  if (state.zoom_push != 0.0f) {
    const float z = state.zoom_push;
    state.focus_offset.x += z * cp * sy;
    state.focus_offset.y -= z * sp;
    state.focus_offset.z += z * cp * cy;
    state.zoom_push = 0;
  }

  // 11. Back-off.
  const float z = -distance;
  const vector3 w{z * cp * sy, -z * sp, z * cp * cy};
  vector3 offset{state.focus_offset.x + w.x, state.focus_offset.y + w.y,
                 state.focus_offset.z + w.z};
  vector_transform3(w, state.base_matrix, state.back_off);

  // 12. Placement.
  quaternion frame_rotation = state.base_orientation;
  if (first_person(s)) {
    limit_camera_distance(offset);
    first_person_offset(offset, frame_rotation);
    state.focus_avatar = CAMERA_NO_FOCUS;
  } else {
    vector3 turned;
    vector_transform3(offset, state.base_matrix, turned);
    offset = turned;
    if (state.focus_avatar != CAMERA_NO_FOCUS) add_scaled(offset, state.focus_target, 1.0f);
    limit_camera_distance(offset);
  }

  // 13. Camera-blocking volumes.
  const world_position& own = own_position();
  keep_inside_blockings(own, offset);

  // 14. The eye.
  world_position eye = own;
  eye.x += offset.x, eye.y += offset.y, eye.z += offset.z;
  quaternion angles, orientation;
  quaternion_from_euler(double(state.yaw + state.kick.yaw), double(state.pitch + state.kick.pitch),
                        0.0, angles);
  // An all-zero base stands for no rotation, as its matrix does.
  const quaternion& q = frame_rotation;
  if (q.x == 0 && q.y == 0 && q.z == 0 && q.w == 0) {
    orientation = angles;
  } else {
    quaternion_multiply(q, angles, orientation);
  }
  eye.orientation = orientation;
  quaternion_to_matrix(orientation, eye.orientation_matrix);
  if (normalize_world_position(eye) == 0) {
    state.eye = eye;
    state.eye_placed = true;
  } else {
    trace_printf("warning: camera eye not finite - kept where it was\n");
  }
  decay_kick(skipped ? 0.0f : float(elapsed_ms) * 0.001f);

  // 15. The renderer.
  const uint8_t mode = hooks.renderer_mode ? hooks.renderer_mode() : 0;
  if (mode != 2)
    render_set_camera({state.eye.x, state.eye.y, state.eye.z}, state.eye.orientation,
                      state.back_off);

  // 16. Heading outputs.
  state.heading = yaw_of(own.orientation);
  state.heading_and_yaw = state.heading + state.yaw;
  state.heading_pitch = state.pitch;

  // 17. Publish.
  publish_eye();
}

bool focus_on_avatar(uint16_t avatar_id) {
  world_position other;
  if (!get_avatar_world_position(other, avatar_id)) return false;
  world_position& own = own_motion().working;
  if (invisible()) {
    world_position moved = own;
    moved.x = other.x, moved.y = other.y, moved.z = other.z;
    moved.area_x = other.area_x, moved.area_z = other.area_z, moved.level = other.level;
    place_own_avatar(moved);
  }
  vector3 origin;
  area_position_difference(other.area_x, other.area_z, own.area_x, own.area_z, other.level,
                           own.level, origin);
  state.focus_target = {
      origin.x + other.x - own.x,
      origin.y + other.y - own.y + (get_avatar_shape_scale(avatar_id) * 1440.0f - 900.0f),
      origin.z + other.z - own.z};
  return true;
}

void request_camera_focus(uint16_t avatar_id) {
  state.pending_focus = avatar_id;
  state.focus_lost = false;
}

void lose_camera_focus_if_on_avatar() {
  if (state.focus_avatar != CAMERA_NO_FOCUS) state.focus_lost = true;
}

void limit_camera_distance(vector3& v) {
  if (hooks.camera_detached && hooks.camera_detached()) return;
  const camera_settings s = settings();
  float limit = CAMERA_EYE_LIMIT;
  if (s.options & CAMERA_OPTION_LIMIT_DISTANCE)
    limit = std::fmin(limit, s.distance_limit * 1000.0f);
  if (!(limit >= 0.0f)) limit = 0.0f;  // a setting that is not a number holds the eye at the avatar
  const float length = vector_length(v);
  if (length > limit) vector_scale(v, limit / length, v);
}

bool camera_focus_point(packed_position& out) {
  world_position own;
  if (!own_position_in_area(own)) return false;
  pack_area_position(own, out);
  vector3 v;
  vector_transform3(state.focus_offset, state.base_matrix, v);
  if (state.focus_avatar != CAMERA_NO_FOCUS) add_scaled(v, state.focus_target, 1.0f);
  const float c[3] = {v.x, v.z, v.y};  // the word order
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(c[i])) return false;
    out.word[i] += uint32_t(int32_t(std::trunc(c[i])) * 256);
  }
  return true;
}

void turn_camera_yaw(float delta) { state.yaw += delta; }

void aim_camera_at(const packed_position& target) {
  world_position own;
  if (!own_position_in_area(own)) return;
  packed_position working;
  pack_area_position(own, working);
  const vector3 d = packed_difference(target, working);
  // Without a seat orientation the camera's current base frame stands.
  quaternion q = state.base_orientation;
  (void)seat_base_orientation(q);
  matrix3 back;
  conjugate_matrix(q, back);
  vector_transform3(d, back, state.focus_offset);
  state.focus_avatar = CAMERA_NO_FOCUS;
}

void shift_camera_to_avatar() {
  world_position stand_up;
  if (!stand_up_position(stand_up)) return;
  world_position own;
  if (!own_position_in_area(own) || normalize_world_position(stand_up) != 0) return;
  packed_position a, b;
  pack_area_position(stand_up, a);
  pack_area_position(own, b);
  const vector3 d = packed_difference(a, b);
  add_scaled(state.focus_offset, d, 1.0f);
  stand_up.x -= d.x, stand_up.y -= d.y, stand_up.z -= d.z;
  if (normalize_world_position(stand_up) == 0) replace_stand_up_position(stand_up);
}

bool take_mouse_drag(int32_t& dx, int32_t& dy) { return take_camera_pan(dx, dy); }

void set_camera_command(int32_t command) {
  checked_lock hold(seat_state_lock);
  seat.camera_command = command;
}

void set_camera_fine_movement(bool fine) { fine_movement = fine; }

void set_camera_target_distance(float mm) {
  if (!std::isfinite(mm)) {
    trace_printf("warning: camera target distance not finite - refused\n");
    return;
  }
  target_distance = std::fmax(0.0f, std::fmin(mm, CAMERA_DISTANCE_MAX));
}

bool camera_fine_movement() { return fine_movement.load(); }

void set_camera_yaw_from_input(float radians) {
  if (!std::isfinite(radians)) return;
  checked_lock hold(camera_lock);
  published.pending_yaw = radians;
  published.yaw_pending = true;
}

void set_camera_pitch_from_input(float radians) {
  if (!std::isfinite(radians)) return;
  checked_lock hold(camera_lock);
  published.pending_pitch = clamp_pitch(radians);
  published.pitch_pending = true;
}

float camera_yaw_for_input() {
  checked_lock hold(camera_lock);
  return published.yaw_pending ? published.pending_yaw : state.yaw;
}

float camera_pitch_for_input() {
  checked_lock hold(camera_lock);
  return published.pitch_pending ? published.pending_pitch : state.pitch;
}

int32_t find_attachment_part_position(uint32_t attachment_id, uint32_t part, float position[3],
                                      float first_axis[3]) {
  std::memset(position, 0, 3 * sizeof(float));
  std::memset(first_axis, 0, 3 * sizeof(float));
  const uint16_t avatar_id = uint16_t(attachment_id >> 8);
  const uint32_t slot = attachment_id & 31;
  const client_avatar_entry* e = find_avatar(avatar_id);
  if (!e || e->leaving) return -2;
  const avatar_attachment_slot& s = e->attachments[slot];
  if (!s.object || !hooks.attachment_part_transform) return -1;
  matrix4 m = e->world_matrix;
  vector3 origin;
  area_position_difference(uint8_t(e->area_key), uint8_t(e->area_key >> 8), state.eye.area_x,
                           state.eye.area_z, e->level, state.eye.level, origin);
  m.m[3][0] += origin.x, m.m[3][1] += origin.y, m.m[3][2] += origin.z;
  vector3 axis, at;
  if (!hooks.attachment_part_transform(axis, at, part, *s.object, e->joint_frames, m, avatar_id))
    return -1;
  position[0] = at.x, position[1] = at.y, position[2] = at.z;
  first_axis[0] = axis.x, first_axis[1] = axis.y, first_axis[2] = axis.z;
  return 0;
}

int32_t find_object_part_matrix(uint32_t object_id, uint32_t part, float matrix[16]) {
  std::memset(matrix, 0, 16 * sizeof(float));
  uint16_t area_key = 0, slot = 0;
  if (find_object_world_position(object_id, area_key, slot) != 0) return -1;
  const world_area area{uint8_t(area_key), uint8_t(area_key >> 8)};
  const int index = find_scene_area_index(area);
  if (index < 0) return -1;
  const scene_area_record& a = scene_area_at(index);
  if (slot >= a.objects.size()) return -1;
  const scene_object& o = a.objects[slot];
  if (!o.loaded) return -1;
  fatal_check(o.object_id == object_id, "object location map out of step with the scene areas");
  if (int32_t(part) < 0 || size_t(int32_t(part)) >= o.parts.size()) return -1;
  std::memcpy(matrix, &o.parts[part].model.m[0][0], 16 * sizeof(float));
  vector3 origin;
  area_position_difference(area.area_x, area.area_z, state.eye.area_x, state.eye.area_z, o.level,
                           state.eye.level, origin);
  matrix[12] += origin.x, matrix[13] += origin.y, matrix[14] += origin.z;
  if (o.shape_flags != 0 && (!o.motion || !o.motion->vehicle)) return -1;
  return 0;
}

bool followed_attachment_pair(uint32_t id, uint32_t part, uint8_t area_x, uint8_t area_z,
                              int8_t level, float position[3], float second[3]) {
  if (find_attachment_part_position(id, part, position, second) != 0) return false;
  vector3 origin;
  area_position_difference(state.eye.area_x, state.eye.area_z, area_x, area_z, state.eye.level,
                           level, origin);
  position[0] += origin.x, position[1] += origin.y, position[2] += origin.z;
  return true;
}

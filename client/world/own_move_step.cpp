// The own-move step: the own avatar's state built, shown and sent.
#include "client/world/own_move_step.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "client/world/avatar_list.h"
#include "client/world/avatar_messages.h"
#include "client/world/own_motion.h"
#include "client/world/scene_world.h"
#include "client/world/world_tables.h"
#include "core/checksums.h"
#include "core/little_endian.h"
#include "core/trace.h"

namespace {

own_move_step_hooks hooks;
own_move_frame frame;  // render thread
std::atomic<bool> carrier_property{false};

constexpr double HEADING_UNITS_PER_RADIAN = 10430.378350470453;  // 65536 / 2 pi
constexpr int SEAT_FIELDS_AT = avatar_state_at::CARRIER_OFFSET;  // offset, rotation, object, part
constexpr int SEAT_FIELDS_SIZE = avatar_state_at::FLAGS - avatar_state_at::CARRIER_OFFSET;
// Beyond this a seat's coordinate is not a place in the grid.
constexpr double SEAT_COORDINATE_LIMIT = 1.0e12;

uint32_t now_ms() { return hooks.tick ? hooks.tick() : 0; }

// Once per run of refused frames, so a stuck value does not flood the trace.
void refuse(const char* what) {
  if (!frame.refusing) trace_printf("warning: own move: %s cannot be packed - last state kept\n", what);
  frame.refusing = 1;
}

// A copy brought into its area; false when a coordinate is not finite.
bool packable(const world_position& in, world_position& out) {
  out = in;
  return normalize_world_position(out) == 0;
}

float yaw_of(const quaternion& q) {
  double yaw, pitch, roll;
  quaternion_to_euler(q, yaw, pitch, roll);
  return float(yaw);
}

void write_position(avatar_state& s, const world_position& p) {
  pack_position_and_angle(p, s.bytes + avatar_state_at::POSITION);
}

void place_working_from(const avatar_state& s, world_position& working) {
  set_avatar_position_from_server(working, s.bytes + avatar_state_at::POSITION);
  if (hooks.set_working_position) hooks.set_working_position(working);
}

bool same_seat(const avatar_state& a, const avatar_state& b) {
  return std::memcmp(a.bytes + SEAT_FIELDS_AT, b.bytes + SEAT_FIELDS_AT, SEAT_FIELDS_SIZE) == 0;
}

// Camera command 2 (a stand-up): the camera keeps its place once, and the
// command is done.
void take_stand_up_command() {
  if (frame.seat_copy.camera_command != CAMERA_COMMAND_STAND_UP) return;
  if (hooks.shift_camera_to_avatar) hooks.shift_camera_to_avatar();
  frame.seat_copy.camera_command = 0;
  checked_lock hold(seat_state_lock);
  if (seat.camera_command == CAMERA_COMMAND_STAND_UP) seat.camera_command = 0;
}

// One coordinate of a seat in whole millimetres, rounded, with its address
// byte stepped by the whole areas it lies beyond.
uint32_t whole_word(double mm, uint8_t address) {
  double r = std::nearbyint(mm);
  double areas = std::floor(r / double(AREA_SIZE));
  r -= areas * double(AREA_SIZE);
  address = uint8_t(int64_t(address) + int64_t(std::fmod(areas, 256.0)) + 256);
  return uint32_t(address) << 24 | uint32_t(r) << 8;
}

void mask_coarse(packed_position& p, uint32_t mask) {
  for (uint32_t& w : p.word) w &= mask;
}

bool same_area_bytes(const packed_position& a, const packed_position& b) {
  for (int i = 0; i < 3; ++i)
    if ((a.word[i] ^ b.word[i]) & COARSE_CARRIER_MASK) return false;
  return true;
}

// The state without what moves within an area: position words down to the
// area byte, heading 0.
avatar_state area_view(const avatar_state& s) {
  avatar_state v = s;
  for (int i = 0; i < 3; ++i) {
    const int at = avatar_state_at::POSITION + 4 * i;
    store_u32(v.bytes + at, load_u32(v.bytes + at) & COARSE_CARRIER_MASK);
  }
  store_u16(v.bytes + avatar_state_at::HEADING, 0);
  return v;
}

bool same_state(const avatar_state& a, const avatar_state& b) {
  return std::memcmp(a.bytes, b.bytes, AVATAR_STATE_SIZE) == 0;
}

// Seated: the state from the seat copy; the working position from the seat
// when its object is found. False when the working position cannot be packed.
bool build_seated(avatar_state& s, world_position& working) {
  const seat_state& seat_now = frame.seat_copy.seat;
  for (int i = 0; i < 3; ++i)
    store_u16(s.bytes + avatar_state_at::CARRIER_OFFSET + 2 * i, uint16_t(seat_now.seat_offset[i]));
  store_u64(s.bytes + avatar_state_at::CARRIER_ROTATION, seat_now.seat_rotation);
  store_u32(s.bytes + avatar_state_at::CARRIER_OBJECT, seat_now.seat_object_id);
  s.bytes[avatar_state_at::CARRIER_PART] = seat_now.seat_part;
  s.bytes[avatar_state_at::FLAGS] = uint8_t(STATE_FLAG_SEATED | carrier_flags(seat_now.seat_object_id));
  store_u16(s.bytes + avatar_state_at::ANIMATION, 0);
  world_position packed_working;
  if (same_seat(s, frame.last_state)) {
    if (seat_to_state(s, seat_now)) {
      place_working_from(s, working);
      return true;
    }
    if (!packable(working, packed_working)) return false;
    write_position(s, packed_working);
    return true;
  }
  // A new seat: the camera keeps looking where it looked, turned with the avatar.
  take_stand_up_command();
  packed_position target{};
  const bool have_target = hooks.camera_focus_point && hooks.camera_focus_point(target);
  const float h1 = yaw_of(working.orientation);
  if (seat_to_state(s, seat_now)) {
    place_working_from(s, working);
    const float h2 = yaw_of(working.orientation);
    if (hooks.turn_camera_yaw && std::isfinite(h1 - h2)) hooks.turn_camera_yaw(h1 - h2);
    if (have_target && hooks.aim_camera_at) hooks.aim_camera_at(target);
    return true;
  }
  if (!packable(working, packed_working)) return false;
  write_position(s, packed_working);
  return true;
}

bool in_int16_range(const float v[3]) {
  for (int i = 0; i < 3; ++i)
    if (!(v[i] >= CARRIER_OFFSET_MIN && v[i] <= CARRIER_OFFSET_MAX)) return false;  // NaN too
  return true;
}

bool finite_rotation(const quaternion& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// Standing, on a carrier or not: the working position and the motion's
// animation code; a carrier in reach of the int16 offset is named.
bool build_standing(avatar_state& s, const own_move_input& in, const world_position& working) {
  if (in.on_carrier) take_stand_up_command();
  world_position p;
  if (!packable(working, p)) return false;
  write_position(s, p);
  store_u16(s.bytes + avatar_state_at::ANIMATION, in.animation_code);
  if (!in.on_carrier || !in_int16_range(in.carrier_offset) || !finite_rotation(in.carrier_rotation))
    return true;
  store_u32(s.bytes + avatar_state_at::CARRIER_OBJECT, in.carrier_object_id);
  s.bytes[avatar_state_at::CARRIER_PART] = uint8_t(in.carrier_part);
  s.bytes[avatar_state_at::FLAGS] = carrier_flags(in.carrier_object_id);
  const int order[3] = {0, 2, 1};  // x, z, y
  for (int i = 0; i < 3; ++i)
    store_u16(s.bytes + avatar_state_at::CARRIER_OFFSET + 2 * i,
              uint16_t(int16_t(std::lrint(in.carrier_offset[order[i]]))));
  uint64_t code;
  quaternion_compress(in.carrier_rotation, code);
  store_u64(s.bytes + avatar_state_at::CARRIER_ROTATION, code);
  return true;
}

void apply_current_domain(world_area area) {
  set_collision_reference_area(area);
  const int i = find_area_index(area);
  if (i >= 0) set_current_domain(client_area_at(i).domain);
}

void apply_target_domain(world_area area) {
  set_scene_reference_area(area);
  const int i = find_scene_area_index(area);
  if (i >= 0) set_target_domain(scene_area_at(i).domain);
}

void send_move(const avatar_state& s, const packed_position& coarse) {
  const uint32_t checksum = own_move_checksum(s, coarse);
  const uint32_t now = now_ms();
  checked_lock hold(seat_state_lock);
  own_move.awaiting_ack = 1;
  own_move.retry_time = now + OWN_MOVE_RESEND_MS;
  own_move.checksum = checksum;
  own_move.state = s;
  store_packed_position(coarse, own_move.coarse_position);
  my_avatar_move_job();
}

}  // namespace

void set_own_move_step_hooks(const own_move_step_hooks& h) { hooks = h; }

void update_my_avatar_and_send_moves() {
  if (!own_move_switch) return;
  {
    checked_lock hold(seat_state_lock);
    frame.seat_copy = seat;
  }
  if (hooks.invisible && hooks.invisible()) {
    const uint32_t now = now_ms();
    if (uint32_t(now - frame.throttle_time) < INVISIBLE_MOVE_PERIOD_MS) return;
    frame.throttle_time = now;
  }
  own_move_input in;
  if (!hooks.read_motion || !hooks.read_motion(in)) return;

  avatar_state s{};
  world_position working = in.working;
  const bool built = frame.seat_copy.seat.seated ? build_seated(s, working) : build_standing(s, in, working);
  if (!built) {
    refuse("the working position");
    return;
  }
  carrier_property = (s.bytes[avatar_state_at::FLAGS] & STATE_FLAG_CARRIER_ANIMATED) != 0;

  world_position reference = working;
  if (hooks.scene_reference_point && !hooks.scene_reference_point(reference)) reference = working;
  world_position reference_in_area, working_in_area;
  if (!packable(reference, reference_in_area) || !packable(working, working_in_area)) {
    refuse("the scene reference point");
    return;
  }
  frame.refusing = 0;
  packed_position coarse;
  pack_area_position(reference_in_area, coarse);
  const bool carried = avatar_state_field<uint32_t>(s, avatar_state_at::CARRIER_OBJECT) != 0;
  mask_coarse(coarse, carried ? COARSE_CARRIER_MASK : COARSE_POSITION_MASK);

  const bool state_changed = !same_state(s, frame.last_state);
  const bool coarse_changed = std::memcmp(&coarse, &frame.last_coarse, sizeof coarse) != 0;
  if (!state_changed && !coarse_changed) return;

  if (state_changed) {
    uint16_t own_id = 0xFFFF;  // no session: nobody to show
    if (hooks.own_avatar_id && hooks.own_avatar_id(own_id)) post_avatar_state(s, own_id);
    post_avatar_list_own_position(s.bytes + avatar_state_at::POSITION, own_id);
  }
  const world_area area{working_in_area.area_x, working_in_area.area_z};
  if (world_area_key(area) != world_area_key(frame.last_area) || frame.force_current_domain) {
    frame.last_area = area;
    apply_current_domain(area);
    frame.force_current_domain = 0;
  }
  const bool area_bytes_changed = !same_area_bytes(coarse, frame.last_coarse);
  if (area_bytes_changed || frame.force_target_domain) {
    apply_target_domain({uint8_t(coarse.word[0] >> 24), uint8_t(coarse.word[1] >> 24)});
    frame.force_target_domain = 0;
  }
  if (!carried || !same_state(area_view(s), area_view(frame.last_state)) || area_bytes_changed)
    send_move(s, coarse);
  frame.last_state = s;
  frame.last_coarse = coarse;
}

bool seat_to_state(avatar_state& out, const seat_state& seat_now) {
  {
    checked_lock hold(seat_state_lock);
    if (seat.driving_grace > 0) --seat.driving_grace;
  }
  // During the driving grace a failed lookup has only zeroed outputs, which
  // would put the avatar at the grid's origin: it is not placed either way.
  uint16_t area_key = 0, slot = 0;
  uint32_t object_id = 0;
  quaternion part_rotation;
  matrix4 m;
  int8_t level = 0;
  if (find_object_world_position(seat_now.seat_object_id, area_key, slot) != 0 ||
      find_part_transform(object_id, part_rotation, &m.m[0][0], level, seat_now.seat_part, slot,
                          area_key) != 0)
    return false;
  const vector4 offset{float(seat_now.seat_offset[0]), float(seat_now.seat_offset[2]),
                       float(seat_now.seat_offset[1]), 1.0f};
  vector4 at;
  multiply_vec4_by_matrix(offset, m, at);
  quaternion seat_rotation, rotation;
  unpack_rotation(seat_now.seat_rotation, seat_rotation);
  quaternion_multiply(part_rotation, seat_rotation, rotation);
  const double c[3] = {at.x, at.z, at.y};  // the word order
  for (double v : c) {
    if (!(std::fabs(v) < SEAT_COORDINATE_LIMIT) || !finite_rotation(rotation)) {
      trace_printf("warning: seat object %u gives no finite place - not placed\n",
                   unsigned(seat_now.seat_object_id));
      return false;
    }
  }
  const uint8_t address[3] = {uint8_t(area_key & 0xFF), uint8_t(area_key >> 8), uint8_t(level)};
  for (int i = 0; i < 3; ++i)
    store_u32(out.bytes + avatar_state_at::POSITION + 4 * i, whole_word(c[i], address[i]));
  const double units = std::nearbyint(double(yaw_of(rotation)) * HEADING_UNITS_PER_RADIAN);
  store_u16(out.bytes + avatar_state_at::HEADING, uint16_t(int32_t(units)));
  return true;
}

uint8_t carrier_flags(uint32_t object_id) {
  if (object_id == 0) return 0;
  uint16_t area_key, slot;
  if (find_object_world_position(object_id, area_key, slot) != 0) return 0;
  const scene_object* o = scene_object_at({uint8_t(area_key & 0xFF), uint8_t(area_key >> 8)}, slot);
  if (!o || !o->loaded || o->object_id != object_id) return 0;
  return uint8_t((o->motion ? STATE_FLAG_CARRIER_MOVES : 0) |
                 (o->animation ? STATE_FLAG_CARRIER_ANIMATED : 0));
}

void pack_position_and_angle(const world_position& p, uint8_t out[POSITION_AND_HEADING_SIZE]) {
  constexpr float top = 65535.9921875f;  // the largest float below one area
  auto held = [](float v) { return std::isfinite(v) ? (v < 0 ? 0.0f : v > top ? top : v) : 0.0f; };
  world_position q = p;
  q.x = held(p.x), q.y = held(p.y), q.z = held(p.z);
  packed_position packed;
  pack_area_position(q, packed);
  store_packed_position(packed, out);
  const float yaw = yaw_of(p.orientation);
  const double units = std::isfinite(yaw) ? double(yaw) * HEADING_UNITS_PER_RADIAN : 0.0;
  store_u16(out + PACKED_POSITION_SIZE, uint16_t(uint32_t(int32_t(units))));
}

void set_avatar_position_from_server(world_position& out,
                                     const uint8_t position_and_heading[POSITION_AND_HEADING_SIZE]) {
  unpack_world_position(load_packed_position(position_and_heading), out);
  const uint16_t heading = load_u16(position_and_heading + PACKED_POSITION_SIZE);
  heading_to_direction(out.orientation, float(double(int16_t(heading)) / HEADING_UNITS_PER_RADIAN));
  quaternion_to_matrix(out.orientation, out.orientation_matrix);
}

void heading_to_direction(quaternion& out, float angle) {
  const double half = double(angle) / 2;
  out = {0.0f, float(std::sin(half)), 0.0f, float(std::cos(half))};
}

uint32_t own_move_checksum(const avatar_state& state, const packed_position& coarse) {
  uint8_t bytes[PACKED_POSITION_SIZE];
  store_packed_position(coarse, bytes);
  uint32_t c = 1;
  adler32_update(c, std::span<const uint8_t>(state.bytes, AVATAR_STATE_SIZE));
  adler32_update(c, std::span<const uint8_t>(bytes, sizeof bytes));
  return c;
}

const own_move_frame& own_move_frame_record() { return frame; }
bool own_carrier_property() { return carrier_property; }

void clear_own_move_frame() {
  frame = own_move_frame{};
  carrier_property = false;
}

bool read_own_motion_for_moves(own_move_input& out) {
  const own_motion_state& m = own_motion();
  out.working = m.working;
  out.animation_code = m.animation_code;
  out.on_carrier = m.on_carrier;
  out.carrier_object_id = m.carrier_object_id;
  out.carrier_part = m.carrier_part;
  std::memcpy(out.carrier_offset, m.carrier_offset, sizeof out.carrier_offset);
  out.carrier_rotation = m.carrier_rotation;
  return true;
}

void set_own_motion_working_position(const world_position& p) { own_motion().working = p; }

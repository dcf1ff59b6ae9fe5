// The avatar, seat and vehicle events and the records they leave.
#include "client/world/avatar_events.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "client/world/avatar_messages.h"
#include "client/world/own_moves.h"
#include "client/world/scene_world.h"
#include "client/world/vehicle_state.h"
#include "client/world/world_tables.h"
#include "core/float_convert.h"
#include "core/little_endian.h"
#include "core/thread_owner.h"
#include "core/trace.h"

namespace {

avatar_event_hooks hooks;

checked_mutex push_lock;
float own_push[3] KEROVA_GUARDED_BY(push_lock) = {};
uint8_t own_push_clamp KEROVA_GUARDED_BY(push_lock) = 1;

checked_mutex vehicle_push_lock;
float vehicle_linear[3] KEROVA_GUARDED_BY(vehicle_push_lock) = {};
float vehicle_angular[3] KEROVA_GUARDED_BY(vehicle_push_lock) = {};

checked_mutex blocking_list_lock;
std::shared_ptr<const blocking_list> blockings KEROVA_GUARDED_BY(blocking_list_lock);
std::atomic<uint32_t> blocking_flags{0};

checked_mutex earthquake_lock;
earthquake_state earthquake KEROVA_GUARDED_BY(earthquake_lock);

checked_mutex area_information_lock;
std::vector<uint8_t> area_information KEROVA_GUARDED_BY(area_information_lock);

// Beside the seat record, under its lock.
world_position stand_up KEROVA_GUARDED_BY(seat_state_lock){};
bool stand_up_set KEROVA_GUARDED_BY(seat_state_lock) = false;

uint32_t now_ms() {
  if (hooks.tick) return hooks.tick();
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void drop(uint8_t channel, int32_t session, const char* what, uint32_t value) {
  trace_printf("channel=%u  session=%d : warning: %s %u out of range - dropped\n",
               unsigned(channel), session, what, value);
}

bool all_finite(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Pushes relay other clients' numbers: a velocity past this (mm/s, each
// axis) is no push the physics can take, however its clamp byte reads.
constexpr float PUSH_SPEED_MAX = 1.0e6f;
bool within_push_speed(const float v[3]) {
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(v[i]) <= PUSH_SPEED_MAX)) return false;
  return true;
}

// A vehicle push is another driver's impulse n x dot(v, n) x mass and its
// contact point in millimetres from our vehicle's centre. The parameter block
// holds mass to 10^8, a speed past the avatar bound above is none a vehicle
// reaches, and the sender forms the point from an int32 packed-word
// difference / 256: nothing larger comes from a real client.
constexpr float VEHICLE_IMPULSE_MAX = VEHICLE_FLOAT_MAX * PUSH_SPEED_MAX;
constexpr float VEHICLE_POINT_MAX = 2147483648.0f / 256.0f;
// Each component of point x impulse is two such products.
constexpr float VEHICLE_TURN_MAX = 2.0f * VEHICLE_POINT_MAX * VEHICLE_IMPULSE_MAX;

bool within(const float* v, int n, float bound) {
  for (int i = 0; i < n; ++i)
    if (!(std::fabs(v[i]) <= bound)) return false;
  return true;
}

void load_floats(const uint8_t* at, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = load_f32(at + 4 * i);
}

avatar_message message_of(uint32_t kind, avatar_event_job job) {
  avatar_message m;
  m.kind = kind;
  m.avatar_id = load_u16(job.data() + 4);
  return m;
}

// Metres to whole millimetres, rounded, held to the int16 range.
int16_t seat_offset_mm(float metres) {
  int32_t mm = saturate_to_int32(std::round(static_cast<long double>(metres) * 1000.0L));
  if (mm > INT16_MAX) mm = INT16_MAX;
  if (mm < INT16_MIN) mm = INT16_MIN;
  return int16_t(mm);
}

constexpr double DEGREE = 0.017453292519943295;

// The object's packed position in millimetres, relative to the object, in
// its own frame and in metres (x, y, z).
void to_object_frame(const packed_position& point, const packed_position& object,
                     const quaternion& inverse, vector3& out) {
  auto delta = [&](int w) { return float(int32_t(point.word[w] - object.word[w]) >> 8); };
  vector3 d{delta(0), delta(2), delta(1)};
  matrix3 m;
  quaternion_to_matrix(inverse, m);
  vector3 r;
  vector_transform3(d, m, r);
  out = {r.x * 0.001f, r.y * 0.001f, r.z * 0.001f};
}

bool object_frame(const blocking_entry& entry, packed_position& position, quaternion& inverse) {
  uint64_t code;
  if (find_object_or_clear(code, position, entry.object_id) < 0) return false;
  quaternion q;
  unpack_rotation(code, q);
  quaternion_conjugate(q, inverse);
  return true;
}

// The box pairs d.x with its first component, d.z with its second, d.y
// with its third.
float along(const vector3& v, int box_axis) {
  return box_axis == 0 ? v.x : box_axis == 1 ? v.z : v.y;
}

}  // namespace

blocking_entry load_blocking_entry(const uint8_t* b) {
  blocking_entry e;
  e.object_id = load_u32(b);
  std::memcpy(e.kept, b + 4, 8);
  e.flags = load_u32(b + 12);
  load_floats(b + 16, e.minimum, 3);
  load_floats(b + 28, e.maximum, 3);
  return e;
}

void set_avatar_event_hooks(const avatar_event_hooks& h) { hooks = h; }
const avatar_event_hooks& current_avatar_event_hooks() { return hooks; }

// ---- Channel 0 ----------------------------------------------------------------

int treat_event_push_avatar(uint8_t channel, int32_t session, avatar_event_job job) {
  if (hooks.is_user_blocked && hooks.is_user_blocked(job.data() + 4)) return 0;
  float v[3];
  load_floats(job.data() + 20, v, 3);
  if (!all_finite(v, 3)) {
    trace_printf("channel=%u  session=%d : warning: push of a non-finite velocity - dropped\n",
                 unsigned(channel), session);
    return 0;
  }
  if (!within_push_speed(v)) {
    trace_printf("channel=%u  session=%d : warning: push beyond %g mm/s - dropped\n",
                 unsigned(channel), session, double(PUSH_SPEED_MAX));
    return 0;
  }
  bool kept;
  {
    checked_lock hold(push_lock);
    float sum[3];
    for (int i = 0; i < 3; ++i) sum[i] = own_push[i] + v[i];
    kept = within_push_speed(sum);
    if (kept) {
      std::memcpy(own_push, sum, sizeof sum);
      own_push_clamp &= job[32];
    }
  }
  if (!kept)
    trace_printf("channel=%u  session=%d : warning: pushes beyond %g mm/s together - dropped\n",
                 unsigned(channel), session, double(PUSH_SPEED_MAX));
  return 0;
}

int treat_event_push_vehicle(uint8_t channel, int32_t session, avatar_event_job job) {
  float impulse[3], point[3];
  load_floats(job.data() + 4, impulse, 3);
  load_floats(job.data() + 16, point, 3);
  if (!all_finite(impulse, 3) || !all_finite(point, 3)) {
    trace_printf("channel=%u  session=%d : warning: vehicle push not finite - dropped\n",
                 unsigned(channel), session);
    return 0;
  }
  if (!within(impulse, 3, VEHICLE_IMPULSE_MAX) || !within(point, 3, VEHICLE_POINT_MAX)) {
    trace_printf("channel=%u  session=%d : warning: vehicle push beyond %g or its point beyond %g mm"
                 " - dropped\n",
                 unsigned(channel), session, double(VEHICLE_IMPULSE_MAX), double(VEHICLE_POINT_MAX));
    return 0;
  }
  bool driving;
  {
    checked_lock hold(seat_state_lock);
    driving = seat.seat.driving != 0;
  }
  if (!driving) return 0;
  vector3 p{point[0], point[1], point[2]}, f{impulse[0], impulse[1], impulse[2]}, torque;
  vector_cross(p, f, torque);
  const float turn[3] = {torque.x, torque.y, torque.z};
  bool kept;
  {
    checked_lock hold(vehicle_push_lock);
    float linear[3], angular[3];
    for (int i = 0; i < 3; ++i) {
      linear[i] = vehicle_linear[i] + impulse[i];
      angular[i] = vehicle_angular[i] + turn[i];
    }
    kept = within(linear, 3, VEHICLE_IMPULSE_MAX) && within(angular, 3, VEHICLE_TURN_MAX);
    if (kept) {
      std::memcpy(vehicle_linear, linear, sizeof linear);
      std::memcpy(vehicle_angular, angular, sizeof angular);
    }
  }
  if (!kept)
    trace_printf("channel=%u  session=%d : warning: vehicle pushes beyond %g together - dropped\n",
                 unsigned(channel), session, double(VEHICLE_IMPULSE_MAX));
  return 0;
}

// ---- Channel 2: the area window -----------------------------------------------

int treat_event_get_area_info(uint8_t, int32_t, avatar_event_job job) {
  {
    checked_lock hold(area_information_lock);
    area_information.assign(job.begin(), job.end());
  }
  if (hooks.is_dialog_open && hooks.is_dialog_open(AREA_WINDOW_DIALOG)) {
    if (hooks.post_to_dialog) hooks.post_to_dialog(AREA_WINDOW_DIALOG, AREA_WINDOW_REFRESH_CODE);
  } else if (hooks.open_dialog) {
    hooks.open_dialog(AREA_WINDOW_DIALOG);
  }
  return 0;
}

// ---- Channel 2: the seat -------------------------------------------------------

int treat_event_sit(uint8_t, int32_t, avatar_event_job job) {
  float offset[3], angle[3];
  load_floats(job.data() + 10, offset, 3);
  load_floats(job.data() + 22, angle, 3);
  quaternion q;
  quaternion_from_euler(double(angle[2]) * DEGREE, double(angle[0]) * DEGREE,
                        double(angle[1]) * DEGREE, q);
  uint64_t rotation;
  quaternion_compress(q, rotation);
  uint8_t part = uint8_t(load_u16(job.data() + 8) - 1);
  checked_lock hold(seat_state_lock);
  seat_state& s = seat.seat;
  s.change_number = next_seat_change_number();
  s.seated = 1;
  s.driving = 0;
  s.seat_object_id = load_u32(job.data() + 4);
  s.seat_part = part;
  s.seat_offset[0] = seat_offset_mm(offset[0]);
  s.seat_offset[1] = seat_offset_mm(offset[2]);
  s.seat_offset[2] = seat_offset_mm(offset[1]);
  s.seat_rotation = rotation;
  seat.camera_stability = 0;
  return 0;
}

int treat_event_control_vehicle(uint8_t, int32_t, avatar_event_job job) {
  checked_lock hold(seat_state_lock);
  seat_state& s = seat.seat;
  s.change_number = next_seat_change_number();
  s.driving = uint8_t(job[4] != 0 && s.seated);
  std::memcpy(s.driving_parameters, job.data() + 4, DRIVING_PARAMETERS_SIZE);
  if (s.driving) seat.driving_grace = DRIVING_GRACE_FRAMES;
  return 0;
}

int treat_event_set_camera_stability(uint8_t, int32_t, avatar_event_job job) {
  checked_lock hold(seat_state_lock);
  seat.seat.change_number = next_seat_change_number();
  seat.camera_stability = load_u32(job.data() + 4);
  return 0;
}

int treat_event_unsit(uint8_t, int32_t, avatar_event_job) {
  bool known = hooks.published_position != nullptr;
  world_position published{};
  if (known) {
    uint8_t bytes[POSITION_AND_HEADING_SIZE] = {};
    hooks.published_position(bytes);
    unpack_world_position(load_packed_position(bytes), published);
    double h = double(load_u16(bytes + 12)) * 2.0 * double(pi()) / 65536.0;
    published.orientation = {0, sin_reduced(h / 2), 0, cos_reduced(h / 2)};
    quaternion_to_matrix(published.orientation, published.orientation_matrix);
  }
  {
    checked_lock hold(seat_state_lock);
    if (known) {
      stand_up = published;
      stand_up_set = true;
    }
    seat.camera_command = CAMERA_COMMAND_STAND_UP;
    seat_state& s = seat.seat;
    s.change_number = next_seat_change_number();
    s.seated = 0;
    s.driving = 0;
    seat.camera_stability = 0;
  }
  if (hooks.clear_seat_display) hooks.clear_seat_display();
  return 0;
}

// ---- Channel 2: appearance ------------------------------------------------------

int treat_event_new_skin(uint8_t channel, int32_t session, avatar_event_job job) {
  uint32_t part = load_u32(job.data() + 6);
  if (part >= SKIN_PARTS) {
    drop(channel, session, "skin part", part);
    return 0;
  }
  avatar_message m = message_of(AVATAR_MESSAGE_SKIN, job);
  m.slot = part;
  std::memcpy(m.sign, job.data() + 10, 16);
  post_avatar_message(std::move(m));
  return 0;
}

int treat_event_new_shape(uint8_t, int32_t, avatar_event_job job) {
  avatar_message m = message_of(AVATAR_MESSAGE_SHAPE, job);
  std::memcpy(m.sign, job.data() + 6, 16);
  post_avatar_message(std::move(m));
  return 0;
}

int treat_event_new_animation_override(uint8_t channel, int32_t session, avatar_event_job job) {
  uint32_t slot = load_u32(job.data() + 6);
  if (slot >= ANIMATION_OVERRIDE_SLOTS) {
    drop(channel, session, "animation override slot", slot);
    return 0;
  }
  avatar_message m = message_of(AVATAR_MESSAGE_ANIMATION_OVERRIDE, job);
  m.slot = slot;
  std::memcpy(m.sign, job.data() + 10, 16);
  post_avatar_message(std::move(m));
  return 0;
}

int treat_event_new_attachment(uint8_t channel, int32_t session, avatar_event_job job) {
  uint32_t slot = load_u32(job.data() + 6);
  if (slot >= ATTACHMENT_SLOTS) {
    drop(channel, session, "attachment slot", slot);
    return 0;
  }
  avatar_message m = message_of(AVATAR_MESSAGE_ATTACHMENT, job);
  m.slot = slot;
  std::memcpy(m.sign, job.data() + 10, 16);
  post_avatar_message(std::move(m));
  return 0;
}

int treat_event_attachment_change(uint8_t channel, int32_t session, avatar_event_job job) {
  uint32_t slot = load_u32(job.data() + 6);
  if (slot >= ATTACHMENT_SLOTS) {
    drop(channel, session, "attachment slot", slot);
    return 0;
  }
  avatar_message m = message_of(AVATAR_MESSAGE_ATTACHMENT_CHANGE, job);
  m.slot = slot;
  m.value = load_u32(job.data() + 10);
  m.extra.assign(job.begin() + 14, job.begin() + 14 + ATTACHMENT_ATTRIBUTES_SIZE);
  post_avatar_message(std::move(m));
  return 0;
}

int treat_event_start_stop_attachment_animation(uint8_t channel, int32_t session,
                                                avatar_event_job job) {
  uint32_t slot = load_u32(job.data() + 6);
  if (slot >= ATTACHMENT_SLOTS) {
    drop(channel, session, "attachment slot", slot);
    return 0;
  }
  avatar_message m = message_of(AVATAR_MESSAGE_ATTACHMENT_ANIMATIONS, job);
  m.slot = slot;
  m.extra.assign(job.begin() + 10, job.begin() + 10 + ATTACHMENT_ANIMATION_KEYS_SIZE);
  post_avatar_message(std::move(m));
  return 0;
}

// ---- Channel 2: blockings -------------------------------------------------------

int treat_event_blockings(uint8_t channel, int32_t session, avatar_event_job job) {
  if (job.size() < BLOCKINGS_HEADER_SIZE) {
    drop(channel, session, "blocking list of bytes", uint32_t(job.size()));
    return 0;
  }
  uint32_t n = load_u32(job.data() + 4);
  if (n > BLOCKING_ENTRIES_MAX) {
    drop(channel, session, "blocking count", n);
    return 0;
  }
  if (job.size() != BLOCKINGS_HEADER_SIZE + size_t(n) * BLOCKING_ENTRY_SIZE) {
    drop(channel, session, "blocking list of bytes", uint32_t(job.size()));
    return 0;
  }
  auto list = std::make_shared<blocking_list>();
  uint32_t flags = 0;
  for (uint32_t i = 0; i < n; ++i) {
    list->push_back(load_blocking_entry(job.data() + BLOCKINGS_HEADER_SIZE + i * BLOCKING_ENTRY_SIZE));
    flags |= list->back().flags;
  }
  blocking_flags = flags;
  if (hooks.set_blocking_flags) hooks.set_blocking_flags(flags);
  std::shared_ptr<const blocking_list> old;
  {
    checked_lock hold(blocking_list_lock);
    old = std::exchange(blockings, std::move(list));
  }
  return 0;  // the old list goes here, outside the lock
}

// ---- Channel 3 --------------------------------------------------------------------

int treat_event_avatar_disconnected(uint8_t, int32_t, avatar_event_job job) {
  uint16_t avatar = load_u16(job.data() + 4);
  push_avatar_removal(avatar);
  if (hooks.remember_departed_avatar) hooks.remember_departed_avatar(avatar);
  return 0;
}

int treat_event_start_earthquake(uint8_t, int32_t, avatar_event_job job) {
  int32_t strength = load_i32(job.data() + 4);
  float duration = load_f32(job.data() + 8);
  uint32_t length = uint32_t(saturate_to_int32(static_cast<long double>(duration) * 1000.0L));
  uint32_t now = now_ms();
  checked_lock hold(earthquake_lock);
  earthquake.end_time = now + length;
  earthquake.phase = 0;
  earthquake.strength = float(strength);
  earthquake.second_phase = 0;
  earthquake.active = 1;
  return 0;
}

// ---- Channel 4 --------------------------------------------------------------------

int treat_event_teleport(uint8_t, int32_t, avatar_event_job job) {
  if (hooks.set_teleport_target) hooks.set_teleport_target(job.data() + 4);
  return 0;
}

// ---- Records ------------------------------------------------------------------------

void take_own_push(float velocity[3], uint8_t& clamp) {
  checked_lock hold(push_lock);
  for (int i = 0; i < 3; ++i) {
    velocity[i] = own_push[i];
    own_push[i] = 0;
  }
  clamp = own_push_clamp;
  own_push_clamp = 1;
}

void take_vehicle_push(float linear[3], float angular[3]) {
  checked_lock hold(vehicle_push_lock);
  for (int i = 0; i < 3; ++i) {
    linear[i] = vehicle_linear[i];
    angular[i] = vehicle_angular[i];
    vehicle_linear[i] = vehicle_angular[i] = 0;
  }
}

std::shared_ptr<const blocking_list> current_blockings() {
  checked_lock hold(blocking_list_lock);
  return blockings;
}

uint32_t current_blocking_flags() { return blocking_flags; }

earthquake_state current_earthquake() {
  checked_lock hold(earthquake_lock);
  return earthquake;
}

std::vector<uint8_t> copy_area_information() {
  checked_lock hold(area_information_lock);
  return area_information;
}

bool stand_up_position(world_position& out) {
  checked_lock hold(seat_state_lock);
  if (stand_up_set) out = stand_up;
  return stand_up_set;
}

void replace_stand_up_position(const world_position& p) {
  checked_lock hold(seat_state_lock);
  if (stand_up_set) stand_up = p;
}

void clear_avatar_events() {
  {
    checked_lock hold(push_lock);
    for (float& v : own_push) v = 0;
    own_push_clamp = 1;
  }
  {
    checked_lock hold(vehicle_push_lock);
    for (int i = 0; i < 3; ++i) vehicle_linear[i] = vehicle_angular[i] = 0;
  }
  std::shared_ptr<const blocking_list> old;
  {
    checked_lock hold(blocking_list_lock);
    old = std::exchange(blockings, nullptr);
  }
  blocking_flags = 0;
  {
    checked_lock hold(earthquake_lock);
    earthquake = earthquake_state{};
  }
  {
    checked_lock hold(area_information_lock);
    area_information.clear();
  }
  checked_lock hold(seat_state_lock);
  stand_up = world_position{};
  stand_up_set = false;
}

// ---- Object lookups ---------------------------------------------------------------

int find_object_world_position(uint32_t object_id, uint16_t& area_key, uint16_t& slot) {
  world_area area;
  uint32_t number;
  if (!find_object_place(object_id, area, number) || number > UINT16_MAX) {
    area_key = 0;
    slot = 0;
    return -1;
  }
  area_key = world_area_key(area);
  slot = uint16_t(number);
  return 0;
}

namespace {
world_area area_of_key(uint16_t key) { return {uint8_t(key & 0xFF), uint8_t(key >> 8)}; }
}  // namespace

int find_object_or_clear(uint64_t& rotation, packed_position& position, uint32_t object_id) {
  uint16_t key, slot;
  const scene_object* o = nullptr;
  if (find_object_world_position(object_id, key, slot) == 0) o = scene_object_at(area_of_key(key), slot);
  if (!o || !o->loaded || o->object_id != object_id) {
    rotation = 0;
    position = packed_position{};
    return -1;
  }
  rotation = load_u64(o->rotation);
  position = o->position;
  return 0;
}

int find_part_transform(uint32_t& object_id, quaternion& rotation, float matrix[16],
                        int8_t& level, uint32_t part, uint16_t slot, uint16_t area_key) {
  const scene_object* o = scene_object_at(area_of_key(area_key), slot);
  if (!o || !o->loaded || part >= o->parts.size()) {
    object_id = 0;
    rotation = quaternion{0, 0, 0, 0};
    std::memset(matrix, 0, 16 * sizeof(float));
    level = 0;
    return -1;
  }
  const scene_part& p = o->parts[part];
  object_id = o->object_id;
  rotation = p.rotation;
  std::memcpy(matrix, &p.model.m[0][0], 16 * sizeof(float));
  level = o->level;
  return 0;
}

int find_object_part_transform(uint32_t& object_id, quaternion& rotation, float matrix[16],
                               int8_t& level, uint32_t part, uint32_t seat_object_id) {
  uint16_t key, slot;
  if (find_object_world_position(seat_object_id, key, slot) < 0) {
    object_id = 0;
    rotation = quaternion{0, 0, 0, 0};
    std::memset(matrix, 0, 16 * sizeof(float));
    level = 0;
    return -1;
  }
  return find_part_transform(object_id, rotation, matrix, level, part, slot, key);
}

bool is_inside_blocking(const blocking_entry& entry, const world_position& position) {
  packed_position object;
  quaternion inverse;
  if (!object_frame(entry, object, inverse)) return false;
  packed_position here;
  pack_area_position(position, here);
  vector3 d;
  to_object_frame(here, object, inverse, d);
  for (int axis = 0; axis < 3; ++axis) {
    float v = along(d, axis);
    if (!(entry.minimum[axis] <= v && v <= entry.maximum[axis])) return false;
  }
  return true;
}

void blocking_centre(const blocking_entry& entry, world_position& out) {
  uint64_t code;
  packed_position p;
  if (find_object_or_clear(code, p, entry.object_id) < 0) return;
  for (int w = 0; w < 3; ++w) {
    long double half = (static_cast<long double>(entry.minimum[w]) + entry.maximum[w]) * 0.5L;
    p.word[w] += uint32_t(saturate_to_int32(half * 256000.0L));
  }
  unpack_world_position(p, out);
}

bool blocking_exit_fraction(float& t, const blocking_entry& entry, const packed_position& camera,
                            const packed_position& avatar) {
  packed_position object;
  quaternion inverse;
  if (!object_frame(entry, object, inverse)) {
    t = 0;
    return false;
  }
  vector3 a, c;
  to_object_frame(avatar, object, inverse, a);
  to_object_frame(camera, object, inverse, c);
  float smallest = 1.0f;
  for (int axis = 0; axis < 3; ++axis) {
    float av = along(a, axis), cv = along(c, axis);
    float lo = entry.minimum[axis], hi = entry.maximum[axis];
    float f = 1.0f;
    if (std::fabs(cv - av) < 0.001f) {
      f = 1.0f;
    } else if (cv < lo) {
      f = (av - lo) / (av - cv);
    } else if (cv > hi) {
      f = (hi - av) / (cv - av);
    }
    if (f < smallest) smallest = f;
  }
  t = smallest;
  return true;
}

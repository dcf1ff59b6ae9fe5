// The pointer's picks, the points they name and the camera's turn to them.
#include "client/world/pointer_picking.h"

#include <cmath>
#include <cstring>

#include "client/world/avatar_events.h"
#include "client/world/camera_state.h"
#include "client/world/own_motion.h"
#include "client/world/scene_world.h"
#include "client/world/world_frame.h"
#include "core/little_endian.h"
#include "render/render_ops.h"

namespace {

constexpr float PI_F = 3.1415927f;
constexpr float TWO_PI_F = 6.2831855f;
constexpr uint32_t TOUCH_CONFINING_BLOCKING = 0x400;

// The render thread's picking state.
struct picking_state {
  pointer_picking_hooks hooks;
  const draw_list_ring* ring = nullptr;
  int32_t cursor_x = 0, cursor_y = 0;
  pick_entry current;
  picking_ray current_ray{};
  bool ground_valid = false;
  world_position ground{};
  // The mesh hit of the last kind-3 find, for the target point that follows
  // it with the same entry and ray.
  struct {
    bool known = false;
    pick_entry entry;
    picking_ray ray{};
    bool found = false, valid_mesh = false;
    world_position point{};
    uint32_t object_id = 0;
    vector3 local{};
  } followed;
};
picking_state& state() {
  static picking_state s;
  return s;
}

bool same_bytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

bool eye_position(world_position& out) {
  const picking_state& s = state();
  if (!s.hooks.camera) return false;
  out = s.hooks.camera().eye;
  return true;
}

// The object placement of a worn part: at the frame's origin, unturned.
void origin_placement(uint8_t out[stored_placement_size]) {
  static const uint64_t identity = [] {
    uint64_t code = 0;
    quaternion_compress(quaternion{0, 0, 0, 1}, code);
    return code;
  }();
  std::memset(out, 0, stored_placement_size);
  store_u64(out + 6, identity);
}

// The vector from `from` to `to`, each in its own area, in from's area frame.
vector3 offset_between(const world_position& from, const world_position& to) {
  vector3 shift;
  area_position_difference(to.area_x, to.area_z, from.area_x, from.area_z, to.level, from.level, shift);
  return {to.x + shift.x - from.x, to.y + shift.y - from.y, to.z + shift.z - from.z};
}

// The mesh hit of the current kind-3 entry: the object by area and index,
// the part by number.
bool follow_object(const pick_entry& e, const picking_ray& ray, bool& valid_mesh, world_position& out,
                   uint32_t& object_id, vector3& local) {
  valid_mesh = false;
  out = world_position{};
  object_id = 0;
  local = {0, 0, 0};
  const world_area area{uint8_t(e.key & 0xFF), uint8_t(e.key >> 8)};
  const scene_object* o = scene_object_at(area, e.index);
  world_position eye;
  if (!o || !o->loaded || e.part < 0 || size_t(e.part) >= o->parts.size() || !eye_position(eye))
    return false;
  const scene_part& p = o->parts[size_t(e.part)];
  if (!p.mesh) return false;
  mesh_part_target target;
  target.area_x = area.area_x;
  target.area_z = area.area_z;
  target.level = o->level;
  // The object's whole millimetres, x, y, z, from its packed words (x, z, y).
  store_u16(target.object_placement, uint16_t(o->position.word[0] >> 8));
  store_u16(target.object_placement + 2, uint16_t(o->position.word[2] >> 8));
  store_u16(target.object_placement + 4, uint16_t(o->position.word[1] >> 8));
  std::memcpy(target.object_placement + 6, o->rotation, 8);
  for (int k = 0; k < 3; ++k) store_u16(target.part_placement + 2 * k, uint16_t(p.raw_position[k]));
  std::memcpy(target.part_placement + 6, p.raw_rotation, 8);
  std::memcpy(target.container_key, p.mesh->signature.data(), 16);
  object_id = o->object_id;
  if (pick_mesh_part_point(ray, eye, target, valid_mesh, out, local, 1, 1) < 0) return false;
  return true;
}

}  // namespace

pick_entry unpack_pick_entry(uint64_t stored) {
  uint8_t b[8];
  store_u64(b, stored);
  pick_entry e;
  e.kind = b[0];
  e.part = int8_t(b[1]);
  e.drawn = load_u16(b + 2);
  e.key = load_u16(b + 4);
  e.index = load_u16(b + 6);
  return e;
}

uint64_t pack_pick_entry(const pick_entry& e) {
  uint8_t b[8];
  b[0] = e.kind;
  b[1] = uint8_t(e.part);
  store_u16(b + 2, e.drawn);
  store_u16(b + 4, e.key);
  store_u16(b + 6, e.index);
  return load_u64(b);
}

void set_pointer_picking_hooks(const pointer_picking_hooks& hooks) { state().hooks = hooks; }

void pointer_picking_step(world_frame_state& s) {
  state().followed.known = false;
  set_pick_draw_lists(&s.draw_lists);
  note_pick_cursor(s.frame_mouse.x, s.frame_mouse.y);
}

void set_pick_draw_lists(const draw_list_ring* ring) { state().ring = ring; }

void note_pick_cursor(int32_t x, int32_t y) {
  state().cursor_x = x;
  state().cursor_y = y;
}

uint32_t read_pick_id(int32_t x, int32_t y) { return render_read_pick_id(x, y); }

int pick_id_lookup(const draw_list_ring& ring, pick_entry& out, uint32_t id) {
  for (const draw_list_slot& slot : ring.slots) {
    // Counted in 64 bits: a list near the top of the sequence does not wrap.
    if (id < slot.first_sequence || uint64_t(id) >= uint64_t(slot.first_sequence) + slot.count) continue;
    const uint32_t at = id - slot.first_sequence;
    if (at >= slot.entries.size()) break;  // a count past the list's entries holds nothing
    out = unpack_pick_entry(slot.entries[at]);
    return 0;
  }
  out = pick_entry{};
  return -1;
}

int pick_id_lookup(pick_entry& out, uint32_t id) {
  const picking_state& s = state();
  if (!s.ring) {
    out = pick_entry{};
    return -1;
  }
  return pick_id_lookup(*s.ring, out, id);
}

int pick_at_cursor(pick_entry& out) {
  picking_state& s = state();
  const uint32_t id = read_pick_id(s.cursor_x, s.cursor_y);
  int result = -1;
  if (id == PICK_ID_NONE) {
    out = pick_entry{};
  } else {
    result = pick_id_lookup(out, id);
  }
  s.current = out;
  return result;
}

pick_entry current_pick_entry() { return state().current; }

void set_current_pick(const pick_entry& entry, const picking_ray& ray) {
  state().current = entry;
  state().current_ray = ray;
}

bool last_ground_point(world_position& out) {
  const picking_state& s = state();
  out = s.ground_valid ? s.ground : world_position{};
  return s.ground_valid;
}

void note_ground_point(const picking_ray& ray) {
  picking_state& s = state();
  world_position eye;
  if (!eye_position(eye)) {
    s.ground_valid = false;
    s.ground = world_position{};
    return;
  }
  intersect_ray_ground(ray, eye, s.ground_valid, s.ground);
}

bool get_followed_world_position(const picking_ray& ray, bool& valid_mesh, world_position& out,
                                 uint32_t& object_id) {
  picking_state& s = state();
  object_id = 0;
  if (s.current.kind == PICK_OBJECT) {
    auto& f = s.followed;
    if (!f.known || !same_bytes(&f.entry, &s.current, sizeof f.entry) ||
        !same_bytes(&f.ray, &ray, sizeof ray)) {
      f.known = true;
      f.entry = s.current;
      f.ray = ray;
      f.found = follow_object(s.current, ray, f.valid_mesh, f.point, f.object_id, f.local);
    }
    valid_mesh = f.valid_mesh;
    out = f.found ? f.point : world_position{};
    if (f.found) object_id = f.object_id;
    return f.found;
  }
  valid_mesh = false;
  return last_ground_point(out);
}

int attachment_part_placement(const avatar_attachment_slot& slot, int32_t part, uint8_t placement[15],
                              uint8_t key[16]) {
  std::memset(placement, 0, 15);
  std::memset(key, 0, 16);
  if (!slot.object || part < 0 || size_t(part) >= slot.object->parts.size()) return -1;
  const attachment_part& p = slot.object->parts[size_t(part)];
  if (p.bone < ATTACHMENT_SCREEN_BONE || !p.mesh) return -1;
  std::memcpy(placement, p.placement, 15);
  std::memcpy(key, p.mesh->signature.data(), 16);
  return 0;
}

int attachment_pick_frame(uint32_t id, int32_t part, uint8_t placement[15], uint8_t key[16]) {
  const client_avatar_entry* e = find_avatar(attachment_avatar_id(id));
  if (!e || e->leaving) {
    std::memset(placement, 0, 15);
    std::memset(key, 0, 16);
    return -1;
  }
  return attachment_part_placement(e->attachments[attachment_slot_of(id)], part, placement, key);
}

bool pick_attachment_point(const picking_ray& camera_ray, int32_t slot, int32_t part, vector3& out) {
  const picking_state& s = state();
  out = {0, 0, 0};
  uint16_t own = 0;
  int32_t w = 0, h = 0;
  if (slot < 0 || slot >= AVATAR_ATTACHMENT_SLOTS || !s.hooks.own_avatar_id ||
      !s.hooks.own_avatar_id(own) || !s.hooks.client_size || !s.hooks.client_size(w, h) || w <= 0 ||
      h <= 0)
    return false;
  mesh_part_target target;
  uint8_t placement[15];
  if (attachment_pick_frame(attachment_id(own, uint32_t(slot)), part, placement, target.container_key) < 0)
    return false;
  origin_placement(target.object_placement);
  std::memcpy(target.part_placement, placement + 1, stored_placement_size);
  const float aspect = float(h) / float(w);  // H / W
  picking_ray ray = camera_ray;
  ray.start.x *= aspect;
  ray.end.x *= aspect;
  const vector3 span{ray.end.x - ray.start.x, ray.end.y - ray.start.y, ray.end.z - ray.start.z};
  if (!(vector_length(span) > 0)) return false;
  normalize_vector_to(span, ray.direction);
  const uint8_t point = placement[0];
  float x_scale = 1, y_scale = 1;
  if (point == 160) {
    y_scale = aspect;
  } else if (point > 160) {
    x_scale = float(w) / float(h);
  }
  const world_position screen{};
  bool valid_mesh = false;
  world_position hit;
  vector3 local;
  if (pick_mesh_part_point(ray, screen, target, valid_mesh, hit, local, x_scale, y_scale) < 0) return false;
  out = local;
  return true;
}

float wrap_pick_angle(float delta) {
  if (delta <= -PI_F) return delta + TWO_PI_F;
  if (delta >= PI_F) return delta - TWO_PI_F;
  return delta;
}

void recentre_camera_on(const vector3& target) {
  const picking_state& s = state();
  if (!s.hooks.camera) return;
  camera_placement_state& c = s.hooks.camera();
  matrix3 r;
  transpose_matrix3(c.base_matrix, r);
  vector3 t;
  vector_transform3(target, r, t);
  const float d = camera_values_snapshot().distance;
  const float cp = std::cos(c.pitch), sp = std::sin(c.pitch), cy = std::cos(c.yaw), sy = std::sin(c.yaw);
  const vector3 eye{c.focus_offset.x - d * cp * sy, c.focus_offset.y + d * sp,
                    c.focus_offset.z - d * cp * cy};
  const vector3 old_view{eye.x - c.focus_offset.x, eye.y - c.focus_offset.y, eye.z - c.focus_offset.z};
  const vector3 new_view{eye.x - t.x, eye.y - t.y, eye.z - t.z};
  const float yaw_delta =
      wrap_pick_angle(std::atan2(new_view.x, new_view.z) - std::atan2(old_view.x, old_view.z));
  c.yaw += yaw_delta;
  c.kick.yaw -= yaw_delta;
  zoom_from_distance(vector_length(new_view));
  auto elevation = [](const vector3& v) { return std::atan2(v.y, std::sqrt(v.x * v.x + v.z * v.z)); };
  const float pitch_delta = wrap_pick_angle(elevation(new_view) - elevation(old_view));
  c.pitch += pitch_delta;
  c.kick.pitch -= pitch_delta;
  c.focus_offset = t;
  c.heading_and_yaw = c.heading + c.yaw;
  c.heading_pitch = c.pitch;
  c.kick.active = true;
  c.kick.start_tick = s.hooks.tick ? s.hooks.tick() : 0;
}

bool update_mouse_look(bool middle) {
  picking_state& s = state();
  const picking_ray& ray = s.current_ray;
  world_position target{};
  world_position eye;
  if (!eye_position(eye)) return false;
  switch (s.current.kind) {
    case PICK_AVATAR: {
      const client_avatar_entry* e = find_avatar(s.current.key);
      if (!e) return false;
      unpack_world_position(load_packed_position(e->state.bytes + avatar_state_at::POSITION), target);
      // The ray's height at the avatar's distance.
      vector3 shift;
      area_position_difference(eye.area_x, eye.area_z, target.area_x, target.area_z, eye.level,
                               target.level, shift);
      const vector3 start{ray.start.x + shift.x, ray.start.y + shift.y, ray.start.z + shift.z};
      const vector3 apart{start.x - target.x, start.y - target.y, start.z - target.z};
      target.y = start.y + vector_length(apart) * ray.direction.y;
      break;
    }
    case PICK_OBJECT: {
      bool valid_mesh;
      uint32_t object_id;
      if (!get_followed_world_position(ray, valid_mesh, target, object_id)) return false;
      break;
    }
    case PICK_GROUND: {
      bool ok = false;
      intersect_ray_ground(ray, eye, ok, target);
      if (!ok) return false;
      break;
    }
    default:
      return false;
  }
  recentre_camera_on(offset_between(published_own_position(), target));
  if (!s.hooks.start_camera_drag) return false;
  s.hooks.start_camera_drag(middle);
  return true;
}

void zoom_from_distance(float distance) {
  const picking_state& s = state();
  float base = CAMERA_DISTANCE_BASE;
  if (s.hooks.metric_scale && s.hooks.metric_scale()) base *= 0.01f;
  (void)store_camera_zoom(std::cbrt(distance / base) * CAMERA_ZOOM_MAX);
}

float get_camera_zoom() { return camera_values_snapshot().zoom; }

int32_t position_distance_m(const global_position& a, const global_position& b) {
  return int32_t(std::trunc(wrapped_position_distance(a, b)));
}

int32_t packed_position_distance_m(const packed_position& a, const packed_position& b) {
  global_position ga, gb;
  fixed_pos_to_int(a, ga);
  fixed_pos_to_int(b, gb);
  return position_distance_m(ga, gb);
}

bool blocking_stops_touch(const packed_position& position) {
  const std::shared_ptr<const blocking_list> list = current_blockings();
  if (!list) return false;
  world_position p{};
  unpack_world_position(position, p);
  for (auto e = list->rbegin(); e != list->rend(); ++e) {
    if ((e->flags & TOUCH_CONFINING_BLOCKING) && !is_inside_blocking(*e, p)) return true;
  }
  return false;
}

void clamp_angle_to_half_setting(float& angle) {
  const picking_state& s = state();
  if (!s.hooks.camera_angle_setting) return;
  angle = clamp_to_half_angle(angle, s.hooks.camera_angle_setting());
}

int find_camera_target(const picking_ray& ray, camera_target& target) {
  picking_state& s = state();
  target = camera_target{};
  s.current_ray = ray;
  s.followed.known = false;  // the scene may have changed since the last find
  note_ground_point(ray);
  pick_entry e;
  if (pick_at_cursor(e) < 0) return -1;
  target.kind = e.kind;
  target.part = e.part;
  if (e.kind == PICK_AVATAR) target.session = e.key;
  if (e.kind == PICK_AVATAR || e.kind == PICK_OWN_WORN) target.slot = int16_t(e.index);
  if (e.kind == PICK_OBJECT) {
    bool valid_mesh;
    world_position point;
    uint32_t object_id;
    target.local_known = get_followed_world_position(ray, valid_mesh, point, object_id);
    if (target.local_known) {
      target.local[0] = s.followed.local.x;
      target.local[1] = s.followed.local.y;
      target.local[2] = s.followed.local.z;
    }
  }
  return 0;
}

bool find_target_point(const camera_target&, const picking_ray& ray, target_point& out) {
  out = target_point{};
  bool valid_mesh;
  world_position point;
  uint32_t object_id;
  if (!get_followed_world_position(ray, valid_mesh, point, object_id)) return false;
  packed_position packed;
  pack_area_position(point, packed);
  store_packed_position(packed, out.packed);
  out.object_id = object_id;
  out.known = true;
  out.distance_from_avatar = vector_length(offset_between(published_own_position(), point));
  return true;
}

bool is_touch_refused(const uint8_t packed[12]) { return blocking_stops_touch(load_packed_position(packed)); }

bool hit_own_attachment(const camera_target& target, const picking_ray& camera_ray, float local[3]) {
  vector3 v;
  if (!pick_attachment_point(camera_ray, target.slot, target.part, v)) return false;
  local[0] = v.x;
  local[1] = v.y;
  local[2] = v.z;
  return true;
}

void reset_pointer_picking() {
  picking_state& s = state();
  const pointer_picking_hooks hooks = s.hooks;
  s = picking_state{};
  s.hooks = hooks;
}

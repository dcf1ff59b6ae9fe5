// Object motion records and their timed actions.
#include "client/world/object_motion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "client/world/collision_world.h"
#include "client/world/object_sounds.h"
#include "client/world/particle_emitters.h"
#include "client/world/world_tables.h"
#include "core/fatal.h"
#include "platform/clock.h"
#include "scene/move_player.h"

world_clock_hooks clock_hooks;

namespace {

int64_t server_clock = 0;
uint32_t frame_tick = 0;

template <typename T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool is_zero(const container_signature& s) {
  for (uint8_t b : s)
    if (b) return false;
  return true;
}

// Frees actions [0, count) and closes the gap.
void drop_oldest(object_motion_record& r, size_t count) {
  for (size_t i = 0; i < count; ++i) free_object_render_arrays(r.actions[i]);
  r.actions.erase(r.actions.begin(), r.actions.begin() + ptrdiff_t(count));
}

// A drawn object's place in its area: x and z the low 24 bits of the
// position less the area's origin, as signed; y without the level.
vector3 offset_in_area(const int32_t position[3], const motion_placement& p) {
  auto signed24 = [](uint32_t v) { return int32_t(v << 8) >> 8; };
  return {float(signed24(uint32_t(position[0]) - uint32_t(p.area_x) * 65536u)),
          float(uint32_t(position[2]) & 0xFFFF),
          float(signed24(uint32_t(position[1]) - uint32_t(p.area_z) * 65536u))};
}

void rotation_matrix(const quaternion& q, const vector3& translation, matrix4& m) {
  quaternion_to_matrix_2(q, m);
  m.m[3][0] = translation.x, m.m[3][1] = translation.y, m.m[3][2] = translation.z;
  m.m[3][3] = 1;
}

// The vehicle's slot n as stored; negative when it scrolls a texture.
int64_t vehicle_slot(const std::array<uint8_t, VEHICLE_RECORD_SIZE>& v, int n) {
  return load<int64_t>(v.data() + VEHICLE_ROTATIONS + 8 * n);
}

void vehicle_place(const std::array<uint8_t, VEHICLE_RECORD_SIZE>& v, int32_t position[3],
                   quaternion& rotation) {
  // The packed words shifted down to whole millimetres: x and z unsigned,
  // the level's word signed.
  position[0] = int32_t(load<uint32_t>(v.data()) >> 8);
  position[1] = int32_t(load<uint32_t>(v.data() + 4) >> 8);
  position[2] = load<int32_t>(v.data() + 8) >> 8;
  unpack_rotation(uint64_t(vehicle_slot(v, 0)), rotation);
}

// The uv block of a scrolling part from the slot's rotation: a turn of the
// angle a full cycle of the offset.
void scroll_texture(int64_t slot, uint8_t material[MATERIAL_BLOCK_SIZE]) {
  quaternion q;
  unpack_rotation(uint64_t(slot), q);
  constexpr double inverse_two_pi = 0.15915494309189535;
  float u = float(2 * std::atan2(double(q.w), double(q.x)) * inverse_two_pi + 0.5);
  float v = float(2 * std::atan2(double(q.w), double(q.y)) * inverse_two_pi + 0.5);
  std::memcpy(material + material_block::UV, &u, 4);
  std::memcpy(material + material_block::UV_V, &v, 4);
  material[material_block::UV_MODE] = 1;
}

// The part's world matrix and rotation from its pose and the object's.
void place_part(scene_part& part, const quaternion& part_rotation, const vector3& part_position,
                const quaternion& object_rotation, const matrix4& object_matrix) {
  matrix4 part_matrix;
  rotation_matrix(part_rotation, part_position, part_matrix);
  quaternion_multiply(object_rotation, part_rotation, part.rotation);
  matrix4_multiply(part_matrix, object_matrix, part.model);
}

void move_emitter(const scene_object& o, const scene_part& part, uint32_t index,
                  const motion_placement& p) {
  world_position w{};
  w.x = part.model.m[3][0], w.y = part.model.m[3][1], w.z = part.model.m[3][2];
  w.orientation = part.rotation;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) w.orientation_matrix.m[r][k] = part.model.m[r][k];
  w.area_x = p.area_x, w.area_z = p.area_z;
  w.level = o.level;
  move_part_emitter(o.object_id, index, w, uint16_t(p.object_number));
}

// The collision slot follows the drawn parts: each part's active byte and
// its world matrix's rows as the part's frame; then the grid.
void update_collision_slot(const scene_object& o, const motion_placement& p) {
  world_area area{p.area_x, p.area_z};
  collision_slot* slot = find_collision_slot(area, uint32_t(p.object_number));
  if (!slot) return;
  slot->level = o.level;
  if (slot->parts.empty()) return;
  size_t count = std::min({slot->parts.size(), o.parts.size(), size_t(MOTION_MESHES_MAX)});
  for (size_t i = 0; i < count; ++i) {
    const scene_part& drawn = o.parts[i];
    collision_part& c = slot->parts[i];
    c.active = drawn.material[material_block::ACTIVE];
    c.frame.origin = {drawn.model.m[3][0], drawn.model.m[3][1], drawn.model.m[3][2]};
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) c.frame.rotation.m[r][k] = drawn.model.m[r][k];
  }
  (void)move_collision_slot(area, uint16_t(p.object_number), *slot);
}

// The object's place, level, rotation and sounds at one placement; the
// object matrix for its parts.
void place_object(scene_object& o, const motion_placement& p, const int32_t position[3],
                  const quaternion& rotation, matrix4& object_matrix) {
  rotation_matrix(rotation, offset_in_area(position, p), object_matrix);
  o.level = int8_t(uint32_t(position[2]) >> 16);
  o.position.word[0] = uint32_t(position[0]) << 8;
  o.position.word[1] = uint32_t(position[1]) << 8;
  o.position.word[2] = uint32_t(position[2]) << 8;
  uint64_t packed;
  quaternion_compress(rotation, packed);
  std::memcpy(o.rotation, &packed, 8);
  uint16_t area_key = world_area_key({p.area_x, p.area_z});
  if (o.sound_on) move_object_sound(o.object_id, 0, o.position, area_key, uint32_t(p.object_number));
  if (o.further_sounds) {
    move_further_object_sounds(o.object_id, o.position, area_key, uint32_t(p.object_number));
  }
}

// The parts and their states lie on the heap apart from the record: their
// lines are asked for before the object's matrix is built.
void prefetch_parts(const scene_object& o, const motion_state& s, size_t count) {
  for (size_t m = 0; m < count; ++m) {
    const char* part = reinterpret_cast<const char*>(&o.parts[m]);
    for (size_t at = 0; at < sizeof(scene_part); at += 64) __builtin_prefetch(part + at, 1);
    const char* state = reinterpret_cast<const char*>(&s.meshes[m]);
    __builtin_prefetch(state);
    __builtin_prefetch(state + sizeof(mesh_motion_state) - 1);
  }
}

// The drawn object of a placement, or null while its area is not loaded or
// the number lies beyond its objects.
scene_object* placed_object(const motion_placement& p) {
  if (p.object_number < 0) return nullptr;
  scene_object* o = scene_object_at({p.area_x, p.area_z}, uint32_t(p.object_number));
  return o && o->loaded ? o : nullptr;
}

}  // namespace

int64_t current_server_clock() { return server_clock; }
uint32_t current_motion_frame_tick() { return frame_tick; }

void update_world_clock_and_timers(uint32_t tick) {
  int64_t local = clock_hooks.local_file_time ? clock_hooks.local_file_time() : clock_read_stamp();
  int64_t delta = clock_hooks.clock_delta ? clock_hooks.clock_delta() : 0;
  // The offset is the server's word: a sum past the range wraps.
  server_clock = int64_t(uint64_t(local) + uint64_t(delta));
  frame_tick = tick;
  const auto& records = object_motion_records();
  auto it = records.begin();
  while (it != records.end()) {
    uint32_t id = it->first;
    size_t before = records.size();
    run_object_timed_actions(*it->second);
    // A call removes at most its own record: while the count stands the
    // iterator does too; otherwise the next search starts from its id.
    it = records.size() == before ? std::next(it) : records.upper_bound(id);
  }
}

void run_object_timed_actions(object_motion_record& r) {
  if (r.actions.empty()) {
    if (r.vehicle) update_vehicle_timed_state(r);
  } else {
    bool chosen = false;
    for (size_t i = r.actions.size(); i-- > 0;) {
      object_action& a = r.actions[i];
      if (a.move && !a.move->move) continue;  // the container has not arrived
      const decoded_move* m = a.move ? a.move->move.get() : nullptr;
      if (!m || !decoded_move_playable(*m)) {
        // Dropped: a buffer that did not decode (traced where it arrived)
        // or of an unknown version would otherwise wait for ever.
        free_object_render_arrays(a);
        r.actions.erase(r.actions.begin() + ptrdiff_t(i));
        continue;
      }
      if (decoded_move_start(*m) > server_clock) continue;
      if (decoded_move_end(*m) <= server_clock) {
        update_object_timed_state(r, a.base);
        drop_oldest(r, i + 1);
      } else {
        play_move_jobs(a, server_clock, frame_tick, int32_t(r.object_id));
        update_object_timed_state(r, a.current);
        drop_oldest(r, i);
      }
      chosen = true;
      break;
    }
    // Before any move began the oldest action shows the object as it was.
    if (!chosen && !r.actions.empty()) update_object_timed_state(r, r.actions[0].current);
    if (r.actions.empty()) {
      r.actions.clear();
      r.actions.shrink_to_fit();
    }
  }
  if (r.actions.empty() && !r.vehicle) update_object_animation(r);
}

void update_object_timed_state(object_motion_record& r, const motion_state& s) {
  int32_t position[3];
  quaternion rotation;
  int rotating = 0;
  if (r.vehicle) {
    vehicle_place(*r.vehicle, position, rotation);
    rotating = std::min<int>((*r.vehicle)[VEHICLE_ROTATING_COUNT], VEHICLE_ROTATION_SLOTS);
  } else {
    std::memcpy(position, s.position, sizeof position);
    rotation = s.rotation;
  }
  for (const motion_placement& p : r.placements) {
    scene_object* o = placed_object(p);
    if (!o) continue;
    size_t count = std::min(s.meshes.size(), o->parts.size());
    prefetch_parts(*o, s, count);
    matrix4 object_matrix;
    place_object(*o, p, position, rotation, object_matrix);
    for (size_t m = 0; m < count; ++m) {
      const mesh_motion_state& ms = s.meshes[m];
      scene_part& part = o->parts[m];
      int64_t slot = int(m) > 0 && int(m) < rotating ? vehicle_slot(*r.vehicle, int(m)) : 0;
      quaternion part_rotation = ms.rotation;
      if (int(m) > 0 && int(m) < rotating && slot >= 0) unpack_rotation(uint64_t(slot), part_rotation);
      place_part(part, part_rotation, {ms.position[0], ms.position[1], ms.position[2]}, rotation,
                 object_matrix);
      std::memcpy(part.material, ms.material, MATERIAL_BLOCK_SIZE);
      if (int(m) > 0 && int(m) < rotating && slot < 0) scroll_texture(slot, part.material);
      if (part.has_emitter) move_emitter(*o, part, uint32_t(m), p);
      if (part.replacement ? part.replacement->signature != ms.texture : !is_zero(ms.texture)) {
        refresh_part_replacement(part, ms.texture);
      }
    }
    update_collision_slot(*o, p);
  }
}

void update_vehicle_timed_state(object_motion_record& r) {
  if (!r.vehicle) return;
  int32_t position[3];
  quaternion rotation;
  vehicle_place(*r.vehicle, position, rotation);
  int rotating = std::min<int>((*r.vehicle)[VEHICLE_ROTATING_COUNT], VEHICLE_ROTATION_SLOTS);
  for (const motion_placement& p : r.placements) {
    scene_object* o = placed_object(p);
    if (!o) continue;
    matrix4 object_matrix;
    place_object(*o, p, position, rotation, object_matrix);
    for (size_t m = 0; m < o->parts.size(); ++m) {
      scene_part& part = o->parts[m];
      int64_t slot = int(m) > 0 && int(m) < rotating ? vehicle_slot(*r.vehicle, int(m)) : 0;
      quaternion part_rotation;
      if (int(m) > 0 && int(m) < rotating && slot >= 0) {
        unpack_rotation(uint64_t(slot), part_rotation);
      } else {
        unpack_rotation(load<uint64_t>(part.raw_rotation), part_rotation);
      }
      vector3 part_position;
      int16_vector_to_float(part.raw_position, part_position);
      place_part(part, part_rotation, part_position, rotation, object_matrix);
      if (int(m) > 0 && int(m) < rotating && slot < 0) scroll_texture(slot, part.material);
      if (part.has_emitter) move_emitter(*o, part, uint32_t(m), p);
    }
    update_collision_slot(*o, p);
  }
}

void free_object_render_arrays(object_action& a) {
  release_move_buffer(a.move);
  a = object_action{};
}

void update_object_animation(object_motion_record& r) {
  for (object_action& a : r.actions) free_object_render_arrays(a);
  r.actions.clear();
  fatal_check(!r.vehicle, "motion record released while a vehicle state holds it");
  release_object_motion_record(r);
}

void release_object_motion_record(object_motion_record& r) {
  for (object_action& a : r.actions) free_object_render_arrays(a);
  r.actions.clear();
  r.vehicle.reset();
  drop_object_motion_record(r);  // r is freed
}

// The scene world: what is drawn, animated, moved by timed actions and
// heard. The object commands build it on the render thread: the scene area
// table with every held area's objects and their parts, the container
// tables by signature through which parts share meshes, textures, move
// buffers, particle data, sounds and animations, the objects' motion
// records and the object id map, which other threads read under its lock.
//
// Everything here but the object id map belongs to the render thread.
// Contents from the server are other users' data: no byte of a command can
// reach a fatal check; those guard this code's own bookkeeping.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "client/world/command_queues.h"
#include "client/world/drawn_mesh.h"
#include "render/backend_steps.h"
#include "scene/animation_data.h"
#include "scene/skeleton_pose.h"
#include "scene/motion_state.h"
#include "scene/move_buffer.h"
#include "scene/move_player.h"
#include "scene/positions.h"
#include "scene/quaternions.h"
#include "scene/vector_math.h"

inline constexpr int TEXTURE_DETAIL_LEVELS = 13;
inline constexpr int PARTICLE_DATA_MAX = 680;
inline constexpr int ANIMATION_ENTRIES = 4;
inline constexpr int ANIMATION_ENTRY_SIZE = 32;

struct scene_texture {
  container_signature signature{};
  uint64_t texture = 0;  // render handle, 0 until an image arrives
  uint32_t image_byte_7 = 0;
  uint32_t level = 0;
  uint8_t alpha = 0;
  uint8_t slot_kind = 0;  // 0 colour (sRGB), 1 and 2 the data textures
  uint32_t texel_count = 0;
  uint8_t detail_refreshed = 0;  // cleared by every texture ready
  uint8_t load_pending = 0;      // a detail level was asked for; cleared by its arrival
  uint32_t level_registrations[TEXTURE_DETAIL_LEVELS] = {};
  uint32_t users = 0;
};

// A mesh part of a drawn mesh with its three textures.
struct scene_mesh_part {
  mesh_part_record part;
  scene_texture* textures[3] = {nullptr, nullptr, nullptr};
};

struct scene_mesh {
  container_signature signature{};
  uint64_t vertex_buffer = 0;  // 0 until the mesh arrives
  uint32_t vertex_count = 0;
  std::vector<scene_mesh_part> parts;
  std::unique_ptr<mesh_skeleton> skeleton;
  uint8_t skinned = 0;
  uint8_t option = 0;
  uint32_t users = 0;
  uint8_t urgent = 0;  // requested on level 0
};

using scene_move_record = move_record;

struct scene_particle_data {
  container_signature signature{};
  std::vector<uint8_t> bytes;  // empty until the container arrives
  uint32_t users = 0;
};

struct scene_sound_data {
  container_signature signature{};
  std::vector<uint8_t> pcm;
  bool loaded = false;
  uint32_t users = 0;
};

using scene_animation = animation_record;

struct object_animation_slot {
  uint8_t entry[ANIMATION_ENTRY_SIZE] = {};  // the stored copy of the OASh entry
  uint8_t playing = 0;
  scene_animation* animation = nullptr;
};
struct object_animation_state {
  object_animation_slot slots[ANIMATION_ENTRIES];
  animation_slot_table table;
  uint8_t changed = 0;
};

struct motion_placement {
  uint8_t area_x, area_z;
  int32_t object_number;
};
struct object_motion_record {
  std::vector<object_action> actions;
  // The vehicle record while an avatar drives the object, else none.
  std::unique_ptr<std::array<uint8_t, VEHICLE_RECORD_SIZE>> vehicle;
  uint32_t object_id = 0;
  std::vector<motion_placement> placements;
};

struct scene_part {
  matrix4 model;
  quaternion rotation;
  float draw_value = -1.0f;
  uint8_t has_emitter = 0;
  uint8_t material[MATERIAL_BLOCK_SIZE];
  scene_mesh* mesh = nullptr;
  // Per texture slot, then for the replacement texture: the detail level
  // this part registered on each mesh part's texture, -1 for none.
  std::unique_ptr<std::vector<int32_t>> requested_levels[3];
  scene_texture* replacement = nullptr;
  std::unique_ptr<std::vector<int32_t>> replacement_levels;
  uint64_t render_object = 0;
  int16_t raw_position[3];
  uint8_t raw_rotation[8];
};

struct scene_object {
  std::vector<scene_part> parts;
  object_motion_record* motion = nullptr;
  uint32_t object_id = 0;
  packed_position position{};
  uint8_t rotation[8] = {};
  int8_t level = 0;
  uint8_t shape_flags = 0;
  uint8_t sound_on = 0;
  uint8_t further_sounds = 0;
  std::unique_ptr<object_animation_state> animation;
  packed_position rest_position{};
  uint8_t rest_rotation[8] = {};
  uint8_t loaded = 0;  // the number holds an object
};

struct scene_area_record {
  world_area area;
  std::vector<scene_object> objects;
  domain_key domain;
  uint32_t motion_records = 0;
  uint8_t domain_flag_a = 0;
  uint8_t domain_flag_b = 0;
};

// The scene area table (render thread).
int find_scene_area_index(world_area area);
const scene_area_record& scene_area_at(int index);
size_t scene_area_count();
bool scene_changed();
void clear_scene_changed();
// The object of a held area's number, nullptr when none (the draw and
// animation steps change it).
scene_object* scene_object_at(world_area area, uint32_t object_number);

// The object command applier, the frame's hook.
void apply_object_command(object_command& c);

// The scene reference area: entering it or changing its domain sets the
// target domain key. The world start clears it.
void set_scene_reference_area(world_area area);
void clear_scene_reference_area();

// The vehicle driving's step for a vehicle-moved record; none until it is
// built (the record is then dropped, traced once).
using vehicle_record_hook = void (*)(uint32_t object_id, const uint8_t record[VEHICLE_RECORD_SIZE],
                                     bool run_now);
void set_vehicle_record_hook(vehicle_record_hook hook);

// The container tables. The refer calls take one user (none for a zero
// signature) and ask for a missing container once; the releases drop one
// and, at the last, free the record and withdraw its request.
scene_mesh* refer_scene_mesh(bool urgent, const container_signature& signature);
scene_texture* refer_texture(const container_signature& signature, uint8_t slot_kind);
scene_move_record* refer_move_buffer(const container_signature& signature);
scene_particle_data* refer_particle_data(const container_signature& signature);
scene_sound_data* refer_sound_data(const container_signature& signature);
scene_animation* refer_animation(const container_signature& signature);
// The same without asking for the container: avatars load theirs from the
// cache (client/world/avatar_animations.h).
scene_animation* refer_cached_animation(const container_signature& signature);
void release_scene_mesh(scene_mesh*& mesh);
void release_scene_texture(scene_texture*& texture);
void release_move_buffer(scene_move_record*& move);
void release_particle_data(scene_particle_data*& data);
void release_sound_data(scene_sound_data*& data);
void release_animation(scene_animation*& animation);
void release_scene_parts(scene_object& object);
void remove_scene_object(uint32_t object_number, world_area area, scene_object& object);

// Lookups for the draw side and tests (nullptr when absent).
const scene_mesh* find_scene_mesh(const container_signature& signature);
const scene_texture* find_scene_texture(const container_signature& signature);
const scene_move_record* find_move_buffer(const container_signature& signature);
const scene_particle_data* find_particle_data(const container_signature& signature);
const scene_animation* find_animation(const container_signature& signature);
size_t scene_mesh_count();
size_t scene_texture_count();

// The object id map, under its own lock; any thread.
void register_object_place(uint32_t object_id, world_area area, uint32_t object_number);
void forget_object_place(world_area area, uint32_t object_id);
// False when the object id is not placed.
bool find_object_place(uint32_t object_id, world_area& area, uint32_t& object_number);

// The object's motion record, made when it has none. A record without a
// placement takes the object's place when a held area has it loaded (the
// area counts one more record); otherwise it stays bare, for the object id
// alone, until the object is loaded.
object_motion_record& take_object_motion_record(uint32_t object_id);
// The motion records, ascending object id.
const std::map<uint32_t, std::unique_ptr<object_motion_record>>& object_motion_records();
// The end of a record's release (client/world/object_motion.h): each
// placement's object drops its link and its area counts one motion record
// less, then the record leaves the ordered set (it must be there) and is
// freed.
void drop_object_motion_record(object_motion_record& record);
// The part's replacement texture becomes the signature's (none for zero);
// the old one goes with its detail registrations.
void refresh_part_replacement(scene_part& part, const container_signature& signature);

// The totals for the memory displays.
uint64_t scene_vertex_total();
uint64_t scene_texel_total();

// The releases deferred while a world is replaced (deferral is off until
// the world reset turns it on). reclaim_render_memory drains leftovers
// once deferral stopped.
deferred_release_list& scene_deferred_releases();
void reclaim_render_memory(uint32_t bytes);

// The stored material block into the drawn one: the opacity byte inverted,
// the range of a black light cleared.
void normalise_material_block(uint8_t block[MATERIAL_BLOCK_SIZE]);
// Gloss factors from byte 99 when the two floats at 24 and 28 are unset.
void prepare_particle_data(std::vector<uint8_t>& content);
// The slot id of a ray-tracing upload buffer.
uint32_t allocate_buffer_slot_id();
void free_buffer_slot_id(uint32_t id);

// The world start: every record released (GPU objects too), the tables
// emptied; requests are not withdrawn (the wish queues are emptied too).
void clear_scene_world();

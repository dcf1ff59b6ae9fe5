// The world geometry cache: for the areas that scripts ask spatial
// questions about, the solid meshes of every object placed in its area
// with a box around them, objects reaching into a neighbouring area listed
// there too, and each mesh container's triangles decoded once into a
// collision tree shared by every mesh that uses it (the same tree the
// client builds for its collision world).
//
// Memory only, rebuilt from the database as areas are loaded; only the
// world channel thread uses it (no lock). Stored mesh containers are
// outside input that passed the upload check: one that still breaks the
// decoder's limits simply has no geometry.
//
// Box units: x and z in mm from the area's origin (outside 0..65,535 they
// reach into neighbours), y = level x 65,536 + height in mm.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "scene/collision_tree.h"
#include "scene/vector_math.h"
#include "world/object_meshes.h"

struct mesh_geometry {
  std::array<uint8_t, 16> signature;
  uint32_t use_count = 0;
  std::unique_ptr<collision_tree> geometry;  // none: skinned, no triangles or invalid
};

struct cached_mesh {
  mesh_geometry* geometry = nullptr;  // none for an all-zero signature
  vector3 origin{};                   // mm in the area
  matrix3 rotation{};                 // mesh space to area: p x rotation + origin
  uint8_t active = 0;
};

struct object_cache_slot {
  std::vector<cached_mesh> meshes;
  uint32_t object_id = 0;  // 0: empty
  int8_t level = 0;
  int32_t box[6] = {};  // min x, y, z, max x, y, z
};

struct overlap_entry {
  uint16_t home_area;  // x + 256 y
  uint16_t nr;
  bool operator==(const overlap_entry&) const = default;
};

inline uint16_t area_hash_key(area_key a) { return uint16_t(a.x + 256 * a.y); }

// The index of a cached area, or -1.
int find_world_hash_index(area_key area);
// Enters an empty area (its index; the existing one when cached already).
uint32_t add_cached_area(area_key area);
// Enters the area with every live object in it (inside a transaction).
uint32_t cache_area_objects(area_key area);
// An area no ray needed for 7 days leaves the cache.
constexpr uint32_t AREA_CACHE_IDLE_LIMIT_MS = 604800000;
// The tick's minute step: one entry under the round-robin cursor is looked
// at and dropped when idle (the cursor then stays on the entry moved into
// its slot); past the last entry the cursor goes back to the first.
void evict_idle_area_cache_entry(uint32_t now);
size_t cached_area_count();
// Drops a cached area: its slots' meshes released, their overlap entries
// removed.
void drop_cached_area(area_key area);

// After an object's meshes or place changed: its slot, when its area is cached.
void refresh_object_mesh_cache(const uint8_t page0[object_record_size], const mesh_table& meshes);
// new_object: the slot must be empty (an object entering); else it must
// hold an object. A violation stops the process.
void update_object_cache_slot(const uint8_t page0[object_record_size], const mesh_table& meshes,
                              uint32_t area_index, bool new_object);
// A new object of a cached area enters it (nothing when not cached).
void enter_new_object_in_geometry_cache(const uint8_t page0[object_record_size],
                                        const mesh_table& meshes);
// The same, reading the object's meshes only when its area is cached:
// after a move inside the area, and for an object arriving from another.
void refresh_object_place_in_geometry_cache(const uint8_t page0[object_record_size]);
void enter_arriving_object_in_geometry_cache(const uint8_t page0[object_record_size]);
// The object left its area or was deleted: its slot is emptied.
void forget_object_in_geometry_cache(const uint8_t page0[object_record_size]);

// The last-use tick count of a cached area (rays refresh it; 0 when not
// cached).
void touch_cached_area(uint32_t index, uint32_t tick);
uint32_t cached_area_last_use(area_key area);
// Slots of a cached area (empty ones included), 0 when not cached.
uint32_t cached_area_slot_count(area_key area);

// The slot of (area, nr), or nullptr when the area is not cached or the
// slot is beyond its array.
const object_cache_slot* cached_object_slot(area_key area, uint16_t nr);
// The entries registered in an area by objects of its neighbours.
const std::vector<overlap_entry>* find_overlap_list(uint16_t area_key);

std::vector<cached_mesh> build_cached_meshes(const uint8_t page0[object_record_size],
                                             const mesh_table& meshes);
void compute_mesh_frame(cached_mesh& out, const uint8_t mesh_placement[14],
                        const uint8_t object_placement[15]);
// The shared entry with its use count raised by 1; nullptr for the zero signature.
mesh_geometry* get_mesh_geometry(const uint8_t signature[16]);
// One use less; at 0 the entry is removed and freed.
void release_mesh_geometry(mesh_geometry* g);
// Use count of the signature's entry, 0 when none (tests, statistics).
uint32_t mesh_geometry_use_count(const uint8_t signature[16]);

// A valid container (57 bytes at least, version 0 or 1) with colliding parts.
bool mesh_has_polygons(std::span<const uint8_t> bytes);
// The triangles of the colliding parts, those of parts with flag byte 1
// left out (the server's rays pass through them); -1 (and none) for a
// container the decoder cannot read within its sections and limits.
int decode_mesh_triangles(std::vector<collision_triangle>& out, std::span<const uint8_t> bytes);
// Skinned meshes have no solid geometry.
bool check_mesh_blob_header(std::span<const uint8_t> bytes);
// The box of every vertex of the geometry; false when it has none.
bool mesh_geometry_box(int32_t out[6], const collision_tree& geometry);
void round_vector(int32_t out[3], const float in[3]);

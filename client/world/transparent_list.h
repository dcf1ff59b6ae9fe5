// The frame's transparent list: one entry per transparent mesh part and per
// particle batch, appended during the main draw, sorted back to front by
// separating the boxes along the three axes around the camera (then by
// distance, group key and footprint), and drawn after the particle pass.
// The entries never move: the sort reorders references. Render thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "render/render.h"
#include "scene/vector_math.h"

struct scene_mesh;

// What an object's part contributes to its transparent draw.
struct transparent_part_state {
  uint8_t flags = 0;  // 0x40, 0x80: the first, the second material switch off
  uint8_t glow[3] = {};
  uint16_t flags16 = 0;        // 0x40: drawn with stencil (1, 0)
  uint32_t tint = 0xFFFFFFFF;  // four bytes, all set: no tint
  uv_transform uv{};           // all zero: none
  uint8_t skinned = 0;
  uint64_t bones = 0;  // the skinning matrices of a skinned part
};

// A particle batch as draw_particles leaves it: an immutable vertex buffer
// of quad_count quads (four vertices each), drawn with the shared quad
// indices and then released.
struct particle_batch_record {
  uint64_t vertex_buffer = 0;
  uint32_t quad_count = 0;
  uint64_t texture = 0;
  material_record material{};
  uint32_t blend_mode = 0;
};

struct transparent_entry {
  uint8_t kind = 0;  // 0 mesh part, else particle batch
  uint8_t depth_write = 0;
  int32_t group_key = 0;
  uint8_t receive_shadow = 0;
  uint16_t part_index = 0;
  const scene_mesh* mesh = nullptr;
  transparent_part_state part_state{};
  uint64_t textures[3] = {};
  uint32_t pick_id = 0xFFFFFF;  // none
  matrix4 world{};
  vector3 light_position{};
  particle_batch_record batch{};
  // Camera-relative sort data (the camera at the origin).
  vector3 box_min{}, box_max{};
  float near_distance = 0, far_distance = 0;
  float angle_low = 0, angle_high = 0;  // horizontal angles, radians
  float footprint[2][2] = {};           // two (x, z) ends
};

inline constexpr uint32_t TRANSPARENT_ENTRIES_MAX = 0x6BCA1B;
inline constexpr uint32_t TRANSPARENT_FIRST_CAPACITY = 1024;

struct transparent_list_storage {
  std::vector<transparent_entry> entries;  // size() is the capacity
  std::vector<transparent_entry*> order;   // the same capacity
  uint32_t count = 0;
};

transparent_list_storage& transparent_list();
// The render layer's sort switch (on unless switched off).
extern bool transparent_sorting_enabled;

// The start of a main draw: count 0; a particle batch left undrawn gives
// its vertex buffer back.
void begin_transparent_list();
// A fresh entry at the end, growing both arrays (doubling, from 1024) when
// full; nullptr, traced once, when the list is at its most.
transparent_entry* append_transparent_entry();
// The batch as an entry: kind 1, depth write 0, group key 3 when flag else
// -3; with sorting on, its sort data from the box (identity matrix).
void append_particle_batch(const particle_batch_record& batch, uint8_t batch_flag,
                           const vector3& box_min, const vector3& box_max, const vector3& camera);
// Both arrays halve while the capacity exceeds 4 x count + 1024.
void shrink_transparent_storage();
// The sort data of an item whose box (in its own frame) world places,
// seen from camera (all in the same area millimetres): the camera-relative
// box of the placed corners, the distances, and the footprint and angle
// interval of the placed corners seen from above (the low end within
// [-pi, pi), the high end the width above it; all around when the camera
// stands inside the box's ground rectangle).
void fill_transparent_sort_data(transparent_entry& entry, const vector3& box_min,
                                const vector3& box_max, const matrix4& world,
                                const vector3& camera);
// The render layer's draw of one batch where it stands in the list; its
// vertex buffer is released after the draw.
void draw_particle_batch(particle_batch_record& batch);
// The shared index buffer of 4096 quads, made on first use.
uint64_t particle_quad_indices();
// Render thread, at the renderer's stop or reset.
void release_transparent_resources();

// Sorts refs[0..n) back to front, starting with axis (0, 1, 2). Only the
// references move (the footprint stage may restate an entry's angle
// interval a whole turn away).
void sort_transparent(transparent_entry** refs, uint32_t n, int axis);

// The frame's two lighting switches of the main pass (from the frame flags
// of the objects drawn); both on until set.
void set_transparent_frame_switches(uint8_t switch_a, uint8_t switch_b);

// What the last draw of the list drew: the mesh parts and their indices.
// Published at the end of each draw; any thread may read it.
struct transparent_statistics {
  uint32_t entries = 0;
  uint32_t indices = 0;
};
transparent_statistics last_transparent_statistics();

// The main draw's step: sort (when on), draw, restore the depth mode,
// shrink the storage when far too large.
void draw_transparent_list();

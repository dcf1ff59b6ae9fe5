// Meshes decoded for drawing: one vertex array of ready GPU vertices (three
// per triangle, no index buffer), a record per mesh part with its slice and
// material, the parts' texture signatures and, for skinned meshes, the
// skeleton. Decoded off the render thread; handed over in an object command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "render/vertex_formats.h"
#include "scene/vector_math.h"

struct mesh_part_record {
  uint32_t index_count;  // 3 x the part's triangles
  uint32_t first_vertex;
  uint32_t textures[3];  // render handles, bound later; 0 after decoding
  float color[4];        // r, g, b, a
  float emissive[3];
  int8_t signed_byte;
  uint32_t light_flags;
  float gloss_2, gloss_1, fourth_factor;
  int32_t texture_scale;  // the largest exponent of the part's faces
  float radius;           // mm from the mesh origin
  vector3 box_min, box_max;
};

// Colour texture, second texture, third texture; 16 zero bytes for none.
struct part_texture_record {
  uint8_t signature[3][16];
};

struct mesh_bone {
  uint32_t joint_id;
  int32_t parent;  // -1 for a root
  matrix4 bind;
};

struct mesh_skeleton {
  uint32_t bone_count;
  mesh_bone bones[160];
  matrix4 offsets[160];
};
// Each bone's offset: the inverse of its bind matrix, times the parent's
// bind matrix for a bone with a parent.
void compute_bone_offsets(mesh_skeleton& skeleton);

// Vertex arrays grow without zeroing what they add (resize leaves new
// vertices unwritten; resize with a value fills): the decoder writes every
// vertex whole, and zeroing 48 or 64 bytes just to overwrite them showed.
template <typename T>
struct unfilled_allocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = unfilled_allocator<U>;
  };
  unfilled_allocator() = default;
  template <typename U>
  unfilled_allocator(const unfilled_allocator<U>&) noexcept {}
  template <typename U, typename... A>
  void construct(U* p, A&&... a) {
    if constexpr (sizeof...(A) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
  }
};
template <typename vertex>
using vertex_array = std::vector<vertex, unfilled_allocator<vertex>>;

// The payload of object command kind 6.
struct drawn_mesh {
  uint8_t skinned;
  vertex_array<static_vertex> static_vertices;    // empty when skinned
  vertex_array<skinned_vertex> skinned_vertices;  // empty when not
  uint32_t vertex_count;
  std::vector<mesh_part_record> parts;
  std::vector<part_texture_record> part_textures;
  std::unique_ptr<mesh_skeleton> skeleton;  // skinned meshes with bones only
  uint8_t option;
};

// The status of a container that breaks what a well-formed one holds.
inline constexpr int MESH_CONTAINER_INVALID = -30;

// Decodes a mesh container for drawing. Containers are other users'
// content: one that fails check_mesh_container, or whose ring counts and
// sizes, vertex indices or kind, bone weights, materials, bones, parents or
// joint ids are out of range, gives MESH_CONTAINER_INVALID and a trace
// warning, and out is left empty. A face whose merged ring would pass 512
// entries adds no triangles.
[[nodiscard]] int decode_mesh_for_drawing(std::span<const uint8_t> container, drawn_mesh& out);

// The two gloss factors of a version-0 material flag byte.
void material_gloss_params(uint8_t flags, float& gloss_2, float& gloss_1);

// Tangents, smoothing and seams of decoded vertices.
void compute_triangle_tangent(static_vertex* three);
void compute_skinned_triangle_tangent(skinned_vertex* three);
// Smooths the normals of vertices [first, end) that share a position and
// meet at a gentle angle (dot above 0.694 static, 0.34 skinned).
void smooth_static_normals(std::span<static_vertex> vertices, size_t first, size_t end);
void smooth_skinned_normals(std::span<skinned_vertex> vertices, size_t first, size_t end);
// The same with each vertex's position numbered by the caller:
// position_ids[i] for vertex i, equal for bit-identical positions and only
// for those; id_runs has an entry per number, all UINT32_MAX, and is left so.
void smooth_static_normals(std::span<static_vertex> vertices, size_t first, size_t end,
                           std::span<const uint32_t> position_ids, std::span<uint32_t> id_runs);
void smooth_skinned_normals(std::span<skinned_vertex> vertices, size_t first, size_t end,
                            std::span<const uint32_t> position_ids, std::span<uint32_t> id_runs);
// Pins the normals of the body meshes' seam vertices to the seam tables.
void apply_seam_normals(std::span<skinned_vertex> vertices);

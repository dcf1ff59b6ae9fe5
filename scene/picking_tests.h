// What a picking ray meets: a triangle (one- or two-sided), a sphere, the
// ground plane, the faces of a stored mesh container, and through that a
// mesh part of an object or of a worn attachment, turned back into a world
// position. Hits count only between the ray's start (distance 0) and its
// end (distance = length). The render thread runs them in the frame's
// input step; the mesh containers are other users' content, checked before
// a face is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "scene/mesh_placement.h"
#include "scene/picking_ray.h"
#include "scene/positions.h"
#include "scene/vector_math.h"

// The nearest distance a face search starts from (float 0x4E7A0000).
inline constexpr float PICK_DISTANCE_START = 1048576000.0f;
// |det| below this is a triangle seen edge-on (or, one-sided, from behind).
inline constexpr float RAY_TRIANGLE_EPSILON = 0.000001f;

// Moller-Trumbore: true with the barycentric (u, v) of the hit and its
// distance along the ray. One-sided, only the face whose corners turn
// counter-clockwise seen from the ray's start is hit; two-sided both. On a
// miss uv and distance are 0.
bool ray_triangle_test(const vector3& c0, const vector3& c1, const vector3& c2,
                       const picking_ray& ray, vector2& uv, float& distance, bool two_sided);

// True when the ray's segment passes within the radius of centre (the
// squared radius given): the nearest point of the segment, a centre behind
// the start measured from the start itself.
bool ray_passes_sphere(const vector3& centre, float squared_radius, const picking_ray& ray);

// Where the ray's line meets the ground plane (y = 0 of level 0), the ray
// in the frame of reference's area and level. Only the direction of travel
// is tested: a descending ray ending above the ground still meets it. ok
// false and out cleared for a ray moving away from the plane or along it.
void intersect_ray_ground(const picking_ray& ray, const world_position& reference, bool& ok,
                          world_position& out);

// True when the container may be picked: at least 57 bytes, version 0 or 1,
// and a header that declares at least one polygon. (The bytes, length form:
// world/geometry_cache.h has a span form with another meaning.)
bool check_mesh_blob_header(const uint8_t* bytes, size_t length);

// The part's frame inside its object's area: the stored 14-byte placements
// of the object (u16 position, packed rotation) and of the part (i16
// offset from the object, packed rotation).
void mesh_part_transform(const uint8_t object_placement[stored_placement_size],
                         const uint8_t part_placement[stored_placement_size], rigid_transform& out);

// The nearest face of the container hit by the ray (in the part's frame),
// one-sided: the polygons of every part in stored order, a ring of three
// points taken as it stands, any other face cut by the triangulation.
// Equal distances keep the earlier face. hit false and nearest
// PICK_DISTANCE_START when nothing is hit; face (when given) gets the
// number of the hit triangle in that order. -1 (traced) for a container
// that fails its checks, else 0.
[[nodiscard]] int pick_mesh_triangles(std::span<const uint8_t> mesh, const picking_ray& ray,
                                      float& nearest, bool& hit, uint32_t* face = nullptr);

// The mesh part a pick names: its object's area bytes and level, the
// object's and the part's placements, and the mesh container's signature.
struct mesh_part_target {
  uint8_t area_x = 0, area_z = 0;
  int8_t level = 0;
  uint8_t object_placement[stored_placement_size] = {};
  uint8_t part_placement[stored_placement_size] = {};
  uint8_t container_key[16] = {};
};

// The client cache's read of a mesh container (in one cache transaction);
// false when it is not cached. The client's wiring sets it; null: nothing
// is cached.
using pick_mesh_reader = bool (*)(const uint8_t key[16], std::vector<uint8_t>& out);
void set_pick_mesh_reader(pick_mesh_reader reader);

// The world point where the ray (in the frame of ray_frame's area) hits the
// target's mesh: 0 with out (in the object's area, normalised) and local
// (the hit in the part's own frame), or -1 with both cleared. valid_mesh
// gets check_mesh_blob_header's verdict on the container. The part's
// rotation has its first column scaled by x_scale and its second by
// y_scale (1 and 1 in the world; the picture's aspect for a part worn on
// the screen).
int pick_mesh_part_point(const picking_ray& ray, const world_position& ray_frame,
                         const mesh_part_target& target, bool& valid_mesh, world_position& out,
                         vector3& local, float x_scale, float y_scale);

// A box hierarchy over a mesh's triangles for spatial questions (rays,
// collisions): integer triangles in hundredths of a millimetre, each with
// its box, sorted so that every node covers a run of them. Built once per
// mesh container and only read afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// A decoded triangle: three vertices (x, y, z), its box (min x, y, z, max
// x, y, z, filled by the builder) and the flag byte of its mesh part.
struct hierarchy_triangle {
  int32_t v[3][3];
  int32_t box[6];
  uint8_t flag;
};

// A node covers triangles [first, first + count); an inner node's children
// are at left and left + 1 (a leaf has left 0).
struct hierarchy_node {
  int32_t box[6];
  uint32_t first, count;
  uint32_t left;
};

struct triangle_hierarchy {
  std::vector<hierarchy_node> nodes;  // the root first
  std::vector<hierarchy_triangle> triangles;
};

// At most this many triangles in a leaf.
inline constexpr uint32_t HIERARCHY_LEAF_MAX = 4;

// Fills each triangle's box and builds the hierarchy over them (the
// triangles are reordered into out).
void decode_mesh_vertex_arrays(triangle_hierarchy& out, std::span<const hierarchy_triangle> triangles);

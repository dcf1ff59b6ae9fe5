// Collision trees: the triangles of a mesh's colliding parts, in whole
// hundredths of a millimetre, sorted into a three-way splitting tree (below
// the split, straddling it, above it) for box and ray queries. The client
// builds one per arriving mesh container for its collision world; the
// server builds the same tree for its own geometry questions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// A working triangle: three vertices (x, y, z), its per-axis minimum and
// maximum (filled by the builder) and the flag byte of its mesh part.
struct collision_triangle {
  int32_t a[3], b[3], c[3];
  int32_t min[3], max[3];
  uint8_t flag;
};

// A child reference: -1 none, a node index, or a leaf start index with the
// highest bit set.
inline constexpr int32_t COLLISION_NO_CHILD = -1;
inline constexpr uint32_t COLLISION_LEAF_BIT = 0x80000000u;

struct collision_node {
  uint8_t axis;    // 0 x, 1 y, 2 z
  int32_t split;
  int32_t below, straddling, above;
};

// A leaf is the run of entries from its start to the one marked last.
struct collision_leaf {
  int32_t a[3], b[3], c[3];
  uint8_t flag;
  uint8_t last;
};

struct collision_tree {
  std::vector<collision_node> nodes;  // node 0 is the root
  std::vector<collision_leaf> leaves;
};

// The triangles of a mesh container's colliding parts (none for a skinned
// mesh); flagged_parts is 1 when a colliding part has flag byte 1. A
// container that fails its check or breaks the decoder's limits gives -1
// and no triangles.
[[nodiscard]] int decode_collision_mesh(std::span<const uint8_t> container,
                                        std::vector<collision_triangle>& out,
                                        uint8_t& flagged_parts);

// Builds the tree from the triangles (reordered in place).
void build_collision_tree(std::vector<collision_triangle>& triangles, collision_tree& out);

// The per-axis minimum and maximum of every leaf vertex (min x, y, z, max
// x, y, z); false and a zero box when the tree has no leaf entry.
bool collision_tree_leaf_bounds(const collision_tree& tree, int32_t box[6]);

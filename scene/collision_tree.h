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

// A node as the queries read it: the box (min x, y, z, max x, y, z) of
// every vertex under it (minima above maxima when it has none) beside the
// node's own split and children, one record for one cache line's read.
struct collision_query_node {
  int32_t box[6];
  int32_t split;
  int32_t children[3];  // below, straddling, above
  uint8_t axis;
};

struct collision_tree {
  std::vector<collision_node> nodes;  // node 0 is the root
  std::vector<collision_leaf> leaves;
  // One per node, filled by the builder, for queries to skip whole
  // subtrees (a straddling child can reach anywhere on its axis); a tree
  // put together otherwise may leave it empty.
  std::vector<collision_query_node> boxes;
};

// The triangles of a mesh container's colliding parts (none for a skinned
// mesh); flagged_parts is 1 when a colliding part has flag byte 1. A
// container that fails its check or breaks the decoder's limits gives -1
// and no triangles.
[[nodiscard]] int decode_collision_mesh(std::span<const uint8_t> container,
                                        std::vector<collision_triangle>& out,
                                        uint8_t& flagged_parts);

// Builds the tree from the triangles (reordered in place, their minima and
// maxima filled). A set is split on the axis whose best event leaves the
// most triangles on its smaller side (the first axis on ties; the events
// of one coordinate sorted starts first); a set no axis can split is one
// leaf. The build keeps its own stack, so no mesh can run the thread's
// stack out however deep its tree.
void build_collision_tree(std::vector<collision_triangle>& triangles, collision_tree& out);

// The per-axis minimum and maximum of every leaf vertex (min x, y, z, max
// x, y, z); false and a zero box when the tree has no leaf entry.
bool collision_tree_leaf_bounds(const collision_tree& tree, int32_t box[6]);

// True when the leaf entry's triangle box meets box (min x, y, z, max x,
// y, z; touching counts).
inline bool collision_leaf_meets(const collision_leaf& l, const int32_t box[6]) {
  bool miss = false;
  for (int a = 0; a < 3; ++a) {
    int32_t lo = l.a[a], hi = l.a[a];
    lo = l.b[a] < lo ? l.b[a] : lo;
    hi = l.b[a] > hi ? l.b[a] : hi;
    lo = l.c[a] < lo ? l.c[a] : lo;
    hi = l.c[a] > hi ? l.c[a] : hi;
    miss |= (hi < box[a]) | (lo > box[3 + a]);
  }
  return !miss;
}

// Calls visit(leaf entry) for every leaf entry whose triangle box meets
// box, each once. Of a node, the below child is entered only when the box
// starts below the split, the above child only when it ends above it, and
// a child node whose box misses the query box not at all.
template <typename Visit>
void query_collision_tree(const collision_tree& tree, const int32_t box[6], Visit&& visit) {
  if (tree.nodes.empty()) return;
  auto scan = [&](int32_t ref) {
    for (size_t i = uint32_t(ref) & ~COLLISION_LEAF_BIT; i < tree.leaves.size(); ++i) {
      const collision_leaf& l = tree.leaves[i];
      if (collision_leaf_meets(l, box)) visit(l);
      if (l.last) break;
    }
  };
  // Without short cuts: the outcome is too random for the branches.
  auto misses = [&](const int32_t* b) {
    return bool((b[3] < box[0]) | (b[0] > box[3]) | (b[4] < box[1]) | (b[1] > box[4]) |
                (b[5] < box[2]) | (b[2] > box[5]));
  };
  // Each step takes one node and gives at most three: a fixed array serves
  // every tree but the deepest, which spill to the heap.
  constexpr size_t fixed = 192;
  int32_t fixed_stack[fixed];
  std::vector<int32_t> spill;
  int32_t* stack = fixed_stack;
  size_t capacity = fixed, size = 0;
  auto grow = [&] {
    if (size + 3 <= capacity) return;
    if (spill.empty()) spill.assign(stack, stack + size);
    spill.resize(2 * capacity);
    stack = spill.data();
    capacity = spill.size();
  };
  stack[size++] = 0;
  if (tree.boxes.size() != tree.nodes.size()) {
    // Without boxes: the splits alone.
    while (size > 0) {
      const collision_node& n = tree.nodes[size_t(stack[--size])];
      grow();
      const int32_t children[3] = {box[n.axis] < n.split ? n.below : COLLISION_NO_CHILD,
                                   n.straddling,
                                   box[3 + n.axis] > n.split ? n.above : COLLISION_NO_CHILD};
      for (int32_t ref : children) {
        if (ref == COLLISION_NO_CHILD) continue;
        if (uint32_t(ref) & COLLISION_LEAF_BIT) {
          scan(ref);
        } else {
          stack[size++] = ref;
        }
      }
    }
    return;
  }
  if (misses(tree.boxes[0].box)) return;
  while (size > 0) {
    const collision_query_node& n = tree.boxes[size_t(stack[--size])];
    grow();
    const int32_t children[3] = {box[n.axis] < n.split ? n.children[0] : COLLISION_NO_CHILD,
                                 n.children[1],
                                 box[3 + n.axis] > n.split ? n.children[2] : COLLISION_NO_CHILD};
    for (int32_t ref : children) {
      if (ref == COLLISION_NO_CHILD) continue;
      if (uint32_t(ref) & COLLISION_LEAF_BIT) {
        scan(ref);
      } else if (!misses(tree.boxes[size_t(ref)].box)) {
        stack[size++] = ref;
      }
    }
  }
}

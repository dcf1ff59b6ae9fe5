// Stored mesh containers are other users' content that passed the upload
// check; the server's geometry cache decodes them into triangles and a
// collision tree. Any bytes give triangles and a tree whose leaf runs hold
// each of them once, each below, straddling or above its nodes' splits as
// its place says, or no geometry: never a crash, a stop, a read past the
// container or a hang.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "world/geometry_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  (void)mesh_has_polygons(bytes);
  (void)check_mesh_blob_header(bytes);
  std::vector<collision_triangle> triangles;
  if (decode_mesh_triangles(triangles, bytes) < 0) {
    if (!triangles.empty()) std::abort();
    return 0;
  }
  const size_t count = triangles.size();
  collision_tree tree;
  build_collision_tree(triangles, tree);
  if (tree.leaves.size() != count || tree.nodes.empty()) std::abort();
  std::vector<uint32_t> covered(count, 0), nodes_seen(tree.nodes.size(), 0);
  // What the path from the root says of a triangle's minimum and maximum
  // per axis: below a split the maximum is under it, above it the minimum
  // is over it, straddling it the one is not over it and the other not
  // under it.
  struct place {
    int32_t ref;
    int64_t max_at_most[3], min_at_least[3], min_at_most[3], max_at_least[3];
  };
  place root{0, {}, {}, {}, {}};
  for (int a = 0; a < 3; ++a) {
    root.max_at_most[a] = root.min_at_most[a] = INT64_MAX;
    root.min_at_least[a] = root.max_at_least[a] = INT64_MIN;
  }
  std::vector<place> stack{root};
  while (!stack.empty()) {
    place p = stack.back();
    stack.pop_back();
    if (p.ref == COLLISION_NO_CHILD) continue;
    if (uint32_t(p.ref) & COLLISION_LEAF_BIT) {
      for (size_t i = uint32_t(p.ref) & ~COLLISION_LEAF_BIT;; ++i) {
        if (i >= count) std::abort();
        covered[i]++;
        const collision_leaf& l = tree.leaves[i];
        for (int a = 0; a < 3; ++a) {
          int64_t lo = std::min({l.a[a], l.b[a], l.c[a]}), hi = std::max({l.a[a], l.b[a], l.c[a]});
          if (hi > p.max_at_most[a] || lo < p.min_at_least[a] || lo > p.min_at_most[a] ||
              hi < p.max_at_least[a])
            std::abort();
        }
        if (l.last) break;
      }
      continue;
    }
    if (p.ref < 0 || size_t(p.ref) >= tree.nodes.size() || nodes_seen[size_t(p.ref)]++) std::abort();
    const collision_node& n = tree.nodes[size_t(p.ref)];
    const int a = n.axis;
    if (a > 2) std::abort();
    place below = p, straddling = p, above = p;
    below.ref = n.below;
    below.max_at_most[a] = std::min<int64_t>(p.max_at_most[a], int64_t(n.split) - 1);
    straddling.ref = n.straddling;
    // Node 0 over a mesh that is one leaf holds it as its straddling child
    // whatever its split: a real split has both outer children.
    if (n.below != COLLISION_NO_CHILD || n.above != COLLISION_NO_CHILD) {
      straddling.min_at_most[a] = std::min<int64_t>(p.min_at_most[a], n.split);
      straddling.max_at_least[a] = std::max<int64_t>(p.max_at_least[a], n.split);
    }
    above.ref = n.above;
    above.min_at_least[a] = std::max<int64_t>(p.min_at_least[a], int64_t(n.split) + 1);
    stack.push_back(below);
    stack.push_back(straddling);
    stack.push_back(above);
  }
  for (uint32_t c : covered)
    if (c != 1) std::abort();
  int32_t box[6];
  if (mesh_geometry_box(box, tree) != (count != 0)) std::abort();
  return 0;
}

#include "scene/triangle_hierarchy.h"

#include <algorithm>

namespace {

void fill_box(hierarchy_triangle& t) {
  for (int a = 0; a < 3; ++a) {
    t.box[a] = std::min({t.v[0][a], t.v[1][a], t.v[2][a]});
    t.box[3 + a] = std::max({t.v[0][a], t.v[1][a], t.v[2][a]});
  }
}

void box_of_run(int32_t box[6], const hierarchy_triangle* t, uint32_t n) {
  for (int a = 0; a < 3; ++a) {
    box[a] = INT32_MAX;
    box[3 + a] = INT32_MIN;
  }
  for (uint32_t i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) {
      box[a] = std::min(box[a], t[i].box[a]);
      box[3 + a] = std::max(box[3 + a], t[i].box[3 + a]);
    }
}

// Splits node i at the middle of its run along the longest axis of its box
// (by triangle centres), children appended to the node array.
void split(triangle_hierarchy& h, uint32_t i) {
  // Iterative, so that no mesh can run the stack out.
  std::vector<uint32_t> work{i};
  while (!work.empty()) {
    uint32_t n = work.back();
    work.pop_back();
    hierarchy_node node = h.nodes[n];
    if (node.count <= HIERARCHY_LEAF_MAX) continue;
    int axis = 0;
    int64_t longest = -1;
    for (int a = 0; a < 3; ++a) {
      int64_t extent = int64_t(node.box[3 + a]) - node.box[a];
      if (extent > longest) {
        longest = extent;
        axis = a;
      }
    }
    auto first = h.triangles.begin() + node.first;
    auto middle = first + node.count / 2;
    std::nth_element(first, middle, first + node.count,
                     [axis](const hierarchy_triangle& a, const hierarchy_triangle& b) {
                       return int64_t(a.box[axis]) + a.box[3 + axis] <
                              int64_t(b.box[axis]) + b.box[3 + axis];
                     });
    uint32_t left = uint32_t(h.nodes.size());
    uint32_t half = node.count / 2;
    hierarchy_node a{}, b{};
    a.first = node.first;
    a.count = half;
    b.first = node.first + half;
    b.count = node.count - half;
    box_of_run(a.box, &h.triangles[a.first], a.count);
    box_of_run(b.box, &h.triangles[b.first], b.count);
    h.nodes.push_back(a);
    h.nodes.push_back(b);
    h.nodes[n].left = left;
    work.push_back(left);
    work.push_back(left + 1);
  }
}

}  // namespace

void decode_mesh_vertex_arrays(triangle_hierarchy& out, std::span<const hierarchy_triangle> triangles) {
  out.triangles.assign(triangles.begin(), triangles.end());
  out.nodes.clear();
  for (hierarchy_triangle& t : out.triangles) fill_box(t);
  if (out.triangles.empty()) return;
  out.nodes.reserve(2 * (out.triangles.size() / HIERARCHY_LEAF_MAX) + 1);
  hierarchy_node root{};
  root.first = 0;
  root.count = uint32_t(out.triangles.size());
  box_of_run(root.box, out.triangles.data(), root.count);
  out.nodes.push_back(root);
  split(out, 0);
}

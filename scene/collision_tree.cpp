// Collision meshes: the colliding parts of a stored mesh container turned
// into integer triangles, and the three-way splitting tree built over them.
// The decoder walks the container once, checking every count and index
// against its sections as it goes (the container is another user's
// content); the builder works on memory of its own with its own stack.
#include "scene/collision_tree.h"

#include <algorithm>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "editor/mesh_container.h"
#include "scene/triangulation.h"

namespace {

// Past this many triangles a container is refused: far beyond any mesh an
// editor makes, and far below what a leaf reference can name.
constexpr size_t COLLISION_TRIANGLES_MAX = size_t(1) << 24;

// The colliding parts' triangles appended to out; -1 at the first count or
// index that leaves its section or its limits.
int decode_colliding_parts(std::span<const uint8_t> bytes, std::vector<collision_triangle>& out,
                           uint8_t& flagged_parts) {
  if (!check_mesh_container(bytes)) return -1;
  mesh_header h;
  mesh_extension e;
  mesh_sections s;
  get_mesh_sections(bytes, h, e, s);
  const uint64_t vertex_count = mesh_vertex_count(h, e);
  // The short vertices are the mesh's only ones when there are any.
  if (h.vertices_16 != 0 && vertex_count != h.vertices_16) return -1;
  if (mesh_bone_weight_count(h, e) != 0) return 0;  // skinned: nothing to bump into
  auto at = [&](mesh_section section, uint64_t offset) {
    return bytes.data() + s.start[section] + offset;
  };
  std::vector<vertex_position> positions(vertex_count);
  for (uint64_t i = 0; i < vertex_count; ++i)
    for (int a = 0; a < 3; ++a)
      positions[i].c[a] = h.vertices_16 != 0
                              ? int32_t(int16_t(load_u16(at(MESH_VERTICES_16, 6 * i + 2 * a)))) * 100
                              : load_i32(at(MESH_VERTICES_32, 12 * i + 4 * a));
  const int record = mesh_part_record_size(e);
  const bool wide_indices = h.point_indices_16 == 0;
  const uint64_t index_count = wide_indices ? e.point_indices_32 : h.point_indices_16;
  const uint64_t colliding = uint64_t(h.colliding_parts) + e.colliding_parts;
  // Room for what the header's counts can give (a broken header may
  // promise nonsense: the array grows past a modest start as needed).
  int64_t capacity = int64_t(index_count) + 2 * int64_t(h.rings) - 4 * int64_t(h.polygons);
  out.reserve(size_t(std::clamp<int64_t>(capacity, 0, 65536)));

  std::vector<projected_point> projected(vertex_count);
  std::vector<texture_pair> texture(vertex_count);
  uint32_t points[MESH_RING_COUNT_MAX * MESH_RING_SIZE_MAX];
  uint8_t sizes[MESH_RING_COUNT_MAX];
  uint32_t triangles[3 * (MERGED_RING_MAX - 2)];
  uint64_t polygon = 0, ring = 0, index = 0;
  for (uint64_t p = 0; p < colliding; ++p) {
    const uint8_t* r = at(MESH_PARTS, p * uint64_t(record));
    const uint32_t polygons = record == MESH_PART_RECORD_SIZE_1 ? load_u32(r + 16) : load_u16(r + 16);
    const uint8_t flag = r[record - 1];
    if (flag == 1) flagged_parts = 1;
    for (uint32_t k = 0; k < polygons; ++k, ++polygon) {
      if (polygon >= h.polygons) return -1;
      const uint32_t rings = uint32_t(*at(MESH_RING_COUNTS, polygon)) + 1;
      if (rings > uint32_t(MESH_RING_COUNT_MAX) || ring + rings > h.rings) return -1;
      uint32_t n = 0;
      for (uint32_t q = 0; q < rings; ++q) {
        sizes[q] = *at(MESH_RING_SIZES, ring + q);
        if (sizes[q] < MESH_RING_SIZE_MIN || sizes[q] > MESH_RING_SIZE_MAX) return -1;
        n += sizes[q];
      }
      ring += rings;
      if (index + n > index_count) return -1;
      for (uint32_t i = 0; i < n; ++i) {
        points[i] = wide_indices ? load_u32(at(MESH_POINT_INDICES, 2ull * h.point_indices_16 +
                                                                       4 * (index + i)))
                                 : load_u16(at(MESH_POINT_INDICES, 2 * (index + i)));
        if (points[i] >= vertex_count) return -1;
      }
      index += n;
      polygon_face face{{points, n}, {sizes, rings}, {}};
      const int count = triangulate_polygon(positions, face, projected, texture, triangles);
      for (int t = 0; t < count; ++t) {
        collision_triangle c{};
        for (int a = 0; a < 3; ++a) {
          c.a[a] = positions[triangles[3 * t]].c[a];
          c.b[a] = positions[triangles[3 * t + 1]].c[a];
          c.c[a] = positions[triangles[3 * t + 2]].c[a];
        }
        c.flag = flag;
        out.push_back(c);
      }
      if (out.size() > COLLISION_TRIANGLES_MAX) return -1;
    }
  }
  return 0;
}

void fill_extents(collision_triangle& t) {
  for (int a = 0; a < 3; ++a) {
    t.min[a] = std::min({t.a[a], t.b[a], t.c[a]});
    t.max[a] = std::max({t.a[a], t.b[a], t.c[a]});
  }
}

// An event key: the coordinate (offset to unsigned) above the kind bit,
// so that one sort orders by coordinate with the starts first.
constexpr uint64_t START = 0, END = 1;
uint64_t event_key(int32_t coordinate, uint64_t kind) {
  return (uint64_t(uint32_t(coordinate) ^ 0x80000000u) << 1) | kind;
}
int32_t event_coordinate(uint64_t key) { return int32_t(uint32_t(key >> 1) ^ 0x80000000u); }

// The builder's scratch arrays, reused by every set and axis.
struct event_scratch {
  static constexpr int bits = 11;
  static constexpr uint32_t buckets = 1u << bits;
  std::vector<uint64_t> keys, spare;
  std::vector<uint32_t> counts = std::vector<uint32_t>(3 * buckets);
};

// Sorts the 33-bit keys: three passes of 11 bits, or a plain sort for a
// few.
void sort_events(event_scratch& w) {
  std::vector<uint64_t>& keys = w.keys;
  if (keys.size() < 256) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  constexpr int bits = event_scratch::bits;
  constexpr uint32_t buckets = event_scratch::buckets;
  w.spare.resize(keys.size());
  std::fill(w.counts.begin(), w.counts.end(), 0);
  uint32_t* count = w.counts.data();
  for (uint64_t k : keys)
    for (int pass = 0; pass < 3; ++pass) count[pass * buckets + ((k >> (bits * pass)) & (buckets - 1))]++;
  uint64_t* from = keys.data();
  uint64_t* to = w.spare.data();
  for (int pass = 0; pass < 3; ++pass) {
    uint32_t* c = count + pass * buckets;
    uint32_t sum = 0;
    for (uint32_t b = 0; b < buckets; ++b) {
      uint32_t here = c[b];
      c[b] = sum;
      sum += here;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
      uint64_t k = from[i];
      to[c[(k >> (bits * pass)) & (buckets - 1)]++] = k;
    }
    std::swap(from, to);
  }
  // An odd number of passes: the sorted keys are in the spare array.
  keys.swap(w.spare);
}

struct split_choice {
  int axis = 0;
  uint32_t score = 0;
  int32_t split = 0;
};

// The walk over one axis's events: the best point to split at and how many
// triangles its smaller side keeps.
void score_axis(const collision_triangle* t, uint32_t n, int axis, event_scratch& w,
                uint32_t& score, int32_t& split) {
  std::vector<uint64_t>& keys = w.keys;
  keys.resize(2 * size_t(n));
  for (uint32_t i = 0; i < n; ++i) {
    keys[2 * i] = event_key(t[i].min[axis], START);
    keys[2 * i + 1] = event_key(t[i].max[axis], END);
  }
  sort_events(w);
  uint32_t below = 0, above = n;
  score = 0;
  split = 0;
  size_t best = 0;
  for (size_t e = 0; e < keys.size(); ++e) {
    if ((keys[e] & 1) == START) {
      --above;
    } else {
      ++below;
    }
    if (e + 1 < keys.size()) {
      int64_t gap = int64_t(event_coordinate(keys[e + 1])) - event_coordinate(keys[e]);
      uint32_t candidate = std::min(below, above);
      if (gap >= 2 && candidate > score) {
        score = candidate;
        best = e;
      }
    }
    if (below >= above) break;
  }
  if (score == 0) return;
  int64_t at = event_coordinate(keys[best]);
  int64_t gap = int64_t(event_coordinate(keys[best + 1])) - at;
  split = int32_t(at + gap / 2);
}

// Two-pointer partition of [first, last): those that pass go to the front.
// The count that passed.
template <typename Pass>
uint32_t partition_run(collision_triangle* first, uint32_t n, Pass pass) {
  if (n == 0) return 0;
  int64_t i = 0, j = int64_t(n) - 1;
  for (;;) {
    while (i <= j && pass(first[i])) ++i;
    while (i <= j && !pass(first[j])) --j;
    if (i >= j) break;
    std::swap(first[i], first[j]);
    ++i;
    --j;
  }
  return uint32_t(i);
}

// One set still to build: its run of triangles and where its reference
// goes (the root has none).
struct build_task {
  uint32_t first, count;
  int32_t parent;  // node index, -1 for the root
  int child;       // 0 below, 1 straddling, 2 above
};

int32_t& child_of(collision_node& n, int child) {
  return child == 0 ? n.below : child == 1 ? n.straddling : n.above;
}

}  // namespace

int decode_collision_mesh(std::span<const uint8_t> container, std::vector<collision_triangle>& out,
                          uint8_t& flagged_parts) {
  out.clear();
  flagged_parts = 0;
  // A container that breaks a limit half way gives nothing, not half a mesh.
  if (decode_colliding_parts(container, out, flagged_parts) < 0) {
    out.clear();
    out.shrink_to_fit();
    flagged_parts = 0;
    return -1;
  }
  out.shrink_to_fit();
  return 0;
}

void build_collision_tree(std::vector<collision_triangle>& triangles, collision_tree& out) {
  fatal_check(triangles.size() < size_t(COLLISION_LEAF_BIT),
              "build_collision_tree: more triangles than a leaf reference can name");
  for (collision_triangle& t : triangles) fill_extents(t);
  const uint32_t total = uint32_t(triangles.size());
  out.nodes.clear();
  out.leaves.clear();
  out.nodes.reserve(size_t(total) + 1);
  out.leaves.reserve(total);
  event_scratch scratch;
  // Depth first, below before straddling before above: the node and leaf
  // numbering of the plain recursion.
  std::vector<build_task> stack{{0, total, -1, 0}};
  while (!stack.empty()) {
    const build_task task = stack.back();
    stack.pop_back();
    collision_triangle* run = triangles.data() + task.first;
    const uint32_t n = task.count;
    int32_t ref;
    if (n == 0) {
      if (out.nodes.empty()) {
        out.nodes.push_back({0, 0, COLLISION_NO_CHILD, COLLISION_NO_CHILD, COLLISION_NO_CHILD});
        ref = 0;
      } else {
        ref = COLLISION_NO_CHILD;
      }
    } else {
      split_choice best;
      for (int axis = 0; axis < 3; ++axis) {
        uint32_t score;
        int32_t split;
        score_axis(run, n, axis, scratch, score, split);
        if (score > best.score) best = {axis, score, split};
      }
      if (best.score == 0) {
        ref = int32_t(uint32_t(out.leaves.size()) | COLLISION_LEAF_BIT);
        for (uint32_t i = 0; i < n; ++i) {
          const collision_triangle& t = run[i];
          collision_leaf l{};
          std::copy(t.a, t.a + 3, l.a);
          std::copy(t.b, t.b + 3, l.b);
          std::copy(t.c, t.c + 3, l.c);
          l.flag = t.flag;
          l.last = i + 1 == n;
          out.leaves.push_back(l);
        }
        if (out.nodes.empty()) {
          out.nodes.push_back({uint8_t(best.axis), best.split, COLLISION_NO_CHILD, ref,
                               COLLISION_NO_CHILD});
          ref = 0;
        }
      } else {
        const int axis = best.axis;
        const int32_t split = best.split;
        const uint32_t i0 = partition_run(
            run, n, [&](const collision_triangle& t) { return t.max[axis] < split; });
        const uint32_t i1 = i0 + partition_run(run + i0, n - i0, [&](const collision_triangle& t) {
                              return t.min[axis] <= split;
                            });
        ref = int32_t(out.nodes.size());
        out.nodes.push_back({uint8_t(axis), split, COLLISION_NO_CHILD, COLLISION_NO_CHILD,
                             COLLISION_NO_CHILD});
        stack.push_back({task.first + i1, n - i1, ref, 2});
        stack.push_back({task.first + i0, i1 - i0, ref, 1});
        stack.push_back({task.first, i0, ref, 0});
      }
    }
    if (task.parent >= 0) child_of(out.nodes[size_t(task.parent)], task.child) = ref;
  }
  fatal_check(out.leaves.size() == triangles.size(),
              "build_collision_tree: a triangle was not placed in a leaf");
  out.nodes.shrink_to_fit();
}

bool collision_tree_leaf_bounds(const collision_tree& tree, int32_t box[6]) {
  if (tree.leaves.empty()) {
    std::fill(box, box + 6, 0);
    return false;
  }
  for (int a = 0; a < 3; ++a) {
    box[a] = INT32_MAX;
    box[3 + a] = INT32_MIN;
  }
  for (const collision_leaf& l : tree.leaves)
    for (const int32_t* v : {l.a, l.b, l.c})
      for (int a = 0; a < 3; ++a) {
        box[a] = std::min(box[a], v[a]);
        box[3 + a] = std::max(box[3 + a], v[a]);
      }
  return true;
}

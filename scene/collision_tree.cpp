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

// An event: the coordinate (offset to unsigned) in the high 32 bits, the
// kind in bit 31, the triangle's number in the input in bits 0 to 30. One
// sort of the whole words orders the events by coordinate, starts first.
constexpr uint64_t START = 0, END = 1;
constexpr int EVENT_KIND_SHIFT = 31;
uint64_t make_event(int32_t coordinate, uint64_t kind, uint32_t id) {
  return uint64_t(uint32_t(coordinate) ^ 0x80000000u) << 32 | kind << EVENT_KIND_SHIFT | id;
}
int32_t event_coordinate(uint64_t e) { return int32_t(uint32_t(e >> 32) ^ 0x80000000u); }
uint64_t event_kind(uint64_t e) { return e >> EVENT_KIND_SHIFT & 1; }
uint32_t event_id(uint64_t e) { return uint32_t(e & 0x7FFFFFFFu); }

// Sorts events by coordinate and kind (bits 31 to 63): three passes of 11
// bits, or a plain sort for a few.
void sort_events(std::vector<uint64_t>& events, std::vector<uint64_t>& spare) {
  if (events.size() < 1024) {
    std::sort(events.begin(), events.end());
    return;
  }
  constexpr int bits = 11;
  constexpr uint32_t buckets = 1u << bits;
  std::vector<uint32_t> count(3 * buckets, 0);
  for (uint64_t e : events)
    for (int pass = 0; pass < 3; ++pass)
      count[pass * buckets + ((e >> (EVENT_KIND_SHIFT + bits * pass)) & (buckets - 1))]++;
  spare.resize(events.size());
  uint64_t* from = events.data();
  uint64_t* to = spare.data();
  for (int pass = 0; pass < 3; ++pass) {
    uint32_t* c = count.data() + pass * buckets;
    uint32_t sum = 0;
    for (uint32_t b = 0; b < buckets; ++b) {
      uint32_t here = c[b];
      c[b] = sum;
      sum += here;
    }
    const int shift = EVENT_KIND_SHIFT + bits * pass;
    for (size_t i = 0; i < events.size(); ++i) {
      uint64_t e = from[i];
      to[c[(e >> shift) & (buckets - 1)]++] = e;
    }
    std::swap(from, to);
  }
  // An odd number of passes: the sorted events are in the spare array.
  events.swap(spare);
}

struct split_choice {
  int axis = 0;
  uint32_t score = 0;
  int32_t split = 0;
};

// The walk over one axis's sorted events of a set of n triangles: the best
// point to split at and how many triangles its smaller side keeps.
void score_axis(const uint64_t* events, uint32_t n, uint32_t& score, int32_t& split) {
  const size_t count = 2 * size_t(n);
  uint32_t below = 0, above = n;
  score = 0;
  split = 0;
  size_t best = 0;
  for (size_t e = 0; e < count; ++e) {
    if (event_kind(events[e]) == START) {
      --above;
    } else {
      ++below;
    }
    if (e + 1 < count) {
      int64_t gap = int64_t(event_coordinate(events[e + 1])) - event_coordinate(events[e]);
      uint32_t candidate = std::min(below, above);
      if (gap >= 2 && candidate > score) {
        score = candidate;
        best = e;
      }
    }
    if (below >= above) break;
  }
  if (score == 0) return;
  int64_t at = event_coordinate(events[best]);
  int64_t gap = int64_t(event_coordinate(events[best + 1])) - at;
  split = int32_t(at + gap / 2);
}

// Two-pointer partition of a run: those that pass go to the front. The
// count that passed.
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

// One set still to build: its run of triangles (its events are the run
// [2 first, 2 (first + count)) of every axis's list) and where its
// reference goes (the root has none).
struct build_task {
  uint32_t first, count;
  int32_t parent;  // node index, -1 for the root
  int child;       // 0 below, 1 straddling, 2 above
};

int32_t& child_of(collision_node& n, int child) {
  return child == 0 ? n.below : child == 1 ? n.straddling : n.above;
}

// The events of every axis sorted once for the whole mesh; each split then
// divides every list into its three groups keeping their order, so that
// every set finds its own events sorted.
struct event_lists {
  std::vector<uint64_t> axis[3];
  std::vector<uint64_t> spare;
  std::vector<int32_t> extents;  // min x, y, z, max x, y, z by triangle number
  std::vector<uint8_t> groups;   // by triangle number, for the split being made

  explicit event_lists(const std::vector<collision_triangle>& triangles) {
    const uint32_t n = uint32_t(triangles.size());
    extents.resize(6 * size_t(n));
    for (uint32_t i = 0; i < n; ++i)
      for (int a = 0; a < 3; ++a) {
        extents[6 * size_t(i) + a] = triangles[i].min[a];
        extents[6 * size_t(i) + 3 + a] = triangles[i].max[a];
      }
    for (int a = 0; a < 3; ++a) {
      axis[a].resize(2 * size_t(n));
      for (uint32_t i = 0; i < n; ++i) {
        axis[a][2 * size_t(i)] = make_event(triangles[i].min[a], START, i);
        axis[a][2 * size_t(i) + 1] = make_event(triangles[i].max[a], END, i);
      }
      sort_events(axis[a], spare);
    }
    spare.resize(2 * size_t(n));
    groups.resize(n);
  }

  // The group of a triangle by its number: 0 below, 1 straddling, 2 above.
  int group(uint32_t id, int split_axis, int32_t split) const {
    if (extents[6 * size_t(id) + 3 + split_axis] < split) return 0;
    return extents[6 * size_t(id) + split_axis] > split ? 2 : 1;
  }

  // The set's events of every axis, below | straddling | above, each group
  // in its old order; i0 and i1 are the group boundaries in triangles.
  // The groups are found once per triangle (from its start event on the
  // split axis), then read by number for the other events.
  void divide(uint32_t first, uint32_t n, uint32_t i0, uint32_t i1, int split_axis, int32_t split) {
    const uint64_t* own = axis[split_axis].data() + 2 * size_t(first);
    for (size_t k = 0; k < 2 * size_t(n); ++k)
      if (event_kind(own[k]) == START) groups[event_id(own[k])] = uint8_t(group(event_id(own[k]), split_axis, split));
    for (int a = 0; a < 3; ++a) {
      uint64_t* e = axis[a].data() + 2 * size_t(first);
      uint64_t* out = spare.data();
      size_t at[3] = {0, 2 * size_t(i0), 2 * size_t(i1)};
      for (size_t k = 0; k < 2 * size_t(n); ++k) out[at[groups[event_id(e[k])]]++] = e[k];
      std::copy(out, out + 2 * size_t(n), e);
    }
  }
};

// Every node's query record: its box is what its references reach, leaves
// scanned, nodes taken from their own records (a child node always
// follows its parent).
void compute_node_boxes(collision_tree& tree) {
  tree.boxes.assign(tree.nodes.size(), {});
  for (size_t i = tree.nodes.size(); i-- > 0;) {
    collision_query_node& q = tree.boxes[i];
    const collision_node& n = tree.nodes[i];
    q = {{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN},
         n.split,
         {n.below, n.straddling, n.above},
         n.axis};
    for (int32_t ref : q.children) {
      if (ref == COLLISION_NO_CHILD) continue;
      if (uint32_t(ref) & COLLISION_LEAF_BIT) {
        for (size_t k = uint32_t(ref) & ~COLLISION_LEAF_BIT; k < tree.leaves.size(); ++k) {
          const collision_leaf& l = tree.leaves[k];
          for (const int32_t* v : {l.a, l.b, l.c})
            for (int a = 0; a < 3; ++a) {
              q.box[a] = std::min(q.box[a], v[a]);
              q.box[3 + a] = std::max(q.box[3 + a], v[a]);
            }
          if (l.last) break;
        }
        continue;
      }
      const collision_query_node& child = tree.boxes[size_t(ref)];
      for (int a = 0; a < 3; ++a) {
        q.box[a] = std::min(q.box[a], child.box[a]);
        q.box[3 + a] = std::max(q.box[3 + a], child.box[3 + a]);
      }
    }
  }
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
  out.boxes.clear();
  out.nodes.reserve(size_t(total) + 1);
  out.leaves.reserve(total);
  event_lists events(triangles);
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
        score_axis(events.axis[axis].data() + 2 * size_t(task.first), n, score, split);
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
        events.divide(task.first, n, i0, i1, axis, split);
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
  compute_node_boxes(out);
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

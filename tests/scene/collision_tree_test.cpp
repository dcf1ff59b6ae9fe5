// Collision meshes and their tree: the colliding parts decoded from mesh
// containers (skinned and broken ones give none), the tree's shapes for
// small sets, and on random sets the tree against a plain recursive build
// written from the rules, every triangle in one leaf, box queries against
// the brute-force overlaps; a deep tree built on a small thread stack.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "core/little_endian.h"
#include "scene/collision_tree.h"
#include "tests/client/world/mesh_builder.h"

namespace {

using triangle_list = std::vector<collision_triangle>;

collision_triangle make_triangle(std::array<int32_t, 3> a, std::array<int32_t, 3> b,
                                 std::array<int32_t, 3> c, uint8_t flag = 0) {
  collision_triangle t{};
  for (int k = 0; k < 3; ++k) {
    t.a[k] = a[k];
    t.b[k] = b[k];
    t.c[k] = c[k];
  }
  t.flag = flag;
  return t;
}

using corners = std::array<int32_t, 9>;
corners corners_of(const collision_triangle& t) {
  return {t.a[0], t.a[1], t.a[2], t.b[0], t.b[1], t.b[2], t.c[0], t.c[1], t.c[2]};
}
corners corners_of(const collision_leaf& l) {
  return {l.a[0], l.a[1], l.a[2], l.b[0], l.b[1], l.b[2], l.c[0], l.c[1], l.c[2]};
}

// ---- The rules written out plainly, recursion and all ----

struct reference_builder {
  collision_tree& out;

  static std::tuple<uint32_t, int32_t> score(const triangle_list& t, uint32_t first, uint32_t n,
                                             int axis) {
    std::vector<std::pair<int64_t, int>> events;  // coordinate, 0 start / 1 end
    for (uint32_t i = first; i < first + n; ++i) {
      events.push_back({t[i].min[axis], 0});
      events.push_back({t[i].max[axis], 1});
    }
    std::sort(events.begin(), events.end());
    uint32_t below = 0, above = n, best = 0;
    size_t at = 0;
    for (size_t e = 0; e < events.size(); ++e) {
      if (events[e].second == 0) {
        above--;
      } else {
        below++;
      }
      if (e + 1 < events.size() && events[e + 1].first - events[e].first >= 2 &&
          std::min(below, above) > best) {
        best = std::min(below, above);
        at = e;
      }
      if (below >= above) break;
    }
    if (best == 0) return {0, 0};
    return {best, int32_t(events[at].first + (events[at + 1].first - events[at].first) / 2)};
  }

  template <typename Pass>
  static uint32_t partition(triangle_list& t, uint32_t first, uint32_t n, Pass pass) {
    int64_t i = first, j = int64_t(first) + n - 1;
    while (true) {
      while (i <= j && pass(t[size_t(i)])) i++;
      while (i <= j && !pass(t[size_t(j)])) j--;
      if (i >= j) break;
      std::swap(t[size_t(i)], t[size_t(j)]);
      i++;
      j--;
    }
    return uint32_t(i - first);
  }

  int32_t build(triangle_list& t, uint32_t first, uint32_t n) {
    if (n == 0) {
      if (!out.nodes.empty()) return -1;
      out.nodes.push_back({0, 0, -1, -1, -1});
      return 0;
    }
    int axis = 0;
    uint32_t best = 0;
    int32_t split = 0;
    for (int a = 0; a < 3; ++a) {
      auto [s, at] = score(t, first, n, a);
      if (s > best) std::tie(axis, best, split) = std::tuple(a, s, at);
    }
    if (best == 0) {
      int32_t ref = int32_t(uint32_t(out.leaves.size()) | 0x80000000u);
      for (uint32_t i = first; i < first + n; ++i) {
        collision_leaf l{};
        std::copy(t[i].a, t[i].a + 3, l.a);
        std::copy(t[i].b, t[i].b + 3, l.b);
        std::copy(t[i].c, t[i].c + 3, l.c);
        l.flag = t[i].flag;
        l.last = i == first + n - 1;
        out.leaves.push_back(l);
      }
      if (!out.nodes.empty()) return ref;
      out.nodes.push_back({uint8_t(axis), split, -1, ref, -1});
      return 0;
    }
    uint32_t i0 = partition(t, first, n, [&](auto& x) { return x.max[axis] < split; });
    uint32_t i1 = i0 + partition(t, first + i0, n - i0, [&](auto& x) { return x.min[axis] <= split; });
    int32_t index = int32_t(out.nodes.size());
    out.nodes.push_back({uint8_t(axis), split, -1, -1, -1});
    int32_t below = build(t, first, i0);
    int32_t straddling = build(t, first + i0, i1 - i0);
    int32_t above = build(t, first + i1, n - i1);
    out.nodes[size_t(index)].below = below;
    out.nodes[size_t(index)].straddling = straddling;
    out.nodes[size_t(index)].above = above;
    return index;
  }
};

collision_tree reference_tree(triangle_list t) {
  for (auto& x : t)
    for (int a = 0; a < 3; ++a) {
      x.min[a] = std::min({x.a[a], x.b[a], x.c[a]});
      x.max[a] = std::max({x.a[a], x.b[a], x.c[a]});
    }
  collision_tree out;
  reference_builder{out}.build(t, 0, uint32_t(t.size()));
  return out;
}

void expect_same_tree(const collision_tree& got, const collision_tree& want) {
  ASSERT_EQ(got.nodes.size(), want.nodes.size());
  for (size_t i = 0; i < want.nodes.size(); ++i) {
    const collision_node &g = got.nodes[i], &w = want.nodes[i];
    ASSERT_EQ(std::tuple(g.axis, g.split, g.below, g.straddling, g.above),
              std::tuple(w.axis, w.split, w.below, w.straddling, w.above))
        << "node " << i;
  }
  ASSERT_EQ(got.leaves.size(), want.leaves.size());
  for (size_t i = 0; i < want.leaves.size(); ++i) {
    ASSERT_EQ(corners_of(got.leaves[i]), corners_of(want.leaves[i])) << "leaf " << i;
    ASSERT_EQ(got.leaves[i].flag, want.leaves[i].flag);
    ASSERT_EQ(got.leaves[i].last, want.leaves[i].last);
  }
}

// Every leaf run reached from the root holds its entries, each once, and
// every entry lies where the path's splits put it: below a split its
// maximum is under it, above it its minimum is over it, straddling it the
// one is not over it and the other not under it.
void check_structure(const collision_tree& tree, size_t triangles) {
  struct place {
    int32_t ref;
    int64_t max_at_most[3], min_at_least[3], min_at_most[3], max_at_least[3];
  };
  place root{0, {}, {}, {}, {}};
  for (int a = 0; a < 3; ++a) {
    root.max_at_most[a] = root.min_at_most[a] = INT64_MAX;
    root.min_at_least[a] = root.max_at_least[a] = INT64_MIN;
  }
  std::vector<int> seen(tree.leaves.size(), 0);
  std::vector<bool> node_seen(tree.nodes.size(), false);
  std::vector<place> stack{root};
  while (!stack.empty()) {
    place p = stack.back();
    stack.pop_back();
    if (p.ref == -1) continue;
    if (uint32_t(p.ref) & COLLISION_LEAF_BIT) {
      for (size_t i = uint32_t(p.ref) & ~COLLISION_LEAF_BIT;; ++i) {
        ASSERT_LT(i, tree.leaves.size());
        seen[i]++;
        const collision_leaf& l = tree.leaves[i];
        for (int a = 0; a < 3; ++a) {
          int64_t lo = std::min({l.a[a], l.b[a], l.c[a]}), hi = std::max({l.a[a], l.b[a], l.c[a]});
          ASSERT_LE(hi, p.max_at_most[a]);
          ASSERT_GE(lo, p.min_at_least[a]);
          ASSERT_LE(lo, p.min_at_most[a]);
          ASSERT_GE(hi, p.max_at_least[a]);
        }
        if (l.last) break;
      }
      continue;
    }
    ASSERT_LT(size_t(p.ref), tree.nodes.size());
    ASSERT_FALSE(node_seen[size_t(p.ref)]);
    node_seen[size_t(p.ref)] = true;
    const collision_node& n = tree.nodes[size_t(p.ref)];
    const int a = n.axis;
    ASSERT_LT(a, 3);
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
  EXPECT_EQ(tree.leaves.size(), triangles);
  for (int s : seen) EXPECT_EQ(s, 1);
  for (bool b : node_seen) EXPECT_TRUE(b);
}

// Each node's box is that of the leaf vertices under it.
void check_boxes(const collision_tree& tree) {
  ASSERT_EQ(tree.boxes.size(), tree.nodes.size());
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    std::array<int32_t, 6> want{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
    std::vector<int32_t> stack{int32_t(i)};
    while (!stack.empty()) {
      int32_t ref = stack.back();
      stack.pop_back();
      if (ref == -1) continue;
      if (uint32_t(ref) & COLLISION_LEAF_BIT) {
        for (size_t k = uint32_t(ref) & ~COLLISION_LEAF_BIT;; ++k) {
          for (const int32_t* v : {tree.leaves[k].a, tree.leaves[k].b, tree.leaves[k].c})
            for (int a = 0; a < 3; ++a) {
              want[a] = std::min(want[a], v[a]);
              want[3 + a] = std::max(want[3 + a], v[a]);
            }
          if (tree.leaves[k].last) break;
        }
        continue;
      }
      const collision_node& n = tree.nodes[size_t(ref)];
      for (int32_t c : {n.below, n.straddling, n.above}) stack.push_back(c);
    }
    const collision_query_node& q = tree.boxes[i];
    const collision_node& n = tree.nodes[i];
    ASSERT_EQ(std::tuple(q.axis, q.split, q.children[0], q.children[1], q.children[2]),
              std::tuple(n.axis, n.split, n.below, n.straddling, n.above));
    ASSERT_EQ(std::vector<int32_t>(q.box, q.box + 6),
              std::vector<int32_t>(want.begin(), want.end()))
        << "node " << i;
  }
}

triangle_list random_triangles(std::mt19937& rng, int n, int32_t spread, int32_t size) {
  std::uniform_int_distribution<int32_t> place(-spread, spread), step(-size, size);
  std::uniform_int_distribution<int> flag(0, 3);
  triangle_list t;
  for (int i = 0; i < n; ++i) {
    std::array<int32_t, 3> a{place(rng), place(rng), place(rng)};
    std::array<int32_t, 3> b{a[0] + step(rng), a[1] + step(rng), a[2] + step(rng)};
    std::array<int32_t, 3> c{a[0] + step(rng), a[1] + step(rng), a[2] + step(rng)};
    t.push_back(make_triangle(a, b, c, uint8_t(flag(rng))));
  }
  return t;
}

// ---- Shapes of small trees ----

TEST(CollisionTree, AnEmptySetIsNodeZeroWithoutChildren) {
  triangle_list none;
  collision_tree tree;
  build_collision_tree(none, tree);
  ASSERT_EQ(tree.nodes.size(), 1u);
  const collision_node& n = tree.nodes[0];
  EXPECT_EQ(std::tuple(n.axis, n.split, n.below, n.straddling, n.above), std::tuple(0, 0, -1, -1, -1));
  EXPECT_TRUE(tree.leaves.empty());
  int32_t box[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(collision_tree_leaf_bounds(tree, box));
  for (int32_t v : box) EXPECT_EQ(v, 0);
}

TEST(CollisionTree, OneTriangleIsALeafOfOneUnderNodeZero) {
  triangle_list t{make_triangle({0, 0, 0}, {100, 0, 0}, {0, 50, 70}, 3)};
  collision_tree tree;
  build_collision_tree(t, tree);
  ASSERT_EQ(tree.nodes.size(), 1u);
  const collision_node& n = tree.nodes[0];
  EXPECT_EQ(std::tuple(n.axis, n.split, n.below, n.above), std::tuple(0, 0, -1, -1));
  EXPECT_EQ(uint32_t(n.straddling), COLLISION_LEAF_BIT | 0u);
  ASSERT_EQ(tree.leaves.size(), 1u);
  EXPECT_EQ(tree.leaves[0].last, 1);
  EXPECT_EQ(tree.leaves[0].flag, 3);
  EXPECT_EQ(corners_of(tree.leaves[0]), corners_of(t[0]));
  int32_t box[6];
  ASSERT_TRUE(collision_tree_leaf_bounds(tree, box));
  EXPECT_EQ(std::vector<int32_t>(box, box + 6), (std::vector<int32_t>{0, 0, 0, 100, 50, 70}));
}

TEST(CollisionTree, TwoTrianglesFarApartOnXSplitBetweenThem) {
  // The same y and z extents: only x tells them apart.
  triangle_list t{make_triangle({5000, 0, 0}, {5100, 10, 0}, {5000, 0, 10}),
                  make_triangle({0, 0, 0}, {100, 10, 0}, {0, 0, 10})};
  collision_tree tree;
  build_collision_tree(t, tree);
  ASSERT_EQ(tree.nodes.size(), 1u);
  const collision_node& n = tree.nodes[0];
  EXPECT_EQ(n.axis, 0);
  // Half the gap from the first one's end (100) to the second's start.
  EXPECT_EQ(n.split, 100 + 4900 / 2);
  EXPECT_EQ(n.straddling, -1);
  ASSERT_TRUE(uint32_t(n.below) & COLLISION_LEAF_BIT);
  ASSERT_TRUE(uint32_t(n.above) & COLLISION_LEAF_BIT);
  const collision_leaf& below = tree.leaves[uint32_t(n.below) & ~COLLISION_LEAF_BIT];
  const collision_leaf& above = tree.leaves[uint32_t(n.above) & ~COLLISION_LEAF_BIT];
  EXPECT_EQ(below.a[0], 0);
  EXPECT_EQ(below.last, 1);
  EXPECT_EQ(above.a[0], 5000);
  EXPECT_EQ(above.last, 1);
}

TEST(CollisionTree, AFanAroundOneVertexIsOneLeaf) {
  triangle_list t;
  for (int k = 0; k < 12; ++k) {
    double a0 = k * 0.5235987756, a1 = (k + 1) * 0.5235987756;
    t.push_back(make_triangle({0, 0, 0}, {int32_t(1000 * std::cos(a0)), 0, int32_t(1000 * std::sin(a0))},
                              {int32_t(1000 * std::cos(a1)), 0, int32_t(1000 * std::sin(a1))}));
  }
  collision_tree tree;
  build_collision_tree(t, tree);
  ASSERT_EQ(tree.nodes.size(), 1u);
  EXPECT_EQ(tree.nodes[0].below, -1);
  EXPECT_EQ(tree.nodes[0].above, -1);
  EXPECT_EQ(uint32_t(tree.nodes[0].straddling), COLLISION_LEAF_BIT);
  ASSERT_EQ(tree.leaves.size(), 12u);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(tree.leaves[i].last, i == 11 ? 1 : 0);
}

TEST(CollisionTree, TouchingOrOneApartIsNoGap) {
  // Boxes 1 unit apart on x leave no room for a split between them; 2 do.
  for (int32_t apart : {0, 1, 2}) {
    triangle_list t{make_triangle({0, 0, 0}, {10, 5, 0}, {0, 0, 5}),
                    make_triangle({10 + apart, 0, 0}, {20 + apart, 5, 0}, {10 + apart, 0, 5})};
    collision_tree tree;
    build_collision_tree(t, tree);
    if (apart < 2) {
      EXPECT_EQ(tree.nodes[0].below, -1) << apart;
      EXPECT_EQ(uint32_t(tree.nodes[0].straddling), COLLISION_LEAF_BIT) << apart;
    } else {
      EXPECT_EQ(tree.nodes[0].split, 11);
      EXPECT_TRUE(uint32_t(tree.nodes[0].below) & COLLISION_LEAF_BIT);
    }
  }
}

// ---- Random sets ----

TEST(CollisionTree, RandomSetsMatchTheRecursiveRulesAndTheBruteForce) {
  std::mt19937 rng(4711);
  struct shape {
    int n;
    int32_t spread, size;
  };
  for (shape s : {shape{2, 1000, 100}, shape{7, 50, 40}, shape{60, 100000, 3000},
                  shape{300, 1000, 900}, shape{1500, 2000000, 20000}, shape{2000, 40, 20}}) {
    triangle_list t = random_triangles(rng, s.n, s.spread, s.size);
    collision_tree want = reference_tree(t);
    std::multiset<corners> given;
    for (auto& x : t) given.insert(corners_of(x));
    collision_tree tree;
    build_collision_tree(t, tree);
    SCOPED_TRACE(s.n);
    expect_same_tree(tree, want);
    check_structure(tree, t.size());
    check_boxes(tree);
    std::multiset<corners> placed;
    for (auto& l : tree.leaves) placed.insert(corners_of(l));
    EXPECT_EQ(placed, given);
    // Box queries: exactly the triangles whose boxes meet the box.
    std::uniform_int_distribution<int32_t> place(-s.spread - s.size, s.spread + s.size);
    std::uniform_int_distribution<int32_t> extent(0, s.spread / 4 + 1);
    for (int q = 0; q < 200; ++q) {
      int32_t box[6];
      for (int a = 0; a < 3; ++a) {
        box[a] = place(rng);
        box[3 + a] = box[a] + extent(rng);
      }
      for (int a = 0; q == 0 && a < 3; ++a) {
        box[a] = INT32_MIN;
        box[3 + a] = INT32_MAX;
      }
      std::multiset<corners> got, brute;
      query_collision_tree(tree, box, [&](const collision_leaf& l) { got.insert(corners_of(l)); });
      for (const collision_triangle& x : t) {
        bool meets = true;
        for (int a = 0; a < 3; ++a) meets &= x.max[a] >= box[a] && x.min[a] <= box[3 + a];
        if (meets) brute.insert(corners_of(x));
      }
      ASSERT_EQ(got, brute) << "query " << q;
      if (q == 0) {
        EXPECT_EQ(got.size(), t.size());
      }
    }
  }
}

// ---- A deep tree on a small stack ----

// Level k: a small triangle on the left goes below the split, a long one
// straddles it and fills the gap the next level splits at, the rest goes
// above: the tree is one chain of n / 2 nodes.
triangle_list chain_triangles(int levels) {
  triangle_list t;
  for (int k = 0; k < levels; ++k) {
    int32_t x = 3 * k;
    t.push_back(make_triangle({x, 0, 0}, {x + 1, 10, 0}, {x, 0, 10}));
    t.push_back(make_triangle({x, 0, 0}, {x + 5, 10, 0}, {x, 0, 10}));
  }
  return t;
}

size_t tree_depth(const collision_tree& tree) {
  size_t deepest = 0;
  std::vector<std::pair<int32_t, size_t>> stack{{0, 1}};
  while (!stack.empty()) {
    auto [ref, depth] = stack.back();
    stack.pop_back();
    if (ref == -1 || (uint32_t(ref) & COLLISION_LEAF_BIT)) continue;
    deepest = std::max(deepest, depth);
    const collision_node& n = tree.nodes[size_t(ref)];
    for (int32_t c : {n.below, n.straddling, n.above}) stack.push_back({c, depth + 1});
  }
  return deepest;
}

struct small_stack_build {
  triangle_list triangles;
  collision_tree tree;
  static void* run(void* self) {
    auto* s = static_cast<small_stack_build*>(self);
    build_collision_tree(s->triangles, s->tree);
    return nullptr;
  }
};

TEST(CollisionTree, ADeepTreeBuildsOnASmallThreadStack) {
  const int levels = 1000;
  small_stack_build job{chain_triangles(levels), {}};
  collision_tree want = reference_tree(job.triangles);
  // 64 KB: a call per level would need several times that.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, &small_stack_build::run, &job), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_GE(tree_depth(job.tree), size_t(levels) - 10);
  expect_same_tree(job.tree, want);
  check_structure(job.tree, job.triangles.size());
  // The query keeps its own stack too.
  int32_t everything[6] = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX};
  size_t count = 0;
  query_collision_tree(job.tree, everything, [&](const collision_leaf&) { count++; });
  EXPECT_EQ(count, job.triangles.size());
}

// ---- Decoding the colliding parts ----

// A version-0 container whose first `colliding` parts collide.
std::vector<uint8_t> with_colliding(mesh_builder b, uint32_t colliding) {
  std::vector<uint8_t> m = b.build();
  uint32_t parts = uint32_t(b.parts.size());
  if (b.version == 0) {
    store_u32(&m[9], colliding);
    store_u32(&m[13], parts - colliding);
  } else {
    store_u32(&m[MESH_HEADER_SIZE], colliding);
    store_u32(&m[MESH_HEADER_SIZE + 4], parts - colliding);
  }
  return m;
}

mesh_builder square_mesh(bool short_vertices) {
  mesh_builder b;
  if (short_vertices) {
    b.vertices_16 = {{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}, {5, 3, 5}};
  } else {
    b.vertices_32 = {{0, 0, 0}, {1000, 0, 0}, {1000, 0, 1000}, {0, 0, 1000}, {500, 300, 500}};
  }
  mesh_builder::part square, flagged, triangle;
  square.polygons = {{{0, 1, 2, 3}}};
  flagged.flag = 1;
  flagged.polygons = {{{0, 1, 4}}, {{1, 2, 4}}};
  triangle.flag = 9;
  triangle.polygons = {{{2, 3, 4}}};
  b.parts = {square, flagged, triangle};
  return b;
}

std::multiset<corners> corner_set(const triangle_list& t) {
  std::multiset<corners> s;
  for (auto& x : t) {
    // One triangle's corners in a fixed order, whatever the clipper's start.
    std::array<std::array<int32_t, 3>, 3> v{{{x.a[0], x.a[1], x.a[2]}, {x.b[0], x.b[1], x.b[2]},
                                             {x.c[0], x.c[1], x.c[2]}}};
    std::sort(v.begin(), v.end());
    s.insert({v[0][0], v[0][1], v[0][2], v[1][0], v[1][1], v[1][2], v[2][0], v[2][1], v[2][2]});
  }
  return s;
}

TEST(CollisionMesh, DecodesTheCollidingPartsOnly) {
  for (int version : {0, 1}) {
    for (bool short_vertices : {true, false}) {
      if (version == 1 && short_vertices) continue;
      SCOPED_TRACE(version * 10 + short_vertices);
      mesh_builder b = square_mesh(short_vertices);
      b.version = uint8_t(version);
      triangle_list t;
      uint8_t flagged = 7;
      // All three parts collide: 2 + 2 + 1 triangles, the flag bytes kept.
      ASSERT_EQ(decode_collision_mesh(with_colliding(b, 3), t, flagged), 0);
      EXPECT_EQ(flagged, 1);
      ASSERT_EQ(t.size(), 5u);
      std::vector<int> flags;
      for (auto& x : t) flags.push_back(x.flag);
      EXPECT_EQ(flags, (std::vector<int>{0, 0, 1, 1, 9}));
      // Short vertices come out x 100; the square is cut along either diagonal.
      EXPECT_EQ(corner_set({t.begin() + 2, t.end()}),
                corner_set({make_triangle({0, 0, 0}, {1000, 0, 0}, {500, 300, 500}),
                            make_triangle({1000, 0, 0}, {1000, 0, 1000}, {500, 300, 500}),
                            make_triangle({1000, 0, 1000}, {0, 0, 1000}, {500, 300, 500})}));
      std::multiset<corners> square = corner_set({t.begin(), t.begin() + 2});
      std::multiset<corners> one = corner_set({make_triangle({0, 0, 0}, {1000, 0, 0}, {1000, 0, 1000}),
                                               make_triangle({0, 0, 0}, {1000, 0, 1000}, {0, 0, 1000})});
      std::multiset<corners> other = corner_set({make_triangle({0, 0, 0}, {1000, 0, 0}, {0, 0, 1000}),
                                                 make_triangle({1000, 0, 0}, {1000, 0, 1000}, {0, 0, 1000})});
      EXPECT_TRUE(square == one || square == other);
      // Only the square collides: the flagged part is not among them.
      ASSERT_EQ(decode_collision_mesh(with_colliding(b, 1), t, flagged), 0);
      EXPECT_EQ(flagged, 0);
      EXPECT_EQ(t.size(), 2u);
      // No colliding part at all: nothing, an empty tree and a zero box.
      ASSERT_EQ(decode_collision_mesh(with_colliding(b, 0), t, flagged), 0);
      EXPECT_TRUE(t.empty());
      collision_tree tree;
      build_collision_tree(t, tree);
      ASSERT_EQ(tree.nodes.size(), 1u);
      EXPECT_EQ(tree.nodes[0].straddling, -1);
      int32_t box[6];
      EXPECT_FALSE(collision_tree_leaf_bounds(tree, box));
      EXPECT_EQ(std::vector<int32_t>(box, box + 6), std::vector<int32_t>(6, 0));
    }
  }
}

TEST(CollisionMesh, ASkinnedMeshHasNoTriangles) {
  mesh_builder b = square_mesh(true);
  for (int v = 0; v < 5; ++v) b.bone_weights.push_back(bone_weight_record({1, 0, 0, 0}, {0, 0, 0, 0}));
  triangle_list t{make_triangle({1, 1, 1}, {2, 2, 2}, {3, 3, 3})};
  uint8_t flagged = 1;
  ASSERT_EQ(decode_collision_mesh(with_colliding(b, 3), t, flagged), 0);
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(flagged, 0);
}

TEST(CollisionMesh, HolesAndTheSameTrianglesAsTheTriangulation) {
  // A square with a square hole: 8 triangles around the hole.
  mesh_builder b;
  b.vertices_32 = {{0, 0, 0},     {3000, 0, 0},    {3000, 0, 3000}, {0, 0, 3000},
                   {1000, 0, 1000}, {1000, 0, 2000}, {2000, 0, 2000}, {2000, 0, 1000}};
  mesh_builder::part p;
  p.polygons = {{{0, 1, 2, 3}, {4, 5, 6, 7}}};
  b.parts = {p};
  triangle_list t;
  uint8_t flagged;
  ASSERT_EQ(decode_collision_mesh(b.build(), t, flagged), 0);
  EXPECT_EQ(t.size(), 8u);
  for (auto& x : t) EXPECT_EQ(x.a[1] | x.b[1] | x.c[1], 0);
}

TEST(CollisionMesh, BrokenContainersGiveNothing) {
  uint8_t flagged = 0;
  triangle_list t;
  auto refused = [&](const std::vector<uint8_t>& m) {
    t = {make_triangle({1, 1, 1}, {2, 2, 2}, {3, 3, 3})};
    flagged = 5;
    int status = decode_collision_mesh(m, t, flagged);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(flagged, 0);
    return status == -1;
  };
  EXPECT_TRUE(refused(std::vector<uint8_t>(20, 0)));
  std::vector<uint8_t> good = with_colliding(square_mesh(true), 3);
  EXPECT_TRUE(refused(std::vector<uint8_t>(good.begin(), good.end() - 1))) << "cut short";
  std::vector<uint8_t> version = good;
  version[0] = 2;
  EXPECT_TRUE(refused(version));
  // Past the vertices, in the last polygon: not half a mesh.
  mesh_builder b = square_mesh(true);
  b.parts[2].polygons = {{{2, 3, 5}}};
  EXPECT_TRUE(refused(with_colliding(b, 3)));
  // A ring of one point, and one of 65.
  b = square_mesh(true);
  b.parts[0].polygons = {{{0}}};
  EXPECT_TRUE(refused(with_colliding(b, 3)));
  b = square_mesh(true);
  b.parts[0].polygons = {{mesh_builder::ring(65, 0)}};
  EXPECT_TRUE(refused(with_colliding(b, 3)));
  // More rings than a polygon may have (18).
  b = square_mesh(true);
  b.parts[0].polygons = {mesh_builder::polygon(18, {0, 1, 2})};
  EXPECT_TRUE(refused(with_colliding(b, 3)));
  // Parts naming more polygons than the header holds.
  std::vector<uint8_t> m = with_colliding(square_mesh(true), 3);
  store_u16(&m[MESH_HEADER_SIZE + 16], 40);
  EXPECT_TRUE(refused(m));
  // Vertices of both kinds.
  b = square_mesh(true);
  b.vertices_32 = {{0, 0, 0}};
  EXPECT_TRUE(refused(with_colliding(b, 3)));
  // A part of flag 1 gets the same checks as the others.
  b = square_mesh(true);
  b.parts[1].polygons = {{{0, 1, 77}}};
  EXPECT_TRUE(refused(with_colliding(b, 3)));
  // A good one still decodes.
  EXPECT_EQ(decode_collision_mesh(good, t, flagged), 0);
  EXPECT_EQ(t.size(), 5u);
}

}  // namespace

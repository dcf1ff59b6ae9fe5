// Collision trees beside Bullet's btBvhTriangleMeshShape (quantized BVH) on
// the same meshes: building the tree from the triangles, and box queries
// that report every triangle whose box meets an axis-aligned box (Bullet:
// processAllTriangles with a counting callback). Two meshes of each size: a
// rolling terrain grid and a soup of small scattered triangles, in whole
// hundredths of a millimetre (Bullet gets the same numbers as floats).
#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "scene/collision_tree.h"

namespace {

struct test_mesh {
  std::vector<collision_triangle> triangles;
  std::vector<float> vertices;  // x, y, z per triangle corner
  std::vector<int> indices;
  int32_t lo[3], hi[3];
};

void add_triangle(test_mesh& m, const int32_t a[3], const int32_t b[3], const int32_t c[3]) {
  collision_triangle t{};
  for (int k = 0; k < 3; ++k) t.a[k] = a[k], t.b[k] = b[k], t.c[k] = c[k];
  m.triangles.push_back(t);
  for (const int32_t* v : {a, b, c}) {
    for (int k = 0; k < 3; ++k) m.vertices.push_back(float(v[k]));
    m.indices.push_back(int(m.indices.size()));
  }
}

void finish_bounds(test_mesh& m) {
  for (int k = 0; k < 3; ++k) m.lo[k] = INT32_MAX, m.hi[k] = INT32_MIN;
  for (const collision_triangle& t : m.triangles)
    for (const int32_t* v : {t.a, t.b, t.c})
      for (int k = 0; k < 3; ++k) m.lo[k] = std::min(m.lo[k], v[k]), m.hi[k] = std::max(m.hi[k], v[k]);
}

// A grid of side x side quads, 1 m apart, heights rolling over a few metres.
test_mesh terrain(int side) {
  test_mesh m;
  std::mt19937 rng(17);
  std::uniform_int_distribution<int32_t> bump(-5000, 5000);
  std::vector<int32_t> height(size_t(side + 1) * (side + 1));
  for (int z = 0; z <= side; ++z)
    for (int x = 0; x <= side; ++x)
      height[size_t(z) * (side + 1) + x] =
          int32_t(200000 * std::sin(x * 0.05) * std::cos(z * 0.07)) + bump(rng);
  auto at = [&](int x, int z, int32_t out[3]) {
    out[0] = x * 100000;
    out[1] = height[size_t(z) * (side + 1) + x];
    out[2] = z * 100000;
  };
  for (int z = 0; z < side; ++z)
    for (int x = 0; x < side; ++x) {
      int32_t a[3], b[3], c[3], d[3];
      at(x, z, a);
      at(x + 1, z, b);
      at(x + 1, z + 1, c);
      at(x, z + 1, d);
      add_triangle(m, a, b, c);
      add_triangle(m, a, c, d);
    }
  finish_bounds(m);
  return m;
}

// Triangles of up to half a metre scattered through a cube.
test_mesh soup(int count, int32_t cube) {
  test_mesh m;
  std::mt19937 rng(23);
  std::uniform_int_distribution<int32_t> place(0, cube), step(-50000, 50000);
  for (int i = 0; i < count; ++i) {
    int32_t a[3] = {place(rng), place(rng), place(rng)};
    int32_t b[3] = {a[0] + step(rng), a[1] + step(rng), a[2] + step(rng)};
    int32_t c[3] = {a[0] + step(rng), a[1] + step(rng), a[2] + step(rng)};
    add_triangle(m, a, b, c);
  }
  finish_bounds(m);
  return m;
}

const test_mesh& mesh_of(int64_t kind) {
  static const test_mesh meshes[4] = {terrain(71), terrain(224), soup(10000, 4000000),
                                      soup(100000, 8000000)};
  return meshes[kind];
}

// Boxes of about 2 m (a body and its step) somewhere over the mesh.
std::vector<std::array<int32_t, 6>> query_boxes(const test_mesh& m, int count) {
  std::mt19937 rng(99);
  std::vector<std::array<int32_t, 6>> out;
  for (int i = 0; i < count; ++i) {
    std::array<int32_t, 6> b;
    for (int k = 0; k < 3; ++k) {
      std::uniform_int_distribution<int32_t> place(m.lo[k], m.hi[k]);
      b[k] = place(rng) - 100000;
      b[3 + k] = b[k] + 200000;
    }
    out.push_back(b);
  }
  return out;
}

struct bullet_mesh {
  std::unique_ptr<btTriangleIndexVertexArray> arrays;
  explicit bullet_mesh(const test_mesh& m) {
    btIndexedMesh part;
    part.m_numTriangles = int(m.triangles.size());
    part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(m.indices.data());
    part.m_triangleIndexStride = 3 * sizeof(int);
    part.m_numVertices = int(m.vertices.size() / 3);
    part.m_vertexBase = reinterpret_cast<const unsigned char*>(m.vertices.data());
    part.m_vertexStride = 3 * sizeof(float);
    part.m_indexType = PHY_INTEGER;
    part.m_vertexType = PHY_FLOAT;
    arrays = std::make_unique<btTriangleIndexVertexArray>();
    arrays->addIndexedMesh(part, PHY_INTEGER);
  }
};

struct counting_callback : btTriangleCallback {
  size_t count = 0;
  void processTriangle(btVector3*, int, int) override { count++; }
};

const char* const names[4] = {"terrain 10k", "terrain 100k", "soup 10k", "soup 100k"};

void BM_CollisionTreeBuild(benchmark::State& state) {
  const test_mesh& m = mesh_of(state.range(0));
  state.SetLabel(names[state.range(0)]);
  std::vector<collision_triangle> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = m.triangles;
    collision_tree tree;
    state.ResumeTiming();
    build_collision_tree(work, tree);
    benchmark::DoNotOptimize(tree.nodes.data());
    state.PauseTiming();
    tree = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(m.triangles.size()));
}

void BM_BulletBvhBuild(benchmark::State& state) {
  const test_mesh& m = mesh_of(state.range(0));
  state.SetLabel(names[state.range(0)]);
  bullet_mesh arrays(m);
  for (auto _ : state) {
    btBvhTriangleMeshShape shape(arrays.arrays.get(), true, true);
    benchmark::DoNotOptimize(shape.getOptimizedBvh());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(m.triangles.size()));
}

constexpr int queries = 1000;

void BM_CollisionTreeBoxQuery(benchmark::State& state) {
  const test_mesh& m = mesh_of(state.range(0));
  state.SetLabel(names[state.range(0)]);
  std::vector<collision_triangle> work = m.triangles;
  collision_tree tree;
  build_collision_tree(work, tree);
  auto boxes = query_boxes(m, queries);
  size_t found = 0;
  for (auto _ : state) {
    for (const auto& b : boxes)
      query_collision_tree(tree, b.data(), [&](const collision_leaf&) { found++; });
    benchmark::DoNotOptimize(found);
  }
  state.counters["found/query"] =
      double(found) / double(state.iterations()) / double(queries);
  state.SetItemsProcessed(int64_t(state.iterations()) * queries);
}

void BM_BulletBvhBoxQuery(benchmark::State& state) {
  const test_mesh& m = mesh_of(state.range(0));
  state.SetLabel(names[state.range(0)]);
  bullet_mesh arrays(m);
  btBvhTriangleMeshShape shape(arrays.arrays.get(), true, true);
  auto boxes = query_boxes(m, queries);
  counting_callback callback;
  for (auto _ : state) {
    for (const auto& b : boxes) {
      const btVector3 lo{btScalar(b[0]), btScalar(b[1]), btScalar(b[2])};
      const btVector3 hi{btScalar(b[3]), btScalar(b[4]), btScalar(b[5])};
      shape.processAllTriangles(&callback, lo, hi);
    }
    benchmark::DoNotOptimize(callback.count);
  }
  state.counters["found/query"] =
      double(callback.count) / double(state.iterations()) / double(queries);
  state.SetItemsProcessed(int64_t(state.iterations()) * queries);
}

}  // namespace

BENCHMARK(BM_CollisionTreeBuild)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulletBvhBuild)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollisionTreeBoxQuery)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BulletBvhBoxQuery)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

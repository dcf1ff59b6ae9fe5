// Scene code next to its peers in one run: the extended-precision math next
// to GLM and Eigen in float, triangulation of faces with holes next to
// CGAL's constrained Delaunay triangulation of the same faces, the drawing
// decoder (triangulation, normals, smoothing) next to meshoptimizer's
// vertex remap of the same vertices, and blob inflation next to zlib.
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>
#include <zlib.h>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <random>
#include <vector>

#include "client/world/drawn_mesh.h"
#include "scene/quaternions.h"
#include "scene/stored_blob.h"
#include "scene/triangulation.h"
#include "scene/vector_math.h"
#include "tests/client/world/mesh_builder.h"
#include "interleaved_rounds.h"

namespace {

constexpr int BATCH = 1024;

std::vector<matrix4> random_matrices() {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-2, 2);
  std::vector<matrix4> m(BATCH + 1);
  for (auto& x : m) {
    for (auto& r : x.m) {
      for (float& v : r) v = d(rng);
    }
  }
  return m;
}

void BM_matrix4_multiply_ours(benchmark::State& state) {
  auto m = random_matrices();
  std::vector<matrix4> out(BATCH);
  for (auto _ : state) {
    for (int i = 0; i < BATCH; ++i) matrix4_multiply(m[i], m[i + 1], out[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}
void BM_matrix4_multiply_glm(benchmark::State& state) {
  auto m = random_matrices();
  std::vector<glm::mat4> g(BATCH + 1), out(BATCH);
  for (int i = 0; i <= BATCH; ++i) g[i] = glm::make_mat4(&m[i].m[0][0]);
  for (auto _ : state) {
    for (int i = 0; i < BATCH; ++i) out[i] = g[i + 1] * g[i];
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}
void BM_matrix4_multiply_eigen(benchmark::State& state) {
  auto m = random_matrices();
  using row4 = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;
  std::vector<row4> e(BATCH + 1), out(BATCH);
  for (int i = 0; i <= BATCH; ++i) e[i] = Eigen::Map<row4>(&m[i].m[0][0]);
  for (auto _ : state) {
    for (int i = 0; i < BATCH; ++i) out[i].noalias() = e[i] * e[i + 1];
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}

std::vector<quaternion> random_quaternions() {
  std::mt19937 rng(2);
  std::normal_distribution<float> d;
  std::vector<quaternion> q(BATCH + 1);
  for (auto& x : q) {
    x = {d(rng), d(rng), d(rng), d(rng)};
    normalize_quaternion(x);
  }
  return q;
}

void BM_quaternion_multiply_ours(benchmark::State& state) {
  auto q = random_quaternions();
  std::vector<quaternion> out(BATCH);
  for (auto _ : state) {
    for (int i = 0; i < BATCH; ++i) quaternion_multiply(q[i], q[i + 1], out[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}
void BM_quaternion_multiply_glm(benchmark::State& state) {
  auto q = random_quaternions();
  std::vector<glm::quat> g(BATCH + 1), out(BATCH);
  for (int i = 0; i <= BATCH; ++i) g[i] = glm::quat(q[i].w, q[i].x, q[i].y, q[i].z);
  for (auto _ : state) {
    for (int i = 0; i < BATCH; ++i) out[i] = g[i] * g[i + 1];
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}
void BM_quaternion_multiply_eigen(benchmark::State& state) {
  auto q = random_quaternions();
  std::vector<Eigen::Quaternionf> e(BATCH + 1), out(BATCH);
  for (int i = 0; i <= BATCH; ++i) e[i] = Eigen::Quaternionf(q[i].w, q[i].x, q[i].y, q[i].z);
  for (auto _ : state) {
    for (int i = 0; i < BATCH; ++i) out[i] = e[i] * e[i + 1];
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}

void BM_slerp_ours(benchmark::State& state) {
  auto q = random_quaternions();
  std::vector<quaternion> out(BATCH);
  for (auto _ : state) {
    for (int i = 0; i < BATCH; ++i) slerp_quaternion(q[i], q[i + 1], 0.3f, out[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}
void BM_slerp_glm(benchmark::State& state) {
  auto q = random_quaternions();
  std::vector<glm::quat> g(BATCH + 1), out(BATCH);
  for (int i = 0; i <= BATCH; ++i) g[i] = glm::quat(q[i].w, q[i].x, q[i].y, q[i].z);
  for (auto _ : state) {
    for (int i = 0; i < BATCH; ++i) out[i] = glm::slerp(g[i], g[i + 1], 0.3f);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}
void BM_slerp_eigen(benchmark::State& state) {
  auto q = random_quaternions();
  std::vector<Eigen::Quaternionf> e(BATCH + 1), out(BATCH);
  for (int i = 0; i <= BATCH; ++i) e[i] = Eigen::Quaternionf(q[i].w, q[i].x, q[i].y, q[i].z);
  for (auto _ : state) {
    for (int i = 0; i < BATCH; ++i) out[i] = e[i].slerp(0.3f, e[i + 1]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}

// Ours and GLM in the shared interleaved rounds, one batch of each per
// round (interleaved_rounds.h gives the counters).
template <typename Ours, typename Peer>
void run_batches_interleaved(benchmark::State& state, Ours ours, Peer peer) {
  auto timed = [](auto& batch) {
    return [&batch] {
      const auto start = std::chrono::steady_clock::now();
      batch();
      return seconds_since(start);
    };
  };
  run_interleaved(state, timed(ours), timed(peer));
  state.SetItemsProcessed(state.iterations() * BATCH);
}

void BM_matrix4_multiply_interleaved(benchmark::State& state) {
  auto m = random_matrices();
  std::vector<matrix4> out(BATCH);
  std::vector<glm::mat4> g(BATCH + 1), gout(BATCH);
  for (int i = 0; i <= BATCH; ++i) g[i] = glm::make_mat4(&m[i].m[0][0]);
  run_batches_interleaved(
      state,
      [&] {
        for (int i = 0; i < BATCH; ++i) matrix4_multiply(m[i], m[i + 1], out[i]);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        for (int i = 0; i < BATCH; ++i) gout[i] = g[i + 1] * g[i];
        benchmark::DoNotOptimize(gout.data());
      });
}

void BM_quaternion_multiply_interleaved(benchmark::State& state) {
  auto q = random_quaternions();
  std::vector<quaternion> out(BATCH);
  std::vector<glm::quat> g(BATCH + 1), gout(BATCH);
  for (int i = 0; i <= BATCH; ++i) g[i] = glm::quat(q[i].w, q[i].x, q[i].y, q[i].z);
  run_batches_interleaved(
      state,
      [&] {
        for (int i = 0; i < BATCH; ++i) quaternion_multiply(q[i], q[i + 1], out[i]);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        for (int i = 0; i < BATCH; ++i) gout[i] = g[i] * g[i + 1];
        benchmark::DoNotOptimize(gout.data());
      });
}

void BM_slerp_interleaved(benchmark::State& state) {
  auto q = random_quaternions();
  std::vector<quaternion> out(BATCH);
  std::vector<glm::quat> g(BATCH + 1), gout(BATCH);
  for (int i = 0; i <= BATCH; ++i) g[i] = glm::quat(q[i].w, q[i].x, q[i].y, q[i].z);
  run_batches_interleaved(
      state,
      [&] {
        for (int i = 0; i < BATCH; ++i) slerp_quaternion(q[i], q[i + 1], 0.3f, out[i]);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        for (int i = 0; i < BATCH; ++i) gout[i] = glm::slerp(g[i], g[i + 1], 0.3f);
        benchmark::DoNotOptimize(gout.data());
      });
}

// GLM behind the same kind of call as ours: out of line, through a pointer
// chosen at run time, the result stored through a reference. Beside the
// rows above, these show how much of the gap is the call (GLM's inline
// float code runs across loop iterations) and how much the rounding of
// extended-precision sums.
__attribute__((noinline)) void glm_matrix_product(const glm::mat4& a, const glm::mat4& b, glm::mat4& out) {
  out = b * a;
}
__attribute__((noinline)) void glm_quaternion_product(const glm::quat& a, const glm::quat& b, glm::quat& out) {
  out = a * b;
}
__attribute__((noinline)) void glm_slerp(const glm::quat& a, const glm::quat& b, float t, glm::quat& out) {
  out = glm::slerp(a, b, t);
}
std::atomic<void (*)(const glm::mat4&, const glm::mat4&, glm::mat4&)> glm_matrix_product_here{
    glm_matrix_product};
std::atomic<void (*)(const glm::quat&, const glm::quat&, glm::quat&)> glm_quaternion_product_here{
    glm_quaternion_product};
std::atomic<void (*)(const glm::quat&, const glm::quat&, float, glm::quat&)> glm_slerp_here{glm_slerp};

void BM_matrix4_multiply_called_interleaved(benchmark::State& state) {
  auto m = random_matrices();
  std::vector<matrix4> out(BATCH);
  std::vector<glm::mat4> g(BATCH + 1), gout(BATCH);
  for (int i = 0; i <= BATCH; ++i) g[i] = glm::make_mat4(&m[i].m[0][0]);
  run_batches_interleaved(
      state,
      [&] {
        for (int i = 0; i < BATCH; ++i) matrix4_multiply(m[i], m[i + 1], out[i]);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        auto product = glm_matrix_product_here.load(std::memory_order_relaxed);
        for (int i = 0; i < BATCH; ++i) product(g[i], g[i + 1], gout[i]);
        benchmark::DoNotOptimize(gout.data());
      });
}
void BM_quaternion_multiply_called_interleaved(benchmark::State& state) {
  auto q = random_quaternions();
  std::vector<quaternion> out(BATCH);
  std::vector<glm::quat> g(BATCH + 1), gout(BATCH);
  for (int i = 0; i <= BATCH; ++i) g[i] = glm::quat(q[i].w, q[i].x, q[i].y, q[i].z);
  run_batches_interleaved(
      state,
      [&] {
        for (int i = 0; i < BATCH; ++i) quaternion_multiply(q[i], q[i + 1], out[i]);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        auto product = glm_quaternion_product_here.load(std::memory_order_relaxed);
        for (int i = 0; i < BATCH; ++i) product(g[i], g[i + 1], gout[i]);
        benchmark::DoNotOptimize(gout.data());
      });
}
void BM_slerp_called_interleaved(benchmark::State& state) {
  auto q = random_quaternions();
  std::vector<quaternion> out(BATCH);
  std::vector<glm::quat> g(BATCH + 1), gout(BATCH);
  for (int i = 0; i <= BATCH; ++i) g[i] = glm::quat(q[i].w, q[i].x, q[i].y, q[i].z);
  run_batches_interleaved(
      state,
      [&] {
        for (int i = 0; i < BATCH; ++i) slerp_quaternion(q[i], q[i + 1], 0.3f, out[i]);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        auto slerp = glm_slerp_here.load(std::memory_order_relaxed);
        for (int i = 0; i < BATCH; ++i) slerp(g[i], g[i + 1], 0.3f, gout[i]);
        benchmark::DoNotOptimize(gout.data());
      });
}

// Faces: a star-shaped ring of 48 points with four square holes.
struct bench_face {
  std::vector<vertex_position> positions;
  std::vector<uint32_t> points;
  std::vector<uint8_t> rings;
};

std::vector<bench_face> faces() {
  std::mt19937 rng(3);
  std::vector<bench_face> all(64);
  for (bench_face& f : all) {
    auto add_ring = [&](std::vector<std::pair<int, int>> pts) {
      f.rings.push_back(uint8_t(pts.size()));
      for (auto [x, z] : pts) {
        f.points.push_back(uint32_t(f.positions.size()));
        f.positions.push_back({{x, 0, z}});
      }
    };
    std::vector<std::pair<int, int>> outer;
    for (int i = 0; i < 48; ++i) {
      double a = -2 * M_PI * i / 48;
      double r = std::uniform_real_distribution<double>(80000, 100000)(rng);
      outer.push_back({int(r * std::cos(a)), int(r * std::sin(a))});
    }
    add_ring(outer);
    for (int h = 0; h < 4; ++h) {
      int cx = (h & 1 ? 25000 : -25000), cz = (h & 2 ? 25000 : -25000);
      add_ring({{cx - 8000, cz - 8000}, {cx - 8000, cz + 8000}, {cx + 8000, cz + 8000},
                {cx + 8000, cz - 8000}});
    }
  }
  return all;
}

void BM_triangulate_ours(benchmark::State& state) {
  auto all = faces();
  std::vector<projected_point> projected(64 * 5);
  std::vector<texture_pair> texture(64 * 5);
  uint32_t merged[MERGED_RING_MAX], triangles[3 * MERGED_RING_MAX];
  size_t count = 0;
  for (auto _ : state) {
    for (const bench_face& f : all) {
      polygon_face face{f.points, f.rings, {}};
      int32_t scale;
      project_polygon(f.positions, face, projected, texture, false, scale);
      int length = 0, n = 0;
      (void)merge_polygon_holes(length, merged, face, projected);
      ear_clip_polygon(n, triangles, {merged, size_t(length)}, projected);
      count += n;
    }
  }
  benchmark::DoNotOptimize(count);
  state.SetItemsProcessed(state.iterations() * all.size());
}

void BM_triangulate_cgal(benchmark::State& state) {
  using K = CGAL::Exact_predicates_inexact_constructions_kernel;
  using Vb = CGAL::Triangulation_vertex_base_2<K>;
  using Fb = CGAL::Constrained_triangulation_face_base_2<K>;
  using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
  using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, Tds, CGAL::Exact_predicates_tag>;
  auto all = faces();
  size_t count = 0;
  for (auto _ : state) {
    for (const bench_face& f : all) {
      CDT cdt;
      size_t at = 0;
      for (uint8_t size : f.rings) {
        std::vector<K::Point_2> ring;
        for (size_t i = 0; i < size; ++i) {
          const vertex_position& p = f.positions[f.points[at + i]];
          ring.emplace_back(p.c[0], p.c[2]);
        }
        cdt.insert_constraint(ring.begin(), ring.end(), true);
        at += size;
      }
      count += cdt.number_of_faces();
    }
  }
  benchmark::DoNotOptimize(count);
  state.SetItemsProcessed(state.iterations() * all.size());
}

// A 64 x 64 grid of quads in a wave: 8192 triangles with shared corners.
std::vector<uint8_t> grid_container() {
  mesh_builder b;
  b.version = 1;
  const int n = 64;
  for (int z = 0; z <= n; ++z) {
    for (int x = 0; x <= n; ++x) {
      b.vertices_32.push_back({x * 10000, int32_t(3000 * std::sin(x * 0.3) * std::cos(z * 0.2)), z * 10000});
    }
  }
  b.parts.resize(1);
  for (int z = 0; z < n; ++z) {
    for (int x = 0; x < n; ++x) {
      uint32_t a = z * (n + 1) + x;
      b.parts[0].polygons.push_back({{a, a + n + 1, a + n + 2, a + 1}});
    }
  }
  return b.build();
}

void BM_decode_mesh_ours(benchmark::State& state) {
  auto c = grid_container();
  for (auto _ : state) {
    drawn_mesh m;
    benchmark::DoNotOptimize(decode_mesh_for_drawing(c, m));
  }
  state.SetItemsProcessed(state.iterations() * 64 * 64 * 6);
}

// meshoptimizer's side: the grid's decoded vertices, remapped into out.
struct remap_peer {
  std::vector<uint8_t> container = grid_container();
  drawn_mesh m;
  std::vector<unsigned int> remap;
  std::vector<static_vertex> out;

  remap_peer() {
    (void)decode_mesh_for_drawing(container, m);
    remap.resize(m.vertex_count);
    out.resize(m.vertex_count);
  }
  // The unique vertex count.
  size_t run() {
    size_t unique = meshopt_generateVertexRemap(remap.data(), nullptr, m.vertex_count,
                                                m.static_vertices.data(), m.vertex_count,
                                                sizeof(static_vertex));
    meshopt_remapVertexBuffer(out.data(), m.static_vertices.data(), m.vertex_count,
                              sizeof(static_vertex), remap.data());
    return unique;
  }
};

void BM_vertex_remap_meshoptimizer(benchmark::State& state) {
  remap_peer peer;
  for (auto _ : state) {
    size_t unique = peer.run();
    benchmark::DoNotOptimize(unique);
  }
  state.SetItemsProcessed(state.iterations() * peer.m.vertex_count);
}

// Ours and meshoptimizer's remap on the same vertices in the shared
// interleaved rounds, so that a noisy machine slows both alike.
void BM_decode_against_remap_interleaved(benchmark::State& state) {
  remap_peer peer;
  run_interleaved(
      state,
      [&] {
        const auto start = std::chrono::steady_clock::now();
        drawn_mesh d;
        benchmark::DoNotOptimize(decode_mesh_for_drawing(peer.container, d));
        d = drawn_mesh{};
        return seconds_since(start);
      },
      [&] {
        const auto start = std::chrono::steady_clock::now();
        size_t unique = peer.run();
        benchmark::DoNotOptimize(unique);
        benchmark::DoNotOptimize(peer.out.data());
        return seconds_since(start);
      });
}

std::vector<uint8_t> blob_body() {
  // The decoded grid's vertices: float data like the stored meshes.
  drawn_mesh m;
  (void)decode_mesh_for_drawing(grid_container(), m);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(m.static_vertices.data());
  std::vector<uint8_t> raw(p, p + m.vertex_count * sizeof(static_vertex));
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, raw.size()) + 1);
  out[0] = 1;
  z.next_in = raw.data();
  z.avail_in = uInt(raw.size());
  z.next_out = out.data() + 1;
  z.avail_out = uInt(out.size() - 1);
  deflate(&z, Z_FINISH);
  out.resize(1 + z.total_out);
  deflateEnd(&z);
  return out;
}

void BM_inflate_blob_ours(benchmark::State& state) {
  auto body = blob_body();
  std::vector<uint8_t> buffer(MESH_VERTEX_CAPACITY);
  uint32_t produced = 0;
  for (auto _ : state) benchmark::DoNotOptimize(decode_stored_blob(body, buffer, produced));
  state.SetBytesProcessed(state.iterations() * produced);
}

void BM_inflate_blob_zlib(benchmark::State& state) {
  auto body = blob_body();
  std::vector<uint8_t> buffer(MESH_VERTEX_CAPACITY);
  size_t produced = 0;
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = body.data() + 1;
    z.avail_in = uInt(body.size() - 1);
    z.next_out = buffer.data();
    z.avail_out = uInt(buffer.size());
    inflate(&z, Z_FINISH);
    produced = z.total_out;
    inflateEnd(&z);
  }
  state.SetBytesProcessed(state.iterations() * produced);
}

}  // namespace

BENCHMARK(BM_matrix4_multiply_ours);
BENCHMARK(BM_matrix4_multiply_glm);
BENCHMARK(BM_matrix4_multiply_eigen);
BENCHMARK(BM_quaternion_multiply_ours);
BENCHMARK(BM_quaternion_multiply_glm);
BENCHMARK(BM_quaternion_multiply_eigen);
BENCHMARK(BM_slerp_ours);
BENCHMARK(BM_slerp_glm);
BENCHMARK(BM_slerp_eigen);
BENCHMARK(BM_matrix4_multiply_interleaved);
BENCHMARK(BM_quaternion_multiply_interleaved);
BENCHMARK(BM_slerp_interleaved);
BENCHMARK(BM_matrix4_multiply_called_interleaved);
BENCHMARK(BM_quaternion_multiply_called_interleaved);
BENCHMARK(BM_slerp_called_interleaved);
BENCHMARK(BM_triangulate_ours);
BENCHMARK(BM_triangulate_cgal);
BENCHMARK(BM_decode_mesh_ours);
BENCHMARK(BM_vertex_remap_meshoptimizer);
BENCHMARK(BM_decode_against_remap_interleaved);
BENCHMARK(BM_inflate_blob_ours);
BENCHMARK(BM_inflate_blob_zlib);

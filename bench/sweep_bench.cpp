// The swept unit sphere against one still triangle, ours (the sweep the
// avatar's slide and the server's ray casts run) beside Bullet's
// btContinuousConvexCollision (sphere of radius 1, triangle with margin 0,
// Voronoi simplex and GJK-EPA solvers) on the same cases: the triangles a
// body's step meets in a collision tree's box, some hit, some missed,
// some seen from behind or left behind. Interleaved rounds; the ratio is
// our seconds over Bullet's.
#include <benchmark/benchmark.h>

#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btContinuousConvexCollision.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "interleaved_rounds.h"
#include "scene/sphere_sweeps.h"

namespace {

struct sweep_case {
  sweep_vector t[3];
  sweep_vector p, v;
  double limit;
};

// Triangles of 1 to 4 units within a few units of a sphere that moves up
// to 2 units; front_share of them turned to face it.
std::vector<sweep_case> make_cases(int count, double front_share, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1), unit(0, 1);
  std::vector<sweep_case> out;
  while (int(out.size()) < count) {
    sweep_case c;
    c.p = {0, 0, 0};
    c.v = {u(rng), u(rng) - 0.5, u(rng)};
    c.limit = 1 + unit(rng);
    sweep_vector centre{3 * u(rng), 3 * u(rng) - 1, 3 * u(rng)};
    for (sweep_vector& t : c.t) t = {centre.x + 2 * u(rng), centre.y + 2 * u(rng), centre.z + 2 * u(rng)};
    sweep_vector e1{c.t[1].x - c.t[0].x, c.t[1].y - c.t[0].y, c.t[1].z - c.t[0].z};
    sweep_vector e2{c.t[2].x - c.t[0].x, c.t[2].y - c.t[0].y, c.t[2].z - c.t[0].z};
    sweep_vector n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    double towards = -(n.x * (c.p.x - c.t[0].x) + n.y * (c.p.y - c.t[0].y) + n.z * (c.p.z - c.t[0].z));
    bool faces = towards < 0;
    if (faces != (unit(rng) < front_share)) std::swap(c.t[1], c.t[2]);
    out.push_back(c);
  }
  return out;
}

btVector3 bt(const sweep_vector& a) { return btVector3(btScalar(a.x), btScalar(a.y), btScalar(a.z)); }

struct bullet_side {
  btSphereShape sphere{1};
  std::vector<std::unique_ptr<btTriangleShape>> triangles;
  std::vector<btTransform> from, to;
  btVoronoiSimplexSolver simplex;
  btGjkEpaPenetrationDepthSolver depth;
  btTransform still{btQuaternion::getIdentity(), btVector3(0, 0, 0)};

  explicit bullet_side(const std::vector<sweep_case>& cases) {
    for (const sweep_case& c : cases) {
      triangles.push_back(std::make_unique<btTriangleShape>(bt(c.t[0]), bt(c.t[1]), bt(c.t[2])));
      triangles.back()->setMargin(0);
      from.emplace_back(btQuaternion::getIdentity(), bt(c.p));
      sweep_vector end{c.p.x + c.v.x * c.limit, c.p.y + c.v.y * c.limit, c.p.z + c.v.z * c.limit};
      to.emplace_back(btQuaternion::getIdentity(), bt(end));
    }
  }
  int run() {
    int hits = 0;
    for (size_t i = 0; i < triangles.size(); ++i) {
      btContinuousConvexCollision ccd(&sphere, triangles[i].get(), &simplex, &depth);
      btConvexCast::CastResult r;
      hits += ccd.calcTimeOfImpact(from[i], to[i], still, still, r) ? 1 : 0;
    }
    return hits;
  }
};

int run_ours(const std::vector<sweep_case>& cases) {
  int hits = 0;
  for (const sweep_case& c : cases) {
    sweep_contact contact;
    hits += sweep_sphere_triangle(c.t[0], c.t[1], c.t[2], c.p, c.v, c.limit, contact) ? 1 : 0;
  }
  return hits;
}

constexpr int CASES = 4000;

// Arg: the percentage of triangles facing the sphere.
void BM_sphere_triangle_vs_bullet(benchmark::State& state) {
  const std::vector<sweep_case> cases = make_cases(CASES, double(state.range(0)) / 100, 56);
  bullet_side bullet(cases);
  int ours_hits = 0, bullet_hits = 0;
  auto ours = [&] {
    auto start = std::chrono::steady_clock::now();
    ours_hits = run_ours(cases);
    benchmark::DoNotOptimize(ours_hits);
    return seconds_since(start);
  };
  auto peer = [&] {
    auto start = std::chrono::steady_clock::now();
    bullet_hits = bullet.run();
    benchmark::DoNotOptimize(bullet_hits);
    return seconds_since(start);
  };
  run_interleaved(state, ours, peer);
  // Bullet's sphere meets back faces too; ours never does.
  state.counters["ours_hits"] = ours_hits;
  state.counters["bullet_hits"] = bullet_hits;
  state.SetItemsProcessed(int64_t(state.iterations()) * CASES);
}

void BM_sphere_triangle_ours(benchmark::State& state) {
  const std::vector<sweep_case> cases = make_cases(CASES, double(state.range(0)) / 100, 56);
  for (auto _ : state) benchmark::DoNotOptimize(run_ours(cases));
  state.SetItemsProcessed(int64_t(state.iterations()) * CASES);
}

void BM_sphere_triangle_bullet(benchmark::State& state) {
  const std::vector<sweep_case> cases = make_cases(CASES, double(state.range(0)) / 100, 56);
  bullet_side bullet(cases);
  for (auto _ : state) benchmark::DoNotOptimize(bullet.run());
  state.SetItemsProcessed(int64_t(state.iterations()) * CASES);
}

}  // namespace

BENCHMARK(BM_sphere_triangle_vs_bullet)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sphere_triangle_ours)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sphere_triangle_bullet)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);

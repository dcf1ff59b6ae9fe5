// The sweep-and-prune update next to Bullet's btAxisSweep3 on the same
// motions: static parts strewn over one area and avatars walking through
// them, every avatar's box moved once a frame. One round is 100 frames on
// each side, interleaved (interleaved_rounds.h); ratio = ours / Bullet's
// time, below 1 when ours is faster.
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>

#include <chrono>
#include <random>
#include <vector>

#include "interleaved_rounds.h"
#include "scene/broad_phase.h"

namespace {

constexpr uint16_t AREA = 40 + 256 * 40;
constexpr int FRAMES = 100;

struct motion {
  std::vector<collision_box> parts;
  std::vector<std::vector<collision_box>> frames;  // [frame][avatar]
};

// Parts of 0.5 to 4 m, avatars of 0.6 x 1.8 x 0.6 m walking at up to
// 1.5 m/s (50 mm a frame), turning back at the area's edges.
motion make_motion(int part_count, int avatar_count) {
  std::mt19937 rng(179);
  auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  motion m;
  for (int i = 0; i < part_count; ++i) {
    int32_t x = uni(1000, 60000), z = uni(1000, 60000), y = uni(0, 3000);
    m.parts.push_back({x, x + uni(500, 4000), z, z + uni(500, 4000), y, y + uni(500, 4000)});
  }
  std::vector<int32_t> x(static_cast<size_t>(avatar_count)), z(x), y(x), vx(x), vz(x);
  for (int a = 0; a < avatar_count; ++a) {
    x[size_t(a)] = uni(2000, 60000), z[size_t(a)] = uni(2000, 60000), y[size_t(a)] = uni(0, 2000);
    vx[size_t(a)] = uni(-50, 50), vz[size_t(a)] = uni(-50, 50);
  }
  for (int f = 0; f < FRAMES; ++f) {
    std::vector<collision_box> boxes;
    for (size_t a = 0; a < size_t(avatar_count); ++a) {
      if (x[a] + vx[a] < 1000 || x[a] + vx[a] > 63000) vx[a] = -vx[a];
      if (z[a] + vz[a] < 1000 || z[a] + vz[a] > 63000) vz[a] = -vz[a];
      x[a] += vx[a], z[a] += vz[a];
      boxes.push_back({x[a], x[a] + 600, z[a], z[a] + 600, y[a], y[a] + 1800});
    }
    m.frames.push_back(std::move(boxes));
  }
  return m;
}

btVector3 low(const collision_box& b) { return btVector3(btScalar(b.x_min), btScalar(b.y_min), btScalar(b.z_min)); }
btVector3 high(const collision_box& b) { return btVector3(btScalar(b.x_max), btScalar(b.y_max), btScalar(b.z_max)); }

struct bullet_world {
  btAxisSweep3 sweep{btVector3(0, -10000, 0), btVector3(65536, 20000, 65536), 16384, nullptr, true};
  std::vector<btBroadphaseProxy*> avatars;
};

void place_bullet(bullet_world& w, const motion& m) {
  for (const collision_box& b : m.parts) {
    w.sweep.createProxy(low(b), high(b), BOX_SHAPE_PROXYTYPE, nullptr,
                        btBroadphaseProxy::StaticFilter,
                        btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter, nullptr);
  }
  for (const collision_box& b : m.frames[0]) {
    w.avatars.push_back(w.sweep.createProxy(low(b), high(b), BOX_SHAPE_PROXYTYPE, nullptr,
                                            btBroadphaseProxy::DefaultFilter,
                                            btBroadphaseProxy::AllFilter, nullptr));
  }
}

void place_ours(const motion& m) {
  reset_broad_phase();
  for (size_t i = 0; i < m.parts.size(); ++i) (void)set_object_body(AREA, uint16_t(i), m.parts[i]);
  for (size_t a = 0; a < m.frames[0].size(); ++a) (void)set_avatar_body(uint16_t(a), AREA, m.frames[0][a]);
}

void BM_sweep_update_vs_bullet(benchmark::State& state) {
  motion m = make_motion(1000, int(state.range(0)));
  bullet_world bullet;
  place_bullet(bullet, m);
  place_ours(m);
  int frame = 0, bullet_frame = 0;
  size_t ours_pairs = 0, bullet_pairs = 0;
  auto ours = [&] {
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < FRAMES; ++f, frame = (frame + 1) % FRAMES) {
      const std::vector<collision_box>& boxes = m.frames[size_t(frame)];
      for (size_t a = 0; a < boxes.size(); ++a) (void)set_avatar_body(uint16_t(a), AREA, boxes[a]);
      ours_pairs += collision_pairs().size();
    }
    return seconds_since(start);
  };
  auto peer = [&] {
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < FRAMES; ++f, bullet_frame = (bullet_frame + 1) % FRAMES) {
      const std::vector<collision_box>& boxes = m.frames[size_t(bullet_frame)];
      for (size_t a = 0; a < boxes.size(); ++a)
        bullet.sweep.setAabb(bullet.avatars[a], low(boxes[a]), high(boxes[a]), nullptr);
      bullet_pairs += size_t(bullet.sweep.getOverlappingPairCache()->getNumOverlappingPairs());
    }
    return seconds_since(start);
  };
  run_interleaved(state, ours, peer);
  // Both sides see about the same pairs (Bullet's quantised boxes are a
  // little larger).
  double rounds = double(state.iterations()) * FRAMES;
  state.counters["ours_pairs"] = double(ours_pairs) / rounds;
  state.counters["bullet_pairs"] = double(bullet_pairs) / rounds;
  reset_broad_phase();
}

}  // namespace

BENCHMARK(BM_sweep_update_vs_bullet)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// The transparent list's sort next to std::sort of the same references by
// far distance, on scene-like boxes seen from a camera 1.7 m above the
// ground: windows and glass panes of buildings along streets, and particle
// batches over them. One round sorts the same fresh reference array on
// each side, interleaved (interleaved_rounds.h); ratio = ours / std::sort,
// the goal at most 1.5.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "client/world/transparent_list.h"
#include "interleaved_rounds.h"

namespace {

const matrix4 IDENTITY{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

struct scene {
  std::vector<transparent_entry> entries;
  std::vector<transparent_entry*> refs;
};

// kind 0: panes of 0.5 to 3 m on building fronts strewn over the view
// (mesh parts, group key 0); kind 1: the same with a third of them
// particle batches of 1 to 6 m (group keys 3 and -3); kind 2: boxes of 0.2
// to 4 m uniformly over 400 x 400 m, 0 to 30 m high; kind 3: batches and
// small parts of 0.1 to 0.5 m spread thinly over 2 x 2 km, where the axes
// part nearly all of them; kind 4: the worst case, parts of one large
// glass hull around the camera, all overlapping everywhere.
scene make_scene(int count, int kind) {
  std::mt19937 rng(uint32_t(149 + kind));
  auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  scene s;
  s.entries.resize(size_t(count));
  const vector3 camera{0, 1700, 0};
  for (int i = 0; i < count; ++i) {
    vector3 lo, hi;
    int32_t key = 0;
    if (kind == 4) {
      lo = {uni(-20000, -10000), uni(-5000, 0), uni(-20000, -10000)};
      hi = {uni(10000, 20000), uni(3000, 8000), uni(10000, 20000)};
    } else if (kind == 3) {
      lo = {uni(-1000000, 1000000), uni(0, 20000), uni(-1000000, 1000000)};
      hi = {lo.x + uni(100, 500), lo.y + uni(100, 500), lo.z + uni(100, 500)};
      key = (rng() & 1) ? 3 : -3;
    } else if (kind == 2) {
      lo = {uni(-200000, 200000), uni(0, 30000), uni(-200000, 200000)};
      hi = {lo.x + uni(200, 4000), lo.y + uni(200, 4000), lo.z + uni(200, 4000)};
    } else if (kind == 1 && i % 3 == 0) {
      float size = uni(1000, 6000);
      lo = {uni(-150000, 150000), uni(0, 8000), uni(-150000, 150000)};
      hi = {lo.x + size, lo.y + size, lo.z + size};
      key = (rng() & 1) ? 3 : -3;
    } else {
      // A pane on a front facing x or z, on one of the building rows.
      float row = 20000.0f * float(int(uni(-7, 8)));
      float along = uni(-150000, 150000), width = uni(500, 3000), y = uni(0, 12000);
      if (rng() & 1) {
        lo = {row, y, along};
        hi = {row + 50, y + uni(500, 2500), along + width};
      } else {
        lo = {along, y, row};
        hi = {along + width, y + uni(500, 2500), row + 50};
      }
    }
    transparent_entry& e = s.entries[size_t(i)];
    e.group_key = key;
    fill_transparent_sort_data(e, lo, hi, IDENTITY, camera);
  }
  for (transparent_entry& e : s.entries) s.refs.push_back(&e);
  return s;
}

void BM_transparent_sort(benchmark::State& state) {
  scene s = make_scene(int(state.range(0)), int(state.range(1)));
  std::vector<transparent_entry*> work(s.refs.size());
  auto ours = [&] {
    work = s.refs;
    auto start = std::chrono::steady_clock::now();
    sort_transparent(work.data(), uint32_t(work.size()), 0);
    benchmark::DoNotOptimize(work.data());
    return seconds_since(start);
  };
  auto peer = [&] {
    work = s.refs;
    auto start = std::chrono::steady_clock::now();
    std::sort(work.begin(), work.end(), [](const transparent_entry* a, const transparent_entry* b) {
      return a->far_distance > b->far_distance;
    });
    benchmark::DoNotOptimize(work.data());
    return seconds_since(start);
  };
  run_interleaved(state, ours, peer);
}
BENCHMARK(BM_transparent_sort)
    ->ArgsProduct({{1000, 3000}, {0, 1, 2, 3, 4}})
    ->Iterations(pair_rounds())
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// The zone grid's incremental update of one area changing hands against a
// full recomputation of the grid from the rented areas, on a world with
// 600 rented areas of 40 domains in clusters. Both sides run the same
// sequence of rents and frees.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "world/zone_grid.h"

namespace {

struct rented_area {
  uint8_t x, y;
  uint32_t domain;
};

std::vector<rented_area> world_areas() {
  std::mt19937 random(12);
  std::vector<rented_area> out;
  for (int d = 1; d <= 40; d++) {
    int cx = int(random() % 256), cy = int(random() % 256);
    for (int i = 0; i < 15; i++)
      out.push_back({uint8_t(cx + int(random() % 9) - 4), uint8_t(cy + int(random() % 9) - 4),
                     uint32_t(d)});
  }
  return out;
}

std::unique_ptr<zone_map> painted(const std::vector<rented_area>& areas) {
  auto g = std::make_unique<zone_map>();
  std::memset(g.get(), 0, sizeof(zone_map));
  for (const rented_area& a : areas) set_area_zone_domain(*g, a.x, a.y, a.domain);
  return g;
}

// One step: the area i of the list is freed, or rented again.
void BM_ZoneGridIncremental(benchmark::State& state) {
  std::vector<rented_area> areas = world_areas();
  auto g = painted(areas);
  size_t i = 0;
  bool freeing = true;
  for (auto _ : state) {
    const rented_area& a = areas[i];
    set_area_zone_domain(*g, a.x, a.y, freeing ? 0 : a.domain);
    benchmark::DoNotOptimize(g->cells[0]);
    if (++i == areas.size()) {
      i = 0;
      freeing = !freeing;
    }
  }
}
BENCHMARK(BM_ZoneGridIncremental);

// The peer: the whole grid again from every rented area after each change,
// painting each into a cleared grid.
void BM_ZoneGridFullRepaint(benchmark::State& state) {
  std::vector<rented_area> areas = world_areas();
  auto g = std::make_unique<zone_map>();
  for (auto _ : state) {
    std::memset(g.get(), 0, sizeof(zone_map));
    for (const rented_area& a : areas) set_area_zone_domain(*g, a.x, a.y, a.domain);
    benchmark::DoNotOptimize(g->cells[0]);
  }
}
BENCHMARK(BM_ZoneGridFullRepaint)->Unit(benchmark::kMillisecond);

// The definition cell by cell over the whole grid.
void BM_ZoneGridFullRecompute(benchmark::State& state) {
  auto rented = painted(world_areas());
  auto g = std::make_unique<zone_map>();
  for (auto _ : state) {
    for (int y = 0; y < 256; y++)
      for (int x = 0; x < 256; x++)
        g->at(uint8_t(x), uint8_t(y)) = recompute_zone_cell(*rented, uint8_t(x), uint8_t(y));
    benchmark::DoNotOptimize(g->cells[0]);
  }
}
BENCHMARK(BM_ZoneGridFullRecompute)->Unit(benchmark::kMillisecond);

}  // namespace

// The particle pass at its budget: twelve emitters of 1000 particles each
// with the depth sort on, 9999 of them drawn (orientation modes 1, 2 and
// 3 in turn), one pass per iteration at 16 ms steps. And the particles'
// depth heap sort next to std::sort of the same 4096 entries (ratio =
// ours / std::sort, interleaved rounds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "client/world/container_wishes.h"
#include "client/world/particle_emitters.h"
#include "client/world/particle_pass.h"
#include "client/world/scene_world.h"
#include "client/world/transparent_list.h"
#include "core/little_endian.h"
#include "interleaved_rounds.h"
#include "render/null_backend.h"

namespace {

uint32_t tick = 1000;

world_position at(float x, float y, float z) {
  world_position p{};
  p.x = x, p.y = y, p.z = z;
  p.orientation = {0, 0, 0, 1};
  for (int i = 0; i < 3; ++i) p.orientation_matrix.m[i][i] = 1;
  p.area_x = 20, p.area_z = 20;
  return p;
}

std::vector<uint8_t> definition(int32_t mode) {
  std::vector<uint8_t> b(PARTICLE_DEFINITION_SIZE);
  store_u32(b.data(), 2);
  store_u32(b.data() + particle_definition_at::BURST, 1000);
  store_u32(b.data() + particle_definition_at::INTERVAL, 100000000);
  b[particle_definition_at::SORT] = 1;
  auto f = [&](int at, float v) { store_u32(b.data() + at, std::bit_cast<uint32_t>(v)); };
  const int s = particle_definition_at::STAGES;
  store_u32(b.data() + s, 100000000);
  store_u32(b.data() + s + 4, 100000000);
  f(particle_definition_at::BOX_MIN, -2000), f(particle_definition_at::BOX_MAX, 2000);
  f(particle_definition_at::BOX_MIN + 8, -2000), f(particle_definition_at::BOX_MAX + 8, 2000);
  f(s + particle_stage_at::BEGIN_VELOCITY, -100), f(s + particle_stage_at::BEGIN_VELOCITY + 12, 100);
  f(s + particle_stage_at::BEGIN_ACCELERATION + 4, -50);
  f(s + particle_stage_at::BEGIN_ACCELERATION + 16, -50);
  for (int k = 0; k < 2; ++k) {
    f(s + particle_stage_at::BEGIN_SIZE + 8 * k, 50), f(s + particle_stage_at::BEGIN_SIZE + 8 * k + 4, 50);
    f(s + particle_stage_at::END_SIZE + 8 * k, 200), f(s + particle_stage_at::END_SIZE + 8 * k + 4, 200);
    store_u32(b.data() + s + particle_stage_at::BEGIN_COLOUR + 4 * k, 0xFF2080FFu);
    store_u32(b.data() + s + particle_stage_at::END_COLOUR + 4 * k, 0x00FFFFFFu);
  }
  store_u32(b.data() + s + particle_stage_at::ORIENTATION, uint32_t(mode));
  return b;
}

void BM_particle_pass_at_budget(benchmark::State& state) {
  static null_render_backend backend;
  render_attach(&backend);
  particle_pass_hooks h;
  h.camera_position = [](world_position& out) { out = at(30000, 1700, 30000); };
  h.frame_tick = [] { return tick; };
  set_particle_pass_hooks(h);
  for (uint32_t i = 0; i < 12; ++i) {
    container_signature s{};
    s[0] = uint8_t(i + 1);
    scene_particle_data* d = refer_particle_data(s);
    d->bytes = definition(int32_t(i % 3) + 1);
    emitter_placement p{};
    p.owner = {1000 + i, 0};
    p.signature = s;
    p.position = at(30000 + 3000.0f * float(i % 4), 1000, 35000 + 3000.0f * float(i / 4));
    register_particle_emitter(p);
    release_particle_data(d);
  }
  run_particle_pass(0);
  uint64_t drawn = 0;
  for (auto _ : state) {
    tick += 16;
    begin_transparent_list();
    run_particle_pass(1);
    drawn += particles_drawn_count();
  }
  state.counters["drawn_per_pass"] = double(drawn) / double(state.iterations());
  begin_transparent_list();
  clear_particle_emitters();
  clear_scene_world();
  clear_container_wishes();
  set_particle_pass_hooks({});
  render_attach(nullptr);
}

void BM_depth_heap_sort_vs_std_sort(benchmark::State& state) {
  constexpr uint32_t N = 4096;
  constexpr int REPEATS = 200;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0, 1e10f);
  std::vector<particle_depth_entry> pristine(N);
  for (uint32_t i = 0; i < N; ++i) pristine[i] = {u(rng), i, {float(i), 0, 0}};
  std::vector<particle_depth_entry> work(N);
  auto ours = [&] {
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < REPEATS; ++r) {
      std::memcpy(work.data(), pristine.data(), N * sizeof work[0]);
      sort_particles_by_depth(work.data(), N);
      benchmark::DoNotOptimize(work.data());
    }
    return seconds_since(start);
  };
  auto peer = [&] {
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < REPEATS; ++r) {
      std::memcpy(work.data(), pristine.data(), N * sizeof work[0]);
      std::sort(work.begin(), work.end(),
                [](const particle_depth_entry& a, const particle_depth_entry& b) {
                  return a.dist2 > b.dist2;
                });
      benchmark::DoNotOptimize(work.data());
    }
    return seconds_since(start);
  };
  run_interleaved(state, ours, peer);
}

}  // namespace

BENCHMARK(BM_particle_pass_at_budget)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_depth_heap_sort_vs_std_sort)->Iterations(pair_rounds())->Unit(benchmark::kMillisecond);

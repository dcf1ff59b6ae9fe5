// Two 1,024 x 1,024 cloud layers of six octaves (periods 8 and 32, the
// seeds of one cloud day) next to libnoise's six-octave Perlin module on
// the same grid points. Ours: the heights alone, and the whole picture with
// the light walk and the bytes; the peer only samples its noise. The
// single-call fractal_noise loop shows what the row form gains.
#include <benchmark/benchmark.h>

#include <libnoise/noise.h>

#include <vector>

#include "client/world/clouds.h"
#include "interleaved_rounds.h"
#include "scene/noise.h"

namespace {

constexpr int N = CLOUD_IMAGE_SIZE;
constexpr int PERIODS[2] = {8, 32};
constexpr float SEEDS[2] = {45290.0f, 45290.0f + 5.387f};

volatile double sink = 0;

double peer_layers(const noise::module::Perlin& perlin, std::vector<double>& out) {
  auto start = std::chrono::steady_clock::now();
  for (int layer = 0; layer < 2; ++layer) {
    double s = double(PERIODS[layer]) / N;
    for (int y = 0; y < N; ++y) {
      for (int x = 0; x < N; ++x) {
        out[size_t(y) * N + size_t(x)] =
            perlin.GetValue(double(x) * s, double(y) * s, SEEDS[layer]);
      }
    }
    sink = out[12345];
  }
  return seconds_since(start);
}

noise::module::Perlin make_peer() {
  noise::module::Perlin perlin;
  perlin.SetOctaveCount(6);
  perlin.SetFrequency(1.0);
  perlin.SetPersistence(0.5);
  perlin.SetLacunarity(2.0);
  return perlin;
}

void BM_cloud_heights_two_layers_vs_libnoise_interleaved(benchmark::State& state) {
  noise::module::Perlin perlin = make_peer();
  std::vector<float> heights;
  std::vector<double> peer(size_t(N) * N);
  auto ours = [&] {
    auto start = std::chrono::steady_clock::now();
    for (int layer = 0; layer < 2; ++layer) {
      generate_cloud_heights(N, SEEDS[layer], PERIODS[layer], 0.55f, heights);
      sink = heights[12345];
    }
    return seconds_since(start);
  };
  run_interleaved(state, ours, [&] { return peer_layers(perlin, peer); });
  state.SetItemsProcessed(state.iterations() * 2 * N * N);
}

void BM_cloud_images_two_layers_vs_libnoise_interleaved(benchmark::State& state) {
  noise::module::Perlin perlin = make_peer();
  std::vector<double> peer(size_t(N) * N);
  pixel_image image;
  const vector3 light{0.48f, -0.8f, 0.36f};
  auto ours = [&] {
    auto start = std::chrono::steady_clock::now();
    for (int layer = 0; layer < 2; ++layer) {
      generate_cloud_image(N, SEEDS[layer], PERIODS[layer], 0.55f, 0.9f, 1.0f, 4.0f, light, image);
      sink = image.data()[12345];
    }
    return seconds_since(start);
  };
  run_interleaved(state, ours, [&] { return peer_layers(perlin, peer); });
  state.SetItemsProcessed(state.iterations() * 2 * N * N);
}

void BM_cloud_heights_single_calls_vs_libnoise_interleaved(benchmark::State& state) {
  noise::module::Perlin perlin = make_peer();
  std::vector<double> ours_out(size_t(N) * N), peer(size_t(N) * N);
  auto ours = [&] {
    auto start = std::chrono::steady_clock::now();
    for (int layer = 0; layer < 2; ++layer) {
      const noise_periods periods{PERIODS[layer], PERIODS[layer], 1073741824};
      double s = double(PERIODS[layer]) / N;
      for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
          ours_out[size_t(y) * N + size_t(x)] =
              fractal_noise(double(x) * s, double(y) * s, SEEDS[layer], periods);
        }
      }
      sink = ours_out[12345];
    }
    return seconds_since(start);
  };
  run_interleaved(state, ours, [&] { return peer_layers(perlin, peer); });
  state.SetItemsProcessed(state.iterations() * 2 * N * N);
}

}  // namespace

BENCHMARK(BM_cloud_heights_two_layers_vs_libnoise_interleaved)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cloud_images_two_layers_vs_libnoise_interleaved)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cloud_heights_single_calls_vs_libnoise_interleaved)
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);

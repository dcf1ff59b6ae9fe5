// The own skin's six layers laid on their canvases (tint and blend of a
// 512 x 512 texture each) beside pixman's OVER on the same pixels; and the
// whole composition from INVENTORY.DB (six changed layers decoded, laid,
// prepared and stored), with the time it holds the database's transaction.
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "client/app/client_settings.h"
#include "client/cache/inventory_items.h"
#include "client/session/skin_composition.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "image/image.h"
#include "image/texture.h"
#include "net/crypto/sha2.h"
#include "tables/schema_client.h"

namespace {

constexpr uint32_t side = 512;
constexpr size_t pixel_bytes = size_t(side) * side * 4;

std::vector<uint8_t> random_pixels(uint32_t seed) {
  std::mt19937 r(seed);
  std::vector<uint8_t> p(pixel_bytes);
  for (size_t i = 0; i < p.size(); i += 4) {
    uint32_t v = r();
    std::memcpy(&p[i], &v, 4);
  }
  return p;
}

struct six_textures {
  std::vector<uint8_t> pixels[skin_layer_count];
  pixel_image images[skin_layer_count];
  uint8_t settings[skin_layer_count][20] = {};
  six_textures() {
    for (uint32_t l = 0; l < skin_layer_count; ++l) {
      pixels[l] = random_pixels(l + 1);
      allocate_pixel_image(images[l], side, side);
      std::memcpy(images[l].data(), pixels[l].data(), pixel_bytes);
      settings[l][0] = 1;
      store_f32(settings[l] + 4, 0.9f);
      store_f32(settings[l] + 8, 0.05f);
      settings[l][12] = 255, settings[l][13] = 200, settings[l][14] = 150;
    }
  }
};

void BM_lay_six_layers(benchmark::State& state) {
  six_textures t;
  pixel_image canvas[skin_layer_count];
  for (uint32_t l = 0; l < skin_layer_count; ++l) canvas[l] = make_skin_canvas(l);
  std::vector<uint8_t> start(canvas[0].data(), canvas[0].data() + pixel_bytes);
  for (auto _ : state) {
    for (uint32_t l = 0; l < skin_layer_count; ++l) {
      std::memcpy(canvas[l].data(), start.data(), pixel_bytes);
      if (!lay_skin_texture(canvas[l], t.images[l], l, t.settings[l])) state.SkipWithError("lay");
    }
    benchmark::DoNotOptimize(canvas[5].data()[77]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * skin_layer_count * pixel_bytes);
}
BENCHMARK(BM_lay_six_layers)->Unit(benchmark::kMillisecond);

// The same on the narrower paths (1 SSE2, 0 the byte tables).
void BM_lay_six_layers_on_path(benchmark::State& state) {
  skin_blend_path = int(state.range(0));
  BM_lay_six_layers(state);
  skin_blend_path = 2;
}
BENCHMARK(BM_lay_six_layers_on_path)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_pixman_over_six_layers(benchmark::State& state) {
  six_textures t;
  std::vector<uint8_t> start(pixel_bytes, 0xFF);
  std::vector<uint8_t> canvas[skin_layer_count];
  pixman_image_t *dst[skin_layer_count], *src[skin_layer_count];
  for (uint32_t l = 0; l < skin_layer_count; ++l) {
    canvas[l] = start;
    dst[l] = pixman_image_create_bits(PIXMAN_a8r8g8b8, side, side,
                                      reinterpret_cast<uint32_t*>(canvas[l].data()), side * 4);
    src[l] = pixman_image_create_bits(PIXMAN_a8r8g8b8, side, side,
                                      reinterpret_cast<uint32_t*>(t.pixels[l].data()), side * 4);
  }
  for (auto _ : state) {
    for (uint32_t l = 0; l < skin_layer_count; ++l) {
      std::memcpy(canvas[l].data(), start.data(), pixel_bytes);
      pixman_image_composite32(PIXMAN_OP_OVER, src[l], nullptr, dst[l], 0, 0, 0, 0, 0, 0, side, side);
    }
    benchmark::DoNotOptimize(canvas[5][77]);
  }
  for (uint32_t l = 0; l < skin_layer_count; ++l) {
    pixman_image_unref(dst[l]);
    pixman_image_unref(src[l]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * skin_layer_count * pixel_bytes);
}
BENCHMARK(BM_pixman_over_six_layers)->Unit(benchmark::kMillisecond);

// The composition from the inventory: six worn textures, one per layer,
// whose tint changes every round so that every layer is composed again.
void BM_compose_skin_layers(benchmark::State& state) {
  char folder[] = "/tmp/kerova_skin_bench_XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("mkdtemp");
    return;
  }
  std::filesystem::path previous = std::filesystem::current_path();
  if (chdir(folder) != 0 || open_inventory_database(inventory_database_file_name) != 0) {
    state.SkipWithError("inventory");
    return;
  }
  six_textures t;
  std::vector<uint64_t> items;
  {
    db_transaction tr;
    if (tr.begin(inventory_database) != 0) state.SkipWithError("begin");
    for (uint32_t l = 0; l < skin_layer_count; ++l) {
      pixel_image copy;
      allocate_pixel_image(copy, side, side);
      std::memcpy(copy.data(), t.pixels[l].data(), pixel_bytes);
      std::vector<uint8_t> source, blob;
      prepare_texture_pixels(copy, source, blob, false, 0);
      uint8_t sign[16], name[32] = "layer";
      sha256_of_buffer(blob, sign);
      (void)store_inventory_container(1, sign, blob);
      new_inventory_item fields;
      std::memcpy(fields.further, t.settings[l], 20);
      fields.further[2] = uint8_t(l);
      items.push_back(create_inventory_item(1, sign, name, FOLDER_TEXTURES, fields));
    }
    (void)tr.commit();
  }
  double held_ms = 0;
  uint8_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      db_transaction tr;
      (void)tr.begin(inventory_database);
      for (uint64_t key : items) {
        uint8_t row[inventory_item::size];
        if (read_inventory_item(key, row) == 0) {
          row[inventory_item::tint + 2] = uint8_t(100 + round);
          update_inventory_item(row);
        }
      }
      (void)tr.commit();
    }
    ++round;
    state.ResumeTiming();
    auto begin = std::chrono::steady_clock::now();
    if (compose_skin_layers() != skin_layer_count) state.SkipWithError("not every layer composed");
    held_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  }
  state.counters["lock_held_ms"] = benchmark::Counter(held_ms / double(state.iterations()));
  (void)close_inventory_database();
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_compose_skin_layers)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// Image encoding beside the peers in the same run: our PNG writer against
// libpng at zlib level 6, our JPEG writer against TurboJPEG, and the webcam
// codec (encode, then decode) against libjpeg-turbo at quality 50 on the
// same camera-like frames. Throughput is of input pixels; the "size" counter
// is the file size as a fraction of the raw R, G, B, A bytes.
#include <benchmark/benchmark.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "image/image_writer.h"
#include "image/webcam_codec.h"

namespace {

using bytes = std::vector<uint8_t>;

// A photograph stand-in: smooth shading, edges and a little sensor noise.
bytes photo(uint32_t w, uint32_t h, bool alpha, int t = 0) {
  bytes px(size_t(w) * h * 4);
  std::mt19937 rng(7 + t);
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      double v = 0.5 + 0.4 * std::sin(x * 0.013 + t * 0.1) * std::cos(y * 0.021);
      int n = int(rng() % 7) - 3;
      p[0] = uint8_t(std::clamp(int(v * 255) + n, 0, 255));
      p[1] = uint8_t(std::clamp(int((1 - v) * 200) + n + int((x / 64 + y / 64) % 2) * 40, 0, 255));
      p[2] = uint8_t(std::clamp(int(x * 255 / w) + n, 0, 255));
      p[3] = alpha ? uint8_t(255 - (x * 255 / w) / 2) : 255;
      int sx = int(w) / 4 + t * 6, sy = int(h) / 3;
      if (int(x) > sx && int(x) < sx + int(w) / 5 && int(y) > sy && int(y) < sy + int(h) / 4) {
        p[0] = 230, p[1] = 40, p[2] = 50;
      }
    }
  }
  return px;
}

constexpr uint32_t W = 1024, H = 768;

void report(benchmark::State& state, size_t size, size_t raw) {
  state.SetItemsProcessed(int64_t(state.iterations()) * (raw / 4));
  state.counters["size"] = double(size) / double(raw);
}

void BM_png_ours(benchmark::State& state) {
  bool alpha = state.range(0);
  bytes px = photo(W, H, alpha);
  image_write_options o;
  o.format = IMAGE_FORMAT_PNG;
  o.alpha_mode = alpha ? 2 : 0;
  bytes out;
  for (auto _ : state) {
    if (encode_image_pixels(px, W, H, o, out) != 0) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
  report(state, out.size(), px.size());
}

void BM_png_libpng(benchmark::State& state) {
  bool alpha = state.range(0);
  bytes px = photo(W, H, alpha);
  bytes out;
  for (auto _ : state) {
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t n) {
          auto* o = static_cast<bytes*>(png_get_io_ptr(p));
          o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, W, H, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (uint32_t y = 0; y < H; y++) png_write_row(png, &px[size_t(y) * W * 4]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    benchmark::DoNotOptimize(out.data());
  }
  report(state, out.size(), px.size());
}

void BM_jpeg_ours(benchmark::State& state) {
  bytes px = photo(W, H, false);
  image_write_options o;
  o.format = IMAGE_FORMAT_JPEG;
  o.quality = uint16_t(state.range(0));
  bytes out;
  for (auto _ : state) {
    if (encode_image_pixels(px, W, H, o, out) != 0) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
  report(state, out.size(), px.size());
}

void BM_jpeg_turbojpeg(benchmark::State& state) {
  bytes px = photo(W, H, false);
  tjhandle tj = tjInitCompress();
  unsigned long size = 0;
  for (auto _ : state) {
    unsigned char* out = nullptr;
    size = 0;
    if (tjCompress2(tj, px.data(), W, 0, H, TJPF_RGBX, &out, &size, TJSAMP_420, int(state.range(0)),
                    0) != 0) {
      state.SkipWithError("tjCompress2 failed");
    }
    tjFree(out);
  }
  tjDestroy(tj);
  report(state, size, px.size());
}

// Webcam frames: a moving scene at 320 x 180, coded picture after picture.
constexpr uint32_t CW = 320, CH = 180;
const std::vector<bytes>& frames() {
  static const std::vector<bytes> all = [] {
    std::vector<bytes> f;
    for (int t = 0; t < 16; t++) f.push_back(photo(CW, CH, false, t));
    return f;
  }();
  return all;
}

void BM_webcam_ours(benchmark::State& state) {
  dct_codec_state reference, receiver;
  size_t total = 0, pictures = 0;
  size_t i = 0;
  for (auto _ : state) {
    const bytes& px = frames()[i++ % frames().size()];
    dct_codec_state scratch;
    if (rgba_to_dct_planes(px, CW, CH, scratch) != 0) state.SkipWithError("planes");
    quantize_dct_planes(50, scratch);
    byte_chunk_list picture;
    if (huff_encode_dct_image(scratch, reference, 20, 20, picture) != 0)
      state.SkipWithError("encode");
    int32_t changed;
    if (huff_decode_dct_image(picture, receiver, changed) != 0) state.SkipWithError("decode");
    dct_codec_state copy;
    clone_dct_codec_state(copy, receiver);
    dequantize_dct_planes(copy);
    bytes rgba;
    dct_planes_to_rgba(rgba, copy);
    benchmark::DoNotOptimize(rgba.data());
    for (auto& c : picture.chunks) total += c.length;
    pictures++;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * CW * CH);
  state.counters["size"] = double(total) / pictures / (CW * CH * 4.0);
}

void BM_webcam_libjpeg_turbo(benchmark::State& state) {
  tjhandle c = tjInitCompress(), d = tjInitDecompress();
  bytes rgba(CW * CH * 4);
  size_t total = 0, pictures = 0;
  size_t i = 0;
  for (auto _ : state) {
    const bytes& px = frames()[i++ % frames().size()];
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(c, px.data(), CW, 0, CH, TJPF_RGBX, &out, &size, TJSAMP_420, 50, 0) != 0 ||
        tjDecompress2(d, out, size, rgba.data(), CW, 0, CH, TJPF_RGBA, 0) != 0) {
      state.SkipWithError("turbojpeg failed");
    }
    benchmark::DoNotOptimize(rgba.data());
    tjFree(out);
    total += size;
    pictures++;
  }
  tjDestroy(c);
  tjDestroy(d);
  state.SetItemsProcessed(int64_t(state.iterations()) * CW * CH);
  state.counters["size"] = double(total) / pictures / (CW * CH * 4.0);
}

BENCHMARK(BM_png_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_png_libpng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_jpeg_ours)->Arg(80)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_jpeg_turbojpeg)->Arg(80)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_webcam_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_webcam_libjpeg_turbo)->Unit(benchmark::kMicrosecond);

}  // namespace

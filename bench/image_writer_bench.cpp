// Image encoding beside the peers in the same run: our PNG writer against
// libpng at zlib level 6, our JPEG writer against TurboJPEG, and the webcam
// codec (encode, then decode) against libjpeg-turbo at quality 50 on the
// same camera-like frames. Throughput is of input pixels; the "size" counter
// is the file size as a fraction of the raw R, G, B, A bytes.
// The *_pair rows run ours and the peer in interleaved rounds (ratio_median
// is ours / peer time): the GIF writer with approximate colours against
// giflib's quantiser and writer, BMP against Pillow (python3, timed inside
// the peer process), bilevel T.6 TIFF against libtiff (given its rows of
// bits; ours starts from R, G, B, A), PNG against libpng.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/interleaved_rounds.h"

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


bytes encode_ours(const bytes& px, uint32_t w, uint32_t h, const image_write_options& o) {
  bytes out;
  if (encode_image_pixels(px, w, h, o, out) != 0) out.clear();
  return out;
}

template <class F>
double timed(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return seconds_since(start);
}

bytes libpng_encode(const bytes& px, uint32_t w, uint32_t h, bool alpha) {
  bytes out;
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
  png_set_IHDR(png, info, w, h, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (uint32_t y = 0; y < h; y++) png_write_row(png, const_cast<uint8_t*>(&px[size_t(y) * w * 4]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A graphic: flat areas, hard edges and a few gradients, as drawn pictures have.
bytes graphic(uint32_t w, uint32_t h) {
  bytes px(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      bool box = (x / 128 + y / 96) % 3 == 0;
      p[0] = box ? 240 : uint8_t(x * 255 / w);
      p[1] = box ? 200 : uint8_t((x / 32) % 2 ? 30 : 180);
      p[2] = box ? 40 : uint8_t(y * 255 / h);
      p[3] = 255;
    }
  return px;
}

// Range 0: photo RGB, 1: photo RGBA, 2: graphic RGB.
void BM_png_pair(benchmark::State& state) {
  bool alpha = state.range(0) == 1;
  bytes px = state.range(0) == 2 ? graphic(W, H) : photo(W, H, alpha);
  image_write_options o;
  o.format = IMAGE_FORMAT_PNG;
  o.alpha_mode = alpha ? 2 : 0;
  size_t ours_size = 0, peer_size = 0;
  run_interleaved(
      state, [&] { return timed([&] { ours_size = encode_ours(px, W, H, o).size(); }); },
      [&] { return timed([&] { peer_size = libpng_encode(px, W, H, alpha).size(); }); });
  state.counters["size_ratio"] = double(ours_size) / double(peer_size);
  state.counters["ours_bytes"] = double(ours_size);
  state.counters["peer_bytes"] = double(peer_size);
}

int gif_to_vector(GifFileType* g, const GifByteType* data, int n) {
  auto* out = static_cast<bytes*>(g->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// giflib: the colour table by its median-cut quantiser, then the LZW writer.
bytes giflib_encode(const bytes& px, uint32_t w, uint32_t h) {
  size_t n = size_t(w) * h;
  bytes r(n), g(n), b(n), indices(n), out;
  for (size_t i = 0; i < n; i++) r[i] = px[4 * i], g[i] = px[4 * i + 1], b[i] = px[4 * i + 2];
  int size = 256;
  GifColorType colours[256];
  if (GifQuantizeBuffer(w, h, &size, r.data(), g.data(), b.data(), indices.data(), colours) !=
      GIF_OK)
    return {};
  int error = 0;
  GifFileType* file = EGifOpen(&out, gif_to_vector, &error);
  ColorMapObject* map = GifMakeMapObject(256, colours);
  EGifPutScreenDesc(file, int(w), int(h), 8, 0, map);
  EGifPutImageDesc(file, 0, 0, int(w), int(h), false, nullptr);
  for (uint32_t y = 0; y < h; y++) EGifPutLine(file, &indices[size_t(y) * w], int(w));
  EGifCloseFile(file, &error);
  GifFreeMapObject(map);
  return out;
}

void BM_gif_pair(benchmark::State& state) {
  bytes px = photo(W, H, false);
  image_write_options o;
  o.format = IMAGE_FORMAT_GIF;
  o.colours = 0;
  size_t ours_size = 0, peer_size = 0;
  run_interleaved(
      state, [&] { return timed([&] { ours_size = encode_ours(px, W, H, o).size(); }); },
      [&] { return timed([&] { peer_size = giflib_encode(px, W, H).size(); }); });
  state.counters["size_ratio"] = double(ours_size) / double(peer_size);
}

// Pillow in a python3 process of its own: each line sent runs one round
// (its RGB image, held as R, G, B, X like our input, saved as a BMP file in
// memory, ten times: one wake-up from the pipe does not weigh on the round)
// and answers its seconds.
struct pillow_peer {
  pid_t pid = -1;
  FILE* to = nullptr;
  FILE* from = nullptr;
  std::string folder;

  pillow_peer(const bytes& px, uint32_t w, uint32_t h) {
    char pattern[] = "/tmp/kerova-bench-XXXXXX";
    if (!mkdtemp(pattern)) return;
    folder = pattern;
    std::string raw = folder + "/frame.rgba";
    FILE* f = std::fopen(raw.c_str(), "wb");
    if (!f) return;
    std::fwrite(px.data(), 1, px.size(), f);
    std::fclose(f);
    std::string program =
        "import io,sys,time\n"
        "from PIL import Image\n"
        "raw=open(sys.argv[1],'rb').read()\n"
        "w,h=int(sys.argv[2]),int(sys.argv[3])\n"
        "image=Image.frombuffer('RGBA',(w,h),raw,'raw','RGBA',0,1).convert('RGB')\n"
        "for line in sys.stdin:\n"
        "  t=time.perf_counter()\n"
        "  for i in range(10):\n"
        "    out=io.BytesIO()\n"
        "    image.save(out,'BMP')\n"
        "  n=len(out.getvalue())\n"
        "  print(time.perf_counter()-t,n,flush=True)\n";
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    std::string ws = std::to_string(w), hs = std::to_string(h);
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>("-c"),
                    program.data(), raw.data(), ws.data(), hs.data(), nullptr};
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    close(out_pipe[1]);
    to = fdopen(in_pipe[1], "w");
    from = fdopen(out_pipe[0], "r");
  }
  // Seconds of one round, or a negative value when the peer is missing.
  double round(size_t& size) {
    if (pid < 0 || !to || !from) return -1;
    std::fputs("go\n", to);
    std::fflush(to);
    double seconds = -1;
    unsigned long n = 0;
    if (std::fscanf(from, "%lf %lu", &seconds, &n) != 2) return -1;
    size = n;
    return seconds;
  }
  ~pillow_peer() {
    if (to) std::fclose(to);
    if (from) std::fclose(from);
    if (pid > 0) waitpid(pid, nullptr, 0);
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
};

void BM_bmp_pair(benchmark::State& state) {
  bytes px = photo(W, H, false);
  pillow_peer peer(px, W, H);
  image_write_options o;
  o.format = IMAGE_FORMAT_BMP;
  size_t ours_size = 0, peer_size = 0;
  bool failed = false;
  run_interleaved(
      state,
      [&] {
        return timed([&] {
          for (int i = 0; i < 10; i++) ours_size = encode_ours(px, W, H, o).size();
        });
      },
      [&] {
        double s = peer.round(peer_size);
        if (s < 0) failed = true;
        return s < 0 ? 1.0 : s;
      });
  if (failed) state.SkipWithError("Pillow (python3) did not answer");
  if (ours_size != peer_size) state.SkipWithError("the BMP files differ in size");
}

// A fax page as R, G, B, A: text-like black marks on white.
constexpr uint32_t PW = 1728, PH = 2200;
bytes page() {
  bytes px(size_t(PW) * PH * 4, 255);
  std::mt19937 rng(11);
  for (uint32_t y = 0; y < PH; y++) {
    if ((y / 12) % 3 == 2) continue;
    for (uint32_t x = 0; x < PW; x++) {
      double v = std::sin(x * 0.05) * std::cos(y * 0.09) + (rng() % 100) * 0.004;
      if (v > 0.6) std::memset(&px[(size_t(y) * PW + x) * 4], 0, 3);
    }
  }
  return px;
}

struct tiff_memory {
  bytes data;
  toff_t at = 0;
};
tsize_t tiff_read(thandle_t, tdata_t, tsize_t) { return 0; }
tsize_t tiff_write(thandle_t h, tdata_t buffer, tsize_t n) {
  auto* m = static_cast<tiff_memory*>(h);
  if (m->at + size_t(n) > m->data.size()) m->data.resize(m->at + size_t(n));
  std::memcpy(m->data.data() + m->at, buffer, size_t(n));
  m->at += toff_t(n);
  return n;
}
toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
  auto* m = static_cast<tiff_memory*>(h);
  m->at = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->at + offset : m->data.size() + offset;
  return m->at;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<tiff_memory*>(h)->data.size(); }
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

// The page as libtiff takes it: rows of bits, 1 for black, by our threshold
// (made before the rounds: only libtiff's own work is timed).
bytes page_bits(const bytes& px) {
  bytes rows(size_t(PW / 8) * PH, 0);
  for (uint32_t y = 0; y < PH; y++) {
    const uint8_t* p = &px[size_t(y) * PW * 4];
    for (uint32_t x = 0; x < PW; x++, p += 4)
      if (32 * p[0] + 64 * p[1] + 16 * p[2] < 14280)
        rows[size_t(y) * (PW / 8) + x / 8] |= uint8_t(0x80 >> (x % 8));
  }
  return rows;
}

// libtiff: T.6 in one strip.
size_t libtiff_encode(const bytes& rows) {
  tiff_memory m;
  TIFF* t = TIFFClientOpen("page", "w", &m, tiff_read, tiff_write, tiff_seek, tiff_close,
                           tiff_size, tiff_map, tiff_unmap);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, PW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, PH);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, PH);
  for (uint32_t y = 0; y < PH; y++)
    TIFFWriteScanline(t, const_cast<uint8_t*>(&rows[size_t(y) * (PW / 8)]), y, 0);
  TIFFClose(t);
  return m.data.size();
}

void BM_tiff_pair(benchmark::State& state) {
  bytes px = page(), rows = page_bits(px);
  image_write_options o;
  o.format = IMAGE_FORMAT_TIFF;
  size_t ours_size = 0, peer_size = 0;
  run_interleaved(
      state, [&] { return timed([&] { ours_size = encode_ours(px, PW, PH, o).size(); }); },
      [&] { return timed([&] { peer_size = libtiff_encode(rows); }); });
  state.counters["size_ratio"] = double(ours_size) / double(peer_size);
}

// The webcam codec (encode then decode, as BM_webcam_ours) against
// libjpeg-turbo's compress and decompress at quality 50.
void BM_webcam_pair(benchmark::State& state) {
  dct_codec_state reference, receiver;
  tjhandle c = tjInitCompress(), d = tjInitDecompress();
  bytes rgba_peer(CW * CH * 4);
  size_t i = 0, j = 0;
  run_interleaved(
      state,
      [&] {
        const bytes& px = frames()[i++ % frames().size()];
        return timed([&] {
          dct_codec_state scratch;
          (void)rgba_to_dct_planes(px, CW, CH, scratch);
          quantize_dct_planes(50, scratch);
          byte_chunk_list picture;
          (void)huff_encode_dct_image(scratch, reference, 20, 20, picture);
          int32_t changed;
          (void)huff_decode_dct_image(picture, receiver, changed);
          dct_codec_state copy;
          clone_dct_codec_state(copy, receiver);
          dequantize_dct_planes(copy);
          bytes rgba;
          dct_planes_to_rgba(rgba, copy);
          benchmark::DoNotOptimize(rgba.data());
        });
      },
      [&] {
        const bytes& px = frames()[j++ % frames().size()];
        return timed([&] {
          unsigned char* out = nullptr;
          unsigned long size = 0;
          tjCompress2(c, px.data(), CW, 0, CH, TJPF_RGBX, &out, &size, TJSAMP_420, 50, 0);
          tjDecompress2(d, out, size, rgba_peer.data(), CW, 0, CH, TJPF_RGBA, 0);
          tjFree(out);
          benchmark::DoNotOptimize(rgba_peer.data());
        });
      });
  tjDestroy(c);
  tjDestroy(d);
}

BENCHMARK(BM_png_pair)->DenseRange(0, 2)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gif_pair)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bmp_pair)->Iterations(31)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tiff_pair)->Iterations(31)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_webcam_pair)->Iterations(401)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_png_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_png_libpng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_jpeg_ours)->Arg(80)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_jpeg_turbojpeg)->Arg(80)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_webcam_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_webcam_libjpeg_turbo)->Unit(benchmark::kMicrosecond);

}  // namespace

// Image decoding next to the reference libraries, on the same bytes in the
// same run: PNG against libpng, GIF against giflib, bilevel TIFF against
// libtiff, JPEG against TurboJPEG. Every side produces 8-bit R, G, B, A
// (TurboJPEG and giflib their own native output: RGBA and indices).
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "image/image.h"

namespace {

// A photo-like picture: smooth gradients with some noise and edges.
std::vector<uint8_t> make_picture(uint32_t w, uint32_t h, int channels, uint32_t seed) {
  std::mt19937 r(seed);
  std::vector<uint8_t> p(size_t(w) * h * channels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        double v = 128 + 100 * std::sin(x * 0.013 * (c + 1) + y * 0.007) * std::cos(y * 0.011 + c);
        if ((x / 97 + y / 61) % 5 == 0) v = 255 - v;
        p[(size_t(y) * w + x) * channels + c] =
            uint8_t(std::clamp(v + int(r() % 9) - 4, 0.0, 255.0));
      }
  return p;
}

void png_write_vector(png_structp p, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
  out->insert(out->end(), data, data + n);
}

std::vector<uint8_t> encode_png(uint32_t w, uint32_t h, int type, int interlace) {
  int channels = type == PNG_COLOR_TYPE_RGB ? 3 : type == PNG_COLOR_TYPE_RGBA ? 4 : 1;
  auto pixels = make_picture(w, h, channels, 1);
  if (type == PNG_COLOR_TYPE_PALETTE)
    for (auto& v : pixels)
      v = uint8_t(v / 32 * 32);  // eight levels: long runs, as palette pictures have
  std::vector<uint8_t> out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  png_set_write_fn(p, &out, png_write_vector, nullptr);
  png_set_IHDR(p, info, w, h, 8, type, interlace, 0, 0);
  std::vector<png_color> palette(256);
  for (int i = 0; i < 256; ++i)
    palette[size_t(i)] = {png_byte(i), png_byte(255 - i), png_byte(i / 2)};
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(p, info, palette.data(), 256);
  png_write_info(p, info);
  std::vector<png_bytep> rows;
  for (uint32_t y = 0; y < h; ++y) rows.push_back(pixels.data() + size_t(y) * w * channels);
  png_write_image(p, rows.data());
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  return out;
}

struct memory_input {
  const std::vector<uint8_t>* data;
  size_t at;
};

void png_read_vector(png_structp p, png_bytep data, png_size_t n) {
  auto* in = static_cast<memory_input*>(png_get_io_ptr(p));
  if (in->at + n > in->data->size()) png_error(p, "short");
  std::memcpy(data, in->data->data() + in->at, n);
  in->at += n;
}

// libpng to 8-bit RGBA, as our reader delivers.
bool libpng_decode(const std::vector<uint8_t>& file, std::vector<uint8_t>& rgba) {
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_read_struct(&p, &info, nullptr);
    return false;
  }
  memory_input in{&file, 0};
  png_set_read_fn(p, &in, png_read_vector);
  png_read_info(p, info);
  png_set_expand(p);
  png_set_strip_16(p);
  png_set_gray_to_rgb(p);
  png_set_add_alpha(p, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(p);
  png_read_update_info(p, info);
  uint32_t w = png_get_image_width(p, info), h = png_get_image_height(p, info);
  rgba.resize(size_t(4) * w * h);
  std::vector<png_bytep> rows;
  for (uint32_t y = 0; y < h; ++y) rows.push_back(rgba.data() + size_t(4) * w * y);
  png_read_image(p, rows.data());
  png_read_end(p, nullptr);
  png_destroy_read_struct(&p, &info, nullptr);
  return true;
}

struct png_case {
  const char* name;
  int type, interlace;
};
const png_case PNG_CASES[] = {{"rgb", PNG_COLOR_TYPE_RGB, 0},
                              {"rgba", PNG_COLOR_TYPE_RGBA, 0},
                              {"palette", PNG_COLOR_TYPE_PALETTE, 0},
                              {"grey", PNG_COLOR_TYPE_GRAY, 0},
                              {"rgb_interlaced", PNG_COLOR_TYPE_RGB, 1}};

const std::vector<uint8_t>& png_file(int index) {
  static std::vector<uint8_t> files[5];
  if (files[index].empty())
    files[index] = encode_png(1024, 768, PNG_CASES[index].type, PNG_CASES[index].interlace);
  return files[index];
}

void BM_png_ours(benchmark::State& state) {
  const auto& file = png_file(int(state.range(0)));
  pixel_image img;
  for (auto _ : state) {
    if (decode_image_file_to_pixels(file, img) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(img.data());
  }
  state.SetLabel(PNG_CASES[state.range(0)].name);
  state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 768 * 4);
}

void BM_png_libpng(benchmark::State& state) {
  const auto& file = png_file(int(state.range(0)));
  std::vector<uint8_t> rgba;
  for (auto _ : state) {
    if (!libpng_decode(file, rgba)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(rgba.data());
  }
  state.SetLabel(PNG_CASES[state.range(0)].name);
  state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 768 * 4);
}

int gif_write(GifFileType* g, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(g->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

const std::vector<uint8_t>& gif_file() {
  static std::vector<uint8_t> out;
  if (!out.empty()) return out;
  const uint32_t w = 800, h = 600;
  auto grey = make_picture(w, h, 1, 2);
  int error = 0;
  GifFileType* g = EGifOpen(&out, gif_write, &error);
  std::vector<GifColorType> colours(256);
  for (int i = 0; i < 256; ++i) colours[size_t(i)] = {uint8_t(i), uint8_t(i), uint8_t(255 - i)};
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  EGifPutScreenDesc(g, int(w), int(h), 8, 0, map);
  EGifPutImageDesc(g, 0, 0, int(w), int(h), false, nullptr);
  for (uint32_t y = 0; y < h; ++y) EGifPutLine(g, grey.data() + size_t(y) * w, int(w));
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
  return out;
}

struct gif_input {
  const std::vector<uint8_t>* data;
  size_t at;
};

int gif_read(GifFileType* g, GifByteType* buffer, int n) {
  auto* in = static_cast<gif_input*>(g->UserData);
  size_t k = std::min(size_t(n), in->data->size() - in->at);
  std::memcpy(buffer, in->data->data() + in->at, k);
  in->at += k;
  return int(k);
}

void BM_gif_ours(benchmark::State& state) {
  const auto& file = gif_file();
  pixel_image img;
  for (auto _ : state) {
    if (decode_image_file_to_pixels(file, img) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(img.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 800 * 600 * 4);
}

// giflib gives colour indices; turning them into R, G, B, A is counted too.
void BM_gif_giflib(benchmark::State& state) {
  const auto& file = gif_file();
  std::vector<uint8_t> rgba(800 * 600 * 4);
  for (auto _ : state) {
    gif_input in{&file, 0};
    int error = 0;
    GifFileType* g = DGifOpen(&in, gif_read, &error);
    if (!g || DGifSlurp(g) != GIF_OK) {
      state.SkipWithError("decode failed");
      break;
    }
    const SavedImage& image = g->SavedImages[0];
    const GifColorType* colours = g->SColorMap->Colors;
    for (size_t i = 0; i < 800 * 600; ++i) {
      const GifColorType& c = colours[image.RasterBits[i]];
      rgba[4 * i] = c.Red, rgba[4 * i + 1] = c.Green, rgba[4 * i + 2] = c.Blue,
               rgba[4 * i + 3] = 255;
    }
    DGifCloseFile(g, &error);
    benchmark::DoNotOptimize(rgba.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 800 * 600 * 4);
}

// A 1728-wide bilevel page coded with T.6, written by libtiff into memory.
struct tiff_memory {
  std::vector<uint8_t> bytes;
  toff_t at = 0;
};

tsize_t tiff_read(thandle_t h, tdata_t buffer, tsize_t n) {
  auto* m = static_cast<tiff_memory*>(h);
  size_t k = std::min(size_t(n), m->bytes.size() - std::min<size_t>(m->at, m->bytes.size()));
  std::memcpy(buffer, m->bytes.data() + m->at, k);
  m->at += k;
  return tsize_t(k);
}
tsize_t tiff_write(thandle_t h, tdata_t buffer, tsize_t n) {
  auto* m = static_cast<tiff_memory*>(h);
  if (m->at + size_t(n) > m->bytes.size()) m->bytes.resize(m->at + size_t(n));
  std::memcpy(m->bytes.data() + m->at, buffer, size_t(n));
  m->at += toff_t(n);
  return n;
}
toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
  auto* m = static_cast<tiff_memory*>(h);
  m->at = whence == SEEK_SET   ? offset
          : whence == SEEK_CUR ? m->at + offset
                               : m->bytes.size() + offset;
  return m->at;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<tiff_memory*>(h)->bytes.size(); }
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

const std::vector<uint8_t>& tiff_file() {
  static tiff_memory m;
  if (!m.bytes.empty()) return m.bytes;
  const uint32_t w = 1728, h = 2200;
  TIFF* t = TIFFClientOpen("page", "w", &m, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                           tiff_map, tiff_unmap);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  auto grey = make_picture(w, h, 1, 3);
  std::vector<uint8_t> row(w / 8);
  for (uint32_t y = 0; y < h; ++y) {
    std::fill(row.begin(), row.end(), uint8_t(0));
    // Text-like marks: short black runs on white.
    for (uint32_t x = 0; x < w; ++x)
      if (grey[size_t(y) * w + x] < 40 && (y / 12) % 3 != 2) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
  return m.bytes;
}

void BM_tiff_ours(benchmark::State& state) {
  const auto& file = tiff_file();
  pixel_image img;
  for (auto _ : state) {
    if (decode_image_file_to_pixels(file, img) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(img.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 1728 * 2200 * 4);
}

// libtiff's RGBA reader (TIFFReadRGBAImageOriented) gives the same pixels.
void BM_tiff_libtiff(benchmark::State& state) {
  tiff_memory m;
  m.bytes = tiff_file();
  std::vector<uint32_t> rgba(size_t(1728) * 2200);
  TIFFSetWarningHandler(nullptr);
  for (auto _ : state) {
    m.at = 0;
    TIFF* t = TIFFClientOpen("page", "r", &m, tiff_read, tiff_write, tiff_seek, tiff_close,
                             tiff_size, tiff_map, tiff_unmap);
    if (!t || !TIFFReadRGBAImageOriented(t, 1728, 2200, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
      state.SkipWithError("decode failed");
      break;
    }
    TIFFClose(t);
    benchmark::DoNotOptimize(rgba.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 1728 * 2200 * 4);
}

const std::vector<uint8_t>& jpeg_file() {
  static std::vector<uint8_t> out;
  if (!out.empty()) return out;
  auto rgb = make_picture(1024, 768, 3, 4);
  tjhandle tj = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, rgb.data(), 1024, 0, 768, TJPF_RGB, &buffer, &size, TJSAMP_420, 85, 0);
  out.assign(buffer, buffer + size);
  tjFree(buffer);
  tjDestroy(tj);
  return out;
}

void BM_jpeg_ours(benchmark::State& state) {
  const auto& file = jpeg_file();
  pixel_image img;
  for (auto _ : state) {
    if (decode_image_file_to_pixels(file, img) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(img.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 768 * 4);
}

void BM_jpeg_turbojpeg(benchmark::State& state) {
  const auto& file = jpeg_file();
  std::vector<uint8_t> rgba(1024 * 768 * 4);
  tjhandle tj = tjInitDecompress();
  for (auto _ : state) {
    if (tjDecompress2(tj, file.data(), file.size(), rgba.data(), 1024, 0, 768, TJPF_RGBA, 0) != 0)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(rgba.data());
  }
  tjDestroy(tj);
  state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 768 * 4);
}

}  // namespace

BENCHMARK(BM_png_ours)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_png_libpng)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gif_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gif_giflib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tiff_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tiff_libtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_jpeg_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_jpeg_turbojpeg)->Unit(benchmark::kMillisecond);

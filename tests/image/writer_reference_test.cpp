// The writers' fast paths against plain encoders written step by step from
// the formats' rules (linear palette search, child-sibling LZW walk, bit by
// bit codes, per-pixel BMP rows): the files must be the same byte for byte
// over a table of images that hit the corners (full palettes, transparency,
// noise that clears the string table, odd sizes).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/little_endian.h"
#include "image/image_writer.h"

namespace {

using bytes = std::vector<uint8_t>;

// Kinds: 0 noise with random alpha, 1 smooth shading with noise, 2 few flat
// colours, 3 a bilevel page with rare stray colours.
bytes picture(uint32_t w, uint32_t h, int kind, uint32_t seed) {
  bytes px(size_t(w) * h * 4);
  std::mt19937 r(seed);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      switch (kind) {
        case 0:
          for (int c = 0; c < 3; c++) p[c] = uint8_t(r());
          p[3] = uint8_t(r() % 3 == 0 ? r() : 255);
          break;
        case 1: {
          double v = 0.5 + 0.4 * std::sin(x * 0.03 + seed) * std::cos(y * 0.02);
          int n = int(r() % 9) - 4;
          p[0] = uint8_t(std::clamp(int(v * 255) + n, 0, 255));
          p[1] = uint8_t(std::clamp(int((1 - v) * 200) + n, 0, 255));
          p[2] = uint8_t(x * 255 / w);
          p[3] = (x + y) % 17 == 0 ? 0 : 255;
          break;
        }
        case 2: {
          uint8_t c = uint8_t((x / 7 + y / 5) % 6 * 40);
          p[0] = c, p[1] = uint8_t(255 - c), p[2] = uint8_t(c / 2);
          p[3] = x % 11 == 0 ? 128 : 255;
          break;
        }
        default: {
          bool black = std::sin(x * 0.05) * std::cos(y * 0.09) + (r() % 100) * 0.004 > 0.6;
          p[0] = p[1] = p[2] = black ? 0 : 255;
          p[3] = 255;
          if (r() % 50 == 0) p[0] = uint8_t(r()), p[1] = uint8_t(r()), p[2] = uint8_t(r());
        }
      }
    }
  return px;
}

struct size_case {
  uint32_t w, h;
};
const size_case SIZES[] = {{1, 1}, {3, 2}, {17, 9}, {64, 48}, {333, 211}, {700, 500}};

// GIF as its rules say, one step at a time.
bytes reference_gif(const bytes& px, uint32_t w, uint32_t h, const image_write_options& o) {
  bool approximate = o.colours == 0, transparency = o.alpha_mode != 0;
  uint32_t bits = 8;
  if (!approximate) {
    uint32_t wanted = transparency && o.colours == 2 ? 3 : o.colours;
    bits = 1;
    while ((1u << bits) < wanted && bits < 8) bits++;
  }
  uint32_t palette_size = 1u << bits, used = 0;
  uint8_t palette[256][3] = {};
  uint32_t min_size = bits < 2 ? 2 : bits, clear = 1u << min_size, end = clear + 1;
  bytes out = {'G', 'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h),
               uint8_t(h >> 8), uint8_t(0x80 | (bits - 1) << 4 | (bits - 1)), 0, 0};
  size_t table_at = out.size();
  out.resize(out.size() + 3 * palette_size);
  if (transparency) {
    std::memcpy(palette[0], o.background, 3);
    used = 1;
    out.insert(out.end(), {0x21, 0xF9, 0x04, 0x01, 0, 0, 0, 0});
  }
  out.insert(out.end(), {0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h),
                         uint8_t(h >> 8), 0, uint8_t(min_size)});
  struct node {
    uint16_t suffix, child, sibling;
  };
  std::vector<node> strings(4096);
  uint32_t next = 0, width = 0;
  auto reset = [&] {
    for (uint32_t i = 0; i < clear; i++) strings[i] = {uint16_t(i), 0xFFFF, 0xFFFF};
    next = end + 1;
    width = min_size + 1;
  };
  bytes block;
  uint8_t bit_byte = 0;
  uint32_t bit_count = 0;
  auto put = [&](uint8_t b) {
    block.push_back(b);
    if (block.size() == 255) {
      out.push_back(255);
      out.insert(out.end(), block.begin(), block.end());
      block.clear();
    }
  };
  auto code = [&](uint32_t c) {
    for (uint32_t i = 0; i < width; i++) {
      if (c >> i & 1) bit_byte |= uint8_t(1 << bit_count);
      if (++bit_count == 8) put(bit_byte), bit_byte = 0, bit_count = 0;
    }
  };
  reset();
  code(clear);
  uint32_t current = 0xFFFF;
  for (size_t i = 0; i < size_t(w) * h; i++) {
    const uint8_t* p = &px[4 * i];
    int k = -1;
    if (transparency && p[3] != 255) k = 0;
    for (uint32_t e = transparency ? 1 : 0; k < 0 && e < used; e++) {
      const uint8_t* c = palette[e];
      if (approximate ? 30 * std::abs(c[0] - p[0]) + 59 * std::abs(c[1] - p[1]) +
                                11 * std::abs(c[2] - p[2]) <
                            1001
                      : c[0] == p[0] && c[1] == p[1] && c[2] == p[2])
        k = int(e);
    }
    if (k < 0 && used < palette_size) std::memcpy(palette[used], p, 3), k = int(used++);
    if (k < 0) k = int(palette_size - 1);
    if (current == 0xFFFF) {
      current = uint32_t(k);
      continue;
    }
    uint16_t c = strings[current].child;
    while (c != 0xFFFF && strings[c].suffix != k) c = strings[c].sibling;
    if (c != 0xFFFF) {
      current = c;
      continue;
    }
    strings[next] = {uint16_t(k), 0xFFFF, strings[current].child};
    strings[current].child = uint16_t(next++);
    code(current);
    current = uint32_t(k);
    if ((1u << width) < next && width < 12) width++;
    if (next == 4096) code(clear), reset();
  }
  if (current != 0xFFFF) code(current);
  code(end);
  if (bit_count > 0) put(bit_byte);
  if (!block.empty()) {
    out.push_back(uint8_t(block.size()));
    out.insert(out.end(), block.begin(), block.end());
  }
  out.insert(out.end(), {0x00, 0x3B});
  std::memcpy(&out[table_at], palette, 3 * palette_size);
  return out;
}

bytes reference_bmp(const bytes& px, uint32_t w, uint32_t h) {
  uint32_t row = (3 * w + 3) & ~3u;
  bytes out(54 + size_t(row) * h, 0);
  out[0] = 'B', out[1] = 'M';
  store_u32(&out[2], uint32_t(out.size()));
  store_u32(&out[10], 54);
  store_u32(&out[14], 40);
  store_u32(&out[18], w);
  store_u32(&out[22], h);
  out[26] = 1, out[28] = 24;
  store_u32(&out[34], row * h);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      const uint8_t* p = &px[(size_t(y) * w + x) * 4];
      uint8_t* q = &out[54 + size_t(h - 1 - y) * row + 3 * x];
      q[0] = p[2], q[1] = p[1], q[2] = p[0];
    }
  return out;
}

TEST(WriterReference, GifMatchesThePlainEncoder) {
  struct option_case {
    uint16_t colours, alpha_mode;
  };
  const option_case OPTIONS[] = {{0, 0}, {0, 1}, {2, 0}, {2, 1}, {16, 0}, {16, 1}, {256, 0}, {256, 1}};
  for (auto s : SIZES)
    for (int kind = 0; kind < 4; kind++) {
      bytes px = picture(s.w, s.h, kind, s.w * 31 + uint32_t(kind));
      for (auto c : OPTIONS) {
        image_write_options o;
        o.format = IMAGE_FORMAT_GIF;
        o.colours = c.colours;
        o.alpha_mode = c.alpha_mode;
        o.background[0] = 9, o.background[1] = 200, o.background[2] = 77;
        bytes out;
        ASSERT_EQ(encode_image_pixels(px, s.w, s.h, o, out), 0);
        EXPECT_EQ(out, reference_gif(px, s.w, s.h, o))
            << s.w << "x" << s.h << " kind " << kind << " colours " << c.colours << " alpha "
            << c.alpha_mode;
      }
    }
}

// Colours near the matching limit: 30 |dR| + 59 |dG| + 11 |dB| of exactly
// 1000 matches, 1001 does not, and the first matching entry wins.
TEST(WriterReference, GifApproximateMatchingAtTheLimit) {
  bytes px;
  auto add = [&](int r, int g, int b) {
    px.insert(px.end(), {uint8_t(r), uint8_t(g), uint8_t(b), 255});
  };
  add(100, 100, 100);
  add(130, 100, 100);  // 900: entry 0
  add(100, 100, 191);  // 1001: a new entry
  add(100, 110, 110);  // 590 + 110 = 700: entry 0
  add(0, 0, 0);
  add(33, 0, 1);  // 990 + 11 = 1001: new
  add(33, 0, 0);  // 990 against (0, 0, 0): entry 2
  for (int i = 0; i < 300; i++) add(i * 37 % 256, i * 91 % 256, i * 53 % 256);
  image_write_options o;
  o.format = IMAGE_FORMAT_GIF;
  bytes out;
  uint32_t w = uint32_t(px.size() / 4);
  ASSERT_EQ(encode_image_pixels(px, w, 1, o, out), 0);
  EXPECT_EQ(out, reference_gif(px, w, 1, o));
  EXPECT_EQ(bytes(out.begin() + 13, out.begin() + 25),
            (bytes{100, 100, 100, 100, 100, 191, 0, 0, 0, 33, 0, 1}));
}

TEST(WriterReference, BmpMatchesThePlainEncoder) {
  for (auto s : SIZES)
    for (int kind = 0; kind < 4; kind++) {
      bytes px = picture(s.w, s.h, kind, s.h * 7 + uint32_t(kind));
      image_write_options o;
      o.format = IMAGE_FORMAT_BMP;
      bytes out;
      ASSERT_EQ(encode_image_pixels(px, s.w, s.h, o, out), 0);
      EXPECT_EQ(out, reference_bmp(px, s.w, s.h)) << s.w << "x" << s.h;
    }
}

// The scanlines of a PNG file of colour type 2 or 6, inflated by zlib.
bytes png_scanlines(const bytes& file, size_t expected) {
  bytes stream;
  for (size_t at = 8; at + 12 <= file.size();) {
    uint32_t length = uint32_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
      stream.insert(stream.end(), file.begin() + long(at) + 8, file.begin() + long(at) + 8 + length);
    at += 12 + length;
  }
  bytes out(expected + 1);
  uLongf size = uLongf(out.size());
  if (uncompress(out.data(), &size, stream.data(), uLong(stream.size())) != Z_OK) return {};
  out.resize(size);
  return out;
}

// Each row filtered the five ways byte by byte, the lowest signed sum kept.
bytes reference_scanlines(const bytes& px, uint32_t w, uint32_t h, uint32_t bpp) {
  bytes out, previous(size_t(w) * bpp, 0), raw(previous.size());
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) std::memcpy(&raw[size_t(x) * bpp], &px[(size_t(y) * w + x) * 4], bpp);
    uint64_t best_score = UINT64_MAX;
    bytes best;
    for (int f = 0; f < 5; f++) {
      bytes t(raw.size());
      uint64_t score = 0;
      for (size_t i = 0; i < raw.size(); i++) {
        int a = i >= bpp ? raw[i - bpp] : 0, b = previous[i], c = i >= bpp ? previous[i - bpp] : 0;
        int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        int predictor[5] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
        t[i] = uint8_t(raw[i] - predictor[f]);
        score += uint64_t(std::abs(int(int8_t(t[i]))));
      }
      if (score < best_score) {
        best_score = score;
        best = t;
        best.insert(best.begin(), uint8_t(f));
      }
    }
    out.insert(out.end(), best.begin(), best.end());
    previous.swap(raw);
  }
  return out;
}

TEST(WriterReference, PngFiltersMatchThePlainChoice) {
  for (auto s : SIZES)
    for (int kind = 0; kind < 4; kind++)
      for (uint16_t alpha : {uint16_t(0), uint16_t(2)}) {
        bytes px = picture(s.w, s.h, kind, s.w + 5 * uint32_t(kind));
        image_write_options o;
        o.format = IMAGE_FORMAT_PNG;
        o.alpha_mode = alpha;
        bytes out;
        ASSERT_EQ(encode_image_pixels(px, s.w, s.h, o, out), 0);
        uint32_t bpp = alpha ? 4 : 3;
        bytes expected = reference_scanlines(px, s.w, s.h, bpp);
        EXPECT_EQ(png_scanlines(out, expected.size()), expected)
            << s.w << "x" << s.h << " kind " << kind << " alpha " << alpha;
      }
}

// Slices of every length the fast paths split differently (a pixel, part
// of a sixteen-pixel group, several lines) give the file of one slice.
TEST(WriterReference, SlicesOfAnyLengthGiveTheSameFile) {
  const uint32_t w = 53, h = 19;
  bytes px = picture(w, h, 3, 4);
  for (uint32_t f : {IMAGE_FORMAT_BMP, IMAGE_FORMAT_GIF, IMAGE_FORMAT_PNG, IMAGE_FORMAT_TIFF})
    for (size_t slice : {size_t(1), size_t(7), size_t(16), size_t(17), size_t(w), size_t(3 * w + 5)}) {
      image_write_options o;
      o.format = f;
      bytes one, sliced;
      ASSERT_EQ(encode_image_pixels(px, w, h, o, one), 0);
      image_stream stream;
      memory_stream_open(stream.output);
      stream.output_open = true;
      ASSERT_EQ(image_writer_create(stream, w, h, o), 0);
      for (size_t at = 0; at < px.size(); at += 4 * slice)
        ASSERT_EQ(image_writer_write_frame(
                      stream, std::span<const uint8_t>(px).subspan(at, std::min(4 * slice, px.size() - at))),
                  0);
      ASSERT_EQ(image_codec_close(stream, &sliced, 0), 0);
      EXPECT_EQ(one, sliced) << "format " << f << " slice " << slice;
    }
}

}  // namespace

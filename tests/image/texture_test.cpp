#include "image/texture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <random>

#include "image/image_writer.h"

namespace {

using bytes = std::vector<uint8_t>;

pixel_image make_image(uint32_t w, uint32_t h, uint32_t seed, bool noisy, uint8_t alpha = 255) {
  pixel_image image;
  allocate_pixel_image(image, w, h);
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) {
      uint8_t r = uint8_t(x * 7 + y), g = uint8_t(y * 3),
              b = uint8_t(128 + 100 * std::sin(x * 0.03));
      if (noisy) r = uint8_t(rng()), g = uint8_t(rng());
      image.set_pixel(x, y, make_pixel(r, g, b, alpha));
    }
  }
  return image;
}

uint32_t u16_at(const bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }

bool libpng_rgba(std::span<const uint8_t> file, bytes& rgba, uint32_t& w, uint32_t& h) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  rgba.resize(PNG_IMAGE_SIZE(image));
  w = image.width;
  h = image.height;
  bool ok = png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr);
  png_image_free(&image);
  return ok;
}

TEST(Texture, CeilLog2) {
  const uint32_t cases[][2] = {{0, 0}, {1, 0},     {2, 1},     {3, 2},    {4, 2},
                               {5, 3}, {4096, 12}, {4097, 13}, {750, 10}, {0x80000001u, 32}};
  for (auto& c : cases) EXPECT_EQ(ceil_log2(c[0]), c[1]) << c[0];
}

TEST(Texture, LargeSidesAreReducedInOneRescale) {
  struct reduction {
    uint32_t w, h, to_w, to_h, level;
  };
  for (reduction r : {reduction{10000, 3000, 2500, 750, 10}, reduction{4097, 10, 2049, 5, 3}}) {
    pixel_image image = make_image(r.w, r.h, 1, false);
    // The expected pixels: one smooth rescale in linear light, straight to the size.
    pixel_image expected = image;
    ASSERT_EQ(scale_pixel_image(expected, r.to_w, r.to_h, true), 0);
    bytes none, blob;
    prepare_texture_pixels(image, none, blob, false, 0);
    EXPECT_TRUE(image.empty());
    ASSERT_GE(blob.size(), 13u);
    EXPECT_EQ(blob[0], 0x01);
    EXPECT_EQ(u16_at(blob, 2), r.to_w);
    EXPECT_EQ(u16_at(blob, 4), r.to_h);
    EXPECT_EQ(blob[1], r.level);
    EXPECT_EQ(blob[7], r.level);
    EXPECT_EQ(u16_at(blob, 8), r.to_w);
    EXPECT_EQ(u16_at(blob, 10), r.to_h);
    EXPECT_EQ(blob[6], 0);
    EXPECT_EQ(blob[12], 1);
    if (blob[13] == 0x89) {  // a PNG keeps the rescaled pixels exactly
      bytes rgba;
      uint32_t w, h;
      ASSERT_TRUE(libpng_rgba(std::span(blob).subspan(13), rgba, w, h));
      EXPECT_EQ(rgba, bytes(expected.data(), expected.data() + expected.byte_count()));
    }
  }
}

TEST(Texture, TinyImagesStayRawAndKindsGoInTheHighNibble) {
  pixel_image image = make_image(2, 2, 3, true, 255);
  bytes raw(image.data(), image.data() + 16);
  bytes none, blob;
  prepare_texture_pixels(image, none, blob, false, 1);
  ASSERT_EQ(blob.size(), 13u + 16);
  EXPECT_EQ(blob[0], 0x11);
  EXPECT_EQ(blob[1], 1);
  EXPECT_EQ(blob[12], 0);
  EXPECT_EQ(bytes(blob.begin() + 13, blob.end()), raw);
  // Alpha kinds: 1 for holes, 2 for partial transparency.
  pixel_image holes = make_image(2, 2, 3, true, 255);
  holes.set_pixel(1, 1, make_pixel(1, 2, 3, 0));
  prepare_texture_pixels(holes, none, blob, false, 0);
  EXPECT_EQ(blob[6], 1);
  pixel_image partial = make_image(2, 2, 3, true, 100);
  prepare_texture_pixels(partial, none, blob, false, 0);
  EXPECT_EQ(blob[6], 2);
}

TEST(Texture, SourceFilesAreWeighedAgainstTheNewEncoding) {
  // A noisy opaque photo: the new JPEG at quality 80 is its smallest encoding.
  pixel_image photo = make_image(200, 150, 5, true);
  bytes jpeg, png;
  ASSERT_EQ(encode_image_as_jpeg(photo, 0, jpeg, false), 0);
  ASSERT_EQ(encode_image_as_png(photo, 0, png), 0);
  ASSERT_LT(jpeg.size(), png.size());
  auto jpeg_source = [](size_t n) {
    bytes f(n, 0x55);
    f[0] = 0xFF, f[1] = 0xD8;
    return f;
  };
  auto png_source = [](size_t n) {
    bytes f(n, 0x55);
    f[0] = 0x89, f[1] = 'P';
    return f;
  };
  struct weighing {
    const char* name;
    bytes source;
    bool kept;
  };
  const weighing cases[] = {
      {"jpeg 1.5 times", jpeg_source(jpeg.size() * 3 / 2), true},
      {"jpeg 2.25 times", jpeg_source(jpeg.size() * 9 / 4), false},
      {"png shorter", png_source(jpeg.size() - 1), true},
      {"png as long", png_source(jpeg.size()), false},
      {"png longer", png_source(jpeg.size() + 10), false},
  };
  for (const weighing& c : cases) {
    pixel_image image = photo;
    bytes source = c.source, blob;
    prepare_texture_pixels(image, source, blob, false, 0);
    EXPECT_TRUE(source.empty());
    bytes content(blob.begin() + 13, blob.end());
    EXPECT_EQ(blob[12], 1);
    if (c.kept) {
      EXPECT_EQ(content, c.source) << c.name;
    } else {
      EXPECT_EQ(content, jpeg) << c.name;
    }
  }
  // With high quality the JPEG is written at 100.
  pixel_image image = photo;
  bytes none, blob, best;
  ASSERT_EQ(encode_image_as_jpeg(photo, 0, best, true), 0);
  prepare_texture_pixels(image, none, blob, true, 0);
  EXPECT_EQ(bytes(blob.begin() + 13, blob.end()), best.size() < png.size() ? best : png);
}

TEST(Texture, SmoothPicturesPreferPngAndTiesKeepJpeg) {
  // A flat image compresses to almost nothing as PNG.
  pixel_image flat;
  allocate_pixel_image(flat, 64, 64);
  for (uint32_t y = 0; y < 64; y++) {
    for (uint32_t x = 0; x < 64; x++) flat.set_pixel(x, y, make_pixel(10, 20, 30));
  }
  bytes png;
  ASSERT_EQ(encode_image_as_png(flat, 0, png), 0);
  bytes none, blob;
  pixel_image copy = flat;
  prepare_texture_pixels(copy, none, blob, false, 0);
  EXPECT_EQ(bytes(blob.begin() + 13, blob.end()), png);
  EXPECT_EQ(blob[1], 6);
}

TEST(TextureLevels, TopImageYieldsEveryLowerLevel) {
  pixel_image top = make_image(256, 128, 7, false);
  bytes none, blob;
  pixel_image consumed = top;
  prepare_texture_pixels(consumed, none, blob, false, 2);
  ASSERT_EQ(blob[1], 7);
  std::vector<std::pair<uint8_t, bytes>> levels;
  int stored = derive_texture_levels(
      blob, top, [&](uint8_t level, bytes& b) { levels.emplace_back(level, b); });
  ASSERT_EQ(stored, 7);
  for (int i = 0; i < 7; i++) {
    uint8_t n = uint8_t(6 - i);
    const bytes& b = levels[i].second;
    EXPECT_EQ(levels[i].first, n);
    ASSERT_GE(b.size(), 13u);
    uint32_t w = 256 >> (7 - n), h = 128 >> (7 - n);
    EXPECT_EQ(u16_at(b, 2), w) << int(n);
    EXPECT_EQ(u16_at(b, 4), h) << int(n);
    EXPECT_EQ(b[1], n);
    EXPECT_EQ(b[0], blob[0]);
    EXPECT_EQ(b[6], blob[6]);
    EXPECT_EQ(b[7], blob[7]);
    EXPECT_EQ(bytes(b.begin() + 8, b.begin() + 12), bytes(blob.begin() + 8, blob.begin() + 12));
    // Texture kind 2 scales on the stored values, straight from the top image.
    pixel_image expected = top;
    ASSERT_EQ(scale_pixel_image(expected, w, h, false), 0);
    bytes want(expected.data(), expected.data() + expected.byte_count());
    if (b[12] == 0) {
      EXPECT_EQ(bytes(b.begin() + 13, b.end()), want) << int(n);
      EXPECT_LT(want.size(), 200u);  // only the small levels go raw
    } else if (b[13] == 0x89) {
      bytes rgba;
      uint32_t pw, ph;
      ASSERT_TRUE(libpng_rgba(std::span(b).subspan(13), rgba, pw, ph));
      EXPECT_EQ(rgba, want) << int(n);
    } else {
      EXPECT_EQ(b[13], 0xFF) << int(n);
    }
  }
  EXPECT_EQ(u16_at(levels.back().second, 2), 2u);
  EXPECT_EQ(u16_at(levels.back().second, 4), 1u);
}

TEST(TextureLevels, OddSidesAndEdgeCases) {
  // 100 x 37 (level 6): level 2 is the first of 50 x 19, 25 x 10, 13 x 5, 7 x 3 with ceil_log2
  // <= 2.
  pixel_image top = make_image(100, 37, 9, false);
  bytes header(13, 0);
  header[0] = 0x01, header[1] = 6, header[6] = 0, header[7] = 6;
  header[8] = 100, header[10] = 37;
  bytes level;
  ASSERT_EQ(make_texture_level(level, header, top, 2), 0);
  EXPECT_EQ(u16_at(level, 2), 7u);
  EXPECT_EQ(u16_at(level, 4), 3u);
  EXPECT_EQ(level[1], 2);
  EXPECT_EQ(level[12], 0);                                  // 84 raw bytes beat any file
  ASSERT_EQ(make_texture_level(level, header, top, 0), 0);  // ... 4 x 2, then 2 x 1
  EXPECT_EQ(u16_at(level, 2), 2u);
  EXPECT_EQ(u16_at(level, 4), 1u);
  EXPECT_EQ(make_texture_level(level, bytes(12), top, 0), -1);
  EXPECT_TRUE(level.empty());
  // A top blob of level 0 has nothing below it; a blob of another kind is refused.
  header[1] = 0;
  int calls = 0;
  EXPECT_EQ(derive_texture_levels(header, top, [&](uint8_t, bytes&) { calls++; }), 0);
  header[0] = 0x02;
  EXPECT_EQ(derive_texture_levels(header, top, [&](uint8_t, bytes&) { calls++; }), -1);
  EXPECT_EQ(calls, 0);
}

TEST(SeaTexture, GreyTestLooksAtTheFirstPixels) {
  pixel_image image = make_image(10, 10, 1, false);
  for (uint32_t i = 0; i < 100; i++) image.set_pixel(i % 10, i / 10, make_pixel(90, 95, 85, 0));
  EXPECT_TRUE(is_grey_image(image));
  image.set_pixel(5, 2, make_pixel(255, 0, 0));  // pixel 26
  EXPECT_TRUE(is_grey_image(image));
  image.set_pixel(4, 2, make_pixel(90, 96, 90));  // pixel 25
  EXPECT_FALSE(is_grey_image(image));
  pixel_image photo = make_image(4, 4, 1, false);
  photo.set_pixel(0, 0, make_pixel(200, 190, 200));
  bytes before(photo.data(), photo.data() + photo.byte_count());
  prepare_sea_texture(photo);
  EXPECT_EQ(bytes(photo.data(), photo.data() + photo.byte_count()), before);
  EXPECT_TRUE(is_grey_image(pixel_image{}));
}

TEST(SeaTexture, NormalMapOfTheExamples) {
  pixel_image flat;
  allocate_pixel_image(flat, 5, 3);
  for (uint32_t i = 0; i < 15; i++) flat.set_pixel(i % 5, i / 5, make_pixel(77, 77, 77, 9));
  prepare_sea_texture(flat);
  for (uint32_t i = 0; i < 15; i++)
    EXPECT_EQ(flat.pixel(i % 5, i / 5), make_pixel(127, 127, 255, 255));
  pixel_image one;
  allocate_pixel_image(one, 1, 1);
  one.set_pixel(0, 0, make_pixel(3, 3, 3));
  prepare_sea_texture(one);
  EXPECT_EQ(one.pixel(0, 0), make_pixel(127, 127, 255, 255));
  // Row 0: 255 0 | row 1: 255 254 ... neighbours as they were before.
  pixel_image m;
  allocate_pixel_image(m, 3, 2);
  const uint8_t red[6] = {0, 255, 0, 254, 255, 254};
  for (int i = 0; i < 6; i++) m.set_pixel(i % 3, i / 3, make_pixel(red[i], red[i], red[i]));
  make_normal_map(m);
  EXPECT_EQ(m.pixel(1, 0), make_pixel(255, 127, 143, 255));  // left 0, up itself
  EXPECT_EQ(m.pixel(2, 0), make_pixel(0, 127, 128, 255));    // left 255, up itself
  EXPECT_EQ(m.pixel(1, 1), make_pixel(128, 127, 255, 255));  // c - l = 1, c - u = 0
  EXPECT_EQ(m.pixel(2, 1), make_pixel(127, 254, 150, 255));
  // a = b = 128 gives s = 1 and z = 256, stored as 255.
  pixel_image n;
  allocate_pixel_image(n, 2, 2);
  const uint8_t r2[4] = {10, 10, 10, 11};
  for (int i = 0; i < 4; i++) n.set_pixel(i % 2, i / 2, make_pixel(r2[i], 0, 0));
  make_normal_map(n);
  EXPECT_EQ(n.pixel(1, 1), make_pixel(128, 128, 255, 255));
}

}  // namespace

#include "image/pixel_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

// An image whose pixel (x, y) is x | y << 8 | 0x30 << 16, opaque.
pixel_image numbered(uint32_t w, uint32_t h) {
  pixel_image img;
  allocate_pixel_image(img, w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) img.set_pixel(x, y, make_pixel(uint8_t(x), uint8_t(y), 0x30));
  return img;
}

pixel_image uniform(uint32_t w, uint32_t h, uint32_t value) {
  pixel_image img;
  allocate_pixel_image(img, w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) img.set_pixel(x, y, value);
  return img;
}

}  // namespace

TEST(PixelImage, LayoutIsRgbaLittleEndian) {
  pixel_image img;
  allocate_pixel_image(img, 2, 1);
  img.set_pixel(1, 0, make_pixel(1, 2, 3, 4));
  const uint8_t* p = img.data();
  EXPECT_EQ(p[4], 1);
  EXPECT_EQ(p[5], 2);
  EXPECT_EQ(p[6], 3);
  EXPECT_EQ(p[7], 4);
  EXPECT_EQ(make_pixel(0, 0, 0), 0xFF000000u);
  EXPECT_EQ(img.byte_count(), 8u);
  pixel_image copy = img;  // shares the array
  EXPECT_EQ(copy.data(), img.data());
  release_pixel_image(img);
  EXPECT_TRUE(img.empty());
  EXPECT_EQ(copy.pixel(1, 0), make_pixel(1, 2, 3, 4));
}

TEST(PixelImage, SizeLimit) {
  EXPECT_TRUE(pixel_image_size_fits(0, 0));
  EXPECT_TRUE(pixel_image_size_fits(65535, 8191));
  // 4 * w * h must stay below 2^31 - 4.
  EXPECT_TRUE(pixel_image_size_fits(1, 536870910));
  EXPECT_FALSE(pixel_image_size_fits(1, 536870911));
  EXPECT_FALSE(pixel_image_size_fits(65536, 8192));
  EXPECT_FALSE(pixel_image_size_fits(uint64_t(1) << 32, 1));
  EXPECT_FALSE(pixel_image_size_fits(0xFFFFFFFF, 0xFFFFFFFF));
}

TEST(PixelImage, GammaTables) {
  build_gamma_tables();
  const uint16_t* g = gamma_to_linear.load();
  const uint8_t* l = linear_to_gamma.load();
  ASSERT_TRUE(g && l);
  EXPECT_EQ(g[128], 14560);
  EXPECT_EQ(l[14560], 128);
  EXPECT_EQ(g[255], 65535);
  EXPECT_EQ(l[65535], 255);
  for (int i = 0; i < 255; ++i)
    EXPECT_EQ(g[i], uint16_t(std::pow((i + 0.7) / 255, 2.2) * 65536)) << i;
  for (int i = 0; i < 256; ++i) EXPECT_EQ(l[g[i]], i) << i;
  for (int i = 1; i < 65535; ++i) ASSERT_LE(l[i - 1], l[i]) << i;
}

TEST(PixelImage, PointSampling) {
  pixel_image src = numbered(4, 4);
  struct Case {
    uint32_t w, h;
    std::vector<uint32_t> cols, rows;
  } cases[] = {{2, 2, {0, 2}, {0, 2}},
               {3, 3, {0, 1, 2}, {0, 1, 2}},
               {1, 1, {0}, {0}},
               {8, 3, {0, 0, 1, 1, 2, 2, 3, 3}, {0, 1, 2}}};
  for (const Case& c : cases) {
    pixel_image out;
    ASSERT_EQ(create_pixel_image(src, c.w, c.h, 0, false, out, false, false), 0);
    ASSERT_EQ(out.width, c.w);
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < c.w; ++x)
        EXPECT_EQ(out.pixel(x, y), src.pixel(c.cols[x], c.rows[y])) << c.w << "x" << c.h;
  }
  // Integer reductions take the top-left pixel of each block.
  pixel_image big = numbered(64, 48);
  for (uint32_t k : {2u, 4u, 8u, 16u}) {
    pixel_image out;
    ASSERT_EQ(create_pixel_image(big, 64 / k, 48 / k, 0, false, out, false, false), 0);
    for (uint32_t y = 0; y < out.height; ++y)
      for (uint32_t x = 0; x < out.width; ++x) ASSERT_EQ(out.pixel(x, y), big.pixel(k * x, k * y));
  }
}

TEST(PixelImage, SmoothFilter) {
  pixel_image two;
  allocate_pixel_image(two, 2, 1);
  two.set_pixel(0, 0, make_pixel(0, 0, 0));
  two.set_pixel(1, 0, make_pixel(255, 255, 255));
  pixel_image out;
  ASSERT_EQ(create_pixel_image(two, 1, 1, 0, false, out, false, true), 0);
  EXPECT_EQ(out.pixel(0, 0), make_pixel(127, 127, 127));
  ASSERT_EQ(create_pixel_image(two, 1, 1, 0, false, out, true, true), 0);
  EXPECT_EQ(out.pixel(0, 0), make_pixel(186, 186, 186));
  // A uniform image stays uniform, with or without linear light, down and up.
  for (uint32_t value : {make_pixel(12, 200, 99, 77), make_pixel(255, 0, 128, 255), 0u}) {
    pixel_image u = uniform(37, 21, value);
    for (bool gamma : {false, true})
      for (auto [w, h] : {std::pair{5u, 3u}, std::pair{80u, 50u}, std::pair{37u, 7u}}) {
        ASSERT_EQ(create_pixel_image(u, w, h, 0, false, out, gamma, true), 0);
        for (uint32_t y = 0; y < h; ++y)
          for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(out.pixel(x, y), value) << w << " " << gamma;
      }
  }
  // An 8 x 8 reduction of a ramp averages exactly its block.
  pixel_image ramp = numbered(16, 8);
  ASSERT_EQ(create_pixel_image(ramp, 2, 1, 0, false, out, false, true), 0);
  EXPECT_EQ(out.pixel(0, 0), make_pixel((0 + 7) * 8 / 2 * 8 / 64, (0 + 7) * 8 / 2 * 8 / 64, 0x30));
  EXPECT_EQ(out.pixel(1, 0) & 0xFF, (8u + 15u) * 8 / 2 * 8 / 64);
}

TEST(PixelImage, FitKeepAspect) {
  struct Case {
    uint32_t sw, sh, iw, ih;
    pixel_rect want;
  } cases[] = {{640, 480, 160, 90, {20, 0, 120, 90}},
               {300, 400, 240, 110, {79, 0, 82, 110}},
               {200, 100, 100, 100, {0, 25, 100, 50}},
               {100, 100, 50, 50, {0, 0, 50, 50}},
               {1, 1000, 160, 90, {79, 0, 1, 90}}};
  for (const Case& c : cases) {
    pixel_rect out;
    ASSERT_EQ(fit_rect_keep_aspect({0, 0, c.sw, c.sh}, {0, 0, c.iw, c.ih}, out), 0);
    EXPECT_EQ(out.x, c.want.x) << c.sw;
    EXPECT_EQ(out.y, c.want.y) << c.sw;
    EXPECT_EQ(out.width, c.want.width) << c.sw;
    EXPECT_EQ(out.height, c.want.height) << c.sw;
  }
  pixel_rect out{1, 2, 3, 4};
  EXPECT_EQ(fit_rect_keep_aspect({0, 0, 0, 10}, {0, 0, 5, 5}, out), -1);
  EXPECT_EQ(out.width, 0u);
  EXPECT_EQ(fit_rect_keep_aspect({0, 0, 10, 10}, {0, 0, 5, 0}, out), -1);
}

TEST(PixelImage, CreateWithBars) {
  pixel_image column = uniform(1, 1000, make_pixel(9, 9, 9));
  pixel_image out;
  const uint32_t grey = make_pixel(100, 100, 100);
  ASSERT_EQ(create_pixel_image(column, 160, 90, grey, true, out, true, true), 0);
  ASSERT_EQ(out.width, 160u);
  for (uint32_t y = 0; y < 90; ++y)
    for (uint32_t x = 0; x < 160; ++x)
      ASSERT_EQ(out.pixel(x, y), x == 79 ? make_pixel(9, 9, 9) : grey);
  // A zero target side fails with the output empty.
  EXPECT_EQ(create_pixel_image(column, 0, 90, grey, true, out, false, false), -1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(create_pixel_image(column, 0, 90, grey, false, out, false, false), -1);
  pixel_image none;
  EXPECT_EQ(create_pixel_image(none, 4, 4, grey, false, out, false, false), -1);
  EXPECT_TRUE(out.empty());
}

TEST(PixelImage, RescaleRectangles) {
  pixel_image src = numbered(6, 5);
  pixel_image dst = uniform(4, 4, 0x11223344);
  // A copy of a 2 x 3 block, row by row, leaves the rest alone.
  ASSERT_EQ(rescale_pixel_image(src, {3, 1, 2, 3}, dst, {1, 0, 2, 3}, false, false), 0);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      bool inside = x >= 1 && x < 3 && y < 3;
      EXPECT_EQ(dst.pixel(x, y), inside ? src.pixel(x + 2, y + 1) : 0x11223344u);
    }
  pixel_image before = uniform(4, 4, 0x55);
  struct Bad {
    pixel_rect s, d;
  } bad[] = {{{0, 0, 6, 5}, {1, 0, 4, 4}},  {{0, 0, 6, 5}, {-1, 0, 2, 2}},
             {{0, 0, 6, 5}, {0, 0, 0, 2}},  {{0, 0, 6, 5}, {0, 3, 2, 2}},
             {{5, 0, 2, 1}, {0, 0, 2, 2}},  {{0, 0, 7, 1}, {0, 0, 2, 2}},
             {{0, -1, 1, 1}, {0, 0, 1, 1}}, {{0, 0, 1, 0}, {0, 0, 1, 1}}};
  for (const Bad& b : bad) {
    for (bool smooth : {false, true}) {
      EXPECT_EQ(rescale_pixel_image(src, b.s, before, b.d, false, smooth), -1);
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) ASSERT_EQ(before.pixel(x, y), 0x55u);
    }
  }
}

TEST(PixelImage, ReplaceScaleHalve) {
  pixel_image img = numbered(5, 1);
  halve_pixel_image(img, false);
  EXPECT_EQ(img.width, 3u);
  EXPECT_EQ(img.height, 1u);
  pixel_image one = numbered(1, 1);
  halve_pixel_image(one, true);
  EXPECT_EQ(one.width, 1u);
  EXPECT_EQ(one.height, 1u);
  EXPECT_EQ(one.pixel(0, 0), make_pixel(0, 0, 0x30));

  pixel_image keep = numbered(4, 4);
  const uint8_t* old = keep.data();
  EXPECT_EQ(replace_with_converted_image(keep, 0, 4, 0, false, false, false), -1);
  EXPECT_EQ(keep.data(), old);
  EXPECT_EQ(scale_pixel_image(keep, 4, 0, false), -1);
  EXPECT_EQ(keep.data(), old);
  ASSERT_EQ(replace_with_converted_image(keep, 2, 2, 0, false, false, false), 0);
  EXPECT_EQ(keep.width, 2u);
  EXPECT_EQ(keep.pixel(1, 1), make_pixel(2, 2, 0x30));
  EXPECT_DEATH(
      {
        pixel_image empty;
        halve_pixel_image(empty, false);
      },
      "");
}

TEST(PixelImage, GammaBuildFromManyThreads) {
  // The tables may already exist from an earlier test; the calls must all
  // return with complete tables either way.
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      build_gamma_tables();
      const uint8_t* l = linear_to_gamma.load();
      const uint16_t* g = gamma_to_linear.load();
      if (l && g && l[65535] == 255 && g[255] == 65535 && l[g[128]] == 128) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 4);
}

TEST(PixelImage, ClassifyAlpha) {
  EXPECT_EQ(classify_alpha(uniform(3, 3, make_pixel(1, 2, 3, 255))), 0);
  pixel_image img = uniform(3, 3, make_pixel(1, 2, 3, 255));
  img.set_pixel(2, 2, make_pixel(0, 0, 0, 0));
  EXPECT_EQ(classify_alpha(img), 1);
  img.set_pixel(0, 0, make_pixel(0, 0, 0, 254));
  EXPECT_EQ(classify_alpha(img), 2);
  EXPECT_EQ(classify_alpha(pixel_image{}), 0);
}

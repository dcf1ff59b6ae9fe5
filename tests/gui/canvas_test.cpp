#include "gui/canvas.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t RED = 0xFFFF0000, WHITE = 0xFFFFFFFF, BLACK = 0xFF000000;

struct surface {
  int32_t width, height;
  std::vector<uint32_t> pixels;
  canvas c;
  surface(int32_t w, int32_t h) : width(w), height(h), pixels(size_t(w) * h, BLACK) {
    init_canvas(c, pixels, w, h);
  }
  uint32_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * width + x]; }
  std::set<std::pair<int32_t, int32_t>> painted(uint32_t color) const {
    std::set<std::pair<int32_t, int32_t>> out;
    for (int32_t y = 0; y < height; y++)
      for (int32_t x = 0; x < width; x++)
        if (at(x, y) == color) out.insert({x, y});
    return out;
  }
};

// The exact line pixels by rational rounding: along the major axis, the
// minor offset is i x d_minor / d_major rounded to nearest, halves down.
std::set<std::pair<int32_t, int32_t>> exact_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                                 bool include_end) {
  std::set<std::pair<int32_t, int32_t>> out;
  int64_t dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
  int32_t sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  int64_t major = std::max(dx, dy), minor = std::min(dx, dy);
  for (int64_t i = 0; i <= major; i++) {
    if (i == major && !include_end) break;
    int64_t off = major == 0 ? 0 : (2 * i * minor + major - 1) / (2 * major);
    if (dx >= dy)
      out.insert({x1 + sx * int32_t(i), y1 + sy * int32_t(off)});
    else
      out.insert({x1 + sx * int32_t(off), y1 + sy * int32_t(i)});
  }
  return out;
}

TEST(Canvas, WidthOneLinesAreExactlyBresenhamInEveryOctant) {
  const int32_t cx = 32, cy = 32;
  for (int32_t ex = 0; ex < 64; ex += 3)
    for (int32_t ey = 0; ey < 64; ey += 5)
      for (bool include_end : {true, false}) {
        surface s(64, 64);
        draw_canvas_line(s.c, cx, cy, ex, ey, RED, 1, include_end);
        ASSERT_EQ(s.painted(RED), exact_line(cx, cy, ex, ey, include_end))
            << "to " << ex << "," << ey << " end " << include_end;
      }
}

TEST(Canvas, WidthZeroDrawsNothing) {
  surface s(16, 16);
  draw_canvas_line(s.c, 0, 0, 15, 15, RED, 0, true);
  draw_canvas_line(s.c, 0, 0, 15, 15, RED, -3, true);
  draw_canvas_disc(s.c, 8, 8, 0, RED);
  EXPECT_TRUE(s.painted(RED).empty());
}

TEST(Canvas, ThickHorizontalLineFillsItsColumns) {
  surface s(32, 16);
  draw_canvas_line(s.c, 5, 8, 15, 8, RED, 3, true);
  std::set<std::pair<int32_t, int32_t>> expected;
  for (int32_t x = 5; x <= 15; x++)
    for (int32_t y = 7; y <= 9; y++) expected.insert({x, y});
  EXPECT_EQ(s.painted(RED), expected);
}

TEST(Canvas, LinesAreClippedToTheCanvasAndTheClipRectangle) {
  {
    surface s(20, 10);
    draw_canvas_line(s.c, 2, 2, 100000, 2, RED, 1, true);
    std::set<std::pair<int32_t, int32_t>> expected;
    for (int32_t x = 2; x < 20; x++) expected.insert({x, 2});
    EXPECT_EQ(s.painted(RED), expected);
  }
  {
    surface s(20, 20);
    draw_canvas_line(s.c, -10, -10, 30, 30, RED, 1, true);
    std::set<std::pair<int32_t, int32_t>> expected;
    for (int32_t i = 0; i < 20; i++) expected.insert({i, i});
    EXPECT_EQ(s.painted(RED), expected);
  }
  {
    surface s(20, 20);
    draw_canvas_line(s.c, -5, -5, -1, -30, RED, 5, true);   // wholly beside
    draw_canvas_line(s.c, -10, 25, 30, 40, RED, 1, true);   // below, crossing no row
    draw_canvas_line(s.c, -40, 10, 10, -40, RED, 9, true);  // passes the corner outside
    EXPECT_TRUE(s.painted(RED).empty());
  }
  {
    surface s(20, 20);
    s.c.clip = {5, 9, 5, 9};
    draw_canvas_line(s.c, 0, 7, 19, 7, RED, 7, true);
    draw_canvas_line(s.c, 7, 0, 7, 19, RED, 4, true);
    for (auto [x, y] : s.painted(RED)) {
      EXPECT_GE(x, 5);
      EXPECT_LE(x, 9);
      EXPECT_GE(y, 5);
      EXPECT_LE(y, 9);
    }
    EXPECT_EQ(s.painted(RED).size(), 25u);
  }
}

TEST(Canvas, FlipYWithOriginAtTheBottomRow) {
  surface s(8, 6);
  s.c.flip_y = 1;
  s.c.origin_y = 5;
  draw_canvas_line(s.c, 0, 0, 7, 0, RED, 1, true);
  draw_canvas_line(s.c, 0, 5, 0, 5, WHITE, 1, true);
  for (int32_t x = 0; x < 8; x++) EXPECT_EQ(s.at(x, 5), RED);
  EXPECT_EQ(s.at(0, 0), WHITE);
}

TEST(Canvas, DiscIsSymmetricAndRound) {
  surface s(21, 21);
  draw_canvas_disc(s.c, 10, 10, 6, RED);  // radius 5
  auto p = s.painted(RED);
  for (auto [x, y] : p) {
    EXPECT_TRUE(p.count({20 - x, y}) && p.count({x, 20 - y}) && p.count({y, x}));
    int32_t dx = x - 10, dy = y - 10;
    EXPECT_LE(dx * dx + dy * dy, 5 * 5 + 5);
  }
  EXPECT_TRUE(p.count({15, 10}) && p.count({10, 5}) && p.count({10, 10}));
  EXPECT_FALSE(p.count({16, 10}));
}

TEST(Canvas, ImagesKeepTheirPixelsAndAreCutToTheClip) {
  std::vector<uint32_t> red(4 * 3, RED);
  red[0] = 0x7F112233;  // alpha is copied unchanged
  {
    surface s(10, 10);
    draw_canvas_image(s.c, 2, 3, red, 4, 3, 0, 0, 4, 3, false);
    EXPECT_EQ(s.at(2, 3), 0x7F112233u);
    EXPECT_EQ(s.painted(RED).size(), 11u);
    EXPECT_EQ(s.at(5, 5), RED);
    EXPECT_EQ(s.at(6, 5), BLACK);
  }
  {
    surface s(10, 10);
    draw_canvas_image(s.c, -1, -2, red, 4, 3, 0, 0, 4, 3, false);
    std::set<std::pair<int32_t, int32_t>> expected;
    for (int32_t x = 0; x < 3; x++) expected.insert({x, 0});
    EXPECT_EQ(s.painted(RED), expected);
  }
  {
    surface s(10, 10);
    draw_canvas_image(s.c, 8, 9, red, 4, 3, 1, 1, 100, 100, false);  // cut to canvas and source
    EXPECT_EQ(s.painted(RED).size(), 2u);
    draw_canvas_image(s.c, 0, 0, red, 4, 3, 0, 0, 4, 3, true);  // skipped
    draw_canvas_image(s.c, 10, 0, red, 4, 3, 0, 0, 4, 3, false);
    EXPECT_EQ(s.painted(RED).size(), 2u);
  }
}

TEST(CanvasDeath, BufferOfAnotherSizeStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<uint32_t> pixels(10);
  canvas c;
  EXPECT_DEATH(init_canvas(c, pixels, 4, 3), "init_canvas");
}

}  // namespace

namespace {

TEST(CanvasText, RedTextStaysRedAndOnlyTheClippedBoxChanges) {
  surface s(60, 20);
  s.c.clip = {0, 59, 0, 14};
  // Bottom row at y 18: rows 15..18 of the box lie below the clip.
  int32_t w = draw_canvas_text(s.c, "Hex", "Tahoma", 16, -3, 18, 0xFF0000, 0);
  ASSERT_GT(w, 10);
  int full = 0, touched = 0;
  for (int32_t y = 0; y < 20; y++)
    for (int32_t x = 0; x < 60; x++) {
      uint32_t p = s.at(x, y);
      bool in_box = x <= w - 4 && y >= 3 && y <= 14;
      if (!in_box) {
        EXPECT_EQ(p, BLACK) << x << "," << y;
        continue;
      }
      EXPECT_EQ(p & 0xFF00FFFFu, 0xFF000000u) << "only red over black at " << x << "," << y;
      if (p == RED) full++;
      if (p != BLACK) touched++;
    }
  EXPECT_GT(full, 10);
  EXPECT_GE(touched, full);
  EXPECT_EQ(draw_canvas_text(s.c, "", "Tahoma", 16, 0, 18, 0xFF0000, 0), 0);
  EXPECT_EQ(draw_canvas_text(s.c, "x", "Tahoma", 0, 0, 18, 0xFF0000, 0), 0);
}

TEST(CanvasText, WidthIsTheMeasuredWidthAndItalicAnEighthWider) {
  surface s(200, 40);
  int32_t upright = draw_canvas_text(s.c, "Sample text 123", "Microsoft Sans Serif", 16, 0, 30,
                                     0x00FF00, 0);
  EXPECT_EQ(upright, 115);
  int32_t italic = draw_canvas_text(s.c, "Sample text 123", "Microsoft Sans Serif", 16, 0, 30,
                                    0x00FF00, 2);
  EXPECT_EQ(italic, 115 + 2);
}

}  // namespace

#include "gui/paint_primitives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/ui_scale.h"

namespace {

constexpr int32_t COLORS[6] = {0x000000, 0x808080, 0xC0C0C0, 0xC0C0C0, 0xE0E0E0, 0xFFFFFF};
constexpr uint32_t EMPTY = 0x12345678;

struct picture {
  int32_t w, h;
  std::vector<uint32_t> pixels;
  canvas c;
  picture(int32_t w_, int32_t h_) : w(w_), h(h_), pixels(size_t(w_) * h_, EMPTY) {
    init_canvas(c, pixels, w, h);
  }
  // One character per pixel: the slot digit of COLORS (first match), '.' for untouched.
  std::string rows() const {
    std::string out;
    for (int32_t y = 0; y < h; y++) {
      for (int32_t x = 0; x < w; x++) {
        uint32_t p = pixels[size_t(y) * w + x];
        char ch = '.';
        for (int s : {0, 1, 4, 5})
          if (p == slot_pixel(COLORS[s])) ch = char('0' + s);
        if (p != EMPTY && ch == '.') ch = '?';
        out += ch;
      }
      out += '\n';
    }
    return out;
  }
};

struct ScaleReset : ::testing::Test {
  void TearDown() override { set_ui_scale(1); }
};
using Paint = ScaleReset;

TEST_F(Paint, RaisedBevelAtScaleOne) {
  picture p(6, 5);
  draw_bevel(p.c, 0, 0, 6, 5, BEVEL_RAISED, COLORS);
  EXPECT_EQ(p.rows(),
            "444440\n"
            "455510\n"
            "45..10\n"
            "411110\n"
            "000000\n");
}

TEST_F(Paint, SunkenAndButtonBevelsAtScaleOne) {
  picture sunken(6, 5), up(6, 5), down(6, 5);
  draw_bevel(sunken.c, 0, 0, 6, 5, BEVEL_SUNKEN, COLORS);
  draw_bevel(up.c, 0, 0, 6, 5, BEVEL_BUTTON_UP, COLORS);
  draw_bevel(down.c, 0, 0, 6, 5, BEVEL_BUTTON_DOWN, COLORS);
  EXPECT_EQ(sunken.rows(),
            "111115\n"
            "100045\n"
            "10..45\n"
            "144445\n"
            "555555\n");
  EXPECT_EQ(up.rows(),
            "555550\n"
            "5...10\n"
            "5...10\n"
            "511110\n"
            "000000\n");
  EXPECT_EQ(down.rows(),
            "000005\n"
            "011115\n"
            "01...5\n"
            "01...5\n"
            "555555\n");
}

TEST_F(Paint, BevelAtScaleTwoIsScaleOneDoubled) {
  for (bevel_kind kind : {BEVEL_RAISED, BEVEL_SUNKEN, BEVEL_FLAT, BEVEL_BUTTON_UP, BEVEL_BUTTON_DOWN}) {
    set_ui_scale(1);
    picture one(7, 6);
    draw_bevel(one.c, 0, 0, 7, 6, kind, COLORS);
    set_ui_scale(2);
    picture two(14, 12);
    draw_bevel(two.c, 0, 0, 14, 12, kind, COLORS);
    for (int32_t y = 0; y < 12; y++)
      for (int32_t x = 0; x < 14; x++)
        ASSERT_EQ(two.pixels[size_t(y) * 14 + x], one.pixels[size_t(y / 2) * 7 + x / 2])
            << "kind " << kind << " at " << x << "," << y;
  }
}

TEST_F(Paint, ReversedColourSetSwapsTheSlots) {
  int32_t reversed[6];
  for (int s = 0; s < 6; s++) reversed[s] = COLORS[5 - s];
  for (int32_t scale : {1, 2}) {
    set_ui_scale(scale);
    picture a(16, 12), b(16, 12);
    draw_bevel(a.c, 1, 1, 14, 10, BEVEL_RAISED, COLORS);
    draw_bevel(b.c, 1, 1, 14, 10, BEVEL_RAISED, reversed);
    EXPECT_EQ(a.pixels, b.pixels);
    picture plain(16, 12);
    int32_t not_inverted[6] = {0x000000, 0x808080, 0xC0C0C0, 0xC0C0C0, 0xE0E0E0, 0x000001};
    draw_bevel(plain.c, 1, 1, 14, 10, BEVEL_RAISED, not_inverted);
    EXPECT_NE(plain.pixels, a.pixels);
  }
}

TEST_F(Paint, ArrowsAreSevenFiveThreeOne) {
  picture down(9, 9), up(9, 9), right(9, 9);
  draw_arrow_vertical(down.c, 0, 0, 9, 9, 1, COLORS);
  draw_arrow_vertical(up.c, 0, 0, 9, 9, -1, COLORS);
  draw_arrow_horizontal(right.c, 0, 0, 9, 9, 1, COLORS);
  EXPECT_EQ(down.rows(),
            ".........\n"
            ".........\n"
            ".........\n"
            ".0000000.\n"
            "..00000..\n"
            "...000...\n"
            "....0....\n"
            ".........\n"
            ".........\n");
  EXPECT_EQ(up.rows(),
            ".........\n"
            ".........\n"
            "....0....\n"
            "...000...\n"
            "..00000..\n"
            ".0000000.\n"
            ".........\n"
            ".........\n"
            ".........\n");
  EXPECT_EQ(right.rows(),
            ".........\n"
            "...0.....\n"
            "...00....\n"
            "...000...\n"
            "...0000..\n"
            "...000...\n"
            "...00....\n"
            "...0.....\n"
            ".........\n");
}

TEST_F(Paint, FocusDotsAlternateRoundTheInsetRectangle) {
  for (int32_t scale : {1, 2}) {
    set_ui_scale(scale);
    picture p(10 * scale, 8 * scale);
    draw_focus_dots(p.c, 0, 0, 10 * scale, 8 * scale, COLORS);
    int32_t n2 = 2 * scale;
    int dots = 0;
    for (int32_t y = 0; y < p.h; y++)
      for (int32_t x = 0; x < p.w; x++)
        if (p.pixels[size_t(y) * p.w + x] == slot_pixel(0)) {
          dots++;
          bool on_edge = x == n2 || x == p.w - n2 || y == n2 || y == p.h - n2;
          EXPECT_TRUE(on_edge) << x << "," << y;
        }
    // The walk has 2 (w - 4n) + 2 (h - 4n) candidates, every other one set.
    EXPECT_EQ(dots, (2 * (p.w - 2 * n2) + 2 * (p.h - 2 * n2)) / 2);
    EXPECT_EQ(p.pixels[size_t(n2) * p.w + n2], slot_pixel(0));
    EXPECT_NE(p.pixels[size_t(n2) * p.w + n2 + 1], slot_pixel(0));
  }
}

}  // namespace

namespace {

// What bevel_inside leaves out, the bevel paints: every pixel of the box
// outside it, at every scale and size (under 4n a side the whole box is
// left, nothing is promised).
TEST_F(ScaleReset, BevelInsideLeavesOutOnlyWhatTheBevelPaints) {
  for (int32_t scale = 1; scale <= 3; scale++)
    for (bevel_kind kind : {BEVEL_RAISED, BEVEL_SUNKEN, BEVEL_FLAT, BEVEL_BUTTON_UP,
                            BEVEL_BUTTON_DOWN})
      for (int32_t w : {1, 3, 4, 7, 12, 13, 30})
        for (int32_t h : {2, 4, 8, 11, 24}) {
          set_ui_scale(scale);
          picture p(w + 6, h + 6);
          draw_bevel(p.c, 3, 3, w, h, kind, COLORS);
          const bevel_inner in = bevel_inside(3, 3, w, h, kind);
          SCOPED_TRACE(testing::Message() << "scale " << scale << " kind " << kind << " " << w
                                          << "x" << h);
          ASSERT_LE(3, in.left);
          ASSERT_LE(3, in.top);
          ASSERT_LE(in.right, 3 + w);
          ASSERT_LE(in.bottom, 3 + h);
          for (int32_t y = 3; y < 3 + h; y++)
            for (int32_t x = 3; x < 3 + w; x++)
              if (x < in.left || x >= in.right || y < in.top || y >= in.bottom) {
                ASSERT_NE(p.pixels[size_t(y) * p.w + x], EMPTY) << x << "," << y;
              }
        }
}

// The inner part of the bevels the painters cut their runs to at scale 2.
TEST_F(ScaleReset, BevelInsideAtScaleTwo) {
  set_ui_scale(2);
  const bevel_inner sunken = bevel_inside(10, 20, 100, 48, BEVEL_SUNKEN);
  EXPECT_EQ(sunken.left, 14);
  EXPECT_EQ(sunken.top, 24);
  EXPECT_EQ(sunken.right, 106);
  EXPECT_EQ(sunken.bottom, 64);
  const bevel_inner up = bevel_inside(10, 20, 100, 48, BEVEL_BUTTON_UP);
  EXPECT_EQ(up.left, 12);
  EXPECT_EQ(up.right, 106);
  const bevel_inner down = bevel_inside(10, 20, 100, 48, BEVEL_BUTTON_DOWN);
  EXPECT_EQ(down.left, 14);
  EXPECT_EQ(down.bottom, 66);
  const bevel_inner small = bevel_inside(10, 20, 7, 48, BEVEL_SUNKEN);
  EXPECT_EQ(small.left, 10);
  EXPECT_EQ(small.right, 17);
}

}  // namespace

// Captions on pictures: the box measured as the fonts measure, standing on
// the given row, cut to the picture, drawn in the font's colour and nowhere else.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gui/fonts.h"
#include "gui/text_bitmap.h"

namespace {

font_record tahoma(int32_t height, int32_t color) {
  font_record f{};
  strncpy(f.face, "Tahoma", sizeof f.face - 1);
  f.height = height;
  f.color = color;
  return f;
}

TEST(TextBitmap, CaptionStandsOnTheBottomRowInItsColourOnly) {
  const int32_t W = 160, H = 90;
  const font_record f = tahoma(10, 0x0000FF);  // red, as 0x00BBGGRR
  const std::u16string text = u" For HQ enable DMZ on your router";
  text_bitmap_metrics m;
  ASSERT_EQ(get_text_bitmap_metrics(text, f, m), 0);
  EXPECT_EQ(m.width, font_text_width(f, text));
  EXPECT_EQ(m.height, 10);
  const text_bitmap_layout l = layout_text_bitmap(m, W, H, 0, H - 1);
  ASSERT_FALSE(l.empty);
  EXPECT_EQ(l.clip.y_min, H - 10);
  EXPECT_EQ(l.clip.y_max, H - 1);
  EXPECT_EQ(l.clip.x_max, std::min(m.width, W) - 1);
  const uint32_t under = 0xFF000000;
  std::vector<uint32_t> pixels(static_cast<size_t>(W) * H, under);
  EXPECT_EQ(render_text_to_dib(pixels, W, H, l, text, f), m.width);
  int32_t red = 0;  // pixels the text touched
  for (int32_t y = 0; y < H; y++)
    for (int32_t x = 0; x < W; x++) {
      const uint32_t p = pixels[static_cast<size_t>(y) * W + x];
      if (y < H - 10) {
        ASSERT_EQ(p, under) << x << "," << y;
      }
      // Only shades between black and red: the green and blue bytes stay 0.
      ASSERT_EQ(p & 0xFFFF, 0u) << x << "," << y;
      if (p & 0xFF0000) red++;
    }
  EXPECT_GT(red, 20);
}

TEST(TextBitmap, BoxesOutsideThePictureDrawNothing) {
  const font_record f = tahoma(12, 0xFFFFFF);
  text_bitmap_metrics m;
  ASSERT_EQ(get_text_bitmap_metrics(u"abc", f, m), 0);
  struct place {
    int32_t x, bottom;
    bool empty;
  };
  const place places[] = {{-m.width, 20, true}, {40, 20, true},   {0, -1, true},
                          {0, 40 + 11, true},   {-2, 5, false},   {35, 39, false}};
  for (const place& p : places) {
    std::vector<uint32_t> pixels(40 * 40, 0x11223344);
    const text_bitmap_layout l = layout_text_bitmap(m, 40, 40, p.x, p.bottom);
    EXPECT_EQ(l.empty, p.empty) << p.x << "," << p.bottom;
    const int32_t drawn = render_text_to_dib(pixels, 40, 40, l, u"abc", f);
    if (p.empty) {
      EXPECT_EQ(drawn, 0);
      EXPECT_EQ(pixels, std::vector<uint32_t>(40 * 40, 0x11223344));
    }
    for (int32_t y = 0; y < 40; y++)
      for (int32_t x = 0; x < 40; x++) {
        const bool in_box = !l.empty && x >= l.clip.x_min && x <= l.clip.x_max &&
                            y >= l.clip.y_min && y <= l.clip.y_max;
        if (!in_box) {
          ASSERT_EQ(pixels[static_cast<size_t>(y) * 40 + x], 0x11223344u);
        }
      }
  }
  EXPECT_EQ(get_text_bitmap_metrics(u"", f, m), 0);
  EXPECT_EQ(m.width, 0);
}

}  // namespace

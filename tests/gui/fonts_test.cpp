#include "gui/fonts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gui/ui_scale.h"

namespace {

font_record make_font(const char* face, int32_t height, int32_t style) {
  font_record f{};
  strncpy(f.face, face, sizeof f.face - 1);
  f.height = height;
  f.style = style;
  return f;
}

TEST(Fonts, SystemFacesResolveToLiberationSansAndOthersToDejaVuSans) {
  EXPECT_EQ(resolve_font_family("Tahoma", 0), "Liberation Sans");
  EXPECT_EQ(resolve_font_family("Microsoft Sans Serif", 4), "Liberation Sans");
  EXPECT_EQ(resolve_font_family("No Such Face Anywhere", 0), "DejaVu Sans");
}

// Pinned from Liberation Sans 2 through our own font configuration, so the
// same on any machine with the project's packages.
TEST(Fonts, WidthsAtTwelveAndSixteenPixelsArePinned) {
  struct row {
    const char* face;
    int32_t height, style;
    const char16_t* text;
    int32_t width;
  } rows[] = {
      {"Microsoft Sans Serif", 12, 0, u"X", 8},
      {"Microsoft Sans Serif", 16, 0, u"X", 11},
      {"Tahoma", 16, 0, u"X", 11},
      {"Microsoft Sans Serif", 12, 0, u"Sample text 123", 88},
      {"Microsoft Sans Serif", 16, 0, u"Sample text 123", 115},
      {"Microsoft Sans Serif", 16, 4, u"Sample text 123", 120},
  };
  for (const row& r : rows) {
    const font_record f = make_font(r.face, r.height, r.style);
    EXPECT_EQ(font_text_width(f, r.text), r.width) << r.face << " " << r.height << " " << r.style;
  }
  // "X" of Liberation Sans advances 1366 of 2048 units: 8.0 px at 12.
  EXPECT_EQ(font_x_width(make_font("Tahoma", 12, 0)), 1366 * 12 / 2048);
}

TEST(Fonts, ItalicIsAnEighthOfTheHeightWider) {
  font_record upright = make_font("Tahoma", 16, 0), italic = make_font("Tahoma", 16, 2);
  int32_t a = font_text_width(upright, u"Sample"), b = font_text_width(italic, u"Sample");
  EXPECT_GT(a, 0);
  // Liberation Sans Italic keeps the upright advances.
  EXPECT_EQ(b, a + 2);
  EXPECT_EQ(font_text_width(italic, u""), 0);
}

}  // namespace

namespace {

// A line's box holds the whole of its letters: the rows below the font
// height carry the descenders of g, p and y, and no ink is lost.
TEST(Fonts, TheTextBoxHoldsTheDescenders) {
  for (int32_t height : {12, 16, 22}) {
    const font_record font = make_font("Arial", height, 0);
    int32_t width = 0, baseline = 0;
    std::vector<uint8_t> coverage;
    ASSERT_EQ(render_font_text(font, u"gpy", width, coverage), 0);
    ASSERT_GT(width, 0);
    const int32_t rows = int32_t(coverage.size()) / width;
    EXPECT_EQ(rows, font_line_rows(font, baseline)) << height;
    EXPECT_GT(rows, height) << height;
    // Ink in the last rows, below the font height.
    int below = 0;
    for (int32_t y = height; y < rows; ++y)
      for (int32_t x = 0; x < width; ++x) below += coverage[size_t(y) * width + x] > 0;
    EXPECT_GT(below, 0) << height;
  }
}

TEST(Fonts, ScaledFontNeverOutgrowsTheScaledX) {
  for (int32_t n : {1, 2, 3, 4}) {
    set_ui_scale(n);
    for (int32_t logical : {8, 12, 16}) {
      font_record f = make_font("Microsoft Sans Serif", scale_length(logical), 0);
      font_record chosen = select_scaled_font(f);
      font_record base = make_font("Microsoft Sans Serif", logical, 0);
      if (n == 1) {
        EXPECT_EQ(chosen.height, f.height);
        continue;
      }
      EXPECT_LE(chosen.height, f.height);
      EXPECT_GE(chosen.height, 5);
      EXPECT_LE(font_x_width(chosen), n * font_x_width(base)) << n << " " << logical;
      if (chosen.height < f.height) {
        font_record one_more = chosen;
        one_more.height++;
        EXPECT_GT(font_x_width(one_more), n * font_x_width(base));
      }
    }
  }
  set_ui_scale(1);
}

}  // namespace

// The one-pass ways of painting against the plain ones: the text run
// against a fill of the clip followed by draw_canvas_wide_text, the wide
// fill, the pixel copy and the grey expansion against a pixel loop, a
// stack of lines against one line at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/canvas.h"

namespace {

struct run_case {
  const char* name;
  std::u16string text;
  const char* face;
  int32_t height, style;
  int32_t x, y;            // the text's bottom-left
  canvas_clip clip;
  int32_t origin_x, origin_y;
  uint8_t flip_y;
};

// A picture with a pattern under the run, so every untouched pixel shows.
std::vector<uint32_t> pattern(int32_t w, int32_t h) {
  std::vector<uint32_t> p(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < p.size(); i++) p[i] = 0x01000000u * (i % 251) + 0x00123456u * (i % 7);
  return p;
}

TEST(TextRun, EqualsTheFillFollowedByTheText) {
  constexpr int32_t W = 120, H = 60;
  const run_case cases[] = {
      {"whole box inside", u"Sample text 123", "Tahoma", 16, 0, 4, 30, {0, W - 1, 0, H - 1}, 0, 0, 0},
      {"cut left and top", u"Sample text 123", "Tahoma", 16, 0, -5, 10, {2, 60, 3, 40}, 0, 0, 0},
      {"cut right and bottom", u"Wide WWW text", "Tahoma", 24, 0, 40, 50, {10, 80, 20, 45}, 0, 0, 0},
      {"italic and bold", u"Slanted", "Microsoft Sans Serif", 16, 6, 3, 40, {0, W - 1, 0, H - 1},
       0, 0, 0},
      {"box beside the clip", u"far away", "Tahoma", 12, 0, 200, 30, {0, 50, 0, 50}, 0, 0, 0},
      {"box above the clip", u"above", "Tahoma", 12, 0, 10, 5, {0, W - 1, 20, 50}, 0, 0, 0},
      {"origin moved", u"moved", "Tahoma", 12, 0, 5, 10, {0, W - 1, 0, H - 1}, 30, 20, 0},
      {"flipped y", u"flipped", "Tahoma", 12, 0, 5, -40, {0, W - 1, 0, H - 1}, 0, 0, 1},
      {"stops at a zero", std::u16string(u"cut\0hidden", 10), "Tahoma", 16, 0, 2, 30,
       {0, W - 1, 0, H - 1}, 0, 0, 0},
      {"empty text", u"", "Tahoma", 16, 0, 2, 30, {5, 70, 5, 30}, 0, 0, 0},
      {"height 0", u"nothing", "Tahoma", 0, 0, 2, 30, {5, 70, 5, 30}, 0, 0, 0},
      {"spaces only", u"    ", "Tahoma", 16, 0, 2, 30, {0, W - 1, 0, H - 1}, 0, 0, 0},
      {"empty clip", u"none", "Tahoma", 16, 0, 2, 30, {50, 40, 0, H - 1}, 0, 0, 0},
  };
  // Grey on grey runs keep level bytes; one channel off keeps pixels.
  const uint32_t colors[][2] = {{0x000000, 0xFFC0C0C0}, {0xFF0000, 0xFF0000FF},
                                {0xFFFFFF, 0xFF000000}, {0x808080, 0xFFFFFFFF},
                                {0x000000, 0xFFC0C0C1}, {0x010000, 0xFFC0C0C0}};
  for (const run_case& k : cases)
    for (const auto& [fg, bg] : colors) {
      SCOPED_TRACE(k.name);
      std::vector<uint32_t> plain = pattern(W, H), fused = plain;
      canvas a, b;
      init_canvas(a, plain, W, H);
      init_canvas(b, fused, W, H);
      for (canvas* c : {&a, &b}) {
        c->clip = k.clip;
        c->origin_x = k.origin_x;
        c->origin_y = k.origin_y;
        c->flip_y = k.flip_y;
      }
      for (int32_t y = k.clip.y_min; y <= k.clip.y_max; y++)
        for (int32_t x = k.clip.x_min; x <= k.clip.x_max; x++) plain[size_t(y) * W + x] = bg;
      const int32_t want = draw_canvas_wide_text(a, k.text, k.face, k.height, k.x, k.y, fg, k.style);
      // Twice: the second one comes from the cache of blended runs.
      for (int pass = 0; pass < 2; pass++) {
        const int32_t got =
            draw_canvas_text_run(b, k.text, k.face, k.height, k.x, k.y, fg, k.style, bg);
        if (k.clip.x_min <= k.clip.x_max) {
          EXPECT_EQ(got, want);
        }
        ASSERT_EQ(plain, fused) << "pass " << pass;
      }
    }
}

TEST(TextRun, TheSameTextOverAnotherBackgroundIsBlendedAnew) {
  std::vector<uint32_t> one(80 * 30), two(80 * 30);
  canvas a, b;
  init_canvas(a, one, 80, 30);
  init_canvas(b, two, 80, 30);
  draw_canvas_text_run(a, u"Item 7", "Tahoma", 16, 2, 20, 0x000000, 0, 0xFFFFFFFF);
  draw_canvas_text_run(b, u"Item 7", "Tahoma", 16, 2, 20, 0x000000, 0, 0xFF808080);
  size_t grey = 0, anti_aliased = 0;
  for (size_t i = 0; i < two.size(); i++) {
    grey += two[i] == 0xFF808080 ? 1 : 0;
    anti_aliased += (one[i] != 0xFFFFFFFF && one[i] != 0xFF000000) ? 1 : 0;
    EXPECT_NE(two[i], 0xFFFFFFFF) << i;
  }
  EXPECT_GT(grey, 1000u);
  EXPECT_GT(anti_aliased, 0u);
}

// Each run differs from the first in one part of what the cache finds it
// by; painted after the first is cached, each must still be its own picture.
TEST(TextRun, TheCacheKeepsRunsApartByEveryPartOfTheirKey) {
  constexpr int32_t W = 140, H = 40;
  struct key_case {
    const char* name;
    std::u16string text;
    const char* face;
    int32_t height, style;
    uint32_t fg, bg;
    bool looks_different;  // both faces may map to one font file
  };
  const key_case first{"first", u"Item 17", "Tahoma", 16, 0, 0x000000, 0xFFC0C0C0, true};
  const key_case cases[] = {
      first,
      {"another face", u"Item 17", "Microsoft Sans Serif", 16, 0, 0x000000, 0xFFC0C0C0, false},
      {"another height", u"Item 17", "Tahoma", 17, 0, 0x000000, 0xFFC0C0C0, true},
      {"another style", u"Item 17", "Tahoma", 16, 4, 0x000000, 0xFFC0C0C0, true},
      {"another colour", u"Item 17", "Tahoma", 16, 0, 0x0000FF, 0xFFC0C0C0, true},
      {"another background", u"Item 17", "Tahoma", 16, 0, 0x000000, 0xFFC0C0C1, true},
      {"a shorter text", u"Item 1", "Tahoma", 16, 0, 0x000000, 0xFFC0C0C0, true},
      {"a longer text", u"Item 177", "Tahoma", 16, 0, 0x000000, 0xFFC0C0C0, true},
      {"its first word changed", u"Itex 17", "Tahoma", 16, 0, 0x000000, 0xFFC0C0C0, true},
      {"its last letter changed", u"Item 18", "Tahoma", 16, 0, 0x000000, 0xFFC0C0C0, true},
      {"eight letters", u"Item 1 7", "Tahoma", 16, 0, 0x000000, 0xFFC0C0C0, true},
  };
  auto paint = [&](const key_case& k, bool run) {
    std::vector<uint32_t> p = pattern(W, H);
    canvas c;
    init_canvas(c, p, W, H);
    if (run) {
      draw_canvas_text_run(c, k.text, k.face, k.height, 3, 30, k.fg, k.style, k.bg);
    } else {
      std::fill(p.begin(), p.end(), k.bg);
      draw_canvas_wide_text(c, k.text, k.face, k.height, 3, 30, k.fg, k.style);
    }
    return p;
  };
  const std::vector<uint32_t> first_picture = paint(first, false);
  for (const key_case& k : cases) {
    SCOPED_TRACE(k.name);
    paint(first, true);
    const std::vector<uint32_t> want = paint(k, false);
    if (k.looks_different && &k != &cases[0]) {
      EXPECT_NE(want, first_picture);
    }
    for (int pass = 0; pass < 2; pass++) EXPECT_EQ(paint(k, true), want) << "pass " << pass;
  }
}

TEST(WideFill, SetsExactlyTheCountAtEveryAlignment) {
  std::vector<uint32_t> row(80);
  for (size_t start = 0; start < 8; start++)
    for (size_t count = 0; count <= 64; count++) {
      std::fill(row.begin(), row.end(), 0x55555555u);
      fill_canvas_pixels(row.data() + start, count, 0xFF102030u);
      for (size_t i = 0; i < row.size(); i++)
        ASSERT_EQ(row[i], i >= start && i < start + count ? 0xFF102030u : 0x55555555u)
            << start << " " << count << " " << i;
    }
}

TEST(PixelCopy, CopiesExactlyTheCountAtEveryAlignment) {
  std::vector<uint32_t> row(80), source(80);
  for (size_t i = 0; i < source.size(); i++) source[i] = 0xFF000000u + static_cast<uint32_t>(i);
  for (size_t start = 0; start < 8; start++)
    for (size_t from = 0; from < 4; from++)
      for (size_t count = 0; count <= 64; count++) {
        std::fill(row.begin(), row.end(), 0x55555555u);
        copy_canvas_pixels(row.data() + start, source.data() + from, count);
        for (size_t i = 0; i < row.size(); i++)
          ASSERT_EQ(row[i], i >= start && i < start + count ? source[i - start + from] : 0x55555555u)
              << start << " " << from << " " << count << " " << i;
      }
}

TEST(GreyExpansion, SetsExactlyTheCountAtEveryAlignment) {
  std::vector<uint32_t> row(90);
  std::vector<uint8_t> levels(90);
  for (size_t i = 0; i < levels.size(); i++) levels[i] = static_cast<uint8_t>(255 - 37 * i);
  for (size_t start = 0; start < 8; start++)
    for (size_t from = 0; from < 4; from++)
      for (size_t count = 0; count <= 70; count++) {
        std::fill(row.begin(), row.end(), 0x55555555u);
        expand_grey_pixels(row.data() + start, levels.data() + from, count);
        for (size_t i = 0; i < row.size(); i++) {
          const bool set = i >= start && i < start + count;
          const uint32_t level = set ? levels[i - start + from] : 0;
          ASSERT_EQ(row[i], set ? 0xFF000000u | level * 0x010101u : 0x55555555u)
              << start << " " << from << " " << count << " " << i;
        }
      }
}

TEST(LineStack, EqualsOneLineAtATime) {
  constexpr int32_t W = 50, H = 40;
  struct stack_case {
    int32_t x1, y1, x2, y2, count;
    canvas_clip clip;
    int32_t origin_x, origin_y;
    uint8_t flip_x, flip_y;
  };
  const canvas_clip all{0, W - 1, 0, H - 1};
  const stack_case cases[] = {
      {5, 20, 15, 30, 4, all, 0, 0, 0, 0},   {15, 30, 40, 6, 4, all, 0, 0, 0, 0},
      {40, 6, 15, 30, 12, all, 0, 0, 0, 0},  {3, 3, 45, 9, 7, all, 0, 0, 0, 0},
      {20, 2, 24, 30, 5, all, 0, 0, 0, 0},   {30, 5, 10, 8, 1, all, 0, 0, 0, 0},
      {8, 8, 8, 8, 3, all, 0, 0, 0, 0},      {5, 20, 45, 30, 9, {10, 30, 22, 33}, 0, 0, 0, 0},
      {-10, 5, 60, 35, 6, all, 0, 0, 0, 0},  {5, 20, 15, 30, 4, all, 10, 3, 0, 0},
      {5, 20, 15, 30, 4, all, 40, 38, 1, 1}, {5, 30, 40, 36, 8, all, 0, 0, 0, 0},
      {5, 20, 15, 30, 0, all, 0, 0, 0, 0},
  };
  for (const stack_case& k : cases)
    for (bool include_end : {false, true}) {
      SCOPED_TRACE(testing::Message() << k.x1 << "," << k.y1 << " " << k.x2 << "," << k.y2
                                      << " x" << k.count << " end " << include_end);
      std::vector<uint32_t> one(W * H, 0x11111111u), stacked = one;
      canvas a, b;
      init_canvas(a, one, W, H);
      init_canvas(b, stacked, W, H);
      for (canvas* c : {&a, &b}) {
        c->clip = k.clip;
        c->origin_x = k.origin_x;
        c->origin_y = k.origin_y;
        c->flip_x = k.flip_x;
        c->flip_y = k.flip_y;
      }
      for (int32_t i = 0; i < k.count; i++)
        draw_canvas_line(a, k.x1, k.y1 + i, k.x2, k.y2 + i, 0xFF0000FFu, 1, include_end);
      draw_canvas_line_stack(b, k.x1, k.y1, k.x2, k.y2, 0xFF0000FFu, k.count, include_end);
      ASSERT_EQ(one, stacked);
    }
}

}  // namespace

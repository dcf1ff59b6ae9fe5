// A text drawn onto a picture outside any dialog (a caption over a video
// frame): measured, placed standing on a row of the picture, and drawn into
// the picture's pixels (0xAARRGGBB, rows top to bottom, as a device-
// independent bitmap holds them). Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "gui/canvas.h"
#include "gui/dialog.h"

// The text's box in pixels: its width and the font's height.
struct text_bitmap_metrics {
  int32_t width = 0, height = 0;
};
// 0 with the metrics, -1 when no font can be opened.
int get_text_bitmap_metrics(std::u16string_view text, const font_record& font,
                            text_bitmap_metrics& metrics);

// Where the box goes: from column x with its bottom row on row bottom, cut to
// the picture; empty when nothing of it lies inside.
struct text_bitmap_layout {
  int32_t x = 0, bottom = 0;
  canvas_clip clip{};
  bool empty = true;
};
text_bitmap_layout layout_text_bitmap(const text_bitmap_metrics& metrics, int32_t picture_width,
                                      int32_t picture_height, int32_t x, int32_t bottom);

// Draws the text where the layout put it, in the font's colour; the pixels
// outside the box's clip keep theirs. The width drawn, 0 when the layout is
// empty, -1 when no font can be opened. A pixel count other than width x
// height is a programming error and stops.
int32_t render_text_to_dib(std::span<uint32_t> pixels, int32_t width, int32_t height,
                           const text_bitmap_layout& layout, std::u16string_view text,
                           const font_record& font);

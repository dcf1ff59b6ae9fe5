// The painters' primitives on a canvas: bevels from their segment tables,
// focus dots and the 7-5-3-1 arrows. Colours are the controls' slot colours
// (0x00BBGGRR, red in the low byte); the canvas gets opaque 0xAARRGGBB.
#pragma once

#include <cstdint>

#include "gui/canvas.h"

enum bevel_kind : int32_t {
  BEVEL_RAISED,
  BEVEL_SUNKEN,
  BEVEL_FLAT,
  BEVEL_BUTTON_UP,
  BEVEL_BUTTON_DOWN,
};

// A slot colour as a canvas pixel.
uint32_t slot_pixel(int32_t color);

// Fills (x, y, w, h) with a colour.
void fill_rect_color(canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, int32_t color);

// The bevel around (x, y, w, h) at the UI scale: one-pixel lines at scale 1,
// n-pixel bars above. When slot 0 is brighter than slot 5 (as numbers) the
// slots are swapped (s -> 5 - s), so light-on-dark sets work as well.
void draw_bevel(canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, bevel_kind kind,
                const int32_t colors[6]);

// The part of (x, y, w, h) as [left, right) x [top, bottom) that the bevel
// leaves as it is: a painter may keep what it draws under the bevel inside
// it, the bevel paints every pixel outside it. The whole rectangle for the
// flat and raised kinds and for a box under 4n a side.
struct bevel_inner {
  int32_t left, top, right, bottom;
};
bevel_inner bevel_inside(int32_t x, int32_t y, int32_t w, int32_t h, bevel_kind kind);

// Every other pixel round the rectangle inset by 2n, in slot 0.
void draw_focus_dots(canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, const int32_t colors[6]);

// Arrows of 7, 5, 3 and 1 pixels centred in the box, not scaled; d = +1
// points down (right), -1 up (left).
void draw_arrow_vertical(canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, int32_t d,
                         const int32_t colors[6]);
void draw_arrow_horizontal(canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, int32_t d,
                           const int32_t colors[6]);

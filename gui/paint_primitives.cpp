// Bevel tables and the small marks of the control painters.
#include "gui/paint_primitives.h"

#include <algorithm>
#include <cstring>

#include "gui/ui_scale.h"

namespace {

struct bevel_segment {
  int16_t slot;
  int8_t x1, y1, x2, y2;  // negative: from the far edge
};

struct bevel_table {
  const bevel_segment* segments;
  int count;
};

constexpr bevel_segment RAISED[] = {{4, 0, 0, 0, -2},   {4, 1, 0, -2, 0},   {5, 1, 1, 1, -3},
                                    {5, 2, 1, -3, 1},   {1, -2, 1, -2, -2}, {1, 1, -2, -3, -2},
                                    {0, 0, -1, -1, -1}, {0, -1, 0, -1, -2}};
constexpr bevel_segment SUNKEN[] = {{1, 0, 0, 0, -2},   {1, 1, 0, -2, 0},   {0, 1, 1, 1, -3},
                                    {0, 2, 1, -3, 1},   {4, -2, 1, -2, -2}, {4, 1, -2, -3, -2},
                                    {5, 0, -1, -1, -1}, {5, -1, 0, -1, -2}};
constexpr bevel_segment FLAT[] = {
    {0, 0, 0, 0, -1}, {0, 1, 0, -1, 0}, {0, 1, -1, -1, -1}, {0, -1, 1, -1, -2}};
constexpr bevel_segment BUTTON_UP[] = {{5, 0, 0, -2, 0},   {5, 0, 1, 0, -2},  {1, 1, -2, -2, -2},
                                       {1, -2, 1, -2, -3}, {0, 0, -1, -1, -1}, {0, -1, 0, -1, -2}};
constexpr bevel_segment BUTTON_DOWN[] = {{0, 0, 0, -2, 0},  {0, 0, 1, 0, -2},   {1, 1, 1, 1, -2},
                                         {1, 2, 1, -2, 1},  {5, 0, -1, -1, -1}, {5, -1, 0, -1, -2}};

constexpr bevel_table BEVELS[] = {{RAISED, 8}, {SUNKEN, 8}, {FLAT, 4}, {BUTTON_UP, 6},
                                  {BUTTON_DOWN, 6}};

// Fills [x1, x2) x [y1, y2) inside the clip.
void fill(canvas& c, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t pixel) {
  x1 = std::max(x1, c.clip.x_min);
  y1 = std::max(y1, c.clip.y_min);
  x2 = std::min(x2, c.clip.x_max + 1);
  y2 = std::min(y2, c.clip.y_max + 1);
  if (x2 <= x1 || y2 <= y1) return;
  const size_t count = static_cast<size_t>(x2 - x1), stride = static_cast<size_t>(c.width);
  uint32_t* out = c.pixels.data() + static_cast<size_t>(y1) * stride + x1;
  uint32_t* const end = out + static_cast<size_t>(y2 - y1) * stride;
  // A bevel's sides are columns n pixels wide: at scales 1 and 2 one store a row.
  if (count == 1) {
    for (; out != end; out += stride) *out = pixel;
  } else if (count == 2) {
    const uint64_t two = pixel * 0x0000000100000001u;
    for (; out != end; out += stride) memcpy(out, &two, sizeof two);
  } else {
    for (; out != end; out += stride) fill_canvas_pixels(out, count, pixel);
  }
}

void dot(canvas& c, int32_t x, int32_t y, uint32_t pixel) { fill(c, x, y, x + 1, y + 1, pixel); }

}  // namespace

uint32_t slot_pixel(int32_t color) {
  uint32_t v = static_cast<uint32_t>(color);
  return 0xFF000000 | ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

void fill_rect_color(canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, int32_t color) {
  fill(c, x, y, x + w, y + h, slot_pixel(color));
}

void draw_bevel(canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, bevel_kind kind,
                const int32_t colors[6]) {
  const bevel_table& t = BEVELS[kind];
  bool inverted = static_cast<uint32_t>(colors[0]) > static_cast<uint32_t>(colors[5]);
  int32_t n = ui_scale();
  for (int i = 0; i < t.count; i++) {
    const bevel_segment& s = t.segments[i];
    uint32_t pixel = slot_pixel(colors[inverted ? 5 - s.slot : s.slot]);
    auto at_x = [&](int32_t v) { return v < 0 ? v * n + w : v * n; };
    auto at_y = [&](int32_t v) { return v < 0 ? v * n + h : v * n; };
    // At n = 1 the one-pixel line includes its end point; above, each point is an n x n block.
    fill(c, x + at_x(s.x1), y + at_y(s.y1), x + at_x(s.x2) + n, y + at_y(s.y2) + n, pixel);
  }
}

bevel_inner bevel_inside(int32_t x, int32_t y, int32_t w, int32_t h, bevel_kind kind) {
  const int32_t n = ui_scale();
  if (w < 4 * n || h < 4 * n) return {x, y, x + w, y + h};
  switch (kind) {
    case BEVEL_SUNKEN:  // two rings of n
      return {x + 2 * n, y + 2 * n, x + w - 2 * n, y + h - 2 * n};
    case BEVEL_BUTTON_UP:  // one ring, and a second one right and below
      return {x + n, y + n, x + w - 2 * n, y + h - 2 * n};
    case BEVEL_BUTTON_DOWN:  // one ring, and a second one left and above
      return {x + 2 * n, y + 2 * n, x + w - n, y + h - n};
    default:
      return {x, y, x + w, y + h};
  }
}

namespace {

// One edge of the focus walk: length steps from (sx, sy) by (dx, dy), a dot
// on every step whose walk index (first + i) is even. Only the steps inside
// the clip are visited, so a huge rectangle costs no more than the canvas.
void focus_edge(canvas& c, int64_t sx, int64_t sy, int dx, int dy, int64_t length, int64_t first,
                uint32_t pixel) {
  if (length <= 0) return;
  int64_t lo = 0, hi = length - 1;
  auto keep = [&](int64_t start, int d, int64_t min, int64_t max) {
    if (d == 0) {
      if (start < min || start > max) hi = -1;
      return;
    }
    // start + i * d within [min, max]
    int64_t a = d > 0 ? min - start : start - max;
    int64_t b = d > 0 ? max - start : start - min;
    lo = std::max(lo, a);
    hi = std::min(hi, b);
  };
  keep(sx, dx, c.clip.x_min, c.clip.x_max);
  keep(sy, dy, c.clip.y_min, c.clip.y_max);
  for (int64_t i = lo; i <= hi; i++)
    if (((first + i) & 1) == 0) dot(c, int32_t(sx + i * dx), int32_t(sy + i * dy), pixel);
}

}  // namespace

void draw_focus_dots(canvas& c, int32_t x, int32_t y, int32_t w, int32_t h,
                     const int32_t colors[6]) {
  const int64_t n2 = scale_length(2);
  const uint32_t pixel = slot_pixel(colors[0]);
  // The walk goes right along the top, down the right side, back along the
  // bottom and up the left side, drawing every other step.
  const int64_t across = std::max<int64_t>(0, int64_t(w) - 2 * n2);
  const int64_t down = std::max<int64_t>(0, int64_t(h) - 2 * n2);
  const int64_t left = int64_t(x) + n2, top = int64_t(y) + n2;
  focus_edge(c, left, top, 1, 0, across, 0, pixel);
  focus_edge(c, left + across, top, 0, 1, down, across, pixel);
  focus_edge(c, left + across, top + down, -1, 0, across, across + down, pixel);
  focus_edge(c, left, top + down, 0, -1, down, 2 * across + down, pixel);
}

void draw_arrow_vertical(canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, int32_t d,
                         const int32_t colors[6]) {
  const uint32_t pixel = slot_pixel(colors[0]);
  int32_t cx = x + w / 2, cy = y + h / 2;
  for (int32_t k = 3; k >= 0; k--) {
    int32_t r = cy - (k - 2) * d;
    if (r >= y + h) r = y + h - 1;
    fill(c, std::max(cx - k, x), r, std::min(cx + k + 1, x + w - 1), r + 1, pixel);
  }
}

void draw_arrow_horizontal(canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, int32_t d,
                           const int32_t colors[6]) {
  const uint32_t pixel = slot_pixel(colors[0]);
  int32_t cx = x + w / 2, cy = y + h / 2;
  for (int32_t k = 3; k >= 0; k--) {
    int32_t col = cx - (k - 2) * d;
    if (col >= x + w) col = x + w - 1;
    fill(c, col, std::max(cy - k, y), col + 1, std::min(cy + k + 1, y + h - 1), pixel);
  }
}

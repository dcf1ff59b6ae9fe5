// Lines (Bresenham with spans across for thick lines), discs (midpoint
// circle as spans), segment clipping by halving, and image copies.
#include "gui/canvas.h"

#include <algorithm>
#include <cstdlib>

#include "core/fatal.h"

namespace {

void map_point(const canvas& c, int32_t& x, int32_t& y) {
  x = c.origin_x + (c.flip_x ? -x : x);
  y = c.origin_y + (c.flip_y ? -y : y);
}

bool inside(const canvas_clip& k, int32_t x, int32_t y) {
  return x >= k.x_min && x <= k.x_max && y >= k.y_min && y <= k.y_max;
}

// The row span x1..x2 at y, cut to the clip rectangle.
void row_span(canvas& c, int32_t x1, int32_t x2, int32_t y, uint32_t color) {
  if (y < c.clip.y_min || y > c.clip.y_max) return;
  x1 = std::max(x1, c.clip.x_min);
  x2 = std::min(x2, c.clip.x_max);
  if (x2 >= x1)
    fill_canvas_pixels(c.pixels.data() + static_cast<size_t>(y) * c.width + x1,
                       static_cast<size_t>(x2 - x1 + 1), color);
}

void column_span(canvas& c, int32_t x, int32_t y1, int32_t y2, uint32_t color) {
  if (x < c.clip.x_min || x > c.clip.x_max) return;
  y1 = std::max(y1, c.clip.y_min);
  y2 = std::min(y2, c.clip.y_max);
  for (int32_t y = y1; y <= y2; y++) c.pixels[static_cast<size_t>(y) * c.width + x] = color;
}

int outcode(const canvas_clip& k, int32_t x, int32_t y) {
  return (x < k.x_min ? 1 : 0) | (x > k.x_max ? 2 : 0) | (y < k.y_min ? 4 : 0) |
         (y > k.y_max ? 8 : 0);
}

// Moves the outside end b towards the inside end a by halving until the
// two meet; b becomes the last inside point.
void pull_inside(int32_t ax, int32_t ay, int32_t& bx, int32_t& by, const canvas_clip& k) {
  int32_t ox = bx, oy = by;  // outside
  for (;;) {
    int32_t mx = ax + ((ox - ax) >> 1), my = ay + ((oy - ay) >> 1);
    if ((mx == ax && my == ay) || (mx == ox && my == oy)) break;
    if (inside(k, mx, my)) {
      ax = mx;
      ay = my;
    } else {
      ox = mx;
      oy = my;
    }
  }
  bx = ax;
  by = ay;
}

// A point of the segment inside the clip rectangle, by halving; only the
// halves that are not wholly beside the rectangle are searched.
bool find_inside(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const canvas_clip& k,
                 int32_t& mx, int32_t& my) {
  if (outcode(k, x1, y1) & outcode(k, x2, y2)) return false;
  mx = x1 + ((x2 - x1) >> 1);
  my = y1 + ((y2 - y1) >> 1);
  if (inside(k, mx, my)) return true;
  if (std::abs(x2 - x1) <= 1 && std::abs(y2 - y1) <= 1) return false;
  int32_t px = mx, py = my;
  return find_inside(x1, y1, px, py, k, mx, my) || find_inside(px, py, x2, y2, k, mx, my);
}

}  // namespace

void init_canvas(canvas& c, std::span<uint32_t> pixels, int32_t width, int32_t height) {
  fatal_check(width >= 0 && height >= 0 &&
                  pixels.size() == static_cast<size_t>(width) * static_cast<size_t>(height),
              "init_canvas with a pixel buffer of another size");
  c = {};
  c.pixels = pixels;
  c.width = width;
  c.height = height;
  c.clip = {0, width - 1, 0, height - 1};
}

int clip_canvas_segment(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2,
                        const canvas_clip& clip) {
  int a = outcode(clip, x1, y1), b = outcode(clip, x2, y2);
  if (a & b) return -1;
  if (a == 0 && b == 0) return 0;
  if (a != 0 && b != 0) {
    // Both ends outside: an inside point found by halving anchors both pulls.
    int32_t mx, my;
    if (!find_inside(x1, y1, x2, y2, clip, mx, my)) return -1;
    pull_inside(mx, my, x1, y1, clip);
    pull_inside(mx, my, x2, y2, clip);
    return 0;
  }
  if (a != 0) pull_inside(x2, y2, x1, y1, clip);
  if (b != 0) pull_inside(x1, y1, x2, y2, clip);
  return 0;
}

void draw_canvas_disc(canvas& c, int32_t x, int32_t y, int32_t size, uint32_t color) {
  if (size < 1) return;
  int32_t r = size - 1;
  int32_t dx = 0, dy = r;
  int32_t d = (5 - 4 * r) >> 2;
  while (dx <= dy) {
    row_span(c, x - dx, x + dx, y + dy, color);
    row_span(c, x - dx, x + dx, y - dy, color);
    row_span(c, x - dy, x + dy, y + dx, color);
    row_span(c, x - dy, x + dy, y - dx, color);
    if (d < 0) {
      d += 2 * dx + 3;
    } else {
      d += 2 * (dx - dy) + 5;
      dy--;
    }
    dx++;
  }
}

namespace {

// The Bresenham walk from (x1, y1) to (x2, y2): steps + 1 points, one step
// along the longer axis each, and one along the shorter as the error passes.
struct line_walk {
  int32_t x, y, dx, dy, sx, sy, steps, err;
  bool horizontal;

  line_walk(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
      : x(x1), y(y1), dx(std::abs(x2 - x1)), dy(std::abs(y2 - y1)), sx(x1 < x2 ? 1 : -1),
        sy(y1 < y2 ? 1 : -1), steps(0), err(0), horizontal(dx >= dy) {
    steps = horizontal ? dx : dy;
    err = horizontal ? 2 * dy - dx : 2 * dx - dy;
  }

  void step() {
    if (horizontal) {
      if (err > 0) {
        y += sy;
        err -= 2 * dx;
      }
      err += 2 * dy;
      x += sx;
    } else {
      if (err > 0) {
        x += sx;
        err -= 2 * dy;
      }
      err += 2 * dx;
      y += sy;
    }
  }
};

}  // namespace

void draw_canvas_line(canvas& c, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color,
                      int32_t width, bool include_end) {
  if (width < 1) return;
  map_point(c, x1, y1);
  map_point(c, x2, y2);
  if (clip_canvas_segment(x1, y1, x2, y2, c.clip) != 0) return;
  int32_t a = (width - 1) >> 1, b = (width - 1) - a;
  draw_canvas_disc(c, x1, y1, a, color);
  line_walk w(x1, y1, x2, y2);
  for (int32_t i = 0; i <= w.steps; i++) {
    if (i == w.steps && !include_end) break;
    if (width == 1) {
      // Both ends lie in the clip and the walk stays in their bounding box.
      c.pixels[static_cast<size_t>(w.y) * c.width + w.x] = color;
    } else if (w.horizontal) {
      column_span(c, w.x, w.y - a, w.y + b, color);
    } else {
      row_span(c, w.x - a, w.x + b, w.y, color);
    }
    w.step();
  }
  draw_canvas_disc(c, x2, y2, a, color);
}

void draw_canvas_line_stack(canvas& c, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            uint32_t color, int32_t count, bool include_end) {
  if (count < 1) return;
  int32_t a1 = x1, b1 = y1, a2 = x2, b2 = y2, c1 = x1, d1 = y1 + count - 1, c2 = x2,
          d2 = y2 + count - 1;
  map_point(c, a1, b1);
  map_point(c, a2, b2);
  map_point(c, c1, d1);
  map_point(c, c2, d2);
  // Flipped, or any line cut by the clip: one line at a time.
  if (c.flip_x || c.flip_y || !inside(c.clip, a1, b1) || !inside(c.clip, a2, b2) ||
      !inside(c.clip, c1, d1) || !inside(c.clip, c2, d2)) {
    for (int32_t i = 0; i < count; i++)
      draw_canvas_line(c, x1, y1 + i, x2, y2 + i, color, 1, include_end);
    return;
  }
  // The lines are the first one moved down: its walk with a column a step.
  // The picture read once: the compiler must assume a pixel store could change it.
  uint32_t* const pixels = c.pixels.data();
  const size_t stride = static_cast<size_t>(c.width);
  line_walk w(a1, b1, a2, b2);
  for (int32_t i = 0; i <= w.steps; i++) {
    if (i == w.steps && !include_end) break;
    uint32_t* p = pixels + static_cast<size_t>(w.y) * stride + w.x;
    int32_t k = 0;
    for (; k + 4 <= count; k += 4, p += 4 * stride) {
      p[0] = color;
      p[stride] = color;
      p[2 * stride] = color;
      p[3 * stride] = color;
    }
    for (; k < count; k++, p += stride) *p = color;
    w.step();
  }
}

void draw_canvas_image(canvas& c, int32_t x, int32_t y, std::span<const uint32_t> source,
                       int32_t source_width, int32_t source_height, int32_t sx, int32_t sy,
                       int32_t w, int32_t h, bool skip) {
  if (skip) return;
  fatal_check(source_width >= 0 && source_height >= 0 &&
                  source.size() == static_cast<size_t>(source_width) * source_height,
              "draw_canvas_image with a source of another size");
  map_point(c, x, y);
  if (x < c.clip.x_min) {
    int32_t cut = c.clip.x_min - x;
    w -= cut;
    sx += cut;
    x = c.clip.x_min;
  }
  if (y < c.clip.y_min) {
    int32_t cut = c.clip.y_min - y;
    h -= cut;
    sy += cut;
    y = c.clip.y_min;
  }
  if (w <= 0 || h <= 0 || x > c.clip.x_max || y > c.clip.y_max) return;
  sx = std::clamp(sx, 0, source_width);
  sy = std::clamp(sy, 0, source_height);
  w = std::min({w, source_width - sx, c.clip.x_max - x + 1});
  h = std::min({h, source_height - sy, c.clip.y_max - y + 1});
  for (int32_t row = 0; row < h; row++) {
    const uint32_t* from = source.data() + static_cast<size_t>(sy + row) * source_width + sx;
    std::copy(from, from + w, c.pixels.data() + static_cast<size_t>(y + row) * c.width + x);
  }
}

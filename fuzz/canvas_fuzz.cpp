// Random lines, discs, image copies and bevels with any coordinates, clip,
// origin and flips on a canvas inside a guard band: nothing outside the
// canvas is ever written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gui/canvas.h"
#include "gui/paint_primitives.h"
#include "gui/ui_scale.h"

namespace {

struct reader {
  const uint8_t* data;
  size_t size;
  int32_t next() {
    int32_t v = 0;
    size_t n = size < 4 ? size : 4;
    memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
  }
  // Mostly small values near the canvas, sometimes anything.
  int32_t coordinate() {
    int32_t v = next();
    // Beyond 2^28 sums of coordinates could overflow; the painters never see such values.
    return (v & 1) ? v >> 4 : (v >> 1) % 200 - 50;
  }
};

constexpr uint32_t GUARD = 0xDEADBEEF;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reader r{data, size};
  int32_t w = 1 + (r.next() & 63), h = 1 + (r.next() & 63);
  const size_t pad = 64;
  std::vector<uint32_t> memory(pad + size_t(w) * h + pad, GUARD);
  canvas c;
  init_canvas(c, {memory.data() + pad, size_t(w) * h}, w, h);
  std::vector<uint32_t> source(16 * 16, 0xFF00FF00);
  int32_t colors[6] = {0, 0x808080, 0xC0C0C0, 0xC0C0C0, 0xE0E0E0, 0xFFFFFF};
  set_ui_scale(1 + (r.next() & 3));
  while (r.size > 0) {
    switch (r.next() & 7) {
      case 0: {
        // A clip rectangle inside the canvas, in any order of its edges.
        int32_t a = std::abs(r.next() % w), b = std::abs(r.next() % w);
        int32_t d = std::abs(r.next() % h), e = std::abs(r.next() % h);
        c.clip = {a < b ? a : b, a < b ? b : a, d < e ? d : e, d < e ? e : d};
        break;
      }
      case 1:
        c.origin_x = r.coordinate();
        c.origin_y = r.coordinate();
        c.flip_x = r.next() & 1;
        c.flip_y = r.next() & 1;
        break;
      case 2: {
        int32_t x1 = r.coordinate(), y1 = r.coordinate(), x2 = r.coordinate(), y2 = r.coordinate();
        draw_canvas_line(c, x1, y1, x2, y2, 0xFFFF0000, r.next() % 12, r.next() & 1);
        break;
      }
      case 3: {
        int32_t x = r.coordinate(), y = r.coordinate();
        draw_canvas_disc(c, x, y, r.next() % 40, 0xFF0000FF);
        break;
      }
      case 4: {
        int32_t x = r.coordinate(), y = r.coordinate(), sx = r.coordinate(), sy = r.coordinate();
        int32_t iw = r.coordinate(), ih = r.coordinate();
        draw_canvas_image(c, x, y, source, 16, 16, sx, sy, iw, ih, false);
        break;
      }
      case 5: {
        int32_t x = r.coordinate(), y = r.coordinate(), bw = r.coordinate(), bh = r.coordinate();
        draw_bevel(c, x, y, bw, bh, static_cast<bevel_kind>(std::abs(r.next() % 5)), colors);
        draw_focus_dots(c, x, y, bw, bh, colors);
        break;
      }
      default: {
        int32_t x = r.coordinate(), y = r.coordinate(), bw = r.coordinate(), bh = r.coordinate();
        draw_arrow_vertical(c, x, y, bw, bh, (r.next() & 1) ? 1 : -1, colors);
        draw_arrow_horizontal(c, x, y, bw, bh, (r.next() & 1) ? 1 : -1, colors);
        break;
      }
    }
  }
  for (size_t i = 0; i < pad; i++)
    if (memory[i] != GUARD || memory[memory.size() - 1 - i] != GUARD) abort();
  return 0;
}

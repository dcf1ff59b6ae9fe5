// Text on a canvas: the text box is rendered by FreeType and blended over
// the picture under it, each touched pixel made opaque. One lock guards the
// shared font faces for the whole call, so any thread may draw text.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "gui/canvas.h"
#include "gui/fonts.h"

namespace {

std::mutex canvas_text_lock;

uint32_t blend(uint32_t under, uint32_t rgb, uint32_t cover) {
  uint32_t out = 0xFF000000;
  for (int shift = 0; shift < 24; shift += 8) {
    uint32_t a = (under >> shift) & 0xFF, b = (rgb >> shift) & 0xFF;
    out |= ((a * (255 - cover) + b * cover + 127) / 255) << shift;
  }
  return out;
}

}  // namespace

int32_t draw_canvas_wide_text(canvas& c, std::u16string_view text, const char* face,
                              int32_t height, int32_t x, int32_t y, uint32_t color,
                              int32_t style) {
  x = c.origin_x + (c.flip_x ? -x : x);
  y = c.origin_y + (c.flip_y ? -y : y);
  text = text.substr(0, text.find(u'\0'));
  if (height < 1 || text.empty()) return 0;
  font_record font{};
  strncpy(font.face, face, sizeof font.face - 1);
  font.height = height;
  font.style = style;
  std::lock_guard lock(canvas_text_lock);
  int32_t width = 0;
  std::vector<uint8_t> coverage;
  if (render_font_text(font, text, width, coverage) != 0) return -1;
  // The box: x .. x + width - 1, y - (height - 1) .. y, cut to the clip.
  const int32_t top = y - (height - 1);
  const int32_t x0 = std::max(x, c.clip.x_min), x1 = std::min(x + width - 1, c.clip.x_max);
  const int32_t y0 = std::max(top, c.clip.y_min), y1 = std::min(y, c.clip.y_max);
  const uint32_t rgb = color & 0xFFFFFF;
  for (int32_t py = y0; py <= y1; py++)
    for (int32_t px = x0; px <= x1; px++) {
      uint32_t& p = c.pixels[static_cast<size_t>(py) * c.width + px];
      const uint32_t cover = coverage[static_cast<size_t>(py - top) * width + (px - x)];
      // The two ends of the blend, exactly as blend gives them.
      p = cover == 0 ? p | 0xFF000000 : cover == 255 ? rgb | 0xFF000000 : blend(p, rgb, cover);
    }
  return width;
}

int32_t draw_canvas_text(canvas& c, const char* text, const char* face, int32_t height, int32_t x,
                         int32_t y, uint32_t color, int32_t style) {
  std::u16string wide;
  for (const char* p = text; *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
  return draw_canvas_wide_text(c, wide, face, height, x, y, color, style);
}

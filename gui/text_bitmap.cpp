// Captions on pictures, with the canvas's text and the toolkit's fonts.
#include "gui/text_bitmap.h"

#include <algorithm>

#include "gui/fonts.h"

int get_text_bitmap_metrics(std::u16string_view text, const font_record& font,
                            text_bitmap_metrics& metrics) {
  text = text.substr(0, text.find(u'\0'));
  metrics = {};
  if (resolve_font_family(font.face, font.style).empty()) return -1;
  metrics.width = text.empty() ? 0 : font_text_width(font, text);
  metrics.height = std::max(font.height, 0);
  return 0;
}

text_bitmap_layout layout_text_bitmap(const text_bitmap_metrics& m, int32_t picture_width,
                                      int32_t picture_height, int32_t x, int32_t bottom) {
  text_bitmap_layout l;
  l.x = x;
  l.bottom = bottom;
  const int64_t top = static_cast<int64_t>(bottom) - (m.height - 1);
  l.clip.x_min = std::max(x, 0);
  l.clip.x_max = static_cast<int32_t>(
      std::min<int64_t>(static_cast<int64_t>(x) + m.width - 1, picture_width - 1));
  l.clip.y_min = static_cast<int32_t>(std::max<int64_t>(top, 0));
  l.clip.y_max = std::min(bottom, picture_height - 1);
  l.empty = m.width < 1 || m.height < 1 || l.clip.x_min > l.clip.x_max ||
            l.clip.y_min > l.clip.y_max;
  return l;
}

int32_t render_text_to_dib(std::span<uint32_t> pixels, int32_t width, int32_t height,
                           const text_bitmap_layout& layout, std::u16string_view text,
                           const font_record& font) {
  canvas c;
  init_canvas(c, pixels, width, height);
  if (layout.empty) return 0;
  c.clip.x_min = std::max(c.clip.x_min, layout.clip.x_min);
  c.clip.x_max = std::min(c.clip.x_max, layout.clip.x_max);
  c.clip.y_min = std::max(c.clip.y_min, layout.clip.y_min);
  c.clip.y_max = std::min(c.clip.y_max, layout.clip.y_max);
  if (c.clip.x_min > c.clip.x_max || c.clip.y_min > c.clip.y_max) return 0;
  const uint32_t bgr = static_cast<uint32_t>(font.color);
  const uint32_t rgb = (bgr & 0xFF) << 16 | (bgr & 0xFF00) | (bgr >> 16 & 0xFF);
  return draw_canvas_wide_text(c, text, font.face, font.height, layout.x, layout.bottom, rgb,
                               font.style);
}

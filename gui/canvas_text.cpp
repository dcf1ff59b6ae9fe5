// Text on a canvas: the text box is rendered by FreeType and blended over
// the picture under it, each touched pixel made opaque. One lock guards the
// shared font faces for the whole call, so any thread may draw text.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

#include "gui/canvas.h"
#include "gui/fonts.h"

namespace {

std::mutex canvas_text_lock;

// Rendered text boxes by font and text: dialogs paint the same labels over
// and over. Bounded by its bytes; emptied whole when full. Under the lock.
struct text_box {
  int32_t width = 0;
  std::vector<uint8_t> coverage;
};
struct text_box_cache {
  std::unordered_map<std::u16string, text_box> boxes;
  size_t bytes = 0;
};
constexpr size_t TEXT_BOX_CACHE_BYTES = 8 << 20;

// The cache key: face, height and style before the text.
void box_key(const font_record& font, std::u16string_view text, std::u16string& key) {
  key.clear();
  for (const char* p = font.face; p < font.face + sizeof font.face && *p; ++p)
    key.push_back(static_cast<unsigned char>(*p));
  key.push_back(0);
  key.push_back(static_cast<char16_t>(font.height & 0xFFFF));
  key.push_back(static_cast<char16_t>(font.height >> 16));
  key.push_back(static_cast<char16_t>(font.style & 0xFFFF));
  key.append(text);
}

const text_box* cached_box(const font_record& font, std::u16string_view text) {
  static text_box_cache cache;
  // Keys are built in place under the lock: no allocation per lookup.
  static std::u16string key;
  box_key(font, text, key);
  auto it = cache.boxes.find(key);
  if (it != cache.boxes.end()) return &it->second;
  text_box box;
  if (render_font_text(font, text, box.width, box.coverage) != 0) return nullptr;
  const size_t size = box.coverage.size() + key.size() * 2 + 64;
  if (cache.bytes + size > TEXT_BOX_CACHE_BYTES) {
    cache.boxes.clear();
    cache.bytes = 0;
  }
  cache.bytes += size;
  return &cache.boxes.emplace(key, std::move(box)).first->second;
}

// Text boxes blended over one background: the run's finished pixels. Only
// each row's inked stretch is kept, the rows one after another in one
// block, so a paint reads no background from the cache and walks it in order.
// When text and background are both grey (three equal channels) every
// blended pixel is grey as well: such a run keeps one level byte a pixel
// instead of four, a quarter of what a paint reads from the cache.
struct text_run_row {
  int32_t from, to;  // columns [from, to) holding anything but the background
  uint32_t offset;   // where the row's stretch starts in pixels
};
struct text_run_pixels {
  int32_t width = 0;
  bool grey = false;
  std::vector<text_run_row> rows;
  std::vector<uint32_t> pixels;  // colour runs
  std::vector<uint8_t> levels;   // grey runs
};

bool is_grey(uint32_t rgb) {
  rgb &= 0xFFFFFF;
  return rgb == (rgb & 0xFF) * 0x010101u;
}
// A run's cache key. A look-up's key points at the caller's face and text,
// so finding a run (every label of every paint) copies nothing; the stored
// key owns its text. Faces are their zero-padded 32 bytes.
struct run_key_view {
  const char* face;
  int32_t height, style;
  uint32_t rgb, background;
  std::u16string_view text;
};
struct run_key {
  char face[sizeof font_record::face];
  int32_t height, style;
  uint32_t rgb, background;
  std::u16string text;
  explicit run_key(const run_key_view& v)
      : height(v.height), style(v.style), rgb(v.rgb), background(v.background), text(v.text) {
    memcpy(face, v.face, sizeof face);
  }
};
run_key_view view_of(const run_key_view& k) { return k; }
run_key_view view_of(const run_key& k) {
  return {k.face, k.height, k.style, k.rgb, k.background, k.text};
}

// Eight bytes a step: the face's four words, the numbers, the text's code
// units four at a time.
struct run_key_hash {
  using is_transparent = void;
  template <class K>
  size_t operator()(const K& key) const {
    const run_key_view k = view_of(key);
    uint64_t h = 0x9E3779B97F4A7C15u;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 0xFF51AFD7ED558CCDu; };
    for (size_t i = 0; i < sizeof font_record::face; i += 8) {
      uint64_t w;
      memcpy(&w, k.face + i, 8);
      mix(w);
    }
    mix(static_cast<uint32_t>(k.height) |
        static_cast<uint64_t>(static_cast<uint32_t>(k.style)) << 32);
    mix(k.rgb | static_cast<uint64_t>(k.background) << 32);
    size_t i = 0;
    for (; i + 4 <= k.text.size(); i += 4) {
      uint64_t w;
      memcpy(&w, k.text.data() + i, 8);
      mix(w);
    }
    uint64_t tail = k.text.size();
    for (; i < k.text.size(); i++) tail = tail << 16 | k.text[i];
    mix(tail);
    return static_cast<size_t>(h ^ h >> 29);
  }
};
struct run_key_equal {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    const run_key_view x = view_of(a), y = view_of(b);
    return x.height == y.height && x.style == y.style && x.rgb == y.rgb &&
           x.background == y.background && x.text == y.text &&
           memcmp(x.face, y.face, sizeof font_record::face) == 0;
  }
};

struct text_run_cache {
  std::unordered_map<run_key, text_run_pixels, run_key_hash, run_key_equal> runs;
  size_t bytes = 0;
};
constexpr size_t TEXT_RUN_CACHE_BYTES = 16 << 20;

uint32_t blend(uint32_t under, uint32_t rgb, uint32_t cover);

// The box's pixels over background; nullptr when no font opens.
const text_run_pixels* cached_run(const font_record& font, std::u16string_view text,
                                  uint32_t rgb, uint32_t background) {
  static text_run_cache cache;
  const run_key_view key{font.face, font.height, font.style, rgb, background, text};
  auto it = cache.runs.find(key);
  if (it != cache.runs.end()) return &it->second;
  const text_box* box = cached_box(font, text);
  if (box == nullptr) return nullptr;
  const uint32_t ink = rgb | 0xFF000000;
  text_run_pixels run;
  run.width = box->width;
  run.grey = is_grey(rgb) && is_grey(background);
  const size_t rows = run.width > 0 ? box->coverage.size() / run.width : 0;
  run.rows.resize(rows);
  uint32_t stored = 0;
  for (size_t row = 0; row < rows; row++) {
    const uint8_t* cover = box->coverage.data() + row * run.width;
    int32_t from = 0, to = run.width;
    while (from < to && cover[from] == 0) from++;
    while (to > from && cover[to - 1] == 0) to--;
    run.rows[row] = {from, to, stored};
    stored += static_cast<uint32_t>(to - from);
    for (int32_t i = from; i < to; i++) {
      const uint32_t k = cover[i];
      const uint32_t pixel = k == 0 ? background : k == 255 ? ink : blend(background, rgb, k);
      if (run.grey)
        run.levels.push_back(static_cast<uint8_t>(pixel));
      else
        run.pixels.push_back(pixel);
    }
  }
  run.pixels.shrink_to_fit();
  run.levels.shrink_to_fit();
  const size_t size = run.pixels.size() * 4 + run.levels.size() + rows * sizeof(text_run_row) +
                      sizeof(run_key) + text.size() * 2 + 64;
  if (cache.bytes + size > TEXT_RUN_CACHE_BYTES) {
    cache.runs.clear();
    cache.bytes = 0;
  }
  cache.bytes += size;
  return &cache.runs.emplace(run_key(key), std::move(run)).first->second;
}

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
  const text_box* box = cached_box(font, text);
  if (box == nullptr) return -1;
  const int32_t width = box->width;
  const int32_t rows = width > 0 ? static_cast<int32_t>(box->coverage.size() / width) : 0;
  // The box: x .. x + width - 1, from y - (height - 1) down, its descenders
  // below y, cut to the clip.
  const int32_t top = y - (height - 1);
  const int32_t x0 = std::max(x, c.clip.x_min), x1 = std::min(x + width - 1, c.clip.x_max);
  const int32_t y0 = std::max(top, c.clip.y_min), y1 = std::min(top + rows - 1, c.clip.y_max);
  const uint32_t rgb = color & 0xFFFFFF;
  const uint32_t ink = rgb | 0xFF000000;
  for (int32_t py = y0; py <= y1; py++) {
    uint32_t* out = c.pixels.data() + static_cast<size_t>(py) * c.width;
    const uint8_t* cover = box->coverage.data() + static_cast<size_t>(py - top) * width;
    for (int32_t px = x0; px <= x1; px++) {
      const uint32_t k = cover[px - x];
      // The two ends of the blend, exactly as blend gives them.
      out[px] = k == 0 ? out[px] | 0xFF000000 : k == 255 ? ink : blend(out[px], rgb, k);
    }
  }
  return width;
}

int32_t draw_canvas_text_run(canvas& c, std::u16string_view text, const char* face, int32_t height,
                             int32_t x, int32_t y, uint32_t color, int32_t style,
                             uint32_t background) {
  const canvas_clip& k = c.clip;
  if (k.x_min > k.x_max || k.y_min > k.y_max) return 0;
  background |= 0xFF000000;
  x = c.origin_x + (c.flip_x ? -x : x);
  y = c.origin_y + (c.flip_y ? -y : y);
  text = text.substr(0, text.find(u'\0'));
  const text_run_pixels* run = nullptr;
  std::unique_lock lock(canvas_text_lock, std::defer_lock);
  if (height >= 1 && !text.empty()) {
    font_record font{};
    strncpy(font.face, face, sizeof font.face - 1);
    font.height = height;
    font.style = style;
    lock.lock();
    run = cached_run(font, text, color & 0xFFFFFF, background);
  }
  // Rows of the clip: the background, with the run's pixels where its box
  // lies. The clip, the picture and the run are read once into locals: the
  // compiler must assume any pixel store could change them.
  const int32_t width = run != nullptr ? run->width : 0, top = y - (height - 1);
  const int32_t left = k.x_min, right = k.x_max, first = k.y_min, last = k.y_max;
  const int32_t x0 = std::max(x, left), x1 = std::min(x + width - 1, right);
  const size_t stride = static_cast<size_t>(c.width);
  const size_t across = static_cast<size_t>(right - left + 1);
  uint32_t* out = c.pixels.data() + static_cast<size_t>(first) * stride + left;
  auto background_rows = [&](int32_t rows) {
    for (; rows > 0; rows--, out += stride) fill_canvas_pixels(out, across, background);
  };
  if (run == nullptr || x0 > x1) {
    background_rows(last - first + 1);
  } else {
    const int32_t rows_of_run = static_cast<int32_t>(run->rows.size());
    const int32_t from = std::max(first, top), to = std::min(last, top + rows_of_run - 1);
    background_rows(std::min(from, last + 1) - first);
    const text_run_row* rows = run->rows.data();
    const uint32_t* pixels = run->pixels.data();
    const uint8_t* levels = run->levels.data();
    const bool grey = run->grey;
    for (int32_t py = from; py <= to; py++, out += stride) {
      // Only the inked stretch of the box is copied; the rest is background.
      const text_run_row r = rows[py - top];
      const int32_t i0 = std::max(x0, x + r.from), i1 = std::min(x1 + 1, x + r.to);
      if (i0 >= i1) {
        fill_canvas_pixels(out, across, background);
        continue;
      }
      fill_canvas_pixels(out, static_cast<size_t>(i0 - left), background);
      const size_t at = r.offset + static_cast<size_t>(i0 - x - r.from);
      if (grey)
        expand_grey_pixels(out + (i0 - left), levels + at, static_cast<size_t>(i1 - i0));
      else
        copy_canvas_pixels(out + (i0 - left), pixels + at, static_cast<size_t>(i1 - i0));
      fill_canvas_pixels(out + (i1 - left), static_cast<size_t>(right - i1 + 1), background);
    }
    background_rows(last - std::max(to, from - 1));
  }
  if (height < 1 || text.empty()) return 0;
  return run != nullptr ? width : -1;
}

int32_t draw_canvas_text(canvas& c, const char* text, const char* face, int32_t height, int32_t x,
                         int32_t y, uint32_t color, int32_t style) {
  std::u16string wide;
  for (const char* p = text; *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
  return draw_canvas_wide_text(c, wide, face, height, x, y, color, style);
}

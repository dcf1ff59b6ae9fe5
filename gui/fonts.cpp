// Font lookup through a font configuration of our own (the machine's font
// folders, our aliases, nothing of the user's settings) and FreeType faces
// kept per face, height and style.
#include "gui/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "core/thread_owner.h"
#include "gui/ui_scale.h"

namespace {

// The aliases pin the system's faces to metric-compatible families.
constexpr const char* FONT_CONFIGURATION = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts</dir>
  <cachedir>/var/cache/fontconfig</cachedir>
  <match target="pattern">
    <test name="family"><string>Tahoma</string></test>
    <edit name="family" mode="assign" binding="strong"><string>Liberation Sans</string></edit>
  </match>
  <match target="pattern">
    <test name="family"><string>Microsoft Sans Serif</string></test>
    <edit name="family" mode="assign" binding="strong"><string>Liberation Sans</string></edit>
  </match>
  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
</fontconfig>
)";

FcConfig* font_config() {
  static FcConfig* config = [] {
    FcConfig* c = FcConfigCreate();
    if (!FcConfigParseAndLoadFromMemory(c, reinterpret_cast<const FcChar8*>(FONT_CONFIGURATION),
                                        FcTrue) ||
        !FcConfigBuildFonts(c)) {
      FcConfigDestroy(c);
      return static_cast<FcConfig*>(nullptr);
    }
    return c;
  }();
  return config;
}

struct resolved {
  std::string family, file;
  int index = 0;
};

// A face name is the family we ask for; only a family of our two is taken,
// anything else is DejaVu Sans.
resolved resolve(const char* face, int32_t style) {
  resolved out;
  FcConfig* config = font_config();
  if (config == nullptr) return out;
  for (const char* family : {face, "DejaVu Sans"}) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(p, FC_WEIGHT, (style & 4) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(p, FC_SLANT, (style & 2) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(config, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern* m = FcFontMatch(config, p, &result);
    FcPatternDestroy(p);
    if (m == nullptr) continue;
    FcChar8 *got_family = nullptr, *file = nullptr;
    int index = 0;
    bool ok = FcPatternGetString(m, FC_FAMILY, 0, &got_family) == FcResultMatch &&
              FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch;
    FcPatternGetInteger(m, FC_INDEX, 0, &index);
    std::string got = ok ? reinterpret_cast<const char*>(got_family) : "";
    if (ok && (got == "Liberation Sans" || got == "DejaVu Sans")) {
      out = {got, reinterpret_cast<const char*>(file), index};
      FcPatternDestroy(m);
      return out;
    }
    FcPatternDestroy(m);
  }
  return out;
}

struct face_deleter {
  void operator()(FT_FaceRec_* f) const { FT_Done_Face(f); }
};

FT_Library library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    return FT_Init_FreeType(&l) == 0 ? l : nullptr;
  }();
  return lib;
}

// Faces by face name, height and style; a face that cannot be opened is kept as null.
FT_Face open_face(const font_record& font) {
  static std::map<std::tuple<std::string, int32_t, int32_t>, std::unique_ptr<FT_FaceRec_, face_deleter>>
      faces;
  // Painting measures text control after control in one font: the last
  // face found is tried before building a key.
  static font_record last{};
  static FT_Face last_face = nullptr;
  if (last_face != nullptr && last.height == font.height &&
      (last.style & 6) == (font.style & 6) &&
      strncmp(last.face, font.face, sizeof font.face) == 0)
    return last_face;
  std::string name(font.face, strnlen(font.face, sizeof font.face));
  auto key = std::make_tuple(name, font.height, font.style & 6);
  auto it = faces.find(key);
  if (it != faces.end()) {
    last = font;
    last_face = it->second.get();
    return last_face;
  }
  FT_Face face = nullptr;
  resolved r = resolve(name.c_str(), font.style);
  if (library() && !r.file.empty() && FT_New_Face(library(), r.file.c_str(), r.index, &face) == 0 &&
      FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(font.height)) != 0) {
    FT_Done_Face(face);
    face = nullptr;
  }
  faces[key].reset(face);
  return face;
}

// A rendered glyph, kept per face: painting a dialog measures and draws
// the same few characters again and again, and hinting them is the cost.
struct glyph_image {
  bool ok = false;
  int32_t advance = 0;  // pixels, rounded
  int32_t left = 0, top = 0;
  uint32_t width = 0, rows = 0;
  std::vector<uint8_t> bits;  // width x rows coverage
};

const glyph_image& glyph_of(FT_Face face, char16_t ch) {
  static std::unordered_map<FT_Face, std::unordered_map<char16_t, glyph_image>> glyphs;
  auto [it, fresh] = glyphs[face].try_emplace(ch);
  glyph_image& g = it->second;
  if (fresh && FT_Load_Char(face, ch, FT_LOAD_RENDER) == 0) {
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& b = slot->bitmap;
    g.ok = true;
    g.advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = b.width;
    g.rows = b.rows;
    g.bits.resize(static_cast<size_t>(b.width) * b.rows);
    for (uint32_t row = 0; row < b.rows; row++)
      std::copy_n(b.buffer + static_cast<ptrdiff_t>(row) * b.pitch, b.width,
                  g.bits.begin() + static_cast<ptrdiff_t>(row) * b.width);
  }
  return g;
}

}  // namespace

std::string resolve_font_family(const char* face, int32_t style) { return resolve(face, style).family; }

int32_t font_text_width(const font_record& font, std::u16string_view text) {
  if (font.height < 1) return 0;
  FT_Face face = open_face(font);
  if (face == nullptr) return font.height * static_cast<int32_t>(text.size());
  int32_t width = 0;
  for (char16_t ch : text) {
    const glyph_image& g = glyph_of(face, ch);
    if (g.ok) width += g.advance;
  }
  if ((font.style & 2) && width != 0) width += font.height >> 3;
  return width;
}

int32_t font_x_width(const font_record& font) { return font_text_width(font, u"X"); }

int render_font_text(const font_record& font, std::u16string_view text, int32_t& width,
                     std::vector<uint8_t>& coverage) {
  width = font_text_width(font, text);
  FT_Face face = font.height >= 1 ? open_face(font) : nullptr;
  if (face == nullptr) return -1;
  int32_t baseline = 0;
  const int32_t h = font_line_rows(font, baseline);
  coverage.assign(static_cast<size_t>(width) * h, 0);
  int32_t pen = 0;
  for (char16_t ch : text) {
    const glyph_image& g = glyph_of(face, ch);
    if (!g.ok) continue;
    for (uint32_t row = 0; row < g.rows; row++) {
      int32_t y = baseline - g.top + static_cast<int32_t>(row);
      if (y < 0 || y >= h) continue;
      for (uint32_t col = 0; col < g.width; col++) {
        int32_t x = pen + g.left + static_cast<int32_t>(col);
        if (x < 0 || x >= width) continue;
        uint8_t v = g.bits[static_cast<size_t>(row) * g.width + col];
        uint8_t& cell = coverage[static_cast<size_t>(y) * width + x];
        cell = std::max(cell, v);
      }
    }
    pen += g.advance;
  }
  return 0;
}

int32_t font_line_rows(const font_record& font, int32_t& baseline) {
  baseline = 0;
  FT_Face face = font.height >= 1 ? open_face(font) : nullptr;
  if (face == nullptr) return font.height;
  const int32_t ascent = static_cast<int32_t>((face->size->metrics.ascender + 32) >> 6);
  const int32_t descent = static_cast<int32_t>((-face->size->metrics.descender + 32) >> 6);
  baseline = ascent;
  return std::max(font.height, ascent + descent);
}

int32_t draw_font_text_line(std::span<uint32_t> pixels, int32_t canvas_width, int32_t x_min,
                            int32_t x_max, int32_t y_min, int32_t y_max, const font_record& font,
                            std::u16string_view text, int32_t x, int32_t top, uint32_t rgb) {
  FT_Face face = font.height >= 1 ? open_face(font) : nullptr;
  if (face == nullptr) return -1;
  const int32_t baseline = top + static_cast<int32_t>((face->size->metrics.ascender + 32) >> 6);
  const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  int32_t pen = x;
  for (char16_t ch : text) {
    const glyph_image& gl = glyph_of(face, ch);
    if (!gl.ok) continue;
    for (uint32_t row = 0; row < gl.rows; row++) {
      const int32_t py = baseline - gl.top + static_cast<int32_t>(row);
      if (py < y_min || py > y_max) continue;
      uint32_t* out = pixels.data() + static_cast<size_t>(py) * canvas_width;
      const uint8_t* cover = gl.bits.data() + static_cast<size_t>(row) * gl.width;
      for (uint32_t col = 0; col < gl.width; col++) {
        const int32_t px = pen + gl.left + static_cast<int32_t>(col);
        const uint32_t k = cover[col];
        if (k == 0 || px < x_min || px > x_max) continue;
        const uint32_t d = out[px];
        auto mix = [k](uint32_t fg, uint32_t bg) { return (fg * k + bg * (255 - k) + 127) / 255; };
        out[px] = 0xFF000000u | mix(r, (d >> 16) & 0xFF) << 16 | mix(g, (d >> 8) & 0xFF) << 8 |
                  mix(b, d & 0xFF);
      }
    }
    pen += gl.advance;
  }
  if ((font.style & 2) && pen > x) pen += font.height >> 3;
  return pen - x;
}

namespace {

// The search measures "X" at several heights: every control of a dialog
// asks it on every paint, so its answers are kept.
int32_t scaled_font_height(const font_record& record, int32_t n) {
  static checked_mutex lock;
  static std::map<std::tuple<std::string, int32_t, int32_t, int32_t>, int32_t> chosen
      KEROVA_GUARDED_BY(lock);
  auto key = std::make_tuple(std::string(record.face, strnlen(record.face, sizeof record.face)),
                             record.height, record.style & 6, n);
  {
    checked_lock guard(lock);
    auto it = chosen.find(key);
    if (it != chosen.end()) return it->second;
  }
  font_record f = record;
  f.height = unscale_length(record.height);
  const int32_t target = n * font_x_width(f);
  f.height = record.height;
  while (f.height >= 6 && font_x_width(f) > target) f.height--;
  checked_lock guard(lock);
  chosen.emplace(std::move(key), f.height);
  return f.height;
}

}  // namespace

font_record select_scaled_font(const font_record& record) {
  const int32_t n = ui_scale();
  if (n == 1) return record;
  // The controls of a dialog mostly share one font: the last answer of
  // this thread is tried before the shared table, with no key to build.
  struct last_answer {
    font_record asked{};
    int32_t n = 0, height = 0;
  };
  thread_local last_answer last;
  font_record f = record;
  if (last.n == n && last.asked.height == record.height &&
      (last.asked.style & 6) == (record.style & 6) &&
      strncmp(last.asked.face, record.face, sizeof record.face) == 0) {
    f.height = last.height;
    return f;
  }
  f.height = scaled_font_height(record, n);
  last = {record, n, f.height};
  return f;
}


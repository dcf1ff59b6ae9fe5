// The canvas: drawing into a plain 32-bit pixel buffer (0xAARRGGBB, rows
// top to bottom) with a clip rectangle, an origin and axis flips. A point
// (x, y) maps to (ox + (flip_x ? -x : x), oy + (flip_y ? -y : y)). Nothing
// outside the clip rectangle is ever written. Lines, discs and image copies
// touch only the caller's canvas and take no lock.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

struct canvas_clip {
  int32_t x_min, x_max, y_min, y_max;  // inclusive
};

struct canvas {
  std::span<uint32_t> pixels;
  int32_t width = 0, height = 0;
  canvas_clip clip{};
  int32_t origin_x = 0, origin_y = 0;
  uint8_t flip_x = 0, flip_y = 0;
};

// Fills the record: clip the whole buffer, origin 0, no flips. A buffer of
// another size than width x height is a programming error and stops.
void init_canvas(canvas& c, std::span<uint32_t> pixels, int32_t width, int32_t height);

#if defined(__x86_64__) && !defined(KEROVA_PORTABLE)
#define KEROVA_CANVAS_WIDE 1
// From WIDE_CANVAS_PIXELS on, fills, copies and grey expansions go to the
// aligned 32-byte stores of canvas_wide.cpp when the processor has them
// (count >= 8 there); below, the call would cost more than the stores save.
constexpr size_t WIDE_CANVAS_PIXELS = 48;
bool canvas_wide_stores_detected();
inline bool canvas_wide_stores() {
  static const bool wide = canvas_wide_stores_detected();
  return wide;
}
void fill_canvas_pixels_wide(uint32_t* out, size_t count, uint32_t pixel);
void copy_canvas_pixels_wide(uint32_t* out, const uint32_t* in, size_t count);
void expand_grey_pixels_wide(uint32_t* out, const uint8_t* in, size_t count);
#else
#define KEROVA_CANVAS_WIDE 0
#endif

// Sets count pixels from out on to pixel. Inline: a dialog paint makes tens
// of thousands of fills, most a few pixels wide (bevel sides, the gaps
// between controls, the ends of text rows), so up to 8 pixels take at most
// two stores and no loop; exactly 4 (a gap between controls at scale 2)
// take one, as a store waiting for its cache line holds a place in the
// store queue.
inline void fill_canvas_pixels(uint32_t* out, size_t count, uint32_t pixel) {
  if (count <= 8) {
    if (count >= 4) {
      const __m128i v = _mm_set1_epi32(static_cast<int32_t>(pixel));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
      if (count > 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count - 4), v);
      return;
    }
    if (count & 2) {
      const uint64_t two = pixel * 0x0000000100000001u;
      memcpy(out, &two, sizeof two);
    }
    if (count & 1) out[count - 1] = pixel;
    return;
  }
#if KEROVA_CANVAS_WIDE
  if (count >= WIDE_CANVAS_PIXELS && canvas_wide_stores()) {
    fill_canvas_pixels_wide(out, count, pixel);
    return;
  }
#endif
  const __m128i v = _mm_set1_epi32(static_cast<int32_t>(pixel));
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), v);
  }
  if (i + 4 <= count) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    i += 4;
  }
  if (i < count) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count - 4), v);
}

// Copies count pixels from in to out (not overlapping). Inline: text runs
// copy a row at a time, most of them short. From 8 pixels on, the stores
// between the first and the last are aligned to 16 bytes: the rows come
// from the run cache, and a store across two cache lines waits for both.
inline void copy_canvas_pixels(uint32_t* out, const uint32_t* in, size_t count) {
#if KEROVA_CANVAS_WIDE
  if (count >= WIDE_CANVAS_PIXELS && canvas_wide_stores()) {
    copy_canvas_pixels_wide(out, in, count);
    return;
  }
#endif
  auto load = [in](size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)); };
  if (count >= 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), load(0));
    size_t i = (16 - (reinterpret_cast<uintptr_t>(out) & 15)) >> 2;
    for (; i + 8 <= count; i += 8) {
      const __m128i a = load(i), b = load(i + 4);
      _mm_store_si128(reinterpret_cast<__m128i*>(out + i), a);
      _mm_store_si128(reinterpret_cast<__m128i*>(out + i + 4), b);
    }
    if (i + 4 <= count) {
      _mm_store_si128(reinterpret_cast<__m128i*>(out + i), load(i));
      i += 4;
    }
    if (i < count) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count - 4), load(count - 4));
    return;
  }
  if (count >= 4) {
    const __m128i a = load(0), b = load(count - 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count - 4), b);
    return;
  }
  for (size_t i = 0; i < count; i++) out[i] = in[i];
}

// Sets count pixels from grey levels: each level in all three channels,
// alpha 0xFF. Inline for the same reason as the copy, and with the same
// 16-byte aligned stores from 8 pixels on.
inline void expand_grey_pixels(uint32_t* out, const uint8_t* in, size_t count) {
#if KEROVA_CANVAS_WIDE
  if (count >= WIDE_CANVAS_PIXELS && canvas_wide_stores()) {
    expand_grey_pixels_wide(out, in, count);
    return;
  }
#endif
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  // Four levels from in + i, as four pixels.
  auto four = [&](size_t i) {
    uint32_t w;
    memcpy(&w, in + i, sizeof w);
    const __m128i x = _mm_cvtsi32_si128(static_cast<int32_t>(w));
    const __m128i twice = _mm_unpacklo_epi8(x, x);
    return _mm_or_si128(_mm_unpacklo_epi16(twice, twice), alpha);
  };
  auto put = [out](size_t i, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
  };
  if (count < 4) {
    for (size_t i = 0; i < count; i++) out[i] = 0xFF000000u | in[i] * 0x010101u;
    return;
  }
  if (count < 8) {
    const __m128i a = four(0), b = four(count - 4);
    put(0, a);
    put(count - 4, b);
    return;
  }
  put(0, four(0));
  size_t i = (16 - (reinterpret_cast<uintptr_t>(out) & 15)) >> 2;
  for (; i + 16 <= count; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i lo = _mm_unpacklo_epi8(x, x), hi = _mm_unpackhi_epi8(x, x);
    __m128i* to = reinterpret_cast<__m128i*>(out + i);
    _mm_store_si128(to, _mm_or_si128(_mm_unpacklo_epi16(lo, lo), alpha));
    _mm_store_si128(to + 1, _mm_or_si128(_mm_unpackhi_epi16(lo, lo), alpha));
    _mm_store_si128(to + 2, _mm_or_si128(_mm_unpacklo_epi16(hi, hi), alpha));
    _mm_store_si128(to + 3, _mm_or_si128(_mm_unpackhi_epi16(hi, hi), alpha));
  }
  for (; i + 4 <= count; i += 4) _mm_store_si128(reinterpret_cast<__m128i*>(out + i), four(i));
  if (i < count) put(count - 4, four(count - 4));
}

// A line width pixels thick with round ends, clipped; nothing for width < 1.
// include_end 0 leaves out the step that reaches the end point.
void draw_canvas_line(canvas& c, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color,
                      int32_t width, bool include_end);

// count width-1 lines, each one row below the one before, as count
// draw_canvas_line calls draw them (a stack wholly inside the clip is drawn
// in one walk, a column of count pixels a step).
void draw_canvas_line_stack(canvas& c, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            uint32_t color, int32_t count, bool include_end);

// A filled disc of radius size - 1 around the pixel (x, y) (already mapped
// through origin and flips), clipped; nothing when size < 1.
void draw_canvas_disc(canvas& c, int32_t x, int32_t y, int32_t size, uint32_t color);

// Shortens the segment to the clip rectangle: 0, or -1 when it lies wholly outside.
int clip_canvas_segment(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2,
                        const canvas_clip& clip);

// Copies the source rectangle (sx, sy, w, h) of a source buffer of
// source_width x source_height into the canvas at (x, y); alpha unchanged.
// Nothing when skip is set.
void draw_canvas_image(canvas& c, int32_t x, int32_t y, std::span<const uint32_t> source,
                       int32_t source_width, int32_t source_height, int32_t sx, int32_t sy,
                       int32_t w, int32_t h, bool skip);

// Text with y its bottom row, over the picture (touched pixels become
// opaque), cut to the clip rectangle; colour 0xRRGGBB. The text's width in
// pixels (italic one eighth of the height wider), 0 when there is nothing
// to draw, -1 when no font can be opened. Any thread.
int32_t draw_canvas_wide_text(canvas& c, std::u16string_view text, const char* face,
                              int32_t height, int32_t x, int32_t y, uint32_t color, int32_t style);
// The clip rectangle filled with background (0xAARRGGBB, opaque) and the
// text drawn over it as draw_canvas_wide_text draws it: the same pixels as
// the fill followed by the text, in one pass, the blended run kept per
// font, text and colours.
int32_t draw_canvas_text_run(canvas& c, std::u16string_view text, const char* face, int32_t height,
                             int32_t x, int32_t y, uint32_t color, int32_t style,
                             uint32_t background);
// The same for an 8-bit text (each byte one character).
int32_t draw_canvas_text(canvas& c, const char* text, const char* face, int32_t height, int32_t x,
                         int32_t y, uint32_t color, int32_t style);

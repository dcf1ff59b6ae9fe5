// Bilevel TIFF writer: the pixels thresholded to black and white and coded
// two-dimensionally with CCITT T.6 (Group 4) in one strip, the directory
// written at the end with its offset filled into the header.
#include <algorithm>
#include <cstring>

#include <emmintrin.h>

#include "core/little_endian.h"
#include "image/writer_internal.h"

namespace {

struct run_code {
  uint16_t code;
  uint8_t length;
};

// Terminating codes of runs 0 .. 63, then make-up codes of 64 .. 1728 by 64.
// clang-format off
const run_code white_codes[64 + 27] = {
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4},
    {0x13, 5}, {0x14, 5}, {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7}, {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8}, {0x03, 8}, {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8},
    {0x0B, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8},
    // 64 .. 1728
    {0x1B, 5}, {0x12, 5}, {0x17, 6}, {0x37, 7}, {0x36, 8}, {0x37, 8}, {0x64, 8}, {0x65, 8},
    {0x68, 8}, {0x67, 8}, {0xCC, 9}, {0xCD, 9}, {0xD2, 9}, {0xD3, 9}, {0xD4, 9}, {0xD5, 9},
    {0xD6, 9}, {0xD7, 9}, {0xD8, 9}, {0xD9, 9}, {0xDA, 9}, {0xDB, 9}, {0x98, 9}, {0x99, 9},
    {0x9A, 9}, {0x18, 6}, {0x9B, 9}};
// clang-format on

// clang-format off
const run_code black_codes[64 + 27] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},
    {0x03, 5},  {0x05, 6},  {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},
    {0x07, 8},  {0x18, 9},  {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, {0x68, 11},
    {0x6C, 11}, {0x37, 11}, {0x28, 11}, {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12},
    {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12}, {0x6A, 12}, {0x6B, 12}, {0xD2, 12},
    {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12}, {0x6C, 12}, {0x6D, 12},
    {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12}, {0x64, 12},
    {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12},
    {0x67, 12},
    // 64 .. 1728
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12},
    {0x6C, 13}, {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13},
    {0x73, 13}, {0x74, 13}, {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13},
    {0x54, 13}, {0x55, 13}, {0x5A, 13}, {0x5B, 13}, {0x64, 13}, {0x65, 13}};
// clang-format on

// Make-up codes of 1792 .. 2560 by 64, the same for both colours.
const run_code extended_codes[13] = {{0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12},
                                     {0x14, 12}, {0x15, 12}, {0x16, 12}, {0x17, 12}, {0x1C, 12},
                                     {0x1D, 12}, {0x1E, 12}, {0x1F, 12}};

enum : uint16_t { PASS_CODE = 0x1, HORIZONTAL_CODE = 0x1 };
// Vertical modes by a1 - b1 + 3: VL3 .. VR3.
const run_code vertical_codes[7] = {{0x02, 7}, {0x02, 6}, {0x02, 3}, {0x01, 1},
                                    {0x03, 3}, {0x03, 6}, {0x03, 7}};

// The code's bits, most significant first, a byte's worth at a time.
void put_bits(image_writer& w, tiff_writer_state& s, uint32_t code, int length) {
  int used = __builtin_clz(uint32_t(s.mask)) - 24;  // bits already in the current byte
  while (length > 0) {
    int room = 8 - used, take = length < room ? length : room;
    uint32_t bits = code >> (length - take) & ((1u << take) - 1);
    s.block[s.block_count] |= uint8_t(bits << (room - take));
    length -= take;
    used += take;
    if (used < 8) break;
    used = 0;
    if (++s.block_count == sizeof s.block) {
      if (s.status == 0 && writer_put(w, s.block) < 0) s.status = TIFF_SHORT_WRITE;
      std::memset(s.block, 0, sizeof s.block);
      s.block_count = 0;
    }
  }
  s.mask = uint8_t(0x80 >> used);
}

void put_run(image_writer& w, tiff_writer_state& s, uint32_t run, bool black) {
  const run_code* codes = black ? black_codes : white_codes;
  for (; run >= 2560; run -= 2560) put_bits(w, s, extended_codes[12].code, 12);
  if (run >= 64) {
    uint32_t m = run / 64;
    const run_code& c = m <= 27 ? codes[63 + m] : extended_codes[m - 28];
    put_bits(w, s, c.code, c.length);
    run -= m * 64;
  }
  put_bits(w, s, codes[run].code, codes[run].length);
}

// Codes the finished coding line against the reference line.
void code_line(image_writer& w, tiff_writer_state& s) {
  const int32_t width = s.width;
  const uint16_t* a = s.coding.data();
  const uint16_t* b = s.reference.data();
  int32_t a0 = -1;
  int colour = 0;
  size_t ai = 0, lo = 0;
  while (a0 < width) {
    int32_t a1 = a[ai];
    while (b[lo] <= a0 && int32_t(b[lo]) < width) lo++;
    size_t bi = (lo & 1) == size_t(colour) ? lo : lo + 1;
    int32_t b1 = b[bi], b2 = b[bi + 1];
    if (b2 < a1) {
      put_bits(w, s, PASS_CODE, 4);
      a0 = b2;
    } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
      const run_code& c = vertical_codes[a1 - b1 + 3];
      put_bits(w, s, c.code, c.length);
      a0 = a1;
      colour ^= 1;
      ai++;
    } else {
      int32_t a2 = a[ai + 1];
      put_bits(w, s, HORIZONTAL_CODE, 3);
      put_run(w, s, uint32_t(a1 - (a0 < 0 ? 0 : a0)), colour == 1);
      put_run(w, s, uint32_t(a2 - a1), colour == 0);
      a0 = a2;
      ai += 2;
    }
  }
}

int put_u16(image_writer& w, uint16_t v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  return writer_put(w, b);
}

int put_u32(image_writer& w, uint32_t v) {
  uint8_t b[4];
  store_u32(b, v);
  return writer_put(w, b);
}

// One bit per pixel of sixteen R, G, B, A pixels, set for black:
// 32 R + 64 G + 16 B < 14280, that is 2 R + 4 G + B <= 892.
uint32_t black_mask16(const uint8_t* p) {
  const __m128i bytes = _mm_set1_epi32(0xFF), limit = _mm_set1_epi32(893);
  uint32_t mask = 0;
  for (int q = 0; q < 4; q++) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
    __m128i r = _mm_and_si128(v, bytes);
    __m128i g = _mm_and_si128(_mm_srli_epi32(v, 8), bytes);
    __m128i b = _mm_and_si128(_mm_srli_epi32(v, 16), bytes);
    __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(r, 1), _mm_slli_epi32(g, 2)), b);
    mask |= uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(sum, limit)))) << (4 * q);
  }
  return mask;
}

}  // namespace

int tiff_writer_create(image_writer& w, const image_write_options& options) {
  tiff_writer_state& s = w.state->tiff;
  s.width = uint16_t(w.width);
  s.height = uint16_t(w.height);
  if (s.width == 0) return TIFF_BAD_WIDTH;
  if (s.height == 0) return TIFF_BAD_HEIGHT;
  s.pixels_written = 0;
  s.pixel_count = uint32_t(s.width) * s.height;
  s.coding.assign(s.width + 3u, 0);
  s.reference.assign(s.width + 3u, s.width);  // an all-white line
  s.x = 0;
  s.colour = 0;
  s.changes = 0;
  std::memset(s.block, 0, sizeof s.block);
  s.mask = 0x80;
  s.block_count = 0;
  s.x_resolution = options.x_resolution;
  s.y_resolution = options.y_resolution;
  s.status = 0;
  static const uint8_t header[8] = {0x49, 0x49, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00};
  return writer_put(w, header) < 0 ? TIFF_SHORT_WRITE : 0;
}

int tiff_writer_write(image_writer& w, std::span<const uint8_t> pixels) {
  tiff_writer_state& s = w.state->tiff;
  if (pixels.size() % 4 != 0) return WRITER_BAD_HEIGHT;
  if (pixels.size() / 4 > s.pixel_count - s.pixels_written) return TIFF_TOO_MANY_PIXELS;
  const uint8_t* p = pixels.data();
  size_t left = pixels.size() / 4;
  while (left > 0) {
    // Up to the end of the line: colours found sixteen pixels at a time,
    // only the changes handled one by one.
    uint32_t x = s.x, end = uint32_t(std::min<size_t>(s.width, x + left));
    uint32_t colour = s.colour, changes = s.changes;
    uint16_t* coding = s.coding.data();
    for (; x + 16 <= end; x += 16, p += 64) {
      uint32_t black = black_mask16(p);
      // Bit i set where pixel i differs from the one before it.
      uint32_t flips = (black ^ (black << 1 | colour)) & 0xFFFF;
      colour = black >> 15;
      for (; flips != 0; flips &= flips - 1) coding[changes++] = uint16_t(x + __builtin_ctz(flips));
    }
    for (; x < end; x++, p += 4) {
      uint32_t black = 32 * p[0] + 64 * p[1] + 16 * p[2] < 14280 ? 1 : 0;
      if (black != colour) {
        coding[changes++] = uint16_t(x);
        colour = black;
      }
    }
    left -= end - s.x;
    s.pixels_written += end - s.x;
    s.x = uint16_t(end);
    s.colour = uint8_t(colour);
    s.changes = uint16_t(changes);
    if (s.x < s.width) break;
    for (int k = 0; k < 3; k++) s.coding[s.changes + k] = s.width;
    code_line(w, s);
    if (s.status < 0) return s.status;
    s.coding.swap(s.reference);
    s.x = 0;
    s.colour = 0;
    s.changes = 0;
  }
  return 0;
}

int tiff_writer_finish(image_writer& w) {
  tiff_writer_state& s = w.state->tiff;
  if (s.pixels_written != s.pixel_count) return TIFF_INCOMPLETE;
  put_bits(w, s, 0x001, 12);  // end of facsimile block: two EOL codes
  put_bits(w, s, 0x001, 12);
  if (s.status < 0) return s.status;
  uint32_t tail = s.block_count + (s.mask != 0x80 ? 1 : 0);
  if (writer_put(w, std::span<const uint8_t>(s.block, tail)) < 0) return TIFF_SHORT_WRITE;
  uint32_t strip_bytes = w.output->position - 8;
  int64_t x_at = 0, y_at = 0;
  if (s.x_resolution > 0) {
    x_at = w.output->position;
    if (put_u32(w, s.x_resolution) < 0 || put_u32(w, 1) < 0) return TIFF_SHORT_WRITE;
  }
  if (s.y_resolution > 0) {
    y_at = w.output->position;
    if (put_u32(w, s.y_resolution) < 0 || put_u32(w, 1) < 0) return TIFF_SHORT_WRITE;
  }
  uint32_t directory_at = w.output->position;
  struct entry {
    uint16_t tag, type;
    uint32_t value;
  };
  enum : uint16_t { SHORT = 3, LONG = 4, RATIONAL = 5 };
  entry entries[12];
  int n = 0;
  entries[n++] = {256, SHORT, s.width};
  entries[n++] = {257, SHORT, s.height};
  entries[n++] = {259, SHORT, 4};
  entries[n++] = {262, SHORT, 0};
  entries[n++] = {266, SHORT, 1};
  entries[n++] = {273, LONG, 8};
  entries[n++] = {278, SHORT, s.height};
  entries[n++] = {279, LONG, strip_bytes};
  if (x_at > 0) entries[n++] = {282, RATIONAL, uint32_t(x_at)};
  if (y_at > 0) entries[n++] = {283, RATIONAL, uint32_t(y_at)};
  if (n > 12) return TIFF_DIRECTORY_TOO_LONG;
  int status = put_u16(w, uint16_t(n));
  for (int i = 0; i < n && status == 0; i++) {
    status = put_u16(w, entries[i].tag);
    if (status == 0) status = put_u16(w, entries[i].type);
    if (status == 0) status = put_u32(w, 1);
    if (status == 0) status = put_u32(w, entries[i].value);  // a SHORT is u16 then u16 0
  }
  if (status == 0) status = put_u32(w, 0);
  if (status < 0) return TIFF_SHORT_WRITE;
  if (memory_stream_seek(*w.output, 4, 0) != 4) return TIFF_POSITION_FAILED;
  if (put_u32(w, directory_at) < 0) return TIFF_SHORT_WRITE;
  w.state->frame_flag = 0;
  return 0;
}

// Windows bitmaps: the 14-byte file header, an information header of 40,
// 108 or 124 bytes, an optional palette, then rows padded to 4 bytes,
// bottom-up unless the height is negative. Read: 1, 4 and 8 bits with a
// palette, 24 and 32 bits, and 16 or 32 bits with bit-field masks.
#include <cstring>

#include "image/image.h"

namespace {

constexpr uint32_t BI_RGB = 0, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
int32_t i32(const uint8_t* p) { return static_cast<int32_t>(u32(p)); }

// One colour channel described by a bit mask, scaled to 8 bits.
struct channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  bool set(uint32_t m) {
    mask = m;
    shift = 0;
    bits = 0;
    if (!m) return true;
    while (!(m & 1)) {
      m >>= 1;
      ++shift;
    }
    while (m & 1) {
      m >>= 1;
      ++bits;
    }
    return m == 0;  // the mask's bits must be contiguous
  }
  uint32_t get(uint32_t v, uint32_t missing) const {
    if (!mask) return missing;
    uint32_t x = (v & mask) >> shift;
    uint32_t top = (1u << bits) - 1;
    return bits >= 8 ? x >> (bits - 8) : (x * 255 + top / 2) / top;
  }
};

}  // namespace

int decode_bmp(decoded_image& out, const uint8_t* b, size_t size) {
  out = decoded_image{};
  if (size < 14 + 4 || b[0] != 'B' || b[1] != 'M') return IMAGE_DAMAGED;
  uint32_t data_offset = u32(b + 10);
  uint32_t header_size = u32(b + 14);
  if (header_size == 12) return IMAGE_UNSUPPORTED;  // the old core header
  if (header_size < 40 || header_size > 1024 || 14 + uint64_t(header_size) > size) return IMAGE_DAMAGED;
  const uint8_t* h = b + 14;
  int32_t width = i32(h + 4), height = i32(h + 8);
  uint16_t planes = u16(h + 12), depth = u16(h + 14);
  uint32_t compression = u32(h + 16), colours_used = u32(h + 32);
  if (planes != 1) return IMAGE_DAMAGED;
  if (width <= 0 || height == 0 || height == INT32_MIN) return IMAGE_DAMAGED;
  bool top_down = height < 0;
  int64_t rows = top_down ? -int64_t(height) : height;
  if (width > IMAGE_MAX_SIDE || rows > IMAGE_MAX_SIDE || int64_t(width) * rows > IMAGE_MAX_PIXELS)
    return IMAGE_TOO_LARGE;

  // Colour masks: in the header from 52 bytes on, or just after a 40-byte header.
  channel red, green, blue, alpha;
  bool masked = compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
  size_t palette_at = 14 + header_size;
  if (masked) {
    if (depth != 16 && depth != 32) return IMAGE_UNSUPPORTED;
    const uint8_t* m;
    if (header_size >= 56) {
      m = h + 40;
    } else {
      size_t mask_bytes = compression == BI_ALPHABITFIELDS ? 16 : 12;
      if (palette_at + mask_bytes > size) return IMAGE_DAMAGED;
      m = b + palette_at;
      palette_at += mask_bytes;
    }
    bool with_alpha = compression == BI_ALPHABITFIELDS || header_size >= 56;
    if (!red.set(u32(m)) || !green.set(u32(m + 4)) || !blue.set(u32(m + 8)) ||
        !alpha.set(with_alpha ? u32(m + 12) : 0))
      return IMAGE_DAMAGED;
  } else if (compression != BI_RGB) {
    return IMAGE_UNSUPPORTED;  // run-length and embedded JPEG or PNG variants
  } else if (depth == 16) {
    red.set(0x7C00);
    green.set(0x03E0);
    blue.set(0x001F);
  } else if (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32) {
    return IMAGE_UNSUPPORTED;
  }

  uint32_t palette[256] = {};
  uint32_t palette_count = 0;
  if (depth <= 8) {
    uint32_t most = 1u << depth;
    palette_count = colours_used == 0 ? most : colours_used;
    if (palette_count > most) return IMAGE_DAMAGED;
    if (palette_at + uint64_t(palette_count) * 4 > size) return IMAGE_DAMAGED;
    for (uint32_t i = 0; i < palette_count; ++i) {
      const uint8_t* e = b + palette_at + 4 * i;
      palette[i] = 0xFF000000u | uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
    }
  }

  uint64_t stride = (uint64_t(width) * depth + 31) / 32 * 4;
  if (data_offset < palette_at || data_offset > size || stride * uint64_t(rows) > size - data_offset)
    return IMAGE_DAMAGED;

  decoded_image img;
  img.width = width;
  img.height = static_cast<int>(rows);
  img.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(rows));
  for (int64_t y = 0; y < rows; ++y) {
    const uint8_t* row = b + data_offset + stride * uint64_t(top_down ? y : rows - 1 - y);
    uint32_t* dst = img.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int32_t x = 0; x < width; ++x) {
      uint32_t px;
      if (depth <= 8) {
        uint32_t bit = uint32_t(x) * depth;
        uint32_t index = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
        if (index >= palette_count) return IMAGE_DAMAGED;
        px = palette[index];
      } else if (depth == 24) {
        const uint8_t* p = row + 3 * size_t(x);
        px = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
      } else if (depth == 32 && !masked) {
        const uint8_t* p = row + 4 * size_t(x);
        px = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];  // the fourth byte is reserved
      } else {
        uint32_t v = depth == 16 ? u16(row + 2 * size_t(x)) : u32(row + 4 * size_t(x));
        px = alpha.get(v, 255) << 24 | red.get(v, 0) << 16 | green.get(v, 0) << 8 | blue.get(v, 0);
      }
      dst[x] = px;
    }
  }
  out = std::move(img);
  return 0;
}

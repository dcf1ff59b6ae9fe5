// BMP reader (codec kind 4): Windows bitmaps of 1, 4, 8, 16, 24 and 32 bits
// per pixel, uncompressed, RLE8, RLE4 or with bit-field masks, bottom-up or
// top-down. Stored rows are read in file order into one slot per image row
// and handed out top row first, so a bottom-up file is held whole before its
// first row goes out.
#include <algorithm>
#include <cstring>
#include <vector>

#include "image/readers.h"

namespace {

enum : int {
  BMP_NOT_ACCEPTED = -10,  // planes, bit count or compression
  BMP_ZERO_MASK = -12,
  BMP_RLE_ENDED = -13,
  BMP_RLE_BAD_ROW = -14,  // a run past the width, an early end of line, end of bitmap
  BMP_RLE_DELTA = -15,
};

struct bmp_reader final : codec_state {
  bmp_reader() : codec_state(CODEC_BMP_READER) {}

  uint32_t width = 0, height = 0;
  bool bottom_up = false;
  uint16_t bit_count = 0;
  uint32_t compression = 0;
  uint8_t palette[256][4] = {};
  uint32_t mask[3] = {}, shift[3] = {}, level[3] = {}, lift[3] = {};
  std::vector<std::vector<uint8_t>> rows;
  uint32_t stride = 0;
  int64_t next_row = 0;
  int32_t row_step = 1;
  uint32_t rows_left = 0;
  uint32_t out_row = 0;
  pixel_line line;
  stream_byte_reader reader;
  int held_pair = -1;  // an RLE code pair read past the end of a row, for the next row

  void frame_size(uint32_t& w, uint32_t& h) const override {
    w = width;
    h = height;
  }
  int finish(image_stream&) override { return 0; }
  int decode(std::span<uint8_t> pixels, image_stream& stream) override;
  int fill(std::span<uint8_t> pixels, image_stream& stream);
  int open(image_stream& stream);
  int read_row(image_stream& stream, std::vector<uint8_t>& slot);
  int read_rle_row(image_stream& stream, uint8_t* out);
  void convert(const uint8_t* stored);
};

int bmp_reader::open(image_stream& stream) {
  uint8_t file_header[14];
  if (!image_stream_read_exact(stream, file_header)) return IMAGE_UNKNOWN_FORMAT;
  if (file_header[0] != 'B' || file_header[1] != 'M' || file_header[6] || file_header[7])
    return IMAGE_UNKNOWN_FORMAT;
  uint32_t data_offset = load_u32(file_header + 10);
  uint8_t h[20];
  if (!image_stream_read_exact(stream, h)) return IMAGE_DATA_ENDED;
  uint32_t header_size = load_u32(h);
  int32_t w = int32_t(load_u32(h + 4));
  int32_t hh = int32_t(load_u32(h + 8));
  uint16_t planes = load_u16(h + 12);
  bit_count = load_u16(h + 14);
  compression = load_u32(h + 16);
  if (planes != 1) return BMP_NOT_ACCEPTED;
  if (bit_count != 1 && bit_count != 4 && bit_count != 8 && bit_count != 16 && bit_count != 24 &&
      bit_count != 32)
    return BMP_NOT_ACCEPTED;
  if (compression > 3) return BMP_NOT_ACCEPTED;
  // Run-length codes belong to their depth; bit fields to 16 and 32 bits.
  if ((compression == 1 && bit_count != 8) || (compression == 2 && bit_count != 4) ||
      (compression == 3 && bit_count != 16 && bit_count != 32))
    return BMP_NOT_ACCEPTED;
  bottom_up = hh > 0;
  width = uint32_t(w);
  height = hh < 0 ? uint32_t(-int64_t(hh)) : uint32_t(hh);
  if (w <= 0 || hh == 0) return BMP_NOT_ACCEPTED;
  if (!image_frame_allowed(stream, width, height)) return IMAGE_TOO_LARGE;
  if (image_stream_seek(stream, 14 + int64_t(header_size), 0) < 0) return IMAGE_DATA_ENDED;
  if (bit_count <= 8) {
    uint32_t entries = 1u << bit_count;
    uint8_t table[256 * 4];
    if (!image_stream_read_exact(stream, {table, size_t(entries) * 4})) return IMAGE_DATA_ENDED;
    for (uint32_t i = 0; i < entries; ++i) {
      palette[i][0] = table[4 * i + 2];
      palette[i][1] = table[4 * i + 1];
      palette[i][2] = table[4 * i];
      palette[i][3] = 255;
    }
  } else if (bit_count == 16 || bit_count == 32) {
    if (compression == 3 && header_size >= 52) {
      // Version 4 and 5 headers carry the masks inside, at byte 40.
      uint8_t m[12];
      if (image_stream_seek(stream, 14 + 40, 0) < 0 || !image_stream_read_exact(stream, m))
        return IMAGE_DATA_ENDED;
      for (int i = 0; i < 3; ++i) mask[i] = load_u32(m + 4 * i);
    } else if (compression == 3) {
      uint8_t m[12];
      if (!image_stream_read_exact(stream, m)) return IMAGE_DATA_ENDED;
      for (int i = 0; i < 3; ++i) mask[i] = load_u32(m + 4 * i);
    } else if (bit_count == 16) {
      mask[0] = 0x7C00, mask[1] = 0x3E0, mask[2] = 0x1F;
    } else {
      mask[0] = 0xFF0000, mask[1] = 0xFF00, mask[2] = 0xFF;
    }
    for (int i = 0; i < 3; ++i) {
      if (mask[i] == 0) return BMP_ZERO_MASK;
      shift[i] = uint32_t(__builtin_ctz(mask[i]));
      level[i] = mask[i] >> shift[i];
      while (level[i] > 0xFF) {
        level[i] >>= 1;
        ++shift[i];
      }
      lift[i] = uint32_t(7 - (31 - __builtin_clz(level[i])));
    }
  }
  stride = uint32_t(((uint64_t(width) * bit_count + 31) & ~uint64_t(31)) / 8);
  rows.resize(height);
  line.bytes.assign(size_t(width) * 4, 0);
  next_row = bottom_up ? int64_t(height) - 1 : 0;
  row_step = bottom_up ? -1 : 1;
  rows_left = height;
  if (image_stream_seek(stream, data_offset, 0) < 0) return IMAGE_DATA_ENDED;
  return 0;
}

// One RLE row into out (width pixels, RLE4 packed two to a byte).
int bmp_reader::read_rle_row(image_stream& stream, uint8_t* out) {
  bool four = compression == 2;
  uint32_t x = 0;
  // Runs may fill the row's padding too (some writers code the whole stored
  // row); the slot holds that many pixels, so nothing lands outside it.
  uint32_t room = four ? stride * 2 : stride;
  auto put = [&](uint32_t v) {
    if (four) {
      uint8_t& b = out[x >> 1];
      b = uint8_t((x & 1) ? (b & 0xF0) | (v & 0x0F) : (b & 0x0F) | (v << 4));
    } else {
      out[x] = uint8_t(v);
    }
    ++x;
  };
  for (;;) {
    int n, v;
    if (held_pair >= 0) {
      n = held_pair >> 8, v = held_pair & 0xFF;
      held_pair = -1;
    } else {
      n = reader.next(stream);
      v = n < 0 ? -1 : reader.next(stream);
      if (v < 0) {
        if (x >= width) return 0;  // the last row may end with the data
        return BMP_RLE_ENDED;
      }
    }
    if (x >= width) {
      // A full row: its end of line, or runs into the padding, or the next row's codes.
      if (n == 0 && v == 0) return 0;
      if (n > 0 && x + uint32_t(n) <= room) {
        x += uint32_t(n);
        continue;
      }
      held_pair = n << 8 | v;
      return 0;
    }
    if (n > 0) {
      if (x + uint32_t(n) > room) return BMP_RLE_BAD_ROW;
      for (int i = 0; i < n; ++i) put(four ? ((i & 1) ? v & 0x0F : v >> 4) : v);
      continue;
    }
    if (v == 0) {
      if (x == 0) continue;  // the end of line of the previous row
      return BMP_RLE_BAD_ROW;
    }
    if (v == 1) return BMP_RLE_BAD_ROW;
    if (v == 2) return BMP_RLE_DELTA;
    if (x + uint32_t(v) > room) return BMP_RLE_BAD_ROW;
    if (four) {
      for (int i = 0; i < v; i += 4) {
        int a = reader.next(stream);
        int b = a < 0 ? -1 : reader.next(stream);
        if (b < 0) return BMP_RLE_ENDED;
        int nibbles[4] = {a >> 4, a & 0x0F, b >> 4, b & 0x0F};
        for (int k = 0; k < 4 && i + k < v; ++k) put(uint32_t(nibbles[k]));
      }
    } else {
      for (int i = 0; i < v; ++i) {
        int b = reader.next(stream);
        if (b < 0) return BMP_RLE_ENDED;
        put(uint32_t(b));
      }
      if (v & 1 && reader.next(stream) < 0) return BMP_RLE_ENDED;
    }
  }
}

int bmp_reader::read_row(image_stream& stream, std::vector<uint8_t>& slot) {
  slot.assign(stride, 0);
  if (compression == 1 || compression == 2) return read_rle_row(stream, slot.data());
  if (!image_stream_read_exact(stream, slot)) return IMAGE_DATA_ENDED;
  return 0;
}

void bmp_reader::convert(const uint8_t* s) {
  uint8_t* o = line.bytes.data();
  switch (bit_count) {
    case 1:
    case 4:
    case 8: {
      uint32_t per = 8 / bit_count, m = (1u << bit_count) - 1;
      for (uint32_t x = 0; x < width; ++x, o += 4) {
        uint32_t index = (s[x / per] >> (8 - bit_count * (x % per + 1))) & m;
        std::memcpy(o, palette[index], 4);
      }
      return;
    }
    case 24:
      for (uint32_t x = 0; x < width; ++x, o += 4, s += 3) {
        o[0] = s[2];
        o[1] = s[1];
        o[2] = s[0];
        o[3] = 255;
      }
      return;
    default:
      for (uint32_t x = 0; x < width; ++x, o += 4) {
        uint32_t v = bit_count == 16 ? load_u16(s + 2 * size_t(x)) : load_u32(s + 4 * size_t(x));
        for (int c = 0; c < 3; ++c)
          o[c] = uint8_t((((v & mask[c]) >> shift[c]) & level[c]) << lift[c]);
        o[3] = 255;
      }
  }
}

int bmp_reader::decode(std::span<uint8_t> pixels, image_stream& stream) {
  return decode_whole_pixels(pixels, [&](std::span<uint8_t> p) { return fill(p, stream); });
}

int bmp_reader::fill(std::span<uint8_t> pixels, image_stream& stream) {
  uint8_t* out = pixels.data();
  size_t n = pixels.size() / 4;
  for (;;) {
    n -= line.take(out, n);
    if (n == 0) return 0;
    if (out_row == height) return IMAGE_PAST_FRAME_END;
    while (rows[out_row].empty()) {
      if (rows_left == 0) return IMAGE_PAST_FRAME_END;
      int rc = read_row(stream, rows[size_t(next_row)]);
      if (rc < 0) return rc;
      next_row += row_step;
      --rows_left;
    }
    convert(rows[out_row].data());
    rows[out_row] = {};
    ++out_row;
    line.refilled(width);
  }
}

}  // namespace

int bmp_reader_open(image_stream& stream, std::shared_ptr<codec_state>& out) {
  auto state = std::make_shared<bmp_reader>();
  int rc = state->open(stream);
  if (rc < 0) return rc;
  out = std::move(state);
  return 0;
}

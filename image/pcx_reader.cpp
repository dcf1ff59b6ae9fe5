// PCX reader (codec kind 10): run-length coded PCX of one plane of 1 or 8
// bits, or three or more planes of 8 bits (R, G, B from the first three).
#include <algorithm>
#include <cstring>
#include <vector>

#include "image/readers.h"

namespace {

enum : int {
  PCX_BAD_ENCODING = -10,
  PCX_BAD_PLANES = -11,
  PCX_BAD_BITS = -12,
  PCX_NO_PALETTE_MARK = -13,
  PCX_DATA_ENDED = -14,
  PCX_LINE_TOO_SHORT = -15,  // bytes_per_line cannot hold the width
};

struct pcx_reader final : codec_state {
  pcx_reader() : codec_state(CODEC_PCX_READER) {}

  uint32_t width = 0, height = 0;
  uint8_t bits = 0, planes = 0;
  uint32_t bytes_per_line = 0, scanline_size = 0;
  uint8_t palette[256][3] = {};
  uint32_t row = 0;
  stream_byte_reader reader;
  std::vector<uint8_t> scanline;
  uint8_t run_value = 0;
  uint32_t run_left = 0;
  pixel_line line;

  void frame_size(uint32_t& w, uint32_t& h) const override {
    w = width;
    h = height;
  }
  int finish(image_stream&) override { return 0; }
  int decode(std::span<uint8_t> pixels, image_stream& stream) override;
  int fill(std::span<uint8_t> pixels, image_stream& stream);
  int open(image_stream& stream);
};

int pcx_reader::open(image_stream& stream) {
  uint8_t h[70];
  if (!image_stream_read_exact(stream, h)) return IMAGE_DATA_ENDED;
  if (h[2] != 1) return PCX_BAD_ENCODING;
  bits = h[3];
  // Sides are differences of 16-bit fields; Xmin above Xmax wraps and is refused as too large.
  width = uint32_t(load_u16(h + 8) - load_u16(h + 4) + 1);
  height = uint32_t(load_u16(h + 10) - load_u16(h + 6) + 1);
  planes = h[65];
  bytes_per_line = load_u16(h + 66);
  scanline_size = uint32_t(planes) * bytes_per_line;
  if (planes != 1 && planes < 3) return PCX_BAD_PLANES;
  if (planes == 1) {
    if (bits != 1 && bits != 8) return PCX_BAD_BITS;
  } else if (bits != 8) {
    return PCX_BAD_BITS;
  }
  if (int32_t(width) <= 0 || int32_t(height) <= 0 || !image_frame_allowed(stream, width, height))
    return IMAGE_TOO_LARGE;
  // A plane line must hold the row's pixels, or the conversion would read past the scanline.
  if (uint64_t(bytes_per_line) * 8 < uint64_t(width) * bits) return PCX_LINE_TOO_SHORT;
  if (planes == 1 && (bits == 1 || h[1] < 5)) {
    std::memcpy(palette, h + 16, 48);
    // Many writers leave a one-bit file's palette blank: two equal entries
    // would show one flat colour, so such a file is black and white.
    if (bits == 1 && std::memcmp(palette[0], palette[1], 3) == 0) {
      std::memset(palette[0], 0, 3);
      std::memset(palette[1], 255, 3);
    }
  } else if (planes == 1) {
    if (image_stream_seek(stream, -769, 2) < 0) return IMAGE_DATA_ENDED;
    uint8_t mark[1];
    if (!image_stream_read_exact(stream, mark)) return IMAGE_DATA_ENDED;
    if (mark[0] != 12) return PCX_NO_PALETTE_MARK;
    if (!image_stream_read_exact(stream, {&palette[0][0], 768})) return IMAGE_DATA_ENDED;
  }
  if (image_stream_seek(stream, 128, 0) < 0) return IMAGE_DATA_ENDED;
  scanline.assign(scanline_size, 0);
  line.bytes.assign(size_t(width) * 4, 0);
  return 0;
}

int pcx_reader::decode(std::span<uint8_t> pixels, image_stream& stream) {
  return decode_whole_pixels(pixels, [&](std::span<uint8_t> p) { return fill(p, stream); });
}

int pcx_reader::fill(std::span<uint8_t> pixels, image_stream& stream) {
  uint8_t* out = pixels.data();
  size_t n = pixels.size() / 4;
  for (;;) {
    n -= line.take(out, n);
    if (n == 0) return 0;
    if (row == height) return IMAGE_PAST_FRAME_END;
    // A run that passed the end of the last scanline goes on here.
    uint32_t at = 0;
    while (at < scanline_size) {
      if (run_left > 0) {
        uint32_t k = std::min(run_left, scanline_size - at);
        std::memset(scanline.data() + at, run_value, k);
        at += k;
        run_left -= k;
        continue;
      }
      int b = reader.next(stream);
      if (b < 0) return PCX_DATA_ENDED;
      if (b >= 0xC0) {
        int v = reader.next(stream);
        if (v < 0) return PCX_DATA_ENDED;
        run_value = uint8_t(v);
        run_left = uint32_t(b & 0x3F);
      } else {
        scanline[at++] = uint8_t(b);
      }
    }
    uint8_t* o = line.bytes.data();
    const uint8_t* s = scanline.data();
    for (uint32_t x = 0; x < width; ++x, o += 4) {
      if (planes >= 3) {
        o[0] = s[x];
        o[1] = s[bytes_per_line + x];
        o[2] = s[2 * size_t(bytes_per_line) + x];
      } else {
        uint32_t index = bits == 8 ? s[x] : (s[x >> 3] >> (7 - (x & 7))) & 1;
        std::memcpy(o, palette[index], 3);
      }
      o[3] = 255;
    }
    ++row;
    line.refilled(width);
  }
}

}  // namespace

int pcx_reader_open(image_stream& stream, std::shared_ptr<codec_state>& out) {
  auto state = std::make_shared<pcx_reader>();
  int rc = state->open(stream);
  if (rc < 0) return rc;
  out = std::move(state);
  return 0;
}

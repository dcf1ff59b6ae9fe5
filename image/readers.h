// The readers behind image_reader_open: each opens its state on a stream
// positioned at byte 0 and gives it back through out, or returns its code.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/little_endian.h"
#include "image/image.h"

int gif_reader_open(image_stream& stream, std::shared_ptr<codec_state>& out);
int tiff_reader_open(image_stream& stream, std::shared_ptr<codec_state>& out);
int bmp_reader_open(image_stream& stream, std::shared_ptr<codec_state>& out);
int jpeg_reader_open(image_stream& stream, std::shared_ptr<codec_state>& out);
int png_reader_open(image_stream& stream, std::shared_ptr<codec_state>& out);
int pcx_reader_open(image_stream& stream, std::shared_ptr<codec_state>& out);

// Reads exactly buffer.size() bytes; false when fewer came.
inline bool image_stream_read_exact(image_stream& stream, std::span<uint8_t> buffer) {
  return image_stream_read(stream, buffer) == buffer.size();
}

// Runs fill over a buffer of whole four-byte pixels; on failure nothing of a
// partly written buffer is kept.
template <class Fill>
int decode_whole_pixels(std::span<uint8_t> pixels, Fill fill) {
  int rc = pixels.size() % 4 != 0 ? IMAGE_BUFFER_NOT_PIXELS : fill(pixels);
  if (rc < 0) std::fill(pixels.begin(), pixels.end(), uint8_t(0));
  return rc;
}

// One decoded row of four-byte pixels, handed out to the caller in pieces.
struct pixel_line {
  std::vector<uint8_t> bytes;
  uint32_t position = 0;  // byte offset of the next pixel to hand out
  uint32_t left = 0;      // pixels not handed out yet
  // Copies up to n pixels to out and advances both; returns how many.
  size_t take(uint8_t*& out, size_t n) {
    uint32_t k = uint32_t(std::min<size_t>(n, left));
    std::memcpy(out, bytes.data() + position, size_t(k) * 4);
    out += size_t(k) * 4;
    position += k * 4;
    left -= k;
    return k;
  }
  // The row was filled anew with width pixels.
  void refilled(uint32_t width) {
    position = 0;
    left = width;
  }
};

// A small buffered reader over a stream, for coded data read byte by byte.
struct stream_byte_reader {
  uint8_t bytes[4096];
  uint32_t position = 0;
  uint32_t count = 0;
  // The next byte, or -1 when the data ended.
  int next(image_stream& stream) {
    if (position == count) {
      count = image_stream_read(stream, bytes);
      position = 0;
      if (count == 0) return -1;
    }
    return bytes[position++];
  }
};

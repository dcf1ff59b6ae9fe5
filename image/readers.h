// The readers behind image_reader_open: each opens its state on a stream
// positioned at byte 0 and gives it back through out, or returns its code.
#pragma once

#include <algorithm>
#include <memory>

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

// Image writers: one frame of R, G, B, A pixels (rows top first) into a BMP,
// JPEG, GIF, PNG or bilevel TIFF file held in memory. A writer is created
// for a size and a request, takes the frame in one or more consecutive
// slices of whole pixels and is closed, which finishes the file and hands
// over its bytes; any failure discards the output.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/output_buffer.h"
#include "image/image.h"
#include "image/pixel_image.h"

// The caller's request (fields in this order).
struct image_write_options {
  uint32_t format = 0;    // 0 BMP, 1 JPEG, 2 GIF, 3 PNG, 4 TIFF
  uint16_t quality = 0;   // JPEG: 0 .. 100
  uint8_t grayscale = 0;  // JPEG: one grey component
  uint8_t alpha = 0;      // JPEG: four components, colour and alpha
  uint16_t colours =
      0;  // GIF: palette size (0 = 256 with approximate matching); PNG: palette wanted
  uint16_t alpha_mode = 0;  // GIF: index 0 transparent; PNG: 0 opaque, 1 binary, 2 partial
  uint8_t background[3] = {0, 0, 0};
  uint32_t x_resolution = 0;  // JPEG and TIFF: pixels per inch, 0 not stated
  uint32_t y_resolution = 0;
};

enum : uint32_t {
  IMAGE_FORMAT_BMP = 0,
  IMAGE_FORMAT_JPEG = 1,
  IMAGE_FORMAT_GIF = 2,
  IMAGE_FORMAT_PNG = 3,
  IMAGE_FORMAT_TIFF = 4,
};

// Result codes of the writers.
// clang-format off
enum : int {
  WRITER_BAD_FORMAT = -2,
  WRITER_SHORT_WRITE = -3,
  WRITER_BAD_WIDTH = -4,
  WRITER_BAD_HEIGHT = -5,          // also JPEG and TIFF: slice not whole pixels
  WRITER_INCOMPLETE_JPEG = -6,
  WRITER_NOT_OPEN = -7,
  WRITER_BAD_SLICE = -8,           // also JPEG: quality above 100
  WRITER_TOO_MANY_PIXELS = -9,
  WRITER_FAILED = -10,             // BMP and GIF: positioning failed; JPEG: the library failed
  WRITER_NO_FRAME = -11,
  WRITER_BAD_COLOURS = -12,
  WRITER_COMPRESSOR_FAILED = -13,
  TIFF_BAD_WIDTH = -30,
  TIFF_BAD_HEIGHT = -31,
  TIFF_INCOMPLETE = -33,
  TIFF_TOO_MANY_PIXELS = -34,
  TIFF_SHORT_WRITE = -36,
  TIFF_POSITION_FAILED = -37,
  TIFF_DIRECTORY_TOO_LONG = -38,
};
// clang-format on

// Opens a writer's output in memory: 1,024 zero bytes, position and length 0.
void memory_stream_open(output_buffer& output);

// Creates the writer of the request's format on the stream, whose output is
// open; 0 or a code. The writer is closed by image_codec_close, which
// finishes the file (the finish step's code, or status when that is 0) and
// hands over its bytes on success.
[[nodiscard]] int image_writer_create(image_stream& stream, uint32_t width, uint32_t height,
                                      const image_write_options& options);
// Hands over the next pixels of the frame; 0 or a code.
[[nodiscard]] int image_writer_write_frame(image_stream& stream, std::span<const uint8_t> pixels);

// The whole road for pixels held in memory: width x height x 4 bytes.
[[nodiscard]] int encode_image_pixels(std::span<const uint8_t> rgba, uint32_t width,
                                      uint32_t height, const image_write_options& options,
                                      std::vector<uint8_t>& out);

// encode_image_pixels over a pixel image.
[[nodiscard]] int encode_image(const pixel_image& image, const image_write_options& options,
                               std::vector<uint8_t>& out);

// The JPEG writer's four-component form: R, G, B, A to Y, Cb, Cr, A and
// back, per pixel in place, as a reader of such files must undo it.
void jpeg_rgba_to_ycca(std::span<uint8_t> pixels);
void jpeg_ycca_to_rgba(std::span<uint8_t> pixels);
// True for a file of that form after its header is read: four components
// with ids 1 .. 4 sampled 2 x 2, 1 x 1, 1 x 1, 2 x 2 and no Adobe marker.
bool jpeg_is_ycca_form(const struct jpeg_decompress_struct& object);

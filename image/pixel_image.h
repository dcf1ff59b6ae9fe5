// The pixel image: the one in-memory picture of the system. Decoders make
// it, writers and the webcam encoder read it, textures are prepared from it
// and windows convert it to the sizes they show.
//
// Pixels are four bytes R, G, B, A (as a little-endian u32: R low, A high,
// opaque black 0xFF000000), not premultiplied, rows top to bottom, each row
// right after the previous one. The byte array is shared by reference count,
// so a pixel_image is copied by value; the empty image has no array and
// sides 0, and every failing operation leaves its output empty.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

struct pixel_image {
  std::shared_ptr<uint8_t[]> pixels;  // exactly 4 * width * height bytes
  uint32_t width = 0;
  uint32_t height = 0;

  bool empty() const { return !pixels; }
  uint8_t* data() const { return pixels.get(); }
  size_t byte_count() const { return size_t(4) * width * height; }
  // The pixel at column x, row y as R | G << 8 | B << 16 | A << 24.
  uint32_t pixel(uint32_t x, uint32_t y) const {
    const uint8_t* p = pixels.get() + (size_t(y) * width + x) * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  void set_pixel(uint32_t x, uint32_t y, uint32_t value) const {
    uint8_t* p = pixels.get() + (size_t(y) * width + x) * 4;
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
  }
};

// A sub-rectangle of a pixel image. Valid for an image when 0 < width <=
// image width and 0 <= x <= image width - width, and the same for the rows.
struct pixel_rect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// A frame's byte count 4 * width * height must stay below this (2^31 - 4).
constexpr uint64_t PIXEL_IMAGE_BYTE_LIMIT = 2147483644;

// Packs a pixel value from its four bytes.
constexpr uint32_t make_pixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// True when a width x height frame can be held (4 * width * height below the limit, no overflow).
bool pixel_image_size_fits(uint64_t width, uint64_t height);
// Makes image a new zero-filled width x height image. A size that cannot be
// held is a programming error and stops the process; 0 x n gives the empty image.
void allocate_pixel_image(pixel_image& image, uint32_t width, uint32_t height);
// Releases the image's reference to its pixels and makes it empty.
void release_pixel_image(pixel_image& image);

// Makes out a width x height image from the whole source; with keep_aspect the
// source is fitted centred and the bars are filled with fill. 0 or -1 (out empty).
[[nodiscard]] int create_pixel_image(const pixel_image& source, uint32_t width, uint32_t height,
                                     uint32_t fill, bool keep_aspect, pixel_image& out,
                                     bool gamma_correct, bool smooth);
// create_pixel_image from image and, on success, puts the result in its place (unchanged on
// failure).
[[nodiscard]] int replace_with_converted_image(pixel_image& image, uint32_t width, uint32_t height,
                                               uint32_t fill, bool keep_aspect, bool gamma_correct,
                                               bool smooth);
// Writes the destination rectangle from the source rectangle: a copy at equal
// sizes, point sampling without smooth, an 8 x 8 supersampled box filter with
// smooth (in linear light with gamma_correct). 0, or -1 for an invalid
// rectangle (nothing written).
[[nodiscard]] int rescale_pixel_image(const pixel_image& source, const pixel_rect& source_rect,
                                      const pixel_image& destination,
                                      const pixel_rect& destination_rect, bool gamma_correct,
                                      bool smooth);
// The largest rectangle of the source's aspect centred in inner (only the
// source's width and height count). 0, or -1 for a zero side (out zero).
[[nodiscard]] int fit_rect_keep_aspect(const pixel_rect& source, const pixel_rect& inner,
                                       pixel_rect& out);
// Replaces the image by a smooth rescale of it to width x height. 0 or -1 (unchanged).
[[nodiscard]] int scale_pixel_image(pixel_image& image, uint32_t width, uint32_t height,
                                    bool gamma_correct);
// Scales a non-empty image to ((width + 1) >> 1) x ((height + 1) >> 1); a failure stops the
// process.
void halve_pixel_image(pixel_image& image, bool gamma_correct);
// Reads an image file's first frame into out. 0 or the failing reader step's code (out empty).
[[nodiscard]] int load_pixel_image_file(std::u16string_view file_name, pixel_image& out);

// The process-wide gamma tables, null until build_gamma_tables publishes them:
// gamma_to_linear (256 entries) byte to 16-bit linear light, and
// linear_to_gamma (65,536 entries) back. Exact inverses on the 256 bytes.
extern std::atomic<const uint16_t*> gamma_to_linear;
extern std::atomic<const uint8_t*> linear_to_gamma;
// Builds the tables once; any number of threads may call it at the same time.
void build_gamma_tables();

// 0 when every alpha is 255, 2 as soon as one lies strictly between 0 and
// 255, otherwise 1 (some alpha is 0).
uint8_t classify_alpha(const pixel_image& image);

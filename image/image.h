// Image files decoded into 32-bit pixels. The kind of file is told by its
// first bytes; for now the Windows bitmap (BMP) kind is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Result codes of the decoders.
enum : int {
  IMAGE_UNKNOWN_KIND = -1,  // the first bytes name no kind we read
  IMAGE_DAMAGED = -2,       // truncated or inconsistent file
  IMAGE_UNSUPPORTED = -3,   // a known kind in a variant we do not read
  IMAGE_TOO_LARGE = -4,     // more pixels than we accept
};

// Largest picture accepted: 16384 pixels a side, 2^26 pixels in all.
constexpr int IMAGE_MAX_SIDE = 16384;
constexpr int64_t IMAGE_MAX_PIXELS = int64_t(1) << 26;

// A picture: width x height pixels, row 0 at the top, each 0xAARRGGBB.
struct decoded_image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

// Decodes an image file held in memory into out; 0 or a negative code (out is then empty).
int decode_image_file_to_pixels(decoded_image& out, const uint8_t* bytes, size_t size);
// Decodes a BMP file; 0 or a negative code.
int decode_bmp(decoded_image& out, const uint8_t* bytes, size_t size);

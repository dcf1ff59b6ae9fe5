// Textures as image blobs: a pixel image limited in size and kept as JPEG,
// PNG, the user's own file or raw pixels, whichever is smallest, behind the
// 13-byte blob header; the lower levels of a received texture derived from
// its top image; and the sea texture's height map to normal map.
//
// Blob header: 0 kind (low nibble 1) and texture kind (high nibble); 1 level
// = ceil_log2 of the smaller side; 2, 4 width, height (u16); 6 alpha kind;
// 7 level of the top image; 8, 10 top width, height; 12 encoded (1 an image
// file follows, 0 raw R, G, B, A pixels).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "image/pixel_image.h"

constexpr uint32_t MAX_TEXTURE_SIDE = 4096;
constexpr uint32_t MAX_IMAGE_BLOB_CONTENT = 10485760;
constexpr uint32_t MAX_KEPT_GIF_FILE = 3145728;
constexpr uint32_t IMAGE_BLOB_HEADER_SIZE = 13;

// The smallest k with 2^k >= n; 0 for n <= 1.
uint32_t ceil_log2(uint32_t n);

// The writers' JPEG (quality 100 or 80, alpha as a fourth component when
// alpha_kind is not 0) and PNG (alpha mode = alpha_kind, 2 at most).
[[nodiscard]] int encode_image_as_jpeg(const pixel_image& image, uint8_t alpha_kind,
                                       std::vector<uint8_t>& out, bool high_quality);
[[nodiscard]] int encode_image_as_png(const pixel_image& image, uint8_t alpha_kind,
                                      std::vector<uint8_t>& out);

// Makes out the blob of the image, consuming the image and the source file
// (the bytes it was decoded from, or empty). Sides above 4096 are first
// rescaled in one step; the image is then halved while its smallest
// encoding passes 10 MiB.
void prepare_texture_pixels(pixel_image& image, std::vector<uint8_t>& source_file,
                            std::vector<uint8_t>& out, bool high_quality, uint8_t texture_kind);

// Reads an image file into a blob: a sound GIF below 3 MiB is kept whole with
// all its frames, anything else decoded and prepared. 0, or -1 (out empty).
[[nodiscard]] int load_image_file(std::u16string_view file_name, std::vector<uint8_t>& out,
                                  uint8_t texture_kind);

// The blob of level `level` made from the top blob's header and its decoded
// image: scaled to the first size of the halving sequence whose smaller side
// has a ceil_log2 of at most level, kept as JPEG, PNG or raw pixels. 0, or -1
// for a top blob shorter than 13 bytes.
[[nodiscard]] int make_texture_level(std::vector<uint8_t>& out, std::span<const uint8_t> top_blob,
                                     const pixel_image& top_image, uint8_t level);

// Derives every lower level of a received top blob (its level byte L gives
// levels L - 1 down to 0) from its decoded image, handing each blob to store
// with its level. The count stored, or -1 for a blob that is not a texture
// blob of at least 13 bytes.
int derive_texture_levels(
    std::span<const uint8_t> top_blob, const pixel_image& top_image,
    const std::function<void(uint8_t level, std::vector<uint8_t>& blob)>& store);

// True when the first (up to 25) pixels are grey: red within 5 of green and blue.
bool is_grey_image(const pixel_image& image);
// Turns a height map (red bytes) into a normal map in place.
void make_normal_map(pixel_image& image);
// A grey image becomes a normal map; any other is taken as one already.
void prepare_sea_texture(pixel_image& image);

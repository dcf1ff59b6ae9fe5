// Texture preparation: a decoded picture into the smallest of its JPEG, its
// PNG, the user's own file and its raw pixels, within the side and size
// limits, behind the blob header.
#include <algorithm>
#include <cstring>

#include "core/fatal.h"
#include "core/os_services.h"
#include "core/os_services.h"
#include "image/image.h"
#include "image/image_writer.h"
#include "image/texture.h"

namespace {

void put_u16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

bool is_jpeg_file(const std::vector<uint8_t>& file) {
  return file.size() > 4 && file[0] == 0xFF && file[1] == 0xD8;
}

// The smaller of the two encodings (a tie keeps the JPEG); an encoder that
// fails leaves the other, and none leaves an empty candidate.
bool smallest_encoding(const pixel_image& image, uint8_t alpha_kind, bool high_quality,
                       std::vector<uint8_t>& out) {
  std::vector<uint8_t> jpeg, png;
  bool have_jpeg = encode_image_as_jpeg(image, alpha_kind, jpeg, high_quality) == 0;
  bool have_png = encode_image_as_png(image, alpha_kind, png) == 0;
  if (have_png && (!have_jpeg || png.size() < jpeg.size())) {
    out.swap(png);
    return true;
  }
  out.swap(jpeg);
  return have_jpeg;
}

}  // namespace

uint32_t ceil_log2(uint32_t n) {
  uint32_t k = 0;
  while (k < 32 && (uint64_t(1) << k) < n) k++;
  return k;
}

int encode_image_as_jpeg(const pixel_image& image, uint8_t alpha_kind, std::vector<uint8_t>& out,
                         bool high_quality) {
  image_write_options o;
  o.format = IMAGE_FORMAT_JPEG;
  o.quality = high_quality ? 100 : 80;
  o.alpha = alpha_kind != 0;
  return encode_image(image, o, out);
}

int encode_image_as_png(const pixel_image& image, uint8_t alpha_kind, std::vector<uint8_t>& out) {
  image_write_options o;
  o.format = IMAGE_FORMAT_PNG;
  o.alpha_mode = alpha_kind > 1 ? 2 : alpha_kind;
  return encode_image(image, o, out);
}

void prepare_texture_pixels(pixel_image& image, std::vector<uint8_t>& source_file,
                            std::vector<uint8_t>& out, bool high_quality, uint8_t texture_kind) {
  out.clear();
  uint8_t a = classify_alpha(image);
  bool gamma = texture_kind == 0;
  if (image.width > MAX_TEXTURE_SIDE || image.height > MAX_TEXTURE_SIDE) {
    uint32_t w = image.width, h = image.height;
    while (w > MAX_TEXTURE_SIDE || h > MAX_TEXTURE_SIDE) w = (w + 1) >> 1, h = (h + 1) >> 1;
    if (scale_pixel_image(image, w, h, gamma) < 0)
      fatal_check_failed("prepare_texture_pixels: scale");
  }
  std::vector<uint8_t> c;
  bool encoded = true;
  for (;;) {
    bool have = smallest_encoding(image, a, high_quality, c);
    if (!source_file.empty()) {
      // The user's file when it is shorter, and a JPEG file up to twice the size.
      if (!have || source_file.size() < c.size() ||
          (is_jpeg_file(source_file) && source_file.size() < 2 * c.size() &&
           c.size() <= MAX_IMAGE_BLOB_CONTENT)) {
        c = source_file;
        have = true;
      }
    }
    if (!have) {
      c.clear();
      encoded = false;
      break;
    }
    if (c.size() <= MAX_IMAGE_BLOB_CONTENT) break;
    halve_pixel_image(image, gamma);
  }
  size_t raw = image.byte_count();
  if (!encoded || raw < c.size()) {
    c.assign(image.data(), image.data() + raw);
    encoded = false;
  }
  uint32_t level = ceil_log2(std::min(image.width, image.height));
  out.resize(IMAGE_BLOB_HEADER_SIZE + c.size());
  out[0] = uint8_t(texture_kind << 4 | 1);
  out[1] = uint8_t(level);
  put_u16(&out[2], image.width);
  put_u16(&out[4], image.height);
  out[6] = a;
  out[7] = uint8_t(level);
  put_u16(&out[8], image.width);
  put_u16(&out[10], image.height);
  out[12] = encoded ? 1 : 0;
  if (!c.empty()) std::memcpy(&out[IMAGE_BLOB_HEADER_SIZE], c.data(), c.size());
  release_pixel_image(image);
  source_file = {};
}

int load_image_file(std::u16string_view file_name, std::vector<uint8_t>& out,
                    uint8_t texture_kind) {
  out.clear();
  std::vector<uint8_t> file;
  if (read_file_to_array(file_name, file) < 0) return -1;
  if (file.size() > 3 && std::memcmp(file.data(), "GIF", 3) == 0 &&
      file.size() < MAX_KEPT_GIF_FILE) {
    // Every frame decodes once to prove the file sound; it is kept unchanged.
    uint32_t screen_width, screen_height;
    if (!check_image_frames(file, screen_width, screen_height)) return -1;
    make_image_file_blob(std::move(file), uint16_t(screen_width), uint16_t(screen_height), out,
                         texture_kind);
    return 0;
  }
  pixel_image image;
  if (decode_image_file_to_pixels(file, image) < 0) return -1;
  prepare_texture_pixels(image, file, out, false, texture_kind);
  return 0;
}

int make_texture_level(std::vector<uint8_t>& out, std::span<const uint8_t> top_blob,
                       const pixel_image& top_image, uint8_t level) {
  out.clear();
  if (top_blob.size() < IMAGE_BLOB_HEADER_SIZE) return -1;
  bool gamma = (top_blob[0] >> 4) == 0;
  uint8_t alpha_kind = top_blob[6];
  uint32_t w = top_image.width, h = top_image.height;
  do {
    w = (w + 1) >> 1, h = (h + 1) >> 1;
  } while (ceil_log2(std::min(w, h)) > level);
  pixel_image image = top_image;  // scaling replaces the copy's pixels only
  if (scale_pixel_image(image, w, h, gamma) < 0) fatal_check_failed("make_texture_level: scale");
  std::vector<uint8_t> c;
  for (;;) {
    if (!smallest_encoding(image, alpha_kind, false, c))
      fatal_check_failed("make_texture_level: encode");
    if (c.size() <= MAX_IMAGE_BLOB_CONTENT) break;
    halve_pixel_image(image, gamma);
  }
  bool encoded = true;
  if (image.byte_count() < c.size()) {
    c.assign(image.data(), image.data() + image.byte_count());
    encoded = false;
  }
  out.resize(IMAGE_BLOB_HEADER_SIZE + c.size());
  out[0] = top_blob[0];
  out[1] = level;
  put_u16(&out[2], image.width);
  put_u16(&out[4], image.height);
  out[6] = top_blob[6];
  out[7] = top_blob[7];
  std::memcpy(&out[8], &top_blob[8], 4);
  out[12] = encoded ? 1 : 0;
  if (!c.empty()) std::memcpy(&out[IMAGE_BLOB_HEADER_SIZE], c.data(), c.size());
  return 0;
}

int derive_texture_levels(std::span<const uint8_t> top_blob, const pixel_image& top_image,
                          const std::function<void(uint8_t, std::vector<uint8_t>&)>& store) {
  if (top_blob.size() < IMAGE_BLOB_HEADER_SIZE || (top_blob[0] & 0x0F) != 1) return -1;
  if (top_image.empty()) return 0;
  int stored = 0;
  for (int n = int(top_blob[1]) - 1; n >= 0; n--) {
    std::vector<uint8_t> blob;
    if (make_texture_level(blob, top_blob, top_image, uint8_t(n)) < 0) break;
    store(uint8_t(n), blob);
    stored++;
  }
  return stored;
}

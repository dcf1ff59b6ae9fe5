// Pixel images: allocation, creation at a new size with an optional
// letterbox fit, replacement, scaling and halving.
#include "image/pixel_image.h"

#include <cstring>

#include "core/fatal.h"

bool pixel_image_size_fits(uint64_t width, uint64_t height) {
  if (width > UINT32_MAX || height > UINT32_MAX) return false;
  if (width == 0 || height == 0) return true;
  // 4 * width * height < 2^31 - 4 without forming a product that could overflow.
  return width <= (PIXEL_IMAGE_BYTE_LIMIT - 1) / 4 / height;
}

void allocate_pixel_image(pixel_image& image, uint32_t width, uint32_t height) {
  if (!pixel_image_size_fits(width, height)) fatal_check_failed("pixel image too large");
  image = pixel_image{};
  if (width == 0 || height == 0) return;
  size_t bytes = size_t(4) * width * height;
  image.pixels = std::shared_ptr<uint8_t[]>(new uint8_t[bytes]());
  image.width = width;
  image.height = height;
}

void release_pixel_image(pixel_image& image) { image = pixel_image{}; }

int fit_rect_keep_aspect(const pixel_rect& source, const pixel_rect& inner, pixel_rect& out) {
  out = pixel_rect{};
  if (source.width == 0 || source.height == 0 || inner.width == 0 || inner.height == 0) return -1;
  out = inner;
  double rw = double(inner.width) / double(source.width);
  double rh = double(inner.height) / double(source.height);
  if (rh > rw) {
    uint32_t h = uint32_t(double(inner.height) * rw / rh);
    if (h == 0) h = 1;
    out.y = inner.y + int32_t((inner.height - h) >> 1);
    out.height = h;
  } else if (rh < rw) {
    uint32_t w = uint32_t(double(inner.width) * rh / rw);
    if (w == 0) w = 1;
    out.x = inner.x + int32_t((inner.width - w) >> 1);
    out.width = w;
  }
  return 0;
}

int create_pixel_image(const pixel_image& source, uint32_t width, uint32_t height, uint32_t fill,
                       bool keep_aspect, pixel_image& out, bool gamma_correct, bool smooth) {
  out = pixel_image{};
  pixel_rect from{0, 0, source.width, source.height};
  pixel_rect to{0, 0, width, height};
  if (keep_aspect) {
    pixel_rect whole = to;
    if (fit_rect_keep_aspect(from, whole, to) < 0) return -1;
  }
  pixel_image made;
  allocate_pixel_image(made, width, height);
  if (made.empty()) return -1;
  if (to.width != width || to.height != height) {
    uint8_t* p = made.data();
    for (size_t i = 0, n = size_t(width) * height; i < n; ++i, p += 4) {
      p[0] = uint8_t(fill);
      p[1] = uint8_t(fill >> 8);
      p[2] = uint8_t(fill >> 16);
      p[3] = uint8_t(fill >> 24);
    }
  }
  if (rescale_pixel_image(source, from, made, to, gamma_correct, smooth) < 0) return -1;
  out = std::move(made);
  return 0;
}

int replace_with_converted_image(pixel_image& image, uint32_t width, uint32_t height, uint32_t fill,
                                 bool keep_aspect, bool gamma_correct, bool smooth) {
  pixel_image made;
  int rc = create_pixel_image(image, width, height, fill, keep_aspect, made, gamma_correct, smooth);
  if (rc < 0) return rc;
  image = std::move(made);
  return 0;
}

int scale_pixel_image(pixel_image& image, uint32_t width, uint32_t height, bool gamma_correct) {
  pixel_image made;
  allocate_pixel_image(made, width, height);
  if (rescale_pixel_image(image, {0, 0, image.width, image.height}, made, {0, 0, width, height},
                          gamma_correct, true) < 0)
    return -1;
  image = std::move(made);
  return 0;
}

void halve_pixel_image(pixel_image& image, bool gamma_correct) {
  if (image.empty()) fatal_check_failed("halve_pixel_image of an empty image");
  if (scale_pixel_image(image, (image.width + 1) >> 1, (image.height + 1) >> 1, gamma_correct) < 0)
    fatal_check_failed("halve_pixel_image");
}

uint8_t classify_alpha(const pixel_image& image) {
  const uint8_t* p = image.data();
  uint8_t kind = 0;
  for (size_t i = 0, n = size_t(image.width) * image.height; i < n; ++i) {
    uint8_t a = p[4 * i + 3];
    if (a == 0) {
      kind = 1;
    } else if (a != 255) {
      return 2;
    }
  }
  return kind;
}

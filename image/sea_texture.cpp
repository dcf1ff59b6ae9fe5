// The sea texture: a grey picture is a height map and becomes a normal map
// (slopes to the left and upper neighbours in red and green, the upward
// component in blue); a coloured picture is taken as a normal map already.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/texture.h"

bool is_grey_image(const pixel_image& image) {
  uint32_t n = image.width * 4 * image.height;
  const uint8_t* b = image.data();
  for (uint32_t o = 0; o < 100 && o < n; o += 4) {
    if (std::abs(b[o] - b[o + 1]) > 5 || std::abs(b[o] - b[o + 2]) > 5) return false;
  }
  return true;
}

void make_normal_map(pixel_image& image) {
  if (image.empty()) return;
  // Every pixel reads its neighbours as they were before the conversion.
  std::vector<uint8_t> copy(image.data(), image.data() + image.byte_count());
  uint8_t* out = image.data();
  const uint32_t w = image.width;
  for (uint32_t y = 0; y < image.height; y++) {
    for (uint32_t x = 0; x < w; x++) {
      size_t at = (size_t(y) * w + x) * 4;
      int c = copy[at];
      int l = x > 0 ? copy[at - 4] : c;
      int u = y > 0 ? copy[at - size_t(w) * 4] : c;
      int a = (c - l + 255) >> 1;
      int b = (c - u + 255) >> 1;
      float fx = float(a - 128) * 0.0078125f;
      float fy = float(b - 128) * 0.0078125f;
      float s = 1.0f - (fx * fx + fy * fy);
      if (s < 0) s = 0;
      if (s > 1) s = 1;
      float root = float(std::sqrt(double(s)));
      int zi = int((root + 1.0f) * 128.0f);
      if (zi > 255) zi = 255;
      if (zi < 0) zi = 0;
      out[at] = uint8_t(a);
      out[at + 1] = uint8_t(b);
      out[at + 2] = uint8_t(zi);
      out[at + 3] = 255;
    }
  }
}

void prepare_sea_texture(pixel_image& image) {
  if (is_grey_image(image)) make_normal_map(image);
}

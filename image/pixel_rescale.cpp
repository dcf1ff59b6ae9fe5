// The rescaling copy between rectangles of two pixel images, and the gamma
// tables that its linear-light box filter reads.
//
// All filtering runs on precomputed integer index tables: a copy at equal
// sizes, one sample per pixel for point sampling, and 8 x 8 samples per
// destination pixel for the smooth filter, whatever the scale factor.
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "image/pixel_image.h"

std::atomic<const uint16_t*> gamma_to_linear{nullptr};
std::atomic<const uint8_t*> linear_to_gamma{nullptr};

void build_gamma_tables() {
  if (linear_to_gamma.load(std::memory_order_acquire)) return;
  // The first table doubles as the mark that a build is under way.
  static std::atomic<bool> claimed{false};
  if (claimed.exchange(true, std::memory_order_acq_rel)) {
    while (!linear_to_gamma.load(std::memory_order_acquire))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return;
  }
  uint16_t* to_linear = new uint16_t[256];  // kept for the process
  gamma_to_linear.store(to_linear, std::memory_order_release);
  for (int i = 0; i < 255; ++i) to_linear[i] = uint16_t(std::pow((i + 0.7) / 255.0, 2.2) * 65536.0);
  to_linear[255] = 65535;
  uint8_t* to_gamma = new uint8_t[65536];  // kept for the process
  const double inverse = 1.0 / 2.2;
  for (int i = 0; i < 65535; ++i) to_gamma[i] = uint8_t(std::pow(i / 65536.0, inverse) * 255.0);
  to_gamma[65535] = 255;
  // Published last: readers may use both tables once this is set.
  linear_to_gamma.store(to_gamma, std::memory_order_release);
}

namespace {

bool rect_fits(const pixel_rect& r, const pixel_image& image) {
  return r.width > 0 && r.width <= image.width && r.x >= 0 &&
         uint32_t(r.x) <= image.width - r.width && r.height > 0 && r.height <= image.height &&
         r.y >= 0 && uint32_t(r.y) <= image.height - r.height && !image.empty();
}

// table[i] = floor(i * from / to) >> shift for i < count, by exact integer steps.
void fill_index_table(std::vector<uint32_t>& table, uint32_t count, uint32_t from, uint32_t to,
                      int shift) {
  table.resize(count);
  uint64_t accumulator = 0;
  uint32_t index = 0;
  for (uint32_t i = 0; i < count; ++i) {
    table[i] = index >> shift;
    accumulator += from;
    while (accumulator >= to) {
      accumulator -= to;
      ++index;
    }
  }
}

void copy_rect(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride,
               const pixel_rect& r, bool whole_width) {
  if (whole_width) {
    std::memcpy(dst, src, size_t(4) * r.width * r.height);
    return;
  }
  for (uint32_t y = 0; y < r.height; ++y)
    std::memcpy(dst + y * dst_stride, src + y * src_stride, size_t(4) * r.width);
}

void point_sample(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride,
                  const pixel_rect& s, const pixel_rect& d) {
  for (uint32_t k : {2u, 4u, 8u, 16u}) {
    if (s.width == k * d.width && s.height == k * d.height) {
      for (uint32_t y = 0; y < d.height; ++y) {
        const uint8_t* row = src + size_t(k) * y * src_stride;
        uint8_t* out = dst + y * dst_stride;
        for (uint32_t x = 0; x < d.width; ++x) std::memcpy(out + 4 * x, row + size_t(4) * k * x, 4);
      }
      return;
    }
  }
  std::vector<uint32_t> sx, sy;
  fill_index_table(sx, d.width, s.width, d.width, 0);
  fill_index_table(sy, d.height, s.height, d.height, 0);
  for (uint32_t y = 0; y < d.height; ++y) {
    const uint8_t* row = src + sy[y] * src_stride;
    uint8_t* out = dst + y * dst_stride;
    for (uint32_t x = 0; x < d.width; ++x) std::memcpy(out + 4 * x, row + size_t(4) * sx[x], 4);
  }
}

void box_filter(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride,
                const pixel_rect& s, const pixel_rect& d, bool gamma_correct) {
  std::vector<uint32_t> sx, sy;
  fill_index_table(sx, 8 * d.width, s.width, d.width, 3);
  fill_index_table(sy, 8 * d.height, s.height, d.height, 3);
  // Column offsets in bytes, so the inner loop is one add per sample.
  for (auto& v : sx) v *= 4;
  const uint16_t* to_linear = gamma_to_linear.load(std::memory_order_acquire);
  const uint8_t* to_gamma = linear_to_gamma.load(std::memory_order_acquire);
  for (uint32_t y = 0; y < d.height; ++y) {
    const uint32_t* rows = &sy[8 * size_t(y)];
    uint8_t* out = dst + y * dst_stride;
    for (uint32_t x = 0; x < d.width; ++x) {
      const uint32_t* cols = &sx[8 * size_t(x)];
      uint32_t r = 0, g = 0, b = 0, a = 0;
      for (int j = 0; j < 8; ++j) {
        const uint8_t* row = src + rows[j] * src_stride;
        for (int i = 0; i < 8; ++i) {
          const uint8_t* p = row + cols[i];
          if (gamma_correct) {
            r += to_linear[p[0]];
            g += to_linear[p[1]];
            b += to_linear[p[2]];
          } else {
            r += p[0];
            g += p[1];
            b += p[2];
          }
          a += p[3];
        }
      }
      uint8_t* o = out + 4 * size_t(x);
      if (gamma_correct) {
        o[0] = to_gamma[r >> 6];
        o[1] = to_gamma[g >> 6];
        o[2] = to_gamma[b >> 6];
      } else {
        o[0] = uint8_t(r >> 6);
        o[1] = uint8_t(g >> 6);
        o[2] = uint8_t(b >> 6);
      }
      o[3] = uint8_t(a >> 6);
    }
  }
}

}  // namespace

int rescale_pixel_image(const pixel_image& source, const pixel_rect& source_rect,
                        const pixel_image& destination, const pixel_rect& destination_rect,
                        bool gamma_correct, bool smooth) {
  if (!rect_fits(source_rect, source) || !rect_fits(destination_rect, destination)) return -1;
  size_t src_stride = size_t(4) * source.width, dst_stride = size_t(4) * destination.width;
  const uint8_t* src =
      source.data() + size_t(source_rect.y) * src_stride + size_t(4) * source_rect.x;
  uint8_t* dst =
      destination.data() + size_t(destination_rect.y) * dst_stride + size_t(4) * destination_rect.x;
  const pixel_rect& s = source_rect;
  const pixel_rect& d = destination_rect;
  if (s.width == d.width && s.height == d.height) {
    copy_rect(src, src_stride, dst, dst_stride, d,
              s.width == source.width && d.width == destination.width);
  } else if (!smooth) {
    point_sample(src, src_stride, dst, dst_stride, s, d);
  } else {
    if (gamma_correct) build_gamma_tables();
    box_filter(src, src_stride, dst, dst_stride, s, d, gamma_correct);
  }
  return 0;
}

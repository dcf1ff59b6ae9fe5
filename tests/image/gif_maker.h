// A small GIF maker for tests and benchmarks: frames with their own
// rectangles, delays, disposal modes, transparent index and optional local
// palette. The LZW stream is literal codes only (a clear code every 253
// pixels keeps the codes at 9 bits), which every decoder reads.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

struct gif_maker_frame {
  uint16_t left = 0, top = 0, width = 0, height = 0;
  uint16_t delay = 0;  // hundredths of a second
  uint8_t disposal = 0;
  int transparent = -1;  // palette index, -1 none
  std::vector<std::array<uint8_t, 3>> local_palette;  // 256 entries or empty
  std::vector<uint8_t> indices;                       // width x height
};

inline void gif_put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(uint8_t(v));
  o.push_back(uint8_t(v >> 8));
}

inline std::vector<uint8_t> make_test_gif(uint16_t width, uint16_t height,
                                          const std::vector<std::array<uint8_t, 3>>& palette,
                                          const std::vector<gif_maker_frame>& frames) {
  std::vector<uint8_t> o = {'G', 'I', 'F', '8', '9', 'a'};
  gif_put16(o, width);
  gif_put16(o, height);
  o.push_back(0xF7);  // global table of 256
  o.push_back(0);
  o.push_back(0);
  for (int i = 0; i < 256; i++)
    for (int c = 0; c < 3; c++) o.push_back(i < int(palette.size()) ? palette[i][c] : 0);
  for (const gif_maker_frame& f : frames) {
    o.insert(o.end(), {0x21, 0xF9, 4});
    o.push_back(uint8_t((f.disposal & 7) << 2 | (f.transparent >= 0 ? 1 : 0)));
    gif_put16(o, f.delay);
    o.push_back(uint8_t(f.transparent >= 0 ? f.transparent : 0));
    o.push_back(0);
    o.push_back(0x2C);
    gif_put16(o, f.left);
    gif_put16(o, f.top);
    gif_put16(o, f.width);
    gif_put16(o, f.height);
    o.push_back(f.local_palette.empty() ? 0 : 0x87);
    for (const auto& c : f.local_palette) o.insert(o.end(), c.begin(), c.end());
    o.push_back(8);
    std::vector<uint8_t> data;
    uint32_t bits = 0, count = 0;
    auto code = [&](uint32_t c) {
      bits |= c << count;
      count += 9;
      while (count >= 8) {
        data.push_back(uint8_t(bits));
        bits >>= 8;
        count -= 8;
      }
    };
    code(256);
    for (size_t i = 0; i < f.indices.size(); i++) {
      if (i && i % 253 == 0) code(256);
      code(f.indices[i]);
    }
    code(257);
    if (count) data.push_back(uint8_t(bits));
    for (size_t at = 0; at < data.size(); at += 255) {
      size_t n = std::min<size_t>(255, data.size() - at);
      o.push_back(uint8_t(n));
      o.insert(o.end(), data.begin() + at, data.begin() + at + n);
    }
    o.push_back(0);
  }
  o.push_back(0x3B);
  return o;
}

#include "image/image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/platform/temp_folder.h"

namespace {

std::vector<uint8_t> slurp(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pillow (Debian's python3-pil) writes the files and reads them back as RGBA.
const char* pil_script = R"(
import random, sys
from PIL import Image
out = sys.argv[1]
random.seed(7)
w, h = 37, 23
rgb = Image.new('RGB', (w, h))
rgb.putdata([(random.randrange(256), random.randrange(256), random.randrange(256)) for _ in range(w * h)])
cases = {
  'rgb24': rgb,
  'pal8': rgb.quantize(200),
  'grey8': rgb.convert('L'),
  'mono1': rgb.convert('1'),
}
rgba = rgb.copy(); rgba.putalpha(Image.new('L', (w, h), 128))
cases['rgba32'] = rgba
for name, im in cases.items():
  im.save(f'{out}/{name}.bmp')
  back = Image.open(f'{out}/{name}.bmp').convert('RGBA')
  open(f'{out}/{name}.rgba', 'wb').write(back.tobytes())
)";

void run_pil(const std::string& folder) {
  std::ofstream(folder + "/make.py") << pil_script;
  std::vector<std::string> args = {"/usr/bin/python3", folder + "/make.py", folder};
  std::string out;
  ASSERT_EQ(process_run_capture("/usr/bin/python3", args, false, out), 0) << out;
}

}  // namespace

TEST(Bmp, MatchesPillowOnEveryDepthItWrites) {
  temp_folder dir;
  run_pil(dir.path);
  for (const char* name : {"rgb24", "pal8", "grey8", "mono1", "rgba32"}) {
    std::vector<uint8_t> file = slurp(dir / (std::string(name) + ".bmp"));
    std::vector<uint8_t> rgba = slurp(dir / (std::string(name) + ".rgba"));
    ASSERT_FALSE(file.empty()) << name;
    decoded_image img;
    ASSERT_EQ(decode_image_file_to_pixels(img, file.data(), file.size()), 0) << name;
    EXPECT_EQ(img.width, 37);
    EXPECT_EQ(img.height, 23);
    ASSERT_EQ(rgba.size(), img.pixels.size() * 4);
    int wrong = 0;
    for (size_t i = 0; i < img.pixels.size(); ++i) {
      uint32_t p = img.pixels[i];
      uint32_t expect = uint32_t(rgba[4 * i + 3]) << 24 | uint32_t(rgba[4 * i]) << 16 | uint32_t(rgba[4 * i + 1]) << 8 |
                        rgba[4 * i + 2];
      wrong += p != expect;
    }
    EXPECT_EQ(wrong, 0) << name;
  }
}

// A small bitmap built by hand: header fields given, rows as bytes.
std::vector<uint8_t> make_bmp(int32_t w, int32_t h, uint16_t depth, uint32_t compression,
                              std::vector<uint32_t> palette_or_masks, std::vector<uint8_t> pixels) {
  std::vector<uint8_t> b(54);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  b[26] = 1;
  b[28] = static_cast<uint8_t>(depth);
  put32(30, compression);
  if (depth <= 8) put32(46, static_cast<uint32_t>(palette_or_masks.size()));
  for (uint32_t v : palette_or_masks) {
    b.resize(b.size() + 4);
    put32(b.size() - 4, v);
  }
  put32(10, static_cast<uint32_t>(b.size()));
  b.insert(b.end(), pixels.begin(), pixels.end());
  put32(2, static_cast<uint32_t>(b.size()));
  return b;
}

TEST(Bmp, TopDownFourBitAndBitFields) {
  // 2 x 2, 4 bits, top-down: palette 0 red, 1 green, 2 blue.
  auto four = make_bmp(2, -2, 4, 0, {0xFF0000, 0x00FF00, 0x0000FF}, {0x01, 0, 0, 0, 0x20, 0, 0, 0});
  decoded_image img;
  ASSERT_EQ(decode_image_file_to_pixels(img, four.data(), four.size()), 0);
  EXPECT_EQ(img.pixels, (std::vector<uint32_t>{0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFF0000}));
  // 16 bits 5-6-5 with masks after the header, bottom-up: one row of two.
  auto sixteen = make_bmp(2, 1, 16, 3, {0xF800, 0x07E0, 0x001F}, {0x00, 0xF8, 0x1F, 0x00});
  ASSERT_EQ(decode_image_file_to_pixels(img, sixteen.data(), sixteen.size()), 0);
  EXPECT_EQ(img.pixels, (std::vector<uint32_t>{0xFFFF0000, 0xFF0000FF}));
  // 16 bits without masks: 5-5-5.
  auto five = make_bmp(1, 1, 16, 0, {}, {0xE0, 0x03, 0, 0});
  ASSERT_EQ(decode_image_file_to_pixels(img, five.data(), five.size()), 0);
  EXPECT_EQ(img.pixels, (std::vector<uint32_t>{0xFF00FF00}));
}

TEST(Bmp, BadFilesGiveCodes) {
  auto good = make_bmp(2, 2, 8, 0, {0, 0xFFFFFF}, {0, 1, 0, 0, 1, 0, 0, 0});
  decoded_image img;
  ASSERT_EQ(decode_image_file_to_pixels(img, good.data(), good.size()), 0);
  // Every cut of a good file is refused cleanly.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    EXPECT_LT(decode_image_file_to_pixels(img, cut.data(), cut.size()), 0) << n;
    EXPECT_TRUE(img.pixels.empty());
  }
  const struct {
    std::vector<uint8_t> file;
    int expect;
  } cases[] = {
      {{'G', 'I', 'F', '8'}, IMAGE_UNKNOWN_KIND},
      {make_bmp(2, 2, 8, 0, {0}, {0, 1, 0, 0, 1, 0, 0, 0}), IMAGE_DAMAGED},  // index past the palette
      {make_bmp(0, 2, 24, 0, {}, {}), IMAGE_DAMAGED},
      {make_bmp(-3, 2, 24, 0, {}, {}), IMAGE_DAMAGED},
      {make_bmp(100000, 1, 24, 0, {}, {}), IMAGE_TOO_LARGE},
      {make_bmp(16384, 16384, 24, 0, {}, {}), IMAGE_TOO_LARGE},
      {make_bmp(1, 1, 8, 1, {0}, {0, 0, 0, 0}), IMAGE_UNSUPPORTED},  // run-length
      {make_bmp(1, 1, 7, 0, {}, {0, 0, 0, 0}), IMAGE_UNSUPPORTED},
      {make_bmp(1, 1, 16, 3, {0xF0F0, 0, 0}, {0, 0, 0, 0}), IMAGE_DAMAGED},  // broken mask
      {make_bmp(1000, 1000, 24, 0, {}, {1, 2, 3}), IMAGE_DAMAGED},  // rows missing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_image_file_to_pixels(img, c.file.data(), c.file.size()), c.expect);
    EXPECT_EQ(img.width, 0);
  }
  EXPECT_EQ(decode_image_file_to_pixels(img, nullptr, 0), IMAGE_UNKNOWN_KIND);
}

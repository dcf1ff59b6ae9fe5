// Files our writers make, read back through our own readers; and image
// files on disk turned into texture blobs.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <random>

#include "core/text_compare.h"
#include "image/image.h"
#include "image/image_writer.h"
#include "image/texture.h"
#include "tests/platform/temp_folder.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes picture(uint32_t w, uint32_t h, uint32_t colours, bool alpha, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> table(colours);
  for (auto& c : table) c = rng();
  bytes px(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      uint32_t v = colours ? table[(x / 3 + y / 5) % colours] : 0;
      p[0] = colours ? uint8_t(v) : uint8_t(x * 255 / (w - 1));
      p[1] = colours ? uint8_t(v >> 8) : uint8_t(y * 255 / (h - 1));
      p[2] = colours ? uint8_t(v >> 16) : uint8_t(128 + 90 * std::sin(x * 0.07 + y * 0.05));
      p[3] = alpha ? uint8_t((x * 7 + y) % 3 == 0 ? 0 : 255) : 255;
    }
  }
  return px;
}

double psnr(const bytes& a, const bytes& b) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i++) {
    if (i % 4 == 3) continue;
    double d = double(a[i]) - b[i];
    se += d * d;
    n++;
  }
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / se);
}

bytes pixels_of(const pixel_image& image) {
  return bytes(image.data(), image.data() + image.byte_count());
}

bytes encode(const bytes& px, uint32_t w, uint32_t h, image_write_options o) {
  bytes out;
  EXPECT_EQ(encode_image_pixels(px, w, h, o, out), 0);
  return out;
}

TEST(WriterReadback, LosslessFormatsGiveTheSamePixels) {
  const uint32_t w = 45, h = 29;
  struct lossless {
    const char* name;
    uint32_t format;
    uint16_t colours, alpha_mode;
    bool alpha;
  };
  for (lossless c :
       {lossless{"bmp", 0, 0, 0, false}, lossless{"png rgb", 3, 0, 0, false},
        lossless{"png rgba", 3, 0, 2, true}, lossless{"png palette", 3, 256, 1, true},
        lossless{"gif", 2, 32, 0, false}, lossless{"gif transparent", 2, 32, 1, true}}) {
    bytes px = picture(w, h, 20, c.alpha, 3);
    image_write_options o;
    o.format = c.format;
    o.colours = c.colours;
    o.alpha_mode = c.alpha_mode;
    bytes file = encode(px, w, h, o);
    pixel_image image;
    ASSERT_EQ(decode_image_file_to_pixels(file, image), 0) << c.name;
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    bytes back = pixels_of(image);
    for (size_t i = 0; i < px.size(); i += 4) {
      if (px[i + 3] == 0) {
        // A hole's colour is the background the readers put there.
        ASSERT_EQ(back[i + 3], 0) << c.name << " pixel " << i / 4;
      } else {
        ASSERT_EQ(bytes(back.begin() + i, back.begin() + i + 4),
                  bytes(px.begin() + i, px.begin() + i + 4))
            << c.name << " pixel " << i / 4;
      }
    }
  }
}

TEST(WriterReadback, TiffAndJpeg) {
  const uint32_t w = 80, h = 50;
  bytes px = picture(w, h, 0, false, 1);
  image_write_options tiff;
  tiff.format = IMAGE_FORMAT_TIFF;
  pixel_image image;
  ASSERT_EQ(decode_image_file_to_pixels(encode(px, w, h, tiff), image), 0);
  bytes back = pixels_of(image);
  for (size_t i = 0; i < px.size(); i += 4) {
    bool black = 32 * px[i] + 64 * px[i + 1] + 16 * px[i + 2] < 14280;
    ASSERT_EQ(back[i], black ? 0 : 255) << i / 4;
  }
  image_write_options jpeg;
  jpeg.format = IMAGE_FORMAT_JPEG;
  jpeg.quality = 90;
  ASSERT_EQ(decode_image_file_to_pixels(encode(px, w, h, jpeg), image), 0);
  EXPECT_GT(psnr(pixels_of(image), px), 32.0);
}

struct header_error {
  jpeg_error_mgr manager;
  jmp_buf back;
};

bool ycca_form(const bytes& file) {
  jpeg_decompress_struct d;
  header_error e;
  d.err = jpeg_std_error(&e.manager);
  e.manager.error_exit = [](j_common_ptr c) {
    longjmp(reinterpret_cast<header_error*>(c->err)->back, 1);
  };
  if (setjmp(e.back)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), file.size());
  jpeg_read_header(&d, TRUE);
  bool form = jpeg_is_ycca_form(d);
  jpeg_destroy_decompress(&d);
  return form;
}

// The four-component form is told apart from CMYK by its component ids and
// sampling; our reader turns it back into colours and alpha.
TEST(WriterReadback, FourComponentJpegKeepsColoursAndAlpha) {
  const uint32_t w = 64, h = 48;
  bytes px = picture(w, h, 0, false, 2);
  for (uint32_t i = 0; i < w * h; i++) px[i * 4 + 3] = uint8_t(i % w * 4);
  image_write_options o;
  o.format = IMAGE_FORMAT_JPEG;
  o.quality = 95;
  o.alpha = 1;
  bytes file = encode(px, w, h, o);
  EXPECT_TRUE(ycca_form(file));
  o.alpha = 0;
  EXPECT_FALSE(ycca_form(encode(px, w, h, o)));
  pixel_image image;
  ASSERT_EQ(decode_image_file_to_pixels(file, image), 0);
  bytes back = pixels_of(image);
  EXPECT_GT(psnr(back, px), 32.0);
  double alpha_error = 0;
  for (size_t i = 3; i < px.size(); i += 4) alpha_error += std::abs(int(back[i]) - int(px[i]));
  EXPECT_LT(alpha_error / (w * h), 2.0);
}

void spill(const std::string& name, const bytes& data) {
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), data.size());
}

TEST(LoadImageFile, GifsKeptWholeOthersPrepared) {
  temp_folder dir;
  // A small GIF: the blob holds the file unchanged with its screen size.
  bytes px = picture(33, 21, 8, true, 5);
  image_write_options gif;
  gif.format = IMAGE_FORMAT_GIF;
  gif.colours = 16;
  gif.alpha_mode = 1;
  bytes file = encode(px, 33, 21, gif);
  spill(dir / "a.gif", file);
  bytes blob;
  ASSERT_EQ(load_image_file(make_wide_string(dir / "a.gif"), blob, 2), 0);
  ASSERT_EQ(blob.size(), 13 + file.size());
  const bytes header = {0x21, 0, 33, 0, 21, 0, 1, 0, 33, 0, 21, 0, 1};
  EXPECT_EQ(bytes(blob.begin(), blob.begin() + 13), header);
  EXPECT_EQ(bytes(blob.begin() + 13, blob.end()), file);
  // A PNG is decoded and prepared afresh.
  image_write_options png;
  png.format = IMAGE_FORMAT_PNG;
  bytes png_file = encode(picture(40, 30, 0, false, 6), 40, 30, png);
  spill(dir / "b.png", png_file);
  ASSERT_EQ(load_image_file(make_wide_string(dir / "b.png"), blob, 0), 0);
  EXPECT_EQ(blob[0], 0x01);
  EXPECT_EQ(blob[1], 5);
  EXPECT_EQ(blob[2], 40);
  pixel_image image;
  ASSERT_EQ(decode_image_blob(blob, image), 0);
  EXPECT_EQ(image.width, 40u);
  // A broken GIF, a broken file and a missing one give -1 and no blob.
  bytes broken = file;
  broken.resize(broken.size() / 2);
  spill(dir / "c.gif", broken);
  EXPECT_EQ(load_image_file(make_wide_string(dir / "c.gif"), blob, 0), -1);
  EXPECT_TRUE(blob.empty());
  spill(dir / "d.png", bytes(png_file.begin(), png_file.begin() + 20));
  EXPECT_EQ(load_image_file(make_wide_string(dir / "d.png"), blob, 0), -1);
  EXPECT_EQ(load_image_file(make_wide_string(dir / "none.png"), blob, 0), -1);
}

TEST(LoadImageFile, LargeGifKeepsOnlyItsFirstFrame) {
  temp_folder dir;
  const uint32_t w = 1600, h = 1600;
  std::mt19937 rng(8);
  bytes px(size_t(w) * h * 4, 255);
  for (size_t i = 0; i < px.size(); i += 4) {
    uint32_t v = rng();
    px[i] = uint8_t(v & 0xF0), px[i + 1] = uint8_t(v >> 8 & 0xF0), px[i + 2] = 0;
  }
  image_write_options gif;
  gif.format = IMAGE_FORMAT_GIF;
  gif.colours = 256;
  bytes file = encode(px, w, h, gif);
  ASSERT_GE(file.size(), MAX_KEPT_GIF_FILE);
  spill(dir / "big.gif", file);
  bytes blob;
  ASSERT_EQ(load_image_file(make_wide_string(dir / "big.gif"), blob, 0), 0);
  EXPECT_EQ(blob[1], 11);
  EXPECT_NE(bytes(blob.begin() + 13, blob.begin() + 16), bytes({'G', 'I', 'F'}));
  pixel_image image;
  ASSERT_EQ(decode_image_blob(blob, image), 0);
  EXPECT_EQ(image.width, w);
}

TEST(TextureLevels, EveryDerivedLevelDecodes) {
  pixel_image top;
  bytes px = picture(300, 200, 0, true, 9);
  allocate_pixel_image(top, 300, 200);
  std::memcpy(top.data(), px.data(), px.size());
  bytes none, blob;
  pixel_image consumed = top;
  prepare_texture_pixels(consumed, none, blob, false, 0);
  ASSERT_EQ(blob[1], 8);
  EXPECT_EQ(blob[6], 1);
  int levels = derive_texture_levels(blob, top, [&](uint8_t level, bytes& b) {
    pixel_image image;
    ASSERT_EQ(decode_image_blob(b, image), 0) << int(level);
    EXPECT_EQ(ceil_log2(std::min(image.width, image.height)), level);
    EXPECT_EQ(image.width, uint32_t(b[2] | b[3] << 8));
  });
  EXPECT_EQ(levels, 8);
}

}  // namespace

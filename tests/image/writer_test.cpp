// The writers against other readers: Pillow, libpng and pngcheck, giflib's
// giftext, libtiff's tiffinfo, libjpeg's djpeg, ImageMagick; and their exact
// choices (header bytes, palette order, filters, tags) against the format.
#include "image/image_writer.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/platform/temp_folder.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes slurp(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spill(const std::string& name, const bytes& data) {
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), data.size());
}

int run(std::vector<std::string> args, std::string& out) {
  return process_run_capture(args[0], args, true, out);
}

// Pillow's reading of a file as R, G, B, A, and its mode.
bool pillow_rgba(const std::string& file, bytes& rgba, std::string& mode) {
  static const char* script = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
print(im.mode, im.size[0], im.size[1])
open(sys.argv[1] + '.rgba', 'wb').write(im.convert('RGBA').tobytes())
)";
  std::string py = file + ".py";
  std::ofstream(py) << script;
  std::string out;
  if (run({"/usr/bin/python3", py, file}, out) != 0) {
    ADD_FAILURE() << out;
    return false;
  }
  mode = out.substr(0, out.find(' '));
  rgba = slurp(file + ".rgba");
  return true;
}

bytes random_image(uint32_t w, uint32_t h, uint32_t seed, uint32_t colours = 0,
                   bool alpha = false) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> table(colours);
  for (auto& c : table) c = rng();
  bytes px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    uint32_t v = colours ? table[rng() % colours] : rng();
    px[i] = uint8_t(v), px[i + 1] = uint8_t(v >> 8), px[i + 2] = uint8_t(v >> 16);
    px[i + 3] = alpha ? uint8_t(rng() % 3 == 0 ? 0 : 255) : 255;
  }
  return px;
}

bytes smooth_image(uint32_t w, uint32_t h, bool alpha = false) {
  bytes px(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 255 / (w - 1));
      p[1] = uint8_t(y * 255 / (h - 1));
      p[2] = uint8_t(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.07));
      p[3] = alpha ? uint8_t((x + y) * 255 / (w + h - 2)) : 255;
    }
  }
  return px;
}

int encode(const bytes& px, uint32_t w, uint32_t h, image_write_options o, bytes& out) {
  return encode_image_pixels(px, w, h, o, out);
}

image_write_options format(uint32_t f) {
  image_write_options o;
  o.format = f;
  return o;
}

double psnr(const bytes& a, const bytes& b, bool with_alpha = false) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    if (!with_alpha && i % 4 == 3) continue;
    double d = double(a[i]) - b[i];
    se += d * d;
    n++;
  }
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / se);
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

struct png_chunk {
  std::string type;
  bytes data;
};

std::vector<png_chunk> png_chunks(const bytes& file) {
  std::vector<png_chunk> chunks;
  for (size_t at = 8; at + 12 <= file.size();) {
    uint32_t n = be32(&file[at]);
    chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                      bytes(file.begin() + at + 8, file.begin() + at + 8 + n)});
    at += 12 + n;
  }
  return chunks;
}

bytes zlib_inflate(const bytes& stream, size_t expected) {
  bytes out(expected + 1);
  uLongf n = out.size();
  EXPECT_EQ(uncompress(out.data(), &n, stream.data(), stream.size()), Z_OK);
  out.resize(n);
  return out;
}

// --- Framework and BMP ---

TEST(Writers, FormatNumbersAndIncompleteFrames) {
  bytes out{1};
  EXPECT_EQ(encode(bytes(4), 1, 1, format(5), out), WRITER_BAD_FORMAT);
  EXPECT_TRUE(out.empty());
  // Closing before the last pixel gives each writer's code and no bytes.
  struct closing {
    uint32_t f;
    int code;
  };
  for (closing c :
       {closing{0, WRITER_NO_FRAME}, closing{1, WRITER_INCOMPLETE_JPEG},
        closing{2, WRITER_NO_FRAME}, closing{3, WRITER_NO_FRAME}, closing{4, TIFF_INCOMPLETE}}) {
    image_stream w;
    memory_stream_open(w.output);
    w.output_open = true;
    image_write_options o = format(c.f);
    o.quality = 50;
    ASSERT_EQ(image_writer_create(w, 4, 4, o), 0) << c.f;
    ASSERT_EQ(image_writer_write_frame(w, bytes(4 * 5, 200)), 0) << c.f;
    bytes file{1};
    EXPECT_EQ(image_codec_close(w, &file, 0), c.code) << c.f;
    EXPECT_TRUE(file.empty());
    // More pixels than the frame holds.
    image_stream v;
    memory_stream_open(v.output);
    v.output_open = true;
    ASSERT_EQ(image_writer_create(v, 2, 1, o), 0);
    EXPECT_LT(image_writer_write_frame(v, bytes(4 * 3, 0)), 0) << c.f;
    EXPECT_LT(image_writer_write_frame(v, bytes(6, 0)), 0) << c.f;
    image_codec_close(v, nullptr, 0);
  }
}

TEST(Writers, TwoSlicesGiveTheSameFile) {
  bytes px = smooth_image(40, 30, true);
  for (uint32_t f = 0; f <= 4; f++) {
    image_write_options o = format(f);
    o.quality = 80;
    o.alpha_mode = 2;
    bytes one, two;
    ASSERT_EQ(encode(px, 40, 30, o, one), 0) << f;
    image_stream w;
    memory_stream_open(w.output);
    w.output_open = true;
    ASSERT_EQ(image_writer_create(w, 40, 30, o), 0);
    ASSERT_EQ(image_writer_write_frame(w, std::span(px).first(40 * 4 * 11 + 12)), 0);
    ASSERT_EQ(image_writer_write_frame(w, std::span(px).subspan(40 * 4 * 11 + 12)), 0);
    ASSERT_EQ(image_codec_close(w, &two, 0), 0);
    EXPECT_EQ(one, two) << f;
  }
}

TEST(BmpWriter, OneRedPixelIsFiftyEightBytes) {
  bytes out;
  ASSERT_EQ(encode({255, 0, 0, 255}, 1, 1, format(0), out), 0);
  ASSERT_EQ(out.size(), 58u);
  EXPECT_EQ(out[0], 'B');
  EXPECT_EQ(out[1], 'M');
  EXPECT_EQ(out[2], 58);
  EXPECT_EQ(out[10], 54);
  EXPECT_EQ(out[14], 40);
  EXPECT_EQ(out[28], 24);
  EXPECT_EQ(out[34], 4);
  EXPECT_EQ(bytes(out.begin() + 54, out.end()), (bytes{0x00, 0x00, 0xFF, 0x00}));
}

TEST(BmpWriter, RowsArePaddedAndBottomUp) {
  bytes px = random_image(3, 2, 1);
  bytes out;
  ASSERT_EQ(encode(px, 3, 2, format(0), out), 0);
  ASSERT_EQ(out.size(), 54u + 24);
  // Offset 54 holds the bottom image row as B, G, R, then 3 bytes of padding.
  for (int x = 0; x < 3; x++) {
    EXPECT_EQ(out[54 + 3 * x], px[(3 + x) * 4 + 2]);
    EXPECT_EQ(out[54 + 3 * x + 2], px[(3 + x) * 4]);
    EXPECT_EQ(out[66 + 3 * x + 1], px[x * 4 + 1]);
  }
  EXPECT_EQ(out[63] | out[64] | out[65], 0);
  EXPECT_EQ(encode(px, 0, 2, format(0), out), WRITER_BAD_WIDTH);
  EXPECT_EQ(encode(px, 3, 0, format(0), out), WRITER_BAD_HEIGHT);
}

TEST(BmpWriter, PillowAndImageMagickReadIt) {
  temp_folder dir;
  bytes px = random_image(37, 23, 2);
  bytes out;
  ASSERT_EQ(encode(px, 37, 23, format(0), out), 0);
  spill(dir / "a.bmp", out);
  bytes back;
  std::string mode;
  ASSERT_TRUE(pillow_rgba(dir / "a.bmp", back, mode));
  EXPECT_EQ(mode, "RGB");
  EXPECT_EQ(back, px);
  std::string info;
  ASSERT_EQ(run({"identify", dir / "a.bmp"}, info), 0) << info;
  EXPECT_NE(info.find("BMP3 37x23"), std::string::npos) << info;
}

// --- JPEG ---

struct jpeg_read {
  int components = 0;
  int ids[4] = {}, h[4] = {}, v[4] = {}, quant[4] = {};
  int density_unit = 0, x_density = 0, y_density = 0;
  bytes pixels;  // as the library gives them, components per pixel
};

struct read_error {
  jpeg_error_mgr manager;
  jmp_buf back;
};

bool read_jpeg(const bytes& file, jpeg_read& r) {
  jpeg_decompress_struct d;
  read_error e;
  d.err = jpeg_std_error(&e.manager);
  e.manager.error_exit = [](j_common_ptr c) {
    longjmp(reinterpret_cast<read_error*>(c->err)->back, 1);
  };
  if (setjmp(e.back)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), file.size());
  jpeg_read_header(&d, TRUE);
  r.components = d.num_components;
  for (int i = 0; i < d.num_components && i < 4; i++) {
    r.ids[i] = d.comp_info[i].component_id;
    r.h[i] = d.comp_info[i].h_samp_factor;
    r.v[i] = d.comp_info[i].v_samp_factor;
    r.quant[i] = d.comp_info[i].quant_tbl_no;
  }
  r.density_unit = d.density_unit;
  r.x_density = d.X_density;
  r.y_density = d.Y_density;
  jpeg_start_decompress(&d);
  size_t row = size_t(d.output_width) * d.output_components;
  r.pixels.resize(row * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW p = r.pixels.data() + row * d.output_scanline;
    jpeg_read_scanlines(&d, &p, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

TEST(JpegWriter, QualityAndComponents) {
  bytes px = smooth_image(64, 48);
  bytes out;
  image_write_options o = format(1);
  o.quality = 101;
  EXPECT_EQ(encode(px, 64, 48, o, out), WRITER_BAD_SLICE);
  EXPECT_TRUE(out.empty());
  o.quality = 0;
  ASSERT_EQ(encode(px, 64, 48, o, out), 0);
  o.quality = 90;
  o.grayscale = 1;
  ASSERT_EQ(encode(px, 64, 48, o, out), 0);
  jpeg_read r;
  ASSERT_TRUE(read_jpeg(out, r));
  EXPECT_EQ(r.components, 1);
  // Grey is (30 R + 59 G + 11 B) / 100.
  double se = 0;
  for (size_t i = 0; i < r.pixels.size(); i++) {
    double g = (30 * px[4 * i] + 59 * px[4 * i + 1] + 11 * px[4 * i + 2]) / 100;
    se += (g - r.pixels[i]) * (g - r.pixels[i]);
  }
  EXPECT_LT(se / r.pixels.size(), 4.0);
  o.grayscale = 0;
  o.x_resolution = 300;
  o.y_resolution = 150;
  ASSERT_EQ(encode(px, 64, 48, o, out), 0);
  ASSERT_TRUE(read_jpeg(out, r));
  EXPECT_EQ(r.components, 3);
  EXPECT_EQ(r.density_unit, 1);
  EXPECT_EQ(r.x_density, 300);
  EXPECT_EQ(r.y_density, 150);
}

TEST(JpegWriter, DjpegAndImageMagickReadIt) {
  temp_folder dir;
  bytes px = smooth_image(120, 80);
  image_write_options o = format(1);
  o.quality = 90;
  bytes out;
  ASSERT_EQ(encode(px, 120, 80, o, out), 0);
  spill(dir / "a.jpg", out);
  std::string log;
  ASSERT_EQ(run({"djpeg", "-outfile", dir / "a.ppm", dir / "a.jpg"}, log), 0) << log;
  bytes ppm = slurp(dir / "a.ppm");
  ASSERT_GT(ppm.size(), 120u * 80 * 3);
  bytes rgba;
  for (size_t i = ppm.size() - 120 * 80 * 3; i < ppm.size(); i += 3) {
    rgba.insert(rgba.end(), {ppm[i], ppm[i + 1], ppm[i + 2], 255});
  }
  EXPECT_GT(psnr(rgba, px), 35.0);
  ASSERT_EQ(run({"identify", dir / "a.jpg"}, log), 0) << log;
  EXPECT_NE(log.find("JPEG 120x80"), std::string::npos) << log;
}

TEST(JpegWriter, AlphaIsAFourthComponent) {
  temp_folder dir;
  bytes px = smooth_image(96, 64, true);
  image_write_options o = format(1);
  o.quality = 95;
  o.alpha = 1;
  bytes out;
  ASSERT_EQ(encode(px, 96, 64, o, out), 0);
  jpeg_read r;
  ASSERT_TRUE(read_jpeg(out, r));
  ASSERT_EQ(r.components, 4);
  const int ids[4] = {1, 2, 3, 4}, sampling[4] = {2, 1, 1, 2}, tables[4] = {0, 1, 1, 0};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(r.ids[i], ids[i]);
    EXPECT_EQ(r.h[i], sampling[i]);
    EXPECT_EQ(r.v[i], sampling[i]);
    EXPECT_EQ(r.quant[i], tables[i]);
  }
  // The library hands the four components over unconverted; undoing our
  // conversion gives the colours and the alpha back.
  ASSERT_EQ(r.pixels.size(), px.size());
  jpeg_ycca_to_rgba(r.pixels);
  EXPECT_GT(psnr(r.pixels, px), 33.0);
  double alpha_error = 0;
  for (size_t i = 3; i < px.size(); i += 4) alpha_error += std::abs(int(px[i]) - r.pixels[i]);
  EXPECT_LT(alpha_error / (px.size() / 4), 2.0);
  spill(dir / "a.jpg", out);
  std::string info;
  ASSERT_EQ(run({"identify", dir / "a.jpg"}, info), 0) << info;
  EXPECT_NE(info.find("96x64"), std::string::npos) << info;
}

TEST(JpegWriter, ColourConversionRoundTrips) {
  bytes px;
  for (int r = 0; r < 256; r += 15) {
    for (int g = 0; g < 256; g += 15) {
      for (int b = 0; b < 256; b += 15)
        px.insert(px.end(), {uint8_t(r), uint8_t(g), uint8_t(b), 7});
    }
  }
  bytes y = px;
  jpeg_rgba_to_ycca(y);
  jpeg_ycca_to_rgba(y);
  for (size_t i = 0; i < px.size(); i++) ASSERT_NEAR(int(y[i]), int(px[i]), 2) << i;
}

// --- TIFF ---

TEST(TiffWriter, ThresholdAndTags) {
  temp_folder dir;
  // Grey 128 is white, 127 black.
  bytes px = {128, 128, 128, 255, 127, 127, 127, 255, 0, 0, 0, 255, 255, 255, 255, 255};
  image_write_options o = format(4);
  o.x_resolution = 200;
  o.y_resolution = 100;
  bytes out;
  ASSERT_EQ(encode(px, 2, 2, o, out), 0);
  EXPECT_EQ(bytes(out.begin(), out.begin() + 4), (bytes{0x49, 0x49, 0x2A, 0x00}));
  spill(dir / "a.tif", out);
  std::string info;
  ASSERT_EQ(run({"tiffinfo", dir / "a.tif"}, info), 0) << info;
  for (const char* want :
       {"Image Width: 2 Image Length: 2", "Resolution: 200, 100",
        "Compression Scheme: CCITT Group 4", "Photometric Interpretation: min-is-white",
        "FillOrder: msb-to-lsb", "Rows/Strip: 2"}) {
    EXPECT_NE(info.find(want), std::string::npos) << want << "\n" << info;
  }
  EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
  bytes back;
  std::string mode;
  ASSERT_TRUE(pillow_rgba(dir / "a.tif", back, mode));
  EXPECT_EQ(mode, "1");
  EXPECT_EQ(back, (bytes{255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255}));
  // Without resolutions the directory has eight entries.
  ASSERT_EQ(encode(px, 2, 2, format(4), out), 0);
  uint32_t dir_at = out[4] | out[5] << 8 | out[6] << 16 | out[7] << 24;
  EXPECT_EQ(out[dir_at], 8);
  EXPECT_EQ(encode(px, 0, 2, format(4), out), TIFF_BAD_WIDTH);
  EXPECT_EQ(encode(px, 2, 0, format(4), out), TIFF_BAD_HEIGHT);
}

TEST(TiffWriter, LibtiffDecodesEveryModeAndRunLength) {
  temp_folder dir;
  // Noise, stripes and long runs: pass, vertical and horizontal modes with
  // make-up codes up to and past 2560.
  struct shape {
    uint32_t w, h;
    int kind;
  };
  for (shape s : {shape{61, 40, 0}, shape{300, 50, 1}, shape{6000, 12, 2}, shape{1, 5, 0},
                  shape{2600, 3, 3}}) {
    std::mt19937 rng(s.w);
    bytes px(size_t(s.w) * s.h * 4, 255);
    for (uint32_t y = 0; y < s.h; y++) {
      for (uint32_t x = 0; x < s.w; x++) {
        bool black = false;
        switch (s.kind) {
          case 0:
            black = rng() % 2;
            break;
          case 1:
            black = ((x + y * 3) / 7) % 2 || (x * y) % 31 == 0;
            break;
          case 2:
            black = x > 100 + y * 400 && x < 3000 + y * 200;
            break;
          case 3:
            black = y == 1 ? x >= 1 : x < 2590;
            break;
        }
        if (black) std::memset(&px[(size_t(y) * s.w + x) * 4], 0, 3);
      }
    }
    bytes out;
    ASSERT_EQ(encode(px, s.w, s.h, format(4), out), 0);
    std::string name = dir / ("t" + std::to_string(s.w) + ".tif");
    spill(name, out);
    bytes back;
    std::string mode;
    ASSERT_TRUE(pillow_rgba(name, back, mode));
    EXPECT_EQ(back, px) << s.w;
    std::string log;
    EXPECT_EQ(run({"tiffinfo", "-D", name}, log), 0) << log;
    EXPECT_EQ(log.find("rror"), std::string::npos) << log;
  }
}

// --- GIF ---

TEST(GifWriter, SmallestFileBitByBit) {
  // 1 x 1 with 2 colours: minimum code size 2, 3-bit codes clear (4), 0, end (5).
  bytes out;
  image_write_options o = format(2);
  o.colours = 2;
  ASSERT_EQ(encode({10, 20, 30, 255}, 1, 1, o, out), 0);
  const bytes expected = {'G',  'I', 'F',  '8',  '9',  'a', 1, 0, 1, 0, 0x80, 0, 0,  // screen
                          10,   20,  30,   0,    0,    0,                            // palette
                          0x2C, 0,   0,    0,    0,    1,   0, 1, 0, 0,              // descriptor
                          2,    2,   0x44, 0x01, 0x00, 0x3B};
  // codes 100, 000, 101 from the low bit: 0b01 000 100 = 0x44, then 0b1.
  EXPECT_EQ(out, expected);
}

TEST(GifWriter, PaletteSizesAndFirstAppearance) {
  temp_folder dir;
  // 17 distinct colours asked for 16: the 17th takes index 15.
  bytes px;
  for (int i = 0; i < 17; i++)
    px.insert(px.end(), {uint8_t(i * 10), uint8_t(200 - i), uint8_t(i), 255});
  image_write_options o = format(2);
  o.colours = 16;
  bytes out;
  ASSERT_EQ(encode(px, 17, 1, o, out), 0);
  EXPECT_EQ(out[10], 0x80 | 3 << 4 | 3);
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(out[13 + 3 * i], i * 10);
    EXPECT_EQ(out[14 + 3 * i], 200 - i);
  }
  spill(dir / "a.gif", out);
  bytes back;
  std::string mode;
  ASSERT_TRUE(pillow_rgba(dir / "a.gif", back, mode));
  EXPECT_EQ(bytes(back.begin(), back.begin() + 64), bytes(px.begin(), px.begin() + 64));
  EXPECT_EQ(bytes(back.begin() + 64, back.end()), bytes(back.begin() + 60, back.begin() + 64));
  // Approximate matching: colours differing by 1 per channel share an entry.
  o.colours = 0;
  ASSERT_EQ(encode({50, 60, 70, 255, 51, 61, 71, 255, 200, 0, 0, 255}, 3, 1, o, out), 0);
  EXPECT_EQ(out[10], 0xF7);
  // Five 9-bit codes (clear, 0, 0, 1, end) fill one sub-block of 6 bytes.
  EXPECT_EQ(out.size(), 13u + 768 + 10 + 1 + 1 + 6 + 2);
  EXPECT_EQ(bytes(out.begin() + 13, out.begin() + 19), (bytes{50, 60, 70, 200, 0, 0}));
  EXPECT_EQ(encode(
                px, 17, 1,
                [] {
                  auto p = format(2);
                  p.colours = 1;
                  return p;
                }(),
                out),
            WRITER_BAD_COLOURS);
  EXPECT_EQ(encode(
                px, 17, 1,
                [] {
                  auto p = format(2);
                  p.colours = 257;
                  return p;
                }(),
                out),
            WRITER_BAD_COLOURS);
}

TEST(GifWriter, TransparencyTakesIndexZero) {
  temp_folder dir;
  image_write_options o = format(2);
  o.colours = 2;
  o.alpha_mode = 1;
  o.background[0] = 1, o.background[1] = 2, o.background[2] = 3;
  bytes px = {9, 9, 9, 255, 100, 100, 100, 254, 9, 9, 9, 255, 0, 0, 0, 0};
  bytes out;
  ASSERT_EQ(encode(px, 2, 2, o, out), 0);
  EXPECT_EQ(out[10], 0x80 | 1 << 4 | 1);  // 2 colours with transparency need 2 bits
  EXPECT_EQ(bytes(out.begin() + 13, out.begin() + 19), (bytes{1, 2, 3, 9, 9, 9}));
  EXPECT_EQ(bytes(out.begin() + 25, out.begin() + 33), (bytes{0x21, 0xF9, 4, 1, 0, 0, 0, 0}));
  spill(dir / "t.gif", out);
  std::string text;
  ASSERT_EQ(run({"giftext", dir / "t.gif"}, text), 0) << text;
  EXPECT_NE(text.find("Transparency on"), std::string::npos) << text;
  bytes back;
  std::string mode;
  ASSERT_TRUE(pillow_rgba(dir / "t.gif", back, mode));
  EXPECT_EQ(back[3], 255);
  EXPECT_EQ(back[7], 0);
  EXPECT_EQ(back[15], 0);
}

TEST(GifWriter, LongCodesAndClearCodesDecodeEverywhere) {
  temp_folder dir;
  // Noise over 256 colours fills the 4096 strings many times over.
  struct shape {
    uint32_t w, h, colours;
  };
  for (shape s : {shape{300, 200, 256}, shape{200, 150, 2}, shape{97, 61, 5}, shape{640, 4, 64}}) {
    bytes px = random_image(s.w, s.h, s.w, s.colours);
    image_write_options o = format(2);
    o.colours = uint16_t(s.colours);
    bytes out;
    ASSERT_EQ(encode(px, s.w, s.h, o, out), 0);
    EXPECT_EQ(bytes(out.end() - 2, out.end()), (bytes{0x00, 0x3B}));
    std::string name = dir / ("g" + std::to_string(s.w) + ".gif");
    spill(name, out);
    bytes back;
    std::string mode;
    ASSERT_TRUE(pillow_rgba(name, back, mode));
    EXPECT_EQ(back, px) << s.w;
    std::string text;
    ASSERT_EQ(run({"giftext", name}, text), 0) << text;
    EXPECT_NE(text.find("Width = " + std::to_string(s.w)), std::string::npos) << text;
    ASSERT_EQ(run({"identify", name}, text), 0) << text;
  }
}

// A plain LZW decoder over the image data: it follows the widths a GIF
// decoder expects (growing when its table reaches 2^width, clear codes at
// the width in force) and notes where each width began and every clear.
struct lzw_trace {
  bytes indices;
  std::vector<std::pair<size_t, uint32_t>> widths;  // (code number, width from there on)
  std::vector<size_t> clears;                       // code numbers of clear codes
  bool ended = false;
};

lzw_trace decode_gif_data(const bytes& file, size_t at) {
  lzw_trace t;
  uint32_t min_size = file[at++];
  bytes data;
  while (file[at] != 0) {
    data.insert(data.end(), file.begin() + at + 1, file.begin() + at + 1 + file[at]);
    at += 1 + file[at];
  }
  const uint32_t clear = 1u << min_size, end = clear + 1;
  std::vector<bytes> table;
  uint32_t width = min_size + 1;
  size_t bit = 0, count = 0;
  int previous = -1;
  auto reset = [&] {
    table.assign(end + 1, {});
    for (uint32_t i = 0; i < clear; i++) table[i] = {uint8_t(i)};
    width = min_size + 1;
    previous = -1;
  };
  reset();
  t.widths.push_back({0, width});
  while (bit + width <= data.size() * 8) {
    uint32_t code = 0;
    for (uint32_t i = 0; i < width; i++, bit++)
      code |= uint32_t(data[bit / 8] >> (bit % 8) & 1) << i;
    count++;
    if (code == clear) {
      t.clears.push_back(count - 1);
      reset();
      t.widths.push_back({count, width});
      continue;
    }
    if (code == end) {
      t.ended = true;
      break;
    }
    bytes entry;
    if (code < table.size()) {
      entry = table[code];
      if (previous >= 0) {
        bytes grown = table[previous];
        grown.push_back(entry[0]);
        table.push_back(grown);
      }
    } else {
      EXPECT_EQ(code, table.size());
      EXPECT_GE(previous, 0);
      if (code != table.size() || previous < 0) return t;
      entry = table[previous];
      entry.push_back(entry[0]);
      table.push_back(entry);
    }
    t.indices.insert(t.indices.end(), entry.begin(), entry.end());
    previous = int(code);
    if (table.size() == (1u << width) && width < 12) {
      width++;
      t.widths.push_back({count, width});
    }
  }
  return t;
}

TEST(GifWriter, CodeWidthsGrowAndClearAtTheTableEnd) {
  // Noise over 256 colours: 8-bit indices from 9-bit codes up to 12, then clears.
  const uint32_t w = 200, h = 100;
  bytes px = random_image(w, h, 3, 256);
  image_write_options o = format(2);
  o.colours = 256;
  bytes out;
  ASSERT_EQ(encode(px, w, h, o, out), 0);
  // Image data start: header, screen, 768-byte table, 10-byte descriptor.
  lzw_trace t = decode_gif_data(out, 13 + 768 + 10);
  EXPECT_TRUE(t.ended);
  ASSERT_EQ(t.indices.size(), size_t(w) * h);
  // Indices are the palette entries in order of first appearance.
  for (size_t i = 0; i < t.indices.size(); i++) {
    const uint8_t* e = &out[13 + 3 * t.indices[i]];
    ASSERT_EQ(bytes(e, e + 3), bytes(px.begin() + 4 * i, px.begin() + 4 * i + 3)) << i;
  }
  // The stream opens with a clear; after it the widths run 9, 10, 11, 12,
  // and a clear comes after every 4096 - 258 new strings.
  ASSERT_GE(t.clears.size(), 3u);
  EXPECT_EQ(t.clears[0], 0u);
  for (size_t k = 1; k < t.clears.size(); k++)
    EXPECT_EQ(t.clears[k] - t.clears[k - 1], 4096u - 258 + 1);
  std::vector<uint32_t> first_widths;
  for (auto& [at, width] : t.widths) {
    if (at > t.clears[1]) break;
    first_widths.push_back(width);
  }
  EXPECT_EQ(first_widths, (std::vector<uint32_t>{9, 9, 10, 11, 12}));
  // Two colours: 2-bit minimum code size, codes from 3 bits.
  o.colours = 2;
  bytes two = random_image(64, 64, 4, 2);
  ASSERT_EQ(encode(two, 64, 64, o, out), 0);
  EXPECT_EQ(out[13 + 6 + 10], 2);
  t = decode_gif_data(out, 13 + 6 + 10);
  EXPECT_TRUE(t.ended);
  EXPECT_EQ(t.indices.size(), 64u * 64);
  EXPECT_EQ(t.widths[1].second, 3u);
}

// --- PNG ---

bytes png_with(const bytes& px, uint32_t w, uint32_t h, uint16_t colours, uint16_t alpha_mode) {
  image_write_options o = format(3);
  o.colours = colours;
  o.alpha_mode = alpha_mode;
  o.background[0] = 0xAA, o.background[1] = 0xBB, o.background[2] = 0xCC;
  bytes out;
  EXPECT_EQ(encode(px, w, h, o, out), 0);
  return out;
}

bool libpng_rgba(const bytes& file, bytes& rgba, uint32_t& w, uint32_t& h) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  rgba.resize(PNG_IMAGE_SIZE(image));
  w = image.width;
  h = image.height;
  bool ok = png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr);
  png_image_free(&image);
  return ok;
}

TEST(PngWriter, ColourTypesAndChunks) {
  struct png_case {
    const char* name;
    bytes px;
    uint32_t w, h;
    uint16_t colours, alpha_mode;
    int colour_type;
    std::vector<std::string> chunks;
    size_t plte;
  };
  bytes three = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 1, 2, 3, 255};
  bytes holes = {1, 2, 3, 255, 0, 0, 0, 0, 4, 5, 6, 255, 7, 8, 9, 255};
  bytes many = random_image(257, 1, 4);
  for (size_t i = 0; i < many.size(); i += 4)
    many[i] = uint8_t(i / 4), many[i + 1] = uint8_t(i / 1024);
  const png_case cases[] = {
      {"palette", three, 2, 2, 256, 0, 3, {"IHDR", "PLTE", "IDAT", "IDAT", "IEND"}, 9},
      {"257 colours", many, 257, 1, 256, 0, 2, {"IHDR", "IDAT", "IDAT", "IEND"}, 0},
      {"binary alpha",
       holes,
       2,
       2,
       256,
       1,
       3,
       {"IHDR", "PLTE", "tRNS", "bKGD", "IDAT", "IDAT", "IEND"},
       12},
      {"no pixel transparent", three, 2, 2, 256, 1, 3, {"IHDR", "PLTE", "IDAT", "IDAT", "IEND"}, 9},
      {"partial alpha", holes, 2, 2, 256, 2, 6, {"IHDR", "bKGD", "IDAT", "IDAT", "IEND"}, 0},
      {"rgb", three, 2, 2, 0, 0, 2, {"IHDR", "IDAT", "IDAT", "IEND"}, 0},
      {"rgba", holes, 2, 2, 0, 1, 6, {"IHDR", "bKGD", "IDAT", "IDAT", "IEND"}, 0},
  };
  temp_folder dir;
  for (const png_case& c : cases) {
    bytes out = png_with(c.px, c.w, c.h, c.colours, c.alpha_mode);
    std::vector<png_chunk> chunks = png_chunks(out);
    std::vector<std::string> types;
    for (auto& k : chunks) types.push_back(k.type);
    EXPECT_EQ(types, c.chunks) << c.name;
    EXPECT_EQ(chunks[0].data[9], c.colour_type) << c.name;
    EXPECT_EQ(chunks[0].data[8], 8) << c.name;
    for (auto& k : chunks) {
      if (k.type == "PLTE") {
        EXPECT_EQ(k.data.size(), c.plte) << c.name;
      }
      if (k.type == "tRNS" || (k.type == "bKGD" && c.colour_type == 3)) {
        EXPECT_EQ(k.data, bytes{0});
      }
      if (k.type == "bKGD" && c.colour_type == 6) {
        EXPECT_EQ(k.data, (bytes{0, 0xAA, 0, 0xBB, 0, 0xCC}));
      }
    }
    EXPECT_EQ(chunks[chunks.size() - 2].data.size(), 4u);
    // libpng reads the same pixels (a transparent pixel keeps no colour).
    bytes back;
    uint32_t w, h;
    ASSERT_TRUE(libpng_rgba(out, back, w, h)) << c.name;
    bytes want = c.px;
    for (size_t i = 0; i < want.size(); i += 4) {
      if (c.alpha_mode != 0 && want[i + 3] == 0 && c.colour_type == 3) {
        want[i] = 0xAA, want[i + 1] = 0xBB, want[i + 2] = 0xCC;
      }
    }
    EXPECT_EQ(back, want) << c.name;
    std::string name = dir / (std::to_string(&c - cases) + ".png");
    spill(name, out);
    std::string log;
    EXPECT_EQ(run({"pngcheck", "-v", name}, log), 0) << log;
  }
  // The palette with a transparent entry: entry 0 is the background, then first appearance.
  std::vector<png_chunk> chunks = png_chunks(png_with(holes, 2, 2, 256, 1));
  EXPECT_EQ(chunks[1].data, (bytes{0xAA, 0xBB, 0xCC, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(PngWriter, OneWhitePixel) {
  bytes out = png_with({255, 255, 255, 255}, 1, 1, 0, 0);
  EXPECT_EQ(bytes(out.begin(), out.begin() + 8),
            (bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
  std::vector<png_chunk> chunks = png_chunks(out);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[1].data[0], 0x78);
  EXPECT_EQ(chunks[1].data[1], 0x9C);
  // Row 00 FF FF FF: the Adler-32 in its own IDAT.
  const uint8_t row[4] = {0, 255, 255, 255};
  EXPECT_EQ(be32(chunks[2].data.data()), adler32(1, row, 4));
  EXPECT_EQ(chunks[3].type, "IEND");
  EXPECT_EQ(bytes(out.end() - 12, out.end()),
            (bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

// Filter choice recomputed from the definition: lowest sum of |signed byte|, ties to lower.
TEST(PngWriter, FiltersFollowTheLowestSignedSum) {
  for (uint16_t alpha_mode : {0, 2}) {
    for (bool smooth : {true, false}) {
      uint32_t w = 53, h = 31;
      bytes px = smooth ? smooth_image(w, h, alpha_mode != 0) : random_image(w, h, 8, 6, false);
      if (!smooth) {
        for (uint32_t y = 10; y < 20; y++) std::memset(&px[y * w * 4], 80, w * 4);  // flat rows
      }
      bytes out = png_with(px, w, h, 0, alpha_mode);
      bytes stream;
      for (auto& k : png_chunks(out)) {
        if (k.type == "IDAT") stream.insert(stream.end(), k.data.begin(), k.data.end());
      }
      uint32_t bpp = alpha_mode ? 4 : 3, n = w * bpp;
      bytes data = zlib_inflate(stream, (n + 1) * h);
      ASSERT_EQ(data.size(), size_t(n + 1) * h);
      bytes prev(n, 0), raw(n);
      for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) std::memcpy(&raw[x * bpp], &px[(y * w + x) * 4], bpp);
        int best = -1;
        long best_sum = 0;
        for (int f = 0; f < 5; f++) {
          long sum = 0;
          for (uint32_t i = 0; i < n; i++) {
            int a = i >= bpp ? raw[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
            int pred = 0;
            if (f == 1) pred = a;
            if (f == 2) pred = b;
            if (f == 3) pred = (a + b) / 2;
            if (f == 4) {
              int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
              pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            sum += std::abs(int(int8_t(uint8_t(raw[i] - pred))));
          }
          if (best < 0 || sum < best_sum) best = f, best_sum = sum;
        }
        EXPECT_EQ(data[size_t(y) * (n + 1)], best) << "row " << y;
        prev = raw;
      }
    }
  }
}

TEST(PngWriter, LargeImagesReadBackThroughLibpngAndPillow) {
  temp_folder dir;
  bytes px = smooth_image(1000, 700, true);
  bytes out = png_with(px, 1000, 700, 0, 2);
  bytes back;
  uint32_t w, h;
  ASSERT_TRUE(libpng_rgba(out, back, w, h));
  EXPECT_EQ(w, 1000u);
  EXPECT_EQ(back, px);
  spill(dir / "big.png", out);
  std::string mode;
  ASSERT_TRUE(pillow_rgba(dir / "big.png", back, mode));
  EXPECT_EQ(mode, "RGBA");
  EXPECT_EQ(back, px);
  std::string log;
  EXPECT_EQ(run({"pngcheck", dir / "big.png"}, log), 0) << log;
  EXPECT_EQ(run({"compare", "-metric", "AE", dir / "big.png", dir / "big.png", "null:"}, log), 0)
      << log;
}

TEST(PngWriter, SizesAndColoursRefused) {
  bytes out;
  bytes px(4 * 8192, 0);
  EXPECT_EQ(encode(px, 8192, 1, format(3), out), WRITER_BAD_WIDTH);
  EXPECT_EQ(encode(px, 1, 8192, format(3), out), WRITER_BAD_HEIGHT);
  EXPECT_EQ(encode(px, 0, 1, format(3), out), WRITER_BAD_WIDTH);
  image_write_options o = format(3);
  o.colours = 1;
  EXPECT_EQ(encode(px, 1, 1, o, out), WRITER_BAD_COLOURS);
  px.resize(4 * 8191);
  EXPECT_EQ(encode(px, 8191, 1, format(3), out), 0);
}

}  // namespace

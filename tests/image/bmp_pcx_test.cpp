// BMP and PCX reading: files written by Pillow and ImageMagick at every
// depth, RLE8, bit fields, read back by Pillow as the oracle; hand-made
// files for RLE4, top-down rows and the codes.
#include <cstring>

#include "tests/image/image_test_support.h"
#include "tests/platform/temp_folder.h"

namespace {

const char* make_script = R"(
import random, subprocess, sys
from PIL import Image
out = sys.argv[1]
random.seed(7)
w, h = 37, 23
# Runs of colours with noise, so that run-length coding has work to do.
px = []
for y in range(h):
  c = (random.randrange(256), random.randrange(256), random.randrange(256))
  for x in range(w):
    if random.random() < 0.2: c = (random.randrange(256), random.randrange(256), random.randrange(256))
    px.append(c)
rgb = Image.new('RGB', (w, h)); rgb.putdata(px)
rgb.save(f'{out}/base.png')
files = {}
def pil(name, im): im.save(f'{out}/{name}'); files[name] = 1
pil('pil1.bmp', rgb.convert('1'))
pil('pil8p.bmp', rgb.quantize(200))
pil('pil8l.bmp', rgb.convert('L'))
pil('pil24.bmp', rgb)
rgba = rgb.copy(); rgba.putalpha(Image.new('L', (w, h), 128)); pil('pil32.bmp', rgba)
pil('pil1.pcx', rgb.convert('1'))
pil('pil8l.pcx', rgb.convert('L'))
pil('pil8p.pcx', rgb.quantize(256))
pil('pil24.pcx', rgb)
def im(name, *args):
  kind, _, plain = name.rpartition(':')
  target = (kind + ':' if kind else '') + f'{out}/{plain}'
  subprocess.run(['convert', f'{out}/base.png', *args, target], check=True); files[plain] = 1
im('bmp3:im_rle8.bmp', '-colors', '200', '-type', 'Palette', '-compress', 'RLE')
im('bmp3:im4.bmp', '-colors', '16', '-type', 'Palette', '-compress', 'None')
im('im565.bmp', '-define', 'bmp:subtype=RGB565')
im('im555.bmp', '-define', 'bmp:subtype=RGB555')
im('im32.bmp', '-alpha', 'on', '-define', 'bmp:format=bmp4')
im('im.pcx')
im('im8.pcx', '-colors', '100', '-type', 'Palette')
for name in files:
  back = Image.open(f'{out}/{name}').convert('RGB').convert('RGBA')
  open(f'{out}/{name}.rgba', 'wb').write(back.tobytes())
print(' '.join(files))
)";

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A bitmap built by hand: a 40-byte header, then palette or masks, then the data.
std::vector<uint8_t> make_bmp(int32_t w, int32_t h, uint16_t depth, uint32_t compression,
                              std::vector<uint32_t> table, std::vector<uint8_t> pixels) {
  std::vector<uint8_t> b(54);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 14, 40);
  put32(b, 18, uint32_t(w));
  put32(b, 22, uint32_t(h));
  b[26] = 1;
  b[28] = uint8_t(depth);
  put32(b, 30, compression);
  for (uint32_t v : table) {
    b.resize(b.size() + 4);
    put32(b, b.size() - 4, v);
  }
  put32(b, 10, uint32_t(b.size()));
  b.insert(b.end(), pixels.begin(), pixels.end());
  put32(b, 2, uint32_t(b.size()));
  return b;
}

std::vector<uint32_t> palette_of(size_t n) {
  std::vector<uint32_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = uint32_t(i * 0x010203);
  return p;
}

std::vector<uint8_t> rgba_of_indices(const std::vector<int>& indices) {
  std::vector<uint8_t> out;
  for (int i : indices) {
    uint32_t c = uint32_t(i * 0x010203);
    out.insert(out.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255});
  }
  return out;
}

}  // namespace

TEST(BmpPcx, FilesOfOtherToolsMatchPillow) {
  temp_folder dir;
  ASSERT_EQ(run_python(dir.path, make_script, {dir.path}), 0);
  const char* names[] = {"pil1.bmp",  "pil8p.bmp",   "pil8l.bmp", "pil24.bmp",
                         "pil32.bmp", "im_rle8.bmp", "im4.bmp",   "im565.bmp",
                         "im555.bmp", "im32.bmp",    "pil1.pcx",  "pil8l.pcx",
                         "pil8p.pcx", "pil24.pcx",   "im.pcx",    "im8.pcx"};
  for (const char* name : names) {
    auto file = slurp(dir / name);
    auto want = slurp(dir / (std::string(name) + ".rgba"));
    ASSERT_FALSE(file.empty()) << name;
    // 5- and 6-bit channels come out with their low bits zero (31 is 248),
    // where Pillow scales them: compare the bits the file has.
    bool five = std::string(name) == "im555.bmp", six = std::string(name) == "im565.bmp";
    if (five || six)
      for (size_t i = 0; i < want.size(); i += 4) {
        want[i] &= 0xF8;
        want[i + 1] &= six ? 0xFC : 0xF8;
        want[i + 2] &= 0xF8;
      }
    decoded d = decode_whole(file);
    ASSERT_EQ(d.rc, 0) << name;
    EXPECT_EQ(d.width, 37u) << name;
    EXPECT_EQ(d.height, 23u) << name;
    EXPECT_EQ(count_different(d.rgba, want), 0u) << name;
    decoded parts = decode_in_parts(file, 3);
    ASSERT_EQ(parts.rc, 0) << name;
    EXPECT_EQ(parts.rgba, d.rgba) << name;
  }
  // The RLE8 file is really run-length coded, the 4-bit one really 4 bits.
  auto rle = slurp(dir / "im_rle8.bmp");
  EXPECT_EQ(rle[30], 1);
  EXPECT_EQ(slurp(dir / "im4.bmp")[28], 4);
  EXPECT_EQ(slurp(dir / "im565.bmp")[28], 16);
}

TEST(BmpPcx, BmpRowsDepthsAndRle) {
  // Top-down and bottom-up give the same pixels: 24 bits, 0x10 0x20 0x30 is R 0x30.
  auto down = make_bmp(1, -2, 24, 0, {}, {0x10, 0x20, 0x30, 0, 1, 2, 3, 0});
  auto up = make_bmp(1, 2, 24, 0, {}, {1, 2, 3, 0, 0x10, 0x20, 0x30, 0});
  decoded a = decode_whole(down), b = decode_whole(up);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.rgba, (std::vector<uint8_t>{0x30, 0x20, 0x10, 255, 3, 2, 1, 255}));
  EXPECT_EQ(b.rgba, a.rgba);
  // 16 bits without masks: 0x7FFF gives 248 in each channel.
  decoded d = decode_whole(make_bmp(1, 1, 16, 0, {}, {0xFF, 0x7F, 0, 0}));
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{248, 248, 248, 255}));
  // 32-bit bit fields: red from bits 16-23.
  d = decode_whole(make_bmp(1, 1, 32, 3, {0xFF0000, 0xFF00, 0xFF}, {0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{0x33, 0x22, 0x11, 255}));
  // 5-6-5 masks, 12-bit masks reduced to their top 8 bits.
  d = decode_whole(make_bmp(2, 1, 16, 3, {0xF800, 0x07E0, 0x001F}, {0x00, 0xF8, 0x1F, 0x00}));
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{248, 0, 0, 255, 0, 0, 248, 255}));
  d = decode_whole(make_bmp(1, 1, 32, 3, {0xFFF00000, 0xFFF00, 0xFF}, {0x00, 0x0F, 0xF0, 0xAB}));
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{0xAB, 0x00, 0x00, 255}));
  // A 4-bit bitmap reads 16 palette entries whatever its colours-used says.
  auto four = make_bmp(3, 1, 4, 0, palette_of(16), {0x1F, 0x50, 0, 0});
  put32(four, 46, 3);
  d = decode_whole(four);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.rgba, rgba_of_indices({1, 15, 5}));
  // RLE8: a run, an absolute run with its pad byte, end of line, end of bitmap (after the last
  // row).
  auto rle8 = make_bmp(6, 2, 8, 1, palette_of(256), {3, 7, 0, 3, 1, 2, 3, 0, 0, 0, 6, 9, 0, 1});
  d = decode_whole(rle8);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.rgba, rgba_of_indices({9, 9, 9, 9, 9, 9, 7, 7, 7, 1, 2, 3}));
  // A run into the row's padding (as ImageMagick writes) is taken; the padding is dropped.
  d = decode_whole(make_bmp(3, 1, 8, 1, palette_of(256), {4, 6, 0, 1}));
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.rgba, rgba_of_indices({6, 6, 6}));
  // RLE4: alternating nibbles, then an absolute run of 5 in 4 bytes.
  auto rle4 = make_bmp(8, 1, 4, 2, palette_of(16), {3, 0x12, 0, 5, 0xAB, 0xCD, 0xE0, 0, 0, 0});
  d = decode_whole(rle4);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.rgba, rgba_of_indices({1, 2, 1, 10, 11, 12, 13, 14}));
  struct {
    const char* name;
    std::vector<uint8_t> file;
    int code;
    // clang-format off
  } cases[] = {
      {"not BM", {'B', 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -2},
      {"B only", {'B', 'M', 1}, -2},
      {"reserved", [] { auto f = make_bmp(1, 1, 24, 0, {}, {1, 2, 3, 0}); f[6] = 1; return f; }(), -2},
      {"short info", [] { auto f = make_bmp(1, 1, 24, 0, {}, {}); f.resize(20); return f; }(), -3},
      {"planes", [] { auto f = make_bmp(1, 1, 24, 0, {}, {1, 2, 3, 0}); f[26] = 2; return f; }(), -10},
      {"depth 7", make_bmp(1, 1, 7, 0, {}, {0, 0, 0, 0}), -10},
      {"compression 4", make_bmp(1, 1, 24, 4, {}, {0, 0, 0, 0}), -10},
      {"rle8 at 24", make_bmp(1, 1, 24, 1, {}, {0, 0, 0, 0}), -10},
      {"fields at 16 with 0", make_bmp(1, 1, 16, 3, {0xF800, 0, 0x1F}, {0, 0, 0, 0}), -12},
      {"short palette", make_bmp(1, 1, 8, 0, palette_of(3), {0, 0, 0, 0}), -3},
      {"rows missing", make_bmp(1000, 1000, 24, 0, {}, {1, 2, 3}), -3},
      {"too large", make_bmp(100000, 100000, 24, 0, {}, {}), -4},
      {"rle ended", make_bmp(4, 1, 8, 1, palette_of(256), {2, 1}), -13},
      {"rle run past the stored row", make_bmp(4, 1, 8, 1, palette_of(256), {5, 1}), -14},
      {"rle4 run past the stored row", make_bmp(3, 1, 4, 2, palette_of(16), {9, 0x11}), -14},
      {"rle early end of line", make_bmp(4, 1, 8, 1, palette_of(256), {2, 1, 0, 0}), -14},
      {"rle end of bitmap", make_bmp(4, 1, 8, 1, palette_of(256), {2, 1, 0, 1}), -14},
      {"rle delta", make_bmp(4, 1, 8, 1, palette_of(256), {0, 2, 1, 1}), -15},
      {"rle absolute past the stored row", make_bmp(4, 1, 8, 1, palette_of(256), {0, 5, 1, 1, 1, 1, 1, 0}), -14},
  };
  // clang-format on
  for (auto& c : cases) EXPECT_EQ(decode_whole(c.file).rc, c.code) << c.name;
  // More rows than the image has.
  image_stream stream;
  ASSERT_EQ(decode_received_image(up, stream), 0);
  std::vector<uint8_t> all(8), more(4);
  ASSERT_EQ(image_reader_decode(stream, all), 0);
  EXPECT_EQ(image_reader_decode(stream, more), -6);
  EXPECT_EQ(image_reader_close(stream), 0);
  // Every cut gives a code.
  for (size_t n = 0; n < rle8.size() - 2; ++n) {
    std::vector<uint8_t> cut(rle8.begin(), rle8.begin() + ptrdiff_t(n));
    EXPECT_LT(decode_whole(cut).rc, 0) << n;
  }
}

namespace {

// A PCX header: encoding 1, the given depth, planes and line length.
std::vector<uint8_t> make_pcx(uint16_t w, uint16_t h, uint8_t bits, uint8_t planes,
                              uint16_t bytes_per_line, uint8_t version, std::vector<uint8_t> data) {
  std::vector<uint8_t> f(128, 0);
  f[0] = 10;
  f[1] = version;
  f[2] = 1;
  f[3] = bits;
  f[8] = uint8_t(w - 1), f[9] = uint8_t((w - 1) >> 8);
  f[10] = uint8_t(h - 1), f[11] = uint8_t((h - 1) >> 8);
  for (int i = 0; i < 48; ++i) f[16 + i] = uint8_t(i * 5);
  f[65] = planes;
  f[66] = uint8_t(bytes_per_line), f[67] = uint8_t(bytes_per_line >> 8);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

}  // namespace

TEST(BmpPcx, PcxPlanesRunsAndCodes) {
  // Three planes of 8 bits: R, G, B of a column from the three planes.
  decoded d = decode_whole(make_pcx(2, 1, 8, 3, 2, 5, {1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{1, 3, 5, 255, 2, 4, 6, 255}));
  // A run of 7 in scanlines of 6 goes on into the next one.
  auto runs = make_pcx(2, 3, 8, 3, 2, 5, {0xC7, 9, 0xC5, 8, 1, 2, 3, 4, 5, 6});
  d = decode_whole(runs);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{9, 9, 9, 255, 9, 9, 9, 255, 9, 8, 8, 255,
                                          8, 8, 8, 255, 1, 3, 5, 255, 2, 4, 6, 255}));
  // 256 colours: the palette after the 12 mark at the end.
  std::vector<uint8_t> data = {0xC2, 3};
  data.push_back(12);
  for (int i = 0; i < 768; ++i) data.push_back(uint8_t(i / 3));
  d = decode_whole(make_pcx(2, 1, 8, 1, 2, 5, data));
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{3, 3, 3, 255, 3, 3, 3, 255}));
  auto no_mark = data;
  no_mark[2] = 11;
  // One bit: header palette entries 0 and 1; a blank palette is black and white.
  d = decode_whole(make_pcx(3, 1, 1, 1, 2, 5, {0x40, 0}));
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{0, 5, 10, 255, 15, 20, 25, 255, 0, 5, 10, 255}));
  auto blank = make_pcx(3, 1, 1, 1, 2, 5, {0x40, 0});
  std::fill(blank.begin() + 16, blank.begin() + 64, uint8_t(0));
  d = decode_whole(blank);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255}));
  struct {
    const char* name;
    std::vector<uint8_t> file;
    int code;
  } cases[] = {
      {"encoding",
       [] {
         auto f = make_pcx(1, 1, 8, 1, 1, 5, {0});
         f[2] = 1;
         f[2] = 2;
         return f;
       }(),
       -2},
      {"planes 2", make_pcx(1, 1, 8, 2, 1, 5, {0, 0}), -11},
      {"planes 0", make_pcx(1, 1, 8, 0, 1, 5, {0}), -11},
      {"bits 4", make_pcx(1, 1, 4, 1, 1, 5, {0}), -12},
      {"bits 1 with 3 planes", make_pcx(1, 1, 1, 3, 1, 5, {0, 0, 0}), -12},
      {"no palette mark", make_pcx(2, 1, 8, 1, 2, 5, no_mark), -13},
      {"data ended", make_pcx(2, 2, 8, 3, 2, 0, {1, 2, 3}), -14},
      {"line too short", make_pcx(20, 1, 8, 3, 2, 5, std::vector<uint8_t>(6)), -15},
      {"short header", std::vector<uint8_t>{10, 5, 1, 8, 0, 0}, -3},
      {"min above max",
       [] {
         auto f = make_pcx(1, 1, 8, 3, 1, 5, {0, 0, 0});
         f[4] = 5;
         return f;
       }(),
       -4},
  };
  for (auto& c : cases) EXPECT_EQ(decode_whole(c.file).rc, c.code) << c.name;
  // The PCX encoding byte is what dispatch looks at when no other first byte matched.
  std::vector<uint8_t> header = make_pcx(1, 1, 8, 3, 1, 5, {1, 2, 3});
  header[0] = 0x0A, header[1] = 0x05;
  EXPECT_EQ(decode_whole(header).rc, 0);
}

// Bilevel TIFF reading: files written by libtiff with the fax codings
// (compression 2, 3 and 4), both fill orders, both byte orders, both
// photometric values and several strips, compared with the bits they were
// written from; a file converted by tiffcp -c g4; codes on hand-made files.
#include <tiffio.h>

#include <array>
#include <cstring>

#include "tests/image/image_test_support.h"
#include "tests/platform/temp_folder.h"

namespace {

struct tiff_spec {
  uint16_t compression;
  uint16_t fill_order;
  bool big_endian;
  uint16_t photometric;
  uint32_t rows_per_strip;
  uint32_t t4_options = 0;
};

// Bits of a picture: 1 = black in fax terms (a sample of 1 under photometric 0).
std::vector<uint8_t> make_bits(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 r(seed);
  std::vector<uint8_t> bits(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y) {
    // Runs of every length: short ones, long ones past 64 and past 2560.
    uint32_t x = 0;
    uint8_t v = uint8_t(r() % 2);
    while (x < w) {
      uint32_t kind = r() % 10;
      uint32_t run = kind < 6 ? 1 + r() % 8 : kind < 9 ? 1 + r() % 300 : 1 + r() % 3000;
      for (uint32_t i = 0; i < run && x < w; ++i, ++x) bits[size_t(y) * w + x] = v;
      v ^= 1;
    }
    if (y % 7 == 3)
      std::copy(bits.begin() + ptrdiff_t(size_t(y - 1) * w),
                bits.begin() + ptrdiff_t(size_t(y) * w),
                bits.begin() + ptrdiff_t(size_t(y) * w));  // a repeated row for the 2-D coder
  }
  return bits;
}

bool write_tiff(const std::string& name, const tiff_spec& s, uint32_t w, uint32_t h,
                const std::vector<uint8_t>& bits) {
  TIFF* t = TIFFOpen(name.c_str(), s.big_endian ? "wb" : "wl");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(t, TIFFTAG_FILLORDER, s.fill_order);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rows_per_strip);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (s.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, s.t4_options);
  std::vector<uint8_t> row((w + 7) / 8);
  for (uint32_t y = 0; y < h; ++y) {
    std::fill(row.begin(), row.end(), uint8_t(0));
    for (uint32_t x = 0; x < w; ++x) {
      // A sample of 0 is a white fax pixel under photometric 0 and black under 1.
      uint8_t black = bits[size_t(y) * w + x];
      uint8_t sample = s.photometric == 0 ? black : uint8_t(black ^ 1);
      if (sample) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) {
      TIFFClose(t);
      return false;
    }
  }
  TIFFClose(t);
  return true;
}

std::vector<uint8_t> expected(uint32_t w, uint32_t h, const std::vector<uint8_t>& bits) {
  std::vector<uint8_t> rgba;
  rgba.reserve(size_t(4) * w * h);
  for (uint8_t b : bits) {
    uint8_t v = b ? 0 : 255;
    rgba.insert(rgba.end(), {v, v, v, 255});
  }
  return rgba;
}

}  // namespace

TEST(Tiff, FaxCodingsOrdersAndStripsMatchTheirBits) {
  temp_folder dir;
  TIFFSetWarningHandler(nullptr);
  uint32_t seed = 1;
  int checked = 0;
  for (uint16_t compression : {COMPRESSION_CCITTRLE, COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4})
    for (uint16_t fill : {FILLORDER_MSB2LSB, FILLORDER_LSB2MSB})
      for (bool big : {false, true})
        for (uint16_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK})
          for (auto [w, h, rows] : {std::tuple{1u, 1u, 1u}, std::tuple{37u, 23u, 5u},
                                    std::tuple{1728u, 40u, 40u}, std::tuple{5000u, 6u, 2u}}) {
            tiff_spec s{compression, fill,
                        big,         photometric,
                        rows,        compression == COMPRESSION_CCITTFAX3 && seed % 2 ? 4u : 0u};
            auto bits = make_bits(w, h, ++seed);
            std::string name = dir / ("t" + std::to_string(seed) + ".tif");
            ASSERT_TRUE(write_tiff(name, s, w, h, bits));
            auto file = slurp(name);
            ASSERT_EQ(file[0], big ? 'M' : 'I');
            decoded d = decode_whole(file);
            ASSERT_EQ(d.rc, 0) << compression << " " << fill << " " << big << " " << w;
            ASSERT_EQ(d.width, w);
            EXPECT_EQ(count_different(d.rgba, expected(w, h, bits)), 0u)
                << "compression " << compression << " fill " << fill << " big " << big
                << " photometric " << photometric << " " << w << "x" << h;
            decoded parts = decode_in_parts(file, seed);
            ASSERT_EQ(parts.rc, 0);
            EXPECT_EQ(parts.rgba, d.rgba);
            ++checked;
          }
  EXPECT_EQ(checked, 3 * 2 * 2 * 2 * 4);
}

TEST(Tiff, ConvertedByTiffcpAndResolution) {
  temp_folder dir;
  auto bits = make_bits(1728, 30, 77);
  ASSERT_TRUE(write_tiff(dir / "plain.tif", {COMPRESSION_NONE, 1, false, 0, 30}, 1728, 30, bits));
  ASSERT_EQ(run_tool({"tiffcp", "-c", "g4", dir / "plain.tif", dir / "g4.tif"}), 0);
  ASSERT_EQ(run_tool({"tiffcp", "-c", "g3:1d:fill", "-B", "-f", "lsb2msb", dir / "plain.tif",
                      dir / "g3.tif"}),
            0);
  for (const char* name : {"g4.tif", "g3.tif"}) {
    auto file = slurp(dir / name);
    decoded d = decode_whole(file);
    ASSERT_EQ(d.rc, 0) << name;
    EXPECT_EQ(count_different(d.rgba, expected(1728, 30, bits)), 0u) << name;
    image_stream stream;
    ASSERT_EQ(decode_received_image(file, stream), 0);
    image_info info;
    get_image_info(stream, info);
    EXPECT_EQ(info.x_resolution, 300u);
    EXPECT_EQ(info.y_resolution, 200u);
    EXPECT_EQ(image_reader_next_frame(stream), 1);
    EXPECT_EQ(image_reader_close(stream), 0);
  }
  // An uncompressed file is refused.
  EXPECT_EQ(decode_whole(slurp(dir / "plain.tif")).rc, -37);
  ASSERT_EQ(run_tool({"tiffcp", "-c", "lzw", dir / "plain.tif", dir / "lzw.tif"}), 0);
  EXPECT_EQ(decode_whole(slurp(dir / "lzw.tif")).rc, -37);
}

namespace {

// A little-endian TIFF with the given entries (tag, type, count, value) and data after the
// directory.
std::vector<uint8_t> make_tiff(std::vector<std::array<uint32_t, 4>> entries,
                               std::vector<uint8_t> tail = {}) {
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint32_t v) { f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto put32 = [&](uint32_t v) {
    f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  };
  put16(uint32_t(entries.size()));
  for (auto& e : entries) {
    put16(e[0]);
    put16(e[1]);
    put32(e[2]);
    put32(e[3]);
  }
  put32(0);
  f.insert(f.end(), tail.begin(), tail.end());
  return f;
}

// Entries of a 4 x 1 G4 image whose strip is at offset `at`.
std::vector<std::array<uint32_t, 4>> g4_entries(uint32_t at, uint32_t bytes,
                                                bool with_counts = true) {
  std::vector<std::array<uint32_t, 4>> e = {
      {256, 3, 1, 4}, {257, 3, 1, 1}, {259, 3, 1, 4}, {262, 3, 1, 0}, {273, 4, 1, at}};
  if (with_counts) e.push_back({279, 4, 1, bytes});
  return e;
}

}  // namespace

TEST(Tiff, ResultCodes) {
  // The directory of n entries ends at 8 + 2 + 12 n + 4.
  auto at = [](size_t n) { return uint32_t(14 + 12 * n); };
  // Horizontal mode, white 4, black 0: 001 1011 0000110111.
  std::vector<uint8_t> white_row = {0x36, 0x1B, 0x80};
  auto good = make_tiff(g4_entries(at(6), 3), white_row);
  decoded d = decode_whole(good);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                          255, 255, 255, 255, 255}));
  // Without byte counts the strip is read with an 8192-byte buffer.
  d = decode_whole(make_tiff(g4_entries(at(5), 0, false), white_row));
  ASSERT_EQ(d.rc, 0);
  auto with = [&](std::array<uint32_t, 4> extra) {
    auto e = g4_entries(at(7), 3);
    e.push_back(extra);
    return make_tiff(e, white_row);
  };
  auto without = [&](uint32_t tag) {
    auto e = g4_entries(at(5), 3);
    e.erase(std::remove_if(e.begin(), e.end(), [&](auto& x) { return x[0] == tag; }), e.end());
    return make_tiff(e, white_row);
  };
  // Row 1: horizontal white 1 black 2, then V0 to the end (changes at 1 and 3).
  // Row 2 VL3 from b1 = 1: left of the row. Row 2 V0, then VL3 from b1 = 3 back to 0: no advance.
  std::vector<uint8_t> vl3 = {0x23, 0xF0, 0x40};
  std::vector<uint8_t> stuck = {0x23, 0xF8, 0x20};
  // VR3 from b1 = 4 on a 4-wide row: past the width.
  std::vector<uint8_t> vr3 = {0x06};
  std::vector<std::array<uint32_t, 4>> two_rows = g4_entries(at(6), 4);
  two_rows[1][3] = 2;
  struct {
    const char* name;
    std::vector<uint8_t> file;
    int code;
    // clang-format off
  } cases[] = {
      {"byte order", {'I', 'M', 42, 0, 8, 0, 0, 0}, -2},
      {"not 42", {'I', 'I', 43, 0, 8, 0, 0, 0}, -2},
      {"short header", {'M', 'M', 0}, -3},
      {"directory outside", {'I', 'I', 42, 0, 200, 0, 0, 0}, -3},
      {"too many entries", {'I', 'I', 42, 0, 8, 0, 0, 0, 0xAB, 0x02}, -2},
      {"bits type", with({258, 4, 1, 1}), -11},
      {"bits count", with({258, 3, 2, 1}), -12},
      {"compression type", with({259, 4, 1, 4}), -13},
      {"photometric type", with({262, 4, 1, 0}), -14},
      {"fill order type", with({266, 4, 1, 1}), -15},
      {"offsets type", with({273, 1, 1, 1}), -16},
      {"offsets twice", with({273, 4, 1, 1}), -17},
      {"samples type", with({277, 4, 1, 1}), -19},
      {"samples value", with({277, 3, 1, 2}), -20},
      {"rows type", with({278, 1, 1, 1}), -21},
      {"counts twice", with({279, 4, 1, 1}), -23},
      {"planar type", with({284, 4, 1, 1}), -25},
      {"t4 type", with({292, 3, 1, 0}), -26},
      {"t6 type", with({293, 3, 1, 0}), -27},
      {"predictor type", with({317, 4, 1, 1}), -28},
      {"colour map type", with({320, 4, 3, 0}), -29},
      {"colour map count", with({320, 3, 2, 0}), -31},
      {"no width", without(256), -34},
      {"rgb", with({277, 3, 1, 3}), -35},
      {"planar 2", with({284, 3, 1, 2}), -36},
      {"lzw", [&] { auto e = g4_entries(at(6), 3); e[2][3] = 5; return make_tiff(e, white_row); }(), -37},
      {"t6 options", with({293, 4, 1, 1}), -38},
      {"fill order 3", with({266, 3, 1, 3}), -39},
      {"invalid code", make_tiff(g4_entries(at(6), 3), {0, 0, 0}), -10},
      {"element left of the row", make_tiff(two_rows, vl3), -10},
      {"element past the width", make_tiff(g4_entries(at(6), 1), vr3), -10},
      {"element that does not advance", make_tiff(two_rows, stuck), -10},
      {"strip beyond the data", make_tiff(g4_entries(5000, 3), white_row), -3},
  };
  // clang-format on
  for (auto& c : cases) EXPECT_EQ(decode_whole(c.file).rc, c.code) << c.name;
  // More pixels asked for than the image has.
  image_stream stream;
  ASSERT_EQ(decode_received_image(good, stream), 0);
  std::vector<uint8_t> row(16), more(4);
  EXPECT_EQ(image_reader_decode(stream, row), 0);
  EXPECT_EQ(image_reader_decode(stream, more), -6);
  EXPECT_EQ(image_reader_close(stream), 0);
}

// PNG reading against libpng: files of every colour type, bit depth and
// interlace written by libpng (every filter allowed) and read back by
// libpng with the same conversions, plus hand-made files for the codes.
#include <png.h>
#include <zlib.h>

#include <cstring>

#include "core/checksums.h"
#include "tests/image/image_test_support.h"

namespace {

struct png_spec {
  int colour_type, depth, interlace;
  bool transparency, background;
};

void write_to_vector(png_structp p, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
  out->insert(out->end(), data, data + n);
}

// A random w x h image of the given form, written by libpng.
std::vector<uint8_t> make_png(const png_spec& s, uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    return {};
  }
  png_set_write_fn(p, &out, write_to_vector, nullptr);
  png_set_filter(p, 0, PNG_ALL_FILTERS);
  png_set_IHDR(p, info, w, h, s.depth, s.colour_type, s.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::mt19937 random(seed);
  int channels = s.colour_type == 0 || s.colour_type == 3 ? 1
                 : s.colour_type == 4                     ? 2
                 : s.colour_type == 2                     ? 3
                                                          : 4;
  int entries = s.colour_type == 3 ? std::min(1 << s.depth, 200) : 0;
  std::vector<png_color> palette(entries);
  for (auto& c : palette) c = {png_byte(random()), png_byte(random()), png_byte(random())};
  if (entries) png_set_PLTE(p, info, palette.data(), entries);
  if (s.transparency) {
    if (s.colour_type == 3) {
      std::vector<png_byte> alpha(entries / 2);
      for (auto& a : alpha) a = png_byte(random() % 3 == 0 ? 0 : random());
      png_set_tRNS(p, info, alpha.data(), int(alpha.size()), nullptr);
    } else if (s.colour_type == 0 || s.colour_type == 2) {
      png_color_16 key{};
      key.gray = png_uint_16(1 % (1 << s.depth));
      key.red = key.green = key.blue = 1;
      png_set_tRNS(p, info, nullptr, 0, &key);
    }
  }
  if (s.background) {
    png_color_16 bg{};
    bg.index = 1;
    bg.gray = png_uint_16(s.depth == 16 ? 0x1234 : (1 << s.depth) - 1);
    bg.red = s.depth == 16 ? 0xAB40 : 0x40;
    bg.green = s.depth == 16 ? 0x1280 : 0x80;
    bg.blue = s.depth == 16 ? 0x33C0 : 0xC0;
    png_set_bKGD(p, info, &bg);
  }
  png_write_info(p, info);
  size_t row_bytes = (size_t(w) * channels * s.depth + 7) / 8;
  std::vector<std::vector<png_byte>> rows(h, std::vector<png_byte>(row_bytes));
  for (auto& r : rows) {
    // Smooth runs with noise so that every filter wins somewhere, and small samples hit the key.
    int v = int(random() % 256);
    for (size_t i = 0; i < row_bytes; ++i) {
      if (random() % 4 == 0) v = int(random() % 256);
      r[i] = png_byte(random() % 8 == 0 ? (random() % 2) : v + int(i % 7));
    }
    if (s.colour_type == 3 && s.depth == 8)
      for (auto& b : r) b = png_byte(b % entries);
  }
  std::vector<png_bytep> pointers;
  for (auto& r : rows) pointers.push_back(r.data());
  png_write_image(p, pointers.data());
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  return out;
}

struct reader_input {
  const std::vector<uint8_t>* data;
  size_t at;
};

void read_from_vector(png_structp p, png_bytep data, png_size_t n) {
  auto* in = static_cast<reader_input*>(png_get_io_ptr(p));
  if (in->at + n > in->data->size()) png_error(p, "short");
  std::memcpy(data, in->data->data() + in->at, n);
  in->at += n;
}

// libpng's RGBA: palettes and low depths expanded, tRNS as alpha, 16 bits
// cut to their high byte; then fully transparent pixels take the bKGD colour.
decoded libpng_decode(const std::vector<uint8_t>& file) {
  decoded d;
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_read_struct(&p, &info, nullptr);
    d.rc = -1;
    return d;
  }
  reader_input in{&file, 0};
  png_set_read_fn(p, &in, read_from_vector);
  png_read_info(p, info);
  int type = png_get_color_type(p, info), depth = png_get_bit_depth(p, info);
  uint8_t bg[3] = {0, 0, 0};
  png_color_16p b = nullptr;
  if (png_get_bKGD(p, info, &b)) {
    if (type == 3) {
      png_colorp pal;
      int n;
      png_get_PLTE(p, info, &pal, &n);
      bg[0] = pal[b->index].red, bg[1] = pal[b->index].green, bg[2] = pal[b->index].blue;
    } else if (type == 0 || type == 4) {
      bg[0] = bg[1] = bg[2] = uint8_t(b->gray);
    } else {
      bg[0] = uint8_t(b->red), bg[1] = uint8_t(b->green), bg[2] = uint8_t(b->blue);
    }
  }
  png_set_expand(p);
  png_set_strip_16(p);
  png_set_gray_to_rgb(p);
  png_set_add_alpha(p, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(p);
  png_read_update_info(p, info);
  d.width = png_get_image_width(p, info);
  d.height = png_get_image_height(p, info);
  d.rgba.resize(size_t(4) * d.width * d.height);
  std::vector<png_bytep> rows;
  for (uint32_t y = 0; y < d.height; ++y) rows.push_back(d.rgba.data() + size_t(4) * d.width * y);
  png_read_image(p, rows.data());
  png_destroy_read_struct(&p, &info, nullptr);
  (void)depth;
  for (size_t i = 0; i < d.rgba.size(); i += 4)
    if (d.rgba[i + 3] == 0) std::memcpy(&d.rgba[i], bg, 3);
  return d;
}

std::vector<uint8_t> be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// A chunk with its length and CRC.
std::vector<uint8_t> chunk(const char* type, std::vector<uint8_t> data) {
  std::vector<uint8_t> c = be32(uint32_t(data.size()));
  c.insert(c.end(), type, type + 4);
  c.insert(c.end(), data.begin(), data.end());
  uint32_t crc = 0;
  crc32_update(crc, {c.data() + 4, c.size() - 4});
  auto tail = be32(crc);
  c.insert(c.end(), tail.begin(), tail.end());
  return c;
}

std::vector<uint8_t> ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t type,
                          uint8_t interlace = 0) {
  auto d = be32(w);
  auto hh = be32(h);
  d.insert(d.end(), hh.begin(), hh.end());
  d.insert(d.end(), {depth, type, 0, 0, interlace});
  return chunk("IHDR", d);
}

std::vector<uint8_t> zlib_of(const std::vector<uint8_t>& raw) {
  uLongf n = compressBound(uLong(raw.size()));
  std::vector<uint8_t> out(n);
  compress(out.data(), &n, raw.data(), uLong(raw.size()));
  out.resize(n);
  return out;
}

std::vector<uint8_t> png_file(std::vector<std::vector<uint8_t>> chunks) {
  std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (auto& c : chunks) f.insert(f.end(), c.begin(), c.end());
  auto end = chunk("IEND", {});
  f.insert(f.end(), end.begin(), end.end());
  return f;
}

}  // namespace

TEST(Png, EveryColourTypeDepthAndInterlaceMatchesLibpng) {
  const int depths[5][5] = {{1, 2, 4, 8, 16}, {}, {8, 16}, {1, 2, 4, 8}, {8, 16}};
  int checked = 0;
  uint32_t seed = 1;
  for (int type : {0, 2, 3, 4, 6})
    for (int depth : depths[type == 6 ? 4 : type])
      for (int interlace : {0, 1})
        for (int extras = 0; extras < 4; ++extras) {
          if (depth == 0) continue;
          png_spec s{type, depth, interlace, (extras & 1) != 0, (extras & 2) != 0};
          for (auto [w, h] :
               {std::pair{1u, 1u}, std::pair{3u, 3u}, std::pair{37u, 23u}, std::pair{130u, 9u}}) {
            auto file = make_png(s, w, h, ++seed);
            ASSERT_FALSE(file.empty());
            decoded want = libpng_decode(file);
            ASSERT_EQ(want.rc, 0);
            decoded got = decode_whole(file);
            ASSERT_EQ(got.rc, 0) << type << " " << depth << " " << interlace;
            ASSERT_EQ(got.width, w);
            ASSERT_EQ(got.height, h);
            EXPECT_EQ(count_different(got.rgba, want.rgba), 0u)
                << "type " << type << " depth " << depth << " interlace " << interlace << " extras "
                << extras << " " << w << "x" << h;
            decoded parts = decode_in_parts(file, seed);
            ASSERT_EQ(parts.rc, 0);
            EXPECT_EQ(parts.rgba, got.rgba);
            ++checked;
          }
        }
  EXPECT_EQ(checked, (5 + 2 + 4 + 2 + 2) * 2 * 4 * 4);
}

TEST(Png, RowWiderThanInflatePiecesDecodes) {
  // 8191 x 2 RGBA at 16 bits: each row is 65,529 bytes, twice the 32 KB pieces.
  png_spec s{6, 16, 0, false, false};
  auto file = make_png(s, 8191, 2, 99);
  decoded want = libpng_decode(file);
  decoded got = decode_whole(file);
  ASSERT_EQ(got.rc, 0);
  EXPECT_EQ(count_different(got.rgba, want.rgba), 0u);
  s.interlace = 1;
  file = make_png(s, 8191, 3, 98);
  got = decode_whole(file);
  ASSERT_EQ(got.rc, 0);
  EXPECT_EQ(count_different(got.rgba, libpng_decode(file).rgba), 0u);
}

TEST(Png, SamplesKeysAndBackground) {
  // Grey 2-bit: samples 0..3 of one row give 0, 85, 170, 255.
  auto grey2 = png_file({ihdr(4, 1, 2, 0), chunk("IDAT", zlib_of({0, 0x1B}))});
  decoded d = decode_whole(grey2);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255,
                                          255, 255, 255}));
  // Grey 16-bit 0x12FF keeps its high byte.
  d = decode_whole(png_file({ihdr(1, 1, 16, 0), chunk("IDAT", zlib_of({0, 0x12, 0xFF}))}));
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{0x12, 0x12, 0x12, 255}));
  // A tRNS key 0 makes zero samples transparent with the bKGD colour.
  auto keyed = png_file({ihdr(2, 1, 8, 0), chunk("tRNS", {0, 0}), chunk("bKGD", {0, 77}),
                         chunk("IDAT", zlib_of({0, 0, 9}))});
  d = decode_whole(keyed);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{77, 77, 77, 0, 9, 9, 9, 255}));
  // A palette index past a 2-entry PLTE shows entry 0.
  auto pal = png_file(
      {ihdr(2, 1, 8, 3), chunk("PLTE", {1, 2, 3, 4, 5, 6}), chunk("IDAT", zlib_of({0, 5, 1}))});
  d = decode_whole(pal);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
  // A filter byte of 7 takes the row as stored.
  d = decode_whole(png_file({ihdr(2, 1, 8, 0), chunk("IDAT", zlib_of({7, 10, 20}))}));
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{10, 10, 10, 255, 20, 20, 20, 255}));
  // Image data split over several IDAT chunks with another chunk between.
  auto z = zlib_of({0, 1, 2, 0, 3, 4});
  auto split = png_file({ihdr(2, 2, 8, 0), chunk("IDAT", {z.begin(), z.begin() + 3}),
                         chunk("tEXt", {'a', 0, 'b'}), chunk("IDAT", {z.begin() + 3, z.end()})});
  d = decode_whole(split);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.rgba[12], 4);
  // Alpha kinds for get_image_info.
  struct {
    std::vector<uint8_t> file;
    uint8_t kind;
  } kinds[] = {{grey2, 0},
               {keyed, 1},
               {png_file({ihdr(1, 1, 8, 6), chunk("IDAT", zlib_of({0, 1, 2, 3, 4}))}), 2},
               {png_file({ihdr(1, 1, 8, 3), chunk("PLTE", {1, 2, 3}), chunk("tRNS", {5}),
                          chunk("IDAT", zlib_of({0, 0}))}),
                2}};
  for (auto& k : kinds) {
    image_stream stream;
    ASSERT_EQ(decode_received_image(k.file, stream), 0);
    image_info info;
    get_image_info(stream, info);
    EXPECT_EQ(info.alpha_kind, k.kind);
    EXPECT_EQ(info.is_gif, 0);
    EXPECT_EQ(image_reader_next_frame(stream), 1);
    EXPECT_EQ(image_reader_close(stream), 0);
  }
}

TEST(Png, ResultCodes) {
  auto idat = chunk("IDAT", zlib_of({0, 1}));
  auto good = png_file({ihdr(1, 1, 8, 0), idat});
  ASSERT_EQ(decode_whole(good).rc, 0);
  auto bad_crc = good;
  bad_crc[8 + 8 + 13] ^= 1;  // IHDR's CRC
  auto z = zlib_of({0, 1});
  auto with_tail = z;
  with_tail.insert(with_tail.end(), {0, 0});
  auto bad_adler = z;
  bad_adler.back() ^= 1;
  auto bad_check = z;
  bad_check[1] ^= 1;
  auto no_deflate = z;
  no_deflate[0] = (no_deflate[0] & 0xF0) | 7;
  // A stored block of 4 bytes for one row of 3 (filter byte and 2 samples).
  std::vector<uint8_t> stored_short = {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0, 1, 2, 3};
  uint32_t a = 1;
  adler32_update(a, std::span<const uint8_t>(stored_short.data() + 7, 4));
  auto ad = be32(a);
  stored_short.insert(stored_short.end(), ad.begin(), ad.end());
  auto text_crc = png_file({ihdr(1, 1, 8, 0), chunk("tEXt", {'k', 0, 'v'}), idat});
  text_crc[8 + 25 + 8 + 3] ^= 1;
  std::vector<uint8_t> big_chunk = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                    0x10, 0,   0,   1,   'I',  'H',  'D',  'R'};
  struct {
    const char* name;
    std::vector<uint8_t> file;
    int code;
    // clang-format off
  } cases[] = {
      {"signature", {0x89, 'P', 'N', 'X', 0x0D, 0x0A, 0x1A, 0x0A}, -2},
      {"short signature", {0x89, 'P', 'N'}, -3},
      {"ihdr crc", bad_crc, -14},
      {"text crc", text_crc, -14},
      {"chunk too long", big_chunk, -15},
      {"first not ihdr", png_file({chunk("tEXt", {}), idat}), -12},
      {"wide", png_file({ihdr(8192, 1, 8, 0), idat}), -13},
      {"zero high", png_file({ihdr(1, 0, 8, 0), idat}), -13},
      {"depth 3", png_file({ihdr(1, 1, 3, 0), idat}), -12},
      {"rgb 4", png_file({ihdr(1, 1, 4, 2), idat}), -12},
      {"palette 16", png_file({ihdr(1, 1, 16, 3), idat}), -12},
      {"type 5", png_file({ihdr(1, 1, 8, 5), idat}), -12},
      {"interlace 2", png_file({ihdr(1, 1, 8, 0, 2), idat}), -12},
      {"plte length", png_file({ihdr(1, 1, 8, 3), chunk("PLTE", {1, 2}), idat}), -16},
      {"plte too many", png_file({ihdr(1, 1, 1, 3), chunk("PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9}), idat}), -16},
      {"no plte", png_file({ihdr(1, 1, 8, 3), idat}), -17},
      {"trns grey", png_file({ihdr(1, 1, 8, 0), chunk("tRNS", {1}), idat}), -18},
      {"trns long", png_file({ihdr(1, 1, 8, 3), chunk("PLTE", {1, 2, 3}), chunk("tRNS", {1, 2}), idat}), -18},
      {"bkgd", png_file({ihdr(1, 1, 8, 2), chunk("bKGD", {1, 2}), idat}), -19},
      {"bkgd index", png_file({ihdr(1, 1, 8, 3), chunk("PLTE", {1, 2, 3}), chunk("bKGD", {1}), idat}), -20},
      {"second plte", png_file({ihdr(1, 1, 8, 3), chunk("PLTE", {1, 2, 3}), chunk("PLTE", {1, 2, 3}), idat}), -21},
      {"trns before plte", png_file({ihdr(1, 1, 8, 3), chunk("tRNS", {1}), idat}), -21},
      {"method", png_file({ihdr(1, 1, 8, 0), chunk("IDAT", no_deflate)}), -22},
      {"adler", png_file({ihdr(1, 1, 8, 0), chunk("IDAT", bad_adler)}), -23},
      {"iend first", png_file({ihdr(1, 1, 8, 0)}), -24},
      {"one byte idat", png_file({ihdr(1, 1, 8, 0), chunk("IDAT", {0x78})}), -24},
      {"no adler", png_file({ihdr(1, 1, 8, 0), chunk("IDAT", {z.begin(), z.end() - 3})}), -24},
      {"row data past the image", png_file({ihdr(2, 1, 8, 0), chunk("IDAT", stored_short)}), -25},
      {"bad deflate", png_file({ihdr(1, 1, 8, 0), chunk("IDAT", {0x78, 0x01, 0x07, 0, 0, 0, 0})}), -26},
      {"partial row", png_file({ihdr(3, 1, 8, 0), chunk("IDAT", zlib_of({0, 1}))}), -27},
      {"rows missing", png_file({ihdr(1, 2, 8, 0), chunk("IDAT", zlib_of({0, 1}))}), -28},
      {"check", png_file({ihdr(1, 1, 8, 0), chunk("IDAT", bad_check)}), -29},
      {"tail", png_file({ihdr(1, 1, 8, 0), chunk("IDAT", with_tail)}), -30},
  };
  // clang-format on
  for (auto& c : cases) {
    decoded d = decode_whole(c.file);
    EXPECT_EQ(d.rc, c.code) << c.name;
    EXPECT_TRUE(d.rgba.empty()) << c.name;
  }
  // Every cut of a good file gives a code, never a crash.
  auto file = make_png({6, 8, 1, false, false}, 20, 20, 5);
  for (size_t n = 0; n < file.size(); ++n) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + ptrdiff_t(n));
    EXPECT_LT(decode_whole(cut).rc, 0) << n;
  }
}

TEST(Png, PartialCallsAndPastTheEnd) {
  auto file = make_png({2, 8, 0, false, false}, 10, 10, 7);
  image_stream stream;
  ASSERT_EQ(decode_received_image(file, stream), 0);
  std::vector<uint8_t> half1(200), half2(200), more(4);
  ASSERT_EQ(image_reader_decode(stream, half1), 0);
  ASSERT_EQ(image_reader_decode(stream, half2), 0);
  EXPECT_EQ(image_reader_decode(stream, more), -6);
  std::vector<uint8_t> six(6);
  EXPECT_EQ(image_reader_decode(stream, six), -5);
  EXPECT_EQ(image_reader_close(stream), 0);
  half1.insert(half1.end(), half2.begin(), half2.end());
  EXPECT_EQ(half1, decode_whole(file).rgba);
}

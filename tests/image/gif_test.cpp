// GIF reading: files written by giflib (87a and 89a, global and local
// tables, transparency, loops, interlace, several frames) compared with the
// rasters they were written from, and hand-coded LZW data for the codes.
#include <gif_lib.h>

#include <cstring>

#include "tests/image/image_test_support.h"

namespace {

struct gif_frame {
  uint32_t left, top, width, height;
  bool interlaced;
  std::vector<uint8_t> local;  // RGB triples, empty for the global table
  int transparent = -1;
  int delay = 0, disposal = 0;
  std::vector<uint8_t> indices;  // natural row order
};

int write_out(GifFileType* g, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(g->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

ColorMapObject* make_map(const std::vector<uint8_t>& rgb) {
  int n = int(rgb.size() / 3), size = 2;
  while (size < n) size *= 2;
  std::vector<GifColorType> colours(size_t(size), GifColorType{0, 0, 0});
  for (int i = 0; i < n; ++i) colours[size_t(i)] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
  return GifMakeMapObject(size, colours.data());
}

// Writes a GIF with giflib; interlaced frames are given to it in stream order.
std::vector<uint8_t> write_gif(uint32_t sw, uint32_t sh, const std::vector<uint8_t>& global,
                               int background, const std::vector<gif_frame>& frames, bool version89,
                               int loops) {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* g = EGifOpen(&out, write_out, &error);
  EGifSetGifVersion(g, version89);
  ColorMapObject* gmap = global.empty() ? nullptr : make_map(global);
  EGifPutScreenDesc(g, int(sw), int(sh), 8, background, gmap);
  if (loops >= 0) {
    EGifPutExtensionLeader(g, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(g, 11, "NETSCAPE2.0");
    unsigned char sub[3] = {1, uint8_t(loops), uint8_t(loops >> 8)};
    EGifPutExtensionBlock(g, 3, sub);
    EGifPutExtensionTrailer(g);
  }
  for (const gif_frame& f : frames) {
    if (f.transparent >= 0 || f.delay || f.disposal) {
      GraphicsControlBlock gcb{f.disposal, false, f.delay,
                               f.transparent >= 0 ? f.transparent : NO_TRANSPARENT_COLOR};
      GifByteType ext[4];
      EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    }
    ColorMapObject* lmap = f.local.empty() ? nullptr : make_map(f.local);
    // giflib drops (without freeing) its copy of a previous local table when a frame has none.
    if (!lmap && g->Image.ColorMap) {
      GifFreeMapObject(g->Image.ColorMap);
      g->Image.ColorMap = nullptr;
    }
    EGifPutImageDesc(g, int(f.left), int(f.top), int(f.width), int(f.height), f.interlaced, lmap);
    std::vector<uint32_t> order;
    if (f.interlaced) {
      for (auto [start, step] :
           {std::pair{0u, 8u}, std::pair{4u, 8u}, std::pair{2u, 4u}, std::pair{1u, 2u}})
        for (uint32_t y = start; y < f.height; y += step) order.push_back(y);
    } else {
      for (uint32_t y = 0; y < f.height; ++y) order.push_back(y);
    }
    for (uint32_t y : order)
      EGifPutLine(g, const_cast<GifPixelType*>(f.indices.data() + size_t(y) * f.width),
                  int(f.width));
    if (lmap) GifFreeMapObject(lmap);
  }
  EGifCloseFile(g, &error);
  if (gmap) GifFreeMapObject(gmap);
  return out;
}

std::vector<uint8_t> expected_rgba(const gif_frame& f, const std::vector<uint8_t>& global) {
  const std::vector<uint8_t>& table = f.local.empty() ? global : f.local;
  std::vector<uint8_t> rgba;
  for (uint8_t i : f.indices) {
    rgba.insert(rgba.end(), {table[3 * i], table[3 * i + 1], table[3 * i + 2]});
    rgba.push_back(int(i) == f.transparent ? 0 : 255);
  }
  return rgba;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed, int modulo = 256) {
  std::mt19937 r(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(r() % uint32_t(modulo));
  return v;
}

// LSB-first code packer for hand-made LZW data, cut into sub-blocks.
struct lzw_bits {
  std::vector<uint8_t> bytes;
  uint32_t acc = 0, n = 0;
  void put(uint32_t code, uint32_t width) {
    acc |= code << n;
    n += width;
    while (n >= 8) {
      bytes.push_back(uint8_t(acc));
      acc >>= 8;
      n -= 8;
    }
  }
  // Codes at the widths a decoder reads them: one more bit each time the
  // next free code reaches a power of two (clear resets; the first code after it adds nothing).
  void codes(std::initializer_list<uint32_t> list, uint32_t min_code_size) {
    uint32_t clear = 1u << min_code_size, width = min_code_size + 1, next = clear + 2;
    bool after_clear = true;
    for (uint32_t c : list) {
      put(c, width);
      if (c == clear) {
        width = min_code_size + 1, next = clear + 2, after_clear = true;
        continue;
      }
      if (!after_clear && next < 4096) ++next;
      after_clear = false;
      if (next == (1u << width) && width < 12) ++width;
    }
  }
  std::vector<uint8_t> blocks(uint8_t min_code_size, bool terminate = true) {
    if (n) bytes.push_back(uint8_t(acc)), n = 0;
    std::vector<uint8_t> out = {min_code_size};
    for (size_t i = 0; i < bytes.size(); i += 255) {
      size_t k = std::min<size_t>(255, bytes.size() - i);
      out.push_back(uint8_t(k));
      out.insert(out.end(), bytes.begin() + ptrdiff_t(i), bytes.begin() + ptrdiff_t(i + k));
    }
    if (terminate) out.push_back(0);
    return out;
  }
};

// A GIF of one w x h frame over a 4-colour global table with the given LZW data.
std::vector<uint8_t> gif_with_data(uint16_t w, uint16_t h, const std::vector<uint8_t>& data,
                                   uint8_t flags = 0) {
  std::vector<uint8_t> f = {
      'G',  'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
      0x81, 0,   0};
  for (int i = 0; i < 4; ++i)
    f.insert(f.end(), {uint8_t(i * 10), uint8_t(i * 20), uint8_t(i * 30)});
  f.insert(f.end(),
           {0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), flags});
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(0x3B);
  return f;
}

}  // namespace

TEST(Gif, SingleFramesOfBothVersionsMatchTheirRasters) {
  uint32_t seed = 10;
  for (bool v89 : {false, true})
    for (int colours : {2, 4, 16, 256})
      for (bool interlaced : {false, true})
        for (auto [w, h] :
             {std::pair{1u, 1u}, std::pair{1u, 5u}, std::pair{13u, 9u}, std::pair{200u, 150u}}) {
          auto global = random_bytes(size_t(colours) * 3, ++seed);
          gif_frame f{0,  0,  w, h, interlaced,
                      {}, -1, 0, 0, random_bytes(size_t(w) * h, ++seed, colours)};
          auto file = write_gif(w, h, global, 0, {f}, v89, -1);
          ASSERT_EQ(std::memcmp(file.data(), v89 ? "GIF89a" : "GIF87a", 6), 0);
          decoded d = decode_whole(file);
          ASSERT_EQ(d.rc, 0) << colours << " " << interlaced << " " << w;
          ASSERT_EQ(d.width, w);
          EXPECT_EQ(count_different(d.rgba, expected_rgba(f, global)), 0u)
              << colours << " " << interlaced << " " << w << "x" << h;
          decoded parts = decode_in_parts(file, seed);
          ASSERT_EQ(parts.rc, 0);
          EXPECT_EQ(parts.rgba, d.rgba);
        }
}

TEST(Gif, FramesTablesTransparencyAndLoops) {
  auto global = random_bytes(16 * 3, 1);
  std::vector<gif_frame> frames = {
      {0, 0, 30, 20, false, {}, 3, 10, 1, random_bytes(600, 2, 16)},
      {5, 4, 10, 7, true, random_bytes(4 * 3, 3), -1, 0, 2, random_bytes(70, 4, 4)},
      {29, 19, 1, 1, false, {}, -1, 250, 0, {3}},
  };
  auto file = write_gif(30, 20, global, 5, frames, true, 5);
  image_stream stream;
  ASSERT_EQ(decode_received_image(file, stream), 0);
  for (size_t i = 0; i < frames.size(); ++i) {
    const gif_frame& f = frames[i];
    image_info info;
    get_image_info(stream, info);
    EXPECT_EQ(info.is_gif, 1);
    EXPECT_EQ(info.screen_width, 30u);
    EXPECT_EQ(info.screen_height, 20u);
    EXPECT_EQ(info.background[0], global[15]);
    EXPECT_EQ(info.frame_left, f.left);
    EXPECT_EQ(info.frame_top, f.top);
    EXPECT_EQ(info.frame_width, f.width);
    EXPECT_EQ(info.table_count, f.local.empty() ? 16u : 4u);
    EXPECT_EQ(info.alpha_kind, f.transparent >= 0 ? 1 : 0) << i;
    EXPECT_EQ(info.loop_count, 5u);
    if (f.delay) EXPECT_EQ(info.delay, uint32_t(f.delay));
    if (f.delay) EXPECT_EQ(info.disposal, f.disposal);
    uint32_t w, h;
    image_reader_read_info(stream, w, h);
    EXPECT_EQ(w, f.width);
    std::vector<uint8_t> rgba(size_t(4) * w * h);
    ASSERT_EQ(image_reader_decode(stream, rgba), 0);
    // Frame 2 uses index 3 again but has no control block: opaque there.
    EXPECT_EQ(count_different(rgba, expected_rgba(f, global)), 0u) << i;
    EXPECT_EQ(image_reader_next_frame(stream), i + 1 < frames.size() ? 0 : 1);
  }
  EXPECT_EQ(image_reader_close(stream), 0);
  // The whole-file entry gives the first frame only; the frame check passes.
  decoded d = decode_whole(file);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.width, 30u);
  uint32_t sw, sh;
  EXPECT_TRUE(check_image_frames(file, sw, sh));
  EXPECT_EQ(sw, 30u);
  EXPECT_EQ(sh, 20u);
  // A frame whose data is damaged fails the check.
  auto broken = file;
  broken[broken.size() - 4] = 0xFF;
  broken.resize(broken.size() - 2);
  EXPECT_FALSE(check_image_frames(broken, sw, sh));
}

TEST(Gif, GreyRampWithoutGlobalTable) {
  lzw_bits b;
  // min 2: clear 4, end 5: the four indices.
  b.codes({4, 0, 1, 2, 3, 5}, 2);
  auto data = b.blocks(2);
  std::vector<uint8_t> f = {'G', 'I',  'F', '8', '7', 'a', 4, 0, 1, 0, 0x01, 0,
                            0,   0x2C, 0,   0,   0,   0,   4, 0, 1, 0, 0};
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(0x3B);
  decoded d = decode_whole(f);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255,
                                          255, 255, 255}));
}

TEST(Gif, InterlacedRowsComeOutInNaturalOrder) {
  // 1 x 5 interlaced: stored rows 0, 4, 2, 1, 3 carry indices 0, 1, 2, 3, 0.
  lzw_bits b;
  b.codes({4, 0, 1, 2, 3, 0, 5}, 2);
  decoded d = decode_whole(gif_with_data(1, 5, b.blocks(2), 0x40));
  ASSERT_EQ(d.rc, 0);
  std::vector<uint8_t> want;
  for (int i : {0, 3, 2, 0, 1})
    want.insert(want.end(), {uint8_t(i * 10), uint8_t(i * 20), uint8_t(i * 30), 255});
  EXPECT_EQ(d.rgba, want);
}

TEST(Gif, FullTableKeepsTwelveBitCodes) {
  // A stream that fills the table without a clear and goes on with 12-bit codes.
  const uint32_t width = 5000;
  lzw_bits b;
  uint32_t size = 3, next = 6;
  b.put(4, size);
  std::vector<uint8_t> want_indices;
  uint32_t count = 0;
  while (count < width) {
    uint32_t code = count % 4;
    b.put(code, size);
    want_indices.push_back(uint8_t(code));
    ++count;
    if (count > 1 && next < 4096) ++next;
    if (next == (1u << size) && size < 12) ++size;
  }
  b.put(5, size);
  auto file = gif_with_data(uint16_t(width), 1, b.blocks(2));
  decoded d = decode_whole(file);
  ASSERT_EQ(d.rc, 0);
  for (uint32_t x = 0; x < width; ++x) ASSERT_EQ(d.rgba[4 * x], want_indices[x] * 10) << x;
}

TEST(Gif, ResultCodes) {
  auto codes = [](std::initializer_list<uint32_t> list) {
    lzw_bits b;
    b.codes(list, 2);
    return b.blocks(2);
  };
  auto good = gif_with_data(2, 1, codes({4, 1, 2, 5}));
  ASSERT_EQ(decode_whole(good).rc, 0);
  auto bad_min = good;
  bad_min[13 + 12 + 10] = 1;
  auto outside = gif_with_data(2, 1, codes({4, 1, 2, 5}));
  outside[13 + 12 + 1] = 1;  // left 1 with width 2 on a 2-wide screen
  std::vector<uint8_t> no_frame = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B};
  struct {
    const char* name;
    std::vector<uint8_t> file;
    int code;
    // clang-format off
  } cases[] = {
      {"not GIF", {'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, -2},
      {"short header", {'G', 'I', 'F', '8'}, -3},
      {"no frame", no_frame, -20},
      {"code size", bad_min, -12},
      {"outside", outside, -18},
      {"early end", gif_with_data(3, 1, codes({4, 1, 2, 5})), -6},
      {"one pixel more", gif_with_data(3, 1, codes({4, 1, 1, 6, 5})), -14},
      {"code above next", gif_with_data(2, 1, codes({4, 1, 7, 5})), -15},
      {"first code after clear names nothing", gif_with_data(2, 1, codes({4, 6, 1, 5})), -15},
      {"terminator inside", gif_with_data(4, 1, codes({4, 1})), -19},
      {"data ends", [&] {
         auto f = gif_with_data(4, 1, codes({4, 1}));
         f.resize(f.size() - 3);
         return f;
       }(), -3},
  };
  // clang-format on
  for (auto& c : cases) {
    decoded d = decode_whole(c.file);
    EXPECT_EQ(d.rc, c.code) << c.name;
  }
  // The 89a extension with a loop count of 5, in front of the frame.
  std::vector<uint8_t> loop = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S',  'C',  'A', 'P',
                               'E',  '2',  '.',  '0', 0x03, 0x01, 0x05, 0x00, 0x00};
  auto looped = good;
  looped.insert(looped.begin() + 13 + 12, loop.begin(), loop.end());
  image_stream stream;
  ASSERT_EQ(decode_received_image(looped, stream), 0);
  image_info info;
  get_image_info(stream, info);
  EXPECT_EQ(info.loop_count, 5u);
  EXPECT_EQ(image_reader_close(stream), 0);
  // Every cut of a written file gives a code, or the whole picture when
  // only bytes after the last pixel's code are missing.
  auto file = write_gif(20, 20, random_bytes(48, 9), 0,
                        {{0, 0, 20, 20, true, {}, 2, 0, 0, random_bytes(400, 8, 16)}}, true, 0);
  decoded whole = decode_whole(file);
  ASSERT_EQ(whole.rc, 0);
  for (size_t n = 0; n < file.size(); ++n) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + ptrdiff_t(n));
    decoded d = decode_whole(cut);
    if (d.rc == 0) {
      EXPECT_EQ(d.rgba, whole.rgba) << n;
      EXPECT_GE(n, file.size() - 4) << n;
    }
  }
}

// Chat pictures: GIF frames coalesced as ImageMagick does (run beside us as
// the oracle), frame times, the still that never advances, the ten-minute
// expiry, and the limits on canvas, frames and frame rectangles.
#include "client/cache/chat_pictures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "client/app/user_port.h"
#include "client/cache/container_replies.h"
#include "image/image.h"
#include "image/texture.h"
#include "net/crypto/sha2.h"
#include "tests/client/cache_test_util.h"
#include "tests/image/gif_maker.h"

namespace {

using palette_t = std::vector<std::array<uint8_t, 3>>;

palette_t test_palette() {
  palette_t p(256);
  for (int i = 0; i < 256; i++) p[i] = {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 13 + 5)};
  return p;
}

gif_maker_frame frame_of(uint16_t l, uint16_t t, uint16_t w, uint16_t h, uint16_t delay,
                         uint8_t disposal, int transparent, uint32_t seed) {
  gif_maker_frame f{l, t, w, h, delay, disposal, transparent, {}, {}};
  f.indices.resize(size_t(w) * h);
  for (size_t i = 0; i < f.indices.size(); i++)
    f.indices[i] = uint8_t((i * 31 + seed * 17 + (i / w) * 5) % 23 + seed * 3);
  return f;
}

std::vector<uint8_t> blob_of_file(const std::vector<uint8_t>& file, uint16_t w, uint16_t h) {
  std::vector<uint8_t> blob;
  make_image_file_blob(std::vector<uint8_t>(file), w, h, blob, 0);
  return blob;
}

std::vector<uint8_t> read_all(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class chat_pictures : public cache_scratch_test {
 protected:
  recording_user_port port;
  static inline uint32_t now = 0;
  void SetUp() override {
    cache_scratch_test::SetUp();
    set_user_port(&port);
    clear_chat_pictures();
    now = 0;
    chat_picture_tick = [] { return now; };
  }
  void TearDown() override {
    clear_chat_pictures();
    chat_picture_tick = clock_read_tick;
    set_user_port(nullptr);
    cache_scratch_test::TearDown();
  }
  static std::array<uint8_t, 16> put_texture(const std::vector<uint8_t>& blob) {
    std::array<uint8_t, 16> sign;
    sha256_of_buffer(blob, sign.data());
    with_transaction([&] { ASSERT_TRUE(store_container_pages(1, sign.data(), 0, blob)); });
    return sign;
  }
};

// ImageMagick's coalesced frames as RGBA; its transparent pixels are where
// our frames show the background.
std::vector<std::vector<uint8_t>> imagemagick_frames(const std::string& gif, size_t expected) {
  const std::string command = "convert " + gif +
                              " -background '#3E3E3E' -coalesce -depth 8 +adjoin rgba:" + gif +
                              ".%d.rgba 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < expected + 1; i++) {
    std::vector<uint8_t> f = read_all(gif + "." + std::to_string(i) + ".rgba");
    if (f.empty()) break;
    out.push_back(std::move(f));
  }
  return out;
}

TEST_F(chat_pictures, gif_frames_equal_imagemagicks_coalesce_on_the_background) {
  const palette_t pal = test_palette();
  palette_t local(256);
  for (int i = 0; i < 256; i++) local[i] = {uint8_t(200 - i / 2), uint8_t(i), 99};
  struct gif_case {
    const char* name;
    uint16_t w, h;
    std::vector<gif_maker_frame> frames;
  };
  std::vector<gif_case> cases;
  // Disposal none, background, previous and unspecified; transparent pixels;
  // a local palette; a partial first frame.
  cases.push_back({"modes", 40, 30,
                   {frame_of(0, 0, 40, 30, 5, 1, 3, 0), frame_of(10, 5, 20, 15, 0, 2, 4, 1),
                    frame_of(5, 5, 10, 10, 12, 3, -1, 2), frame_of(2, 20, 30, 8, 1, 0, 7, 3),
                    frame_of(0, 0, 40, 30, 2, 1, 9, 4)}});
  cases.push_back({"partial_first", 33, 17,
                   {frame_of(4, 3, 10, 9, 3, 0, 2, 5), frame_of(20, 1, 13, 16, 3, 3, 2, 6),
                    frame_of(0, 0, 12, 5, 3, 2, -1, 7)}});
  cases[1].frames[1].local_palette = local;
  cases.push_back({"still", 9, 7, {frame_of(0, 0, 9, 7, 0, 0, -1, 8)}});
  for (const gif_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> gif = make_test_gif(c.w, c.h, pal, c.frames);
    const std::string file = (folder / (std::string(c.name) + ".gif")).string();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(gif.data()),
                                                std::streamsize(gif.size()));
    std::vector<std::vector<uint8_t>> oracle = imagemagick_frames(file, c.frames.size());
    ASSERT_EQ(oracle.size(), c.frames.size()) << "convert did not give the frames";
    std::vector<picture_frame> ours;
    ASSERT_EQ(decode_picture_frames(ours, CHAT_PICTURE_BACKGROUND, blob_of_file(gif, c.w, c.h)), 0);
    ASSERT_EQ(ours.size(), c.frames.size());
    for (size_t i = 0; i < ours.size(); i++) {
      SCOPED_TRACE(i);
      ASSERT_EQ(ours[i].width, c.w);
      ASSERT_EQ(ours[i].height, c.h);
      EXPECT_EQ(ours[i].time_ms, std::max(50u, c.frames[i].delay * 10u));
      ASSERT_EQ(oracle[i].size(), size_t(c.w) * c.h * 4);
      size_t differing = 0;
      for (size_t p = 0; p < size_t(c.w) * c.h; p++) {
        const uint8_t* m = oracle[i].data() + p * 4;
        const uint32_t expected =
            m[3] == 0 ? CHAT_PICTURE_BACKGROUND : make_pixel(m[0], m[1], m[2], m[3]);
        if (ours[i].image.pixel(uint32_t(p % c.w), uint32_t(p / c.w)) != expected) differing++;
      }
      EXPECT_EQ(differing, 0u);
    }
  }
}

TEST_F(chat_pictures, raw_blobs_are_one_frame_and_bad_blobs_none) {
  std::vector<uint8_t> raw(13 + 2 * 3 * 4, 0x55);
  raw[0] = 1;
  raw[2] = 2, raw[3] = 0, raw[4] = 3, raw[5] = 0, raw[12] = 0;
  std::vector<picture_frame> f;
  ASSERT_EQ(decode_picture_frames(f, CHAT_PICTURE_BACKGROUND, raw), 0);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].width, 2u);
  EXPECT_EQ(f[0].height, 3u);
  EXPECT_EQ(f[0].time_ms, 0u);
  EXPECT_EQ(f[0].image.pixel(1, 2), 0x55555555u);
  // A still in a format without frames: decoded whole, one frame.
  pixel_image still;
  allocate_pixel_image(still, 5, 4);
  still.set_pixel(4, 3, 0xFF102030u);
  std::vector<uint8_t> png;
  ASSERT_EQ(encode_image_as_png(still, 0, png), 0);
  ASSERT_EQ(decode_picture_frames(f, CHAT_PICTURE_BACKGROUND, blob_of_file(png, 5, 4)), 0);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].width, 5u);
  EXPECT_EQ(f[0].height, 4u);
  EXPECT_EQ(f[0].time_ms, 0u);
  EXPECT_EQ(f[0].image.pixel(4, 3), 0xFF102030u);
  struct bad_case {
    const char* name;
    std::vector<uint8_t> blob;
  };
  std::vector<uint8_t> short_raw = raw;
  short_raw.pop_back();
  std::vector<uint8_t> broken_gif = blob_of_file({'G', 'I', 'F', '8', '9', 'a', 1}, 1, 1);
  std::vector<uint8_t> junk = blob_of_file({'x', 'y', 'z', 1, 2, 3, 4}, 1, 1);
  for (const bad_case& c : std::vector<bad_case>{{"short", std::vector<uint8_t>(12, 1)},
                                                 {"short raw", short_raw},
                                                 {"broken gif", broken_gif},
                                                 {"no image", junk}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_picture_frames(f, CHAT_PICTURE_BACKGROUND, c.blob), -1);
    EXPECT_TRUE(f.empty());
  }
}

TEST_F(chat_pictures, a_still_never_advances_and_zero_delays_show_50_ms) {
  const palette_t pal = test_palette();
  const auto still = put_texture(blob_of_file(make_test_gif(4, 4, pal, {frame_of(0, 0, 4, 4, 0, 0, -1, 1)}), 4, 4));
  const auto moving = put_texture(blob_of_file(
      make_test_gif(4, 4, pal, {frame_of(0, 0, 4, 4, 0, 0, -1, 1), frame_of(0, 0, 4, 4, 0, 0, -1, 2),
                                frame_of(1, 1, 2, 2, 7, 0, -1, 3)}),
      4, 4));
  {
    checked_lock hold(chat_picture_table.lock);
    register_chat_picture(still.data(), 0);
    register_chat_picture(moving.data(), 0);
  }
  now = 1234;
  on_chat_picture_arrived(still.data());
  on_chat_picture_arrived(moving.data());
  EXPECT_EQ(port.posted_to(1000), (std::vector<int32_t>{200, 200}));
  checked_lock hold(chat_picture_table.lock);
  chat_picture_entry& s = register_chat_picture(still.data(), 1234);
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(s.frames.size(), 1u);
  EXPECT_EQ(s.frames[0].start, 0u);
  EXPECT_EQ(s.frames[0].end, 50u + 1073741823u);
  EXPECT_EQ(s.total_duration, 50u + 1073741823u);
  chat_picture_entry& m = register_chat_picture(moving.data(), 1234);
  ASSERT_EQ(m.frames.size(), 3u);
  EXPECT_EQ(m.frames[1].start, 50u);
  EXPECT_EQ(m.frames[1].end, 100u);
  EXPECT_EQ(m.frames[2].end, 170u);
  EXPECT_EQ(m.total_duration, 170u);
  EXPECT_EQ(m.last_use, 1234u);
}

TEST_F(chat_pictures, pictures_unused_for_ten_minutes_go_at_the_next_arrival) {
  const uint8_t old_sign[16] = {1}, fresh_sign[16] = {2}, other[16] = {3};
  {
    checked_lock hold(chat_picture_table.lock);
    register_chat_picture(old_sign, 1000);
    register_chat_picture(fresh_sign, 1001);
  }
  now = 1000 + 600000 - 1;
  on_chat_picture_arrived(other);
  EXPECT_EQ(chat_picture_table.entries.size(), 2u);
  now = 1000 + 600000;
  {
    checked_lock hold(chat_picture_table.lock);
    chat_picture_table.busy = true;  // the chat window walks the table: nothing goes
  }
  on_chat_picture_arrived(other);
  EXPECT_EQ(chat_picture_table.entries.size(), 2u);
  chat_picture_table.busy = false;
  on_chat_picture_arrived(other);
  ASSERT_EQ(chat_picture_table.entries.size(), 1u);
  EXPECT_EQ(chat_picture_table.entries.begin()->second->sign[0], 2);
  // The hook of the container replies reaches the table.
  EXPECT_EQ(chat_picture_arrived, &on_chat_picture_arrived);
}

TEST_F(chat_pictures, frames_past_the_canvas_are_cut_at_its_edges) {
  pixel_image canvas, frame;
  allocate_pixel_image(canvas, 10, 10);
  allocate_pixel_image(frame, 8, 8);
  for (uint32_t y = 0; y < 8; y++)
    for (uint32_t x = 0; x < 8; x++) frame.set_pixel(x, y, 0xFF0000FFu);
  compose_picture_frame(canvas, frame, 5, 5);
  for (uint32_t y = 0; y < 10; y++)
    for (uint32_t x = 0; x < 10; x++)
      EXPECT_EQ(canvas.pixel(x, y), x >= 5 && y >= 5 ? 0xFF0000FFu : 0u) << x << "," << y;
  compose_picture_frame(canvas, frame, 10, 0);  // wholly outside
  compose_picture_frame(canvas, frame, 0, 40);
  EXPECT_EQ(canvas.pixel(0, 0), 0u);
}

TEST_F(chat_pictures, canvas_and_frame_count_are_capped) {
  const palette_t pal = test_palette();
  std::vector<picture_frame> f;
  // 8192 x 8192 logical screen with a 1 x 1 frame: refused before any canvas.
  EXPECT_EQ(decode_animated_picture(f, CHAT_PICTURE_BACKGROUND,
                                    make_test_gif(8192, 8192, pal, {frame_of(0, 0, 1, 1, 0, 0, -1, 1)})),
            -1);
  // More frames than the count limit.
  std::vector<gif_maker_frame> many(CHAT_PICTURE_MAX_FRAMES + 1, frame_of(0, 0, 1, 1, 0, 0, -1, 1));
  EXPECT_EQ(decode_animated_picture(f, CHAT_PICTURE_BACKGROUND, make_test_gif(2, 2, pal, many)), -1);
  EXPECT_TRUE(f.empty());
  many.pop_back();
  EXPECT_EQ(decode_animated_picture(f, CHAT_PICTURE_BACKGROUND, make_test_gif(2, 2, pal, many)), 0);
  EXPECT_EQ(f.size(), size_t(CHAT_PICTURE_MAX_FRAMES));
  // frames x canvas beyond the total: a 2048 x 2048 canvas holds total / 2^22 frames (8).
  const size_t fitting = size_t(CHAT_PICTURE_TOTAL_PIXELS >> 22);
  std::vector<gif_maker_frame> big(fitting + 1, frame_of(0, 0, 1, 1, 0, 0, -1, 1));
  EXPECT_EQ(decode_animated_picture(f, CHAT_PICTURE_BACKGROUND, make_test_gif(2048, 2048, pal, big)),
            -1);
  EXPECT_TRUE(f.empty());
}

}  // namespace

// The skin loader's worker: parts and whole skins from PNG blobs that
// Pillow makes, read through the cache hook; the wake that several posts
// share; the reset that drops queued items and waits for the worker; the
// steps of resize_image_to; textures that do not decode or are too large.
#include "client/world/skin_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "client/world/avatar_messages.h"
#include "core/trace.h"
#include "image/image.h"
#include "tests/client/world/scratch_trace.h"
#include "tests/image/image_test_support.h"
#include "tests/platform/temp_folder.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The cache as the worker sees it: blobs by the first signature byte.
// Signature byte GATE blocks its reader until the test opens the gate.
constexpr uint8_t GATE = 0xEE;
std::mutex cache_lock;
std::condition_variable gate_changed;
bool gate_open = true;
bool gate_entered = false;
std::map<uint8_t, std::vector<uint8_t>> cache;
std::vector<std::tuple<uint8_t, uint32_t, bool>> reads;  // signature byte, level, stamp

std::optional<std::vector<uint8_t>> read_from_cache(const uint8_t sign[16], uint32_t level, bool stamp) {
  std::unique_lock g(cache_lock);
  reads.emplace_back(sign[0], level, stamp);
  if (sign[0] == GATE) {
    gate_entered = true;
    gate_changed.notify_all();
    gate_changed.wait(g, [] { return gate_open; });
  }
  auto found = cache.find(sign[0]);
  if (found == cache.end()) return std::nullopt;
  return found->second;
}

template <typename condition>
bool wait_for(condition done) {
  const auto deadline = clock_type::now() + std::chrono::seconds(30);
  while (!done()) {
    if (clock_type::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The skin messages that reach the avatar queue, waited for up to 30 s.
std::vector<avatar_message> take_messages(size_t count) {
  std::vector<avatar_message> out;
  wait_for([&] {
    avatar_message m;
    while (out.size() < count && take_avatar_message(m)) out.push_back(std::move(m));
    return out.size() >= count;
  });
  return out;
}

// Makes the Pillow fixtures once: p64 (64 x 64), p300, p700 (patterns),
// big (past the budget), all as texture blobs.
struct fixtures {
  std::vector<uint8_t> p64, p300, p700, big;
  pixel_image i64, i300, i700;
};

const char* MAKE_PNGS = R"(
import sys
from PIL import Image
def pattern(n, name):
    im = Image.new('RGBA', (n, n))
    im.putdata([((x * 7) % 256, (y * 5) % 256, (x * y) % 256, 255) for y in range(n) for x in range(n)])
    im.save(sys.argv[1] + '/' + name + '.png')
pattern(64, 'p64')
pattern(300, 'p300')
pattern(700, 'p700')
Image.new('RGBA', (2049, 2048), (9, 9, 9, 255)).save(sys.argv[1] + '/big.png')
)";

const fixtures& images() {
  static fixtures* f = [] {
    auto* made = new fixtures;
    temp_folder dir;
    EXPECT_EQ(run_python(dir.path, MAKE_PNGS, {dir.path}), 0);
    auto blob = [&](const char* name, uint16_t side, std::vector<uint8_t>& out, pixel_image* image) {
      std::vector<uint8_t> png = slurp(dir / (std::string(name) + ".png"));
      EXPECT_FALSE(png.empty()) << name;
      make_image_file_blob(std::move(png), side, side, out, 0);
      if (image) {
        EXPECT_EQ(decode_image_blob(out, *image), 0) << name;
      }
    };
    blob("p64", 64, made->p64, &made->i64);
    blob("p300", 300, made->p300, &made->i300);
    blob("p700", 700, made->p700, &made->i700);
    blob("big", 2048, made->big, nullptr);
    return made;
  }();
  return *f;
}

class SkinLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)images();
    set_skin_loader_hooks({.read_texture = read_from_cache});
    start_skin_loader();
    ASSERT_TRUE(skin_loader_running());
    reset_skin_loader();
    std::lock_guard g(cache_lock);
    cache.clear();
    reads.clear();
    gate_open = true;
    gate_entered = false;
  }
  void TearDown() override {
    open_gate();
    reset_skin_loader();
  }
  static void close_gate() {
    std::lock_guard g(cache_lock);
    gate_open = false;
    gate_entered = false;
  }
  static void open_gate() {
    std::lock_guard g(cache_lock);
    gate_open = true;
    gate_changed.notify_all();
  }
  static bool wait_gate_entered() {
    std::unique_lock g(cache_lock);
    return gate_changed.wait_for(g, std::chrono::seconds(30), [] { return gate_entered; });
  }
  static void put(uint8_t key, const std::vector<uint8_t>& blob) {
    std::lock_guard g(cache_lock);
    cache[key] = blob;
  }
  static std::vector<std::tuple<uint8_t, uint32_t, bool>> reads_so_far() {
    std::lock_guard g(cache_lock);
    return reads;
  }
};

skin_load_item part_item(uint16_t avatar, uint32_t slot, uint8_t key, uint32_t shift) {
  skin_load_item item;
  item.kind = SKIN_LOAD_PART;
  item.avatar_id = avatar;
  item.slot = slot;
  item.signs[0][0] = key;
  item.signs[0][15] = key ? 1 : 0;
  item.level = shift;
  return item;
}

skin_load_item whole_item(uint16_t avatar, const uint8_t keys[6], uint32_t shift) {
  skin_load_item item;
  item.kind = SKIN_LOAD_WHOLE;
  item.avatar_id = avatar;
  for (int s = 0; s < 6; ++s) {
    item.signs[s][0] = keys[s];
    item.signs[s][15] = keys[s] ? 1 : 0;
  }
  item.level = shift;
  return item;
}

bool all_white(const pixel_image& image) {
  const uint8_t* p = image.data();
  for (size_t i = 0; i < image.byte_count(); ++i)
    if (p[i] != 0xFF) return false;
  return true;
}

bool same_pixels(const pixel_image& a, const pixel_image& b) {
  return a.width == b.width && a.height == b.height && !a.empty() && !b.empty() &&
         std::memcmp(a.data(), b.data(), a.byte_count()) == 0;
}

// The chain of rescales resize_image_to must take, done one by one.
pixel_image rescaled_through(const pixel_image& from, std::initializer_list<uint32_t> sides) {
  pixel_image image = from;
  for (uint32_t side : sides)
    EXPECT_EQ(replace_with_converted_image(image, side, side, 0xFF000000, true, true, true), 0);
  return image;
}

TEST_F(SkinLoader, TwoPostsBeforeTheWorkerWakesGiveOneWakeUpAndBothItemsAreDone) {
  put(1, images().p64);
  put(2, images().p64);
  const uint64_t before = skin_loader_wakeups();
  close_gate();
  post_skin_load_item(part_item(7, 3, GATE, 3));  // the worker stops inside this one
  ASSERT_TRUE(wait_gate_entered());
  post_skin_load_item(part_item(8, 4, 1, 3));
  post_skin_load_item(part_item(9, 5, 2, 3));
  open_gate();
  std::vector<avatar_message> got = take_messages(3);
  ASSERT_EQ(got.size(), 3u);
  ASSERT_TRUE(wait_for([&] { return skin_loader_wakeups() - before >= 2; }));
  ASSERT_TRUE(wait_for([] { return skin_loader_queue_empty(); }));
  // The first item's wake-up and one for the two posts behind it; a post
  // now is the third.
  post_skin_load_item(part_item(10, 0, 1, 3));
  ASSERT_EQ(take_messages(1).size(), 1u);
  EXPECT_EQ(skin_loader_wakeups() - before, 3u);
  EXPECT_EQ(got[0].avatar_id, 7);
  EXPECT_TRUE(got[0].image.empty());  // the gate's signature is not cached
  EXPECT_EQ(got[1].avatar_id, 8);
  EXPECT_EQ(got[2].avatar_id, 9);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(got[i].kind, uint32_t(AVATAR_MESSAGE_SKIN_IMAGE));
    EXPECT_EQ(got[i].slot, uint32_t(3 + i));
    EXPECT_EQ(got[i].value, 3u);
    EXPECT_EQ(got[i].sign[0], uint8_t(i));
    // Slots 4 and 5 at shift 3: 2^(9 - 3), the stored size itself.
    EXPECT_TRUE(same_pixels(got[i].image, images().i64)) << i;
  }
}

TEST_F(SkinLoader, APartIsReadAtItsLevelWithItsUseStampedAndMissingPartsComeBackEmpty) {
  put(1, images().p64);
  post_skin_load_item(part_item(3, 3, 1, 2));  // exponent 9 - 2: 128 x 128
  post_skin_load_item(part_item(4, 1, 5, 0));  // not cached
  post_skin_load_item(part_item(5, 2, 0, 1));  // no texture: no result at all
  post_skin_load_item(part_item(6, 0, 1, 3));
  std::vector<avatar_message> got = take_messages(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].avatar_id, 3);
  EXPECT_EQ(got[0].image.width, 128u);
  EXPECT_EQ(got[0].image.height, 128u);
  EXPECT_TRUE(same_pixels(got[0].image, rescaled_through(images().i64, {80, 100, 125, 128})));
  EXPECT_EQ(got[1].avatar_id, 4);
  EXPECT_TRUE(got[1].image.empty());
  EXPECT_EQ(got[1].image.width, 0u);
  EXPECT_EQ(got[1].kind, uint32_t(AVATAR_MESSAGE_SKIN_IMAGE));
  EXPECT_EQ(got[2].avatar_id, 6);
  EXPECT_EQ(got[2].image.width, 128u);  // exponent 10 - 3
  ASSERT_TRUE(wait_for([] { return skin_loader_queue_empty(); }));
  using read = std::tuple<uint8_t, uint32_t, bool>;
  EXPECT_EQ(reads_so_far(), (std::vector<read>{{1, 7, true}, {5, 10, true}, {1, 7, true}}));
}

TEST_F(SkinLoader, SixZeroSignaturesGiveAWhiteAtlasOfEveryShift) {
  const uint8_t none[6] = {};
  for (uint32_t shift = 0; shift <= 3; ++shift) post_skin_load_item(whole_item(uint16_t(20 + shift), none, shift));
  std::vector<avatar_message> got = take_messages(4);
  ASSERT_EQ(got.size(), 4u);
  for (uint32_t shift = 0; shift <= 3; ++shift) {
    const avatar_message& m = got[shift];
    EXPECT_EQ(m.kind, uint32_t(AVATAR_MESSAGE_SKIN_ATLAS));
    EXPECT_EQ(m.avatar_id, 20 + shift);
    EXPECT_EQ(m.value, shift);
    EXPECT_EQ(m.image.width, 2048u >> shift);
    EXPECT_EQ(m.image.height, 2048u >> shift);
    EXPECT_TRUE(all_white(m.image)) << shift;
  }
  EXPECT_TRUE(reads_so_far().empty());
}

TEST_F(SkinLoader, AtShiftThreeSlotFiveCoversItsSquareOfTheAtlas) {
  put(1, images().p64);
  const uint8_t keys[6] = {0, 0, 0, 0, 0, 1};
  post_skin_load_item(whole_item(30, keys, 3));
  std::vector<avatar_message> got = take_messages(1);
  ASSERT_EQ(got.size(), 1u);
  const pixel_image& atlas = got[0].image;
  ASSERT_EQ(atlas.width, 256u);
  ASSERT_EQ(atlas.height, 256u);
  const pixel_image& part = images().i64;
  for (uint32_t y = 0; y < 256; ++y) {
    for (uint32_t x = 0; x < 256; ++x) {
      const bool inside = x >= 64 && x < 128 && y >= 192;
      const uint32_t want = inside ? part.pixel(x - 64, y - 192) : 0xFFFFFFFFu;
      ASSERT_EQ(atlas.pixel(x, y), want) << x << "," << y;
    }
  }
  using read = std::tuple<uint8_t, uint32_t, bool>;
  EXPECT_EQ(reads_so_far(), (std::vector<read>{{1, 6, false}}));
}

TEST_F(SkinLoader, AWholeSkinPutsEachPartInItsSlot) {
  put(1, images().p64);
  put(2, images().p300);
  const uint8_t keys[6] = {1, 2, 9, 1, 0, 2};  // 9 is not cached: its square stays white
  post_skin_load_item(whole_item(31, keys, 2));
  std::vector<avatar_message> got = take_messages(1);
  ASSERT_EQ(got.size(), 1u);
  const pixel_image& atlas = got[0].image;
  ASSERT_EQ(atlas.width, 512u);
  const pixel_image big_64 = rescaled_through(images().i64, {80, 100, 125, 156, 195, 243, 256});
  const pixel_image big_300 = rescaled_through(images().i300, {256});
  const pixel_image small_64 = rescaled_through(images().i64, {80, 100, 125, 128});
  const pixel_image small_300 = rescaled_through(images().i300, {128});
  struct expected {
    uint32_t x, y;
    const pixel_image* part;
  } places[] = {{0, 0, &big_64}, {256, 0, &big_300}, {256, 256, nullptr},
                {0, 256, &small_64}, {128, 256, nullptr}, {128, 384, &small_300}};
  const uint32_t edges[] = {256, 256, 256, 128, 128, 128};
  for (int s = 0; s < 6; ++s) {
    for (uint32_t y = 0; y < edges[s]; ++y) {
      for (uint32_t x = 0; x < edges[s]; ++x) {
        const uint32_t want = places[s].part ? places[s].part->pixel(x, y) : 0xFFFFFFFFu;
        ASSERT_EQ(atlas.pixel(places[s].x + x, places[s].y + y), want) << s << " " << x << "," << y;
      }
    }
  }
  // The square of no slot.
  for (uint32_t y = 384; y < 512; ++y)
    for (uint32_t x = 0; x < 128; ++x) ASSERT_EQ(atlas.pixel(x, y), 0xFFFFFFFFu);
}

TEST(ResizeImageTo, GrowsByAQuarterAtATimeAndShrinksInOneStep) {
  const pixel_image& from = images().i300;
  pixel_image grown = from;
  ASSERT_EQ(resize_image_to(grown, 512, 512, 0xFF000000, 1), 0);
  ASSERT_EQ(grown.width, 512u);
  ASSERT_EQ(grown.height, 512u);
  EXPECT_TRUE(same_pixels(grown, rescaled_through(from, {375, 468, 512})));
  // The steps are what makes it: one jump gives other pixels.
  EXPECT_FALSE(same_pixels(grown, rescaled_through(from, {512})));

  pixel_image shrunk = images().i700;
  ASSERT_EQ(resize_image_to(shrunk, 512, 512, 0xFF000000, 1), 0);
  EXPECT_TRUE(same_pixels(shrunk, rescaled_through(images().i700, {512})));
  EXPECT_FALSE(same_pixels(shrunk, rescaled_through(images().i700, {600, 512})));

  // Already there: untouched, the same pixel array.
  pixel_image same = from;
  ASSERT_EQ(resize_image_to(same, 300, 300, 0xFF000000, 1), 0);
  EXPECT_EQ(same.pixels.get(), from.pixels.get());

  // A growth from one pixel still moves on (5 / 4 of 1 is 1).
  pixel_image tiny;
  allocate_pixel_image(tiny, 1, 1);
  ASSERT_EQ(resize_image_to(tiny, 3, 2, 0xFF000000, 1), 0);
  EXPECT_EQ(tiny.width, 3u);
  EXPECT_EQ(tiny.height, 2u);

  // An empty image cannot be rescaled.
  pixel_image none;
  EXPECT_EQ(resize_image_to(none, 4, 4, 0xFF000000, 1), -1);
}

TEST_F(SkinLoader, TexturesPastTheBudgetOrUndecodableCountAsMissing) {
  scratch_trace trace("skin-loader");
  // Within the decoder's own default budget the large one does decode.
  pixel_image large;
  ASSERT_EQ(decode_image_blob(images().big, large), 0);
  ASSERT_EQ(large.width, 2049u);
  put(1, images().big);
  std::vector<uint8_t> broken = images().p64;
  broken.resize(40);  // the PNG cut off
  put(2, broken);
  put(3, {1, 0, 2, 0, 2, 0, 1, 0, 2, 0, 2, 0, 0});  // raw 2 x 2 without its pixels
  put(4, images().p64);
  post_skin_load_item(part_item(40, 0, 1, 0));
  post_skin_load_item(part_item(41, 1, 2, 0));
  post_skin_load_item(part_item(42, 2, 3, 0));
  const uint8_t keys[6] = {1, 2, 3, 4, 0, 0};
  post_skin_load_item(whole_item(43, keys, 3));
  std::vector<avatar_message> got = take_messages(4);
  ASSERT_EQ(got.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].avatar_id, 40 + i);
    EXPECT_TRUE(got[i].image.empty()) << i;
  }
  const pixel_image& atlas = got[3].image;
  ASSERT_EQ(atlas.width, 256u);
  // Slots 0 to 2 white, slot 3 (at 0, 128, 64 square) holds the part.
  for (uint32_t y = 0; y < 128; ++y)
    for (uint32_t x = 0; x < 256; ++x) ASSERT_EQ(atlas.pixel(x, y), 0xFFFFFFFFu) << x << "," << y;
  EXPECT_EQ(atlas.pixel(10, 130), images().i64.pixel(10, 2));
  std::string text = trace.read();
  size_t lines = 0;
  for (size_t at = 0; (at = text.find("does not decode", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 6u) << text;
}

TEST_F(SkinLoader, AResetDropsQueuedItemsAndReturnsOnlyWhenTheWorkerIsIdle) {
  put(1, images().p64);
  close_gate();
  post_skin_load_item(part_item(50, 0, GATE, 0));
  ASSERT_TRUE(wait_gate_entered());
  post_skin_load_item(part_item(51, 3, 1, 0));
  const uint8_t keys[6] = {1, 1, 1, 1, 1, 1};
  post_skin_load_item(whole_item(52, keys, 0));
  EXPECT_FALSE(skin_loader_queue_empty());
  std::atomic<bool> returned{false};
  std::thread reset([&] {
    reset_skin_loader();
    returned = true;
  });
  ASSERT_TRUE(wait_for([] { return skin_loader_queue_empty(); }));
  // The worker is still inside the first item: the reset waits for it.
  EXPECT_FALSE(returned.load());
  open_gate();
  reset.join();
  EXPECT_TRUE(returned.load());
  // The item in work finished before the reset returned, and its result was drained.
  EXPECT_EQ(avatar_message_count(), 0u);
  post_skin_load_item(part_item(53, 4, 1, 0));
  std::vector<avatar_message> got = take_messages(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].avatar_id, 53);
  EXPECT_EQ(avatar_message_count(), 0u);
  using read = std::tuple<uint8_t, uint32_t, bool>;
  EXPECT_EQ(reads_so_far(), (std::vector<read>{{GATE, 10, true}, {1, 9, true}}));
}

TEST_F(SkinLoader, ItemsOutOfRangeAreRefused) {
  scratch_trace trace("skin-loader");
  skin_load_item bad_slot = part_item(60, 6, 1, 0), bad_shift = part_item(61, 0, 1, 4), bad_kind = part_item(62, 0, 1, 0);
  bad_kind.kind = 2;
  post_skin_load_item(bad_slot);
  post_skin_load_item(bad_shift);
  post_skin_load_item(bad_kind);
  EXPECT_TRUE(skin_loader_queue_empty());
  post_skin_load_item(part_item(63, 0, 0, 0));  // zero signature: no result, but a round of work
  put(1, images().p64);
  post_skin_load_item(part_item(64, 5, 1, 3));
  std::vector<avatar_message> got = take_messages(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].avatar_id, 64);
  std::string text = trace.read();
  EXPECT_NE(text.find("kind 0, slot 6, shift 0 refused"), std::string::npos) << text;
  EXPECT_NE(text.find("kind 0, slot 0, shift 4 refused"), std::string::npos) << text;
  EXPECT_NE(text.find("kind 2, slot 0, shift 0 refused"), std::string::npos) << text;
}

// In a process of its own: the start is once per process.
TEST(SkinLoaderStart, AThreadThatDoesNotStartLeavesTheLoaderOffAndTheResetDoesNotWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_skin_loader_hooks({.read_texture = read_from_cache, .start_thread = [](void (*)()) { return false; }});
        start_skin_loader();
        bool off = !skin_loader_running();
        post_skin_load_item(part_item(70, 0, 1, 0));
        bool dropped = skin_loader_queue_empty();
        avatar_message m;
        m.kind = AVATAR_MESSAGE_SKIN_ATLAS;
        allocate_pixel_image(m.image, 2, 2);
        post_avatar_message(m);
        reset_skin_loader();
        bool drained = avatar_message_count() == 0;
        start_skin_loader();  // a second start does not try again
        std::exit(off && dropped && drained && !skin_loader_running() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

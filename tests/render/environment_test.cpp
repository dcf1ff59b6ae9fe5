// The environment step: one container request per change byte for byte,
// the five-second blend on an injected clock, the built-in sky for zero
// signatures, a cached blob that does not decode, and retired textures
// kept alive until the next change.
#include "render/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/resources.h"
#include "image/image.h"
#include "render/recording_renderer.h"
#include "tests/render/gl_harness.h"

namespace {

std::mutex lock;
std::vector<std::vector<uint8_t>> jobs;
environment_source fallback{}, domain{};
bool cached = false;
const uint8_t BAD[16] = {0xBA, 0xD0};
const uint8_t GOOD[16] = {0x60, 0x0D};

environment_hooks test_hooks() {
  environment_hooks h;
  h.in_cache = [](const uint8_t*) { return cached; };
  h.send_job = [](std::span<const uint8_t> job) {
    std::lock_guard<std::mutex> g(lock);
    jobs.emplace_back(job.begin(), job.end());
  };
  h.read_cached = [](const uint8_t* sig, std::vector<uint8_t>& blob) {
    if (std::memcmp(sig, BAD, 16) == 0) {
      blob.assign(40, 0x5A);  // not a blob of any kind
      return true;
    }
    const embedded_resource* r = find_resource(8000, RESOURCE_TYPE_OWN);
    make_image_file_blob(std::vector<uint8_t>(r->data, r->data + r->size), 32, 32, blob, 1);
    return true;
  };
  h.read_sources = [](environment_source& d, environment_source& o) {
    std::lock_guard<std::mutex> g(lock);
    d = fallback;
    o = domain;
  };
  return h;
}

TEST(Environment, OneRequestPerChangeByteForByte) {
  jobs.clear();
  cached = false;
  fallback = {};
  domain = {};
  domain.present_signatures = 1;
  for (int i = 0; i < 16; ++i) domain.signatures[i] = uint8_t(i + 1), domain.signatures[16 + i] = uint8_t(0xA0 + i);
  environment_state s;
  environment_hooks h = test_hooks();
  s.change = true;
  for (uint32_t tick = 0; tick < 10; ++tick) render_environment_textures(s, h, 1000 + tick);
  ASSERT_EQ(jobs.size(), 1u);
  std::vector<uint8_t> expected = {0xB4, 0x95, 0x5B, 0x00, 15};  // 6002100, little-endian
  for (int k = 0; k < 2; ++k) {
    expected.push_back(1);
    expected.push_back(0xFF);
    expected.insert(expected.end(), domain.signatures + 16 * k, domain.signatures + 16 * k + 16);
  }
  EXPECT_EQ(jobs[0], expected);
  // The containers arrive: the client world raises the flag, nothing is asked again.
  EXPECT_EQ(s.loader_state.load(), 0u);
}

TEST(Environment, ColoursBlendOverFiveSecondsOnTheFrameClock) {
  jobs.clear();
  fallback = {};
  domain = {};
  domain.present_colours = 1;
  for (float& c : domain.colours) c = 1.0f;
  environment_state s;
  s.swapped_once = true;  // the first environment's textures are in
  s.areas_loaded = 4;
  environment_hooks h = test_hooks();
  s.change = true;
  const uint32_t t0 = 0xFFFFF000;  // across the tick's wrap
  render_environment_textures(s, h, t0);
  EXPECT_TRUE(s.transition_active);
  EXPECT_TRUE(jobs.empty());  // same (zero) signatures: no texture work
  EXPECT_NEAR(s.now.blended[0], 1.0f / 5000, 1e-6);
  render_environment_textures(s, h, t0 + 2499);  // 2500 ms left of 5000
  EXPECT_NEAR(s.now.blended[0], 0.5f, 1e-4);
  EXPECT_NEAR(s.fade, 0.5f, 1e-4);
  // A change during the transition waits for its end.
  domain.colours[0] = 0.25f;
  s.change = true;
  render_environment_textures(s, h, t0 + 4000);
  EXPECT_NEAR(s.now.blended[0], 4001.0f / 5000, 1e-4);
  render_environment_textures(s, h, t0 + 4999);
  EXPECT_FALSE(s.transition_active);
  EXPECT_EQ(s.now.blended[0], 1.0f);
  // The waiting change starts now; with one area loaded it is immediate.
  s.areas_loaded = 1;
  render_environment_textures(s, h, t0 + 5000);
  EXPECT_FALSE(s.transition_active);
  EXPECT_EQ(s.now.blended[0], 0.25f);
}

TEST(Environment, BuiltInSkyBadBlobsAndRetiredTextures) {
  static environment_state s;
  static environment_hooks h = test_hooks();
  static int stage = 0;
  static uint64_t sky = 0, after_bad[3] = {};
  static bool sky_alive_after_bad = false, sky_alive_after_third = true;
  static size_t live_start = 0;
  cached = true;
  fallback = {};
  domain = {};
  stage = 0;
  gl_hooks g;
  g.wait_done = true;
  g.start_up = [] {
    live_start = gl->handles.live();
    s.change = true;
  };
  g.world_update = [] {
    render_environment_textures(s, h, render_frame_tick());
    if (stage == 0 && s.textures[0]) {
      // Zero signatures: the built-in picture in slot 0, slot 1 empty.
      sky = s.textures[0];
      EXPECT_EQ(s.textures[1], 0u);
      stage = 1;
      domain.present_signatures = 1;
      std::memcpy(domain.signatures, BAD, 16);
      std::memcpy(domain.signatures + 16, GOOD, 16);
      s.transition_active = false;
      s.change = true;
    } else if (stage == 1 && s.textures[1]) {
      std::memcpy(after_bad, s.textures, sizeof after_bad);
      sky_alive_after_bad = s.retired[0] == sky;
      stage = 2;
      domain.present_signatures = 0;
      s.transition_active = false;
      s.change = true;
    } else if (stage == 2 && s.textures[0] && s.textures[0] != after_bad[0]) {
      // The sky of the first change was retired by the second and released by this one.
      sky_alive_after_third = false;
      for (uint64_t t : s.retired) sky_alive_after_third |= t == sky;
      EXPECT_EQ(s.retired[1], after_bad[1]);
      stage = 3;
      release_environment_textures(s);
      EXPECT_EQ(gl->handles.live(), live_start);
      current_hooks->done = true;
    }
  };
  run_frames(g, 16, 16, 1);
  EXPECT_EQ(stage, 3);
  EXPECT_NE(sky, 0u);
  EXPECT_EQ(after_bad[0], 0u);  // the blob that does not decode leaves its slot empty
  EXPECT_NE(after_bad[1], 0u);
  EXPECT_TRUE(sky_alive_after_bad);
  EXPECT_FALSE(sky_alive_after_third);
}

TEST(Environment, TheRecordingBackEndSeesTheSkyTexturesMadeAndReleased) {
  static environment_state s;
  static environment_hooks h = test_hooks();
  static std::atomic<int> stage{0};
  static uint64_t sky = 0, loaded[2] = {};
  cached = true;
  fallback = {};
  domain = {};
  stage = 0;
  render_callbacks c;
  c.start_up = [] { s.change = true; };
  c.world_update = [] {
    render_environment_textures(s, h, render_frame_tick());
    if (stage == 0 && s.textures[0]) {
      sky = s.textures[0];
      std::lock_guard<std::mutex> g(lock);
      domain.present_signatures = 1;
      std::memcpy(domain.signatures, GOOD, 16);
      std::memcpy(domain.signatures + 16, GOOD, 16);
      s.transition_active = false;
      s.change = true;
      stage = 1;
    } else if (stage == 1 && s.textures[0] != sky && s.textures[0] && s.textures[1]) {
      loaded[0] = s.textures[0];
      loaded[1] = s.textures[1];
      release_environment_textures(s);
      stage = 2;
    }
  };
  recording_renderer r;
  render_start_options o;
  o.device = render_device::null;
  o.backend = &r;
  ASSERT_EQ(render_start(c, o), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (stage != 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  render_stop();
  ASSERT_EQ(stage.load(), 2);
  // The built-in sky picture, then the two decoded 32 x 32 containers, each
  // a texture with its pixels.
  const recorded_call* built_in = r.maker_of(sky);
  ASSERT_NE(built_in, nullptr);
  EXPECT_EQ(built_in->name, "create_texture");
  EXPECT_EQ(built_in->bytes.size(), built_in->words[0] * built_in->words[1] * 4);
  for (uint64_t t : loaded) {
    const recorded_call* made = r.maker_of(t);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name, "create_texture");
    EXPECT_EQ(made->words[0], 32u);
    EXPECT_EQ(made->words[1], 32u);
    EXPECT_EQ(made->bytes.size(), 32u * 32 * 4);
  }
  // Every texture made is released by the end.
  std::vector<uint64_t> made, released;
  for (const recorded_call& call : r.calls) {
    if (call.name == "create_texture") made.push_back(call.words.back());
    if (call.name == "release_texture") released.push_back(call.words[0]);
  }
  std::sort(made.begin(), made.end());
  std::sort(released.begin(), released.end());
  EXPECT_EQ(made, released);
  EXPECT_GE(made.size(), 3u);
}

}  // namespace

// What a frame asks of the renderer, seen without a GPU: the recording back
// end on the null device gets every buffer, texture, state and draw with
// its arguments; the digest that tells a frame asking nothing new; and the
// GL device, which draws such a frame once only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "render/frame_pacing.h"
#include "render/null_backend.h"
#include "render/recording_renderer.h"
#include "render/startup_resources.h"
#include "tests/render/gl_harness.h"

namespace {

const uint64_t NO_TEXTURES[3] = {0, 0, 0};

bool wait_for(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The sky as the client's window draws it, from the start-up set.
startup_resources sky_set;
std::atomic<int> sky_frames{0};
void make_sky() { create_startup_resources(sky_set); }
void draw_sky() {
  matrix4 identity{};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1;
  render_set_world_matrix(identity);
  render_set_depth_mode(0, 0);
  material_record sky{};
  for (float& c : sky.colour) c = 1;
  render_set_material(sky);
  const uint64_t textures[3] = {sky_set.sky_texture, 0, 0};
  render_draw_indexed(sky_set.sky_vertices, 0, sky_set.sky_indices, 0, 2304, textures, 0xFFFFFF);
  render_set_depth_mode(1, 1);
  ++sky_frames;
}
void release_sky() { release_startup_resources(sky_set); }

TEST(RecordingFrames, TheNullDeviceHandsEveryCallOfAFrameToTheRecordingBackEnd) {
  recording_renderer r;
  render_callbacks c;
  c.start_up = make_sky;
  c.main_draw = draw_sky;
  c.stop = release_sky;
  render_start_options o;
  o.device = render_device::null;
  o.backend = &r;
  sky_frames = 0;
  ASSERT_EQ(render_start(c, o), 0);
  EXPECT_TRUE(render_running());
  ASSERT_TRUE(wait_for([] { return sky_frames >= 3; }));
  render_stop();
  EXPECT_FALSE(render_running());
  EXPECT_GE(render_frames_run(), 3u);

  // Buffers: the sky dome's 425 vertices and 2304 indices, with their data.
  ASSERT_EQ(sky_set.sky_vertices, 0u);  // released by the stop callback
  std::vector<recorded_call> draws = r.named("draw_indexed");
  ASSERT_GE(draws.size(), 3u);
  const recorded_call& d = draws[0];
  ASSERT_EQ(d.words.size(), 9u);
  const recorded_call* vertices = r.maker_of(d.words[0]);
  ASSERT_NE(vertices, nullptr);
  EXPECT_EQ(vertices->name, "create_vertex_buffer");
  EXPECT_EQ(vertices->words[0], 425u);
  indexed_geometry dome = build_sky_dome();
  ASSERT_EQ(vertices->bytes.size(), 425u * sizeof(static_vertex));
  EXPECT_EQ(0, std::memcmp(vertices->bytes.data(), dome.vertices.data(), vertices->bytes.size()));
  const recorded_call* indices = r.maker_of(d.words[2]);
  ASSERT_NE(indices, nullptr);
  EXPECT_EQ(indices->name, "create_index_buffer");
  EXPECT_EQ(indices->words[0], 2304u);
  EXPECT_EQ(0, std::memcmp(indices->bytes.data(), dome.indices.data(), indices->bytes.size()));
  // The draw's arguments: base 0, first 0, 2304 indices, the sky texture, no pick id.
  EXPECT_EQ(d.words[1], 0u);
  EXPECT_EQ(d.words[3], 0u);
  EXPECT_EQ(d.words[4], 2304u);
  EXPECT_EQ(d.words[8], 0xFFFFFFu);
  const recorded_call* texture = r.maker_of(d.words[5]);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->name, "create_texture");
  EXPECT_GT(texture->words[0] * texture->words[1], 0u);
  EXPECT_EQ(texture->bytes.size(), texture->words[0] * texture->words[1] * 4);

  // States: each frame turns depth off for the sky and on again after it.
  std::vector<recorded_call> depth = r.named("set_depth_mode");
  ASSERT_GE(depth.size(), 6u);
  EXPECT_EQ(depth[0].words, (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(depth[1].words, (std::vector<uint64_t>{1, 1}));
  ASSERT_GE(r.named("set_material").size(), 3u);
  EXPECT_EQ(r.named("set_material")[0].values[0], 1.0f);
  ASSERT_GE(r.named("set_world_matrix").size(), 3u);

  // Every made resource is released once by the stop callback.
  std::set<uint64_t> made, released;
  for (const recorded_call& call : r.calls) {
    if (call.name.rfind("create_", 0) == 0) made.insert(call.words.back());
    if (call.name.rfind("release_", 0) == 0) released.insert(call.words[0]);
  }
  EXPECT_EQ(made.size(), 24u);
  EXPECT_EQ(made, released);
}

TEST(RecordingFrames, TheNullDeviceWithoutABackEndRunsOnNothing) {
  static std::atomic<int> frames{0};
  static uint64_t buffer = 0;
  render_callbacks c;
  c.start_up = [] {
    static_vertex v[3] = {};
    buffer = render_create_vertex_buffer(3, v, 0);
  };
  c.world_update = [] { ++frames; };
  c.main_draw = [] { render_draw_vertices(buffer, 0, 3, NO_TEXTURES, 7); };
  render_start_options o;
  o.device = render_device::null;
  frames = 0;
  ASSERT_EQ(render_start(c, o), 0);
  // A second start while it runs changes nothing.
  EXPECT_EQ(render_start(c, o), 0);
  ASSERT_TRUE(wait_for([] { return frames >= 2; }));
  render_stop();
  EXPECT_NE(buffer, 0u);
  EXPECT_EQ(buffer & 1, 0u);
}

TEST(RecordingFrames, TheRayTracedDeviceIsNotInThisProgram) {
  render_start_options o;
  o.device = render_device::ray_traced;
  EXPECT_EQ(render_start(render_callbacks{}, o), -1);
  EXPECT_FALSE(render_running());
}

TEST(RecordingFrames, TheDigestTakesEveryStateAndDrawWithItsArguments) {
  null_render_backend nothing;
  render_attach(&nothing);
  (void)render_take_frame_digest();
  auto frame = [](float x, uint32_t pick) {
    matrix4 m{};
    m.m[3][0] = x;
    render_set_world_matrix(m);
    render_set_blend_mode(1);
    render_draw_vertices(2, 0, 3, nullptr, pick);
    return render_take_frame_digest();
  };
  render_frame_digest a = frame(1, 5), b = frame(1, 5);
  EXPECT_EQ(a.digest, b.digest);
  EXPECT_FALSE(a.resources_changed);
  EXPECT_FALSE(a.animated);
  EXPECT_NE(frame(2, 5).digest, a.digest);
  EXPECT_NE(frame(1, 6).digest, a.digest);
  // Resources and the time effect are never a repeat.
  static_vertex v[3] = {};
  render_release_vertex_buffer(render_create_vertex_buffer(3, v, 0));
  EXPECT_TRUE(render_take_frame_digest().resources_changed);
  render_set_time_effect(1, 0.5f, 1);
  EXPECT_TRUE(render_take_frame_digest().animated);
  // Queries are not part of what a frame asks.
  (void)render_sphere_visible({0, 0, 0}, 1);
  EXPECT_EQ(render_take_frame_digest().digest, render_frame_digest{}.digest);
  // While quiet, draws and clears reach no back end but count.
  recording_renderer r;
  render_attach(&r);
  render_set_frame_quiet(true);
  render_draw_vertices(2, 0, 3, nullptr, 1);
  render_clear_depth();
  render_set_blend_mode(2);
  render_set_frame_quiet(false);
  EXPECT_NE(render_take_frame_digest().digest, render_frame_digest{}.digest);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].name, "set_blend_mode");
  render_attach(nullptr);
}

TEST(RecordingFrames, AFrameDrawsUnlessItRepeatsTheOneBefore) {
  struct step {
    uint64_t digest;
    bool resources, animated, forced;
    bool draws;
  };
  // The first two frames draw, the third repeats the second; a change is
  // drawn on the frame after it was seen; forced frames always draw.
  const step steps[] = {
      {1, false, false, false, true},  {1, false, false, false, true},
      {1, false, false, false, false}, {1, false, false, false, false},
      {2, false, false, false, false}, {2, false, false, false, true},
      {2, false, false, false, false}, {2, true, false, false, false},
      {2, false, false, false, true},  {2, false, true, false, false},
      {2, false, false, false, true},  {2, false, false, false, false},
      {2, false, false, true, true},
  };
  frame_repeats repeats;
  int i = 0;
  for (const step& s : steps) {
    EXPECT_EQ(repeats.draws(s.forced), s.draws) << i;
    repeats.after({s.digest, s.resources, s.animated});
    ++i;
  }
}

TEST(RecordingFrames, ThePaceFollowsTheRefresh) {
  EXPECT_EQ(frame_period(0).count(), 16666666);
  EXPECT_EQ(frame_period(60000).count(), 16666666);
  EXPECT_EQ(frame_period(75000).count(), 13333333);
  EXPECT_EQ(frame_period(144000).count(), 6944444);
  // Nonsense refreshes are taken for unknown.
  EXPECT_EQ(frame_period(5).count(), 16666666);
  EXPECT_EQ(frame_period(4000000).count(), 16666666);
}

TEST(RecordingFrames, TheGlDeviceDrawsAnUnchangedFrameOnceAndAChangeAgain) {
  static uint64_t triangle = 0;
  gl_hooks h;
  h.start_up = [] {
    std::vector<static_vertex> q = screen_quad(-1, -1, 1, 1, 100, 0xFFFFFFFF, 1);
    triangle = render_create_vertex_buffer(uint32_t(q.size()), q.data(), 0);
    look_along_z();
  };
  h.main_draw = [] {
    int f = current_hooks->frames.load();
    // Red for ten frames, then green; a redraw request at frame 20.
    render_set_material(f < 10 ? flat_material(1, 0, 0) : flat_material(0, 1, 0));
    render_draw_vertices(triangle, 0, 6, NO_TEXTURES, 1);
    if (f == 20) render_request_redraw();
  };
  static uint64_t drawn_at_stop = 0, run_at_stop = 0;
  static pixel_image picture;
  h.stop = [] {
    picture = gl_read_picture();
    render_release_vertex_buffer(triangle);
  };
  run_frames(h, 16, 16, 30);
  drawn_at_stop = render_frames_drawn();
  run_at_stop = render_frames_run();
  EXPECT_GE(run_at_stop, 30u);
  // Red twice (the second shows it repeats), green on the frame after the
  // quiet one that changed it, and the frame after the redraw request.
  EXPECT_EQ(drawn_at_stop, 4u) << run_at_stop;
  // The change was drawn: the last picture is green.
  ASSERT_FALSE(picture.empty());
  const uint8_t* p = picture.data() + (8 * 16 + 8) * 4;
  EXPECT_LT(p[0], 20);
  EXPECT_GT(p[1], 200);
}

}  // namespace

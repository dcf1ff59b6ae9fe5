// The GL back end on llvmpipe, off-screen: start-up and its capability
// test, the frame order, pictures and pick ids read back, the constant
// layouts GL reports, shadow slices, resources and the misuse that stops
// the process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/trace.h"
#include "render/backend_steps.h"
#include "render/gl_device.h"
#include "tests/render/gl_harness.h"

namespace {

const uint64_t NO_TEXTURES[3] = {0, 0, 0};

struct scratch_trace_file {
  std::string name;
  scratch_trace_file() : name("/tmp/kerova-render-" + std::to_string(getpid()) + ".tra") {
    trace_reset_for_tests();
    unlink(name.c_str());
    trace_open(name.c_str(), trace_size_limit, false, false, false);
  }
  ~scratch_trace_file() {
    trace_reset_for_tests();
    unlink(name.c_str());
  }
  std::string read() const {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST(GlRenderer, StartUpTestsDynamicIndexingAndFallsBackToTheSamplesThereAre) {
  scratch_trace_file trace;
  gl_hooks h;
  uint32_t modes[5] = {}, count = 0;
  run_frames(h, 256, 256, 1, 16);
  render_get_msaa_modes(modes, &count);
  std::string t = trace.read();
  EXPECT_NE(t.find("info: gpu supports dynamic arrays = true"), std::string::npos) << t;
  // Flip with 16, then without flip halving until llvmpipe's 4.
  const char* tries[] = {"swap=FLIP_DISCARD samples=16 result=0x80070057",
                         "swap=DISCARD samples=16 result=0x80070057",
                         "swap=DISCARD samples=8 result=0x80070057",
                         "swap=DISCARD samples=4 result=0x0"};
  size_t at = 0;
  for (const char* s : tries) {
    at = t.find(s, at);
    EXPECT_NE(at, std::string::npos) << s << "\n" << t;
  }
  EXPECT_EQ(render_get_msaa_samples(), 4);
  // The list: 1, then the counts GL offers, llvmpipe's largest 4.
  ASSERT_GE(count, 2u);
  ASSERT_LE(count, 5u);
  EXPECT_EQ(modes[0], 1u);
  EXPECT_EQ(modes[count - 1], 4u);
  for (uint32_t i = 1; i < count; ++i) EXPECT_GT(modes[i], modes[i - 1]);
}

TEST(GlRenderer, StopWithoutStartAndASecondStart) {
  render_stop();  // never started: returns at once
  EXPECT_FALSE(render_running());
  headless_gl_environment();
  gl_hooks h;
  current_hooks = &h;
  render_window w;
  w.width = w.height = 16;
  render_set_window(w);
  ASSERT_EQ(render_start(hook_callbacks(h), 0, 0, 0, 1, 0), 0);
  gl_device* first = gl;
  // A second start while running changes nothing.
  EXPECT_EQ(render_start(hook_callbacks(h), 0, 0, 0, 4, 0), 0);
  EXPECT_EQ(gl, first);
  EXPECT_EQ(render_get_msaa_samples(), 1);
  render_stop();
  EXPECT_FALSE(render_running());
  EXPECT_EQ(h.order.front(), "start_up");
  EXPECT_EQ(h.order.back(), "stop");
  current_hooks = nullptr;
  // The ray-tracing back end is not built here.
  EXPECT_EQ(render_start(hook_callbacks(h), 1, 0, 0, 1, 0), -1);
}

TEST(GlRenderer, OddSampleCountsBecomeOne) {
  for (uint32_t asked : {0u, 3u, 5u}) {
    gl_hooks h;
    run_frames(h, 32, 32, 1, asked);
    EXPECT_EQ(render_get_msaa_samples(), 1) << asked;
  }
}

TEST(GlRenderer, FrameOrderRunsTheShadowPassOnlyWithALevelAndACallback) {
  struct row {
    int level;
    bool shadow_callback, optional;
    std::vector<std::string> frame;
  };
  const row rows[] = {
      {0, true, false, {"world_update", "main_draw"}},
      {2, false, false, {"world_update", "main_draw"}},
      {2, true, false, {"world_update", "shadow_draw", "main_draw"}},
      {7, true, true, {"world_update", "shadow_draw", "main_draw", "optional_step"}},
  };
  for (const row& r : rows) {
    gl_hooks h;
    int applied = -1;
    h.start_up = [&] { render_set_shadow_level(r.level); };
    if (r.shadow_callback) h.shadow_draw = [&] { applied = gl->instances; };
    if (r.optional) h.optional_step = [] {};
    run_frames(h, 64, 64, 2);
    ASSERT_GE(h.order.size(), 2 + 2 * r.frame.size());
    EXPECT_EQ(h.order.front(), "start_up");
    EXPECT_EQ(h.order.back(), "stop");
    for (size_t i = 0; i < r.frame.size(); ++i) EXPECT_EQ(h.order[1 + i], r.frame[i]) << i;
    if (r.shadow_callback && r.level) {
      EXPECT_EQ(applied, r.level > 5 ? 5 : r.level);
    }
  }
  gl_hooks h;
  h.start_up = [] { render_set_shadow_level(-1); };
  h.main_draw = [] { EXPECT_EQ(gl->shadow_level, 0); };
  run_frames(h, 16, 16, 1);
}

TEST(GlRenderer, ZeroSizeIsOneByOneAndDepthRangeHoldsUntilSet) {
  gl_hooks h;
  std::vector<float> seen;
  h.main_draw = [&] {
    seen.push_back(gl->near_mm);
    seen.push_back(gl->far_mm);
    seen.push_back(float(gl->width * 1000 + gl->height));
    if (h.frames == 1) render_set_depth_range(1.0f, 4096.0f);
  };
  run_frames(h, 0, 0, 3);
  ASSERT_GE(seen.size(), 9u);
  EXPECT_EQ(seen[0], 0.0625f);
  EXPECT_EQ(seen[1], 1024.0f);
  EXPECT_EQ(seen[2], 1001.0f);
  EXPECT_EQ(seen[6], 1.0f);
  EXPECT_EQ(seen[7], 4096.0f);
}

TEST(GlRenderer, ResizeAppliesAtTheNextFrameAndKeepsTheSamples) {
  gl_hooks h;
  static std::vector<std::array<float, 4>> seen;
  seen.clear();
  h.world_update = [] {
    seen.push_back({float(gl->width), float(gl->height), gl->projection.m[0][0],
                    float(gl->samples)});
    if (seen.size() == 1) render_request_resize(100, 50);
    if (seen.size() == 2) render_request_resize(100, 50);  // the same: no new request
    if (seen.size() == 3) render_request_resize(0, 0);     // minimised: 1 x 1
  };
  run_frames(h, 64, 64, 5, 4);
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[0][0], 64);
  EXPECT_EQ(seen[1][0], 100);
  EXPECT_EQ(seen[1][1], 50);
  // The projection follows the aspect ratio 2.
  EXPECT_NEAR(seen[1][2], seen[0][2] / 2, 1e-5);
  EXPECT_EQ(seen[2][0], 100);
  EXPECT_EQ(seen[3][0], 1);
  EXPECT_EQ(seen[3][1], 1);
  for (const auto& s : seen) EXPECT_EQ(s[3], 4);
}

// Two overlapping quads, the nearer one drawn first; a third one with no
// pick id over the left edge; read back colours, ids and depth.
TEST(GlRenderer, PicturesAndIdsReadBackAndTheNearerQuadWins) {
  for (uint32_t samples : {1u, 4u}) {
    gl_hooks h;
    pixel_image picture, ids;
    std::vector<float> depth;
    uint32_t outside = 0, corner = 0, centre = 0;
    uint64_t near_quad = 0, far_quad = 0, plain_quad = 0;
    h.start_up = [&] {
      auto a = screen_quad(-0.5f, -0.5f, 0.5f, 0.5f, 100, 0xFFFFFFFF, 1);
      auto b = screen_quad(-1, -1, 0, 0, 200, 0xFFFFFFFF, 1);
      auto c = screen_quad(-1, 0.5f, -0.5f, 1, 50, 0xFFFFFFFF, 1);
      near_quad = render_create_vertex_buffer(6, a.data(), 0);
      far_quad = render_create_vertex_buffer(6, b.data(), 0);
      plain_quad = render_create_vertex_buffer(6, c.data(), 0);
      render_set_clear_colour(0, 0, 1);
    };
    // The camera of a frame is set in its world update.
    h.world_update = look_along_z;
    h.main_draw = [&] {
      render_set_material(flat_material(1, 0, 0));
      render_draw_vertices(near_quad, 0, 6, NO_TEXTURES, 0x123456);
      render_set_material(flat_material(0, 1, 0));
      render_draw_vertices(far_quad, 0, 6, NO_TEXTURES, 0x00ABCD);
      render_set_blend_mode(4);
      render_set_material(flat_material(1, 1, 1));
      render_draw_vertices(plain_quad, 0, 6, NO_TEXTURES, 0xFFFFFF);
      render_set_blend_mode(0);
    };
    h.stop = [&] {
      picture = gl_read_picture();
      ids = gl_read_id_picture();
      depth = gl_read_depth();
      outside = render_read_pick_id(256, 10);
      corner = render_read_pick_id(250, 250);
      centre = render_read_pick_id(128, 128);
      render_release_vertex_buffer(near_quad);
      render_release_vertex_buffer(far_quad);
      render_release_vertex_buffer(plain_quad);
    };
    run_frames(h, 256, 256, 2, samples);
    ASSERT_EQ(picture.width, 256u);
    // Colours (R low): red near quad over the green far one, blue clear.
    EXPECT_EQ(picture.pixel(128, 128), 0xFF0000FFu) << samples;
    EXPECT_EQ(picture.pixel(70, 70), 0xFF0000FFu);     // both quads: the near one
    EXPECT_EQ(picture.pixel(40, 200), 0xFF00FF00u);    // only the far one (bottom left)
    EXPECT_EQ(picture.pixel(220, 20), 0xFFFF0000u);    // clear colour
    EXPECT_EQ(picture.pixel(20, 20), 0xFFFFFFFFu);     // the quad without id
    EXPECT_EQ(centre, 0x123456u);
    EXPECT_EQ(ids.pixel(70, 70) & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(ids.pixel(40, 200) & 0xFFFFFF, 0x00ABCDu);
    EXPECT_EQ(corner, 0xFFFFFFu);  // cleared
    EXPECT_EQ(outside, 0xFFFFFFu);
    // The quad without an id left the id target white under it.
    EXPECT_EQ(ids.pixel(20, 20) & 0xFFFFFF, 0xFFFFFFu);
    // Reversed depth: 0 where nothing is drawn, near / z where a quad is.
    EXPECT_EQ(depth[20 * 256 + 220], 0.0f);
    EXPECT_NEAR(depth[128 * 256 + 128], 0.0625f / 100 * (1024 - 100) / (1024 - 0.0625f), 1e-6);
    if (samples == 4) {
      // Edge pixels of the near quad hold one of the two ids drawn there.
      for (uint32_t y = 60; y < 200; ++y) {
        uint32_t id = ids.pixel(64, y) & 0xFFFFFF;
        EXPECT_TRUE(id == 0x123456 || id == 0x00ABCD || id == 0xFFFFFF) << std::hex << id;
      }
    }
  }
}

TEST(GlRenderer, FrameConstantsUploadOnlyTheLightsInUseAndBlocksMatchGl) {
  gl_hooks h;
  std::vector<uint32_t> uploads;
  std::vector<std::pair<std::string, int>> offsets;
  int sizes[3] = {};
  uint64_t quad = 0;
  h.start_up = [&] {
    auto a = screen_quad(-0.5f, -0.5f, 0.5f, 0.5f, 100, 0xFFFFFFFF, 1);
    quad = render_create_vertex_buffer(6, a.data(), 0);
  };
  h.main_draw = [&] {
    std::vector<light_record> lights(128);
    for (light_record& l : lights) l.range = 1000, l.attenuation = 1;
    render_set_lights(0, nullptr);
    gl->frame_dirty = true;
    render_draw_vertices(quad, 0, 6, NO_TEXTURES, 1);
    uploads.push_back(gl->last_frame_upload);
    render_set_lights(128, lights.data());
    render_draw_vertices(quad, 0, 6, NO_TEXTURES, 1);
    uploads.push_back(gl->last_frame_upload);
    render_set_lights(1, lights.data());
    render_draw_vertices(quad, 0, 6, NO_TEXTURES, 1);
    uploads.push_back(gl->last_frame_upload);
  };
  h.stop = [&] {
    const char* names[] = {"viewMatrix", "projectionMatrix", "shadowMatrix", "eyePosition",
                           "fogInvRange", "fogColor", "fogStart", "CameraOffset",
                           "FogInvExponent", "test_indexing", "nb_of_shadow_maps",
                           "indexes_supported", "AmbiantLightColor", "SunLightColor", "toSun",
                           "NbLights", "Light[0].color", "Light[1].position", "Light[127].cone",
                           "worldMatrix", "MaterialColor", "EmissiveLightColor", "in_metallic",
                           "tclock", "in_smooth", "is_ambiantlight_on", "parallax_factor",
                           "perlin_amplitude", "translucid", "has_bump_texture",
                           "has_mro_texture", "object_id"};
    for (const char* n : names) offsets.push_back({n, gl_uniform_offset(0, n)});
    offsets.push_back({"g_bone", gl_uniform_offset(2, "g_bone[0]")});
    sizes[0] = gl_uniform_block_size(0, "ConstantBuffer0");
    sizes[1] = gl_uniform_block_size(0, "ConstantBuffer1");
    sizes[2] = gl_uniform_block_size(2, "ConstantBuffer2");
    render_release_vertex_buffer(quad);
  };
  run_frames(h, 64, 64, 1);
  ASSERT_GE(uploads.size(), 3u);
  EXPECT_EQ(uploads[0], 304u);
  EXPECT_EQ(uploads[1], 6448u);
  EXPECT_EQ(uploads[2], 352u);
  EXPECT_EQ(sizes[0], 6448);
  EXPECT_EQ(sizes[1], 192);
  EXPECT_EQ(sizes[2], 12288);
  const size_t expected[] = {
      offsetof(frame_constants, view_matrix), offsetof(frame_constants, projection_matrix),
      offsetof(frame_constants, shadow_matrix), offsetof(frame_constants, eye_position),
      offsetof(frame_constants, fog_inv_range), offsetof(frame_constants, fog_color),
      offsetof(frame_constants, fog_start), offsetof(frame_constants, camera_offset),
      offsetof(frame_constants, fog_inv_exponent), offsetof(frame_constants, test_indexing),
      offsetof(frame_constants, nb_of_shadow_maps), offsetof(frame_constants, indexes_supported),
      offsetof(frame_constants, ambient_light_color), offsetof(frame_constants, sun_light_color),
      offsetof(frame_constants, to_sun), offsetof(frame_constants, nb_lights),
      offsetof(frame_constants, lights), offsetof(frame_constants, lights) + 48 + 16,
      offsetof(frame_constants, lights) + 127 * 48 + 44,
      offsetof(draw_constants, world_matrix), offsetof(draw_constants, material_color),
      offsetof(draw_constants, emissive_light_color), offsetof(draw_constants, in_metallic),
      offsetof(draw_constants, tclock), offsetof(draw_constants, in_smooth),
      offsetof(draw_constants, is_ambiantlight_on), offsetof(draw_constants, parallax_factor),
      offsetof(draw_constants, perlin_amplitude), offsetof(draw_constants, translucid),
      offsetof(draw_constants, has_bump_texture), offsetof(draw_constants, has_mro_texture),
      offsetof(draw_constants, object_id), 0};
  ASSERT_EQ(offsets.size(), std::size(expected));
  for (size_t i = 0; i < offsets.size(); ++i) {
    EXPECT_EQ(offsets[i].second, int(expected[i])) << offsets[i].first;
  }
}

// A caster quad drawn in the shadow pass lands in every slice.
TEST(GlRenderer, EveryShadowSliceReadsBack) {
  for (int level = 1; level <= 5; ++level) {
    gl_hooks h;
    std::vector<std::vector<float>> slices;
    uint64_t quad = 0;
    h.start_up = [&] {
      render_set_shadow_level(level);
      // Straight into the shadow's clip space (the shadow matrix is the
      // identity): a small square at depth 0.25.
      auto a = screen_quad(-1, -1, 1, 1, 100, 0xFFFFFFFF, 1);
      for (static_vertex& v : a) {
        v.position[0] = v.position[0] > 0 ? 0.5f : -0.5f;
        v.position[1] = v.position[1] > 0 ? 0.5f : -0.5f;
        v.position[2] = 0.25f;
      }
      quad = render_create_vertex_buffer(6, a.data(), 0);
    };
    h.shadow_draw = [&] {
      matrix4 m{};
      for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
      render_set_projection(m);
      render_draw_vertices(quad, 0, 6, NO_TEXTURES, 0xFFFFFF);
    };
    h.stop = [&] {
      for (int s = 0; s < 6; ++s) slices.push_back(gl_read_shadow_slice(s));
      render_release_vertex_buffer(quad);
    };
    run_frames(h, 32, 32, 1);
    ASSERT_EQ(slices.size(), 6u);
    for (int s = 0; s < level; ++s) {
      ASSERT_EQ(slices[s].size(), 1024u * 1024u) << level << " " << s;
      EXPECT_FLOAT_EQ(slices[s][512 * 1024 + 512], 0.25f) << level << " " << s;
      EXPECT_EQ(slices[s][2 * 1024 + 2], 0.0f) << level << " " << s;
    }
    EXPECT_TRUE(slices[level].empty());
  }
}

TEST(GlRenderer, ResourcesAndTheirLimits) {
  gl_hooks h;
  GLint levels[3] = {}, bone_size = 0;
  size_t live_before = 0, live_after = 0;
  uint32_t narrow_id = 0;
  h.start_up = [&] {
    live_before = gl->handles.live();
    auto image = [](uint32_t w, uint32_t ht) {
      pixel_image p;
      allocate_pixel_image(p, w, ht);
      std::memset(p.data(), 0xFF, p.byte_count());
      return p;
    };
    uint64_t a = render_create_texture(image(1, 1), 0, 1, 0);
    uint64_t b = render_create_texture(image(5, 3), 0, 1, 1);
    uint64_t c = render_create_texture(image(5, 3), 1, 0, 0);
    uint64_t t[] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
      glGetTextureParameteriv(gl->handles.get(t[i], GL_KIND_TEXTURE).name,
                              GL_TEXTURE_IMMUTABLE_LEVELS, &levels[i]);
    }
    render_update_texture_region(b, 5 - 2, 0, image(2, 3));  // at the edge: fine
    uint64_t bones = render_create_bone_buffer(192);
    GLint64 size = 0;
    glGetNamedBufferParameteri64v(gl->handles.get(bones, GL_KIND_BONES).name, GL_BUFFER_SIZE,
                                  &size);
    bone_size = GLint(size);
    render_release_texture(0);
    render_release_index_buffer(0);
    render_release_buffer(0);
    for (uint64_t x : t) render_release_texture(x);
    render_release_buffer(bones);
    live_after = gl->handles.live();
  };
  // 16-bit indices through the handle's lowest bit.
  uint64_t quad = 0, indices = 0;
  h.world_update = look_along_z;
  h.main_draw = [&] {
    if (!quad) {
      auto a = screen_quad(-1, -1, 1, 1, 100, 0xFFFFFFFF, 1);
      quad = render_create_vertex_buffer(6, a.data(), 1);
      // Indices 0..5 as sixteen-bit pairs in three 32-bit words.
      const uint32_t packed[3] = {0x00010000, 0x00030002, 0x00050004};
      indices = render_create_index_buffer(3, packed, 0);
      EXPECT_EQ(indices & 1, 0u);
    }
    render_draw_indexed(quad, 0, indices | 1, 0, 6, NO_TEXTURES, 0x000777);
  };
  h.stop = [&] {
    narrow_id = render_read_pick_id(100, 100);
    render_release_index_buffer(indices | 1);
    render_release_vertex_buffer(quad);
  };
  run_frames(h, 128, 128, 1);
  EXPECT_EQ(levels[0], 1);
  EXPECT_EQ(levels[1], 3);
  EXPECT_EQ(levels[2], 1);
  EXPECT_EQ(bone_size, 12288);
  EXPECT_EQ(live_after, live_before);
  EXPECT_EQ(narrow_id, 0x000777u);
}

TEST(GlRenderer, DeferredReleasesDrainThroughTheGlReleases) {
  gl_hooks h;
  static size_t live_start, live_made, live_half, live_end;
  h.start_up = [] {
    live_start = gl->handles.live();
    deferred_release_list l;
    l.defer = true;
    auto q = screen_quad(-1, -1, 1, 1, 100, 0xFFFFFFFF, 1);
    std::vector<skinned_vertex> s(10);
    pixel_image p;
    allocate_pixel_image(p, 4, 4);
    defer_release(l, DEFERRED_STATIC_VERTICES, render_create_vertex_buffer(6, q.data(), 0), 6 * 48);
    defer_release(l, DEFERRED_SKINNED_VERTICES, upload_object_buffers(10, s.data()), 10 * 64);
    defer_release(l, DEFERRED_TEXTURE, render_create_texture(p, 0, 1, 0), 16 * 4);
    l.defer = false;
    live_made = gl->handles.live();
    // Newest first: 64 texture bytes count 512 towards 500.
    drain_deferred_releases(l, 500, release_deferred_render_resource);
    live_half = gl->handles.live();
    drain_deferred_releases(l, 1u << 20, release_deferred_render_resource);
    live_end = gl->handles.live();
  };
  run_frames(h, 16, 16, 1);
  EXPECT_EQ(live_made, live_start + 3);
  EXPECT_EQ(live_half, live_start + 2);
  EXPECT_EQ(live_end, live_start);
}

TEST(GlRenderer, TimeEffectIsATriangleWave) {
  EXPECT_FLOAT_EQ(time_effect_clock(0, 1), 0.0009970090f);
  EXPECT_FLOAT_EQ(time_effect_clock(1u << 25, 1), 0.0009970090f * float((1u << 25) + 1));
  EXPECT_FLOAT_EQ(time_effect_clock(1u << 26, 1), 0.0009970090f);
  EXPECT_FLOAT_EQ(time_effect_clock((1u << 25) + 10, 2), 2 * 0.0009970090f * float((1u << 25) - 9));
}

using GlRendererDeathTest = ::testing::Test;

TEST_F(GlRendererDeathTest, MisuseStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(render_create_bone_buffer(4), "before the renderer");
  auto start_with = [](void (*start_up)()) {
    headless_gl_environment();
    render_window w;
    w.width = w.height = 16;
    render_set_window(w);
    render_callbacks c;
    c.start_up = start_up;
    if (render_start(c, 0, 0, 0, 1, 0) != 0) return;
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  EXPECT_DEATH(start_with([] { render_create_bone_buffer(193); }), "192");
  EXPECT_DEATH(start_with([] {
                 pixel_image p, q;
                 allocate_pixel_image(p, 5, 3);
                 allocate_pixel_image(q, 2, 3);
                 uint64_t t = render_create_texture(p, 0, 1, 0);
                 render_update_texture_region(t, 4, 0, q);
               }),
               "outside the texture");
  EXPECT_DEATH(
      {
        headless_gl_environment();
        render_window w;
        w.width = w.height = 16;
        render_set_window(w);
        render_callbacks c;
        static std::atomic<bool> drawing{false};
        c.main_draw = [] { drawing = true; };
        if (render_start(c, 0, 0, 0, 1, 0) == 0) {
          // Once the render thread draws, a call from here is off it.
          while (!drawing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          render_set_shadow_level(2);
        }
      },
      "off the render thread");
}

}  // namespace

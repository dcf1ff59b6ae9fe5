// The fixed blend and depth-stencil tables, read back from llvmpipe: each
// blend mode over a magenta clear, stencil increment and equal-zero, and a
// draw without depth writes that a farther one then covers.
#include <gtest/gtest.h>

#include "tests/render/gl_harness.h"

namespace {

const uint64_t NONE[3] = {0, 0, 0};

material_record coloured(float r, float g, float b, float alpha) {
  material_record m = flat_material(r, g, b);
  m.colour[3] = alpha;
  return m;
}

TEST(GlStates, BlendModesDepthAndStencil) {
  struct blend_case {
    uint32_t mode;
    float alpha;
    uint32_t expected;  // R low
  };
  // Yellow drawn over the magenta clear (its alpha 1).
  static const blend_case blends[] = {
      {4, 1.0f, 0xFF00FFFF},  // off: yellow as it is
      {0, 1.0f, 0xFF00FFFF},  // transparency, opaque source
      {0, 0.0f, 0x00FF00FF},  // clear source: magenta stays, alpha from the source
      {1, 1.0f, 0xFFFFFFFF},  // source + destination x its alpha
      {2, 1.0f, 0xFF0000FF},  // minimum: red
      {3, 1.0f, 0xFFFFFFFF},  // maximum: white
  };
  static uint64_t squares[6] = {}, big = 0, small = 0, near_quad = 0, far_quad = 0;
  static pixel_image picture;
  gl_hooks h;
  h.start_up = [] {
    for (int i = 0; i < 6; ++i) {
      float x0 = -1 + float(i) / 3;
      auto q = screen_quad(x0, 0.5f, x0 + 0.25f, 1, 100, 0xFFFFFFFF, 1);
      squares[i] = render_create_vertex_buffer(6, q.data(), 0);
    }
    auto b = screen_quad(-1, -1, 0, 0, 100, 0xFFFFFFFF, 1);
    auto s = screen_quad(-0.75f, -0.75f, -0.25f, -0.25f, 100, 0xFFFFFFFF, 1);
    auto n = screen_quad(0.25f, -0.75f, 0.75f, -0.25f, 50, 0xFFFFFFFF, 1);
    auto f = screen_quad(0, -1, 1, 0, 200, 0xFFFFFFFF, 1);
    big = render_create_vertex_buffer(6, b.data(), 0);
    small = render_create_vertex_buffer(6, s.data(), 0);
    near_quad = render_create_vertex_buffer(6, n.data(), 0);
    far_quad = render_create_vertex_buffer(6, f.data(), 0);
    render_set_clear_colour(1, 0, 1);
  };
  h.world_update = look_along_z;
  h.main_draw = [] {
    for (int i = 0; i < 6; ++i) {
      render_set_blend_mode(blends[i].mode);
      render_set_material(coloured(1, 1, 0, blends[i].alpha));
      render_draw_vertices(squares[i], 0, 6, NONE, 1);
    }
    render_set_blend_mode(4);
    // Stencil: the small square counts 1, then the big one draws where 0.
    render_set_stencil_mode(0, 1);
    render_set_material(coloured(1, 0, 0, 1));
    render_draw_vertices(small, 0, 6, NONE, 2);
    render_set_stencil_mode(1, 0);
    render_set_material(coloured(0, 1, 0, 1));
    render_draw_vertices(big, 0, 6, NONE, 3);
    render_set_stencil_mode(0, 0);
    // Depth: the near square writes no depth, the far one covers it.
    render_set_depth_mode(1, 0);
    render_set_material(coloured(0, 0, 1, 1));
    render_draw_vertices(near_quad, 0, 6, NONE, 4);
    render_set_depth_mode(1, 1);
    render_set_material(coloured(1, 1, 1, 1));
    render_draw_vertices(far_quad, 0, 6, NONE, 5);
    render_set_blend_mode(0);
  };
  h.stop = [] {
    picture = gl_read_picture();
    for (uint64_t q : squares) render_release_vertex_buffer(q);
    for (uint64_t q : {big, small, near_quad, far_quad}) render_release_vertex_buffer(q);
  };
  run_frames(h, 192, 192, 1);
  ASSERT_EQ(picture.width, 192u);
  for (int i = 0; i < 6; ++i) {
    uint32_t x = uint32_t(i) * 32 + 12, y = 12;
    EXPECT_EQ(picture.pixel(x, y), blends[i].expected) << i << " " << std::hex << picture.pixel(x, y);
  }
  EXPECT_EQ(picture.pixel(48, 144), 0xFF0000FFu);   // inside the stencilled square: red
  EXPECT_EQ(picture.pixel(10, 100), 0xFF00FF00u);   // the big square elsewhere: green
  EXPECT_EQ(picture.pixel(144, 144), 0xFFFFFFFFu);  // the far square over the near one
  EXPECT_EQ(picture.pixel(28, 10), 0xFFFF00FFu);    // clear between the squares
}

}  // namespace

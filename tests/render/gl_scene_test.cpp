// A lit scene on llvmpipe: the built-in sky dome, a textured cube over a
// ground quad, the sun with one shadow slice. The picture is compared with
// the same scene without shadows: only ground pixels darken, the cube's
// and the sky's stay as they were. KEROVA_RENDER_PICTURES=folder keeps the
// pictures as PPM files to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image/image.h"
#include "render/startup_resources.h"
#include "tests/render/gl_harness.h"

namespace {

constexpr uint32_t SKY_ID = 0x000101, CUBE_ID = 0x000202, GROUND_ID = 0x000303;

// Box faces from two triangles each, wound so that the cross product of
// the first two edges points out (the front, as seen from outside).
std::vector<static_vertex> box(float cx, float cy, float cz, float h, float w, float d) {
  std::vector<static_vertex> out;
  const float half[3] = {w, h, d};
  for (int axis = 0; axis < 3; ++axis) {
    for (int sign = -1; sign <= 1; sign += 2) {
      int a = (axis + 1) % 3, b = (axis + 2) % 3;
      auto corner = [&](float u, float v) {
        static_vertex s{};
        float p[3] = {cx, cy, cz};
        p[axis] += float(sign) * half[axis];
        p[a] += (2 * u - 1) * half[a];
        p[b] += (2 * v - 1) * half[b];
        std::memcpy(s.position, p, 12);
        s.normal[axis] = float(sign);
        s.tangent[a] = 1;
        s.color = 0xFFFFFFFF;
        s.texture[0] = u * 2, s.texture[1] = v * 2;
        return s;
      };
      static_vertex q[4] = {corner(0, 0), corner(1, 0), corner(1, 1), corner(0, 1)};
      float e1[3], e2[3];
      for (int i = 0; i < 3; ++i) {
        e1[i] = q[1].position[i] - q[0].position[i];
        e2[i] = q[2].position[i] - q[0].position[i];
      }
      float c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                    e1[0] * e2[1] - e1[1] * e2[0]};
      if (c[axis] * float(sign) < 0) std::swap(q[1], q[3]);
      out.insert(out.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
    }
  }
  return out;
}

struct scene {
  startup_resources builtin;
  uint64_t cube = 0, ground = 0, checker = 0;
  pixel_image picture, ids;
  int shadow_level = 0;
};
scene* current = nullptr;

matrix4 sun_shadow_matrix(const vector3& f) {
  // An orthographic view from the sun over the 8 m around the cube.
  vector3 r{f.z, 0, -f.x};
  float l = std::sqrt(r.x * r.x + r.z * r.z);
  r = {r.x / l, 0, r.z / l};
  vector3 u{f.y * r.z - f.z * r.y, f.z * r.x - f.x * r.z, f.x * r.y - f.y * r.x};
  const vector3 c{0, 500, 3000};
  const float s = 4000, depth = 20000;
  matrix4 m{};
  const vector3 axes[3] = {r, u, f};
  const float scales[3] = {1 / s, 1 / s, -1 / depth};
  for (int k = 0; k < 3; ++k) {
    m.m[0][k] = axes[k].x * scales[k];
    m.m[1][k] = axes[k].y * scales[k];
    m.m[2][k] = axes[k].z * scales[k];
    m.m[3][k] = -(c.x * axes[k].x + c.y * axes[k].y + c.z * axes[k].z) * scales[k];
  }
  m.m[3][2] += 0.5f;
  m.m[3][3] = 1;
  return m;
}

void draw_scene(bool main) {
  scene& s = *current;
  const vector3 sun{-0.4f, -1.0f, 0.6f};
  float l = std::sqrt(sun.x * sun.x + sun.y * sun.y + sun.z * sun.z);
  vector3 f{sun.x / l, sun.y / l, sun.z / l};
  if (!main) render_set_projection(sun_shadow_matrix(f));
  matrix4 identity{};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1;
  render_set_world_matrix(identity);
  if (main) {
    render_set_ambient_light({0.25f, 0.25f, 0.3f});
    render_set_sun_light({0.9f, 0.85f, 0.8f}, sun);
    // Sky: unlit, behind everything, without depth writes.
    render_set_depth_mode(0, 0);
    material_record sky{};
    for (float& c : sky.colour) c = 1;
    sky.emissive[0] = sky.emissive[1] = sky.emissive[2] = 1;
    render_set_material(sky);
    uint64_t t[3] = {s.builtin.sky_texture, 0, 0};
    render_draw_indexed(s.builtin.sky_vertices, 0, s.builtin.sky_indices, 0, 2304, t, SKY_ID);
    render_set_depth_mode(1, 1);
  }
  material_record lit{};
  for (float& c : lit.colour) c = 1;
  lit.ambient_on = lit.sun_on = 1;
  lit.smoothness = 0.3f;
  render_set_material(lit);
  const uint64_t textured[3] = {s.checker, 0, 0}, plain[3] = {0, 0, 0};
  render_draw_vertices(s.cube, 0, 36, textured, CUBE_ID);
  render_draw_vertices(s.ground, 0, 36, plain, GROUND_ID);
}

void run_scene(scene& s) {
  current = &s;
  gl_hooks h;
  h.start_up = [] {
    scene& s = *current;
    create_startup_resources(s.builtin);
    std::vector<static_vertex> cube = box(0, 500, 3000, 500, 500, 500);
    std::vector<static_vertex> ground = box(0, -50, 3000, 50, 4000, 4000);
    s.cube = render_create_vertex_buffer(36, cube.data(), 0);
    s.ground = render_create_vertex_buffer(36, ground.data(), 0);
    pixel_image checker;
    allocate_pixel_image(checker, 8, 8);
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 8; ++x) {
        checker.set_pixel(x, y, (x + y) % 2 ? 0xFF2040E0 : 0xFFE0E0E0);
      }
    }
    s.checker = render_create_texture(checker, 0, 1, 1);
    render_set_depth_range(10, 2000000);
    render_set_shadow_level(s.shadow_level);
    render_set_clear_colour(0, 0, 0);
  };
  h.world_update = [] {
    // Camera 2 m up, 3 m back, pitched down by 0.3 rad.
    float half = 0.15f;
    render_set_camera({0, 2000, -1000}, {std::sin(half), 0, 0, std::cos(half)}, {0, 0, 0});
  };
  if (s.shadow_level) h.shadow_draw = [] { draw_scene(false); };
  h.main_draw = [] { draw_scene(true); };
  h.stop = [] {
    scene& s = *current;
    s.picture = gl_read_picture();
    s.ids = gl_read_id_picture();
    release_startup_resources(s.builtin);
    render_release_vertex_buffer(s.cube);
    render_release_vertex_buffer(s.ground);
    render_release_texture(s.checker);
  };
  run_frames(h, 256, 256, 2);
  current = nullptr;
}

uint32_t luminance(uint32_t rgba) {
  return (rgba & 0xFF) + (rgba >> 8 & 0xFF) + (rgba >> 16 & 0xFF);
}

TEST(GlScene, TheSunsShadowDarkensOnlyTheGround) {
  scene plain, shadowed;
  shadowed.shadow_level = 1;
  run_scene(plain);
  run_scene(shadowed);
  keep_picture(plain.picture, "scene_plain");
  keep_picture(shadowed.picture, "scene_shadowed");
  keep_picture(shadowed.ids, "scene_ids");
  ASSERT_EQ(plain.picture.width, 256u);
  ASSERT_EQ(shadowed.picture.width, 256u);
  int counts[3] = {}, darker = 0, changed_elsewhere = 0;
  for (uint32_t y = 0; y < 256; ++y) {
    for (uint32_t x = 0; x < 256; ++x) {
      uint32_t id = plain.ids.pixel(x, y) & 0xFFFFFF;
      EXPECT_EQ(id, shadowed.ids.pixel(x, y) & 0xFFFFFF);
      uint32_t a = luminance(plain.picture.pixel(x, y)), b = luminance(shadowed.picture.pixel(x, y));
      if (id == SKY_ID) ++counts[0];
      if (id == CUBE_ID) ++counts[1];
      if (id == GROUND_ID) {
        ++counts[2];
        if (b + 30 < a) ++darker;
      } else if (id == SKY_ID && a != b) {
        ++changed_elsewhere;
      }
    }
  }
  // Every pixel shows one of the three.
  EXPECT_EQ(counts[0] + counts[1] + counts[2], 256 * 256);
  EXPECT_GT(counts[0], 2000);
  EXPECT_GT(counts[1], 1000);
  EXPECT_GT(counts[2], 10000);
  EXPECT_GT(darker, 300);
  EXPECT_LT(darker, counts[2] / 2);
  EXPECT_EQ(changed_elsewhere, 0);

  // The golden pictures (looked at when made): ids exact, lit colours
  // within a tolerance that another llvmpipe build may need.
  pixel_image ids = golden_picture("tests/render/golden", "scene_ids.png"),
              lit = golden_picture("tests/render/golden", "scene_shadowed.png");
  ASSERT_EQ(ids.width, 256u);
  ASSERT_EQ(lit.width, 256u);
  int id_mismatches = 0, far_off = 0;
  for (uint32_t y = 0; y < 256; ++y) {
    for (uint32_t x = 0; x < 256; ++x) {
      id_mismatches += (ids.pixel(x, y) & 0xFFFFFF) != (shadowed.ids.pixel(x, y) & 0xFFFFFF);
      uint32_t a = lit.pixel(x, y), b = shadowed.picture.pixel(x, y);
      for (int k = 0; k < 3; ++k) {
        int d = int(a >> (8 * k) & 0xFF) - int(b >> (8 * k) & 0xFF);
        if (d > 8 || d < -8) {
          ++far_off;
          break;
        }
      }
    }
  }
  EXPECT_EQ(id_mismatches, 0);
  EXPECT_LE(far_off, 256 * 256 / 200);
}

}  // namespace

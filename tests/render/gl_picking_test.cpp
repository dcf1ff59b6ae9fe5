// Picking rays of the GL back end and of the recording one: with a camera
// of known orientation the centre pixel's ray runs along the camera's
// forward axis from the eye, the corners lean by the frame's projection
// (45 degrees vertically, the picture's aspect), and the camera-space form
// ignores the view.
#include <gtest/gtest.h>

#include <cmath>

#include "render/recording_renderer.h"
#include "tests/render/gl_harness.h"

namespace {

struct ray_case {
  int32_t x, y;
  float nx, ny;  // the camera-space direction (nx, ny, 1) before normalising
};

void expect_direction(const vector3& got, const vector3& right, const vector3& up,
                      const vector3& forward, float nx, float ny) {
  vector3 d{nx * right.x + ny * up.x + forward.x, nx * right.y + ny * up.y + forward.y,
            nx * right.z + ny * up.z + forward.z};
  float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  EXPECT_NEAR(got.x, d.x / l, 1e-5);
  EXPECT_NEAR(got.y, d.y / l, 1e-5);
  EXPECT_NEAR(got.z, d.z / l, 1e-5);
  EXPECT_NEAR(std::sqrt(got.x * got.x + got.y * got.y + got.z * got.z), 1.0, 1e-6);
}

TEST(GlPicking, RaysFollowTheCameraAndTheProjection) {
  static const float yaw = 0.5f;
  static const vector3 eye{100, 200, 300};
  static picking_ray world[4], camera[4];
  const uint32_t w = 256, h = 128;
  static const int32_t pixels[4][2] = {{128, 64}, {0, 0}, {256, 128}, {64, 96}};
  gl_hooks hooks;
  hooks.world_update = [] {
    render_set_camera(eye, {0, std::sin(yaw / 2), 0, std::cos(yaw / 2)}, {0, 0, 0});
  };
  hooks.main_draw = [] {
    for (int i = 0; i < 4; ++i) {
      render_picking_ray(pixels[i][0], pixels[i][1], world[i]);
      render_picking_ray_camera(pixels[i][0], pixels[i][1], camera[i]);
    }
  };
  run_frames(hooks, w, h, 1);
  const float t = std::tan(float(M_PI) / 8), aspect = float(w) / float(h);
  auto nx = [&](int32_t x) { return (2.0f * float(x) / float(w) - 1) * aspect * t; };
  auto ny = [&](int32_t y) { return -(2.0f * float(y) / float(h) - 1) * t; };
  const vector3 right{std::cos(yaw), 0, -std::sin(yaw)}, up{0, 1, 0},
      forward{std::sin(yaw), 0, std::cos(yaw)};
  const vector3 x_axis{1, 0, 0}, y_axis{0, 1, 0}, z_axis{0, 0, 1};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    float a = nx(pixels[i][0]), b = ny(pixels[i][1]);
    expect_direction(world[i].direction, right, up, forward, a, b);
    EXPECT_NEAR(world[i].start.x, eye.x, 1e-3);
    EXPECT_NEAR(world[i].start.y, eye.y, 1e-3);
    EXPECT_NEAR(world[i].start.z, eye.z, 1e-3);
    // Out to the far distance (1024 mm until the depth range is set).
    EXPECT_NEAR(world[i].length, std::sqrt(1024.0f * 1024 + a * a + b * b), 1e-2);
    expect_direction(camera[i].direction, x_axis, y_axis, z_axis, a, b);
    EXPECT_EQ(camera[i].start.x, 0.0f);
    EXPECT_EQ(camera[i].start.z, 0.0f);
  }
  // The centre looks straight along the camera's forward axis.
  EXPECT_NEAR(world[0].direction.x, std::sin(yaw), 1e-6);
  EXPECT_NEAR(world[0].direction.z, std::cos(yaw), 1e-6);
  EXPECT_NEAR(camera[0].direction.z, 1.0f, 1e-7);
}

TEST(RecordingPicking, RaysComeFromTheTestsViewAndAreRecorded) {
  recording_renderer r;
  r.viewport = {100, 100, 1, 1, 500};
  r.view = {};
  for (int i = 0; i < 4; ++i) r.view.m[i][i] = 1;
  r.view.m[3][0] = -10;  // the eye at x = 10
  render_attach(&r);
  picking_ray a, b;
  render_picking_ray(100, 50, a);
  render_picking_ray_camera(100, 50, b);
  render_attach(nullptr);
  ASSERT_EQ(r.named("picking_ray").size(), 2u);
  EXPECT_EQ(r.named("picking_ray")[0].values, (std::vector<float>{100, 50, 0}));
  EXPECT_EQ(r.named("picking_ray")[1].values, (std::vector<float>{100, 50, 1}));
  EXPECT_NEAR(a.start.x, 10, 1e-5);
  EXPECT_EQ(b.start.x, 0.0f);
  // The right edge: 45 degrees to the right of forward.
  EXPECT_NEAR(a.direction.x, std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(a.direction.z, std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(a.end.x, 10 + std::sqrt(0.5) * std::sqrt(500.0 * 500 + 1), 1e-2);
}

}  // namespace

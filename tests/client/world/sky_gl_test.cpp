// A sky on llvmpipe at dusk: the sky dome, the moon and the sun of a sky
// state from compute_sky_state, and two cloud layers made by the cloud
// workers and drawn by update_clouds, seen toward the sun and toward the
// moon. The two pictures, one above the other, are compared with the
// golden picture (looked at when made) within a tolerance.
// KEROVA_RENDER_PICTURES=folder keeps the picture as a PPM file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "client/world/clouds.h"
#include "core/time.h"
#include "image/image.h"
#include "render/startup_resources.h"
#include "scene/sky.h"
#include "tests/render/gl_harness.h"

namespace {

constexpr uint32_t WIDTH = 256, HEIGHT = 192;

struct sky_scene {
  startup_resources builtin;
  sky_state sky{};
  light_factor_state light;
  quaternion camera{};
  uint32_t tick = 1000;
  pixel_image picture;
};
sky_scene* current = nullptr;

// The sky of 2026-06-10 with the sun a third of a day from noon: on the
// horizon, the moon on the opposite one.
void make_sky(sky_state& out) {
  sky_settings s{};
  const float ambient[3] = {0.5f, 0.5f, 0.55f}, sun[3] = {1.0f, 0.95f, 0.85f},
              moon[3] = {0.6f, 0.65f, 0.8f};
  std::copy(ambient, ambient + 3, s.ambient);
  std::copy(sun, sun + 3, s.sun_light);
  std::copy(moon, moon + 3, s.moon_light);
  const float skies[3][3] = {{1.6f, 1.9f, 2.4f}, {2.6f, 2.5f, 2.4f}, {2.2f, 2.2f, 2.3f}};
  for (int i = 0; i < 3; ++i) std::copy(skies[i], skies[i] + 3, s.sky_colour[i]);
  s.fixed_time_of_day = 0.75f;
  s.fixed_sun_time = 1.0f / 3.0f;
  sky_inputs in{};
  in.utc = {2026, 6, 10, 18, 0, 0, 0, 0};
  in.fixed_time = 1;
  compute_sky_state(s, in, sky_viewpoint{}, 1.0f, out);
}

// Looking toward a body (the opposite of its direction), 12 degrees up.
quaternion looking_at(const vector3& body_direction) {
  float yaw = std::atan2(-body_direction.x, -body_direction.z), pitch = -12.0f * 3.1415927f / 180;
  float sy = std::sin(yaw / 2), cy = std::cos(yaw / 2), sp = std::sin(pitch / 2),
        cp = std::cos(pitch / 2);
  return {cy * sp, cp * sy, -sy * sp, cy * cp};
}

matrix4 placed(const matrix3& rotation, const vector3& direction, float distance) {
  matrix4 m{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m.m[i][j] = rotation.m[i][j];
  }
  m.m[3][0] = direction.x * -distance;
  m.m[3][1] = direction.y * -distance;
  m.m[3][2] = direction.z * -distance;
  m.m[3][3] = 1;
  return m;
}

// The sky steps of the main draw in their order, then the clouds.
void draw_sky() {
  sky_scene& s = *current;
  const sky_state& k = s.sky;
  render_set_fog(0, 0, {0, 0, 0}, 1);
  matrix4 identity{};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1;
  render_set_world_matrix(identity);
  render_set_depth_mode(0, 0);
  material_record dome{};
  dome.colour[0] = dome.colour[1] = dome.colour[2] = 1;
  dome.colour[3] = k.sky_visibility;
  dome.emissive[0] = k.sky_colour[0].x, dome.emissive[1] = k.sky_colour[0].y;
  dome.emissive[2] = k.sky_colour[0].z;
  render_set_material(dome);
  const uint64_t sky_textures[3] = {s.builtin.sky_texture, 0, 0};
  render_draw_indexed(s.builtin.sky_vertices, 0, s.builtin.sky_indices, 0, 2304, sky_textures,
                      0xFFFFFF);
  // The moon, lit from its phase direction, added over the sky.
  render_set_stencil_mode(0, 1);
  if (k.moon_direction.y < 0.47f) {
    render_set_blend_mode(3);
    render_set_sun_light({1, 1, 1}, k.moon_phase_direction);
    render_set_world_matrix(placed(k.moon_matrix, k.moon_direction, 250000));
    material_record m{};
    m.colour[0] = m.colour[1] = m.colour[2] = k.light_fade;
    m.colour[3] = 1;
    m.sun_on = 1;
    render_set_material(m);
    const uint64_t t[3] = {s.builtin.moon_texture, 0, 0};
    render_draw_indexed(s.builtin.moon_vertices, 0, s.builtin.moon_indices, 0, 48 * 24 * 6, t,
                        0xFFFFFF);
    render_set_blend_mode(0);
  }
  render_set_stencil_mode(0, 0);
  if (k.sun_direction.y < 0.2f) {
    render_set_world_matrix(placed(k.sun_matrix, k.sun_direction, 250000));
    material_record m{};
    std::copy(k.tint, k.tint + 4, m.colour);
    m.emissive[0] = m.emissive[1] = m.emissive[2] = 1;
    render_set_material(m);
    const uint64_t t[3] = {s.builtin.sun_texture, 0, 0};
    render_draw_vertices(s.builtin.sun_vertices, 0, 6, t, 0xFFFFFF);
  }
  cloud_frame_inputs in;
  in.sky = &k;
  in.local_file_time = first_date_stamp +
                       (int64_t(date_to_day_number(10, 6, 2026)) * 86400 + 12 * 3600) * 10000000LL;
  in.server_clock = (13346147083392LL + 5000000) * 10000;
  in.frame_tick = s.tick += 100;
  in.light_factor = &s.light;
  update_clouds(in);
  render_set_depth_mode(1, 1);
  // Done once the cloud set is in and fully faded.
  const cloud_manager& c = clouds();
  if (c.workers_running == 0 && !c.new_set_ready && c.blocks[c.visible_set][0].texture) {
    current_hooks->done = true;
  }
}

void run_sky(sky_scene& s) {
  current = &s;
  gl_hooks h;
  h.wait_done = true;
  h.start_up = [] {
    sky_scene& s = *current;
    create_startup_resources(s.builtin);
    start_cloud_layers();
    cloud_manager& c = clouds();
    c.setting = 0x67;  // levels 6 and 6
    c.enabled = 1;
    c.slow_transition = 0;
    c.image_size = CLOUD_IMAGE_SIZE;
    render_set_depth_range(10, 2000000);
    render_set_clear_colour(0, 0, 0);
  };
  h.world_update = [] { render_set_camera({0, 0, 0}, current->camera, {0, 0, 0}); };
  h.main_draw = [] { draw_sky(); };
  h.stop = [] {
    sky_scene& s = *current;
    s.picture = gl_read_picture();
    release_cloud_layers();
    clouds().setting = 0;
    release_startup_resources(s.builtin);
  };
  run_frames(h, WIDTH, HEIGHT, 3);
  current = nullptr;
}

TEST(SkyGl, DuskWithSunMoonAndTwoCloudLayersMatchesItsGolden) {
  sky_scene toward_sun, toward_moon;
  make_sky(toward_sun.sky);
  make_sky(toward_moon.sky);
  // The sun lights the scene on the horizon; the moon stands opposite.
  ASSERT_EQ(toward_sun.sky.sun_is_light, 1);
  ASSERT_LT(toward_sun.sky.sun_direction.y, 0.2f);
  ASSERT_LT(toward_sun.sky.moon_direction.y, 0.47f);
  toward_sun.camera = looking_at(toward_sun.sky.sun_direction);
  toward_moon.camera = looking_at(toward_moon.sky.moon_direction);
  run_sky(toward_sun);
  run_sky(toward_moon);
  ASSERT_EQ(toward_sun.picture.width, WIDTH);
  ASSERT_EQ(toward_moon.picture.width, WIDTH);
  pixel_image both;
  allocate_pixel_image(both, WIDTH, 2 * HEIGHT);
  for (uint32_t y = 0; y < HEIGHT; ++y) {
    for (uint32_t x = 0; x < WIDTH; ++x) {
      both.set_pixel(x, y, toward_sun.picture.pixel(x, y));
      both.set_pixel(x, y + HEIGHT, toward_moon.picture.pixel(x, y));
    }
  }
  keep_picture(both, "sky_dusk");
  pixel_image expected = golden_picture("tests/client/world/golden", "sky_dusk.png");
  ASSERT_EQ(expected.width, WIDTH);
  ASSERT_EQ(expected.height, 2 * HEIGHT);
  int far_off = 0;
  for (uint32_t y = 0; y < 2 * HEIGHT; ++y) {
    for (uint32_t x = 0; x < WIDTH; ++x) {
      uint32_t a = expected.pixel(x, y), b = both.pixel(x, y);
      for (int k = 0; k < 3; ++k) {
        int d = int(a >> (8 * k) & 0xFF) - int(b >> (8 * k) & 0xFF);
        if (d > 8 || d < -8) {
          ++far_off;
          break;
        }
      }
    }
  }
  EXPECT_LE(far_off, int(WIDTH * 2 * HEIGHT / 200));
}

}  // namespace

// The choice of each draw's point lights: the lights near a position, all
// of the frame's lights, none; through the recording back end and through
// GL, where the uploaded frame constants and the picture show them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/gl_device.h"
#include "render/lights.h"
#include "render/recording_renderer.h"
#include "tests/render/gl_harness.h"

namespace {

const uint64_t NO_TEXTURES[3] = {0, 0, 0};

light_record light_at(float x, float y, float z, float range, float tag) {
  light_record l{};
  l.color[0] = tag;
  l.range = range;
  l.position[0] = x, l.position[1] = y, l.position[2] = z;
  l.attenuation = 1;
  return l;
}

// The tags (colour red) of the lights of the last recorded set_lights.
std::vector<float> recorded_tags(const recording_renderer& r) {
  std::vector<recorded_call> sets = r.named("set_lights");
  EXPECT_FALSE(sets.empty());
  std::vector<float> tags;
  if (sets.empty()) return tags;
  const std::vector<float>& v = sets.back().values;
  size_t count = size_t(v[0]);
  EXPECT_EQ(v.size(), 1 + 12 * count);
  for (size_t i = 0; i < count; ++i) tags.push_back(v[1 + 12 * i]);
  return tags;
}

void set_world_lights(const std::vector<light_record>& lights) {
  world_light_array& w = render_world_lights();
  w.count = uint32_t(lights.size());
  std::memcpy(w.lights, lights.data(), lights.size() * sizeof(light_record));
}

TEST(LightSelection, NearbyLightsKeepTableOrderAndTheLimitIsInside) {
  recording_renderer r;
  render_attach(&r);
  // Position (1000, 2000, 3000), radius 500. Reach of a light of range 100:
  // 600, squared 360,000.
  set_world_lights({
      light_at(1600, 2000, 3000, 100, 1),   // dx 600 exactly: kept
      light_at(1601, 2000, 3000, 100, 2),   // dx past the reach
      light_at(1000, 2000, 3601, 100, 3),   // dz past the reach
      light_at(1360, 2000, 3480, 100, 4),   // dx^2 + dz^2 = 360,000: kept
      light_at(1000, 2900, 3000, 100, 5),   // only the height is far
      light_at(1300, 2300, 3300, 400, 6),   // near in all three
      light_at(1000, 2000, 3000, 0, 7),     // at the position, no range
      light_at(1400, 2400, 3400, 100, 8),   // dx, dz in reach; with the height out
  });
  struct {
    uint8_t use_height;
    std::vector<float> tags;
  } cases[] = {{0, {1, 4, 5, 6, 7, 8}}, {1, {1, 4, 6, 7}}};
  for (const auto& c : cases) {
    select_nearby_lights({1000, 2000, 3000}, 500, c.use_height);
    EXPECT_EQ(recorded_tags(r), c.tags) << "use_height " << int(c.use_height);
  }
  render_attach(nullptr);
}

TEST(LightSelection, AtMost128AreChosenAndObjectLightsTakeTheFirst128Unfiltered) {
  recording_renderer r;
  render_attach(&r);
  std::vector<light_record> many;
  for (int i = 0; i < 300; ++i) many.push_back(light_at(float(i) * 1e6f, 0, 0, 1, float(i)));
  set_world_lights(many);
  render_set_object_lights();
  std::vector<float> expected;
  for (int i = 0; i < 128; ++i) expected.push_back(float(i));
  EXPECT_EQ(recorded_tags(r), expected);
  // All 300 in reach: the first 128 in table order.
  select_nearby_lights({0, 0, 0}, 1e9f, 1);
  EXPECT_EQ(recorded_tags(r), expected);

  many.resize(5);
  set_world_lights(many);
  render_set_object_lights();
  EXPECT_EQ(recorded_tags(r), (std::vector<float>{0, 1, 2, 3, 4}));
  render_set_lights_forward();
  EXPECT_EQ(recorded_tags(r), std::vector<float>{});
  render_attach(nullptr);
}

TEST(LightSelectionDeathTest, MisuseStopsTheProcess) {
  recording_renderer r;
  render_attach(&r);
  EXPECT_DEATH(
      {
        render_world_lights().count = 513;
        render_set_object_lights();
      },
      "512");
  std::vector<light_record> lights(129);
  EXPECT_DEATH(render_set_lights(129, lights.data()), "128");
  render_attach(nullptr);
  EXPECT_DEATH(select_nearby_lights({0, 0, 0}, 1, 0), "before the renderer");
}

// Two white quads side by side with ambient and sun off: the left one drawn
// with the lights chosen near it, the right one after the forward choice.
TEST(GlLights, FrameConstantsCarryTheChosenLightsAndNoneSwitchesThemOff) {
  gl_hooks h;
  uint64_t left = 0, right = 0;
  std::vector<light_record> uploaded[2];
  int32_t uploaded_count[2] = {-1, -1};
  pixel_image picture;
  h.start_up = [&] {
    auto a = screen_quad(-0.9f, -0.4f, -0.1f, 0.4f, 100, 0xFFFFFFFF, 1);
    auto b = screen_quad(0.1f, -0.4f, 0.9f, 0.4f, 100, 0xFFFFFFFF, 1);
    left = render_create_vertex_buffer(6, a.data(), 0);
    right = render_create_vertex_buffer(6, b.data(), 0);
  };
  std::vector<light_record> world;
  // The left quad's centre is about (-20, 0, 100); a light in front of it,
  // one behind the camera's far side, one near the right quad.
  world.push_back(light_at(-20, 0, 60, 400, 1));
  world.push_back(light_at(50000, 0, 100, 400, 1));
  world.push_back(light_at(20, 0, 60, 400, 1));
  world.push_back(light_at(-30, 10, 70, 300, 0.5f));
  // The camera is taken at the start of each pass.
  h.world_update = [] { look_along_z(); };
  h.main_draw = [&] {
    set_world_lights(world);
    material_record m{};
    m.colour[0] = m.colour[1] = m.colour[2] = m.colour[3] = 1;
    render_set_material(m);
    for (int k = 0; k < 2; ++k) {
      if (k == 0) {
        select_nearby_lights({-20, 0, 100}, 10, 1);
      } else {
        render_set_lights_forward();
      }
      render_draw_vertices(k == 0 ? left : right, 0, 6, NO_TEXTURES, 0xFFFFFF);
      int32_t n = -1;
      glGetNamedBufferSubData(gl->frame_ubo, 300, 4, &n);
      uploaded_count[k] = n;
      uploaded[k].assign(size_t(std::max(n, 0)), light_record{});
      if (n > 0) {
        glGetNamedBufferSubData(gl->frame_ubo, FRAME_CONSTANTS_HEAD, GLsizeiptr(n) * 48,
                                uploaded[k].data());
      }
    }
  };
  h.stop = [&] {
    picture = gl_read_picture();
    render_release_vertex_buffer(left);
    render_release_vertex_buffer(right);
  };
  run_frames(h, 64, 64, 1);
  // Reach with radius 10: 410 for the first three, 310 for the last; the
  // one at x 50,000 is out, the right quad's light (dx 40) is in.
  std::vector<light_record> expected = {world[0], world[2], world[3]};
  ASSERT_EQ(uploaded_count[0], 3);
  EXPECT_EQ(std::memcmp(uploaded[0].data(), expected.data(), 3 * sizeof(light_record)), 0);
  EXPECT_EQ(uploaded_count[1], 0);
  ASSERT_EQ(picture.width, 64u);
  auto red = [&](uint32_t x, uint32_t y) { return picture.pixel(x, y) & 0xFF; };
  EXPECT_GT(red(16, 32), 100u) << "the left quad is lit";
  EXPECT_EQ(red(48, 32), 0u) << "the right quad has no light";
}

}  // namespace

// A back end that draws nothing and records every call, for tests of the
// world's frame and draw steps.
#pragma once

#include <string>
#include <vector>

#include "render/render.h"

struct recorded_call {
  std::string name;
  std::vector<float> values;
};

class recording_renderer : public render_backend {
 public:
  std::vector<recorded_call> calls;
  float clear_colour[4] = {0, 0, 0, 1};
  // What picking rays are made with (tests set them).
  matrix4 view{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  picking_viewport viewport{640, 480, 1, 1, 1024};

  void frame_resource_step() override { calls.push_back({"frame_resource_step", {}}); }
  void set_depth_range(float near_mm, float far_mm) override {
    calls.push_back({"set_depth_range", {near_mm, far_mm}});
  }
  void set_shadow_level(int level) override { calls.push_back({"set_shadow_level", {float(level)}}); }
  void set_projection(const matrix4& m) override {
    calls.push_back({"set_projection", std::vector<float>(&m.m[0][0], &m.m[0][0] + 16)});
  }
  void set_camera(const vector3& eye, const quaternion& q, const vector3& view) override {
    calls.push_back({"set_camera", {eye.x, eye.y, eye.z, q.x, q.y, q.z, q.w, view.x, view.y, view.z}});
  }
  void set_rt_frame_record(const rt_frame_record& r) override {
    calls.push_back({"set_rt_frame_record", {float(r.draw_list), r.colour_a[0], r.colour_b[2]}});
  }
  void set_clear_colour(float red, float green, float blue) override {
    clear_colour[0] = red, clear_colour[1] = green, clear_colour[2] = blue, clear_colour[3] = 1;
    calls.push_back({"set_clear_colour", {red, green, blue}});
  }
  void picking_ray(int32_t x, int32_t y, bool camera_space, ::picking_ray& out) override {
    calls.push_back({"picking_ray", {float(x), float(y), float(camera_space)}});
    const matrix4 identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    picking_ray_from_screen_point(x, y, camera_space ? identity : view, viewport, out);
  }
  // The count, then the 12 floats of each light.
  void set_lights(uint32_t count, const light_record* lights) override {
    std::vector<float> v{float(count)};
    for (uint32_t i = 0; i < count; ++i) {
      const float* f = &lights[i].color[0];
      v.insert(v.end(), f, f + 12);
    }
    calls.push_back({"set_lights", v});
  }
  // The calls of one name, in order.
  std::vector<recorded_call> named(const std::string& name) const {
    std::vector<recorded_call> out;
    for (const recorded_call& c : calls) {
      if (c.name == name) out.push_back(c);
    }
    return out;
  }
};

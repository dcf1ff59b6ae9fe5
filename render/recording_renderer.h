// A back end that draws nothing and records every call with its
// arguments, for tests of what a frame asks of the renderer: the frame's
// values, every buffer and texture made, changed or released, every state
// and every draw. A call is its name, its float arguments (values), its
// integer arguments and handles (words; a made resource's handle last)
// and the data it hands over (bytes: vertices, indices, pixels).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "render/render.h"

struct recorded_call {
  std::string name;
  std::vector<float> values = {};
  std::vector<uint64_t> words = {};
  std::vector<uint8_t> bytes = {};
};

class recording_renderer : public render_backend {
 public:
  std::vector<recorded_call> calls;
  float clear_colour[4] = {0, 0, 0, 1};
  // What picking rays are made with (tests set them).
  matrix4 view{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  picking_viewport viewport{640, 480, 1, 1, 1024};
  // What the visibility tests and the pick read answer.
  bool visible = true;
  uint32_t pick_id = 0xFFFFFF;

  void frame_resource_step() override { calls.push_back({"frame_resource_step", {}}); }
  void set_depth_range(float near_mm, float far_mm) override {
    calls.push_back({"set_depth_range", {near_mm, far_mm}});
  }
  void set_shadow_level(int level) override { calls.push_back({"set_shadow_level", {float(level)}}); }
  void set_projection(const matrix4& m) override {
    calls.push_back({"set_projection", matrix_values(m)});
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

  // words: count, dynamic, the handle; bytes: the vertices.
  uint64_t create_vertex_buffer(uint32_t count, const static_vertex* v, uint8_t dynamic) override {
    return made("create_vertex_buffer", {count, dynamic}, v, count * sizeof *v);
  }
  uint64_t create_index_buffer(uint32_t count, const uint32_t* indices, uint8_t dynamic) override {
    return made("create_index_buffer", {count, dynamic}, indices, count * sizeof *indices);
  }
  uint64_t create_skinned_vertex_buffer(uint32_t count, const skinned_vertex* v) override {
    return made("create_skinned_vertex_buffer", {count}, v, count * sizeof *v);
  }
  uint64_t create_bone_buffer(uint32_t count) override {
    return made("create_bone_buffer", {count}, nullptr, 0);
  }
  void update_bone_buffer(uint64_t buffer, uint32_t count, const matrix4* m) override {
    calls.push_back({"update_bone_buffer", {}, {buffer, count}, data(m, count * sizeof *m)});
  }
  void update_buffer(uint64_t buffer, uint32_t count, const static_vertex* v) override {
    calls.push_back({"update_buffer", {}, {buffer, count}, data(v, count * sizeof *v)});
  }
  void release_vertex_buffer(uint64_t buffer) override {
    calls.push_back({"release_vertex_buffer", {}, {buffer}});
  }
  void release_index_buffer(uint64_t buffer) override {
    calls.push_back({"release_index_buffer", {}, {buffer}});
  }
  void release_buffer(uint64_t buffer) override { calls.push_back({"release_buffer", {}, {buffer}}); }
  // words: width, height, dynamic, mips, srgb, the handle; bytes: the pixels.
  uint64_t create_texture(const pixel_image& image, uint8_t dynamic, uint8_t mips,
                          uint8_t srgb) override {
    return made("create_texture", {image.width, image.height, dynamic, mips, srgb}, image.data(),
                image.byte_count());
  }
  uint64_t create_render_texture(uint32_t width, uint32_t height) override {
    return made("create_render_texture", {width, height}, nullptr, 0);
  }
  void update_texture_region(uint64_t texture, uint32_t x, uint32_t y,
                             const pixel_image& image) override {
    calls.push_back({"update_texture_region", {}, {texture, x, y, image.width, image.height},
                     data(image.data(), image.byte_count())});
  }
  void update_texture(uint64_t texture, const pixel_image& image) override {
    calls.push_back({"update_texture", {}, {texture, image.width, image.height},
                     data(image.data(), image.byte_count())});
  }
  void release_texture(uint64_t texture) override {
    calls.push_back({"release_texture", {}, {texture}});
  }

  void set_fog(float start, float end, const vector3& c, float exponent) override {
    calls.push_back({"set_fog", {start, end, c.x, c.y, c.z, exponent}});
  }
  void set_ambient_light(const vector3& c) override {
    calls.push_back({"set_ambient_light", {c.x, c.y, c.z}});
  }
  void set_sun_light(const vector3& c, const vector3& d) override {
    calls.push_back({"set_sun_light", {c.x, c.y, c.z, d.x, d.y, d.z}});
  }
  void set_world_matrix(const matrix4& m) override {
    calls.push_back({"set_world_matrix", matrix_values(m)});
  }
  // The eleven floats, then the four bytes as floats.
  void set_material(const material_record& m) override {
    std::vector<float> v(m.colour, m.colour + 4);
    v.insert(v.end(), m.emissive, m.emissive + 3);
    v.insert(v.end(), {m.metallic, m.smoothness, m.translucency, m.parallax});
    for (uint8_t b : {m.ambient_on, m.sun_on, m.ambient_from_above, m.underground}) {
      v.push_back(float(b));
    }
    calls.push_back({"set_material", v});
  }
  void set_uv_transform(const uv_transform& t) override {
    calls.push_back({"set_uv_transform",
                     {t.fact_u_min_1, t.fact_v_min_1, t.fact_u, t.fact_v, t.ofs_u, t.ofs_v}});
  }
  void set_time_effect(uint8_t on, float amplitude, float scale) override {
    calls.push_back({"set_time_effect", {amplitude, scale}, {on}});
  }
  void set_blend_mode(uint32_t mode) override { calls.push_back({"set_blend_mode", {}, {mode}}); }
  void set_depth_mode(uint8_t test, uint8_t write) override {
    calls.push_back({"set_depth_mode", {}, {test, write}});
  }
  void set_stencil_mode(uint8_t test_zero, uint8_t increment) override {
    calls.push_back({"set_stencil_mode", {}, {test_zero, increment}});
  }
  void set_flags(uint32_t bits) override { calls.push_back({"set_flags", {}, {bits}}); }
  void clear_depth() override { calls.push_back({"clear_depth", {}}); }
  void clear_stencil() override { calls.push_back({"clear_stencil", {}}); }

  // words: the arguments in order, the three textures in place of the
  // texture array.
  void draw_vertices(uint64_t vertices, uint32_t first, uint32_t count, const uint64_t t[3],
                     uint32_t pick) override {
    calls.push_back({"draw_vertices", {}, {vertices, first, count, t[0], t[1], t[2], pick}});
  }
  void draw_indexed(uint64_t vertices, int32_t base_vertex, uint64_t indices, uint32_t first_index,
                    uint32_t index_count, const uint64_t t[3], uint32_t pick) override {
    calls.push_back({"draw_indexed", {}, {vertices, uint64_t(int64_t(base_vertex)), indices,
                                          first_index, index_count, t[0], t[1], t[2], pick}});
  }
  void draw_indexed_skinned(uint64_t vertices, int32_t base_vertex, uint64_t indices,
                            uint32_t first_index, uint32_t index_count, uint64_t bones,
                            const uint64_t t[3], uint32_t pick) override {
    calls.push_back({"draw_indexed_skinned", {},
                     {vertices, uint64_t(int64_t(base_vertex)), indices, first_index, index_count,
                      bones, t[0], t[1], t[2], pick}});
  }
  void draw_skinned_vertices(uint64_t vertices, uint32_t first, uint32_t count, uint64_t bones,
                             const uint64_t t[3], uint32_t pick) override {
    calls.push_back(
        {"draw_skinned_vertices", {}, {vertices, first, count, bones, t[0], t[1], t[2], pick}});
  }

  bool box_visible(const vector3& c, const vector3& s) override {
    calls.push_back({"box_visible", {c.x, c.y, c.z, s.x, s.y, s.z}});
    return visible;
  }
  bool points_visible(const vector3& base, const vector3 points[4], float margin) override {
    std::vector<float> v{base.x, base.y, base.z};
    for (int i = 0; i < 4; ++i) v.insert(v.end(), {points[i].x, points[i].y, points[i].z});
    v.push_back(margin);
    calls.push_back({"points_visible", v});
    return visible;
  }
  bool sphere_visible(const vector3& c, float radius) override {
    calls.push_back({"sphere_visible", {c.x, c.y, c.z, radius}});
    return visible;
  }
  uint32_t read_pick_id(int32_t x, int32_t y) override {
    calls.push_back({"read_pick_id", {float(x), float(y)}});
    return pick_id;
  }

  // The calls of one name, in order.
  std::vector<recorded_call> named(const std::string& name) const {
    std::vector<recorded_call> out;
    for (const recorded_call& c : calls) {
      if (c.name == name) out.push_back(c);
    }
    return out;
  }
  // The call that made a resource (nullptr when none did).
  const recorded_call* maker_of(uint64_t handle) const {
    for (const recorded_call& c : calls) {
      if (c.name.rfind("create_", 0) == 0 && !c.words.empty() && c.words.back() == handle) {
        return &c;
      }
    }
    return nullptr;
  }

 private:
  static std::vector<float> matrix_values(const matrix4& m) {
    return std::vector<float>(&m.m[0][0], &m.m[0][0] + 16);
  }
  static std::vector<uint8_t> data(const void* p, size_t n) {
    std::vector<uint8_t> out(n);
    if (n) std::memcpy(out.data(), p, n);
    return out;
  }
  uint64_t made(const char* name, std::vector<uint64_t> words, const void* p, size_t n) {
    // Even handles: the lowest bit marks 16-bit indices.
    uint64_t handle = handles_ += 2;
    words.push_back(handle);
    calls.push_back({name, {}, std::move(words), data(p, n)});
    return handle;
  }
  uint64_t handles_ = 0;
};

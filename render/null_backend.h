// A back end that draws nothing: resources get handles of their own (so a
// made resource is not taken for a failed one), everything is visible and
// nothing can be pointed at.
#pragma once

#include "render/render.h"

class null_render_backend : public render_backend {
 public:
  void frame_resource_step() override {}
  void set_depth_range(float, float) override {}
  void set_shadow_level(int) override {}
  void set_projection(const matrix4&) override {}
  void set_camera(const vector3&, const quaternion&, const vector3&) override {}
  void set_rt_frame_record(const rt_frame_record&) override {}
  void set_clear_colour(float, float, float) override {}
  // Nothing is drawn, so nothing can be pointed at: a ray of length 0.
  void picking_ray(int32_t, int32_t, bool, ::picking_ray& out) override { out = {}; }
  void set_lights(uint32_t, const light_record*) override {}

  uint64_t create_vertex_buffer(uint32_t, const static_vertex*, uint8_t) override { return next(); }
  uint64_t create_index_buffer(uint32_t, const uint32_t*, uint8_t) override { return next(); }
  uint64_t create_skinned_vertex_buffer(uint32_t, const skinned_vertex*) override { return next(); }
  uint64_t create_bone_buffer(uint32_t) override { return next(); }
  void update_bone_buffer(uint64_t, uint32_t, const matrix4*) override {}
  void update_buffer(uint64_t, uint32_t, const static_vertex*) override {}
  void release_vertex_buffer(uint64_t) override {}
  void release_index_buffer(uint64_t) override {}
  void release_buffer(uint64_t) override {}
  uint64_t create_texture(const pixel_image&, uint8_t, uint8_t, uint8_t) override { return next(); }
  uint64_t create_render_texture(uint32_t, uint32_t) override { return next(); }
  void update_texture_region(uint64_t, uint32_t, uint32_t, const pixel_image&) override {}
  void update_texture(uint64_t, const pixel_image&) override {}
  void release_texture(uint64_t) override {}

  void set_fog(float, float, const vector3&, float) override {}
  void set_ambient_light(const vector3&) override {}
  void set_sun_light(const vector3&, const vector3&) override {}
  void set_world_matrix(const matrix4&) override {}
  void set_material(const material_record&) override {}
  void set_uv_transform(const uv_transform&) override {}
  void set_time_effect(uint8_t, float, float) override {}
  void set_blend_mode(uint32_t) override {}
  void set_depth_mode(uint8_t, uint8_t) override {}
  void set_stencil_mode(uint8_t, uint8_t) override {}
  void set_flags(uint32_t) override {}
  void clear_depth() override {}
  void clear_stencil() override {}

  void draw_vertices(uint64_t, uint32_t, uint32_t, const uint64_t[3], uint32_t) override {}
  void draw_indexed(uint64_t, int32_t, uint64_t, uint32_t, uint32_t, const uint64_t[3],
                    uint32_t) override {}
  void draw_indexed_skinned(uint64_t, int32_t, uint64_t, uint32_t, uint32_t, uint64_t,
                            const uint64_t[3], uint32_t) override {}
  void draw_skinned_vertices(uint64_t, uint32_t, uint32_t, uint64_t, const uint64_t[3],
                             uint32_t) override {}

  bool box_visible(const vector3&, const vector3&) override { return true; }
  bool points_visible(const vector3&, const vector3[4], float) override { return true; }
  bool sphere_visible(const vector3&, float) override { return true; }
  uint32_t read_pick_id(int32_t, int32_t) override { return 0xFFFFFF; }

 private:
  // Even numbers: the lowest bit of a handle marks 16-bit indices.
  uint64_t next() { return handles_ += 2; }
  uint64_t handles_ = 0;
};

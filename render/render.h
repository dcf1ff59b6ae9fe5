// The render layer's face to the world: every call first checks that it
// runs on the render thread (the first caller becomes it) and that a
// renderer exists, then hands the call to the back end in use. The calls
// here are those the world's frame makes so far.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scene/picking_ray.h"
#include "scene/quaternions.h"
#include "scene/vector_math.h"

// The ray-tracing back end's frame record, copied whole into its frame
// constants: colour A at 0, colour B at 16, the sky's draw-list id at 32.
struct rt_frame_record {
  float colour_a[3];
  uint32_t unused_a;
  float colour_b[3];
  uint32_t unused_b;
  uint32_t draw_list;  // 0xFFFFFF for none
  uint32_t unused_c[3];
};
static_assert(sizeof(rt_frame_record) == 48 && offsetof(rt_frame_record, draw_list) == 32);
inline constexpr uint32_t NO_DRAW_LIST = 0xFFFFFF;

// A point or spot light of the frame constants.
struct light_record {
  float color[3];
  float range;
  float position[3];
  float attenuation;
  float direction[3];
  float cone;
};
static_assert(sizeof(light_record) == 48);

class render_backend {
 public:
  virtual ~render_backend() = default;
  virtual void frame_resource_step() = 0;
  virtual void set_depth_range(float near_mm, float far_mm) = 0;
  virtual void set_shadow_level(int level) = 0;
  virtual void set_projection(const matrix4& m) = 0;
  virtual void set_camera(const vector3& eye, const quaternion& orientation, const vector3& view) = 0;
  virtual void set_rt_frame_record(const rt_frame_record& r) = 0;
  virtual void set_clear_colour(float red, float green, float blue) = 0;
  // The ray through a pixel with the current view, or in camera space.
  virtual void picking_ray(int32_t x, int32_t y, bool camera_space, ::picking_ray& out) = 0;
  // count is at most 128; the back end keeps an unchanged set as it is.
  virtual void set_lights(uint32_t count, const light_record* lights) = 0;
};

// Makes backend the renderer (null: none). The render thread is recorded
// afresh at the next call.
void render_attach(render_backend* backend);
// Records the render thread on first use; stops the process when called
// from another thread or while no renderer exists.
void check_render_thread();

void render_frame_resource_step();
void render_set_depth_range(float near_mm, float far_mm);
void render_set_shadow_level(int level);
void render_set_projection(const matrix4& m);
void render_set_camera(const vector3& eye, const quaternion& orientation, const vector3& view);
void render_set_rt_frame_record(const rt_frame_record& r);
// The render target's clear colour; its alpha stays 1.
void render_set_clear_colour(float red, float green, float blue);
// The ray from the eye through pixel (x, y) of the picture with the
// current view and projection; _camera: the same ray in camera space.
void render_picking_ray(int32_t x, int32_t y, picking_ray& out);
void render_picking_ray_camera(int32_t x, int32_t y, picking_ray& out);
// The point and spot lights of the following draws; count 0 switches them
// off. More than 128 stops the process.
void render_set_lights(uint32_t count, const light_record* lights);

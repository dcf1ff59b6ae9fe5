// The render layer's one interface: every render operation (frame values,
// resources, draw state, draws, visibility tests and the pick read) first
// checks that it runs on the render thread (the first caller becomes it)
// and that a renderer exists, then goes to the operations record of the
// back end in use. render_start (render/render_ops.h) chooses the back end:
// the GL device, or the null device with the null or a recording back end;
// a test may also attach a back end of its own on its thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/pixel_image.h"
#include "render/vertex_formats.h"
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

struct material_record {
  float colour[4];
  float emissive[3];
  float metallic;
  float smoothness;
  float translucency;
  float parallax;
  uint8_t ambient_on;
  uint8_t sun_on;
  uint8_t ambient_from_above;
  uint8_t underground;
};
static_assert(sizeof(material_record) == 48);

// The texture-coordinate transform: all zero is the identity.
struct uv_transform {
  float fact_u_min_1, fact_v_min_1, fact_u, fact_v, ofs_u, ofs_v;
};

// What a back end implements: one entry per render operation. The layer
// has checked the thread before a call comes here. Handles are 0 for none;
// an index-buffer handle with its lowest bit set draws its buffer as
// 16-bit indices, so a back end leaves that bit clear in the handles it
// gives out.
class render_backend {
 public:
  virtual ~render_backend() = default;

  // The world frame's values.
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

  // Resources. count is at least 1 and the data is there (checked).
  virtual uint64_t create_vertex_buffer(uint32_t count, const static_vertex* vertices,
                                        uint8_t dynamic) = 0;
  virtual uint64_t create_index_buffer(uint32_t count, const uint32_t* indices, uint8_t dynamic) = 0;
  virtual uint64_t create_skinned_vertex_buffer(uint32_t count, const skinned_vertex* vertices) = 0;
  virtual uint64_t create_bone_buffer(uint32_t count) = 0;
  virtual void update_bone_buffer(uint64_t buffer, uint32_t count, const matrix4* matrices) = 0;
  virtual void update_buffer(uint64_t buffer, uint32_t count, const static_vertex* vertices) = 0;
  // The releases take 0 (nothing to do).
  virtual void release_vertex_buffer(uint64_t buffer) = 0;
  virtual void release_index_buffer(uint64_t buffer) = 0;
  virtual void release_buffer(uint64_t buffer) = 0;
  virtual uint64_t create_texture(const pixel_image& image, uint8_t dynamic, uint8_t mips,
                                  uint8_t srgb) = 0;
  virtual uint64_t create_render_texture(uint32_t width, uint32_t height) = 0;
  virtual void update_texture_region(uint64_t texture, uint32_t x, uint32_t y,
                                     const pixel_image& image) = 0;
  virtual void update_texture(uint64_t texture, const pixel_image& image) = 0;
  virtual void release_texture(uint64_t texture) = 0;

  // Draw state.
  virtual void set_fog(float start, float end, const vector3& colour, float exponent) = 0;
  virtual void set_ambient_light(const vector3& colour) = 0;
  virtual void set_sun_light(const vector3& colour, const vector3& direction) = 0;
  virtual void set_world_matrix(const matrix4& m) = 0;
  virtual void set_material(const material_record& m) = 0;
  virtual void set_uv_transform(const uv_transform& t) = 0;
  virtual void set_time_effect(uint8_t on, float amplitude, float scale) = 0;
  virtual void set_blend_mode(uint32_t mode) = 0;
  virtual void set_depth_mode(uint8_t test, uint8_t write) = 0;
  virtual void set_stencil_mode(uint8_t test_zero, uint8_t increment) = 0;
  virtual void set_flags(uint32_t bits) = 0;
  virtual void clear_depth() = 0;
  virtual void clear_stencil() = 0;

  // Draws; textures is colour, bump, metal-roughness-occlusion (never null
  // here: the layer passes three zeros for none).
  virtual void draw_vertices(uint64_t vertices, uint32_t first, uint32_t count,
                             const uint64_t textures[3], uint32_t pick_id) = 0;
  virtual void draw_indexed(uint64_t vertices, int32_t base_vertex, uint64_t indices,
                            uint32_t first_index, uint32_t index_count, const uint64_t textures[3],
                            uint32_t pick_id) = 0;
  virtual void draw_indexed_skinned(uint64_t vertices, int32_t base_vertex, uint64_t indices,
                                    uint32_t first_index, uint32_t index_count, uint64_t bones,
                                    const uint64_t textures[3], uint32_t pick_id) = 0;
  virtual void draw_skinned_vertices(uint64_t vertices, uint32_t first, uint32_t count,
                                     uint64_t bones, const uint64_t textures[3],
                                     uint32_t pick_id) = 0;

  // Visibility against the current view.
  virtual bool box_visible(const vector3& centre, const vector3& size) = 0;
  virtual bool points_visible(const vector3& base, const vector3 points[4], float margin) = 0;
  virtual bool sphere_visible(const vector3& centre, float radius) = 0;

  // The 24-bit object id at a pixel of the last finished frame; 0xFFFFFF
  // for none or outside the picture.
  virtual uint32_t read_pick_id(int32_t x, int32_t y) = 0;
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

// What the frames since the last take asked of the renderer, for a device
// that skips the drawing of a frame equal to the one on the screen: a
// digest of every state value and draw with its arguments, and whether a
// resource was made, changed or released or an animated value was set.
struct render_frame_digest {
  uint64_t digest = 0;
  bool resources_changed = false;
  bool animated = false;
};
// Render thread: the digest of the calls since the last take, and a fresh start.
render_frame_digest render_take_frame_digest();

// The GL back end's device record: the EGL context, the targets, the fixed
// state tables, the programs, the handle tables and the frame state. One
// per process; the render thread owns it once the thread has started.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
// X11 types stay out of the renderer: a window is a plain number here.
#define EGL_NO_X11 1
#include <EGL/egl.h>
#include <GL/glcorearb.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "render/render_constants.h"
#include "render/render_ops.h"
#include "scene/vector_math.h"

enum gl_handle_kind : uint32_t {
  GL_KIND_VERTICES = 1,
  GL_KIND_SKINNED_VERTICES = 2,
  GL_KIND_INDICES = 3,
  GL_KIND_BONES = 4,
  GL_KIND_TEXTURE = 5,
};

struct gl_object {
  uint32_t kind = 0;  // 0: free slot
  GLuint name = 0;
  uint32_t size = 0;  // bytes of a buffer
  uint32_t width = 0, height = 0, levels = 0;
  bool dynamic = false;
};

// A handle is kind << 40 | slot << 1, so that the lowest bit is free for
// the 16-bit mark of index buffers.
struct gl_handle_table {
  std::vector<gl_object> slots = std::vector<gl_object>(1);
  std::vector<uint32_t> free_slots;
  uint64_t add(const gl_object& o);
  // The object behind handle (its lowest bit ignored); a handle of another
  // kind, outside the table or of a free slot stops the process.
  gl_object& get(uint64_t handle, uint32_t kind);
  void remove(uint64_t handle);
  size_t live() const;
};

struct gl_depth_stencil_state {
  bool depth_test, depth_write, stencil_equal, stencil_increment;
};
struct gl_blend_state {
  bool on;
  GLenum equation, source, destination;
};

struct gl_device {
  // EGL
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  bool flip_model = false;
  uint32_t msaa_list[5] = {1};
  uint32_t msaa_count = 1;
  uint32_t gl_version = 0;  // major * 10 + minor
  uint32_t samples = 1;

  // Size-dependent targets.
  uint32_t width = 1, height = 1;
  GLuint main_fbo = 0, main_colour = 0, id_target = 0, depth_target = 0;
  GLuint picture_fbo = 0, picture = 0;  // single-sample colour, the finished frame
  GLuint id_fbo = 0, id_picture = 0;    // single-sample ids (sample 0)
  GLuint id_pbo = 0;                    // the ids read back each frame
  bool id_ready = false;
  GLenum depth_format = 0;

  // Shadow map.
  GLuint shadow_fbo = 0, shadow_map = 0;
  int shadow_slices = 0;

  // Programs: 2 x skinned + pass; and the id resolve program.
  GLuint programs[4] = {};
  GLuint id_resolve_program = 0;
  GLuint vertex_arrays[2] = {};  // static, skinned
  GLuint empty_vertex_array = 0;
  GLuint frame_ubo = 0, draw_ubo = 0;
  GLuint samplers[2] = {};
  GLuint default_texture = 0;
  GLuint no_shadow = 0;  // a 1 x 1 x 1 depth array for unit 3 without a shadow map
  GLuint texture_slots[4] = {};  // defaults; slot 3 the shadow map when it exists

  gl_depth_stencil_state depth_states[16] = {};
  gl_blend_state blend_states[5] = {};

  // Caches.
  int current_program = -1;
  int current_blend = -1;
  int current_depth_state = -1;
  int depth_index = 3;
  bool id_writes = true;

  // Frame state.
  float near_mm = 0.0625f, far_mm = 1024.0f;
  bool projection_dirty = true;
  matrix4 view{}, projection{}, shadow{};
  vector3 eye{}, camera_offset{};
  float frustum[6][4] = {};
  float screen_scale = 0;
  float clear_colour[3] = {0, 0, 0};
  int requested_shadow_level = 0, shadow_level = 0;
  bool shadow_failed = false;
  uint32_t pass = 0;
  uint32_t instances = 1;
  uint32_t flags = 0;
  bool indexes_supported = false;
  frame_constants frame{};
  bool frame_dirty = true;
  draw_constants draw{};
  light_record stored_lights[128] = {};
  uint32_t stored_light_count = 0;
  uint32_t last_frame_upload = 0;  // bytes of the last frame-constants upload

  gl_handle_table handles;
};

extern gl_device* gl;

// Failure reports: the crash report line "DirectX : %s\n" with the banner
// and the message; fatal ones then stop the process.
void report_directx_error(const char* text, int32_t code, bool fatal);
inline void note_d3d_failure(const char* text, int32_t code) {
  report_directx_error(text, code, false);
}
[[noreturn]] void fatal_gl_failure(const char* text, int32_t code);
// Stops with text when GL has an error pending.
void check_gl(const char* text);

// Device life: made on the main thread, used on the render thread,
// released on the main thread after it ended.
int create_gl_device(const render_window& w, uint32_t& msaa_samples, bool discard_only);
void release_gl_device();
int create_size_resources();
void release_size_resources();
void resize_targets(uint32_t width, uint32_t height);
int create_shadow_map(int variant, int slices);
void release_shadow_map();
bool create_programs();
bool test_dynamic_indexing();
uint32_t read_object_id_at(uint32_t x, uint32_t y);
// The end of a frame: resolves colour and ids, starts the id read-back and
// shows the picture.
void finish_picture(int sync_interval);

// Draw state (render thread).
void reset_draw_constants();
void apply_blend_state(uint32_t n);
void apply_depth_state(uint32_t index);
void build_projection();
void rebuild_frustum();
void fill_frame_constants(bool with_shadow);
// The GL back end of the render operations (render/render.h), on the
// render thread.
void gl_set_lights(uint32_t count, const light_record* lights);
uint64_t gl_create_vertex_buffer(uint32_t count, const static_vertex* vertices, uint8_t dynamic);
uint64_t gl_create_index_buffer(uint32_t count, const uint32_t* indices, uint8_t dynamic);
uint64_t gl_create_skinned_vertex_buffer(uint32_t count, const skinned_vertex* vertices);
uint64_t gl_create_bone_buffer(uint32_t count);
void gl_update_bone_buffer(uint64_t buffer, uint32_t count, const matrix4* matrices);
void gl_update_buffer(uint64_t buffer, uint32_t count, const static_vertex* vertices);
void gl_release_vertex_buffer(uint64_t buffer);
void gl_release_index_buffer(uint64_t buffer);
void gl_release_buffer(uint64_t buffer);
uint64_t gl_create_texture(const pixel_image& image, uint8_t dynamic, uint8_t mips, uint8_t srgb);
uint64_t gl_create_render_texture(uint32_t width, uint32_t height);
void gl_update_texture_region(uint64_t texture, uint32_t x, uint32_t y, const pixel_image& image);
void gl_update_texture(uint64_t texture, const pixel_image& image);
void gl_release_texture(uint64_t texture);
void gl_set_fog(float start, float end, const vector3& colour, float exponent);
void gl_set_ambient_light(const vector3& colour);
void gl_set_sun_light(const vector3& colour, const vector3& direction);
void gl_set_world_matrix(const matrix4& m);
void gl_set_material(const material_record& m);
void gl_set_uv_transform(const uv_transform& t);
void gl_set_time_effect(uint8_t on, float amplitude, float scale);
void gl_set_blend_mode(uint32_t mode);
void gl_set_depth_mode(uint8_t test, uint8_t write);
void gl_set_stencil_mode(uint8_t test_zero, uint8_t increment);
void gl_set_flags(uint32_t bits);
void gl_clear_depth();
void gl_clear_stencil();
void gl_draw_vertices(uint64_t vertices, uint32_t first, uint32_t count, const uint64_t textures[3],
                      uint32_t pick_id);
void gl_draw_indexed(uint64_t vertices, int32_t base_vertex, uint64_t indices, uint32_t first_index,
                     uint32_t index_count, const uint64_t textures[3], uint32_t pick_id);
void gl_draw_indexed_skinned(uint64_t vertices, int32_t base_vertex, uint64_t indices,
                             uint32_t first_index, uint32_t index_count, uint64_t bones,
                             const uint64_t textures[3], uint32_t pick_id);
void gl_draw_skinned_vertices(uint64_t vertices, uint32_t first, uint32_t count, uint64_t bones,
                              const uint64_t textures[3], uint32_t pick_id);
bool gl_box_visible(const vector3& centre, const vector3& size);
bool gl_points_visible(const vector3& base, const vector3 points[4], float margin);
bool gl_sphere_visible(const vector3& centre, float radius);
uint32_t gl_read_pick_id(int32_t x, int32_t y);
void store_transposed(float out[16], const matrix4& m);

// The picture of the last frame (top row first) and, for tests, the ids,
// the depth and a shadow slice.
pixel_image gl_read_picture();
pixel_image gl_read_id_picture();
std::vector<float> gl_read_depth();
std::vector<float> gl_read_shadow_slice(int slice);
// The offset GL gives a uniform-block member of program index, or -1.
int gl_uniform_offset(int program, const char* name);
int gl_uniform_block_size(int program, const char* block);

// The render operations beside those of render/render.h: the devices'
// start and stop with the frame thread, resources, draw state, draws,
// visibility tests and the pick read. Every operation but those marked
// "any thread" or "main thread" runs on the render thread inside a frame
// callback; another caller stops the process. Each goes to the back end
// in use (render/render.h).
#pragma once

#include <cstdint>

#include "image/pixel_image.h"
#include "render/render.h"
#include "render/vertex_formats.h"

// The client's frame callbacks, each may be empty.
struct render_callbacks {
  void (*start_up)() = nullptr;
  void (*world_update)() = nullptr;
  void (*shadow_draw)() = nullptr;
  void (*main_draw)() = nullptr;
  void (*optional_step)() = nullptr;
  void (*mouse_position)(int32_t* x, int32_t* y) = nullptr;
  void (*stop)() = nullptr;
};

// Kinds of native window handles.
enum : uint32_t {
  RENDER_NATIVE_NONE = 0,
  RENDER_NATIVE_X11 = 1,  // display: the connection; window: the window id
};

// Where the frames go: a native window (display and window both set, as
// the window system hands them out) or, without one, an off-screen
// picture of the given size.
struct render_window {
  uint32_t native_kind = RENDER_NATIVE_NONE;
  void* native_display = nullptr;
  uint64_t native_window = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  // The display's refresh in millihertz, 0 when unknown (60 Hz then).
  uint32_t refresh_millihertz = 0;
};
// Main thread, before render_start.
void render_set_window(const render_window& w);
// Main thread: the window's new client size; each side at least 1. Raises
// the request only when the size changed.
void render_request_resize(uint32_t width, uint32_t height);
// Any thread: the next frame draws even when it asks nothing new of the
// renderer (the window's picture was lost, for one).
void render_request_redraw();

// The box that shows a fatal device failure before the process stops
// (nullptr: none).
void render_set_message_box(void (*box)(const char* caption, const char* text));

// The devices render_start can run the frames on.
enum class render_device : uint8_t {
  opengl,      // the GL device on EGL
  null,        // no device: a frame thread with the null or a given back end
  ray_traced,  // not in this program: its start fails
};

struct render_start_options {
  render_device device = render_device::opengl;
  uint8_t debug_device = 0;
  uint8_t software_device = 0;
  uint32_t msaa_samples = 1;
  uint8_t discard_only = 0;
  // The null device's back end (nullptr: one that draws nothing), a
  // recording_renderer for a test that looks at the frames' calls.
  render_backend* backend = nullptr;
};

// Starts the frames: the frame thread calls start_up, then once per frame
// world_update, shadow_draw, main_draw and optional_step, paced to the
// display's refresh, and stop at the end. A frame that asks nothing new of
// the renderer (render_take_frame_digest) after one that asked the same
// runs its callbacks but does not draw or show its picture again.
// 0, or -1 when the device could not be made (traced in the crash report).
// A second start while a renderer runs returns 0 and changes nothing.
int render_start(const render_callbacks& callbacks, const render_start_options& options);
// The GL device, or the ray-traced one for use_d3d12.
int render_start(const render_callbacks& callbacks, uint8_t use_d3d12, uint8_t debug_device,
                 uint8_t software_device, uint32_t msaa_samples, uint8_t discard_only);
// Main thread: ends the frames, waits for the stop callback and releases
// the device. Nothing when no renderer runs.
void render_stop();
// True from just before the render thread starts until it called stop.
bool render_running();
// The tick of the frame in progress (milliseconds).
uint32_t render_frame_tick();
// Any thread: the frames run since the start, and of them those drawn.
uint64_t render_frames_run();
uint64_t render_frames_drawn();

uint64_t render_create_vertex_buffer(uint32_t count, const static_vertex* vertices, uint8_t dynamic);
uint64_t render_create_index_buffer(uint32_t count, const uint32_t* indices, uint8_t dynamic);
uint64_t create_skinned_vertex_buffer(uint32_t count, const skinned_vertex* vertices);
uint64_t render_create_bone_buffer(uint32_t count);
void render_update_bone_buffer(uint64_t buffer, uint32_t count, const matrix4* matrices);
void render_update_buffer(uint64_t buffer, uint32_t count, const static_vertex* vertices);
// The client world's upload of a decoded object's skinned vertices.
uint64_t upload_object_buffers(uint32_t count, const skinned_vertex* vertices);
void render_release_vertex_buffer(uint64_t buffer);
void render_release_index_buffer(uint64_t buffer);
void render_release_buffer(uint64_t buffer);
uint64_t render_create_texture(const pixel_image& image, uint8_t dynamic, uint8_t mips, uint8_t srgb);
uint64_t create_render_texture(uint32_t width, uint32_t height);
void render_update_texture_region(uint64_t texture, uint32_t x, uint32_t y, const pixel_image& image);
void render_update_texture(uint64_t texture, const pixel_image& image);
void render_release_texture(uint64_t texture);
// The release of one deferred entry by its kind (deferred_release_kind of
// render/backend_steps.h), the release step of drain_deferred_releases.
void release_deferred_render_resource(uint32_t kind, uint64_t handle);

void render_set_fog(float start, float end, const vector3& colour, float exponent);
void render_set_ambient_light(const vector3& colour);
void render_set_sun_light(const vector3& colour, const vector3& direction);
void render_set_world_matrix(const matrix4& m);
void render_set_material(const material_record& m);
void render_set_uv_transform(const uv_transform& t);
void render_set_time_effect(uint8_t on, float amplitude, float scale);
void render_set_blend_mode(uint32_t mode);
void render_set_depth_mode(uint8_t test, uint8_t write);
void render_set_stencil_mode(uint8_t test_zero, uint8_t increment);
void render_set_flags(uint32_t bits);
void render_clear_depth();
void render_clear_stencil();

// textures: colour, bump, metal-roughness-occlusion (0 = none; nullptr:
// all none). A pick id of 0xFFFFFF or more is not pickable.
void render_draw_vertices(uint64_t vertices, uint32_t first, uint32_t count,
                          const uint64_t textures[3], uint32_t pick_id);
void render_draw_indexed(uint64_t vertices, int32_t base_vertex, uint64_t indices,
                         uint32_t first_index, uint32_t index_count, const uint64_t textures[3],
                         uint32_t pick_id);
void render_draw_indexed_skinned(uint64_t vertices, int32_t base_vertex, uint64_t indices,
                                 uint32_t first_index, uint32_t index_count, uint64_t bones,
                                 const uint64_t textures[3], uint32_t pick_id);
void render_draw_skinned_vertices(uint64_t vertices, uint32_t first, uint32_t count,
                                  uint64_t bones, const uint64_t textures[3], uint32_t pick_id);

bool render_box_visible(const vector3& centre, const vector3& size);
bool render_points_visible(const vector3& base, const vector3 points[4], float margin);
bool render_sphere_visible(const vector3& centre, float radius);

// Any thread.
void render_set_vsync(uint8_t on);
void render_get_msaa_modes(uint32_t modes[5], uint32_t* count);
int32_t render_get_msaa_samples();
// The 24-bit object id at a pixel of the last finished frame; 0xFFFFFF
// for none or outside the picture.
uint32_t render_read_pick_id(int32_t x, int32_t y);

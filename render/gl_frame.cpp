// The render thread of the GL back end: start and stop, the frame sequence
// (clear, world update, shadow pass, main pass, optional step, finish), and
// the back end of the render layer's camera, depth range and shadow calls.
#include <chrono>
#include <cstring>
#include <thread>

#include "core/fatal.h"
#include "platform/clock.h"
#include "render/frame_pacing.h"
#include "render/gl_device.h"

namespace {

const float IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

render_callbacks callbacks;
render_window window;
std::atomic<bool> running{false};
std::atomic<bool> stop_requested{false};
std::atomic<uint8_t> sync_interval{1};
std::atomic<uint32_t> msaa_in_use{1};
std::atomic<uint32_t> resize_width{0}, resize_height{0};
std::atomic<bool> resize_flag{false};
std::atomic<uint32_t> msaa_list[5];
std::atomic<uint32_t> msaa_count{1};
std::thread render_thread;
std::mutex pace_lock;  // guards pace_stop
std::condition_variable pace_wake;
bool pace_stop = false;

class gl_backend : public render_backend {
 public:
  // The GL back end releases at once; no frame waits on a resource.
  void frame_resource_step() override {}
  void set_depth_range(float near_mm, float far_mm) override {
    gl->near_mm = near_mm;
    gl->far_mm = far_mm;
    gl->projection_dirty = true;
  }
  void set_shadow_level(int level) override {
    gl->requested_shadow_level = level < 0 ? 0 : level > 5 ? 5 : level;
  }
  void set_projection(const matrix4& m) override {
    gl->shadow = m;
    if (gl->shadow_level > 0) store_transposed(gl->frame.shadow_matrix, m);
    gl->frame_dirty = true;
  }
  void set_camera(const vector3& eye, const quaternion& q, const vector3& offset) override {
    matrix4& v = gl->view;
    float x = q.x, y = q.y, z = q.z, w = q.w;
    float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                     {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                     {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) v.m[i][j] = r[i][j];
      v.m[i][3] = 0;
    }
    for (int i = 0; i < 3; ++i) v.m[3][i] = -(eye.x * r[0][i] + eye.y * r[1][i] + eye.z * r[2][i]);
    v.m[3][3] = 1;
    gl->eye = eye;
    gl->camera_offset = offset;
    rebuild_frustum();
  }
  void set_rt_frame_record(const rt_frame_record&) override {}
  void set_clear_colour(float red, float green, float blue) override {
    gl->clear_colour[0] = red, gl->clear_colour[1] = green, gl->clear_colour[2] = blue;
  }
  void picking_ray(int32_t x, int32_t y, bool camera_space, ::picking_ray& out) override {
    // The frame's projection: frames build it before their callbacks run.
    const picking_viewport v{gl->width, gl->height, gl->projection.m[0][0],
                             gl->projection.m[1][1], gl->far_mm};
    matrix4 identity{};
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1;
    picking_ray_from_screen_point(x, y, camera_space ? identity : gl->view, v, out);
  }
  void set_lights(uint32_t count, const light_record* lights) override {
    gl_set_lights(count, lights);
  }

  uint64_t create_vertex_buffer(uint32_t count, const static_vertex* v, uint8_t dynamic) override {
    return gl_create_vertex_buffer(count, v, dynamic);
  }
  uint64_t create_index_buffer(uint32_t count, const uint32_t* indices, uint8_t dynamic) override {
    return gl_create_index_buffer(count, indices, dynamic);
  }
  uint64_t create_skinned_vertex_buffer(uint32_t count, const skinned_vertex* v) override {
    return gl_create_skinned_vertex_buffer(count, v);
  }
  uint64_t create_bone_buffer(uint32_t count) override { return gl_create_bone_buffer(count); }
  void update_bone_buffer(uint64_t buffer, uint32_t count, const matrix4* m) override {
    gl_update_bone_buffer(buffer, count, m);
  }
  void update_buffer(uint64_t buffer, uint32_t count, const static_vertex* v) override {
    gl_update_buffer(buffer, count, v);
  }
  void release_vertex_buffer(uint64_t buffer) override { gl_release_vertex_buffer(buffer); }
  void release_index_buffer(uint64_t buffer) override { gl_release_index_buffer(buffer); }
  void release_buffer(uint64_t buffer) override { gl_release_buffer(buffer); }
  uint64_t create_texture(const pixel_image& image, uint8_t dynamic, uint8_t mips,
                          uint8_t srgb) override {
    return gl_create_texture(image, dynamic, mips, srgb);
  }
  uint64_t create_render_texture(uint32_t width, uint32_t height) override {
    return gl_create_render_texture(width, height);
  }
  void update_texture_region(uint64_t texture, uint32_t x, uint32_t y,
                             const pixel_image& image) override {
    gl_update_texture_region(texture, x, y, image);
  }
  void update_texture(uint64_t texture, const pixel_image& image) override {
    gl_update_texture(texture, image);
  }
  void release_texture(uint64_t texture) override { gl_release_texture(texture); }

  void set_fog(float start, float end, const vector3& c, float exponent) override {
    gl_set_fog(start, end, c, exponent);
  }
  void set_ambient_light(const vector3& c) override { gl_set_ambient_light(c); }
  void set_sun_light(const vector3& c, const vector3& d) override { gl_set_sun_light(c, d); }
  void set_world_matrix(const matrix4& m) override { gl_set_world_matrix(m); }
  void set_material(const material_record& m) override { gl_set_material(m); }
  void set_uv_transform(const uv_transform& t) override { gl_set_uv_transform(t); }
  void set_time_effect(uint8_t on, float amplitude, float scale) override {
    gl_set_time_effect(on, amplitude, scale);
  }
  void set_blend_mode(uint32_t mode) override { gl_set_blend_mode(mode); }
  void set_depth_mode(uint8_t test, uint8_t write) override { gl_set_depth_mode(test, write); }
  void set_stencil_mode(uint8_t test_zero, uint8_t increment) override {
    gl_set_stencil_mode(test_zero, increment);
  }
  void set_flags(uint32_t bits) override { gl_set_flags(bits); }
  void clear_depth() override { gl_clear_depth(); }
  void clear_stencil() override { gl_clear_stencil(); }

  void draw_vertices(uint64_t vertices, uint32_t first, uint32_t count, const uint64_t t[3],
                     uint32_t pick_id) override {
    gl_draw_vertices(vertices, first, count, t, pick_id);
  }
  void draw_indexed(uint64_t vertices, int32_t base_vertex, uint64_t indices, uint32_t first_index,
                    uint32_t index_count, const uint64_t t[3], uint32_t pick_id) override {
    gl_draw_indexed(vertices, base_vertex, indices, first_index, index_count, t, pick_id);
  }
  void draw_indexed_skinned(uint64_t vertices, int32_t base_vertex, uint64_t indices,
                            uint32_t first_index, uint32_t index_count, uint64_t bones,
                            const uint64_t t[3], uint32_t pick_id) override {
    gl_draw_indexed_skinned(vertices, base_vertex, indices, first_index, index_count, bones, t,
                            pick_id);
  }
  void draw_skinned_vertices(uint64_t vertices, uint32_t first, uint32_t count, uint64_t bones,
                             const uint64_t t[3], uint32_t pick_id) override {
    gl_draw_skinned_vertices(vertices, first, count, bones, t, pick_id);
  }

  bool box_visible(const vector3& c, const vector3& size) override { return gl_box_visible(c, size); }
  bool points_visible(const vector3& base, const vector3 points[4], float margin) override {
    return gl_points_visible(base, points, margin);
  }
  bool sphere_visible(const vector3& c, float radius) override { return gl_sphere_visible(c, radius); }
  uint32_t read_pick_id(int32_t x, int32_t y) override { return gl_read_pick_id(x, y); }
};
gl_backend backend;

void bind_main_targets() {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl->main_fbo);
  glViewport(0, 0, GLsizei(gl->width), GLsizei(gl->height));
  glDepthRangef(0, 1);
}

// A quiet frame runs every callback but clears and draws nothing: its
// picture would be the one on the screen.
void run_frame(bool quiet) {
  if (resize_flag.exchange(false)) resize_targets(resize_width, resize_height);
  if (gl->projection_dirty) {
    gl->projection_dirty = false;
    build_projection();
  }
  // Clears go through the masks: open them first.
  glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glColorMaski(1, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl->id_writes = true;
  glDepthMask(GL_TRUE);
  glStencilMask(0xFF);
  gl->current_depth_state = -1;
  if (!quiet) {
    const float clear[4] = {gl->clear_colour[0], gl->clear_colour[1], gl->clear_colour[2], 1};
    const float white[4] = {1, 1, 1, 1};
    glClearNamedFramebufferfv(gl->main_fbo, GL_COLOR, 0, clear);
    glClearNamedFramebufferfv(gl->main_fbo, GL_COLOR, 1, white);
    glClearNamedFramebufferfi(gl->main_fbo, GL_DEPTH_STENCIL, 0, 0.0f, 0);
  }

  if (callbacks.world_update) callbacks.world_update();

  if (gl->requested_shadow_level != gl->shadow_level && !gl->shadow_failed) {
    release_shadow_map();
    gl->shadow_level = gl->requested_shadow_level;
  }
  if (gl->shadow_level >= 1 && callbacks.shadow_draw) {
    if (!gl->shadow_map && create_shadow_map(1, gl->shadow_level) != 0 &&
        create_shadow_map(2, gl->shadow_level) != 0) {
      gl->shadow_level = 0;
      gl->shadow_failed = true;
    }
    if (gl->shadow_map) {
      glDepthMask(GL_TRUE);
      if (!quiet) glClearNamedFramebufferfi(gl->shadow_fbo, GL_DEPTH_STENCIL, 0, 0.0f, 0);
      fill_frame_constants(true);
      reset_draw_constants();
      apply_depth_state(3);
      apply_blend_state(4);
      gl->pass = 1;
      gl->instances = uint32_t(gl->shadow_level);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl->shadow_fbo);
      glViewport(0, 0, 1024, 1024);
      glDepthRangef(0, 1);
      callbacks.shadow_draw();
    }
  }

  fill_frame_constants(gl->shadow_level >= 1);
  reset_draw_constants();
  apply_depth_state(3);
  apply_blend_state(0);
  gl->pass = 0;
  gl->instances = 1;
  bind_main_targets();
  if (callbacks.main_draw) callbacks.main_draw();

  if (callbacks.optional_step) {
    fill_frame_constants(false);
    std::memset(gl->frame.shadow_matrix, 0, 64);
    std::memcpy(gl->frame.view_matrix, IDENTITY, sizeof IDENTITY);
    const float flat[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(gl->frame.projection_matrix, flat, sizeof flat);
    gl->frame.nb_of_shadow_maps = 0;
    reset_draw_constants();
    apply_depth_state(0);
    apply_blend_state(0);
    gl->pass = 0;
    callbacks.optional_step();
  }
}

void thread_main() {
  eglMakeCurrent(gl->display, gl->surface, gl->surface, gl->context);
  check_render_thread();  // this thread is the render thread from now on
  if (callbacks.start_up) callbacks.start_up();
  gl->indexes_supported = test_dynamic_indexing();
  frame_counts& counts = device_frame_counts();
  frame_pacer pacer(frame_period(window.refresh_millihertz));
  frame_repeats repeats;
  (void)render_take_frame_digest();  // the start-up's resources are drawn by the first frame anyway
  for (;;) {
    counts.tick = clock_read_tick();
    bool draw = repeats.draws(counts.redraw.exchange(false) || resize_flag.load());
    render_set_frame_quiet(!draw);
    run_frame(!draw);
    render_set_frame_quiet(false);
    repeats.after(render_take_frame_digest());
    if (draw) {
      finish_picture(sync_interval);
      ++counts.drawn;
    }
    ++counts.run;
    if (stop_requested) break;
    if (!pacer.wait(pace_lock, pace_wake, pace_stop)) break;
  }
  if (callbacks.stop) callbacks.stop();
  eglMakeCurrent(gl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  running = false;
}

}  // namespace

void render_set_window(const render_window& w) { window = w; }

void render_request_resize(uint32_t width, uint32_t height) {
  width = width ? width : 1;
  height = height ? height : 1;
  if (width == resize_width && height == resize_height) return;
  resize_width = width;
  resize_height = height;
  resize_flag = true;
}

int gl_device_start(const render_callbacks& c, const render_start_options& options) {
  if (running) return 0;
  uint32_t msaa_samples = options.msaa_samples;
  bool discard_only = options.discard_only != 0;
  callbacks = c;
  if (msaa_samples != 1 && msaa_samples != 2 && msaa_samples != 4 && msaa_samples != 8 &&
      msaa_samples != 16) {
    msaa_samples = 1;
  }
  if (create_gl_device(window, msaa_samples, discard_only) != 0) {
    release_gl_device();
    return -1;
  }
  msaa_in_use = msaa_samples;
  msaa_count = gl->msaa_count;
  for (uint32_t i = 0; i < 5; ++i) msaa_list[i] = gl->msaa_list[i];
  resize_width = gl->width;
  resize_height = gl->height;
  resize_flag = false;
  render_attach(&backend);
  stop_requested = false;
  {
    std::lock_guard<std::mutex> g(pace_lock);
    pace_stop = false;
  }
  running = true;
  device_frame_counts().tick = clock_read_tick();
  device_frame_counts().run = 0;
  device_frame_counts().drawn = 0;
  sync_interval = 1;
  render_thread = std::thread(thread_main);
  return 0;
}

void gl_device_stop() {
  if (!render_thread.joinable()) return;
  stop_requested = true;
  {
    std::lock_guard<std::mutex> g(pace_lock);
    pace_stop = true;
  }
  pace_wake.notify_all();
  render_thread.join();
  release_gl_device();
  render_attach(nullptr);
}

bool gl_device_running() { return running; }

void render_set_vsync(uint8_t on) { sync_interval = on; }

void render_get_msaa_modes(uint32_t modes[5], uint32_t* count) {
  for (uint32_t i = 0; i < 5; ++i) modes[i] = msaa_list[i];
  *count = msaa_count;
}

int32_t render_get_msaa_samples() { return int32_t(msaa_in_use.load()); }

uint32_t gl_read_pick_id(int32_t x, int32_t y) {
  return read_object_id_at(uint32_t(x), uint32_t(y));
}

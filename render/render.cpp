// The render operations' thread check and their one dispatch to the back
// end in use, with the digest of what the frame asks.
#include "render/render.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <type_traits>

#include "core/fatal.h"
#include "render/backend_steps.h"
#include "render/frame_pacing.h"
#include "render/render_ops.h"

namespace {

std::atomic<render_backend*> current{nullptr};
std::atomic<std::thread::id> render_thread{};

// Render thread only, like every call that changes them.
render_frame_digest frame_digest;
bool quiet = false;

render_backend& backend() {
  check_render_thread();
  return *current.load();
}

// FNV-1a over the bytes of each value, after the operation's number.
void mix_bytes(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t h = frame_digest.digest;
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  frame_digest.digest = h;
}
template <typename... T>
void mix(uint32_t operation, const T&... values) {
  static_assert((std::is_trivially_copyable_v<T> && ...));
  mix_bytes(&operation, sizeof operation);
  (mix_bytes(&values, sizeof values), ...);
}

enum : uint32_t {
  OP_DEPTH_RANGE = 1, OP_SHADOW_LEVEL, OP_PROJECTION, OP_CAMERA, OP_RT_RECORD, OP_CLEAR_COLOUR,
  OP_LIGHTS, OP_FOG, OP_AMBIENT, OP_SUN, OP_WORLD_MATRIX, OP_MATERIAL, OP_UV, OP_TIME_EFFECT,
  OP_BLEND, OP_DEPTH_MODE, OP_STENCIL_MODE, OP_FLAGS, OP_CLEAR_DEPTH, OP_CLEAR_STENCIL,
  OP_DRAW_VERTICES, OP_DRAW_INDEXED, OP_DRAW_INDEXED_SKINNED, OP_DRAW_SKINNED_VERTICES,
};

struct texture_set {
  uint64_t t[3];
};
texture_set textures_of(const uint64_t* textures) {
  texture_set s{};
  if (textures) std::memcpy(s.t, textures, sizeof s.t);
  return s;
}

render_backend& resource_backend() {
  render_backend& b = backend();
  frame_digest.resources_changed = true;
  return b;
}

}  // namespace

void render_attach(render_backend* b) {
  current = b;
  render_thread = std::thread::id();
}

void check_render_thread() {
  fatal_check(current.load() != nullptr, "render call before the renderer exists");
  std::thread::id none{};
  std::thread::id self = std::this_thread::get_id();
  if (render_thread.compare_exchange_strong(none, self)) return;
  fatal_check(render_thread.load() == self, "render call off the render thread");
}

render_frame_digest render_take_frame_digest() {
  check_render_thread();
  render_frame_digest d = frame_digest;
  frame_digest = {};
  return d;
}

void render_set_frame_quiet(bool on) {
  check_render_thread();
  quiet = on;
}
bool render_frame_quiet() { return quiet; }

void render_frame_resource_step() { backend().frame_resource_step(); }
void render_set_depth_range(float near_mm, float far_mm) {
  render_backend& b = backend();
  mix(OP_DEPTH_RANGE, near_mm, far_mm);
  b.set_depth_range(near_mm, far_mm);
}
void render_set_shadow_level(int level) {
  render_backend& b = backend();
  mix(OP_SHADOW_LEVEL, level);
  b.set_shadow_level(level);
}
void render_set_projection(const matrix4& m) {
  render_backend& b = backend();
  mix(OP_PROJECTION, m);
  b.set_projection(m);
}
void render_set_camera(const vector3& eye, const quaternion& orientation, const vector3& view) {
  render_backend& b = backend();
  mix(OP_CAMERA, eye, orientation, view);
  b.set_camera(eye, orientation, view);
}
void render_set_rt_frame_record(const rt_frame_record& r) {
  render_backend& b = backend();
  mix(OP_RT_RECORD, r);
  b.set_rt_frame_record(r);
}
void render_set_clear_colour(float red, float green, float blue) {
  render_backend& b = backend();
  mix(OP_CLEAR_COLOUR, red, green, blue);
  b.set_clear_colour(red, green, blue);
}
void render_picking_ray(int32_t x, int32_t y, picking_ray& out) {
  backend().picking_ray(x, y, false, out);
}
void render_picking_ray_camera(int32_t x, int32_t y, picking_ray& out) {
  backend().picking_ray(x, y, true, out);
}
void render_set_lights(uint32_t count, const light_record* lights) {
  render_backend& b = backend();
  fatal_check(count <= 128, "more than 128 lights");
  mix(OP_LIGHTS, count);
  if (count) mix_bytes(lights, count * sizeof(light_record));
  b.set_lights(count, lights);
}

uint64_t render_create_vertex_buffer(uint32_t count, const static_vertex* vertices,
                                     uint8_t dynamic) {
  render_backend& b = resource_backend();
  fatal_check(count >= 1 && vertices, "vertex buffer without vertices");
  return b.create_vertex_buffer(count, vertices, dynamic);
}
uint64_t render_create_index_buffer(uint32_t count, const uint32_t* indices, uint8_t dynamic) {
  render_backend& b = resource_backend();
  fatal_check(count >= 1 && indices, "index buffer without indices");
  return b.create_index_buffer(count, indices, dynamic);
}
uint64_t create_skinned_vertex_buffer(uint32_t count, const skinned_vertex* vertices) {
  render_backend& b = resource_backend();
  fatal_check(count >= 1 && vertices, "vertex buffer without vertices");
  return b.create_skinned_vertex_buffer(count, vertices);
}
uint64_t upload_object_buffers(uint32_t count, const skinned_vertex* vertices) {
  return create_skinned_vertex_buffer(count, vertices);
}
uint64_t render_create_bone_buffer(uint32_t count) {
  return resource_backend().create_bone_buffer(count);
}
void render_update_bone_buffer(uint64_t buffer, uint32_t count, const matrix4* matrices) {
  resource_backend().update_bone_buffer(buffer, count, matrices);
}
void render_update_buffer(uint64_t buffer, uint32_t count, const static_vertex* vertices) {
  resource_backend().update_buffer(buffer, count, vertices);
}
void render_release_vertex_buffer(uint64_t buffer) {
  render_backend& b = resource_backend();
  if (buffer) b.release_vertex_buffer(buffer);
}
void render_release_index_buffer(uint64_t buffer) {
  render_backend& b = resource_backend();
  if (buffer) b.release_index_buffer(buffer);
}
void render_release_buffer(uint64_t buffer) {
  render_backend& b = resource_backend();
  if (buffer) b.release_buffer(buffer);
}
uint64_t render_create_texture(const pixel_image& image, uint8_t dynamic, uint8_t mips,
                               uint8_t srgb) {
  render_backend& b = resource_backend();
  fatal_check(!image.empty() && image.width && image.height, "texture of an empty image");
  return b.create_texture(image, dynamic, mips, srgb);
}
uint64_t create_render_texture(uint32_t width, uint32_t height) {
  render_backend& b = resource_backend();
  fatal_check(width && height, "render texture of no size");
  return b.create_render_texture(width, height);
}
void render_update_texture_region(uint64_t texture, uint32_t x, uint32_t y,
                                  const pixel_image& image) {
  resource_backend().update_texture_region(texture, x, y, image);
}
void render_update_texture(uint64_t texture, const pixel_image& image) {
  resource_backend().update_texture(texture, image);
}
void render_release_texture(uint64_t texture) {
  render_backend& b = resource_backend();
  if (texture) b.release_texture(texture);
}

void render_set_fog(float start, float end, const vector3& colour, float exponent) {
  render_backend& b = backend();
  mix(OP_FOG, start, end, colour, exponent);
  b.set_fog(start, end, colour, exponent);
}
void render_set_ambient_light(const vector3& colour) {
  render_backend& b = backend();
  mix(OP_AMBIENT, colour);
  b.set_ambient_light(colour);
}
void render_set_sun_light(const vector3& colour, const vector3& direction) {
  render_backend& b = backend();
  mix(OP_SUN, colour, direction);
  b.set_sun_light(colour, direction);
}
void render_set_world_matrix(const matrix4& m) {
  render_backend& b = backend();
  mix(OP_WORLD_MATRIX, m);
  b.set_world_matrix(m);
}
void render_set_material(const material_record& m) {
  render_backend& b = backend();
  mix(OP_MATERIAL, m);
  b.set_material(m);
}
void render_set_uv_transform(const uv_transform& t) {
  render_backend& b = backend();
  mix(OP_UV, t);
  b.set_uv_transform(t);
}
void render_set_time_effect(uint8_t on, float amplitude, float scale) {
  render_backend& b = backend();
  mix(OP_TIME_EFFECT, on, amplitude, scale);
  // The effect moves with the frame tick: such a frame is never a repeat.
  if (on) frame_digest.animated = true;
  b.set_time_effect(on, amplitude, scale);
}
void render_set_blend_mode(uint32_t mode) {
  render_backend& b = backend();
  mix(OP_BLEND, mode);
  b.set_blend_mode(mode);
}
void render_set_depth_mode(uint8_t test, uint8_t write) {
  render_backend& b = backend();
  mix(OP_DEPTH_MODE, test, write);
  b.set_depth_mode(test, write);
}
void render_set_stencil_mode(uint8_t test_zero, uint8_t increment) {
  render_backend& b = backend();
  mix(OP_STENCIL_MODE, test_zero, increment);
  b.set_stencil_mode(test_zero, increment);
}
void render_set_flags(uint32_t bits) {
  render_backend& b = backend();
  mix(OP_FLAGS, bits);
  b.set_flags(bits);
}
void render_clear_depth() {
  render_backend& b = backend();
  mix(OP_CLEAR_DEPTH);
  if (!quiet) b.clear_depth();
}
void render_clear_stencil() {
  render_backend& b = backend();
  mix(OP_CLEAR_STENCIL);
  if (!quiet) b.clear_stencil();
}

void render_draw_vertices(uint64_t vertices, uint32_t first, uint32_t count,
                          const uint64_t textures[3], uint32_t pick_id) {
  render_backend& b = backend();
  texture_set t = textures_of(textures);
  mix(OP_DRAW_VERTICES, vertices, first, count, t, pick_id);
  if (!quiet) b.draw_vertices(vertices, first, count, t.t, pick_id);
}
void render_draw_indexed(uint64_t vertices, int32_t base_vertex, uint64_t indices,
                         uint32_t first_index, uint32_t index_count, const uint64_t textures[3],
                         uint32_t pick_id) {
  render_backend& b = backend();
  texture_set t = textures_of(textures);
  mix(OP_DRAW_INDEXED, vertices, base_vertex, indices, first_index, index_count, t, pick_id);
  if (!quiet) b.draw_indexed(vertices, base_vertex, indices, first_index, index_count, t.t, pick_id);
}
void render_draw_indexed_skinned(uint64_t vertices, int32_t base_vertex, uint64_t indices,
                                 uint32_t first_index, uint32_t index_count, uint64_t bones,
                                 const uint64_t textures[3], uint32_t pick_id) {
  render_backend& b = backend();
  texture_set t = textures_of(textures);
  mix(OP_DRAW_INDEXED_SKINNED, vertices, base_vertex, indices, first_index, index_count, bones, t,
      pick_id);
  if (!quiet) {
    b.draw_indexed_skinned(vertices, base_vertex, indices, first_index, index_count, bones, t.t,
                           pick_id);
  }
}
void render_draw_skinned_vertices(uint64_t vertices, uint32_t first, uint32_t count,
                                  uint64_t bones, const uint64_t textures[3], uint32_t pick_id) {
  render_backend& b = backend();
  texture_set t = textures_of(textures);
  mix(OP_DRAW_SKINNED_VERTICES, vertices, first, count, bones, t, pick_id);
  if (!quiet) b.draw_skinned_vertices(vertices, first, count, bones, t.t, pick_id);
}

bool render_box_visible(const vector3& centre, const vector3& size) {
  return backend().box_visible(centre, size);
}
bool render_points_visible(const vector3& base, const vector3 points[4], float margin) {
  return backend().points_visible(base, points, margin);
}
bool render_sphere_visible(const vector3& centre, float radius) {
  return backend().sphere_visible(centre, radius);
}

uint32_t render_read_pick_id(int32_t x, int32_t y) {
  render_backend& b = backend();
  if (x < 0 || y < 0) return 0xFFFFFF;
  return b.read_pick_id(x, y);
}

void release_deferred_render_resource(uint32_t kind, uint64_t handle) {
  switch (kind) {
    case DEFERRED_STATIC_VERTICES:
    case DEFERRED_SKINNED_VERTICES:
      render_release_vertex_buffer(handle);
      break;
    case DEFERRED_TEXTURE:
      render_release_texture(handle);
      break;
    default:
      fatal_check(false, "deferred release of an unknown kind");
  }
}

// The render calls' thread check and dispatch.
#include "render/render.h"

#include <atomic>
#include <thread>

#include "core/fatal.h"

namespace {

std::atomic<render_backend*> current{nullptr};
std::atomic<std::thread::id> render_thread{};

render_backend& backend() {
  check_render_thread();
  return *current.load();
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

void render_frame_resource_step() { backend().frame_resource_step(); }
void render_set_depth_range(float near_mm, float far_mm) {
  backend().set_depth_range(near_mm, far_mm);
}
void render_set_shadow_level(int level) { backend().set_shadow_level(level); }
void render_set_projection(const matrix4& m) { backend().set_projection(m); }
void render_set_camera(const vector3& eye, const quaternion& orientation, const vector3& view) {
  backend().set_camera(eye, orientation, view);
}
void render_set_rt_frame_record(const rt_frame_record& r) { backend().set_rt_frame_record(r); }
void render_set_clear_colour(float red, float green, float blue) {
  backend().set_clear_colour(red, green, blue);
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
  b.set_lights(count, lights);
}

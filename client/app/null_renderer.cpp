// The null renderer: the client's frame callbacks on the render layer's
// null device.
#include "client/app/null_renderer.h"

#include <atomic>

#include "render/render_ops.h"

namespace {

// Set before the device starts, read by its frame thread.
frame_callbacks client_callbacks{};
bool started = false;  // main thread

void call(void (*f)()) {
  if (f) f();
}
void pointer_position(int32_t*, int32_t*) { call(client_callbacks.pointer_position); }

}  // namespace

int start_null_renderer(const frame_callbacks& callbacks) {
  if (render_running()) return -1;
  client_callbacks = callbacks;
  render_callbacks c;
  c.start_up = callbacks.start_up;
  c.world_update = callbacks.world_update;
  c.shadow_draw = callbacks.shadow_drawing;
  c.main_draw = callbacks.main_drawing;
  c.optional_step = callbacks.after_passes;
  if (callbacks.pointer_position) c.mouse_position = pointer_position;
  c.stop = callbacks.stop;
  render_start_options o;
  o.device = render_device::null;
  if (render_start(c, o) != 0) return -1;
  started = true;
  return 0;
}

void release_null_renderer() {
  if (!started) return;
  started = false;
  render_stop();
}

uint64_t null_renderer_frames() { return render_frames_run(); }

namespace {

// Fills the cells whose centres lie in the image placed at (x, y).
void sample_into(texture_samples& t, uint32_t x, uint32_t y, const pixel_image& image) {
  if (image.empty() || t.width == 0 || t.height == 0) return;
  for (uint32_t j = 0; j < TEXTURE_SAMPLE_GRID; ++j) {
    const uint64_t cy = (uint64_t(2 * j + 1) * t.height) / (2 * TEXTURE_SAMPLE_GRID);
    if (cy < y || cy - y >= image.height) continue;
    for (uint32_t i = 0; i < TEXTURE_SAMPLE_GRID; ++i) {
      const uint64_t cx = (uint64_t(2 * i + 1) * t.width) / (2 * TEXTURE_SAMPLE_GRID);
      if (cx < x || cx - x >= image.width) continue;
      t.colour[j * TEXTURE_SAMPLE_GRID + i] = image.pixel(uint32_t(cx - x), uint32_t(cy - y));
    }
  }
}

}  // namespace

uint64_t null_backend::create_texture(const pixel_image& image, uint8_t dynamic, uint8_t mips,
                                      uint8_t srgb) {
  const uint64_t handle = null_render_backend::create_texture(image, dynamic, mips, srgb);
  texture_samples& t = textures_[handle];
  t.width = image.width;
  t.height = image.height;
  sample_into(t, 0, 0, image);
  return handle;
}

void null_backend::update_texture_region(uint64_t texture, uint32_t x, uint32_t y,
                                         const pixel_image& image) {
  auto it = textures_.find(texture);
  if (it != textures_.end()) sample_into(it->second, x, y, image);
}

void null_backend::update_texture(uint64_t texture, const pixel_image& image) {
  auto it = textures_.find(texture);
  if (it == textures_.end()) return;
  // A whole upload may change the sides, as a renderer's would.
  it->second = texture_samples{};
  it->second.width = image.width;
  it->second.height = image.height;
  sample_into(it->second, 0, 0, image);
}

void null_backend::release_texture(uint64_t texture) { textures_.erase(texture); }

bool null_backend::texture_colour(uint64_t texture, uint32_t x, uint32_t y,
                                  uint32_t& colour) const {
  auto it = textures_.find(texture);
  if (it == textures_.end() || x >= it->second.width || y >= it->second.height) return false;
  const texture_samples& t = it->second;
  const uint64_t i = uint64_t(x) * TEXTURE_SAMPLE_GRID / t.width;
  const uint64_t j = uint64_t(y) * TEXTURE_SAMPLE_GRID / t.height;
  colour = t.colour[j * TEXTURE_SAMPLE_GRID + i];
  return true;
}

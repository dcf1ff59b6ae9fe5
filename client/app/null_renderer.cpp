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

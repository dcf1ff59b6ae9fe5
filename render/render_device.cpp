// render_start's choice of the device and the calls that go to the one
// running.
#include "render/frame_pacing.h"

namespace {

// Main thread.
render_device started = render_device::opengl;

}  // namespace

int render_start(const render_callbacks& callbacks, const render_start_options& options) {
  if (options.device == render_device::ray_traced) return -1;
  if (render_running()) return 0;
  started = options.device;
  if (options.device == render_device::null) return null_device_start(callbacks, options);
  return gl_device_start(callbacks, options);
}

int render_start(const render_callbacks& callbacks, uint8_t use_d3d12, uint8_t debug_device,
                 uint8_t software_device, uint32_t msaa_samples, uint8_t discard_only) {
  render_start_options o;
  o.device = use_d3d12 ? render_device::ray_traced : render_device::opengl;
  o.debug_device = debug_device;
  o.software_device = software_device;
  o.msaa_samples = msaa_samples;
  o.discard_only = discard_only;
  return render_start(callbacks, o);
}

void render_stop() {
  if (started == render_device::null) {
    null_device_stop();
  } else {
    gl_device_stop();
  }
}

bool render_running() { return gl_device_running() || null_device_running(); }
uint32_t render_frame_tick() { return device_frame_counts().tick; }
uint64_t render_frames_run() { return device_frame_counts().run; }
uint64_t render_frames_drawn() { return device_frame_counts().drawn; }
void render_request_redraw() { device_frame_counts().redraw = true; }

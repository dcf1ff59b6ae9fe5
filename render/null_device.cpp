// The null device: a frame thread that runs the callbacks at the display's
// pace against the null back end or the one given; nothing is drawn, so
// every frame runs whole.
#include <thread>

#include "platform/clock.h"
#include "render/frame_pacing.h"
#include "render/null_backend.h"

namespace {

std::mutex device_lock;  // guards stop_requested
std::condition_variable device_wake;
bool stop_requested = false;
std::atomic<bool> running{false};
std::thread frame_thread;  // main thread
null_render_backend nothing;

void call(void (*f)()) {
  if (f) f();
}

void run_frames(render_callbacks cb, render_backend* backend, std::chrono::nanoseconds period) {
  render_attach(backend);
  frame_counts& counts = device_frame_counts();
  counts.tick = clock_read_tick();
  call(cb.start_up);
  frame_pacer pacer(period);
  for (;;) {
    counts.tick = clock_read_tick();
    counts.redraw = false;
    call(cb.world_update);
    call(cb.shadow_draw);
    call(cb.main_draw);
    call(cb.optional_step);
    if (cb.mouse_position) {
      int32_t x = 0, y = 0;
      cb.mouse_position(&x, &y);
    }
    ++counts.run;
    ++counts.drawn;
    if (!pacer.wait(device_lock, device_wake, stop_requested)) break;
  }
  call(cb.stop);
  running = false;
}

}  // namespace

int null_device_start(const render_callbacks& callbacks, const render_start_options& options) {
  if (frame_thread.joinable()) return 0;
  {
    std::lock_guard<std::mutex> g(device_lock);
    stop_requested = false;
  }
  device_frame_counts().run = 0;
  device_frame_counts().drawn = 0;
  running = true;
  render_backend* b = options.backend ? options.backend : &nothing;
  frame_thread = std::thread(run_frames, callbacks, b, frame_period(0));
  return 0;
}

void null_device_stop() {
  if (!frame_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> g(device_lock);
    stop_requested = true;
  }
  device_wake.notify_all();
  frame_thread.join();
  render_attach(nullptr);
}

bool null_device_running() { return running; }

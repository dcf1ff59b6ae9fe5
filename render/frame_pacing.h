// What the devices share: the pace of their frames, the choice of the
// frames that draw, and the quiet mode of a frame that does not.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "render/render_ops.h"

// Render thread: while on, clears and draws reach no back end (the digest
// still takes them in).
void render_set_frame_quiet(bool on);
bool render_frame_quiet();

// The period of one frame at a refresh in millihertz (0: 60 Hz).
std::chrono::nanoseconds frame_period(uint32_t refresh_millihertz);

// The next frame's start: one period after the last; a late frame is not
// caught up.
class frame_pacer {
 public:
  explicit frame_pacer(std::chrono::nanoseconds period) : period_(period) {}
  // Waits for the next frame's start; false when stop was raised first.
  bool wait(std::mutex& m, std::condition_variable& wake, const bool& stop);
 private:
  std::chrono::nanoseconds period_;
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
};

// Whether a frame draws: the first does, and so does one after a frame
// that asked something else of the renderer than the frame before it, made
// or changed a resource, or animated a value; or when forced (a resize, a
// redraw request).
class frame_repeats {
 public:
  bool draws(bool forced) const { return forced || !repeat_; }
  void after(const render_frame_digest& d) {
    repeat_ = known_ && d.digest == last_ && !d.resources_changed && !d.animated;
    last_ = d.digest;
    known_ = true;
  }
 private:
  bool known_ = false, repeat_ = false;
  uint64_t last_ = 0;
};

// What every device keeps of its frames: the counts of render_frames_run
// and render_frames_drawn, the tick of render_frame_tick and the raised
// render_request_redraw.
struct frame_counts {
  std::atomic<uint64_t> run{0}, drawn{0};
  std::atomic<uint32_t> tick{0};
  std::atomic<bool> redraw{false};
};
frame_counts& device_frame_counts();

// The devices behind render_start (each: 0 or -1; stop waits for the end).
int gl_device_start(const render_callbacks& callbacks, const render_start_options& options);
void gl_device_stop();
bool gl_device_running();
int null_device_start(const render_callbacks& callbacks, const render_start_options& options);
void null_device_stop();
bool null_device_running();

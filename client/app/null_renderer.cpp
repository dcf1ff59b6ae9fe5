// The frame thread of the null renderer.
#include "client/app/null_renderer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "core/thread_owner.h"

namespace {

constexpr auto frame_period = std::chrono::microseconds(16667);

checked_mutex renderer_lock;
std::condition_variable_any renderer_wake;
bool stop_requested KEROVA_GUARDED_BY(renderer_lock) = false;
std::thread renderer_thread KEROVA_GUARDED_BY(renderer_lock);
std::atomic<uint64_t> frames{0};

void call(void (*f)()) {
  if (f) f();
}

void run_frames(frame_callbacks cb) {
  call(cb.start_up);
  auto next = std::chrono::steady_clock::now();
  checked_lock g(renderer_lock);
  while (!stop_requested) {
    g.unlock();
    call(cb.world_update);
    call(cb.shadow_drawing);
    call(cb.main_drawing);
    call(cb.after_passes);
    call(cb.pointer_position);
    frames++;
    g.lock();
    next += frame_period;
    auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;  // a late frame is not caught up
    while (!stop_requested)
      if (renderer_wake.wait_until(g, next) == std::cv_status::timeout) break;
  }
  g.unlock();
  call(cb.stop);
}

}  // namespace

int start_null_renderer(const frame_callbacks& callbacks) {
  checked_lock g(renderer_lock);
  if (renderer_thread.joinable()) return -1;
  stop_requested = false;
  renderer_thread = std::thread(run_frames, callbacks);
  return 0;
}

void release_null_renderer() {
  std::thread t;
  {
    checked_lock g(renderer_lock);
    stop_requested = true;
    t = std::move(renderer_thread);
  }
  renderer_wake.notify_all();
  if (t.joinable()) t.join();
}

uint64_t null_renderer_frames() { return frames; }

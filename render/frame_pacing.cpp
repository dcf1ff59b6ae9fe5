#include "render/frame_pacing.h"

std::chrono::nanoseconds frame_period(uint32_t refresh_millihertz) {
  // Refreshes outside 20..500 Hz are taken for unknown.
  if (refresh_millihertz < 20000 || refresh_millihertz > 500000) refresh_millihertz = 60000;
  return std::chrono::nanoseconds(uint64_t(1000000000000ull) / refresh_millihertz);
}

bool frame_pacer::wait(std::mutex& m, std::condition_variable& wake, const bool& stop) {
  next_ += period_;
  auto now = std::chrono::steady_clock::now();
  if (next_ < now) next_ = now;
  std::unique_lock<std::mutex> g(m);
  return !wake.wait_until(g, next_, [&] { return stop; });
}

frame_counts& device_frame_counts() {
  static frame_counts counts;
  return counts;
}


// The timer period the transport asks for. Linux sleeps are already precise
// far below a millisecond, so a period is accepted (1 ms to 1,000,000 ms, the
// range a timer can serve) and stored for the callers that read it back;
// the power throttling maps to the timer slack of the calling thread, which
// the threads it starts afterwards inherit.
#include <mutex>

#include "core/os_services.h"
#include "core/trace.h"
#include "platform/scheduling.h"

namespace {
std::mutex timer_lock;  // guards the two values below; a leaf
bool timer_started = false;
int timer_period = 0;
}  // namespace

int set_process_power_throttling(bool on) { return set_precise_timers(on); }

int set_high_performance_process(int milliseconds) {
  std::lock_guard<std::mutex> guard(timer_lock);
  if (!timer_started) {
    timer_started = true;
    int rc = set_process_power_throttling(true);
    trace_printf("info: set_high_performance_process() rc = %d\n", rc);
  } else {
    timer_period = 0;  // the previous period ends first
  }
  if (milliseconds < 1 || milliseconds > 1000000) return -1;
  timer_period = milliseconds;
  return 0;
}

int get_timer_period() {
  std::lock_guard<std::mutex> guard(timer_lock);
  return timer_period;
}

// The main window's timers: each fires kind 15 to the client's event
// procedure every period until it is killed. Like the window system's own
// timers they never pile up: a late pump gives one event, and the next
// period counts from then.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "core/thread_owner.h"
#include "gui/toolkit_state.h"
#include "gui/window_procedures.h"

namespace {

struct main_timer {
  uint32_t period = 0;
  uint64_t due = 0;
};

// Any thread arms or kills; the main thread fires. Never held across the
// client's procedure.
checked_mutex timers_lock;
std::map<uint32_t, main_timer> timers KEROVA_GUARDED_BY(timers_lock);

}  // namespace

void set_main_window_timer(uint32_t id, uint32_t period_ms) {
  {
    checked_lock lock(timers_lock);
    // A period of 0 ticks as fast as the loop turns, as the system's minimum does.
    timers[id] = {std::max<uint32_t>(period_ms, 1), gui_now_ms() + std::max<uint32_t>(period_ms, 1)};
  }
  // A sleeping loop recounts its wait.
  wsys_wake();
}

void kill_main_window_timer(uint32_t id) {
  checked_lock lock(timers_lock);
  timers.erase(id);
}

int run_main_window_timers() {
  const uint64_t now = gui_now_ms();
  std::vector<uint32_t> due;
  {
    checked_lock lock(timers_lock);
    for (auto& [id, t] : timers)
      if (t.due <= now) {
        due.push_back(id);
        t.due = now + t.period;
      }
  }
  int fired = 0;
  for (uint32_t id : due) {
    {
      // Killed by an event of an earlier timer of this round: no event.
      checked_lock lock(timers_lock);
      if (timers.find(id) == timers.end()) continue;
    }
    main_event e{};
    e.kind = MAIN_EVENT_TIMER;
    send_main_event(e);
    fired++;
  }
  return fired;
}

int64_t main_window_timer_wait(int64_t limit_ms) {
  const uint64_t now = gui_now_ms();
  checked_lock lock(timers_lock);
  for (const auto& [id, t] : timers)
    limit_ms = std::min<int64_t>(limit_ms, t.due > now ? static_cast<int64_t>(t.due - now) : 0);
  return limit_ms;
}

void reset_main_window_timers() {
  checked_lock lock(timers_lock);
  timers.clear();
}

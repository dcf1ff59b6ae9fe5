#include "client/channels/script_settings.h"

#include <cmath>
#include <cstring>

#include "client/world/command_queues.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "gui/client_input.h"

std::atomic<bool> control_keys_enabled{false};
std::atomic<bool> camera_focus_check_enabled{false};

namespace {

checked_mutex control_keys_lock;
uint8_t control_keys_object[8] KEROVA_GUARDED_BY(control_keys_lock) = {};

}  // namespace

// The shooting range of the combat mode (a float at 4).
int treat_event_arm_range(uint8_t ch, int32_t session, std::span<const uint8_t> job) {
  float range;
  std::memcpy(&range, job.data() + 4, 4);
  if (!std::isfinite(range)) {
    trace_printf("channel=%u  session=%d : error: arm range not a number - ignored\n", unsigned(ch),
                 session);
    return 0;
  }
  set_arm_range(range);
  return 0;
}

// The object the walk keys go to while the avatar sits (8 bytes at 4).
int treat_event_enable_control_keys(uint8_t, int32_t, std::span<const uint8_t> job) {
  {
    checked_lock hold(control_keys_lock);
    std::memcpy(control_keys_object, job.data() + 4, 8);
  }
  control_keys_enabled = true;
  return 0;
}

int treat_event_enable_camera_focus_check(uint8_t ch, int32_t session, std::span<const uint8_t> job) {
  queue_world_job(ch, session, job);
  return 0;
}

int treat_event_play_sound(uint8_t ch, int32_t session, std::span<const uint8_t> job) {
  queue_world_job(ch, session, job);
  return 0;
}

bool control_keys_target(uint8_t target[8]) {
  if (!control_keys_enabled) return false;
  checked_lock hold(control_keys_lock);
  std::memcpy(target, control_keys_object, 8);
  return true;
}

void clear_control_keys() { control_keys_enabled = false; }

void stop_camera_focus_check_for_slot(uint32_t) {}

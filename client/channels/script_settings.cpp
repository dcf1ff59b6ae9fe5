#include "client/channels/script_settings.h"

#include <cmath>
#include <cstring>

#include "core/little_endian.h"
#include "core/locked_queue.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "gui/client_input.h"
#include "platform/clock.h"
#include "render/render_ops.h"

std::atomic<bool> control_keys_enabled{false};
std::atomic<bool> camera_focus_check_enabled{false};

namespace {

checked_mutex control_keys_lock;
uint8_t control_keys_object[8] KEROVA_GUARDED_BY(control_keys_lock) = {};

checked_mutex camera_focus_lock;
camera_focus_check focus_check KEROVA_GUARDED_BY(camera_focus_lock);

uint32_t frame_or_steady_tick() { return render_running() ? render_frame_tick() : clock_read_tick(); }

locked_queue<sound_request>& sound_queue() {
  static locked_queue<sound_request> q({sound_queue_max, queue_full::drop_oldest});
  return q;
}

}  // namespace

uint32_t (*camera_focus_clock)() = frame_or_steady_tick;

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

// 4 u32 object id, 8 u32 item number, 12 u8 target present, 13 u16 avatar,
// 15 u32 bone, 19 u32 worn slot.
int treat_event_enable_camera_focus_check(uint8_t, int32_t, std::span<const uint8_t> job) {
  checked_lock hold(camera_focus_lock);
  if (job[12] == 0) {
    camera_focus_check_enabled = false;
    return 0;
  }
  focus_check.target_avatar = load_u16(job.data() + 13);
  focus_check.bone = load_u32(job.data() + 15);
  std::memcpy(focus_check.script, job.data() + 4, 8);
  focus_check.worn_slot = load_u32(job.data() + 19);
  focus_check.start_tick = camera_focus_clock();
  camera_focus_check_enabled = true;
  return 0;
}

// 4 u32 object id, 8 the 20-byte sound record.
int treat_event_play_sound(uint8_t, int32_t, std::span<const uint8_t> job) {
  sound_request r;
  r.object_id = load_u32(job.data() + 4);
  std::memcpy(r.sound.data(), job.data() + 8, sound_field_size);
  push_sound_request(r);
  return 0;
}

bool control_keys_target(uint8_t target[8]) {
  if (!control_keys_enabled) return false;
  checked_lock hold(control_keys_lock);
  std::memcpy(target, control_keys_object, 8);
  return true;
}

void clear_control_keys() { control_keys_enabled = false; }

std::optional<camera_focus_check> camera_focus_check_snapshot() {
  if (!camera_focus_check_enabled) return std::nullopt;
  checked_lock hold(camera_focus_lock);
  // Read again under the lock: a handler may have ended the check between.
  if (!camera_focus_check_enabled) return std::nullopt;
  return focus_check;
}

void stop_camera_focus_check_for_slot(uint32_t worn_slot) {
  checked_lock hold(camera_focus_lock);
  if (camera_focus_check_enabled && focus_check.worn_slot == worn_slot) camera_focus_check_enabled = false;
}

void push_sound_request(const sound_request& request) { (void)sound_queue().push(request); }

std::optional<sound_request> pop_sound_request() { return sound_queue().try_take(); }

size_t sound_request_count() { return sound_queue().size(); }

void clear_sound_requests() { sound_queue().clear(); }

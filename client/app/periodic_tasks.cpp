// The state timer's cache expiry and notification slots, push to talk.
#include "client/app/periodic_tasks.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "client/app/client_settings.h"
#include "client/app/user_port.h"
#include "client/session/capture_seams.h"
#include "client/ui/basic_info_cache.h"
#include "platform/clock.h"

namespace {

checked_mutex notification_lock;
notification_slot slots[notification_slot_count] KEROVA_GUARDED_BY(notification_lock);
// Set by a start: the timer has work until every slot is idle again.
std::atomic<bool> slots_changed{false};

// Main thread (the keys); atomics so that the voice part may read the stop.
std::atomic<bool> press_seen{false};
std::atomic<uint32_t> last_press{0};
std::atomic<uint32_t> auto_stop{0};

constexpr uint32_t hands_free_guard_ms = 1000;
constexpr uint32_t hands_free_stop_ms = 1800000;  // 30 minutes
constexpr uint32_t push_repeat_guard_ms = 250;
constexpr uint32_t push_stop_ms = 300000;  // 5 minutes

bool press_guard_passed(uint32_t now, uint32_t guard) {
  return !press_seen || now - last_press.load() > guard;
}

void note_press(uint32_t now) {
  last_press = now;
  press_seen = true;
}

}  // namespace

void expire_cache_entries_a() { expire_avatar_info_entries(clock_read_tick()); }
void expire_cache_entries_b() { expire_user_info_entries(clock_read_tick()); }

bool get_avatar_basic_info(uint16_t avatar_id, uint8_t user_id[16], uint8_t info[104]) {
  std::optional<avatar_info_entry> e = find_avatar_info(avatar_id);
  if (!e || e->mask != 0) {
    std::memset(user_id, 0, 16);
    std::memset(info, 0, basic_info_size);
    return false;
  }
  std::memcpy(user_id, e->user_id.data(), 16);
  std::memcpy(info, e->info.data(), basic_info_size);
  return true;
}

void reset_timed_caches() { reset_basic_info_caches(); }

bool start_notification_slot(int32_t slot, std::span<const uint8_t> content) {
  if (slot < 0 || slot >= notification_slot_count) return false;
  {
    checked_lock g(notification_lock);
    notification_slot& s = slots[slot];
    std::memset(s.content, 0, sizeof s.content);
    std::memcpy(s.content, content.data(), std::min(content.size(), sizeof s.content));
    s.phase = 1;
    s.countdown = notification_phase_seconds[1];
  }
  slots_changed = true;
  return true;
}

notification_slot notification_slot_state(int32_t slot) {
  checked_lock g(notification_lock);
  if (slot < 0 || slot >= notification_slot_count) return {};
  return slots[slot];
}

void step_notification_slots() {
  if (!slots_changed) return;
  int32_t posts[notification_slot_count][2];
  int n = 0;
  bool busy = false;
  {
    checked_lock g(notification_lock);
    for (int32_t i = 0; i < notification_slot_count; ++i) {
      notification_slot& s = slots[i];
      if (s.phase == 0) continue;
      if (--s.countdown <= 0) {
        if (s.phase >= 3) {
          s.phase = 0;
          s.countdown = 0;
        } else {
          ++s.phase;
          s.countdown = notification_phase_seconds[s.phase];
          posts[n][0] = notification_dialog_first + i;
          posts[n][1] = int32_t(s.phase);
          ++n;
        }
      }
      if (s.phase != 0) busy = true;
    }
    // A start after the lock was left sets the flag again.
    if (!busy) slots_changed = false;
  }
  for (int i = 0; i < n; ++i) current_user_port().post_to_dialog(posts[i][0], posts[i][1]);
}

void reset_notification_slots() {
  checked_lock g(notification_lock);
  for (notification_slot& s : slots) s = notification_slot{};
  slots_changed = false;
}

void handle_push_to_talk(bool pressed) {
  const uint32_t now = clock_read_tick();
  if (setting_byte(client_setting::mic_free_hands) != 0) {
    if (!pressed) {
      // The next press toggles whatever the time.
      last_press = now - 5000;
      return;
    }
    if (press_guard_passed(now, hands_free_guard_ms)) {
      note_press(now);
      auto_stop = now + hands_free_stop_ms;
      if (microphone_running()) {
        micro_stop_and_close();
      } else {
        (void)micro_open_and_start();
      }
    } else {
      note_press(now);  // the key's repeat: held, not pressed again
    }
    return;
  }
  if (pressed) {
    if (press_guard_passed(now, push_repeat_guard_ms)) auto_stop = now + push_stop_ms;
    note_press(now);
    if (!microphone_running()) (void)micro_open_and_start();
  } else if (microphone_running()) {
    micro_stop_and_close();
  }
}

uint32_t push_to_talk_auto_stop() { return auto_stop; }

void stop_voice_capture() {
  // The microphone steps take the voice lock themselves.
  if (!voice_encoder_present()) return;
  if (capture_devices.destroy_voice_encoder) capture_devices.destroy_voice_encoder();
  micro_stop_and_close();
  set_voice_encoder_present(false);
}

void reset_push_to_talk_for_tests() {
  press_seen = false;
  last_press = 0;
  auto_stop = 0;
}

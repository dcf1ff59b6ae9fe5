// The client's housekeeping in the world: the state timer expires the
// basic-info caches and moves the three notification slots on; the Space
// key drives the microphone (push to talk, or hands-free as a toggle); the
// world reset stops the voice capture.
//
// Threads: the state timer, the keys and the world reset run on the main
// thread; the caches have their locks (client/ui/basic_info_cache.h), the
// notification slots theirs (windows and channel threads start slots), the
// microphone the voice lock of client/session/capture_seams.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The state timer, each tick of state 16: due entries of the caches by
// avatar id (a) and by user id (b) leave.
void expire_cache_entries_a();
void expire_cache_entries_b();
// True with the user id and the 104-byte info when a complete entry of the
// avatar exists; false and zeros otherwise.
bool get_avatar_basic_info(uint16_t avatar_id, uint8_t user_id[16], uint8_t info[104]);
// The world start: both caches and their queues empty, expiry on.
void reset_timed_caches();

// Notification slots: window 4100 + i shows slot i. A starter fills the
// slot and puts it in phase 1 (2 s); the state timer moves it through
// phase 2 (30 s) and phase 3 (3 s) back to idle, posting each new phase.
inline constexpr int32_t notification_slot_count = 3;
inline constexpr int32_t notification_dialog_first = 4100;
inline constexpr size_t notification_content_size = 68;
struct notification_slot {
  uint32_t phase = 0;      // 0 idle, 1, 2, 3
  int32_t countdown = 0;   // seconds (state-timer ticks)
  uint8_t content[notification_content_size] = {};
};
static_assert(sizeof(notification_slot) == 76);
inline constexpr int32_t notification_phase_seconds[4] = {0, 2, 30, 3};

// Fills slot (0..2) and starts phase 1; false for another slot number.
bool start_notification_slot(int32_t slot, std::span<const uint8_t> content);
notification_slot notification_slot_state(int32_t slot);
// Each tick of state 16, once a slot was started.
void step_notification_slots();
void reset_notification_slots();

// Space pressed or released; now is read from the tick clock.
void handle_push_to_talk(bool pressed);
// When the microphone started by the key is stopped by the voice part.
uint32_t push_to_talk_auto_stop();
// The world reset: the voice encoder gone, the microphone stopped and closed.
void stop_voice_capture();

// Tests: no press seen, no automatic stop.
void reset_push_to_talk_for_tests();

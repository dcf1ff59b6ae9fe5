// What scripts in objects change in this client through channel 6: the
// shooting range, the walk keys sent to a seat's script, the camera-focus
// check and the sounds to play. The handlers only store; the frame steps
// and the input handling act on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

int treat_event_arm_range(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_enable_control_keys(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_enable_camera_focus_check(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_play_sound(uint8_t ch, int32_t session, std::span<const uint8_t> job);

// Control keys: set by EVENT_TYPE_ENABLE_CONTROL_KEYS with the object the
// keys go to, cleared when the avatar stands up and when the server
// connection is lost. Read by the main thread's walk keys.
extern std::atomic<bool> control_keys_enabled;
// The 8-byte target when enabled; false when not.
bool control_keys_target(uint8_t target[8]);
void clear_control_keys();

// Cleared when the server connection is lost and when the watched worn
// object is taken off.
extern std::atomic<bool> camera_focus_check_enabled;
// Taking off the worn object of a slot ends a camera-focus check that
// watches it.
void stop_camera_focus_check_for_slot(uint32_t worn_slot);

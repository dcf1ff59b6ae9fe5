// What scripts in objects change in this client through channel 6: the
// shooting range, the walk keys sent to a seat's script, the camera-focus
// check and the sounds to play. The handlers only store; the frame steps
// and the input handling act on it.
//
// Threads: the handlers run on the cnet6 thread; the walk keys and the
// mouse step read on the main thread, the camera focus step and the sound
// mixer on the render thread. control_keys_lock, camera_focus_lock and the
// sound queue's own lock are leaves.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// ---- The camera-focus check -------------------------------------------------

// Cleared when the server connection is lost and when the watched worn
// object is taken off; the other fields stay for the next check.
extern std::atomic<bool> camera_focus_check_enabled;

// The check as EVENT_TYPE_ENABLE_CAMERA_FOCUS_CHECK last set it.
struct camera_focus_check {
  uint16_t target_avatar = 0;
  uint32_t bone = 0;
  uint8_t script[8] = {};  // u32 object id, u32 item number
  uint32_t worn_slot = 0;
  uint32_t start_tick = 0;  // the frame tick when it was enabled (ms)
};
// The camera focus step's copy, taken under the check's lock; empty while
// no check runs.
std::optional<camera_focus_check> camera_focus_check_snapshot();
// Taking off the worn object of a slot ends a camera-focus check that
// watches it.
void stop_camera_focus_check_for_slot(uint32_t worn_slot);
// Where the start tick comes from: the frame tick of the render thread
// while a renderer runs, else the millisecond tick count. Tests replace it.
extern uint32_t (*camera_focus_clock)();

// ---- The sounds scripts play ------------------------------------------------

// {16-byte sound signature, u16 radius, u8 volume, u8 0}, as scripts send it.
inline constexpr size_t sound_field_size = 20;
struct sound_request {
  uint32_t object_id = 0;
  std::array<uint8_t, sound_field_size> sound{};
};
// The queue keeps at most this many; past it the oldest goes first (a
// mixer that falls behind plays the latest sounds).
inline constexpr size_t sound_queue_max = 1024;
// Appends at the tail, in the order of the events.
void push_sound_request(const sound_request& request);
// The sound mixer's take: the oldest request, or nothing.
std::optional<sound_request> pop_sound_request();
size_t sound_request_count();
// The world start empties the queue.
void clear_sound_requests();

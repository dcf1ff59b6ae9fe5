// The avatar window's list records: where each avatar around is and when
// one is gone. The render layer's motion table posts them on the render
// thread (the chat client: on its world step); the People window (dialog
// 5) takes them all on the window message 0x418 with parameter 100, which
// the first post after a drain sends, and every 1024th post after it while
// the window has not drained.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Only the global form: the client core keeps a world_position of its own.
struct global_position;

enum avatar_list_kind : uint32_t {
  AVATAR_LIST_POSITION = 0,
  AVATAR_LIST_GONE = 1,
  AVATAR_LIST_OWN_POSITION = 2,  // the own avatar's new state (the own-move step)
};

struct avatar_list_record {
  uint32_t kind = AVATAR_LIST_POSITION;
  uint16_t avatar_id = 0;
  std::array<uint8_t, 14> position{};  // kinds 0, 2: packed position (12 bytes) and u16 heading
};

// The People window's wake-up: message 0x418 with parameter 100.
inline constexpr int32_t AVATAR_LIST_MESSAGE = 0x418;
inline constexpr int32_t AVATAR_LIST_DRAIN_CODE = 100;
inline constexpr int32_t AVATAR_LIST_RESET_CODE = 300;
inline constexpr uint32_t AVATAR_LIST_WAKE_EVERY = 1024;
// A window that never drains (the chat client has none) keeps the queue
// from growing past this many records plus one per avatar: each avatar's
// older records are dropped, its latest says all the window needs.
inline constexpr size_t AVATAR_LIST_COMPACT_AT = 4096;

void post_avatar_list_position(const uint8_t position_and_heading[14], uint16_t avatar_id);
void post_avatar_list_gone(uint16_t avatar_id);
// The own position notice: a kind-2 record {packed position, u16 heading}
// each time the own avatar's state changes, so that the window follows the
// distances from it.
void post_avatar_list_own_position(const uint8_t position_and_heading[14], uint16_t own_id);
// The avatar table's notice that the motion table let the avatar go:
// avatar message kind 1, no payload.
void post_avatar_timed_out(uint16_t avatar_id);
// The window's take: every record, oldest first; the post counter back to 0.
std::vector<avatar_list_record> take_avatar_list_records();
// The client reset: the queue emptied, the counter 0, code 300 to the window.
void reset_avatar_list();
// How the posts reach the window (set by the client's wiring; null: not told).
extern void (*avatar_list_wake)(int32_t code);
// Records pushed since the last take (tests, traces).
uint32_t avatar_list_post_count();
size_t avatar_list_queue_length();

// The whole centimetres between two positions: x and z the short way round
// the 2^24 mm ring, y plain, truncated toward zero.
int32_t global_position_distance_cm(const global_position& a, const global_position& b);
// The same between two packed positions (12 bytes each, as the records hold them).
int32_t packed_position_distance_cm(const uint8_t a[12], const uint8_t b[12]);

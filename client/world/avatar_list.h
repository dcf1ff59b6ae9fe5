// The avatar window's list records: where each avatar around is and when
// one is gone. The render layer's motion table posts them on the render
// thread (the chat client: on its world step); the People window (dialog
// 5) takes them all on the window message 0x418 with parameter 100, which
// the first post after a drain sends, and every 1024th post after it while
// the window has not drained.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

enum avatar_list_kind : uint32_t {
  AVATAR_LIST_POSITION = 0,
  AVATAR_LIST_GONE = 1,
};

struct avatar_list_record {
  uint32_t kind = AVATAR_LIST_POSITION;
  uint16_t avatar_id = 0;
  std::array<uint8_t, 14> position{};  // kind 0: packed position (12 bytes) and u16 heading
};

// The People window's wake-up: message 0x418 with parameter 100.
inline constexpr int32_t AVATAR_LIST_MESSAGE = 0x418;
inline constexpr int32_t AVATAR_LIST_DRAIN_CODE = 100;
inline constexpr int32_t AVATAR_LIST_RESET_CODE = 300;

void post_avatar_list_position(const uint8_t position_and_heading[14], uint16_t avatar_id);
void post_avatar_list_gone(uint16_t avatar_id);
// The window's take: every record, oldest first; the post counter back to 0.
std::vector<avatar_list_record> take_avatar_list_records();
// The client reset: the queue emptied, the counter 0, code 300 to the window.
void reset_avatar_list();
// How the posts reach the window (set by the client's wiring; null: not told).
extern void (*avatar_list_wake)(int32_t code);

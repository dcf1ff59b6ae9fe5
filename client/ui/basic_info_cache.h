// The two caches of users' 104-byte basic info records: by avatar id (the
// avatars around) and by user id (everyone a window names), each a map
// under its own lock. An entry's notification mask names who asked for it
// before the reply came; a reply for a present entry notifies them (all of
// them when none is named) and clears the mask, a reply for an absent one
// is only kept. Lock order: avatar_info_lock before user_info_lock (the own
// record takes both); nothing else is taken under them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/thread_owner.h"

inline constexpr size_t basic_info_size = 104;
using basic_info = std::array<uint8_t, basic_info_size>;
using user_id_bytes = std::array<uint8_t, 16>;

// Mask bits.
enum basic_info_holder : uint32_t {
  INFO_FOR_PEOPLE = 1,        // {3, avatar, info, user id} on the People queue
  INFO_FOR_CONVERSATION = 2,  // 1,000,000 + avatar id to the Conversation window
  INFO_FOR_WORLD = 4,         // avatar message kind 2 for the render thread
  INFO_FOR_ALL = 7,
};

struct avatar_info_entry {
  uint32_t mask = 0;
  uint8_t gender = 0;
  user_id_bytes user_id{};
  basic_info info{};
};
struct user_info_entry {
  uint32_t mask = 0;
  basic_info info{};
  uint32_t version = 0;
};

// A window asks for an avatar's record before it is known: the bits join
// the entry's mask (an entry with zero info is made when there is none).
void mark_avatar_info_wanted(uint16_t avatar_id, uint32_t bits);
void mark_user_info_wanted(const uint8_t user_id[16], uint32_t bits);

void store_avatar_basic_info(uint16_t avatar_id, uint8_t gender, const uint8_t user_id[16],
                             const uint8_t info[basic_info_size]);
void update_user_info_cache(const uint8_t info[basic_info_size], const uint8_t user_id[16]);
// The own record, into both caches under both locks.
void store_my_basic_info(uint16_t avatar_id, uint8_t gender, const uint8_t user_id[16],
                         const uint8_t info[basic_info_size]);

std::optional<avatar_info_entry> find_avatar_info(uint16_t avatar_id);
std::optional<user_info_entry> find_user_info(const uint8_t user_id[16]);
void clear_basic_info_caches();

// A window asks for a user's name (window_flags not 0): a known user wakes
// it at once, an unknown one is asked of the server once, and the answer
// wakes every window that asked meanwhile.
void request_user_basic_info(const uint8_t user_id[16], uint32_t window_flags);
// True with the info when the user is known and nothing is pending; else
// false and zeros.
bool get_cached_user_info(const uint8_t user_id[16], uint8_t out[basic_info_size]);

// The user-id holders are the windows that list users; they are told
// through this hook (none until they exist): the mask, the user id, the info.
extern void (*notify_user_info_windows)(uint32_t mask, const uint8_t user_id[16],
                                        const uint8_t info[basic_info_size]);

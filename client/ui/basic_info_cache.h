// The two caches of users' 104-byte basic info records: by avatar id (the
// avatars around) and by user id (everyone a window names), each a map
// under its own lock. An entry's notification mask names who asked for it
// before the reply came; a reply for a present entry notifies them (all of
// them when none is named) and clears the mask, a reply for an absent one
// is only kept. Lock order: avatar_info_lock before user_info_lock (the own
// record takes both); nothing else is taken under them (the windows are
// told after the lock is released).
//
// Every new entry gets a deadline two hours ahead (tick counts, compared
// across the wrap); the state timer's expiry steps drop the due ones while
// the caches are enabled (from the world start on). A user entry changed
// since it was queued is queued again instead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/thread_owner.h"
#include "core/user_name.h"  // format_user_name of a 104-byte basic info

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
// The windows that name users by user id, as the flags they ask with.
enum user_info_window : uint32_t {
  USER_INFO_EDIT_OBJECT = 0x008,   // 200 to dialog 7
  USER_INFO_LIST_OBJECTS = 0x010,  // 200 to dialog 9
  USER_INFO_LIGHTS = 0x020,        // the Active Lights list refreshed
  USER_INFO_PARTICLES = 0x040,     // the Active Particles list
  USER_INFO_SOUNDS = 0x080,        // the Active Sounds list
  USER_INFO_MY_MONEY = 0x100,      // 200 to My Money once, until it redrew
  USER_INFO_PURCHASE = 0x200,      // 1000 to the purchase windows in use
  USER_INFO_ALL_WINDOWS = 0x3F8,
};
struct user_info_entry {
  uint32_t pending_windows = 0;  // 0 once the info is known
  basic_info info{};
  uint32_t stamp = 0;  // from a global counter, +1 at every change
};

// Two hours: the life of an entry after its last change.
inline constexpr uint32_t basic_info_lifetime_ms = 7200000;
// A deadline has passed when now - deadline (unsigned) is below ten days.
inline constexpr uint32_t basic_info_due_window_ms = 864000000;
inline bool basic_info_deadline_passed(uint32_t now, uint32_t deadline) {
  return now - deadline < basic_info_due_window_ms;
}

// A window asks for an avatar's record before it is known: the bits join
// the entry's mask (an entry with zero info is made when there is none).
void mark_avatar_info_wanted(uint16_t avatar_id, uint32_t bits);
void mark_user_info_wanted(const uint8_t user_id[16], uint32_t bits);

// A window or the avatar table (INFO_FOR_WORLD) wants an avatar's record:
// true with the entry when it is known (nothing pending); otherwise the
// bits join the entry's mask, the server is asked once
// (REQUEST_TYPE_GET_AVATAR_BASIC_INFO on channel 4) and the reply notifies
// them. Found, pending or new is decided and recorded under one hold of
// the lock, so askers on several threads send one request between them.
// Bits 0 asks nothing.
bool request_avatar_info(uint16_t avatar_id, uint32_t bits, avatar_info_entry* known = nullptr);

void store_avatar_basic_info(uint16_t avatar_id, uint8_t gender, const uint8_t user_id[16],
                             const uint8_t info[basic_info_size]);
void update_user_info_cache(const uint8_t info[basic_info_size], const uint8_t user_id[16]);
// The own record, into both caches under both locks.
void store_my_basic_info(uint16_t avatar_id, uint8_t gender, const uint8_t user_id[16],
                         const uint8_t info[basic_info_size]);

std::optional<avatar_info_entry> find_avatar_info(uint16_t avatar_id);
std::optional<user_info_entry> find_user_info(const uint8_t user_id[16]);
// Both caches and queues emptied, expiry off (as before the first world start).
void clear_basic_info_caches();

// A window asks for a user's name (window_flags not 0): a known user wakes
// it at once, an unknown one is asked of the server once
// (REQUEST_TYPE_GET_USER_BASIC_INFO on channel 4), and the answer wakes
// every window that asked meanwhile.
void request_user_basic_info(const uint8_t user_id[16], uint32_t window_flags);
// True with the info when the user is known and nothing is pending; else
// false and zeros.
bool get_cached_user_info(const uint8_t user_id[16], uint8_t out[basic_info_size]);

// The windows of the flags are told, bit by bit in flag order. Called
// without the cache locks; the actions only post.
void notify_user_info_windows(uint32_t window_flags, const uint8_t user_id[16],
                              const uint8_t info[basic_info_size]);

// {user id, now + two hours, stamp} on the user expiry queue.
void queue_user_info_expiry(const uint8_t user_id[16], uint32_t stamp);
// The expiry steps at tick now (nothing while the caches are disabled):
// due avatar entries leave; due user entries leave when their stamp is the
// queued one, else they are queued again with their current stamp.
void expire_avatar_info_entries(uint32_t now);
void expire_user_info_entries(uint32_t now);
// The world start: both caches and queues emptied, the caches enabled.
void reset_basic_info_caches();
bool basic_info_caches_enabled();
// Queue lengths (tests, traces).
size_t avatar_info_queue_length();
size_t user_info_queue_length();

// A name block {24 UTF-16 units, u32 number}: the name, followed by the
// number when it is not 0 ("%S%u"); at most 34 characters and a zero.
inline constexpr size_t name_with_number_max = 34;
size_t format_name_with_number(char16_t out[name_with_number_max + 1], const uint8_t block[52]);

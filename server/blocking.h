// Blockings from the user's side: releasing one blocking (channel 2), and
// the domain staff's list of the cheat-outs recorded in their domain
// (channel 4, newest first, one page of up to 1000).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr uint32_t CHEATOUT_PAGE_MAX = 1000;
constexpr size_t CHEATOUT_ENTRY_SIZE = 58;
constexpr size_t CHEATOUT_NAME_CHARACTERS = 23;

// Deletes the user's blocking by the object when there is one and sends the
// user its new blocking list; inside the caller's transaction. true when a
// blocking was deleted.
bool cancel_blocking(uint32_t object_id, const uint8_t signature[16]);

[[nodiscard]] int treat_request_cancel_blocking(std::span<const uint8_t> job, int32_t session,
                                                uint8_t channel);
// The user escapes every blocking at once: each is recorded as a cheat-out
// in the domain of its object, and with the flag set one more in the domain
// of the area the user names.
[[nodiscard]] int treat_request_cheatout(std::span<const uint8_t> job, int32_t session,
                                         uint8_t channel);
[[nodiscard]] int treat_request_get_blockings(std::span<const uint8_t> job, int32_t session,
                                              uint8_t channel);

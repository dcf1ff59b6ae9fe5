// Bans per computer: an administrator (privileged flag 4) sets the ban of
// the computer a user last logged in from, and the allowance of areas that
// computer may still rent, with REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED on
// channel 4. Sessions of a computer whose new ban refuses logins are closed
// at once.
#pragma once

#include <cstdint>
#include <span>

#include "tables/ban_table.h"

// 100-ns units of one day.
constexpr int64_t BAN_DAY_UNITS = 864000000000LL;

// Ban flags.
enum : uint32_t {
  BAN_NO_LOGIN = 1,
  BAN_MUTED = 2,
  BAN_DEAFENED = 4,
  BAN_NO_RENT = 32,
};

// Sets the computer's count of areas it may still rent, when it has an NLQ
// row (false: none, nothing changed); inside the caller's transaction.
bool set_machine_area_allowance(const uint8_t machine[16], int32_t count);

// Every logged-in session of the ban's computer that is not privileged (3
// or 4) takes the ban's flags (0 once it has ended); those whose flags
// refuse the login are closed at once.
void kick_banned_user_sessions(const uint8_t ban[ban_table::row_size]);

[[nodiscard]] int treat_request_set_ban_and_nb_areas_allowed(std::span<const uint8_t> job,
                                                             int32_t session, uint8_t channel);

// Profiles and user information on channel 4: the basic names of an avatar
// or of a user, storing the caller's own profile (with its photo's
// reference), and the profile shown to others with the ban state and the
// land allowance of the user's computer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr size_t PROFILE_INFO_SIZE = 581;
constexpr size_t DISPLAY_PROFILE_SIZE = 707;

[[nodiscard]] int treat_request_get_avatar_basic_info(std::span<const uint8_t> job,
                                                      int32_t session, uint8_t channel);
[[nodiscard]] int treat_request_get_user_basic_info(std::span<const uint8_t> job, int32_t session,
                                                    uint8_t channel);
[[nodiscard]] int treat_request_put_profile_info(std::span<const uint8_t> job, int32_t session,
                                                 uint8_t channel);
[[nodiscard]] int treat_request_get_display_profile(std::span<const uint8_t> job, int32_t session,
                                                    uint8_t channel);

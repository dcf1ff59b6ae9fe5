// The requests that follow an accepted login: the profile when the server's
// copy is older, the roles, the money journal's trim list, and the four
// preferred servers of the response.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "client/app/client_settings.h"

constexpr int32_t default_hearing_distance_mm = 25600;
// The hearing distance: lifted to the largest value by a privilege of PROCEED.
extern int32_t hearing_distance_mm;

// The four u64 ids of RESPONSE offsets 556..587, sorted in descending byte
// order. The SERVER_URL2 list of known servers is not kept yet (its
// channel-7 handler comes with the server lists), so the ids stay zero.
void choose_preferred_servers(std::span<uint8_t, 32> out);

// REQUEST_TYPE_PUT_PROFILE_INFO (581 bytes) from the profile.
void build_profile_info_job(std::span<const uint8_t, user_profile_size> profile,
                            std::span<uint8_t, 581> out);
// Sends the profile on channel 4, after its photo (REQUEST_TYPE_PUT_PHOTO4)
// when the server's is another; a photo missing from the inventory stops it.
void send_profile_to_server(int32_t session, std::span<const uint8_t, user_profile_size> profile);

// REQUEST_TYPE_MONEY_TRIM1 for the current server's pid: up to 100
// entries of 28 bytes from CLI_TRI, newest first. In one transaction.
[[nodiscard]] int build_money_trim_job(const uint8_t pid[8], std::vector<uint8_t>& job);

// The roles request and the money trim after PROCEED (tests may leave the
// trim out), then the appearance through send_appearance_at_login when the
// program has wired it (tests that log in without the program's wiring
// start no appearance threads).
extern bool money_trim_enabled;
void run_login_follow_ups(int32_t session);

// The own look after PROCEED: the shape and skin threads started (the skin
// forced, its deadline now), the animation overrides of the ANIMATIONS rows
// and the worn attachments sent.
void start_appearance_at_login(int32_t session);
extern void (*send_appearance_at_login)(int32_t session);
// REQUEST_TYPE_SET_ANIMATION_OVERRIDE for each override row with a
// signature, then the overrides count as sent. One INVENTORY.DB transaction.
void send_animation_overrides(int32_t session);
// The upload of every worn slot with a signature; none: the attachments
// count as sent.
void send_worn_attachments();

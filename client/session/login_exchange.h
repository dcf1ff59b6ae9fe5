// The client's side of the login on channel 2: the answers to the server's
// replies (the public key, the response under the new session keys), the
// SERVER row of the server, the records of PROCEED (PL_INFO, the link),
// the two upgrade paths of state 11, and the end of a connection while
// logging in. Every handler gets a job whose size the channel thread has
// checked, and returns 0 or -1 (the thread then disconnects the session).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

using job_bytes = std::span<const uint8_t>;

[[nodiscard]] int treat_reply_client_upgrade_needed(uint8_t channel, int32_t session, job_bytes job);
[[nodiscard]] int treat_reply_legacy_server_upgrade_needed(uint8_t channel, int32_t session,
                                                           job_bytes job);
[[nodiscard]] int treat_reply_server_upgrade_needed(uint8_t channel, int32_t session, job_bytes job);
[[nodiscard]] int treat_reply_public_key_needed(uint8_t channel, int32_t session, job_bytes job);
[[nodiscard]] int treat_reply_challenge(uint8_t channel, int32_t session, job_bytes job);
[[nodiscard]] int treat_reply_proceed(uint8_t channel, int32_t session, job_bytes job);
// Channel 7: the server confirms a piece of the own executable.
[[nodiscard]] int treat_reply_put_client_executable(uint8_t channel, int32_t session, job_bytes job);
// Channel 7: a piece of the new client executable.
[[nodiscard]] int treat_reply_get_client_executable2(uint8_t channel, int32_t session,
                                                     job_bytes job);
// The channel-2 thread saw the server connection closed.
void treat_login_connection_closed(uint8_t channel, int32_t session);

// The next piece of the own executable on channel 7; -1 once all is sent.
[[nodiscard]] int send_executable_chunk(int32_t session);

// The upgrade state shared with channel 7.
struct upgrade_progress {
  uint32_t download_size;      // announced size of the new client (0: no download)
  uint32_t download_received;  // bytes of it received
  uint32_t upload_sent;        // bytes of the own executable sent
  uint32_t upload_size;
  uint32_t last_percent;       // the last progress posted to the upgrade window
  bool window_open;
};
upgrade_progress get_upgrade_progress();
// Where send_executable_chunk reads the own executable (tests).
void set_own_executable_for_tests(const char* path);
// Tests: what a complete, verified download does in place of installing
// the new version (nullptr: install it).
void set_downloaded_program_installer_for_tests(int (*install)(std::span<const uint8_t>));

// REQUEST_TYPE_RESPONSE of this client (592 bytes), for the challenge's
// token number and new token. The user's stored data and the connection
// record fill the rest.
void build_login_response(std::span<uint8_t, 592> out);
// The time-zone byte of the response: whole hours east of UTC.
int8_t time_zone_hours(int32_t offset_minutes_east);

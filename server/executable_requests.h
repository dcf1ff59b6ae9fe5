// The program file handed out on channel 7: to clients that must upgrade,
// in pieces of 32 KB or 1 MB, and from a client of a newer version, whose
// upload this server checks and then replaces itself with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

constexpr uint32_t EXECUTABLE_CHUNK = 32768;
constexpr uint32_t EXECUTABLE_PIECE = 1048576;
constexpr uint32_t EXECUTABLE_UPLOAD_MAX = 50000000;

[[nodiscard]] int treat_request_get_client_executable(std::span<const uint8_t> job,
                                                      int32_t session, uint8_t channel);
[[nodiscard]] int treat_request_get_client_executable2(std::span<const uint8_t> job,
                                                       int32_t session, uint8_t channel);
[[nodiscard]] int treat_request_put_client_executable(std::span<const uint8_t> job,
                                                      int32_t session, uint8_t channel);

// The upload session's connection closed: its bytes go, and users who were
// told of the upgrade are told it is cancelled.
void cancel_server_upgrade(int32_t session);

// Tests: the file served in place of the program's own (empty: the
// program's), and what a complete, verified upload does in place of
// writing the new version and restarting (nullptr: the real thing).
void set_served_program_file_for_tests(const std::string& path);
void set_upgrade_install_for_tests(void (*install)(std::span<const uint8_t> file));

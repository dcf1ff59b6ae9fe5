// The list of known servers (SERVER_URL2): the lists clients send back, the
// exchange round number, and the keep-alive round over the world servers.
#pragma once

#include <cstdint>
#include <span>

#include "server/login.h"  // the entry size and the largest list

int treat_request_url_list(std::span<const uint8_t> job, int32_t session, uint8_t channel);
// Round number of the domain-list exchange (channel-7 thread).
extern uint32_t server_list_round;
bool is_recent_round(uint32_t round);
// Opens a connection to host and port and sends one keep-alive job on it.
void ping_server(const char* host, uint16_t port);
// Closes the connection held in connection (when any) and opens one to the
// first address of the host: the new session, also left in connection, or -1.
int reopen_server_connection(int32_t& connection, const char* host, uint16_t port);
// For tests: the keep-alive round starts again.
void reset_keep_alive_round();
// The next domain list asked of that server is a full one.
void clear_server_list_version(const uint8_t checksum[16]);

// Ban lists and users' home servers between servers: sent on the exchange
// connection after the domain list, merged by the newer time stamp.
#pragma once

#include <cstdint>
#include <span>

constexpr uint32_t BAN_LIST_ENTRY_SIZE = 36;
constexpr uint32_t BAN_LIST_MAX_ENTRIES = 10000;
constexpr uint32_t HOME_CHANGE_ENTRY_SIZE = 56;
constexpr uint32_t HOME_CHANGE_MAX_ENTRIES = 1000;

// The ban list and the home-server question on channel 7 of the exchange
// connection (inside the caller's transaction); since: the newest change
// received from that server before.
void send_exchange_requests(int32_t session, uint64_t since);
void send_ban_list(int32_t session);
int treat_request_send_ban_list(std::span<const uint8_t> job, int32_t session, uint8_t channel);
int treat_request_ask_changed_home_servers(std::span<const uint8_t> job, int32_t session,
                                           uint8_t channel);
int treat_reply_changed_home_servers(std::span<const uint8_t> job, int32_t session,
                                     uint8_t channel);
// Whether the session's address is that of a known server record.
bool session_is_known_server(int32_t session);

// The connection to the world server: the record that holds what the link
// named and what the login learnt, and the step that opens the connection
// from the link field and sends the first login request.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "client/session/server_link.h"
#include "client/ui/ui_texts.h"
#include "net/address.h"

// One global record, zeroed at every connection attempt. Fields written by
// the channel-2 thread are written before the jobs that make other threads
// read them are queued; the connection id is atomic because every channel
// thread compares its sessions with it.
struct server_connection_record {
  url_parts parts;  // scheme, host (the resolved address text once resolved), port, path, rest
  net_address peer;
  std::atomic<int32_t> connection_id{-1};
  // Server time minus local time in 100-ns ticks: set by the login, raised
  // (never lowered) by the channel-4 thread, read by the render thread.
  std::atomic<int64_t> clock_offset{0};
  uint8_t user_signature[16];
  char login_path[login_path_size];
  // Written by the login.
  uint16_t own_avatar_id;
  uint8_t new_token[16];
  uint8_t token_number;
  uint32_t local_server_id;
  uint8_t basic_user_info[104];
  uint8_t photo_signature[16];
  uint8_t adult_flag;
  uint8_t domain_flag;
  uint8_t server_name[64];
  uint8_t pid[8];
  uint8_t privileges[8];
  uint32_t current_domain;
  uint16_t avatar_state;
  uint8_t wallpaper[16];
  // The connection was started without the user (a link at start, a move
  // to another server).
  uint8_t started_automatically;
};
extern server_connection_record server_connection;

// Privileged flag 3 of the login reply: the own avatar is invisible to the
// others (not drawn, no collision, push or activity jobs, one move a
// second at most). Set by the login, read by the render thread.
extern std::atomic<bool> own_session_invisible;

// The link field of the Connect window (300 bytes of 8-bit text).
extern std::string connect_link_field;

// How a link that is not valid or a host without an address is told;
// nullptr: a message box. The Connect window on a display shows the text
// in its own window.
extern void (*tell_connect_failure)(ui_text text);

// Set by the Connect window before it connects without the user.
extern bool next_connection_automatic;

// Zeroes the record (the connection id becomes -1).
void reset_server_connection();

// The connection from the link field: the repair attempts, the address,
// state 10, the transport connection and REQUEST_TYPE_CLIENT_LOGIN on
// channel 2. 0, or -1 when the link is not valid or the host has no
// address (the Connect window reports it and the state stays 9).
[[nodiscard]] int connect_to_server_url();

// The session is the server connection.
inline bool is_server_session(int32_t session) {
  return session >= 0 && session == server_connection.connection_id.load();
}

// TCP connections that scripts open to outside hosts: one thread per
// connection, messages framed as a u16 character count and UTF-16LE
// characters, and the received messages queued for the world thread, which
// hands them to the scripts as events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int script_tcp_slot_count = 40;
constexpr int script_tcp_per_domain = 3;
constexpr uint32_t script_tcp_message_limit = 1024;  // characters
// Messages of one connection waiting for the world thread; a peer that sends
// faster than they are taken is disconnected.
constexpr uint32_t script_tcp_waiting_limit = 256;

struct script_tcp_event {
  uint8_t script_id[8];
  uint32_t slot;
  bool disconnected;     // TCP_DISCONNECTED, else TCP_RECEIVED with the message
  std::u16string message;
};

// Opens a connection for the script (closing its previous one); silent when
// the tables are full.
void start_script_tcp_thread(const uint8_t script_id[8], uint32_t domain, const std::string& host,
                             uint16_t port);
// Queues a message on the script's connection; nothing without one.
void queue_script_tcp_message(const uint8_t script_id[8], std::u16string_view message);
// Ends the script's connection; none of its events reaches the script any more.
void close_script_tcp(const uint8_t script_id[8]);
// The events that arrived since the last call, in order (world thread).
void take_script_tcp_events(std::vector<script_tcp_event>& out);
// The oldest event that arrived, taken alone: false when none waits. What
// stays queued is still dropped when its script's connection closes.
bool take_script_tcp_event(script_tcp_event& out);

// The server's stop: ends every connection, as if each script had closed
// its own (no event); each thread releases its slot as it ends.
void close_all_script_tcp();

// Whether a connection may go to the address (16 bytes, IPv4 as
// ::ffff:a.b.c.d): a public host that is none of this host's own interface
// addresses (read now), or one that "script_tcp_allow" names.
bool script_tcp_address_allowed(const uint8_t ip[16]);

// The server's own web port (0: none): on it, and only on it, a script may
// reach this host, whatever the addresses above say (the phone booths).
void set_script_tcp_site_port(uint16_t port);

// Slots holding a connection, released or not (tests, the server's stop).
int script_tcp_slots_busy();
// Events queued for the world thread and not yet taken (tests).
size_t script_tcp_events_waiting();

// The transport: UDP connections with eight channels each, between the
// programs of the system. One network thread per process receives and
// sends every datagram; other threads queue stream data and wake it.
//
// Sessions are the connection slots 0..1023. Channels 0 and 1 give up lost
// frames; channels 2..7 are reliable and ordered.
#pragma once

#include <cstdint>
#include <span>

#include "net/address.h"
#include "net/frames.h"
#include "net/udp_socket.h"

struct net_transport;

// The process's transport (made by init_net).
net_transport& net_process_transport();

// Starts the process's transport on the UDP port (0: the system chooses)
// with both address families: 0, -1 (sockets), -2 (no cache file name) or
// -3 (thread). spill: reliable incoming streams that overflow move into
// spill files instead of being dropped (the client).
[[nodiscard]] int init_net(uint16_t port, bool spill);

// The same for any transport record, in folder, without its thread (tests
// drive run_net_cycle themselves); mode is UDP_IPV6_ONLY, UDP_IPV4_ONLY or
// UDP_BOTH.
[[nodiscard]] int open_transport(net_transport& t, uint16_t port, bool spill, int mode,
                                 const char* folder);
// Starts the network thread of an opened transport: 0 or -3. The thread
// ends when the record is destroyed.
[[nodiscard]] int start_net_thread(net_transport& t);

// While a channel's output is held, data queued on it is not released to
// the sender; the last release lets everything queued meanwhile leave
// together. Releasing more often than holding stops the process.
void hold_channel_output(int ch);
void release_channel_output(int ch);
void hold_channel_output(net_transport& t, int ch);
void release_channel_output(net_transport& t, int ch);

// Opens an outgoing connection of the process's transport: the session, or -1.
[[nodiscard]] int open_connection(const net_address& peer);
// Ends a session (immediate: without the linger).
void disconnect_session(uint32_t session, bool immediate);
// The session is live: frames and jobs pass.
bool is_session_registered(uint32_t session);
// The peer of a session while its slot is in use.
net_address session_peer_address(uint32_t session);
// Job bodies on channel 7 of this session travel in clear (older peers).
void set_channel7_plain(uint32_t session);
void set_channel7_plain(net_transport& t, uint32_t session);

// Incoming connections of the process's transport that have not logged in
// within ms are closed (0, the default: no limit). A server sets it before
// init_net to NET_LOGIN_LIMIT_MS, so that peers which never log in cannot
// keep the slots from those who do: a login takes well under a second.
constexpr uint32_t NET_LOGIN_LIMIT_MS = 15000;
void set_login_limit(uint32_t ms);
// The peer of the session has logged in (or is otherwise admitted).
void mark_session_logged_in(uint32_t session);

// The process stops: incoming frames open no new connection any more.
void refuse_new_connections();
void refuse_new_connections(net_transport& t);
// The process stops: every get_job (waiting or to come) answers a time-out
// at once, so that the channel threads can see their stop and end.
void release_job_readers();
void release_job_readers(net_transport& t);

// Ends the network thread and waits for it (nothing when it does not run):
// no datagram is sent or received any more.
void stop_net_thread(net_transport& t);
void stop_net();

// Wakes the process's network thread.
void wake_net_thread();

// Closes the session after delay_ms once everything queued has left (0: at
// once), and wakes the network thread to see to it.
void schedule_session_close(uint32_t session, uint32_t delay_ms);
// One more than the highest connection slot used so far.
uint32_t connection_slots_used();
// Bytes a channel's outgoing queue of the session can still take (0 when the
// slot is not in use): senders of large optional jobs wait for room.
uint32_t channel_outgoing_room(net_transport& t, uint32_t session, int ch);
uint32_t channel_outgoing_room(uint32_t session, int ch);

// The transport calls the channel threads make, gathered in one record so
// that tests can run the threads over their own queues. The server binds the
// process's transport (server/job_port_net.cpp); nothing else changes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "net/address.h"

// Notices of get_job besides a job.
enum : int {
  JOB_NOTICE_JOB = 0,
  JOB_NOTICE_READY_TO_SEND = 1,
  JOB_NOTICE_DISCONNECTED = 2,
  JOB_NOTICE_CLOSED = 3,
  JOB_NOTICE_TIME_OUT = 4,
};

struct server_job_port {
  // One job or notice of the channel; time_out_ms -1 waits for ever.
  int (*get_job)(uint8_t channel, int32_t& session, std::vector<uint8_t>& job, int32_t time_out_ms);
  void (*put_job)(uint8_t channel, uint32_t session, std::span<const uint8_t> job);
  void (*disconnect_session)(uint32_t session, bool immediate);
  void (*signal_ready_to_send)(uint8_t channel, uint32_t session);
  void (*hold_channel_output)(int channel);
  void (*release_channel_output)(int channel);
  // The transport's in-use flag of a slot: set while the connection is open,
  // cleared as soon as it is disconnected.
  bool (*session_in_use)(uint32_t session);
  // Close after delay_ms once everything queued has left (0: at once).
  void (*schedule_session_close)(uint32_t session, uint32_t delay_ms);
  // One more than the highest connection slot used so far.
  uint32_t (*slots_used_so_far)();
  // The login's changes to a session's connection: its job keys from the
  // login secret (bytes 0..15 the cipher key, 16..31 the tag key), and job
  // bodies on channel 7 in clear for older clients.
  void (*set_session_keys)(uint32_t session, std::span<const uint8_t, 32> secret);
  void (*set_channel7_plain)(uint32_t session);
  // The session's peer has logged in (or is served an upgrade): the
  // transport's login limit no longer applies to it.
  void (*session_logged_in)(uint32_t session);
  // A new outgoing connection to peer: its session, or -1 (none left, or a
  // port that opens none).
  int (*open_connection)(const net_address& peer);
  // The address and port the session's datagrams come from.
  net_address (*session_peer)(uint32_t session);
  // Bytes the session's outgoing queue of the channel can still take.
  uint32_t (*outgoing_room)(uint8_t channel, uint32_t session);
};

// The process's transport.
const server_job_port& net_job_port();

// The port every server thread uses; nullptr restores the process's transport.
void set_server_job_port(const server_job_port* port);
const server_job_port& server_port();

// Shorthands through server_port().
void server_put_job(uint8_t channel, uint32_t session, std::span<const uint8_t> job);

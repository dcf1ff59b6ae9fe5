// Jobs: the unit of every exchange between two programs, a u32 job type
// (little-endian) followed by the body of that type. Each job travels as one
// record of its channel's stream: compressed, encrypted where the channel
// says so, and tagged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "net/connections.h"

// The channel constants (CHANNEL_COUNT, CHANNEL_QUEUE_CAPACITY: the ring
// size of both directions, CHANNEL_MAX_JOB_SIZE, CHANNEL_LOSSY) live with the
// connection table that lays the rings out.
// Every channel compresses; channel 0 never encrypts (channel 7 may be plain
// for old clients, a flag of the connection).
inline constexpr uint8_t CHANNEL_COMPRESSED[CHANNEL_COUNT] = {1, 1, 1, 1, 1, 1, 1, 1};
inline constexpr uint8_t CHANNEL_ENCRYPTED[CHANNEL_COUNT] = {0, 1, 1, 1, 1, 1, 1, 1};

// A record: u32 body length B, B body bytes (method byte first), 8-byte tag.
inline constexpr uint32_t JOB_RECORD_HEADER_SIZE = 4;
inline constexpr uint32_t JOB_RECORD_TAG_SIZE = 8;
inline constexpr uint32_t JOB_RECORD_FRAMING = JOB_RECORD_HEADER_SIZE + JOB_RECORD_TAG_SIZE;
static_assert(JOB_RECORD_FRAMING == JOB_RECORD_OVERHEAD);
// A job of n bytes makes a record of at most n + 13 bytes (B <= n + 1).
inline constexpr uint32_t JOB_RECORD_MAX_EXTRA = JOB_RECORD_FRAMING + 1;
// A gap record on a lossy channel's incoming stream: at least its framing.
inline constexpr uint32_t GAP_RECORD_MIN_SIZE = JOB_RECORD_FRAMING;

constexpr bool channel_rings_hold_largest_records() {
  for (int ch = 0; ch < CHANNEL_COUNT; ch++) {
    uint32_t size = CHANNEL_QUEUE_CAPACITY[ch];
    if ((size & (size - 1)) != 0) return false;
    if (uint64_t(CHANNEL_MAX_JOB_SIZE[ch]) + JOB_RECORD_MAX_EXTRA > size) return false;
  }
  return true;
}
static_assert(channel_rings_hold_largest_records());
// A lossy record must fit one frame of the smaller maximum payload (532).
static_assert(CHANNEL_MAX_JOB_SIZE[0] + JOB_RECORD_MAX_EXTRA <= 532);
static_assert(CHANNEL_MAX_JOB_SIZE[1] + JOB_RECORD_MAX_EXTRA <= 532);

// One trace line for a job (only while the trace is on): put lines when put
// is set, else a channel thread's begin line, or its end line with the
// handling time in ms. Types of the busiest jobs are never traced.
void trace_job(uint8_t begin, uint8_t put, int32_t session, uint32_t channel,
               std::span<const uint8_t> job, uint32_t ms);

// ---- The job queues ------------------------------------------------------
//
// put_job and get_job work on a net_transport (net/connections.h); the
// forms without one use the process's transport (net/transport.h).

struct net_transport;

// Outcomes of get_job.
enum : int {
  GET_JOB_JOB = 0,            // a job of the session (the caller owns it)
  GET_JOB_READY_TO_SEND = 1,  // the session's outgoing queue has room again
  GET_JOB_DISCONNECTING = 2,  // the session is being disconnected
  GET_JOB_CLOSED = 3,         // the session has been closed after the linger
  GET_JOB_TIME_OUT = 4,       // nothing came in time (session -1)
};

// Queues a job of channel ch for the session: compressed, encrypted unless
// the channel travels in clear, tagged. A session that is not live drops it
// silently; a full outgoing queue closes the connection. An empty job, one
// over the channel's largest, or on a lossy channel one that would not fit
// a frame, is a programming error that stops the process.
void put_job(net_transport& t, uint32_t ch, uint32_t session, std::span<const uint8_t> job);
void put_job(uint32_t ch, uint32_t session, std::span<const uint8_t> job);

// The next job of channel ch from any session, taking the sessions in turn,
// or a notice; time_out_ms -1 waits for ever. Refused records (bad length,
// tag or body) close their connection and the search goes on.
[[nodiscard]] int get_job(net_transport& t, uint32_t ch, int32_t& session,
                          std::vector<uint8_t>& job, int32_t time_out_ms);
[[nodiscard]] int get_job(uint32_t ch, int32_t& session, std::vector<uint8_t>& job,
                          int32_t time_out_ms);

// Asks get_job for GET_JOB_READY_TO_SEND as soon as the session's outgoing
// queue of ch holds a largest record. Only for the reliable channels.
void signal_ready_to_send(net_transport& t, uint32_t ch, uint32_t session);
void signal_ready_to_send(uint32_t ch, uint32_t session);

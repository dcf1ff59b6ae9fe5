// Jobs: the unit of every exchange between two programs, a u32 job type
// (little-endian) followed by the body of that type. Each job travels as one
// record of its channel's stream: compressed, encrypted where the channel
// says so, and tagged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr uint32_t CHANNEL_COUNT = 8;

// Ring size of each channel: the outgoing queue capacity, and the size of
// the incoming ring as well.
inline constexpr uint32_t CHANNEL_QUEUE_CAPACITY[CHANNEL_COUNT] = {
    1048576, 4096, 2097152, 262144, 2097152, 1024, 33554432, 33554432};
// Largest job of each channel, its type included.
inline constexpr uint32_t CHANNEL_MAX_JOB_SIZE[CHANNEL_COUNT] = {
    512, 512, 1049600, 2048, 1049600, 1011, 16777203, 16777203};
// Channels 0 and 1 drop lost frames; the others are reliable and ordered.
inline constexpr uint8_t CHANNEL_LOSSY[CHANNEL_COUNT] = {1, 1, 0, 0, 0, 0, 0, 0};
// Every channel compresses; channel 0 never encrypts (channel 7 may be plain
// for old clients, a flag of the connection).
inline constexpr uint8_t CHANNEL_COMPRESSED[CHANNEL_COUNT] = {1, 1, 1, 1, 1, 1, 1, 1};
inline constexpr uint8_t CHANNEL_ENCRYPTED[CHANNEL_COUNT] = {0, 1, 1, 1, 1, 1, 1, 1};

// A record: u32 body length B, B body bytes (method byte first), 8-byte tag.
inline constexpr uint32_t JOB_RECORD_HEADER_SIZE = 4;
inline constexpr uint32_t JOB_RECORD_TAG_SIZE = 8;
inline constexpr uint32_t JOB_RECORD_FRAMING = JOB_RECORD_HEADER_SIZE + JOB_RECORD_TAG_SIZE;
// A job of n bytes makes a record of at most n + 13 bytes (B <= n + 1).
inline constexpr uint32_t JOB_RECORD_OVERHEAD = JOB_RECORD_FRAMING + 1;
// A gap record on a lossy channel's incoming stream: at least its framing.
inline constexpr uint32_t GAP_RECORD_MIN_SIZE = JOB_RECORD_FRAMING;

constexpr bool channel_rings_hold_largest_records() {
  for (uint32_t ch = 0; ch < CHANNEL_COUNT; ch++) {
    uint32_t size = CHANNEL_QUEUE_CAPACITY[ch];
    if ((size & (size - 1)) != 0) return false;
    if (uint64_t(CHANNEL_MAX_JOB_SIZE[ch]) + JOB_RECORD_OVERHEAD > size) return false;
  }
  return true;
}
static_assert(channel_rings_hold_largest_records());
// A lossy record must fit one frame of the smaller maximum payload (532).
static_assert(CHANNEL_MAX_JOB_SIZE[0] + JOB_RECORD_OVERHEAD <= 532);
static_assert(CHANNEL_MAX_JOB_SIZE[1] + JOB_RECORD_OVERHEAD <= 532);

// One trace line for a job (only while the trace is on): put lines when put
// is set, else a channel thread's begin line, or its end line with the
// handling time in ms. Types of the busiest jobs are never traced.
void trace_job(uint8_t begin, uint8_t put, int32_t session, uint32_t channel,
               std::span<const uint8_t> job, uint32_t ms);

// The container requests of channels 6 and 7: loads, waits, tests and
// uploads, and the two senders that answer the loads in bounded batches.
#pragma once

#include <atomic>
#include <cstdint>

// Set by the channel-7 sender while it waits to begin its transaction, so
// that the world tick can let it in first.
extern std::atomic<bool> slow_sender_waiting;

// At most this many requests wait in one session's list, and this many
// awaited containers in the server-wide list; more are refused.
constexpr uint32_t container_request_list_max = 65536;
constexpr uint32_t container_wait_list_max = 4096;

// Appends one request to the session's channel-6 list and asks for a turn.
void queue_container_request(uint8_t channel, int32_t session, uint8_t tag, uint8_t typ,
                             uint8_t lod, const uint8_t signature[16]);
// For tests: the lengths of the lists.
uint32_t container_request_count(uint8_t channel, int32_t session);
uint32_t container_wait_count();
void clear_container_requests_for_tests();

// The cnet6 thread: channel 6 of the server connection, which carries the
// shared world around the client. Its dispatch table with the length rule of
// every job, the event cache that applies up to 64 batchable events in one
// client-cache transaction, the notices of the session and the periodic
// steps every 16 ms.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "client/channels/script_settings.h"
#include "core/thread_owner.h"
#include "net/dispatch_row.h"

using cnet6_handler = int (*)(uint8_t channel, int32_t session, std::span<const uint8_t> job,
                              bool replay);
using cnet6_plain_handler = int (*)(uint8_t channel, int32_t session, std::span<const uint8_t> job);

// A handler that does not take the replay flag, in a row.
template <cnet6_plain_handler handler>
int no_replay(uint8_t channel, int32_t session, std::span<const uint8_t> job, bool) {
  return handler(channel, session, job);
}

// A row's length rule: SIZE_EXACT (a the job's length), SIZE_ENTRIES (a
// 6-byte head, then whole entries of a bytes, at most b) or SIZE_AT_LEAST
// (the handler's own rule, checked before anything is stored).
using cnet6_row = dispatch_row_of<cnet6_handler>;

std::span<const cnet6_row> cnet6_table();
const cnet6_row* find_cnet6_row(uint32_t type);
bool is_cacheable_event(uint32_t type);

// The cnet6 thread, claimed when it starts: it alone runs the loop's steps
// below and writes the event cache.
extern owning_thread cnet6_owner;

// The event cache (cnet6 thread only).
inline constexpr size_t event_cache_slots = 64;
size_t event_cache_count();
int32_t event_cache_session();
void execute_event_cache();
void clear_event_cache();

// One job as the loop handles it: the length check (a bad job is traced and
// its session disconnected without anything written), then stored in the
// event cache or executed after it.
void cnet6_treat_job(int32_t session, std::vector<uint8_t>&& job);
// The notices of get_job (1 ready to send, 2 lost, 3 closed, 4 time-out).
void cnet6_treat_notice(int result, int32_t session);
// The periodic steps, when 16 ms have passed since the last run.
void cnet6_periodic_steps(uint32_t now);

// What the loop does to a session (the transport's disconnect; tests count).
extern void (*cnet6_disconnect)(int32_t session, bool immediate);
// The upload steps run on ready-to-send for the server session (rezz, item, attach).
extern void (*cnet6_ready_to_send_steps)();

// The thread body (never returns).
void cnet6_thread();

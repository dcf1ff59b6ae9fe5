// Slow container requests on channel 7: the client world's wishes for
// containers (client/world/container_wishes.h) become a request table of
// four levels, keyed by (signature, kind): levels 0, 1 and 2 wait to be
// sent (0 most urgent), level 3 was sent and waits for its answer. Every
// 200 ms the channel-7 step decodes the wished containers found in the
// client cache, merges, promotes and cancels the waiting requests and sends
// what is due in one REQUEST_TYPE_LOAD_CONTAINERS_SLOW job; the answers
// (REPLY_TYPE_CONTAINERS_SLOW, client/cache/container_replies.h) are
// announced to slow_container_arrived, which decodes them for the worlds.
//
// Thread: the request table belongs to the channel-7 thread alone; the
// world reset (clear_container_wishes, any thread) is seen by its next call.
//
// A request value: the mask (kind 0: bit 0 the scene world's drawing mesh,
// bit 1 the collision world's mesh; other kinds: the level of detail) and
// two sequence numbers, the first of mask bit 0 (or of the other kinds),
// the second of mask bit 1.
//
// REQUEST_TYPE_LOAD_CONTAINERS_SLOW: u32 type, u8 0, then n entries of
// {u8 kind, u8 level of detail (0 for kind 0), 16-byte signature}.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "db/transaction_guard.h"

inline constexpr int SLOW_REQUEST_LEVELS = 4;  // 0..2 waiting, 3 sent
inline constexpr int SLOW_SENT_LEVEL = 3;
inline constexpr uint32_t slow_request_max_entries = 9000;
inline constexpr size_t slow_request_head = 5;
inline constexpr size_t slow_request_entry = 18;
// Levels 1 and 2 wait while this many answers are still expected; level 0
// never waits for them.
inline constexpr uint32_t slow_answers_outstanding_limit = 100;

struct slow_request {
  uint8_t mask;
  uint32_t sequence[2];
};

// The 200-ms step of the channel-7 thread (periodic_hooks.container_step):
// nothing unless the channel-7 container work is enabled; then the wishes,
// the cancels, the promotions and the sending, in this order.
void channel7_container_step();

// The four passes of the step, each on its own for the tests.
void process_container_wishes();
void process_container_cancels();
void process_container_promotions();
void send_slow_container_requests();

// The REPLY_TYPE_CONTAINERS_SLOW handler's announcement of a stored
// container: its sent request is removed and the container decoded for
// what the request asked; a container nobody asked for is not decoded.
void slow_container_arrived(uint8_t kind, uint8_t level, const uint8_t signature[16],
                            std::span<const uint8_t> content);
// An answer that was refused (its content does not match its signature):
// its sent request is removed, nothing is decoded.
void slow_container_refused(uint8_t kind, const uint8_t signature[16]);

// Between two stored containers of a slow reply: when two or more threads
// wait for the database, the reply's transaction is ended, the thread
// pauses 16 ms (32 while still contended) and begins again with the
// channel-7 begin flag raised around the begin.
void yield_channel7_transaction(db_transaction& transaction);

// The sending, replaceable by tests: queues the job on channel 7 of the
// server session; false when there is none (nothing is sent then, and the
// requests keep waiting).
extern bool (*send_slow_request_job)(std::span<const uint8_t> job);
// Whether channel 6's area loading has caught up (level 2 is sent only
// then); replaceable by tests.
extern bool (*slow_area_loading_caught_up)();

// Views of the table, for tests and the idle figures (channel-7 thread).
size_t slow_request_count(int level);
std::optional<slow_request> find_slow_request(int level, uint8_t kind,
                                              const uint8_t signature[16]);
uint32_t slow_answers_expected();
// The table emptied at once (the channel-7 thread, or a test).
void clear_slow_container_requests();

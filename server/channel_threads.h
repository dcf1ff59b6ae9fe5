// The eight channel threads of the server. Each takes its channel's jobs
// from every session, checks them against its dispatch table and calls their
// handlers, one after the other; besides jobs it reacts to the session
// notices of the transport and, on some channels, runs periodic work on
// its time-outs. The channel-6 thread is the world thread: every 112 ms it
// runs the world tick in one transaction with the channel-6 output held.
//
// Lock order of the server's threads: the global database lock (a handler's
// transaction) first; after it the day-clock lock (server/statistics.cpp).
// The world's locks (position_table_lock, then vehicle_pending_lock, and
// appearance_lock) are never held across a database call, so they never
// come before the database lock; the tick-timing, event-log, outgoing
// connection, webcam-relay and server-message locks are leaves. The
// transport's locks (net/connections.h) come last: a job is put with any
// of these held. Channel 2 owns the session records (session_login_thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

constexpr uint32_t WORLD_TICK_MS = 112;

// The next world tick on the millisecond clock: written by the world
// thread, pulled forward by channel 2 after a script-triggering request.
extern std::atomic<uint32_t> next_world_tick;

// What one thread keeps between its passes.
struct channel_loop_state {
  uint8_t channel = 0;
  // Channel 0: the 16 ms and 40 ms marks.
  uint32_t mark16 = 0, mark40 = 0;
  bool timed_out = false;
  // Channel 2: upkeep marks T and L, and the clock before the last wait.
  uint32_t upkeep_t = 0, upkeep_l = 0, before_wait = 0;
  // Channel 6: 60-second marks A and B, the 300- and 600-second marks.
  uint32_t mark_a = 0, mark_b = 0, mark300 = 0, mark600 = 0;
  bool events_pending = false;
  uint64_t ticks = 0;  // world ticks run
};

// The state at a thread's start (reads the clock).
void init_channel_loop(channel_loop_state& state, uint8_t channel);

// One pass of a channel's loop: periodic work that is due, one wait in
// get_job and the treatment of what it returned. Returns the notice.
[[nodiscard]] int run_channel_pass(channel_loop_state& state);

// The get_job time-out of channel 2's next wait (updates the upkeep marks
// and runs the upkeep when due).
int32_t channel2_wait_time(channel_loop_state& state, uint32_t now);

// Treats one job as every channel does: the trace lines, the table's rules
// and the disconnection of a negative result. Returns the row's flags.
uint8_t treat_channel_job(uint8_t channel, int32_t session, const std::vector<uint8_t>& job);

// Thread procedure of a channel; returns once stop_channel_threads is called.
void server_channel_thread(uint8_t channel);

// Creates the eight threads; a failed creation ends the process.
void start_channel_threads();
// The server's stop: each thread finishes the pass it is in (its job or its
// world tick, with the transaction) and ends; returns once all are joined.
void stop_channel_threads();

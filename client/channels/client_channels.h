// The client's channel threads: one per transport channel, each taking the
// jobs the server sends on it, checking their size against the channel's
// table, calling the job's handler and disconnecting the session when the
// job is illegal or the handler fails. Channels 0 and 7 also run periodic
// steps between jobs, on the millisecond tick.
//
// Jobs whose handlers belong to the client world, the windows or the
// media are size-checked here and handed over through the world-job queue
// (client/world/command_queues.h), which the world frame drains. The jobs
// whose results the windows show and the server list have their handlers in
// client/channels/window_handlers.h and client/session/server_list.h; the
// avatar, seat and vehicle events theirs in client/world/avatar_events.h.
//
// The client's threads and locks. Threads: the main thread (states, the
// main window, the toolkit), the render thread (the world frame; the world
// tables' area records are its own), the channel threads 0 to 7 (cnet6 on
// 6, which owns the event cache: cnet6_owner) and the connection threads
// of the transport. Locks, each a checked_mutex with the fields it guards
// marked: the queues' own (core/locked_queue.h: the main events, the world
// commands and jobs, the uploads, holds, refreshes, animation requests and
// avatar messages), counts_lock (the job counts), upgrade_lock (the client
// upgrade), own_position_lock, domain_lock and area_domain_lock (the world
// tables), the mouse ring's and renderer_lock (the null renderer). Order:
// no two of them are ever held together, and none is held while a
// handler runs or the database is called. Locks of lower layers come
// after them: upgrade_lock is held while its piece is put and traced (the
// transport's channel locks, the trace's), and the cache database's lock
// may be held when a queue is pushed. A client lock that must nest under
// another client lock is declared with KEROVA_ACQUIRED_AFTER at its
// definition and added here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "client/world/command_queues.h"
#include "net/dispatch_row.h"

using client_job_handler = int (*)(uint8_t channel, int32_t session, std::span<const uint8_t> job);

// A row's rule is SIZE_EXACT (the size with the type code) or SIZE_ANY.
using client_job_row = dispatch_row_of<client_job_handler>;

// The table of a channel (empty for 1, 5 and 6: channel 6 has its own loop, client/channel6.h).
std::span<const client_job_row> client_channel_table(uint8_t channel);

// One received job: traced, checked and handled. Negative when the session
// must be disconnected (an illegal type, a wrong size, a failed handler);
// the caller disconnects. Jobs of channel 1 are dropped unread (0).
[[nodiscard]] int dispatch_client_job(uint8_t channel, int32_t session,
                                      std::span<const uint8_t> job);

// The periodic clocks (ms tick values).
// At least period ms since clock: clock = now, true.
bool periodic_step_due(uint32_t& clock, uint32_t now, uint32_t period);
// The 40-ms voice steps: due after 40 ms; the clock then advances by 40 ms,
// or jumps to now after 80 ms or more (short delays caught up, long ones skipped).
bool voice_step_due(uint32_t& clock, uint32_t now);

// The periodic steps of other parts of the client (none until they exist),
// filled in client/app/client_wiring.cpp.
// A channel whose steps are all missing waits for its jobs without a limit.
struct client_periodic_hooks {
  void (*webcam_poll)();          // channel 5, every 16 ms
  void (*movement_steps)();       // channel 0, every 16 ms
  void (*voice_steps)();          // channel 0, every 40 ms
  void (*container_step)();       // channel 7, every 200 ms
  void (*server_backup_step)();   // channel 7, every 200 ms
  void (*webcam_session_lost)(int32_t session);
  void (*release_money_transaction)();
  void (*end_backup_session)(int32_t session);
};
extern client_periodic_hooks periodic_hooks;

// Starts the eight channel threads, channel 0 first; they run for the life
// of the process.
void start_client_channel_threads();

// Counts per job type for tests and the idle figures.
uint64_t handled_job_count(uint32_t type);

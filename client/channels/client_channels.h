// The client's channel threads: one per transport channel, each taking the
// jobs the server sends on it, checking their size against the channel's
// table, calling the job's handler and disconnecting the session when the
// job is illegal or the handler fails. Channels 0 and 7 also run periodic
// steps between jobs, on the millisecond tick.
//
// Jobs whose handlers belong to the client world, the windows or the
// media (not built yet) are size-checked here and handed over through the
// world-job queue, which their later owners drain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using client_job_handler = int (*)(uint8_t channel, int32_t session, std::span<const uint8_t> job);

constexpr int32_t JOB_SIZE_ANY = -1;

struct client_job_row {
  uint32_t type;
  int32_t size;  // the exact size with the type code, or JOB_SIZE_ANY
  client_job_handler handler;
};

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

// The world-job queue: size-checked jobs for the client world and the
// windows. Bounded: when full the oldest is dropped (and counted).
struct world_job {
  uint8_t channel;
  int32_t session;
  std::vector<uint8_t> bytes;
};
constexpr size_t world_job_queue_capacity = 4096;
void queue_world_job(uint8_t channel, int32_t session, std::span<const uint8_t> job);
// Takes every queued job (oldest first).
std::vector<world_job> take_world_jobs();
uint64_t dropped_world_jobs();

// Counts per job type for tests and the idle figures.
uint64_t handled_job_count(uint32_t type);

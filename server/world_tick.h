// The world thread's tick: every 112 ms, in one transaction, a fixed
// sequence of tasks (the event log, the scripts' listeners, TCP results and
// timers, the minute, five-minute and ten-minute duties, moves, particles,
// vehicles, script slices and the world queues), the channel-6 output held
// from the slow duties on; then, outside the transaction, the appearance
// that sessions owe each other.
#pragma once

#include <cstdint>

struct channel_loop_state;

// Periods of the tick's slower duties (milliseconds).
constexpr uint32_t WORLD_MINUTE_MS = 60000;
constexpr uint32_t WORLD_CLEANUP_PERIOD_MS = 300000;
constexpr uint32_t WORLD_SEA_OBJECT_PERIOD_MS = 600000;

// A tick mark is reached when now minus the mark, unsigned, is below 2^31 - 1,
// so the marks keep working across the wrap of the 32-bit clock.
inline bool world_mark_reached(uint32_t now, uint32_t mark) {
  return uint32_t(now - mark) < 0x7FFFFFFFu;
}

// The tasks of one tick in their order. The server runs the table of
// world_tick_task_table(); tests put their own in its place to watch the
// order, the marks and the transaction.
struct world_tick_tasks {
  void (*store_event_log_lines)();
  void (*deliver_listen_lines)();
  void (*treat_tcp_events)();
  void (*treat_elapsed_timers)();
  void (*expire_memberships)();                     // minute mark A
  void (*evict_idle_area_cache_entry)(uint32_t now);  // minute mark B
  bool (*periodic_cleanup_server)();                // true: the round is complete
  bool (*sea_object_pass)();                        // true: the round is complete
  void (*process_due_moves)();
  void (*expire_particles)();
  void (*process_vehicle_updates)();
  void (*treat_some_events)();
  void (*treat_world_queues)();
  void (*treat_session_appearance)(uint32_t now);  // after the commit
};

const world_tick_tasks& world_tick_task_table();
// nullptr restores the server's own table; the table must outlive its use.
void set_world_tick_tasks(const world_tick_tasks* tasks);

// The marks at the thread's start (now: the clock then).
void init_world_tick_marks(channel_loop_state& state, uint32_t now);
// One tick; the world thread calls it when next_world_tick is reached.
void run_world_tick(channel_loop_state& state, uint32_t now);

// The world thread's tick and its task table.
#include "server/world_tick.h"

#include "core/trace.h"
#include "db/transaction_guard.h"
#include "platform/clock.h"
#include "server/channel_threads.h"
#include "server/db_util.h"
#include "server/event_log.h"
#include "server/job_port.h"
#include "server/members.h"
#include "server/cleanup.h"
#include "server/script_chat.h"
#include "server/script_scheduler.h"
#include "server/script_timers.h"
#include "server/server_database_link.h"
#include "server/server_steps.h"
#include "server/session_appearance.h"
#include "server/statistics.h"
#include "server/vehicle_write_back.h"
#include "world/world.h"

namespace {

const world_tick_tasks server_tasks = {
    store_event_log_lines,
    deliver_heard_chat_lines,
    treat_tcp_events,
    treat_elapsed_timers,
    expire_domain_bans,
    evict_idle_area_cache_entry,
    periodic_cleanup_server,
    sea_object_pass,
    process_due_moves,
    process_due_particles,
    process_vehicle_updates,
    treat_some_events,
    post_queued_server_messages,
    treat_session_appearance,
};
const world_tick_tasks* tasks = &server_tasks;

}  // namespace

const world_tick_tasks& world_tick_task_table() { return *tasks; }

void set_world_tick_tasks(const world_tick_tasks* t) { tasks = t ? t : &server_tasks; }

void init_world_tick_marks(channel_loop_state& st, uint32_t now) {
  next_world_tick = now;
  st.mark_a = st.mark_b = now;
  st.mark300 = now + WORLD_CLEANUP_PERIOD_MS;
  st.mark600 = now + WORLD_SEA_OBJECT_PERIOD_MS;
}

void run_world_tick(channel_loop_state& st, uint32_t now) {
  const world_tick_tasks& t = *tasks;
  const server_job_port& port = server_port();
  next_world_tick = now + WORLD_TICK_MS;
  st.ticks++;
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "world tick");
  t.store_event_log_lines();
  t.deliver_listen_lines();
  t.treat_tcp_events();
  t.treat_elapsed_timers();
  if (world_mark_reached(now, st.mark_a)) {
    t.expire_memberships();
    st.mark_a = now + WORLD_MINUTE_MS;
  }
  if (world_mark_reached(now, st.mark_b)) {
    t.evict_idle_area_cache_entry(now);
    st.mark_b = now + WORLD_MINUTE_MS;
  }
  // Everything from here leaves together after the commit.
  port.hold_channel_output(6);
  if (world_mark_reached(now, st.mark300)) {
    trace_printf("info: start periodic_cleanup_server() ...\n");
    // An unfinished round keeps the mark: it goes on at the next tick.
    if (t.periodic_cleanup_server()) st.mark300 = now + WORLD_CLEANUP_PERIOD_MS;
    trace_printf("info: end periodic_cleanup_server() ...\n");
  }
  if (world_mark_reached(now, st.mark600) && t.sea_object_pass())
    st.mark600 = now + WORLD_SEA_OBJECT_PERIOD_MS;
  t.process_due_moves();
  t.expire_particles();
  t.process_vehicle_updates();
  t.treat_some_events();
  t.treat_world_queues();
  transaction.commit_or_stop("world tick");
  port.release_channel_output(6);
  t.treat_session_appearance(now);
  note_world_tick(now, clock_read_tick());
}

// The channel loops and the world tick.
#include "server/channel_threads.h"

#include <algorithm>
#include <string>
#include <thread>

#include "core/crash.h"
#include "core/fatal.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "server/money.h"
#include "server/server_database_link.h"
#include "net/jobs.h"
#include "net/transport.h"
#include "platform/clock.h"
#include "server/db_util.h"
#include "server/dispatch.h"
#include "server/job_port.h"
#include "server/leaving.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "server/script_world_port.h"
#include "server/server_steps.h"
#include "server/webcam.h"
#include "server/world_tick.h"
#include "world/world.h"

std::atomic<uint32_t> next_world_tick{0};

namespace {

// Cadences of the loops (milliseconds). Channel 0 moves the avatars every
// 16 ms and mixes voice every 40 ms (a late mix runs once and skips rather
// than catching up after two periods).
constexpr uint32_t POSITION_STEP_MS = 16;
constexpr uint32_t VOICE_STEP_MS = 40;
constexpr uint32_t VOICE_CATCH_UP_LIMIT_MS = 2 * VOICE_STEP_MS;
// The world thread waits past the tick by one position step, so that a tick
// due now still runs after a job that came meanwhile.
constexpr int32_t WORLD_WAIT_MARGIN_MS = 16;
// Channel 7 walks the domain lists and keep-alive requests once a second.
constexpr int32_t CHANNEL7_STEP_MS = 1000;
// Channel 2's session upkeep: once a second on average, never less than
// 750 ms apart, and its wait keeps 800 ms after the last run; the 50 ms on
// top let the clock pass the mark before the thread looks again.
constexpr uint32_t UPKEEP_PERIOD_MS = 1000;
constexpr uint32_t UPKEEP_MIN_GAP_MS = 750;
constexpr uint32_t UPKEEP_WAIT_GAP_MS = 800;
constexpr int32_t UPKEEP_WAIT_MARGIN_MS = 50;

[[noreturn]] void unexpected_ready_to_send(uint8_t channel) {
  std::string what = "channel " + std::to_string(channel) + ": ready to send was never requested";
  fatal_check_failed(what.c_str());
}

int32_t channel_time_out(channel_loop_state& st, uint32_t now) {
  switch (st.channel) {
    case 0:
      return int32_t(POSITION_STEP_MS);
    case 2:
      return channel2_wait_time(st, now);
    case 6: {
      int32_t left = int32_t(next_world_tick.load() - now);
      return std::max(left, 0) + WORLD_WAIT_MARGIN_MS;
    }
    case 7:
      return CHANNEL7_STEP_MS;
    default:
      return -1;
  }
}

void channel0_periodic(channel_loop_state& st, uint32_t now) {
  uint32_t c = st.timed_out ? POSITION_STEP_MS : 0;
  if (int32_t(now + c - (st.mark16 + POSITION_STEP_MS)) >= 0) {
    channel0_16ms_steps(now);
    st.mark16 = now;
  }
  uint32_t since = now - st.mark40;
  if (since >= VOICE_STEP_MS) {
    if (since >= VOICE_CATCH_UP_LIMIT_MS)
      st.mark40 = now;
    else
      st.mark40 += VOICE_STEP_MS;
    channel0_40ms_step(now);
  }
}

void treat_events_pending(channel_loop_state& st) {
  if (!st.events_pending) return;
  st.events_pending = false;
  const server_job_port& port = server_port();
  port.hold_channel_output(6);
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_some_events");
  treat_some_events();
  transaction.commit_or_stop("treat_some_events");
  port.release_channel_output(6);
}

// Ready to send on channels 6 and 7: two senders, each may want another turn.
void ready_to_send(uint8_t channel, int32_t session) {
  using step = int (*)(bool&, int32_t, uint8_t);
  step first = channel == 6 ? reply_load_containers : reply_load_containers_slow;
  step second = channel == 6 ? reply_enter_multiple_areas : send_event_get_backup;
  const char* first_name = channel == 6 ? "reply_load_containers" : "reply_load_containers_slow";
  const char* second_name = channel == 6 ? "reply_enter_multiple_areas" : "send_event_get_backup";
  const server_job_port& port = server_port();
  trace_printf("channel=%u  session=%d : begin READY_TO_SEND\n", unsigned(channel), session);
  bool more1 = false, more2 = false;
  if (first(more1, session, channel) < 0) {
    trace_printf("channel=%u  session=%d : error: %s() failed\n", unsigned(channel), session,
                 first_name);
    port.disconnect_session(uint32_t(session), false);
  } else if (second(more2, session, channel) < 0) {
    trace_printf("channel=%u  session=%d : error: %s() failed\n", unsigned(channel), session,
                 second_name);
    port.disconnect_session(uint32_t(session), false);
  } else if (more1 || more2) {
    port.signal_ready_to_send(channel, uint32_t(session));
  }
  trace_printf("channel=%u  session=%d : end READY_TO_SEND\n", unsigned(channel), session);
}

void treat_notice(channel_loop_state& st, int notice, int32_t session) {
  uint8_t ch = st.channel;
  switch (notice) {
    case JOB_NOTICE_READY_TO_SEND:
      if (ch != 6 && ch != 7) unexpected_ready_to_send(ch);
      ready_to_send(ch, session);
      break;
    case JOB_NOTICE_DISCONNECTED:
      if (ch == 0)
        world_end_avatar_state(session);
      else if (ch == 2)
        end_session(session, ch);
      else if (ch == 6)
        world_release_session(session);
      else if (ch == 7) {
        world_free_channel7_buffers(session);
        release_relay_record(session);
        end_domain_list_request(session);
        end_keep_alive_request(session);
      }
      break;
    case JOB_NOTICE_CLOSED:
      if (ch == 0)
        world_clear_position_and_voice(session);
      else if (ch == 2)
        clear_session(session, ch);
      else if (ch == 6) {
        world_close_session(session);
        release_scripts_waiting_for_wearer(session);
      } else if (ch == 7) {
        world_free_channel7_structures(session);
        close_backup_stream(session);
        release_money_resend_list(session);
      }
      break;
    case JOB_NOTICE_TIME_OUT:
      if (ch == 7) {
        domain_list_step();
        keep_alive_step();
      }
      break;
    default:
      break;
  }
}

}  // namespace

void init_channel_loop(channel_loop_state& st, uint8_t channel) {
  st = channel_loop_state{};
  st.channel = channel;
  uint32_t now = clock_read_tick();
  st.mark16 = st.mark40 = now;
  st.upkeep_t = st.upkeep_l = now - UPKEEP_PERIOD_MS;
  st.before_wait = now;
  if (channel == 6) init_world_tick_marks(st, now);
}

int32_t channel2_wait_time(channel_loop_state& st, uint32_t now) {
  if (int32_t(now - st.upkeep_t) >= int32_t(UPKEEP_PERIOD_MS) &&
      int32_t(now - st.upkeep_l) >= int32_t(UPKEEP_MIN_GAP_MS)) {
    periodic_session_upkeep();
    st.upkeep_t += UPKEEP_PERIOD_MS;
    st.upkeep_l = now;
  }
  int32_t a = int32_t(st.upkeep_t + UPKEEP_PERIOD_MS - now);
  if (a > int32_t(UPKEEP_PERIOD_MS) || a < 0) a = 0;
  int32_t b = int32_t(st.upkeep_l + UPKEEP_WAIT_GAP_MS - now);
  if (b > int32_t(UPKEEP_WAIT_GAP_MS) || b < 0) b = 0;
  return std::max(a, b) + UPKEEP_WAIT_MARGIN_MS;
}

uint8_t treat_channel_job(uint8_t channel, int32_t session, const std::vector<uint8_t>& job) {
  trace_job(1, 0, session, channel, job, 0);
  uint32_t start = clock_read_tick();
  uint8_t flags = 0;
  int result = dispatch_job(channel, session, job, flags);
  if (result < 0) server_port().disconnect_session(uint32_t(session), false);
  trace_job(0, 0, session, channel, job, clock_read_tick() - start);
  return flags;
}

int run_channel_pass(channel_loop_state& st) {
  const server_job_port& port = server_port();
  uint8_t ch = st.channel;
  uint32_t now = clock_read_tick();
  if (ch == 0) channel0_periodic(st, now);
  if (ch == 6) {
    treat_events_pending(st);
    if (world_mark_reached(now, next_world_tick.load())) run_world_tick(st, now);
    now = clock_read_tick();
  }
  int32_t time_out = channel_time_out(st, now);
  st.before_wait = now;
  int32_t session = -1;
  std::vector<uint8_t> job;
  int notice = port.get_job(ch, session, job, time_out);
  st.timed_out = notice == JOB_NOTICE_TIME_OUT;
  if (notice == JOB_NOTICE_JOB) {
    uint8_t flags = treat_channel_job(ch, session, job);
    if (ch == 2 && (flags & DISPATCH_TRIGGERS_SCRIPTS)) next_world_tick = st.before_wait;
    if (ch == 6 && (flags & DISPATCH_EVENTS_PENDING)) st.events_pending = true;
  } else {
    treat_notice(st, notice, session);
  }
  if (ch == 7) {
    image_relay_step();
    write_world_tick_lengths_file(clock_read_tick());
  }
  return notice;
}

namespace {
std::atomic<bool> channel_threads_stopping{false};
std::thread channel_threads[CHANNEL_COUNT];  // main thread only
}  // namespace

namespace {
void run_channel_loop(uint8_t channel) {
  channel_loop_state st;
  init_channel_loop(st, channel);
  // A pass that is under way ends whole: a job's handler or the world tick
  // finishes its transaction before the thread looks at the stop.
  while (!channel_threads_stopping.load())
    (void)run_channel_pass(st);  // the pass's result is for the tests that run one
}
}  // namespace

void server_channel_thread(uint8_t channel) {
  install_thread_crash_stack();
  if (channel == 2) {
    session_login_thread.claim();  // the owner of the session records
    run_channel_loop(channel);
    session_login_thread.release();
  } else {
    run_channel_loop(channel);
  }
}

void start_channel_threads() {
  channel_threads_stopping = false;
  for (uint8_t ch = 0; ch < CHANNEL_COUNT; ch++) {
    try {
      channel_threads[ch] = std::thread(server_channel_thread, ch);
    } catch (const std::exception&) {
      trace_printf("error: start_channel_threads() : thread %u not created\n", unsigned(ch));
      fatal_check_failed("start_channel_threads: thread creation");
    }
  }
}

void stop_channel_threads() {
  channel_threads_stopping = true;
  // Every get_job, waiting or to come, answers at once from now on.
  release_job_readers();
  for (std::thread& t : channel_threads)
    if (t.joinable()) t.join();
}

#include "server/personal_animations.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/little_endian.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "core/zero_bytes.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/db_util.h"
#include "platform/clock.h"
#include "server/appearance_requests.h"
#include "server/sessions.h"
#include "server/worn_attachments.h"
#include "world/world.h"

namespace pa = personal_animation;

namespace {

constexpr uint32_t personal_activity_bit = 0x4000;
constexpr uint32_t partner_wait_ms = 60000;
constexpr uint32_t end_margin_ms = 3000;
constexpr uint32_t reached_window = 2000000000u;

bool timer_armed = false;
uint32_t timer_due = 0;

void show_stop_menu(int32_t session, uint8_t show) {
  uint8_t job[5];
  store_u32(job, EVENT_TYPE_SHOW_STOP_MENU);
  job[4] = show;
  world_put_job(2, uint32_t(session), job);
}

void ask_partner(int32_t asker, const uint8_t signature[16]) {
  uint8_t* r = personal_animation_record(asker);
  uint8_t job[22];
  store_u32(job, EVENT_TYPE_ASK_AUTHORIZATION_PERSONAL_ANIMATION);
  std::memcpy(job + 4, signature, 16);
  store_u16(job + 20, wearer_avatar_id(asker));
  world_put_job(6, uint32_t(load_u16(r + pa::partner) % SESSION_COUNT), job);
}

void clear_record(int32_t session) {
  checked_lock g(appearance_lock);
  std::memset(personal_animation_record(session), 0, pa::size);
}

}  // namespace

uint8_t* personal_animation_record(int32_t session) {
  return avatar_appearance_records[session].bytes + APPEARANCE_PERSONAL_ANIMATION;
}

void send_personal_animation_action(bool include_self, const uint8_t signature[16],
                                    uint8_t action, int32_t session) {
  uint8_t job[23];
  store_u32(job, EVENT_TYPE_START_STOP_ANIMATION);
  store_u16(job + 4, wearer_avatar_id(session));
  std::memcpy(job + 6, signature, 16);
  job[22] = action;
  if (include_self) world_put_job(2, uint32_t(session), job);
  int32_t near[PROXIMITY_SESSIONS];
  int n = collect_nearby_sessions(session, PROXIMITY_SESSIONS, near);
  for (int i = 0; i < n; ++i)
    if (near[i] != session) world_put_job(2, uint32_t(near[i]), job);
  if (action == 1) show_stop_menu(session, 1);
  if (action == 2) show_stop_menu(session, 0);
}

void end_personal_animation(int32_t s, bool quiet) {
  for (int32_t o = 0; o < SESSION_COUNT; ++o) {
    if (!session_is_logged_in(o)) continue;
    const uint8_t* r = personal_animation_record(o);
    if (load_u32(r + pa::state) == PERSONAL_WAITING &&
        load_u16(r + pa::partner) % SESSION_COUNT == uint32_t(s))
      show_stop_menu(o, 0);
  }
  uint8_t own[pa::size];
  std::memcpy(own, personal_animation_record(s), pa::size);
  int32_t partner = int32_t(load_u16(own + pa::partner) % SESSION_COUNT);
  switch (load_u32(own + pa::state)) {
    case PERSONAL_ALONE:
      if (!quiet) send_personal_animation_action(true, own + pa::first, 2, s);
      break;
    case PERSONAL_WAITING: {
      if (!quiet) show_stop_menu(s, 0);
      static constexpr uint8_t none[16] = {};
      ask_partner(s, none);
      break;
    }
    case PERSONAL_WITH_PARTNER:
      if (!quiet) send_personal_animation_action(true, own + pa::first, 2, s);
      send_personal_animation_action(true, own + pa::second, 2, partner);
      clear_record(partner);
      break;
    case PERSONAL_AS_PARTNER: {
      uint8_t theirs[pa::size];
      std::memcpy(theirs, personal_animation_record(partner), pa::size);
      if (!quiet) send_personal_animation_action(true, theirs + pa::second, 2, s);
      send_personal_animation_action(true, theirs + pa::first, 2, partner);
      clear_record(partner);
      break;
    }
    default: break;
  }
  clear_record(s);
  rearm_personal_animation_timer();
}

void set_personal_animation_deadline(uint8_t* r) {
  animation_descriptor a, b;
  {
    db_transaction t;
    t.begin_or_stop(server_database, "set_personal_animation_deadline()");
    a = get_animation_descriptor(r + pa::first);
    b = get_animation_descriptor(r + pa::second);
    t.commit_or_stop("set_personal_animation_deadline()");
  }
  uint32_t now = clock_read_tick();
  {
    checked_lock g(appearance_lock);
    if (a.looping() && b.looping()) {
      r[pa::timer_flag] = 0;
    } else {
      uint32_t length = a.looping()   ? b.duration()
                        : b.looping() ? a.duration()
                                      : std::max(a.duration(), b.duration());
      store_u32(r + pa::deadline, now + length + end_margin_ms);
      r[pa::timer_flag] = 1;
    }
  }
  rearm_personal_animation_timer();
}

void start_personal_animation(int32_t s, const uint8_t first[16], bool with_partner,
                              const uint8_t second[16], uint16_t partner) {
  end_personal_animation(s, false);
  if (bytes_are_zero(first, 16)) return;
  uint8_t* r = personal_animation_record(s);
  {
    checked_lock g(appearance_lock);
    std::memcpy(r + pa::first, first, 16);
    std::memcpy(r + pa::second, second, 16);
    store_u16(r + pa::partner, partner);
  }
  if (!with_partner) {
    store_u32(r + pa::state, PERSONAL_ALONE);
    set_personal_animation_deadline(r);
    send_personal_animation_action(true, first, 1, s);
    return;
  }
  {
    checked_lock g(appearance_lock);
    store_u32(r + pa::state, PERSONAL_WAITING);
    r[pa::timer_flag] = 1;
    store_u32(r + pa::deadline, clock_read_tick() + partner_wait_ms);
  }
  rearm_personal_animation_timer();
  ask_partner(s, second);
  send_personal_animation_action(false, first, 0, s);
  if (std::memcmp(first, second, 16) != 0) send_personal_animation_action(false, second, 0, s);
}

void grant_personal_animation(uint16_t asker_id, int32_t g) {
  int32_t a = int32_t(asker_id % SESSION_COUNT);
  uint8_t* r = personal_animation_record(a);
  if (load_u32(r + pa::state) != PERSONAL_WAITING ||
      load_u16(r + pa::partner) % SESSION_COUNT != uint32_t(g))
    return;
  store_u32(r + pa::state, PERSONAL_WITH_PARTNER);
  set_personal_animation_deadline(r);
  send_personal_animation_action(true, r + pa::first, 1, a);
  uint8_t* mine = personal_animation_record(g);
  {
    checked_lock lock(appearance_lock);
    std::memset(mine, 0, pa::size);
    store_u32(mine + pa::state, PERSONAL_AS_PARTNER);
    store_u16(mine + pa::partner, asker_id);
  }
  send_personal_animation_action(true, r + pa::second, 1, g);
}

void rearm_personal_animation_timer() {
  uint32_t now = clock_read_tick();
  bool any = false;
  uint32_t nearest = 0;
  for (int32_t s = 0; s < SESSION_COUNT; ++s) {
    if (!session_is_logged_in(s)) continue;
    const uint8_t* r = personal_animation_record(s);
    if (r[pa::timer_flag] == 0) continue;
    uint32_t d = load_u32(r + pa::deadline);
    uint32_t left = now - d < reached_window ? 0 : d - now;
    if (!any || left < nearest) nearest = left;
    any = true;
  }
  timer_armed = any;
  timer_due = now + nearest;
}

void end_due_personal_animations() {
  uint32_t now = clock_read_tick();
  if (!timer_armed || now - timer_due >= reached_window) return;
  for (int32_t s = 0; s < SESSION_COUNT; ++s) {
    if (!session_is_logged_in(s)) continue;
    const uint8_t* r = personal_animation_record(s);
    if (r[pa::timer_flag] != 0 && now - load_u32(r + pa::deadline) < reached_window)
      end_personal_animation(s, false);
  }
  rearm_personal_animation_timer();
}

bool personal_animation_timer(uint32_t& due) {
  due = timer_due;
  return timer_armed;
}

int treat_request_set_personal_animation(std::span<const uint8_t> job, int32_t s, uint8_t channel) {
  if (!session_is_logged_in(s)) {
    trace_printf("session %d : warning: treat_request_set_personal_animation() : not logged in\n",
                 s);
    return -1;
  }
  const uint8_t* first = job.data() + 4;
  const uint8_t* second = job.data() + 21;
  bool first_stored = check_appearance_container(CONTAINER_ANIMATION, first);
  bool second_stored = check_appearance_container(CONTAINER_ANIMATION, second);
  if (first_stored && second_stored) {
    start_personal_animation(s, first, job[20] != 0, second, load_u16(job.data() + 37));
  } else {
    uint8_t e[41];
    store_u32(e, EVENT_TYPE_PERSONAL_ANIMATION_UNKNOWN);
    std::memcpy(e + 4, job.data() + 4, 35);
    e[39] = first_stored ? 0 : 1;
    e[40] = second_stored ? 0 : 1;
    world_put_job(channel, uint32_t(s), e);
  }
  session_records[s].activity_bits.fetch_or(personal_activity_bit);
  return 0;
}

int treat_request_authorization_personal_animation_granted(std::span<const uint8_t> job,
                                                           int32_t s, uint8_t) {
  // Only the asked partner's grant does anything (tested inside), and only
  // once it is logged in: a fresh connection on the partner's slot may not
  // answer for the avatar that was there.
  if (!session_is_logged_in(s)) {
    trace_printf("session %d : warning: personal animation granted before the login - ignored\n",
                 s);
    return 0;
  }
  grant_personal_animation(load_u16(job.data() + 4), s);
  return 0;
}

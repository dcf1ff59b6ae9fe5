// The appearance step of the world thread and the personal animations' end.
#include "server/session_appearance.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "core/little_endian.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/db_util.h"
#include "server/job_port.h"
#include "server/movement.h"
#include "server/server_database_link.h"
#include "server/sessions.h"
#include "world/world.h"

void (*send_worn_attachment_details_hook)(int32_t, uint16_t, uint32_t,
                                          const uint8_t[WORN_ATTACHMENT_SLOT]) = nullptr;
void (*touch_worn_attachment_containers_hook)(int32_t) = nullptr;

namespace {

namespace pa = personal_animation;

// Viewer's activity bits that turn parts of what it is sent off.
constexpr uint32_t NO_WEBCAMS = 0x4, NO_SKINS = 0x8, NO_ATTACHMENTS = 0x10;
constexpr uint32_t ANIMATION_END_WINDOW_MS = 1000000000;
constexpr uint32_t PERSONAL_DEADLINE_WINDOW_MS = 2000000000;
constexpr uint8_t START = 1, STOP = 2;

struct step_state {
  bool timer_armed = false;
  uint32_t timer_due = 0;
  bool touch_started = false;
  uint32_t last_touch = 0;
};
step_state state;  // the world thread's

uint8_t* record_of(int32_t s) { return avatar_appearance_records[s].bytes; }
uint8_t* personal_of(int32_t s) { return record_of(s) + APPEARANCE_PERSONAL_ANIMATION; }

void put(uint8_t channel, int32_t s, std::span<const uint8_t> job) {
  server_put_job(channel, uint32_t(s), job);
}

void send_animation_event(int32_t to, uint16_t avatar, const uint8_t signature[16], uint8_t action) {
  uint8_t job[23];
  store_u32(job, EVENT_TYPE_START_STOP_ANIMATION);
  store_u16(job + 4, avatar);
  std::memcpy(job + 6, signature, 16);
  job[22] = action;
  put(2, to, job);
}

void send_stop_menu(int32_t to, uint8_t show) {
  uint8_t job[5];
  store_u32(job, EVENT_TYPE_SHOW_STOP_MENU);
  job[4] = show;
  put(2, to, job);
}

// The logged-in session of an avatar id, or -1.
int32_t session_of_avatar(uint16_t avatar) {
  int32_t s = avatar & 1023;
  return session_is_logged_in(s) && avatar_login_number(s) == avatar ? s : -1;
}

bool signature_set(const uint8_t* sign) { return !signature_is_zero(sign); }

// Touches, skipping the zero signature.
void touch(uint8_t typ, const uint8_t* sign) {
  if (signature_set(sign)) touch_container_page0(typ, sign);
}

void touch_containers_of(int32_t s) {
  uint8_t copy[AVATAR_APPEARANCE_RECORD_SIZE];
  {
    std::lock_guard<std::mutex> g(appearance_lock);
    std::memcpy(copy, record_of(s), sizeof copy);
  }
  uint32_t running = std::min<uint32_t>(load_u32(copy + APPEARANCE_RUNNING_ANIMATIONS),
                                        RUNNING_ANIMATION_MAX);
  for (uint32_t i = 0; i < running; i++)
    touch(CONTAINER_ANIMATION, copy + APPEARANCE_RUNNING_ANIMATIONS + 4 + RUNNING_ANIMATION_ENTRY * i);
  for (int i = 0; i < 6; i++) touch(CONTAINER_TEXTURE, copy + APPEARANCE_SKIN + 16 * i);
  touch(CONTAINER_SHAPE, copy + APPEARANCE_SHAPE);
  for (size_t i = 0; i < ANIMATION_OVERRIDE_COUNT; i++) {
    const uint8_t* o = copy + APPEARANCE_OVERRIDES + ANIMATION_OVERRIDE_ENTRY * i;
    touch(CONTAINER_ANIMATION, o + 1);
    touch(CONTAINER_ANIMATION, o + 24);
  }
  touch(CONTAINER_ANIMATION, copy + APPEARANCE_PERSONAL_ANIMATION + pa::first);
  touch(CONTAINER_ANIMATION, copy + APPEARANCE_PERSONAL_ANIMATION + pa::second);
  for (size_t i = 0; i < WORN_ATTACHMENT_SLOTS; i++)
    touch(CONTAINER_OBJECT, copy + APPEARANCE_WORN_ATTACHMENTS + WORN_ATTACHMENT_SLOT * i + 1);
  if (touch_worn_attachment_containers_hook) touch_worn_attachment_containers_hook(s);
}

void touch_used_containers() {
  db_transaction transaction;
  db_expect(transaction.begin(server_database),
            "treat_session_appearance() : db_begin_transaction()");
  for (int32_t s = 0; s < SESSION_COUNT; s++)
    if (session_is_logged_in(s)) touch_containers_of(s);
  db_expect(transaction.commit(), "treat_session_appearance() : db_end_transaction()");
}

void end_due_personal_animations(uint32_t now) {
  for (int32_t s = 0; s < SESSION_COUNT; s++) {
    if (!session_is_logged_in(s)) continue;
    bool due;
    {
      std::lock_guard<std::mutex> g(appearance_lock);
      const uint8_t* p = personal_of(s);
      due = p[pa::timer_flag] != 0 &&
            uint32_t(now - load_u32(p + pa::deadline)) < PERSONAL_DEADLINE_WINDOW_MS;
    }
    if (due) end_personal_animation(s, false);
  }
  state.timer_armed = false;
  rearm_personal_animation_timer(now);
}

// The target's appearance to the viewer on channel 2, from a copy of its record.
void send_appearance(int32_t target, int32_t viewer, uint32_t now) {
  uint8_t copy[AVATAR_APPEARANCE_RECORD_SIZE];
  uint8_t partner_second[16] = {};
  {
    std::lock_guard<std::mutex> g(appearance_lock);
    std::memcpy(copy, record_of(target), sizeof copy);
    const uint8_t* p = copy + APPEARANCE_PERSONAL_ANIMATION;
    int32_t partner = session_of_avatar(load_u16(p + pa::partner));
    if (load_u32(p + pa::state) == 4 && partner >= 0)
      std::memcpy(partner_second, personal_of(partner) + pa::second, 16);
  }
  const uint16_t avatar = avatar_login_number(target);
  const session_record& v = session_records[viewer];
  const uint32_t bits = v.activity_bits.load();

  // a. Animations that have run out go; the others keep their order.
  uint8_t* animations = copy + APPEARANCE_RUNNING_ANIMATIONS + 4;
  uint32_t count = std::min<uint32_t>(load_u32(copy + APPEARANCE_RUNNING_ANIMATIONS),
                                      RUNNING_ANIMATION_MAX);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* e = animations + RUNNING_ANIMATION_ENTRY * i;
    if (e[16] == 0 && uint32_t(now - load_u32(e + 20)) < ANIMATION_END_WINDOW_MS) continue;
    std::memmove(animations + RUNNING_ANIMATION_ENTRY * kept, e, RUNNING_ANIMATION_ENTRY);
    kept++;
  }
  // b, c. Stop all first, so that nothing stale stays playing.
  uint8_t stop_all[6];
  store_u32(stop_all, EVENT_TYPE_STOP_ALL_ANIMATIONS);
  store_u16(stop_all + 4, avatar);
  put(2, viewer, stop_all);
  for (uint32_t i = 0; i < kept; i++)
    send_animation_event(viewer, avatar, animations + RUNNING_ANIMATION_ENTRY * i, START);
  // d. Skins.
  if (!(bits & NO_SKINS)) {
    for (uint32_t part = 0; part < 6; part++) {
      const uint8_t* sign = copy + APPEARANCE_SKIN + 16 * part;
      if (!signature_set(sign)) continue;
      uint8_t job[26];
      store_u32(job, EVENT_TYPE_NEW_SKIN);
      store_u16(job + 4, avatar);
      store_u32(job + 6, part);
      std::memcpy(job + 10, sign, 16);
      put(2, viewer, job);
    }
  }
  // e. Shape.
  if (signature_set(copy + APPEARANCE_SHAPE)) {
    uint8_t job[22];
    store_u32(job, EVENT_TYPE_NEW_SHAPE);
    store_u16(job + 4, avatar);
    std::memcpy(job + 6, copy + APPEARANCE_SHAPE, 16);
    put(2, viewer, job);
  }
  // f. Overrides: the script's animation, else the user's.
  for (uint32_t i = 0; i < ANIMATION_OVERRIDE_COUNT; i++) {
    const uint8_t* o = copy + APPEARANCE_OVERRIDES + ANIMATION_OVERRIDE_ENTRY * i;
    if (o[0] == 0) continue;
    uint8_t job[26];
    store_u32(job, EVENT_TYPE_NEW_ANIMATION_OVERRIDE);
    store_u16(job + 4, avatar);
    store_u32(job + 6, i);
    std::memcpy(job + 10, signature_set(o + 24) ? o + 24 : o + 1, 16);
    put(2, viewer, job);
  }
  // g. The personal animation.
  const uint8_t* p = copy + APPEARANCE_PERSONAL_ANIMATION;
  uint32_t personal = load_u32(p + pa::state);
  if (personal == 1 || personal == 3) send_animation_event(viewer, avatar, p + pa::first, START);
  if (personal == 4) send_animation_event(viewer, avatar, partner_second, START);
  // h. Worn attachments.
  if (!session_ignores_world_requests(v)) {
    for (uint32_t slot = 0; slot < WORN_ATTACHMENT_SLOTS; slot++) {
      const uint8_t* a = copy + APPEARANCE_WORN_ATTACHMENTS + WORN_ATTACHMENT_SLOT * slot;
      if (a[0] == 0) continue;
      if (!(bits & NO_ATTACHMENTS)) {
        uint8_t job[26];
        store_u32(job, EVENT_TYPE_NEW_ATTACHMENT);
        store_u16(job + 4, avatar);
        store_u32(job + 6, slot);
        std::memcpy(job + 10, a + 1, 16);
        put(2, viewer, job);
      }
      if (send_worn_attachment_details_hook) send_worn_attachment_details_hook(viewer, avatar, slot, a);
    }
  }
  // i. The webcam.
  if (copy[APPEARANCE_WEBCAM] != 0 && !(bits & NO_WEBCAMS)) {
    uint8_t job[7];
    store_u32(job, EVENT_TYPE_WEBCAM_AVAILABLE);
    store_u16(job + 4, avatar);
    job[6] = copy[APPEARANCE_WEBCAM];
    put(2, viewer, job);
  }
}

void send_near_joins(uint32_t now) {
  std::vector<near_join> pairs;
  {
    std::lock_guard<checked_mutex> g(position_table_lock);
    // From the first step on the proximity table keeps the pairs for us.
    near_join_wanted = true;
    if (!near_join_flag) return;
    near_join_flag = false;
    pairs.swap(near_join_list);
  }
  for (const near_join& j : pairs)
    if (session_is_logged_in(j.target) && session_is_logged_in(j.viewer))
      send_appearance(j.target, j.viewer, now);
}

}  // namespace

void send_personal_animation_action(bool include_self, const uint8_t signature[16], uint8_t action,
                                    int32_t s) {
  const uint16_t avatar = avatar_login_number(s);
  if (include_self) send_animation_event(s, avatar, signature, action);
  int32_t near[SESSION_COUNT];
  int n = collect_nearby_sessions(s, SESSION_COUNT, near);
  for (int i = 0; i < n; i++) send_animation_event(near[i], avatar, signature, action);
  if (action == START) send_stop_menu(s, 1);
  if (action == STOP) send_stop_menu(s, 0);
}

void end_personal_animation(int32_t s, bool quiet) {
  const uint16_t avatar = avatar_login_number(s);
  uint8_t mine[pa::size], theirs[pa::size] = {};
  std::vector<int32_t> waiting;
  int32_t partner;
  {
    std::lock_guard<std::mutex> g(appearance_lock);
    std::memcpy(mine, personal_of(s), pa::size);
    for (int32_t o = 0; o < SESSION_COUNT; o++) {
      if (o == s || !session_is_logged_in(o)) continue;
      const uint8_t* p = personal_of(o);
      if (load_u32(p + pa::state) == 2 && load_u16(p + pa::partner) == avatar) waiting.push_back(o);
    }
    partner = session_of_avatar(load_u16(mine + pa::partner));
    if (partner >= 0) std::memcpy(theirs, personal_of(partner), pa::size);
  }
  // 1. Whoever waits for s's authorization hides the stop menu.
  for (int32_t o : waiting) send_stop_menu(o, 0);
  // 2. By the state of s.
  auto stop = [](int32_t a, const uint8_t* sign) { send_personal_animation_action(true, sign, STOP, a); };
  bool clear_partner = false;
  switch (load_u32(mine + pa::state)) {
    case 1:
      if (!quiet) stop(s, mine + pa::first);
      break;
    case 2:
      if (!quiet) send_stop_menu(s, 0);
      if (partner >= 0) {
        uint8_t job[22] = {};
        store_u32(job, EVENT_TYPE_ASK_AUTHORIZATION_PERSONAL_ANIMATION);
        store_u16(job + 20, avatar);  // the zero signature withdraws the request
        put(6, partner, job);
      }
      break;
    case 3:
      if (!quiet) stop(s, mine + pa::first);
      if (partner >= 0) stop(partner, mine + pa::second);
      clear_partner = partner >= 0;
      break;
    case 4:
      if (!quiet) stop(s, theirs + pa::second);
      if (partner >= 0) stop(partner, theirs + pa::first);
      clear_partner = partner >= 0;
      break;
    default:
      break;
  }
  {
    std::lock_guard<std::mutex> g(appearance_lock);
    if (clear_partner) std::memset(personal_of(partner), 0, pa::size);
    std::memset(personal_of(s), 0, pa::size);
  }
  rearm_personal_animation_timer(clock_read_tick());
}

void rearm_personal_animation_timer(uint32_t now) {
  bool any = false;
  uint32_t smallest = 0;
  {
    std::lock_guard<std::mutex> g(appearance_lock);
    for (int32_t s = 0; s < SESSION_COUNT; s++) {
      if (!session_is_logged_in(s)) continue;
      const uint8_t* p = personal_of(s);
      if (p[pa::timer_flag] == 0) continue;
      uint32_t deadline = load_u32(p + pa::deadline);
      uint32_t left = uint32_t(now - deadline) < PERSONAL_DEADLINE_WINDOW_MS ? 0 : deadline - now;
      if (!any || left < smallest) smallest = left;
      any = true;
    }
  }
  state.timer_armed = any;
  state.timer_due = now + smallest;
}

void treat_session_appearance(uint32_t now) {
  if (!state.touch_started) {
    state.touch_started = true;
    state.last_touch = now;
  } else if (uint32_t(now - state.last_touch) >= CONTAINER_USE_TOUCH_PERIOD_MS) {
    state.last_touch = now;
    touch_used_containers();
  }
  if (state.timer_armed && uint32_t(now - state.timer_due) < PERSONAL_DEADLINE_WINDOW_MS)
    end_due_personal_animations(now);
  send_near_joins(now);
}

void reset_session_appearance() { state = step_state{}; }

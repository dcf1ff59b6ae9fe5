#include "server/webcam.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/little_endian.h"
#include "core/thread_owner.h"
#include "net/hole_punch.h"
#include "net/job_types.h"
#include "server/bans.h"
#include "server/handlers.h"
#include "server/job_port.h"
#include "server/movement.h"
#include "server/server_steps.h"
#include "server/sessions.h"
#include "world/world.h"

namespace {

constexpr size_t VIEW_EVENT_SIZE = 26;
constexpr size_t ASK_REPLY_HEAD = 10;

struct relay_ask {
  uint16_t viewer;   // login number of the viewer
  uint32_t has;      // number of the picture the viewer already has
};

struct relay_record {
  std::shared_ptr<const std::vector<uint8_t>> picture;
  uint32_t number = 0;  // pictures the owner sent so far
  std::vector<relay_ask> asks;
};

checked_mutex relay_lock;
relay_record relay[SESSION_COUNT] KEROVA_GUARDED_BY(relay_lock);
bool work_pending KEROVA_GUARDED_BY(relay_lock) = false;
uint32_t served_last KEROVA_GUARDED_BY(relay_lock) = 0;
uint32_t pause_count KEROVA_GUARDED_BY(relay_lock) = 0;

bool has_ban(int32_t s, uint32_t flag) { return (session_at(s).ban_flags.load() & flag) != 0; }

// The login number names the session that holds it now.
bool login_is_current(uint16_t login) {
  const int32_t s = login & 1023;
  return server_port().session_in_use(uint32_t(s)) && avatar_login_number(s) == login;
}

void put_view_event(int32_t to, uint16_t other_login, uint8_t option, uint8_t to_owner,
                    const net_address& address, uint8_t channel) {
  uint8_t job[VIEW_EVENT_SIZE];
  store_u32(job, EVENT_TYPE_VIEW_WEBCAM);
  store_u16(job + 4, other_login);
  job[6] = option;
  job[7] = to_owner;
  std::memcpy(job + 8, address.ip, 16);
  store_u16(job + 24, address.port);
  server_put_job(channel, uint32_t(to), job);
}

// relay_lock held.
void send_relayed_images(int32_t owner) KEROVA_REQUIRES(relay_lock) {
  relay_record& r = relay[owner];
  if (r.number == 0 || !r.picture) return;
  const uint16_t owner_login = avatar_login_number(owner);
  const bool owner_muted = has_ban(owner, BAN_MUTED);
  for (size_t i = r.asks.size(); i-- > 0;) {
    const relay_ask a = r.asks[i];
    if (!login_is_current(a.viewer)) {
      r.asks.erase(r.asks.begin() + ptrdiff_t(i));
      continue;
    }
    if (a.has == r.number) continue;
    const int32_t viewer = a.viewer & 1023;
    if (server_port().outgoing_room(7, uint32_t(viewer)) < RELAY_ROOM_NEEDED) continue;
    const bool empty = owner_muted || has_ban(viewer, BAN_DEAFENED);
    const size_t n = empty ? 0 : std::min(r.picture->size(), RELAY_PICTURE_MAX);
    std::vector<uint8_t> job(ASK_REPLY_HEAD + n);
    store_u32(job.data(), REPLY_TYPE_ASK_RELAY_IMAGE);
    store_u16(job.data() + 4, owner_login);
    store_u32(job.data() + 6, r.number);
    if (n) std::memcpy(job.data() + ASK_REPLY_HEAD, r.picture->data(), n);
    server_put_job(7, uint32_t(viewer), job);
    r.asks.erase(r.asks.begin() + ptrdiff_t(i));
    pause_count++;
  }
}

}  // namespace

void set_webcam_state(bool on, int32_t session) {
  {
    checked_lock g(appearance_lock);
    uint8_t* a = avatar_appearance_records[session].bytes;
    a[APPEARANCE_WEBCAM] = on ? 1 : 0;
    a[APPEARANCE_WEBCAM_CHANGED] = 1;
  }
  int32_t near[SESSION_COUNT];
  const int count = collect_nearby_sessions(session, SESSION_COUNT, near);
  uint8_t job[7];
  store_u32(job, EVENT_TYPE_WEBCAM_AVAILABLE);
  store_u16(job + 4, avatar_login_number(session));
  job[6] = on ? 1 : 0;
  for (int i = 0; i < count; i++)
    if (!has_ban(near[i], BAN_DEAFENED)) server_put_job(2, uint32_t(near[i]), job);
}

int treat_request_start_stop_webcam(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  if (session_at(session).privileged_flags[PRIVILEGE_OBSERVER] || has_ban(session, BAN_MUTED))
    return 0;
  set_webcam_state(job[4] != 0, session);
  return 0;
}

int treat_request_view_webcam(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  const uint16_t login = load_u16(job.data() + 4);
  const uint8_t option = job[6];
  const int32_t owner = login & 1023;
  if (avatar_login_number(owner) != login || !server_port().session_in_use(uint32_t(owner)) ||
      !session_is_logged_in(owner) || has_ban(owner, BAN_MUTED) || has_ban(session, BAN_DEAFENED))
    return 0;
  const net_address owner_peer = server_port().session_peer(uint32_t(owner));
  const net_address viewer_peer = server_port().session_peer(uint32_t(session));
  net_address for_owner, for_viewer;
  normalize_peer_address(viewer_peer, owner_peer, for_owner);
  normalize_peer_address(owner_peer, viewer_peer, for_viewer);
  put_view_event(owner, avatar_login_number(session), option, 1, for_owner, channel);
  put_view_event(session, login, option, 0, for_viewer, channel);
  return 0;
}

int treat_request_ask_relay_image(job_bytes job, int32_t session, uint8_t) {
  const uint16_t login = load_u16(job.data() + 4);
  const uint32_t has = load_u32(job.data() + 6);
  const int32_t owner = login & 1023;
  const uint16_t viewer = avatar_login_number(session);
  checked_lock g(relay_lock);
  if (avatar_login_number(owner) != login) return 0;
  // One ask per viewer: asking again before the owner answered replaces the
  // first, so that a viewer gets one picture and the list stays bounded.
  std::vector<relay_ask>& asks = relay[owner].asks;
  auto same = std::find_if(asks.begin(), asks.end(), [&](const relay_ask& a) {
    return (a.viewer & 1023) == (viewer & 1023);
  });
  if (same != asks.end())
    *same = {viewer, has};
  else
    asks.push_back({viewer, has});
  work_pending = true;
  return 0;
}

int treat_reply_relay_image(job_bytes job, int32_t session, uint8_t) {
  const size_t n = std::min(job.size() - 4, RELAY_PICTURE_MAX);
  auto picture = std::make_shared<const std::vector<uint8_t>>(job.begin() + 4,
                                                              job.begin() + 4 + ptrdiff_t(n));
  checked_lock g(relay_lock);
  relay[session].picture = std::move(picture);
  relay[session].number++;
  work_pending = true;
  return 0;
}

void image_relay_step() {
  checked_lock g(relay_lock);
  if (pause_count > 0) {
    pause_count--;
    return;
  }
  if (!work_pending) return;
  const uint32_t used = std::min<uint32_t>(server_port().slots_used_so_far(), SESSION_COUNT);
  for (uint32_t k = 1; k <= used; k++) {
    const uint32_t s = (served_last + k) % used;
    if (relay[s].asks.empty()) continue;
    if (!server_port().session_in_use(s)) {  // the owner went away
      relay[s] = relay_record{};
      continue;
    }
    served_last = s;
    uint8_t ask[4];
    store_u32(ask, REQUEST_TYPE_RELAY_IMAGE);
    server_put_job(7, s, ask);
    send_relayed_images(int32_t(s));
    return;
  }
  work_pending = false;
}

void release_relay_record(int32_t session) {
  checked_lock g(relay_lock);
  relay[session] = relay_record{};
}

void reset_webcam_relay() {
  checked_lock g(relay_lock);
  for (relay_record& r : relay) r = relay_record{};
  work_pending = false;
  served_last = 0;
  pause_count = 0;
}

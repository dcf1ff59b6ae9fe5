// The basic-info caches and their notifications.
#include "client/ui/basic_info_cache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <span>

#include "client/app/user_port.h"
#include "client/cache/container_replies.h"
#include "client/cache/editing_replies.h"
#include "client/session/server_connection.h"
#include "client/ui/money_windows.h"
#include "client/ui/window_results.h"
#include "core/little_endian.h"
#include "net/avatar_service_jobs.h"
#include "net/job_types.h"
#include "platform/clock.h"

namespace {

checked_mutex avatar_info_lock;
checked_mutex user_info_lock KEROVA_ACQUIRED_AFTER(avatar_info_lock);
std::map<uint16_t, avatar_info_entry> avatar_infos KEROVA_GUARDED_BY(avatar_info_lock);
std::map<user_id_bytes, user_info_entry> user_infos KEROVA_GUARDED_BY(user_info_lock);
uint32_t user_info_stamps KEROVA_GUARDED_BY(user_info_lock) = 0;

struct avatar_deadline {
  uint16_t avatar_id;
  uint32_t deadline;
};
struct user_deadline {
  user_id_bytes user_id;
  uint32_t deadline;
  uint32_t stamp;
};
std::deque<avatar_deadline> avatar_deadlines KEROVA_GUARDED_BY(avatar_info_lock);
std::deque<user_deadline> user_deadlines KEROVA_GUARDED_BY(user_info_lock);
std::atomic<bool> caches_enabled{false};

void push_avatar_deadline(uint16_t avatar_id) KEROVA_REQUIRES(avatar_info_lock) {
  avatar_deadlines.push_back({avatar_id, clock_read_tick() + basic_info_lifetime_ms});
}
void push_user_deadline(const user_id_bytes& id, uint32_t stamp) KEROVA_REQUIRES(user_info_lock) {
  user_deadlines.push_back({id, clock_read_tick() + basic_info_lifetime_ms, stamp});
}

user_id_bytes id_of(const uint8_t p[16]) {
  user_id_bytes k;
  std::memcpy(k.data(), p, 16);
  return k;
}

// Who is told; 0 when the entry was new (nobody asked).
uint32_t put_avatar_info(uint16_t avatar_id, uint8_t gender, const uint8_t user_id[16],
                         const uint8_t info[basic_info_size]) KEROVA_REQUIRES(avatar_info_lock) {
  auto [it, inserted] = avatar_infos.try_emplace(avatar_id);
  if (inserted) push_avatar_deadline(avatar_id);
  avatar_info_entry& e = it->second;
  uint32_t mask = inserted ? 0 : (e.mask == 0 ? uint32_t(INFO_FOR_ALL) : e.mask);
  e.mask = 0;
  e.gender = gender;
  std::memcpy(e.user_id.data(), user_id, 16);
  std::memcpy(e.info.data(), info, basic_info_size);
  return mask;
}

uint32_t put_user_info(const uint8_t info[basic_info_size], const uint8_t user_id[16])
    KEROVA_REQUIRES(user_info_lock) {
  auto [it, inserted] = user_infos.try_emplace(id_of(user_id));
  user_info_entry& e = it->second;
  uint32_t mask = 0;
  if (inserted) {
    e.stamp = ++user_info_stamps;
    push_user_deadline(it->first, e.stamp);
  } else {
    // The windows that waited, or all of them for news nobody asked for.
    mask = e.pending_windows == 0 ? uint32_t(USER_INFO_ALL_WINDOWS) : e.pending_windows;
    ++e.stamp;
  }
  e.pending_windows = 0;
  std::memcpy(e.info.data(), info, basic_info_size);
  return mask;
}

void notify_avatar_info_changed(uint32_t mask, uint16_t avatar_id, uint8_t gender,
                                const uint8_t user_id[16], const uint8_t info[basic_info_size]) {
  if (mask & INFO_FOR_PEOPLE) {
    people_message m{};
    m.kind = 3;
    m.avatar_id = avatar_id;
    std::memcpy(m.info.data(), info, basic_info_size);
    std::memcpy(m.user_id.data(), user_id, 16);
    count_and_refresh(std::move(m));
  }
  if (mask & INFO_FOR_CONVERSATION)
    current_user_port().post_to_dialog(window_dialog::conversation, 1000000 + avatar_id);
  if (mask & INFO_FOR_WORLD) post_avatar_basic_info(avatar_id, gender, info, user_id);
}

void notify_user_info(uint32_t mask, const uint8_t user_id[16],
                      const uint8_t info[basic_info_size]) {
  if (mask != 0) notify_user_info_windows(mask, user_id, info);
}

void ask_user_basic_info(const uint8_t user_id[16]) {
  const int32_t session = server_connection.connection_id.load();
  if (session < 0) return;  // the entry stays pending until it expires
  uint8_t job[20];
  store_u32(job, REQUEST_TYPE_GET_USER_BASIC_INFO);
  std::memcpy(job + 4, user_id, 16);
  window_put_job(4, session, std::span<const uint8_t>(job));
}

}  // namespace

void mark_avatar_info_wanted(uint16_t avatar_id, uint32_t bits) {
  checked_lock g(avatar_info_lock);
  auto [it, inserted] = avatar_infos.try_emplace(avatar_id);
  if (inserted) push_avatar_deadline(avatar_id);
  it->second.mask |= bits;
}

bool request_avatar_info(uint16_t avatar_id, uint32_t bits, avatar_info_entry* known) {
  if (bits == 0) return false;  // nobody to serve; an entry without bits would read as known
  {
    // One hold decides and records, so that two askers never both send.
    checked_lock g(avatar_info_lock);
    auto [it, inserted] = avatar_infos.try_emplace(avatar_id);
    avatar_info_entry& e = it->second;
    if (!inserted) {
      if (e.mask == 0) {
        if (known) *known = e;
        return true;
      }
      e.mask |= bits;  // a request is under way: its reply serves these too
      return false;
    }
    e.mask = bits;
    push_avatar_deadline(avatar_id);
  }
  const int32_t session = server_connection.connection_id.load();
  if (session < 0) return false;  // the entry stays pending until it expires
  uint8_t job[AVATAR_BASIC_INFO_JOB_SIZE];
  build_avatar_basic_info_job(avatar_id, job);
  window_put_job(AVATAR_BASIC_INFO_CHANNEL, session, std::span<const uint8_t>(job));
  return false;
}

void mark_user_info_wanted(const uint8_t user_id[16], uint32_t bits) {
  checked_lock g(user_info_lock);
  auto [it, inserted] = user_infos.try_emplace(id_of(user_id));
  if (inserted) {
    it->second.stamp = ++user_info_stamps;
    push_user_deadline(it->first, it->second.stamp);
  } else {
    ++it->second.stamp;
  }
  it->second.pending_windows |= bits;
}

void store_avatar_basic_info(uint16_t avatar_id, uint8_t gender, const uint8_t user_id[16],
                             const uint8_t info[basic_info_size]) {
  uint32_t mask;
  {
    checked_lock g(avatar_info_lock);
    mask = put_avatar_info(avatar_id, gender, user_id, info);
  }
  notify_avatar_info_changed(mask, avatar_id, gender, user_id, info);
}

void update_user_info_cache(const uint8_t info[basic_info_size], const uint8_t user_id[16]) {
  uint32_t mask;
  {
    checked_lock g(user_info_lock);
    mask = put_user_info(info, user_id);
  }
  notify_user_info(mask, user_id, info);
}

void store_my_basic_info(uint16_t avatar_id, uint8_t gender, const uint8_t user_id[16],
                         const uint8_t info[basic_info_size]) {
  uint32_t avatar_mask, user_mask;
  {
    checked_lock a(avatar_info_lock);
    checked_lock u(user_info_lock);
    avatar_mask = put_avatar_info(avatar_id, gender, user_id, info);
    user_mask = put_user_info(info, user_id);
  }
  notify_avatar_info_changed(avatar_mask, avatar_id, gender, user_id, info);
  notify_user_info(user_mask, user_id, info);
}

std::optional<avatar_info_entry> find_avatar_info(uint16_t avatar_id) {
  checked_lock g(avatar_info_lock);
  auto it = avatar_infos.find(avatar_id);
  if (it == avatar_infos.end()) return std::nullopt;
  return it->second;
}

std::optional<user_info_entry> find_user_info(const uint8_t user_id[16]) {
  checked_lock g(user_info_lock);
  auto it = user_infos.find(id_of(user_id));
  if (it == user_infos.end()) return std::nullopt;
  return it->second;
}

void clear_basic_info_caches() {
  checked_lock a(avatar_info_lock);
  checked_lock u(user_info_lock);
  avatar_infos.clear();
  user_infos.clear();
  avatar_deadlines.clear();
  user_deadlines.clear();
  caches_enabled = false;
}

void request_user_basic_info(const uint8_t user_id[16], uint32_t window_flags) {
  if (window_flags == 0) return;  // nobody to wake
  basic_info known{};
  bool wake = false, ask = false;
  {
    checked_lock g(user_info_lock);
    auto [it, inserted] = user_infos.try_emplace(id_of(user_id));
    user_info_entry& e = it->second;
    if (inserted) {
      e.pending_windows = window_flags;
      e.stamp = ++user_info_stamps;
      push_user_deadline(it->first, e.stamp);
      ask = true;
    } else if (e.pending_windows == 0) {
      known = e.info;
      wake = true;
    } else {
      // One question is under way: its answer wakes this window too.
      e.pending_windows |= window_flags;
      ++e.stamp;
    }
  }
  if (wake) notify_user_info_windows(window_flags, user_id, known.data());
  if (ask) ask_user_basic_info(user_id);
}

bool get_cached_user_info(const uint8_t user_id[16], uint8_t out[basic_info_size]) {
  {
    checked_lock g(user_info_lock);
    auto it = user_infos.find(id_of(user_id));
    if (it != user_infos.end() && it->second.pending_windows == 0) {
      std::copy(it->second.info.begin(), it->second.info.end(), out);
      return true;
    }
  }
  std::fill(out, out + basic_info_size, uint8_t(0));
  return false;
}

void notify_user_info_windows(uint32_t window_flags, const uint8_t[16],
                              const uint8_t[basic_info_size]) {
  user_port& port = current_user_port();
  if (window_flags & USER_INFO_EDIT_OBJECT) port.post_to_dialog(7, 200);
  if (window_flags & USER_INFO_LIST_OBJECTS) port.post_to_dialog(9, 200);
  if (window_flags & USER_INFO_LIGHTS) refresh_light_list();
  if (window_flags & USER_INFO_PARTICLES) refresh_particle_list();
  if (window_flags & USER_INFO_SOUNDS) refresh_sound_list();
  if (window_flags & USER_INFO_MY_MONEY) wake_my_money_window_for_names();
  if (window_flags & USER_INFO_PURCHASE) wake_purchase_windows(1000);
}

void queue_user_info_expiry(const uint8_t user_id[16], uint32_t stamp) {
  checked_lock g(user_info_lock);
  push_user_deadline(id_of(user_id), stamp);
}

void expire_avatar_info_entries(uint32_t now) {
  if (!caches_enabled) return;
  checked_lock g(avatar_info_lock);
  while (!avatar_deadlines.empty()) {
    avatar_deadline d = avatar_deadlines.front();
    avatar_deadlines.pop_front();
    if (!basic_info_deadline_passed(now, d.deadline)) {
      avatar_deadlines.push_back(d);
      return;
    }
    avatar_infos.erase(d.avatar_id);
  }
}

void expire_user_info_entries(uint32_t now) {
  if (!caches_enabled) return;
  checked_lock g(user_info_lock);
  while (!user_deadlines.empty()) {
    user_deadline d = user_deadlines.front();
    user_deadlines.pop_front();
    if (!basic_info_deadline_passed(now, d.deadline)) {
      user_deadlines.push_back(d);
      return;
    }
    auto it = user_infos.find(d.user_id);
    if (it == user_infos.end()) continue;
    if (it->second.stamp == d.stamp) {
      user_infos.erase(it);
    } else {
      // Changed since: two more hours from now.
      user_deadlines.push_back({d.user_id, now + basic_info_lifetime_ms, it->second.stamp});
    }
  }
}

void reset_basic_info_caches() {
  checked_lock a(avatar_info_lock);
  checked_lock u(user_info_lock);
  avatar_infos.clear();
  user_infos.clear();
  avatar_deadlines.clear();
  user_deadlines.clear();
  caches_enabled = true;
}

bool basic_info_caches_enabled() { return caches_enabled; }

size_t avatar_info_queue_length() {
  checked_lock g(avatar_info_lock);
  return avatar_deadlines.size();
}

size_t user_info_queue_length() {
  checked_lock g(user_info_lock);
  return user_deadlines.size();
}

size_t format_name_with_number(char16_t out[name_with_number_max + 1], const uint8_t block[52]) {
  // The display name of a block whose previous name is empty is the name
  // with its number alone.
  uint8_t names[user_names_block_size] = {};
  std::memcpy(names, block, 52);
  char16_t full[user_name_max + 1];
  size_t n = std::min(format_user_name(full, std::span<const uint8_t, user_names_block_size>(names)),
                      name_with_number_max);
  std::copy(full, full + n, out);
  out[n] = 0;
  return n;
}

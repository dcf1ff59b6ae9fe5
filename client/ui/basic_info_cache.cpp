// The basic-info caches and their notifications.
#include "client/ui/basic_info_cache.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "client/app/user_port.h"
#include "client/cache/container_replies.h"
#include "client/ui/window_results.h"

void (*notify_user_info_windows)(uint32_t mask, const uint8_t user_id[16],
                                 const uint8_t info[basic_info_size]) = nullptr;

namespace {

checked_mutex avatar_info_lock;
checked_mutex user_info_lock KEROVA_ACQUIRED_AFTER(avatar_info_lock);
std::map<uint16_t, avatar_info_entry> avatar_infos KEROVA_GUARDED_BY(avatar_info_lock);
std::map<user_id_bytes, user_info_entry> user_infos KEROVA_GUARDED_BY(user_info_lock);
uint32_t user_info_versions KEROVA_GUARDED_BY(user_info_lock) = 0;

user_id_bytes id_of(const uint8_t p[16]) {
  user_id_bytes k;
  std::memcpy(k.data(), p, 16);
  return k;
}

// Who is told; 0 when the entry was new (nobody asked).
uint32_t put_avatar_info(uint16_t avatar_id, uint8_t gender, const uint8_t user_id[16],
                         const uint8_t info[basic_info_size]) KEROVA_REQUIRES(avatar_info_lock) {
  auto [it, inserted] = avatar_infos.try_emplace(avatar_id);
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
    e.version = ++user_info_versions;
  } else {
    mask = e.mask == 0 ? uint32_t(INFO_FOR_ALL) : e.mask;
    ++e.version;
  }
  e.mask = 0;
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
  if (mask != 0 && notify_user_info_windows) notify_user_info_windows(mask, user_id, info);
}

}  // namespace

void mark_avatar_info_wanted(uint16_t avatar_id, uint32_t bits) {
  checked_lock g(avatar_info_lock);
  avatar_infos[avatar_id].mask |= bits;
}

void mark_user_info_wanted(const uint8_t user_id[16], uint32_t bits) {
  checked_lock g(user_info_lock);
  auto [it, inserted] = user_infos.try_emplace(id_of(user_id));
  if (inserted) it->second.version = ++user_info_versions;
  it->second.mask |= bits;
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
}

void request_user_basic_info(const uint8_t user_id[16], uint32_t window_flags) {
  mark_user_info_wanted(user_id, window_flags);
}

bool get_cached_user_info(const uint8_t user_id[16], uint8_t out[basic_info_size]) {
  auto e = find_user_info(user_id);
  if (!e || e->mask != 0) {
    std::fill(out, out + basic_info_size, uint8_t(0));
    return false;
  }
  std::copy(e->info.begin(), e->info.end(), out);
  return true;
}

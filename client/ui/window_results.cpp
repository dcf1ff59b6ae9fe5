// The result stores of the windows, their queues and the render thread's
// small records.
#include "client/ui/window_results.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "client/app/client_settings.h"
#include "client/app/client_utilities.h"
#include "client/app/user_port.h"
#include "client/cache/cache_store.h"
#include "client/session/server_connection.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "platform/clock.h"
#include "tables/client_db.h"
#include "tables/schema_client.h"

namespace {

constexpr uint8_t photo_container_kind = 11;  // PHO

void transport_put_job(uint8_t channel, int32_t session, std::span<const uint8_t> job) {
  if (session < 0) return;
  put_job(channel, uint32_t(session), job);
}

void post(int32_t dialog, int32_t code) { current_user_port().post_to_dialog(dialog, code); }

bool photo_cached(const uint8_t sign[16]) {
  if (is_zero_signature(sign)) return true;
  if (cache_database < 0) return false;
  return is_container_cached(photo_container_kind, sign, false);
}

}  // namespace

void (*window_put_job)(uint8_t channel, int32_t session,
                       std::span<const uint8_t> job) = transport_put_job;

// ---- Domain Info ------------------------------------------------------------

checked_mutex domain_window_lock;
domain_window_state domain_window;

void store_my_domains(uint32_t request, std::span<const uint8_t> entries, uint32_t n) {
  n = std::min(n, my_domains_max);
  if (entries.size() < size_t(n) * my_domain_entry_size) return;
  {
    checked_lock g(domain_window_lock);
    if (request != domain_window.pending_my_domains) return;
    domain_window.my_domains.clear();
    domain_window.my_domain_count = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = entries.data() + size_t(i) * my_domain_entry_size;
      if (load_u32(e) == domain_window.current_domain) continue;
      domain_window.my_domains.insert(domain_window.my_domains.end(), e, e + my_domain_entry_size);
      ++domain_window.my_domain_count;
    }
  }
  post(window_dialog::domain_info, 800);
}

namespace {

// The list replaced when the request is the pending one; the window's code
// after the lock is released.
void store_domain_list(uint32_t request, shared_list list, uint32_t n,
                       uint32_t domain_window_state::*pending,
                       shared_list domain_window_state::*slot, uint32_t domain_window_state::*count,
                       int32_t code) {
  {
    checked_lock g(domain_window_lock);
    if (request != domain_window.*pending) return;  // the new list goes unshown
    std::swap(domain_window.*slot, list);
    domain_window.*count = n;
  }
  list.reset();  // the old one, outside the lock
  post(window_dialog::domain_info, code);
}

}  // namespace

void store_member_list(uint32_t request, shared_list list, uint32_t n) {
  store_domain_list(request, std::move(list), n, &domain_window_state::pending_members,
                    &domain_window_state::members, &domain_window_state::member_count, 300);
}

void store_area_list(uint32_t request, shared_list list, uint32_t n) {
  store_domain_list(request, std::move(list), n, &domain_window_state::pending_areas,
                    &domain_window_state::areas, &domain_window_state::area_count, 600);
}

void store_nearby_member_list(uint32_t request, shared_list list, uint32_t n) {
  store_domain_list(request, std::move(list), n, &domain_window_state::pending_nearby,
                    &domain_window_state::nearby, &domain_window_state::nearby_count, 400);
}

void request_domain_info() {
  uint8_t job[12];
  store_u32(job, REQUEST_TYPE_GET_DOMAIN_INFO);
  checked_lock g(domain_window_lock);
  store_u32(job + 4, domain_window.current_domain);
  store_u32(job + 8, domain_window.pending_info);
  window_put_job(2, server_connection.connection_id.load(), std::span<const uint8_t>(job));
}

// ---- Search Land --------------------------------------------------------------

checked_mutex land_search_lock;
land_search_state land_search;

void store_domain_search_results(std::span<const uint8_t> keys, uint32_t n) {
  if (keys.size() < size_t(n) * search_key_size) return;
  std::vector<uint8_t> results(size_t(n) * search_result_size, 0);
  for (uint32_t i = 0; i < n; ++i)
    std::memcpy(results.data() + size_t(i) * search_result_size,
                keys.data() + size_t(i) * search_key_size, search_key_size);
  {
    checked_lock g(land_search_lock);
    if (!land_search.active) return;
    std::swap(land_search.results, results);
    land_search.result_count = n;
    land_search.filled_count = 0;
  }
  post(window_dialog::search_land, 100);
}

void fill_domain_search_results(std::span<const uint8_t> entries, uint32_t n) {
  if (entries.size() < size_t(n) * search_result_size) return;
  {
    checked_lock g(land_search_lock);
    for (uint32_t i = 0; i < n; ++i) {
      if (land_search.filled_count >= land_search.result_count) break;
      const uint8_t* e = entries.data() + size_t(i) * search_result_size;
      uint8_t* r =
          land_search.results.data() + size_t(land_search.filled_count) * search_result_size;
      // Out of order: the rest waits for a reply that brings the next one.
      if (std::memcmp(e, r, search_key_size) != 0) break;
      std::memcpy(r, e, search_result_size);
      ++land_search.filled_count;
    }
  }
  post(window_dialog::search_land, 100);
}

void store_domain_information(std::span<const uint8_t, domain_information_size> block) {
  {
    checked_lock g(land_search_lock);
    std::copy(block.begin(), block.end(), land_search.information.begin());
  }
  post(window_dialog::search_land, 200);
}

// ---- Active lists -------------------------------------------------------------

active_list active_lights, active_particles, active_sounds;

namespace {

void name_domains(active_list& list, int32_t dialog, std::span<const uint8_t> entries, uint32_t n) {
  if (entries.size() < size_t(n) * search_result_size) return;
  {
    checked_lock g(list.lock);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = entries.data() + size_t(i) * search_result_size;
      uint32_t domain = load_u32(e + 8);
      for (auto& a : list.entries) {
        if (load_u32(a.data() + active_entry::domain) != domain) continue;
        a[active_entry::resolved] = 1;
        std::memcpy(a.data() + active_entry::name, e + search_key_size, 64);
        break;
      }
    }
    ++list.changes;
  }
  post(dialog, 200);
}

}  // namespace

void name_light_domains(std::span<const uint8_t> entries, uint32_t n) {
  name_domains(active_lights, window_dialog::lights, entries, n);
}
void name_particle_domains(std::span<const uint8_t> entries, uint32_t n) {
  name_domains(active_particles, window_dialog::particles, entries, n);
}
void name_sound_domains(std::span<const uint8_t> entries, uint32_t n) {
  name_domains(active_sounds, window_dialog::sounds, entries, n);
}

// ---- Profiles -----------------------------------------------------------------

checked_mutex profile_windows_lock;
std::array<profile_slot, profile_slot_count> profile_windows;

void store_display_profile(std::span<const uint8_t, display_profile_size> profile) {
  int slot = -1;
  uint8_t picture[16];
  std::memcpy(picture, profile.data() + display_profile_picture, 16);
  {
    checked_lock g(profile_windows_lock);
    for (int i = 0; i < profile_slot_count; ++i) {
      profile_slot& s = profile_windows[size_t(i)];
      if (!s.open || std::memcmp(s.user_id.data(), profile.data(), 16) != 0) continue;
      std::copy(profile.begin(), profile.end(), s.profile.begin());
      slot = i;
      break;
    }
  }
  if (slot < 0) return;
  post(window_dialog::profiles + slot, 100);
  if (photo_cached(picture))
    post(window_dialog::profiles + slot, 200);
  else
    request_photo(PHOTO_FOR_PROFILE, picture);
}

// ---- Pictures -----------------------------------------------------------------

void request_photo(uint32_t tag, const uint8_t sign[16]) {
  uint8_t job[24];
  store_u32(job, REQUEST_TYPE_GET_PHOTO);
  store_u32(job + 4, tag);
  std::memcpy(job + 8, sign, 16);
  window_put_job(4, server_connection.connection_id.load(), std::span<const uint8_t>(job));
}

void fetch_photo_if_missing(const uint8_t sign[16]) {
  if (!photo_cached(sign)) request_photo(PHOTO_FOR_SERVER_LIST, sign);
}

void photo_arrived_for_profiles(const uint8_t sign[16]) {
  int slot = -1;
  {
    checked_lock g(profile_windows_lock);
    for (int i = 0; i < profile_slot_count && slot < 0; ++i) {
      const profile_slot& s = profile_windows[size_t(i)];
      if (s.open && std::memcmp(s.profile.data() + display_profile_picture, sign, 16) == 0)
        slot = i;
    }
  }
  if (slot >= 0) post(window_dialog::profiles + slot, 200);
}

void photo_arrived_for_domain(const uint8_t sign[16]) {
  bool shown;
  {
    checked_lock g(domain_window_lock);
    shown = std::memcmp(domain_window.picture.data(), sign, 16) == 0;
  }
  if (shown) post(window_dialog::domain_info, 900);
}

void photo_arrived_for_search(const uint8_t sign[16]) {
  bool shown;
  {
    checked_lock g(land_search_lock);
    shown = std::memcmp(land_search.picture.data(), sign, 16) == 0;
  }
  if (shown) post(window_dialog::search_land, 900);
}

// ---- Profile records ----------------------------------------------------------

void raise_clock_offset(int64_t server_time) {
  // The server's time is the peer's word: the difference wraps.
  int64_t offset = int64_t(uint64_t(server_time) - uint64_t(clock_read_stamp()));
  int64_t seen = server_connection.clock_offset.load();
  do {
    if (offset <= seen) return;
  } while (!server_connection.clock_offset.compare_exchange_weak(seen, offset));
  trace_printf("info: clock_delta is %lld\n", static_cast<long long>(offset));
}

void add_experience_to_profile() {
  constexpr size_t experience_at = 63;
  db_transaction transaction;
  transaction.begin_or_stop(inventory_database, "add_experience_to_profile()");
  std::array<uint8_t, user_profile_size> profile{};
  if (read_user_profile(profile) != 0) profile.fill(0);
  store_u32(profile.data() + experience_at, load_u32(profile.data() + experience_at) + 1);
  if (int rc = write_user_profile(profile); rc != 0) {
    trace_printf("error: add_experience_to_profile() : profile not written : %d\n", rc);
    return;
  }
  transaction.commit_or_stop("add_experience_to_profile()");
}

world_flag_pair_record world_flag_pair;

void set_world_flag_pair(uint8_t flag) {
  world_flag_pair.flag = flag;
  world_flag_pair.negation = flag ? 0 : 1;
  world_flag_pair.cleared = 0;
}

// The one list of blocked avatars is the client utilities'.
void set_blocked_avatars(std::span<const uint16_t> ids) { replace_blocked_avatars(ids); }

void clear_blocked_avatars() { replace_blocked_avatars({}); }

bool is_avatar_blocked(uint16_t avatar_id) { return find_blocked_avatar(avatar_id) >= 0; }

// ---- Queues -------------------------------------------------------------------

namespace {
std::atomic<uint32_t> people_pushes{0};
std::atomic<uint32_t> webcam_pushes{0};
}  // namespace

std::atomic<bool> webcams_switched_on{true};
std::atomic<bool> webcam_window_open{false};

locked_queue<people_message>& people_queue() {
  static locked_queue<people_message> q({people_queue_max, queue_full::drop_oldest});
  return q;
}

locked_queue<webcam_message>& webcam_queue() {
  static locked_queue<webcam_message> q({webcam_queue_max, queue_full::drop_oldest});
  return q;
}

void count_and_refresh(people_message m) {
  (void)people_queue().push(std::move(m));
  // The window drains on this even when no other event wakes it.
  if (++people_pushes % queue_wake_every == 0) post(window_dialog::people, people_wake_code);
}

void push_webcam_message(webcam_message m) {
  (void)webcam_queue().push(std::move(m));
  if (++webcam_pushes % queue_wake_every == 0) post(window_dialog::webcams, webcam_wake_code);
}

void push_people_flag(uint8_t flag, uint16_t avatar_id) {
  people_message m{};
  m.kind = 4;
  m.avatar_id = avatar_id;
  m.flag = flag;
  count_and_refresh(std::move(m));
}

void open_webcam_window(uint16_t avatar_id) {
  if (!webcams_switched_on) return;
  if (!webcam_window_open.exchange(true)) {
    webcam_queue().clear();  // the images of an earlier window go with it
    current_user_port().open_dialog(window_dialog::webcams);
  }
  push_webcam_message({0, avatar_id});
}

void post_webcam_message(uint16_t avatar_id) {
  if (webcams_switched_on) push_webcam_message({1, avatar_id});
}

void reset_window_queues() {
  people_queue().clear();
  webcam_queue().clear();
  people_pushes = 0;
  webcam_pushes = 0;
  webcam_window_open = false;
}

// ---- Render-thread records ------------------------------------------------------

namespace {
locked_queue<std::array<uint8_t, animation_message_size>> animation_records(
    {render_records_max, queue_full::drop_oldest});
locked_queue<disconnected_record> disconnected_records({render_records_max,
                                                        queue_full::drop_oldest});
checked_mutex departed_lock;
std::map<uint16_t, uint32_t> departed KEROVA_GUARDED_BY(departed_lock);  // avatar -> deadline
}  // namespace

void queue_animation_record(std::span<const uint8_t, animation_message_size> record) {
  std::array<uint8_t, animation_message_size> r;
  std::copy(record.begin(), record.end(), r.begin());
  (void)animation_records.push(r);
}

std::vector<std::array<uint8_t, animation_message_size>> take_animation_records() {
  return animation_records.take_all();
}

void post_avatar_disconnected(uint16_t avatar_id) {
  (void)disconnected_records.push({1, avatar_id});
}

std::vector<disconnected_record> take_disconnected_records() {
  return disconnected_records.take_all();
}

void remember_departed_avatar(uint16_t avatar_id) {
  uint32_t now = clock_read_tick();
  checked_lock g(departed_lock);
  for (auto it = departed.begin(); it != departed.end();) {
    if (int32_t(it->second - now) <= 0)
      it = departed.erase(it);
    else
      ++it;
  }
  departed[avatar_id] = now + departed_ms;
}

bool is_recently_departed(uint16_t avatar_id) {
  uint32_t now = clock_read_tick();
  checked_lock g(departed_lock);
  auto it = departed.find(avatar_id);
  return it != departed.end() && int32_t(it->second - now) > 0;
}

void forget_departed_avatars() {
  checked_lock g(departed_lock);
  departed.clear();
}

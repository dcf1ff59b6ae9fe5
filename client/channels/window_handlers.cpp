// The window and avatar-message handlers of channels 2, 3 and 4.
#include "client/channels/window_handlers.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "client/cache/cache_store.h"
#include "client/cache/container_replies.h"
#include "client/session/server_connection.h"
#include "client/ui/basic_info_cache.h"
#include "client/ui/my_roles.h"
#include "client/ui/window_results.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "tables/schema_client.h"

namespace {

constexpr uint8_t photo_container_kind = 11;

int refuse(uint8_t channel, int32_t session, window_job job, const char* what) {
  trace_printf("channel=%u  session=%d : error: %s of %u bytes - disconnect\n", unsigned(channel),
               session, what, unsigned(job.size()));
  return -1;
}

// header bytes, then n entries of size bytes; n at count_at.
bool counted(window_job job, size_t header, size_t count_at, uint32_t max, size_t size,
             uint32_t& n) {
  if (job.size() < header) return false;
  n = load_u32(job.data() + count_at);
  return n <= max && job.size() == header + size_t(n) * size;
}

// The records these jobs update live in the inventory; a client without
// one (a test's) ignores them.
bool inventory_open(uint8_t channel, int32_t session, const char* what) {
  if (inventory_database >= 0) return true;
  trace_printf("channel=%u  session=%d : warning: %s without an inventory - ignored\n",
               unsigned(channel), session, what);
  return false;
}

shared_list list_of(window_job job, size_t header) {
  return std::make_shared<const std::vector<uint8_t>>(job.begin() + header, job.end());
}

}  // namespace

int treat_event_get_my_domains(uint8_t channel, int32_t session, window_job job) {
  if (!is_server_session(session)) return -1;
  uint32_t n = load_u32(job.data() + 12);
  if (n > my_domains_max) return refuse(channel, session, job, "domain list");
  store_my_domains(load_u32(job.data() + 4), job.subspan(16), n);
  return 0;
}

int treat_event_webcam_available(uint8_t, int32_t session, window_job job) {
  if (!is_server_session(session)) return -1;
  uint16_t avatar = load_u16(job.data() + 4);
  post_avatar_webcam_flag(avatar, job[6]);
  push_people_flag(job[6], avatar);
  return 0;
}

int treat_event_start_stop_animation(uint8_t, int32_t session, window_job job) {
  if (!is_server_session(session)) return -1;
  animation_request r{};
  r.avatar_id = load_u16(job.data() + 4);
  std::memcpy(r.sign, job.data() + 6, 16);
  r.kind = job[22];
  push_animation_request(r);
  raise_animation_pump();
  return 0;
}

int treat_event_stop_all_animations(uint8_t, int32_t session, window_job job) {
  if (!is_server_session(session)) return -1;
  animation_request r{};
  r.avatar_id = load_u16(job.data() + 4);
  r.kind = 2;
  push_animation_request(r);
  raise_animation_pump();
  return 0;
}

int treat_reply_avatar_basic_info(uint8_t, int32_t session, window_job job) {
  if (!is_server_session(session)) return -1;
  store_avatar_basic_info(load_u16(job.data() + 4), job[126], job.data() + 110, job.data() + 6);
  return 0;
}

int treat_reply_user_basic_info(uint8_t, int32_t session, window_job job) {
  if (!is_server_session(session)) return -1;
  update_user_info_cache(job.data() + 20, job.data() + 4);
  return 0;
}

int treat_event_get_members(uint8_t channel, int32_t session, window_job job) {
  if (!is_server_session(session)) return -1;
  uint32_t n;
  if (!counted(job, 16, 12, member_page_max, member_entry_size, n))
    return refuse(channel, session, job, "member list");
  store_member_list(load_u32(job.data() + 8), list_of(job, 16), n);
  return 0;
}

int treat_event_get_areas(uint8_t channel, int32_t session, window_job job) {
  if (!is_server_session(session)) return -1;
  uint32_t n;
  if (!counted(job, 16, 12, area_page_max, area_entry_size, n))
    return refuse(channel, session, job, "area list");
  store_area_list(load_u32(job.data() + 8), list_of(job, 16), n);
  return 0;
}

int treat_event_get_nearby_members(uint8_t channel, int32_t session, window_job job) {
  if (!is_server_session(session)) return -1;
  uint32_t n;
  if (!counted(job, 16, 12, nearby_members_max, nearby_entry_size, n))
    return refuse(channel, session, job, "nearby member list");
  store_nearby_member_list(load_u32(job.data() + 8), list_of(job, 16), n);
  return 0;
}

int treat_event_search_domains(uint8_t channel, int32_t session, window_job job) {
  if (!is_server_session(session)) return -1;
  uint32_t n;
  if (!counted(job, 8, 4, search_results_max, search_key_size, n))
    return refuse(channel, session, job, "domain search");
  store_domain_search_results(job.subspan(8), n);
  return 0;
}

int treat_event_get_domains_short_info(uint8_t channel, int32_t session, window_job job) {
  if (!is_server_session(session)) return -1;
  uint32_t n;
  if (!counted(job, 12, 8, short_infos_max, search_result_size, n))
    return refuse(channel, session, job, "domain short infos");
  uint32_t purpose = load_u32(job.data() + 4);
  window_job entries = job.subspan(12);
  switch (purpose) {
    case 0:
      fill_domain_search_results(entries, n);
      break;
    case 1:
      name_light_domains(entries, n);
      break;
    case 2:
      name_particle_domains(entries, n);
      break;
    case 3:
      name_sound_domains(entries, n);
      break;
    default:
      trace_printf(
          "channel=%u  session=%d : warning: domain short infos for purpose %u - "
          "ignored\n",
          unsigned(channel), session, purpose);
  }
  return 0;
}

int treat_event_get_domain_information(uint8_t, int32_t session, window_job job) {
  if (!is_server_session(session)) return -1;
  store_domain_information(job.subspan<8, domain_information_size>());
  return 0;
}

int treat_event_add_experience_to_profile(uint8_t channel, int32_t session, window_job job) {
  if (!is_server_session(session)) return -1;
  raise_clock_offset(int64_t(load_u64(job.data() + 4)));
  if (inventory_open(channel, session, "experience")) add_experience_to_profile();
  return 0;
}

int treat_event_get_display_profile(uint8_t, int32_t session, window_job job) {
  if (!is_server_session(session)) return -1;
  store_display_profile(job.subspan<4, display_profile_size>());
  return 0;
}

int treat_reply_get_photo(uint8_t channel, int32_t session, window_job job) {
  if (!is_server_session(session)) return -1;
  if (job.size() < 24 || job.size() > 24 + photo_max_bytes)
    return refuse(channel, session, job, "photo");
  uint32_t tag = load_u32(job.data() + 4);
  const uint8_t* sign = job.data() + 8;
  if (is_zero_signature(sign)) return 0;
  bool stored = false;
  if (cache_database >= 0) {
    cache_transaction transaction;
    transaction.begin_or_stop(cache_database, "treat_reply_get_photo()");
    stored = is_container_cached(photo_container_kind, sign, false) ||
             store_received_container(photo_container_kind, sign, job.subspan(24));
    transaction.commit_or_stop("treat_reply_get_photo()");
  }
  if (!stored) return 0;  // a photo that is not its signature's is traced there, not shown
  switch (tag) {
    case PHOTO_FOR_PROFILE:
      photo_arrived_for_profiles(sign);
      break;
    case PHOTO_FOR_DOMAIN:
      photo_arrived_for_domain(sign);
      break;
    case PHOTO_FOR_SEARCH:
      photo_arrived_for_search(sign);
      break;
    case PHOTO_FOR_ROLES:
      photo_arrived_for_roles(sign);
      break;
    default:
      break;
  }
  return 0;
}

int treat_event_get_my_roles(uint8_t channel, int32_t session, window_job job) {
  if (!is_server_session(session)) return -1;
  uint32_t n;
  if (!counted(job, 20, 16, my_roles_max, role_entry_size, n))
    return refuse(channel, session, job, "role list");
  if (!inventory_open(channel, session, "role list")) return 0;
  store_my_roles(load_u32(job.data() + 4), job.subspan(20), n, job.data() + 8);
  return 0;
}

int treat_event_view_webcam(uint8_t, int32_t session, window_job job) {
  if (!is_server_session(session)) return -1;
  // Byte 7: 1 when someone views this client's webcam, 0 for the viewer.
  post_avatar_webcam_view(load_u16(job.data() + 4), job[7]);
  return 0;
}

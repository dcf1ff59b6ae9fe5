// The handlers of the channel-2, 3 and 4 jobs whose results the windows
// show or the client world takes as avatar messages and records. Each reads
// only what its job holds: every count is checked against the job's length
// before an entry is read (a mismatch is traced and returns -1, which
// disconnects the session), and only the server's session is heard.
#pragma once

#include <cstdint>
#include <span>

using window_job = std::span<const uint8_t>;

// Channel 2.
int treat_event_get_my_domains(uint8_t channel, int32_t session, window_job job);
int treat_event_webcam_available(uint8_t channel, int32_t session, window_job job);
int treat_event_start_stop_animation(uint8_t channel, int32_t session, window_job job);
int treat_event_stop_all_animations(uint8_t channel, int32_t session, window_job job);
// Channel 4.
int treat_reply_avatar_basic_info(uint8_t channel, int32_t session, window_job job);
int treat_reply_user_basic_info(uint8_t channel, int32_t session, window_job job);
int treat_event_get_members(uint8_t channel, int32_t session, window_job job);
int treat_event_get_areas(uint8_t channel, int32_t session, window_job job);
int treat_event_get_nearby_members(uint8_t channel, int32_t session, window_job job);
int treat_event_search_domains(uint8_t channel, int32_t session, window_job job);
int treat_event_get_domains_short_info(uint8_t channel, int32_t session, window_job job);
int treat_event_get_domain_information(uint8_t channel, int32_t session, window_job job);
int treat_event_add_experience_to_profile(uint8_t channel, int32_t session, window_job job);
int treat_event_get_display_profile(uint8_t channel, int32_t session, window_job job);
int treat_reply_get_photo(uint8_t channel, int32_t session, window_job job);
// The own photo the server lacks: REQUEST_TYPE_SENDME_PHOTO (client/channels/photo_handlers.cpp).
int treat_event_sendme_photo(uint8_t channel, int32_t session, window_job job);
int treat_event_get_my_roles(uint8_t channel, int32_t session, window_job job);
int treat_event_view_webcam(uint8_t channel, int32_t session, window_job job);

// EVENT_TYPE_START_STOP_ANIMATION and EVENT_TYPE_STOP_ALL_ANIMATIONS queue
// {avatar, signature, mode} on the animation requests of the channel-6
// pump (client/cache/container_replies.h) and raise it; stop-all is the
// zero signature with mode 2. The avatar events of the client world are
// client/world/avatar_events.h.

// Limits of the lists.
inline constexpr uint32_t member_page_max = 200;
inline constexpr size_t member_entry_size = 129;
inline constexpr uint32_t area_page_max = 200;
inline constexpr size_t area_entry_size = 15;
inline constexpr uint32_t nearby_members_max = 128;
inline constexpr size_t nearby_entry_size = 124;
inline constexpr uint32_t search_results_max = 8192;
inline constexpr uint32_t short_infos_max = 128;
inline constexpr size_t photo_max_bytes = 1048576;

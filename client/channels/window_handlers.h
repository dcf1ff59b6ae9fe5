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
int treat_event_new_skin(uint8_t channel, int32_t session, window_job job);
int treat_event_new_shape(uint8_t channel, int32_t session, window_job job);
int treat_event_new_animation_override(uint8_t channel, int32_t session, window_job job);
int treat_event_attachment_change(uint8_t channel, int32_t session, window_job job);
int treat_event_webcam_available(uint8_t channel, int32_t session, window_job job);
int treat_event_start_stop_animation(uint8_t channel, int32_t session, window_job job);
int treat_event_stop_all_animations(uint8_t channel, int32_t session, window_job job);
// Channel 3.
int treat_event_avatar_disconnected(uint8_t channel, int32_t session, window_job job);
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
int treat_event_get_my_roles(uint8_t channel, int32_t session, window_job job);
int treat_event_view_webcam(uint8_t channel, int32_t session, window_job job);

// The render thread's animation record of EVENT_TYPE_START_STOP_ANIMATION
// (kind 1) and EVENT_TYPE_STOP_ALL_ANIMATIONS (kind 2).
namespace animation_record_at {
inline constexpr size_t kind = 0;     // u32
inline constexpr size_t avatar = 4;   // u16
inline constexpr size_t sign = 6;     // 16 bytes
inline constexpr size_t action = 22;  // u8: 1 start, 2 stop, 0 announce
}  // namespace animation_record_at

// Limits of the lists.
inline constexpr uint32_t member_page_max = 200;
inline constexpr size_t member_entry_size = 129;
inline constexpr uint32_t area_page_max = 200;
inline constexpr size_t area_entry_size = 15;
inline constexpr uint32_t nearby_members_max = 128;
inline constexpr size_t nearby_entry_size = 124;
inline constexpr uint32_t search_results_max = 8192;
inline constexpr uint32_t short_infos_max = 128;
inline constexpr uint32_t skin_layer_max = 5;
inline constexpr uint32_t animation_override_max = 8;
inline constexpr size_t photo_max_bytes = 1048576;

// The channel threads and their tables.
#include "client/channels/client_channels.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "client/cache/container_replies.h"
#include "client/channels/channel6.h"
#include "client/channels/chat_handlers.h"
#include "client/channels/movement_acks.h"
#include "client/channels/window_handlers.h"
#include "client/session/login_exchange.h"
#include "client/session/server_connection.h"
#include "client/session/server_list.h"
#include "client/session/teleport.h"
#include "client/world/avatar_events.h"
#include "core/little_endian.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "gui/client_input.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "net/transport.h"
#include "platform/clock.h"

namespace {

checked_mutex counts_lock;
std::map<uint32_t, uint64_t> handled_counts KEROVA_GUARDED_BY(counts_lock);

// A job of the client world or the windows: its size is checked, the rest
// is theirs.
int hand_to_world(uint8_t channel, int32_t session, std::span<const uint8_t> job) {
  if (!is_server_session(session)) return -1;
  queue_world_job(channel, session, job);
  return 0;
}

// A handler of the client world, heard only from the server's session.
template <client_job_handler handler>
int from_server(uint8_t channel, int32_t session, std::span<const uint8_t> job) {
  if (!is_server_session(session)) return -1;
  return handler(channel, session, job);
}

// The slow containers come only from the server.
int treat_slow_reply(uint8_t channel, int32_t session, std::span<const uint8_t> job) {
  if (!is_server_session(session)) return -1;
  return treat_reply_containers_slow(channel, session, job);
}

int force_disconnect(uint8_t, int32_t, std::span<const uint8_t>) { return -1; }

// Whether the stop menu is shown (byte 4): an avatar click goes to the
// menu then, not to the seat's scripts.
int treat_event_show_stop_menu(uint8_t channel, int32_t session, std::span<const uint8_t> job) {
  if (!is_server_session(session)) return -1;
  set_stop_menu_shown(job[4] != 0);
  return hand_to_world(channel, session, job);
}

// The avatar stood up: its keys no longer go to the seat.
int unsit_releasing_keys(uint8_t channel, int32_t session, std::span<const uint8_t> job) {
  if (!is_server_session(session)) return -1;
  clear_control_keys();
  return treat_event_unsit(channel, session, job);
}

constexpr client_job_row channel0_table[] = {
    {EVENT_TYPE_MY_AVATAR_MOVE_ACK, SIZE_EXACT, 8, 0, treat_event_my_avatar_move_ack},
    {EVENT_TYPE_AVATAR_MOVED, SIZE_ANY, 0, 0, treat_event_avatar_moved},
    {EVENT_TYPE_MY_VEHICLE_MOVE_ACK, SIZE_EXACT, 8, 0, treat_event_my_vehicle_move_ack},
    {EVENT_TYPE_VEHICLE_MOVED, SIZE_AT_MOST, VEHICLE_MOVED_JOB_MAX, 0, treat_event_vehicle_moved},
    {EVENT_TYPE_FORCE_DISCONNECT_CLIENT, SIZE_ANY, 0, 0, force_disconnect},
    {EVENT_TYPE_PUSH_AVATAR, SIZE_EXACT, 33, 0, from_server<treat_event_push_avatar>},
    {EVENT_TYPE_PUSH_VEHICLE, SIZE_EXACT, 28, 0, from_server<treat_event_push_vehicle>},
    {EVENT_TYPE_VOICE_DATA, SIZE_ANY, 0, 0, hand_to_world},
    {EVENT_TYPE_VOICE_DATA_DETAIL, SIZE_ANY, 0, 0, hand_to_world},
};

constexpr client_job_row channel2_table[] = {
    {REPLY_TYPE_CLIENT_UPGRADE_NEEDED, SIZE_EXACT, 8, 0, treat_reply_client_upgrade_needed},
    {REPLY_TYPE_LEGACY_SERVER_UPGRADE_NEEDED, SIZE_EXACT, 4, 0, treat_reply_legacy_server_upgrade_needed},
    {REPLY_TYPE_SERVER_UPGRADE_NEEDED, SIZE_EXACT, 6, 0, treat_reply_server_upgrade_needed},
    {REPLY_TYPE_PUBLIC_KEY_NEEDED, SIZE_ANY, 0, 0, treat_reply_public_key_needed},
    {REPLY_TYPE_CHALLENGE, SIZE_EXACT, 318, 0, treat_reply_challenge},
    {REPLY_TYPE_PROCEED, SIZE_EXACT, 604, 0, treat_reply_proceed},
    {EVENT_TYPE_GET_AREA_INFO, SIZE_EXACT, 93, 0, from_server<treat_event_get_area_info>},
    {EVENT_TYPE_GET_MY_DOMAINS, SIZE_EXACT, 4624, 0, treat_event_get_my_domains},
    {EVENT_TYPE_RENT_AREA, SIZE_EXACT, 8, 0, hand_to_world},
    {EVENT_TYPE_GET_DOMAIN_INFO, SIZE_EXACT, 449, 0, hand_to_world},
    {EVENT_TYPE_MEMBER_ADDED, SIZE_EXACT, 141, 0, hand_to_world},
    {EVENT_TYPE_START_STOP_ANIMATION, SIZE_EXACT, 23, 0, treat_event_start_stop_animation},
    {EVENT_TYPE_START_STOP_ATTACHMENT_ANIMATION, SIZE_EXACT, 138, 0,
     from_server<treat_event_start_stop_attachment_animation>},
    {EVENT_TYPE_STOP_ALL_ANIMATIONS, SIZE_EXACT, 6, 0, treat_event_stop_all_animations},
    {EVENT_TYPE_SHOW_STOP_MENU, SIZE_EXACT, 5, 0, treat_event_show_stop_menu},
    {EVENT_TYPE_SIT, SIZE_EXACT, 34, 0, from_server<treat_event_sit>},
    {EVENT_TYPE_CONTROL_VEHICLE, SIZE_EXACT, 948, 0, from_server<treat_event_control_vehicle>},
    {EVENT_TYPE_SET_CAMERA_STABILITY, SIZE_EXACT, 8, 0, from_server<treat_event_set_camera_stability>},
    {EVENT_TYPE_UNSIT, SIZE_EXACT, 4, 0, unsit_releasing_keys},
    {EVENT_TYPE_NEW_SKIN, SIZE_EXACT, 26, 0, from_server<treat_event_new_skin>},
    {EVENT_TYPE_NEW_SHAPE, SIZE_EXACT, 22, 0, from_server<treat_event_new_shape>},
    {EVENT_TYPE_NEW_ANIMATION_OVERRIDE, SIZE_EXACT, 26, 0,
     from_server<treat_event_new_animation_override>},
    {EVENT_TYPE_NEW_ATTACHMENT, SIZE_EXACT, 26, 0, from_server<treat_event_new_attachment>},
    {EVENT_TYPE_ATTACHMENT_CHANGE, SIZE_EXACT, 93, 0, from_server<treat_event_attachment_change>},
    {EVENT_TYPE_BLOCKINGS, SIZE_ANY, 0, 0, from_server<treat_event_blockings>},
    {EVENT_TYPE_WEBCAM_AVAILABLE, SIZE_EXACT, 7, 0, treat_event_webcam_available},
    {EVENT_TYPE_DISPLAY_MENU, SIZE_ANY, 0, 0, hand_to_world},
};

constexpr client_job_row channel3_table[] = {
    {EVENT_TYPE_AVATAR_DISCONNECTED, SIZE_EXACT, 6, 0, from_server<treat_event_avatar_disconnected>},
    {EVENT_TYPE_RECEIVE_CHAT_LINE, SIZE_ANY, 0, 0, treat_event_receive_chat_line},
    {EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, SIZE_ANY, 0, 0, treat_event_receive_chat_line_from_object},
    {EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT, SIZE_ANY, 0, 0, treat_event_receive_chat_line_from_attachment},
    {EVENT_TYPE_RECEIVE_CHAT_FLOODING_COMPLAINT, SIZE_ANY, 0, 0, treat_event_receive_chat_flooding_complaint},
    {EVENT_TYPE_START_EARTHQUAKE, SIZE_EXACT, 12, 0, from_server<treat_event_start_earthquake>},
};

constexpr client_job_row channel4_table[] = {
    {REPLY_TYPE_AVATAR_BASIC_INFO, SIZE_EXACT, 127, 0, treat_reply_avatar_basic_info},
    {REPLY_TYPE_USER_BASIC_INFO, SIZE_EXACT, 124, 0, treat_reply_user_basic_info},
    {EVENT_TYPE_GET_MEMBERS, SIZE_ANY, 0, 0, treat_event_get_members},
    {EVENT_TYPE_GET_AREAS, SIZE_ANY, 0, 0, treat_event_get_areas},
    {EVENT_TYPE_GET_NEARBY_MEMBERS, SIZE_ANY, 0, 0, treat_event_get_nearby_members},
    {EVENT_TYPE_SEARCH_DOMAINS, SIZE_ANY, 0, 0, treat_event_search_domains},
    {EVENT_TYPE_GET_DOMAINS_SHORT_INFO, SIZE_ANY, 0, 0, treat_event_get_domains_short_info},
    {EVENT_TYPE_GET_DOMAIN_INFORMATION, SIZE_EXACT, 396, 0, treat_event_get_domain_information},
    {EVENT_TYPE_WALLPAPER_CHANGED, SIZE_EXACT, 24, 0, hand_to_world},
    {EVENT_TYPE_EXTERN_ACTION, SIZE_EXACT, 278, 0, treat_event_extern_action},
    {EVENT_TYPE_TELEPORT_TO_KEROVA, SIZE_EXACT, 260, 0, treat_event_teleport_to_kerova},
    {EVENT_TYPE_ADD_EXPERIENCE_TO_PROFILE, SIZE_EXACT, 12, 0, treat_event_add_experience_to_profile},
    {EVENT_TYPE_GET_DISPLAY_PROFILE, SIZE_EXACT, 707, 0, treat_event_get_display_profile},
    {REPLY_TYPE_GET_PHOTO, SIZE_ANY, 0, 0, treat_reply_get_photo},
    {EVENT_TYPE_SENDME_PHOTO, SIZE_EXACT, 20, 0, treat_event_sendme_photo},
    {EVENT_TYPE_GET_MY_ROLES, SIZE_ANY, 0, 0, treat_event_get_my_roles},
    {EVENT_TYPE_TELEPORT, SIZE_EXACT, 18, 0, from_server<treat_event_teleport>},
    {EVENT_TYPE_BLOCKINGS_PAGE, SIZE_ANY, 0, 0, hand_to_world},
    {EVENT_TYPE_VIEW_WEBCAM, SIZE_EXACT, 26, 0, treat_event_view_webcam},
    {EVENT_TYPE_MEDIA_PLAY, SIZE_EXACT, 2056, 0, hand_to_world},
    {EVENT_TYPE_MEDIA_ACTION, SIZE_EXACT, 17, 0, hand_to_world},
    {EVENT_TYPE_GET_FREE_AREA_LIST, SIZE_ANY, 0, 0, hand_to_world},
};

constexpr client_job_row channel7_table[] = {
    {REPLY_TYPE_GET_CLIENT_EXECUTABLE2, SIZE_EXACT, 1048584, 0, treat_reply_get_client_executable2},
    {REPLY_TYPE_PUT_CLIENT_EXECUTABLE, SIZE_EXACT, 8, 0, treat_reply_put_client_executable},
    {REPLY_TYPE_CONTAINERS_SLOW, SIZE_ANY, 0, 0, treat_slow_reply},
    {EVENT_TYPE_URL_LIST, SIZE_ANY, 0, 0, treat_event_url_list},
    {REQUEST_TYPE_WEBCAM_IMAGE, SIZE_EXACT, 19, 0, hand_to_world},
    {REPLY_TYPE_WEBCAM_IMAGE, SIZE_ANY, 0, 0, hand_to_world},
    {REPLY_TYPE_ASK_RELAY_IMAGE, SIZE_ANY, 0, 0, hand_to_world},
    {REQUEST_TYPE_RELAY_IMAGE, SIZE_EXACT, 4, 0, hand_to_world},
    {EVENT_TYPE_GET_SERVER_BACKUP_DATA, SIZE_ANY, 0, 0, hand_to_world},
    {EVENT_TYPE_MONEY_TRIM2, SIZE_ANY, 0, 0, hand_to_world},
    {EVENT_TYPE_MONEY_TRANS_ACK2, SIZE_EXACT, 4, 0, hand_to_world},
    {EVENT_TYPE_MONEY_TRANS1, SIZE_ANY, 0, 0, hand_to_world},
    {EVENT_TYPE_GET_LAG_INFO, SIZE_ANY, 0, 0, treat_event_get_lag_info},
};

static_assert(dispatch_rows_ascending(channel0_table));
static_assert(dispatch_rows_ascending(channel2_table));
static_assert(dispatch_rows_ascending(channel3_table));
static_assert(dispatch_rows_ascending(channel4_table));
static_assert(dispatch_rows_ascending(channel7_table));

void count_job(uint32_t type) {
  checked_lock g(counts_lock);
  ++handled_counts[type];
}

// The wait of a channel's get_job: its periodic rhythm while it has a
// periodic step to run, else no limit (nothing would be done on waking).
int32_t get_job_time_out(uint8_t channel) {
  const client_periodic_hooks& h = periodic_hooks;
  switch (channel) {
    case 0:
      return h.movement_steps || h.voice_steps ? 16 : -1;
    case 5:
      return h.webcam_poll ? 16 : -1;
    case 7:
      return h.container_step || h.server_backup_step ? 200 : -1;
    default:
      return -1;
  }
}

void run_periodic_steps(uint8_t channel, uint32_t clocks[2]) {
  uint32_t now = clock_read_tick();
  if (channel == 0) {
    if (periodic_step_due(clocks[0], now, 16) && periodic_hooks.movement_steps)
      periodic_hooks.movement_steps();
    if (voice_step_due(clocks[1], now) && periodic_hooks.voice_steps) periodic_hooks.voice_steps();
  } else if (channel == 7) {
    if (periodic_step_due(clocks[0], now, 200)) {
      if (channel7_container_work && periodic_hooks.container_step) periodic_hooks.container_step();
      if (periodic_hooks.server_backup_step) periodic_hooks.server_backup_step();
    }
  }
}

void channel_closed(uint8_t channel, int32_t session) {
  if (channel != 1)
    trace_printf("channel=%u  session=%d : connection closed\n", unsigned(channel), session);
  if (channel == 2 && is_server_session(session)) treat_login_connection_closed(channel, session);
  if (channel == 7) {
    if (is_server_session(session) && periodic_hooks.release_money_transaction)
      periodic_hooks.release_money_transaction();
    if (periodic_hooks.end_backup_session) periodic_hooks.end_backup_session(session);
  }
}

void channel_thread(uint8_t channel) {
  uint32_t clocks[2] = {clock_read_tick(), clock_read_tick()};
  std::vector<uint8_t> job;
  for (;;) {
    run_periodic_steps(channel, clocks);
    int32_t session = -1;
    job.clear();
    int32_t wait = get_job_time_out(channel);
    if (channel == 5 && wait >= 0) {
      // The webcam poll every 16 ms; the wait is what is left of them.
      uint32_t now = clock_read_tick();
      if (now - clocks[0] >= 16) {
        clocks[0] = now;
        periodic_hooks.webcam_poll();
      }
      wait = int32_t(16 - (now - clocks[0]));
    }
    int r = get_job(channel, session, job, wait);
    if (r == GET_JOB_JOB) {
      if (dispatch_client_job(channel, session, job) < 0)
        disconnect_session(uint32_t(session), false);
    } else if (r == GET_JOB_DISCONNECTING) {
      trace_printf("channel=%u  session=%d : disconnected\n", unsigned(channel), session);
      if (channel == 7 && periodic_hooks.webcam_session_lost)
        periodic_hooks.webcam_session_lost(session);
      if (is_server_session(session)) disconnect_session(uint32_t(session), true);
    } else if (r == GET_JOB_CLOSED) {
      channel_closed(channel, session);
    }
  }
}

}  // namespace

std::span<const client_job_row> client_channel_table(uint8_t channel) {
  switch (channel) {
    case 0:
      return channel0_table;
    case 2:
      return channel2_table;
    case 3:
      return channel3_table;
    case 4:
      return channel4_table;
    case 7:
      return channel7_table;
    default:
      return {};
  }
}

int dispatch_client_job(uint8_t channel, int32_t session, std::span<const uint8_t> job) {
  if (channel == 1) return 0;  // client-to-server traffic only: dropped unread
  uint32_t type = job.size() >= 4 ? load_u32(job.data()) : 0;
  trace_job(1, 0, session, channel, job, 0);
  uint32_t start = clock_read_tick();
  int rc;
  if (channel == 6) {
    // Channel 6 has its own loop (client/channel6.h); nothing comes here.
    rc = -1;
  } else {
    const client_job_row* row = find_dispatch_row(client_channel_table(channel), type);
    if (!row) {
      trace_printf("channel=%u  session=%d : received illegal job type %u - disconnect\n",
                   unsigned(channel), session, type);
      rc = -1;
    } else if (!job_size_allowed(*row, job.size()) || job.size() < 4) {
      trace_printf("channel=%u  session=%d : job type %u of %u bytes instead of %d - disconnect\n",
                   unsigned(channel), session, type, unsigned(job.size()),
                   row->rule == SIZE_EXACT ? int(row->a) : -1);
      rc = -1;
    } else {
      rc = row->handler(channel, session, job);
      if (rc >= 0) count_job(type);
    }
  }
  trace_job(0, 0, session, channel, job, clock_read_tick() - start);
  return rc;
}

bool periodic_step_due(uint32_t& clock, uint32_t now, uint32_t period) {
  if (now - clock < period) return false;
  clock = now;
  return true;
}

bool voice_step_due(uint32_t& clock, uint32_t now) {
  uint32_t since = now - clock;
  if (since < 40) return false;
  clock = since >= 80 ? now : clock + 40;
  return true;
}

void start_client_channel_threads() {
  static std::once_flag started;
  std::call_once(started, [] {
    for (uint8_t ch = 0; ch < 8; ++ch) {
      if (ch == 6)
        std::thread(cnet6_thread).detach();
      else
        std::thread(channel_thread, ch).detach();
    }
  });
}

uint64_t handled_job_count(uint32_t type) {
  checked_lock g(counts_lock);
  auto it = handled_counts.find(type);
  return it == handled_counts.end() ? 0 : it->second;
}

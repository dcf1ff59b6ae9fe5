// The channel threads and their tables.
#include "client/channels/client_channels.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "client/channels/channel6.h"
#include "client/session/login_exchange.h"
#include "client/session/server_connection.h"
#include "client/session/teleport.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "net/transport.h"
#include "platform/clock.h"

namespace {

constexpr size_t avatar_moved_entry = 38;
constexpr size_t avatar_moved_max_entries = 13;

std::mutex world_jobs_lock;  // guards the queue and its drop count
std::deque<world_job> world_jobs;
uint64_t world_jobs_dropped = 0;

std::mutex counts_lock;  // guards handled_counts
std::map<uint32_t, uint64_t> handled_counts;

// A job of the client world or the windows: its size is checked, the rest
// is theirs.
int hand_to_world(uint8_t channel, int32_t session, std::span<const uint8_t> job) {
  if (!is_server_session(session)) return -1;
  queue_world_job(channel, session, job);
  return 0;
}

// The entries of EVENT_TYPE_AVATAR_MOVED must fill the body exactly.
int treat_event_avatar_moved(uint8_t channel, int32_t session, std::span<const uint8_t> job) {
  size_t body = job.size() - 4;
  if (body == 0 || body % avatar_moved_entry != 0 ||
      body / avatar_moved_entry > avatar_moved_max_entries) {
    trace_printf("channel=%u  session=%d : error: avatar moves of %u bytes - disconnect\n",
                 unsigned(channel), session, unsigned(job.size()));
    return -1;
  }
  return hand_to_world(channel, session, job);
}

int force_disconnect(uint8_t, int32_t, std::span<const uint8_t>) { return -1; }

constexpr client_job_row channel0_table[] = {
    {EVENT_TYPE_MY_AVATAR_MOVE_ACK, 8, hand_to_world},
    {EVENT_TYPE_AVATAR_MOVED, JOB_SIZE_ANY, treat_event_avatar_moved},
    {EVENT_TYPE_MY_VEHICLE_MOVE_ACK, 8, hand_to_world},
    {EVENT_TYPE_VEHICLE_MOVED, JOB_SIZE_ANY, hand_to_world},
    {EVENT_TYPE_FORCE_DISCONNECT_CLIENT, JOB_SIZE_ANY, force_disconnect},
    {EVENT_TYPE_PUSH_AVATAR, 33, hand_to_world},
    {EVENT_TYPE_PUSH_VEHICLE, 28, hand_to_world},
    {EVENT_TYPE_VOICE_DATA, JOB_SIZE_ANY, hand_to_world},
    {EVENT_TYPE_VOICE_DATA_DETAIL, JOB_SIZE_ANY, hand_to_world},
};

constexpr client_job_row channel2_table[] = {
    {REPLY_TYPE_CLIENT_UPGRADE_NEEDED, 8, treat_reply_client_upgrade_needed},
    {REPLY_TYPE_LEGACY_SERVER_UPGRADE_NEEDED, 4, treat_reply_legacy_server_upgrade_needed},
    {REPLY_TYPE_SERVER_UPGRADE_NEEDED, 6, treat_reply_server_upgrade_needed},
    {REPLY_TYPE_PUBLIC_KEY_NEEDED, JOB_SIZE_ANY, treat_reply_public_key_needed},
    {REPLY_TYPE_CHALLENGE, 318, treat_reply_challenge},
    {REPLY_TYPE_PROCEED, 604, treat_reply_proceed},
    {EVENT_TYPE_GET_AREA_INFO, 93, hand_to_world},
    {EVENT_TYPE_GET_MY_DOMAINS, 4624, hand_to_world},
    {EVENT_TYPE_RENT_AREA, 8, hand_to_world},
    {EVENT_TYPE_GET_DOMAIN_INFO, 449, hand_to_world},
    {EVENT_TYPE_MEMBER_ADDED, 141, hand_to_world},
    {EVENT_TYPE_START_STOP_ANIMATION, 23, hand_to_world},
    {EVENT_TYPE_START_STOP_ATTACHMENT_ANIMATION, 138, hand_to_world},
    {EVENT_TYPE_STOP_ALL_ANIMATIONS, 6, hand_to_world},
    {EVENT_TYPE_SHOW_STOP_MENU, 5, hand_to_world},
    {EVENT_TYPE_SIT, 34, hand_to_world},
    {EVENT_TYPE_CONTROL_VEHICLE, 948, hand_to_world},
    {EVENT_TYPE_SET_CAMERA_STABILITY, 8, hand_to_world},
    {EVENT_TYPE_UNSIT, 4, hand_to_world},
    {EVENT_TYPE_NEW_SKIN, 26, hand_to_world},
    {EVENT_TYPE_NEW_SHAPE, 22, hand_to_world},
    {EVENT_TYPE_NEW_ANIMATION_OVERRIDE, 26, hand_to_world},
    {EVENT_TYPE_NEW_ATTACHMENT, 26, hand_to_world},
    {EVENT_TYPE_ATTACHMENT_CHANGE, 93, hand_to_world},
    {EVENT_TYPE_BLOCKINGS, JOB_SIZE_ANY, hand_to_world},
    {EVENT_TYPE_WEBCAM_AVAILABLE, 7, hand_to_world},
    {EVENT_TYPE_DISPLAY_MENU, JOB_SIZE_ANY, hand_to_world},
};

constexpr client_job_row channel3_table[] = {
    {EVENT_TYPE_AVATAR_DISCONNECTED, 6, hand_to_world},
    {EVENT_TYPE_RECEIVE_CHAT_LINE, JOB_SIZE_ANY, hand_to_world},
    {EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, JOB_SIZE_ANY, hand_to_world},
    {EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT, JOB_SIZE_ANY, hand_to_world},
    {EVENT_TYPE_RECEIVE_CHAT_FLOODING_COMPLAINT, JOB_SIZE_ANY, hand_to_world},
    {EVENT_TYPE_START_EARTHQUAKE, 12, hand_to_world},
};

constexpr client_job_row channel4_table[] = {
    {REPLY_TYPE_AVATAR_BASIC_INFO, 127, hand_to_world},
    {REPLY_TYPE_USER_BASIC_INFO, 124, hand_to_world},
    {EVENT_TYPE_GET_MEMBERS, JOB_SIZE_ANY, hand_to_world},
    {EVENT_TYPE_GET_AREAS, JOB_SIZE_ANY, hand_to_world},
    {EVENT_TYPE_GET_NEARBY_MEMBERS, JOB_SIZE_ANY, hand_to_world},
    {EVENT_TYPE_SEARCH_DOMAINS, JOB_SIZE_ANY, hand_to_world},
    {EVENT_TYPE_GET_DOMAINS_SHORT_INFO, JOB_SIZE_ANY, hand_to_world},
    {EVENT_TYPE_GET_DOMAIN_INFORMATION, 396, hand_to_world},
    {EVENT_TYPE_WALLPAPER_CHANGED, 24, hand_to_world},
    {EVENT_TYPE_EXTERN_ACTION, 278, treat_event_extern_action},
    {EVENT_TYPE_TELEPORT_TO_KEROVA, 260, treat_event_teleport_to_kerova},
    {EVENT_TYPE_ADD_EXPERIENCE_TO_PROFILE, 12, hand_to_world},
    {EVENT_TYPE_GET_DISPLAY_PROFILE, 707, hand_to_world},
    {REPLY_TYPE_GET_PHOTO, JOB_SIZE_ANY, hand_to_world},
    {EVENT_TYPE_SENDME_PHOTO, 20, hand_to_world},
    {EVENT_TYPE_GET_MY_ROLES, JOB_SIZE_ANY, hand_to_world},
    {EVENT_TYPE_TELEPORT, 18, hand_to_world},
    {EVENT_TYPE_BLOCKINGS_PAGE, JOB_SIZE_ANY, hand_to_world},
    {EVENT_TYPE_VIEW_WEBCAM, 26, hand_to_world},
    {EVENT_TYPE_MEDIA_PLAY, 2056, hand_to_world},
    {EVENT_TYPE_MEDIA_ACTION, 17, hand_to_world},
    {EVENT_TYPE_GET_FREE_AREA_LIST, JOB_SIZE_ANY, hand_to_world},
};

constexpr client_job_row channel7_table[] = {
    {REPLY_TYPE_GET_CLIENT_EXECUTABLE2, 1048584, treat_reply_get_client_executable2},
    {REPLY_TYPE_PUT_CLIENT_EXECUTABLE, 8, treat_reply_put_client_executable},
    {REPLY_TYPE_CONTAINERS_SLOW, JOB_SIZE_ANY, hand_to_world},
    {EVENT_TYPE_URL_LIST, JOB_SIZE_ANY, hand_to_world},
    {REQUEST_TYPE_WEBCAM_IMAGE, 19, hand_to_world},
    {REPLY_TYPE_WEBCAM_IMAGE, JOB_SIZE_ANY, hand_to_world},
    {REPLY_TYPE_ASK_RELAY_IMAGE, JOB_SIZE_ANY, hand_to_world},
    {REQUEST_TYPE_RELAY_IMAGE, 4, hand_to_world},
    {EVENT_TYPE_GET_SERVER_BACKUP_DATA, JOB_SIZE_ANY, hand_to_world},
    {EVENT_TYPE_MONEY_TRIM2, JOB_SIZE_ANY, hand_to_world},
    {EVENT_TYPE_MONEY_TRANS_ACK2, 4, hand_to_world},
    {EVENT_TYPE_MONEY_TRANS1, JOB_SIZE_ANY, hand_to_world},
    {EVENT_TYPE_GET_LAG_INFO, JOB_SIZE_ANY, hand_to_world},
};

constexpr bool table_is_sorted(std::span<const client_job_row> t) {
  for (size_t i = 1; i < t.size(); ++i)
    if (t[i - 1].type >= t[i].type) return false;
  return true;
}
static_assert(table_is_sorted(channel0_table));
static_assert(table_is_sorted(channel2_table));
static_assert(table_is_sorted(channel3_table));
static_assert(table_is_sorted(channel4_table));
static_assert(table_is_sorted(channel7_table));

const client_job_row* find_row(std::span<const client_job_row> t, uint32_t type) {
  auto it = std::lower_bound(t.begin(), t.end(), type,
                             [](const client_job_row& r, uint32_t v) { return r.type < v; });
  return it != t.end() && it->type == type ? &*it : nullptr;
}

void count_job(uint32_t type) {
  std::lock_guard<std::mutex> g(counts_lock);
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
    const client_job_row* row = find_row(client_channel_table(channel), type);
    if (!row) {
      trace_printf("channel=%u  session=%d : received illegal job type %u - disconnect\n",
                   unsigned(channel), session, type);
      rc = -1;
    } else if (row->size != JOB_SIZE_ANY ? job.size() != size_t(row->size) : job.size() < 4) {
      trace_printf("channel=%u  session=%d : job type %u of %u bytes instead of %d - disconnect\n",
                   unsigned(channel), session, type, unsigned(job.size()), int(row->size));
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

void queue_world_job(uint8_t channel, int32_t session, std::span<const uint8_t> job) {
  std::lock_guard<std::mutex> g(world_jobs_lock);
  if (world_jobs.size() >= world_job_queue_capacity) {
    world_jobs.pop_front();
    ++world_jobs_dropped;
  }
  world_jobs.push_back(world_job{channel, session, {job.begin(), job.end()}});
}

std::vector<world_job> take_world_jobs() {
  std::lock_guard<std::mutex> g(world_jobs_lock);
  std::vector<world_job> out(std::make_move_iterator(world_jobs.begin()),
                             std::make_move_iterator(world_jobs.end()));
  world_jobs.clear();
  return out;
}

uint64_t dropped_world_jobs() {
  std::lock_guard<std::mutex> g(world_jobs_lock);
  return world_jobs_dropped;
}

uint64_t handled_job_count(uint32_t type) {
  std::lock_guard<std::mutex> g(counts_lock);
  auto it = handled_counts.find(type);
  return it == handled_counts.end() ? 0 : it->second;
}

// The cnet6 loop, its dispatch table and the event cache.
#include "client/channels/channel6.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <mutex>

#include "client/cache/area_interest.h"
#include "client/cache/cache_objects.h"
#include "client/cache/cache_store.h"
#include "client/channels/client_channels.h"
#include "client/cache/container_replies.h"
#include "client/cache/object_copies.h"
#include "client/cache/received_objects.h"
#include "client/cache/editing_replies.h"
#include "client/cache/given_items.h"
#include "client/session/appearance_reuploads.h"
#include "client/session/server_connection.h"
#include "client/cache/uploads.h"
#include "client/cache/money_journal.h"
#include "client/cache/worn_data.h"
#include "client/channels/script_settings.h"
#include "client/session/client_activity.h"
#include "client/session/domain_info.h"
#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "gui/client_input.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "net/transport.h"
#include "tables/client_db.h"
#include "tables/schema_client.h"

owning_thread cnet6_owner;

namespace {

constexpr uint8_t channel = 6;

void transport_disconnect(int32_t session, bool immediate) {
  disconnect_session(uint32_t(session), immediate);
}

constexpr cnet6_row rows[] = {
    {EVENT_TYPE_AREA_OPEN, SIZE_EXACT, 17, 0, no_replay<treat_event_area_open>},
    {EVENT_TYPE_DELETE_OBJECTS, SIZE_ENTRIES, 4, 4500, treat_event_delete_objects},
    {EVENT_TYPE_LOAD_OBJECTS_FIXED_PART, SIZE_ENTRIES, 21, 9000,
     treat_event_load_objects_fixed_part},
    {EVENT_TYPE_MOVE_OBJECTS_STATIC, SIZE_ENTRIES, 17, 9000, treat_event_move_objects_static},
    {EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA, SIZE_EXACT, 31, 0,
     no_replay<treat_event_move_object_to_new_area>},
    {EVENT_TYPE_VEHICLE_OBJECTS, SIZE_ENTRIES, 3, 9000, no_replay<treat_event_vehicle_objects>},
    {EVENT_TYPE_MOVE_OBJECTS_DYNAMIC, SIZE_ENTRIES, 18, 9000, treat_event_move_objects_dynamic},
    {EVENT_TYPE_OBJECT_SOUNDS, SIZE_ENTRIES, 22, 9000, treat_event_object_sounds},
    {EVENT_TYPE_OBJECT_ANIMATIONS, SIZE_ENTRIES, 162, 9000, treat_event_object_animations},
    {EVENT_TYPE_CREATE_MESH_PARTS, SIZE_ENTRIES, 3, 9000, treat_event_create_mesh_parts},
    {EVENT_TYPE_UPDATE_MESH_POSITION_STATIC, SIZE_ENTRIES, 17, 9000,
     treat_event_update_mesh_position_static},
    {EVENT_TYPE_UPDATE_MESH_OPTION, SIZE_ENTRIES, 35, 9000, treat_event_update_mesh_option},
    {EVENT_TYPE_UPDATE_MESH_SIGNATURE, SIZE_ENTRIES, 19, 9000, treat_event_update_mesh_signature},
    {EVENT_TYPE_UPDATE_MESH_PARTICLE_SIGNATURE, SIZE_ENTRIES, 19, 9000,
     treat_event_update_mesh_particle_signature},
    {EVENT_TYPE_UPDATE_MESH_TEXTURE_SIGNATURE, SIZE_ENTRIES, 19, 9000,
     treat_event_update_mesh_texture_signature},
    {EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART, SIZE_EXACT, 26, 0,
     treat_event_insert_update_or_delete_mesh_part},
    {EVENT_TYPE_AREAS_ENTERED, SIZE_AT_LEAST, 16, areas_entered_max, treat_event_areas_entered},
    {EVENT_TYPE_AREA_SHORT_INFO_CHANGED, SIZE_EXACT, 15, 0,
     no_replay<treat_event_area_short_info_changed>},
    {EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES, SIZE_ENTRIES, 96, 9000,
     no_replay<treat_event_update_object_attributes>},
    {EVENT_TYPE_ALL_OBJECT_ATTRIBUTES_LOADED, SIZE_EXACT, 18, 0,
     no_replay<treat_event_all_object_attributes_loaded>},
    {REPLY_TYPE_CONTAINERS, SIZE_AT_LEAST, 5, 0, treat_reply_containers},
    {EVENT_TYPE_EDIT_OBJECT, SIZE_EXACT, 8, 0, no_replay<treat_event_edit_object>},
    {EVENT_TYPE_OBJECT_ERROR, SIZE_EXACT, 12, 0, no_replay<treat_event_object_error>},
    {EVENT_TYPE_MESH_LOCKED, SIZE_EXACT, 13, 0, no_replay<treat_event_mesh_locked>},
    {REPLY_TYPE_TEST_CONTAINERS_EXIST, SIZE_AT_LEAST, 10, 0,
     no_replay<treat_reply_test_containers_exist>},
    {EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED, SIZE_EXACT, 251, 0,
     no_replay<treat_event_domain_enter_info_changed>},
    {EVENT_TYPE_ASK_MONEY_TO_BUY_OBJECT, SIZE_EXACT, 60, 0,
     no_replay<treat_event_ask_money_to_buy_object>},
    {6500932, SIZE_AT_LEAST, 2689, 0,
     no_replay<treat_event_get_object_container_and_items>},  // EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS
    {6500935, SIZE_EXACT, 80, 0,
     no_replay<treat_event_give_simple_item_to_user_inventory>},  // EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY
    {EVENT_TYPE_LOAD_OBJECT_ITEMS, SIZE_AT_LEAST, 16, 0, no_replay<treat_event_load_object_items>},
    {EVENT_TYPE_OBJECT_ITEM_ADDED, SIZE_EXACT, 88, 0, no_replay<treat_event_object_item_added>},
    {EVENT_TYPE_OBJECT_ITEM_UPDATED, SIZE_EXACT, 88, 0, no_replay<treat_event_object_item_updated>},
    {EVENT_TYPE_OBJECT_ITEM_DELETED, SIZE_EXACT, 12, 0, no_replay<treat_event_object_item_deleted>},
    {EVENT_TYPE_SCRIPT_LOCK, SIZE_EXACT, 13, 0, no_replay<treat_event_script_lock>},
    {EVENT_TYPE_COMPILE_ERROR, SIZE_EXACT, 124, 0, no_replay<treat_event_compile_error>},
    {EVENT_TYPE_SKIN_UNKNOWN, SIZE_EXACT, 8, 0, no_replay<treat_event_skin_unknown>},
    {EVENT_TYPE_SHAPE_UNKNOWN, SIZE_EXACT, 4, 0, no_replay<treat_event_shape_unknown>},
    {EVENT_TYPE_ANIMATION_OVERRIDE_UNKNOWN, SIZE_EXACT, 8, 0,
     no_replay<treat_event_animation_override_unknown>},
    {EVENT_TYPE_PERSONAL_ANIMATION_UNKNOWN, SIZE_EXACT, 41, 0,
     no_replay<treat_event_personal_animation_unknown>},
    {EVENT_TYPE_ASK_AUTHORIZATION_PERSONAL_ANIMATION, SIZE_EXACT, 22, 0,
     no_replay<treat_event_ask_authorization_personal_animation>},
    {EVENT_TYPE_PLAY_SOUND, SIZE_EXACT, 28, 0, no_replay<treat_event_play_sound>},
    {EVENT_TYPE_BLOCK_WORN_ATTACHMENT, SIZE_EXACT, 40, 0,
     no_replay<treat_event_block_worn_attachment>},
    {EVENT_TYPE_SAVE_DATA_IN_INVENTORY, SIZE_EXACT, 2160, 0,
     no_replay<treat_event_save_data_in_inventory>},
    {EVENT_TYPE_LOAD_DATA_FROM_INVENTORY, SIZE_EXACT, 120, 0,
     no_replay<treat_event_load_data_from_inventory>},
    {EVENT_TYPE_UNWEAR_OBJECT, SIZE_EXACT, 9, 0, no_replay<treat_event_unwear_object>},
    {EVENT_TYPE_UNWEAR_SIMPLE_CONTAINERS, SIZE_EXACT, 45, 0,
     no_replay<treat_event_unwear_simple_containers>},
    {EVENT_TYPE_PAY_MONEY, SIZE_EXACT, 84, 0, no_replay<treat_event_pay_money>},
    {EVENT_TYPE_ASK_PAY, SIZE_EXACT, 64, 0, no_replay<treat_event_ask_pay>},
    {EVENT_TYPE_SHOW_MONEY_DIALOG, SIZE_EXACT, 4, 0, no_replay<treat_event_show_money_dialog>},
    {EVENT_TYPE_ARM_RANGE, SIZE_EXACT, 8, 0, no_replay<treat_event_arm_range>},
    {EVENT_TYPE_GET_KEROVA_COLORS, SIZE_EXACT, 168, 0, no_replay<treat_event_get_kerova_colors>},
    {EVENT_TYPE_GET_DOMAIN_COLORS, SIZE_EXACT, 179, 0, no_replay<treat_event_get_domain_colors>},
    {EVENT_TYPE_ENABLE_CONTROL_KEYS, SIZE_EXACT, 12, 0, no_replay<treat_event_enable_control_keys>},
    {EVENT_TYPE_ENABLE_CAMERA_FOCUS_CHECK, SIZE_EXACT, 23, 0,
     no_replay<treat_event_enable_camera_focus_check>},
};

static_assert(dispatch_rows_ascending(rows), "the channel-6 table is sorted by type");

struct event_cache_record {
  std::vector<uint8_t> jobs[event_cache_slots];
  size_t count = 0;
  int32_t session = -1;
};
event_cache_record event_cache;

uint32_t last_periodic_tick = 0;
bool periodic_started = false;

uint32_t type_of(std::span<const uint8_t> job) { return job.size() >= 4 ? load_u32(job.data()) : 0; }

bool cacheable_job(std::span<const uint8_t> job) {
  uint32_t type = type_of(job);
  return is_cacheable_event(type) || (type == REPLY_TYPE_CONTAINERS && job.size() >= 5 && job[4] == 7);
}

// The length rule of the row: 0, or -1 traced (no handler may see the job).
int check_length(const cnet6_row& row, int32_t session, std::span<const uint8_t> job) {
  auto refuse = [&](const char* why) {
    trace_printf("channel=%u  session=%d : job type %u of %zu bytes: %s - disconnect\n",
                 unsigned(channel), session, row.type, job.size(), why);
    return -1;
  };
  switch (row.rule) {
    case SIZE_EXACT:
      return job.size() == row.a ? 0 : refuse("wrong size");
    case SIZE_ENTRIES:
      if (job.size() < 6) return refuse("no area head");
      return (job.size() - 6) / row.a <= row.b ? 0 : refuse("too many entries");
    case SIZE_AT_LEAST:
      if (row.type == EVENT_TYPE_AREAS_ENTERED) {
        if (job.size() < 16) return refuse("no head");
        uint32_t n = load_u32(job.data() + 12);
        if (n > areas_entered_max) return refuse("too many areas");
        return job.size() >= 16 + 2 * size_t(n) ? 0 : refuse("fewer areas than counted");
      }
      if (row.type == REPLY_TYPE_CONTAINERS) return check_reply_containers(job);
      return job.size() >= row.a ? 0 : refuse("too short");
    default:
      return -1;
  }
}

int run_handler(const cnet6_row& row, int32_t session, std::span<const uint8_t> job, bool replay) {
  return row.handler(channel, session, job, replay);
}

void run_periodic_if_due() {
  uint32_t now = cache_clock.tick();
  if (!periodic_started) {
    periodic_started = true;
    last_periodic_tick = now;
  }
  if (int32_t(now - last_periodic_tick) >= 16) cnet6_periodic_steps(now);
}

}  // namespace

void (*cnet6_disconnect)(int32_t session, bool immediate) = transport_disconnect;
void (*cnet6_ready_to_send_steps)() = send_pending_uploads;

std::span<const cnet6_row> cnet6_table() { return rows; }

const cnet6_row* find_cnet6_row(uint32_t type) {
  return find_dispatch_row(std::span<const cnet6_row>(rows), type);
}

bool is_cacheable_event(uint32_t type) {
  switch (type) {
    case EVENT_TYPE_DELETE_OBJECTS:
    case EVENT_TYPE_LOAD_OBJECTS_FIXED_PART:
    case EVENT_TYPE_MOVE_OBJECTS_STATIC:
    case EVENT_TYPE_MOVE_OBJECTS_DYNAMIC:
    case EVENT_TYPE_OBJECT_SOUNDS:
    case EVENT_TYPE_OBJECT_ANIMATIONS:
    case EVENT_TYPE_CREATE_MESH_PARTS:
    case EVENT_TYPE_UPDATE_MESH_POSITION_STATIC:
    case EVENT_TYPE_UPDATE_MESH_OPTION:
    case EVENT_TYPE_UPDATE_MESH_SIGNATURE:
    case EVENT_TYPE_UPDATE_MESH_PARTICLE_SIGNATURE:
    case EVENT_TYPE_UPDATE_MESH_TEXTURE_SIGNATURE:
    case EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART:
    case EVENT_TYPE_AREAS_ENTERED:
      return true;
    default:
      return false;
  }
}

size_t event_cache_count() { return event_cache.count; }
int32_t event_cache_session() { return event_cache.session; }

void clear_event_cache() {
  assert(cnet6_owner.held_here());
  for (size_t i = 0; i < event_cache.count; ++i) std::vector<uint8_t>().swap(event_cache.jobs[i]);
  event_cache.count = 0;
}

void execute_event_cache() {
  assert(cnet6_owner.held_here());
  if (event_cache.count == 0) return;
  trace_printf("begin executing event cache ...\n");
  uint32_t start = cache_clock.tick();
  cache_transaction transaction;
  transaction.begin_or_stop(cache_database, "execute_event_cache()");
  int32_t session = event_cache.session;
  for (size_t i = 0; i < event_cache.count; ++i) {
    std::span<const uint8_t> job = event_cache.jobs[i];
    trace_job(1, 0, session, channel, job, 0);
    uint32_t begun = cache_clock.tick();
    const cnet6_row* row = find_cnet6_row(type_of(job));
    if (row && run_handler(*row, session, job, true) < 0) cnet6_disconnect(session, false);
    trace_job(0, 0, session, channel, job, cache_clock.tick() - begun);
  }
  transaction.commit_or_stop("execute_event_cache()");
  trace_printf("end executing event cache (%u msec) ...\n", unsigned(cache_clock.tick() - start));
  clear_event_cache();
}

void cnet6_treat_job(int32_t session, std::vector<uint8_t>&& job) {
  assert(cnet6_owner.held_here());
  uint32_t type = type_of(job);
  const cnet6_row* row = find_cnet6_row(type);
  int rc = 0;
  if (!row) {
    execute_event_cache();
    trace_job(1, 0, session, channel, job, 0);
    trace_printf("channel=%u  session=%d : received illegal job type %u - disconnect\n",
                 unsigned(channel), session, type);
    trace_job(0, 0, session, channel, job, 0);
    cnet6_disconnect(session, false);
    return;
  }
  // Only the server's session speaks for the world; a job it has no right
  // to, or of a length its rule refuses, is never stored nor handled.
  if (!is_server_session(session)) {
    trace_printf("channel=%u  session=%d : job type %u from another session - disconnect\n",
                 unsigned(channel), session, type);
    cnet6_disconnect(session, false);
    return;
  }
  if (check_length(*row, session, job) < 0) {
    execute_event_cache();
    // A container reply outside its rules is only dropped (traced): the
    // session may go on; every other job is a fault of the peer.
    if (type != REPLY_TYPE_CONTAINERS) cnet6_disconnect(session, false);
    return;
  }
  if (cacheable_job(job) && event_cache.count < event_cache_slots) {
    trace_printf("channel=%u  session=%d : store event %u in event_cache\n", unsigned(channel),
                 session, type);
    event_cache.jobs[event_cache.count++] = std::move(job);
    event_cache.session = session;
    return;
  }
  execute_event_cache();
  trace_job(1, 0, session, channel, job, 0);
  uint32_t begun = cache_clock.tick();
  rc = run_handler(*row, session, job, false);
  if (rc < 0) cnet6_disconnect(session, false);
  trace_job(0, 0, session, channel, job, cache_clock.tick() - begun);
}

void cnet6_treat_notice(int result, int32_t session) {
  assert(cnet6_owner.held_here());
  switch (result) {
    case GET_JOB_READY_TO_SEND:
      execute_event_cache();
      trace_printf("channel=%u  session=%d : begin READY_TO_SEND\n", unsigned(channel), session);
      if (is_server_session(session) && cnet6_ready_to_send_steps) cnet6_ready_to_send_steps();
      trace_printf("channel=%u  session=%d : end READY_TO_SEND\n", unsigned(channel), session);
      break;
    case GET_JOB_DISCONNECTING:
      clear_event_cache();
      trace_printf("channel=%u  session=%d : disconnected\n", unsigned(channel), session);
      if (is_server_session(session)) {
        on_server_session_lost(session);
        clear_control_keys();
        camera_focus_check_enabled = false;
        cnet6_disconnect(session, true);
      }
      break;
    case GET_JOB_CLOSED:
      trace_printf("channel=%u  session=%d : connection closed\n", unsigned(channel), session);
      break;
    case GET_JOB_TIME_OUT:
      execute_event_cache();
      break;
    default:
      break;
  }
}

void cnet6_periodic_steps(uint32_t now) {
  assert(cnet6_owner.held_here());
  last_periodic_tick = now;
  periodic_started = true;
  send_client_activity();
  update_traffic_scores();
  update_area_interest_step();
  pump_animation_requests();
  count_down_server_text_window();
  expire_object_copies(now);
}

void cnet6_thread() {
  cnet6_owner.claim();
  std::vector<uint8_t> job;
  for (;;) {
    run_periodic_if_due();
    int32_t session = -1;
    job.clear();
    int r = get_job(channel, session, job, 16);
    if (r == GET_JOB_JOB)
      cnet6_treat_job(session, std::move(job));
    else
      cnet6_treat_notice(r, session);
  }
}

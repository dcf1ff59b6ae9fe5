#include "server/object_deletion_hooks.h"

#include <mutex>

#include "core/little_endian.h"
#include "net/job_types.h"
#include "server/login.h"
#include "server/personal_animations.h"
#include "server/worn_attachments.h"
#include "server/script_scheduler.h"
#include "server/script_timers.h"
#include "server/sessions.h"
#include "server/vehicle_moves.h"

namespace {

void release_sessions_from_object(uint32_t id) {
  for (int32_t s = 0; s < SESSION_COUNT; ++s) {
    const session_record& r = session_records[s];
    if (session_is_logged_in(s) && r.sitting && r.seat == id) unsit_session(s);
  }
}

void send_child_died(uint32_t parent, uint32_t id) {
  uint8_t data[20] = {};
  store_u32(data + 16, id);
  const uint8_t no_key[16] = {};
  queue_object_script_event(no_key, parent, SCRIPT_EVENT_CHILD_DIED, data, false, false, -1);
}

}  // namespace

void unsit_session(int32_t session) {
  stop_object_animations_on_avatar(session, 0xFFFFFFFFu);
  end_personal_animation(session, false);
  session_record& r = session_records[session];
  if (!r.sitting) return;
  // A driver's seat stops being a vehicle before the avatar stands up.
  if (r.driving) {
    set_object_vehicle_state(false, r.seat);
    stop_session_vehicle(session);
  }
  {
    checked_lock g(position_table_lock);
    r.sitting = 0;
    r.seat = 0;
  }
  uint8_t job[4];
  store_u32(job, EVENT_TYPE_UNSIT);
  world_put_job(2, uint32_t(session), job);
}

const object_deletion_hooks server_object_deletion_hooks{send_blockings_to_user,
                                                         release_sessions_from_object,
                                                         send_child_died};

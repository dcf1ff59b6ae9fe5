// After a teleport the avatar arrives without the animations its worn
// objects and its partner gave it, and stands up from whatever it sat on.
#include <mutex>

#include "core/little_endian.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "server/handlers.h"
#include "server/personal_animations.h"
#include "server/server_database_link.h"
#include "server/sessions.h"
#include "server/vehicle_moves.h"
#include "server/worn_attachments.h"
#include "world/world.h"

int treat_request_stop_all_animations_after_teleport(job_bytes, int32_t s, uint8_t) {
  if (!session_is_logged_in(s)) return -1;
  stop_object_animations_on_avatar(s, 0xFFFFFFFFu);
  end_personal_animation(s, false);
  session_record& r = session_records[s];
  if (!r.sitting) return 0;
  const uint32_t seat = r.seat;
  {
    db_transaction t;
    t.begin_or_stop(server_database, "treat_request_stop_all_animations_after_teleport()");
    if (r.driving) set_object_vehicle_state(false, seat);
    notify_avatar_unsits(seat, r.user_signature);
    t.commit_or_stop("treat_request_stop_all_animations_after_teleport()");
  }
  if (r.driving) stop_session_vehicle(s);
  checked_lock g(position_table_lock);
  r.sitting = 0;
  r.seat = 0;
  return 0;
}

// The world thread's part of a session's end.
#include "server/leaving.h"

#include "core/fatal.h"
#include "core/little_endian.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/db_util.h"
#include "server/job_port.h"
#include "server/movement.h"
#include "server/positions.h"
#include "server/script_timers.h"
#include "server/server_database_link.h"
#include "server/server_messages.h"
#include "server/sessions.h"
#include "server/vehicle_moves.h"
#include "server/worn_attachments.h"
#include "world/world.h"


namespace {

void tell_avatar_disconnected(int32_t neighbour, int32_t leaving) {
  uint8_t job[6];
  store_u32(job, EVENT_TYPE_AVATAR_DISCONNECTED);
  store_u16(job + 4, avatar_login_number(leaving));
  server_put_job(3, uint32_t(neighbour), job);
}

}  // namespace

void leave_world(int32_t session) {
  const server_job_port& port = server_port();
  port.hold_channel_output(6);  // the vehicle's last events leave with the commit
  db_transaction transaction;
  // The caller's transaction may be open (a double login): the work joins it.
  transaction.begin_or_join(server_database, "leave_world()");
  // It takes position_table_lock itself, after its database change.
  drop_session_vehicle_traffic(session);
  {
    checked_lock g(position_table_lock);
    leave_proximity_table(session, tell_avatar_disconnected);
  }
  transaction.commit_or_stop("leave_world()");
  port.release_channel_output(6);
}

void world_release_session(int32_t session) {
  release_script_lock(session);
  // The personal animation ends quietly (only a partner hears of it), then
  // every worn object comes off with its items, particles and mesh table.
  detach_worn_attachments(session);
  leave_world(session);
  drop_inter_server_link(session);
}

void world_close_session(int32_t session) {
  delete_area_subscriptions(session);
  delete_domain_subscriptions(session);
  free_session_area_list(session);
  free_session_container_requests(session);
}

// The mesh locks of editing clients on channel 6: an advisory lock per
// (object, mesh number), held by one session until it unlocks, logs in
// again or ends. The lock rows are the world's (world/object_meshes.h).
#include <cstring>

#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/handlers.h"
#include "server/sessions.h"
#include "tables/schema_server.h"
#include "world/world.h"

namespace {
constexpr uint32_t mesh_lock_activity_bit = 0x02000000;
constexpr uint32_t mesh_locked_event_size = 13;
}  // namespace

int treat_request_lock_mesh(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  uint32_t id = load_u32(job.data() + 4);
  uint8_t mesh = job[8];
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_lock_mesh()");
  uint8_t page0[object_record_size];
  uint32_t error = 0;
  if (!read_object_page(id, 0, page0)) {
    trace_printf("warning: treat_request_lock_mesh() : object %u was not found\n", id);
    error = OBJECT_ERROR_NOT_FOUND;
  } else if (object4_table::exists_of(page0) == 0) {
    trace_printf("warning: treat_request_lock_mesh() : object %u was deleted\n", id);
    error = OBJECT_ERROR_DELETED;
  } else if (!object_allows(PERMISSION_MODIFY, page0, session_records[session].user_signature)) {
    error = OBJECT_ERROR_NOT_ALLOWED;
  }
  if (error != 0) {
    transaction.roll_back();  // nothing was written
    send_object_error(channel, session, REQUEST_TYPE_LOCK_MESH, error);
    return 0;
  }
  uint32_t status = lock_object_mesh(id, mesh, session);
  {
    // The answer leaves only once the lock row is committed.
    channel_output_hold hold(channel);
    uint8_t answer[mesh_locked_event_size];
    store_u32(answer, EVENT_TYPE_MESH_LOCKED);
    store_u32(answer + 4, id);
    answer[8] = mesh;
    store_u32(answer + 9, status);
    world_put_job(channel, uint32_t(session), answer);
    transaction.commit_or_stop("treat_request_lock_mesh()");
  }
  session_records[session].activity_bits.fetch_or(mesh_lock_activity_bit);
  return 0;
}

int treat_request_unlock_mesh(job_bytes job, int32_t session, uint8_t channel) {
  (void)channel;
  if (!session_is_logged_in(session)) return -1;
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_unlock_mesh()");
  unlock_object_mesh(load_u32(job.data() + 4), job[8], session);
  transaction.commit_or_stop("treat_request_unlock_mesh()");
  session_records[session].activity_bits.fetch_or(mesh_lock_activity_bit);
  return 0;
}

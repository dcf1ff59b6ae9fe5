// The object editor's request senders.
#include "client/cache/object_requests.h"

#include <cstring>
#include <mutex>

#include "client/cache/area_interest.h"
#include "client/cache/cache_objects.h"
#include "client/cache/cache_store.h"
#include "client/cache/uploads.h"
#include "client/session/server_connection.h"
#include "client/ui/edit_object_state.h"
#include "client/world/command_queues.h"
#include "core/little_endian.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "db/db.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "scene/quaternions.h"
#include "tables/cache_area_changes_table.h"
#include "tables/client_db.h"
#include "tables/schema_client.h"

namespace {

namespace ac = cache_area_changes_table;

void put_to_server(uint8_t channel, std::span<const uint8_t> job) {
  int32_t session = server_connection.connection_id.load();
  if (session >= 0) put_job(channel, uint32_t(session), job);
}

// The opener's wish and the listing's parameters, set and read by any thread.
checked_mutex wishes_lock;
open_object_wish open_wish KEROVA_GUARDED_BY(wishes_lock);
uint32_t listing_object_id KEROVA_GUARDED_BY(wishes_lock) = 0;
uint32_t listing_item_number KEROVA_GUARDED_BY(wishes_lock) = 0;

// Marks request awaited when nothing else waits: true when marked.
bool mark_awaited(uint32_t request) {
  std::lock_guard<std::mutex> hold(edit_object_state.lock);
  if (edit_object_state.awaited_request != 0) return false;
  edit_object_state.awaited_request = request;
  return true;
}

}  // namespace

void (*object_request_put_job)(uint8_t channel, std::span<const uint8_t> job) = put_to_server;

bool object_request_pending() {
  std::lock_guard<std::mutex> hold(edit_object_state.lock);
  return edit_object_state.awaited_request != 0;
}

open_object_wish get_open_object_wish() {
  checked_lock hold(wishes_lock);
  return open_wish;
}

int request_open_object(uint32_t object_id, uint32_t mode, uint32_t argument) {
  if (!mark_awaited(REQUEST_TYPE_OPEN_OBJECT)) return -1;
  {
    checked_lock hold(wishes_lock);
    open_wish = {mode, argument};
  }
  uint8_t job[open_object_job_size];
  store_u32(job, REQUEST_TYPE_OPEN_OBJECT);
  store_u32(job + 4, object_id);
  object_request_put_job(6, {job, sizeof job});
  return 0;
}

int request_create_object(const world_position& target) {
  uint8_t job[create_object_job_size];
  store_u32(job, REQUEST_TYPE_CREATE_OBJECT);
  job[4] = target.area_x;
  job[5] = target.area_z;
  if (!pack_rezz_position(target, job + 6)) {
    trace_printf("error: request_create_object() : target outside its area\n");
    return -1;
  }
  uint64_t rotation = 0;
  quaternion_compress({0, 0, 0, 1}, rotation);
  store_u64(job + 12, rotation);
  job[20] = uint8_t(target.level);
  if (!mark_awaited(REQUEST_TYPE_CREATE_OBJECT)) return -1;
  object_request_put_job(6, {job, sizeof job});
  return 0;
}

void request_area_object_list(uint16_t area, uint8_t channel) {
  uint8_t row[ac::row_size] = {};
  ac::set_server_id(row, cache_server_id());
  ac::set_x(row, area_x(area));
  ac::set_y(row, area_z(area));
  {
    cache_transaction transaction;
    transaction.begin_or_join(cache_database, "request_area_object_list()");
    if (cache_expect(db_retrieve(cache_table(cache_row::AREA_CHANGES), row, db_equal, "PRIMARY"),
                     "request_area_object_list() : db_retrieve()", db_err_no_record) < 0)
      std::memset(row, 0, sizeof row);  // never read: everything
    transaction.commit_or_stop("request_area_object_list()");
  }
  (void)mark_awaited(REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES);
  uint8_t job[area_object_list_job_size];
  store_u32(job, REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES);
  store_u16(job + 4, area);
  store_i64(job + 6, ac::attributes_stamp_of(row));
  object_request_put_job(channel, {job, sizeof job});
}

void queue_area_reload(uint16_t area) { post_area_listed({area_x(area), area_z(area)}); }

void set_listing_parameters(uint32_t object_id, uint32_t item_number) {
  checked_lock hold(wishes_lock);
  listing_object_id = object_id;
  listing_item_number = item_number;
}

void request_listing() {
  uint8_t job[listing_job_size];
  store_u32(job, REQUEST_TYPE_GET_LISTING);
  {
    checked_lock hold(wishes_lock);
    store_u32(job + 4, listing_object_id);
    store_u32(job + 8, listing_item_number);
  }
  object_request_put_job(6, {job, sizeof job});
}

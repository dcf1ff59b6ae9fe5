// Entering and leaving areas on channel 6. A session's pending entries are
// answered on its ready-to-send turns, area by area, a slice at a time: a
// slice starts no further area once 262,144 bytes of object events were put
// or 1300 areas were done. The transport signals ready-to-send only when
// the session's channel-6 queue has room for a largest job, and a slice
// stops soon after the budget, so the queue never overflows.
//
// The pending list is tied to the login that filled it, like the container
// request lists: one left by an earlier login of the slot is dropped.
#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/handlers.h"
#include "server/job_port.h"
#include "server/leaving.h"
#include "server/sessions.h"
#include "tables/area_quotas_table.h"
#include "world/world.h"

namespace {

constexpr uint32_t enter_entry_size = 10;
constexpr uint32_t enter_entries_max = 2500;
constexpr uint32_t leave_areas_max = 4096;
constexpr uint32_t slice_bytes = 262144;
constexpr uint32_t slice_areas_max = 1300;
constexpr uint32_t area_open_size = 17;
// Entries waiting in one session's list at most (two full requests).
constexpr uint32_t pending_entries_max = 2 * enter_entries_max;

struct enter_entry {
  area_key area;
  int64_t since;
};

struct pending_areas {
  uint16_t login = 0;
  std::vector<enter_entry> entries;
};

pending_areas pending[SESSION_COUNT];

pending_areas& pending_of(int32_t session) {
  pending_areas& p = pending[session];
  if (p.login != session_login_counters[session]) {
    p.entries.clear();
    p.entries.shrink_to_fit();
    p.login = session_login_counters[session];
  }
  return p;
}

}  // namespace

void free_session_area_list(int32_t session) {
  (void)session_at(session);  // checks the number
  pending[session].entries.clear();
  pending[session].entries.shrink_to_fit();
}

uint32_t pending_area_count_for_tests(int32_t session) {
  return uint32_t(pending_of(session).entries.size());
}

int treat_request_enter_area(job_bytes, int32_t session, uint8_t) {
  trace_printf("warning: treat_request_enter_area() : session %d : refused\n", session);
  return -1;
}

int treat_request_enter_multiple_areas(job_bytes job, int32_t session, uint8_t channel) {
  if (job.size() < 8) return -1;
  uint32_t n = load_u32(job.data() + 4);
  if (uint64_t(job.size()) != 8 + uint64_t(enter_entry_size) * n) return -1;
  if (!session_is_logged_in(session)) return -1;
  if (n > enter_entries_max) {
    trace_printf("error: treat_request_enter_multiple_areas() : %u areas\n", n);
    return -1;
  }
  pending_areas& p = pending_of(session);
  if (p.entries.size() + n > pending_entries_max) {
    trace_printf("warning: treat_request_enter_multiple_areas() : session %d : %u areas pending, "
                 "request dropped\n", session, unsigned(p.entries.size()));
    return 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = job.data() + 8 + i * enter_entry_size;
    p.entries.push_back({{e[0], e[1]}, load_i64(e + 2)});
  }
  server_port().signal_ready_to_send(channel, uint32_t(session));
  return 0;
}

int reply_enter_multiple_areas(bool& more, int32_t session, uint8_t channel) {
  more = false;
  pending_areas& p = pending_of(session);
  if (p.entries.empty()) return 0;
  std::vector<uint8_t> entered(16);
  store_u32(entered.data(), EVENT_TYPE_AREAS_ENTERED);
  uint32_t sent = 0, done = 0;
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "reply_enter_multiple_areas()");
  const uint8_t* signature = session_records[session].user_signature;
  for (const enter_entry& e : p.entries) {
    if (sent > slice_bytes || done >= slice_areas_max) break;
    uint8_t open[area_open_size];
    static_assert(AREA_SHORT_INFO_SIZE == area_short_info_bytes);
    store_u32(open, EVENT_TYPE_AREA_OPEN);
    open[4] = e.area.x;
    open[5] = e.area.y;
    get_area_short_info(e.area.x, e.area.y, signature, open + 6);
    store_u16(open + 15, next_area_object_nr(e.area));
    world_put_job(channel, uint32_t(session), open);
    if (e.since != 0) sent += send_deleted_objects_since(e.since, e.area, session, channel);
    sent += send_area_objects_since(e.since, e.area, session, channel);
    subscribe_session_to_area(e.area, session);
    entered.push_back(e.area.x);
    entered.push_back(e.area.y);
    ++done;
  }
  // Taken before the commit: a change committed later carries a later stamp.
  store_i64(entered.data() + 4, get_unique_time_stamp());
  store_u32(entered.data() + 12, done);
  transaction.commit_or_stop("reply_enter_multiple_areas()");
  if (done > 0) world_put_job(channel, uint32_t(session), entered);
  if (done == p.entries.size()) {
    p.entries.clear();
    p.entries.shrink_to_fit();
    trace_printf("info: channel 6 : all areas sent for session %d\n", session);
  } else {
    p.entries.erase(p.entries.begin(), p.entries.begin() + long(done));
    more = true;
  }
  return 0;
}

int treat_request_leave_areas(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  size_t n = (job.size() - 4) / 2;
  if (n > leave_areas_max) {
    trace_printf("error: treat_request_leave_areas() : %u areas\n", unsigned(n));
    return -1;
  }
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_leave_areas()");
  for (size_t i = 0; i < n; ++i)
    unsubscribe_session_from_area({job[4 + 2 * i], job[5 + 2 * i]}, session);
  transaction.commit_or_stop("treat_request_leave_areas()");
  pending_areas& p = pending_of(session);
  for (size_t i = 0; i < n && !p.entries.empty(); ++i) {
    area_key a{job[4 + 2 * i], job[5 + 2 * i]};
    for (size_t k = 0; k < p.entries.size(); ++k)
      if (p.entries[k].area == a) {
        p.entries.erase(p.entries.begin() + long(k));
        break;
      }
  }
  return 0;
}

int treat_request_area_short_info_changed(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  uint8_t event[15];
  store_u32(event, EVENT_TYPE_AREA_SHORT_INFO_CHANGED);
  event[4] = job[4];
  event[5] = job[5];
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_area_short_info_changed()");
  get_area_short_info(job[4], job[5], session_records[session].user_signature, event + 6);
  transaction.commit_or_stop("treat_request_area_short_info_changed()");
  world_put_job(channel, uint32_t(session), event);
  return 0;
}

int treat_request_get_area_all_object_attributes(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  area_key area{job[4], job[5]};
  int64_t since = load_i64(job.data() + 6);
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_get_area_all_object_attributes()");
  if (!session_watches_area(area, session) || area_building_forbidden(area)) {
    transaction.roll_back();
    send_object_error(channel, session, REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES,
                      OBJECT_ERROR_AREA_NOT_OPEN);
    return 0;
  }
  std::vector<uint8_t> entries = collect_area_attributes_since(area, since);
  uint8_t row[area_quotas_table::row_size] = {};
  (void)read_area_row(area.x, area.y, row);  // a missing row reads as zeros: the sea
  uint8_t loaded[18];
  store_u32(loaded, EVENT_TYPE_ALL_OBJECT_ATTRIBUTES_LOADED);
  loaded[4] = area.x;
  loaded[5] = area.y;
  store_u32(loaded + 6, area_quota_limit(row) + 1000);
  store_i64(loaded + 10, get_unique_time_stamp());
  {
    channel_output_hold hold(channel);
    if (!entries.empty()) {
      std::vector<uint8_t> event(6);
      store_u32(event.data(), EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES);
      event[4] = area.x;
      event[5] = area.y;
      event.insert(event.end(), entries.begin(), entries.end());
      world_put_job(channel, uint32_t(session), event);
    }
    world_put_job(channel, uint32_t(session), loaded);
    transaction.commit_or_stop("treat_request_get_area_all_object_attributes()");
  }
  return 0;
}

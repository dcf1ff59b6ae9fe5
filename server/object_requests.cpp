// Create, open, move, name and set the rights of objects on channel 6, each
// in the handler frame of the world: one transaction, the checks (a refusal
// aborts and answers with the object error where the request has one), the
// writes, the events while channel 6 is held, the commit, the release.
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
#include "server/sessions.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "world/world.h"

namespace {

constexpr uint32_t created_activity_bit = 0x01000000;
constexpr uint32_t opened_activity_bit = 0x00200000;
constexpr uint32_t moved_activity_bit = 0x00100000;
constexpr uint32_t named_activity_bit = 0x00400000;
constexpr uint16_t new_object_bits = 0x3F0;
constexpr uint32_t move_to_new_area_size = 31;

int object_table() { return server_tables[server_row::OBJECT4]; }

void refuse(db_transaction& t, uint8_t channel, int32_t session, uint32_t request, uint32_t code) {
  t.roll_back();
  send_object_error(channel, session, request, code);
}

const uint8_t* user_of(int32_t session) { return session_records[session].user_signature; }

bool ignores_world_requests(int32_t session) {
  return session_ignores_world_requests(session_records[session]);
}
bool may_not_handle_objects(int32_t session) {
  return (session_records[session].option_bits & SESSION_OPTION_NO_OBJECTS) != 0;
}

// Page 0 of the id: 0 found live, else the object error code (4 or 5).
uint32_t read_live_object(uint32_t id, uint8_t page0[object_record_size], const char* handler,
                          const char* deleted_word) {
  if (!read_object_page(id, 0, page0)) {
    trace_printf("warning: %s() : object %u was not found\n", handler, id);
    return OBJECT_ERROR_NOT_FOUND;
  }
  if (object4_table::exists_of(page0) == 0) {
    trace_printf("warning: %s() : object %u was %s\n", handler, id, deleted_word);
    return OBJECT_ERROR_DELETED;
  }
  return 0;
}

bool same_placement(const uint8_t* a, const uint8_t* b) {
  return a[object4_table::x.offset] == b[object4_table::x.offset] &&
         a[object4_table::y.offset] == b[object4_table::y.offset] &&
         std::memcmp(a + object_page0::placement, b + object_page0::placement,
                     object_page0::placement_size) == 0;
}

}  // namespace

int treat_request_create_object(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  if (ignores_world_requests(session) || may_not_handle_objects(session)) return 0;
  area_key area{job[4], job[5]};
  db_transaction t;
  t.begin_or_stop(server_database, "treat_request_create_object()");
  if (!session_watches_area(area, session) || area_building_forbidden(area)) {
    refuse(t, channel, session, REQUEST_TYPE_CREATE_OBJECT, OBJECT_ERROR_AREA_NOT_OPEN);
    return 0;
  }
  if (get_member_rank_at_position(user_of(session), area.x, area.y) < 1) {
    refuse(t, channel, session, REQUEST_TYPE_CREATE_OBJECT, OBJECT_ERROR_NOT_ALLOWED);
    return 0;
  }
  int64_t t0 = get_unique_time_stamp();
  uint8_t page0[object_record_size];
  if (start_new_object_page0(page0, area) < 0) {
    // No number or id left: the area is as full as its quota could make it.
    refuse(t, channel, session, REQUEST_TYPE_CREATE_OBJECT, OBJECT_ERROR_QUOTA);
    return 0;
  }
  std::memcpy(page0 + object_page0::position, job.data() + 6, 6);
  std::memcpy(page0 + object_page0::rotation, job.data() + 12, 8);
  page0[object_page0::level] = job[20];
  store_i64(page0 + object_page0::attributes_stamp, get_unique_time_stamp());
  set_object_weight(page0, 1);
  std::memcpy(page0 + object_page0::creator, user_of(session), 16);
  std::memcpy(page0 + object_page0::owner, user_of(session), 16);
  uint16_t today = days_since_2014();
  store_u16(page0 + object_page0::creation_day, today);
  store_u16(page0 + object_page0::day, today);
  store_u16(page0 + object_page0::permission_bits, new_object_bits);
  if (account_object_quota(page0, true) < 0) {
    refuse(t, channel, session, REQUEST_TYPE_CREATE_OBJECT, OBJECT_ERROR_QUOTA);
    return 0;
  }
  db_expect(db_insert(object_table(), {page0, object_record_size}),
            "treat_request_create_object() : db_insert()");
  enter_new_object_in_geometry_cache(page0, mesh_table{});
  {
    channel_output_hold hold(channel);
    broadcast_object_state(channel, page0, t0);
    send_object_attributes_to_session(channel, session, page0);
    send_edit_object(channel, session, page0);
    t.commit_or_stop("treat_request_create_object()");
  }
  session_records[session].activity_bits.fetch_or(created_activity_bit);
  return 0;
}

int treat_request_open_object(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  if (may_not_handle_objects(session)) return 0;
  uint32_t id = load_u32(job.data() + 4);
  db_transaction t;
  t.begin_or_stop(server_database, "treat_request_open_object()");
  uint8_t page0[object_record_size];
  uint32_t error = read_live_object(id, page0, "treat_request_open_object", "deleted");
  if (error == 0 && !session_watches_area(object_area(page0), session))
    error = OBJECT_ERROR_AREA_NOT_OPEN;
  if (error != 0) {
    refuse(t, channel, session, REQUEST_TYPE_OPEN_OBJECT, error);
    return 0;
  }
  {
    channel_output_hold hold(channel);
    send_object_attributes_to_session(channel, session, page0);
    send_edit_object(channel, session, page0);
    t.commit_or_stop("treat_request_open_object()");
  }
  session_records[session].activity_bits.fetch_or(opened_activity_bit);
  return 0;
}

int treat_request_move_object(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  if (ignores_world_requests(session)) return 0;
  uint32_t id = load_u32(job.data() + 4);
  db_transaction t;
  t.begin_or_stop(server_database, "treat_request_move_object()");
  uint8_t old0[object_record_size];
  uint32_t error = read_live_object(id, old0, "treat_request_move_object", "deleted");
  if (error != 0) {
    refuse(t, channel, session, REQUEST_TYPE_MOVE_OBJECT, error);
    return 0;
  }
  area_key old_area = object_area(old0);
  if (!session_watches_area(old_area, session)) return 0;  // silent
  if (!object_allows(PERMISSION_MOVE, old0, user_of(session))) {
    refuse(t, channel, session, REQUEST_TYPE_MOVE_OBJECT, OBJECT_ERROR_NOT_ALLOWED);
    return 0;
  }
  int64_t t0 = get_unique_time_stamp();
  uint32_t x = load_u32(job.data() + 8), z = load_u32(job.data() + 12), y = load_u32(job.data() + 16);
  uint8_t new0[object_record_size];
  std::memcpy(new0, old0, object_record_size);
  new0[object4_table::x.offset] = uint8_t(x >> 16);
  new0[object4_table::y.offset] = uint8_t(z >> 16);
  store_i64(new0 + object_page0::static_stamp, get_unique_time_stamp());
  store_u16(new0 + object_page0::position, uint16_t(x));
  store_u16(new0 + object_page0::position + 2, uint16_t(y));
  store_u16(new0 + object_page0::position + 4, uint16_t(z));
  std::memcpy(new0 + object_page0::rotation, job.data() + 20, 8);
  new0[object_page0::level] = uint8_t(y >> 16);
  reconcile_with_pending_move(id, old0, new0);
  if (same_placement(old0, new0)) return 0;  // nothing moves
  area_key new_area = object_area(new0);
  if (new_area == old_area) {
    db_expect(db_update(object_table(), {new0, object_record_size}, "id"),
              "treat_request_move_object() : db_update()");
    refresh_object_place_in_geometry_cache(new0);
    channel_output_hold hold(channel);
    broadcast_object_state(channel, new0, t0);
    t.commit_or_stop("treat_request_move_object()");
  } else {
    if (!may_move_object_to_area(user_of(session), old0, new0)) {
      refuse(t, channel, session, REQUEST_TYPE_MOVE_OBJECT, OBJECT_ERROR_NOT_ALLOWED);
      return 0;
    }
    if (account_object_quota(new0, true) < 0) return 0;  // silent, rolled back
    db_expect(account_object_quota(old0, false), "treat_request_move_object() : quota");
    int64_t t1 = get_unique_time_stamp();
    uint16_t nr = 0;
    if (allocate_area_object_nr(new_area, nr) < 0) return 0;  // no number left, rolled back
    store_u16(new0 + object4_table::nr.offset, nr);
    restamp_object(new0, t1);
    move_object_pages(new0, t1);
    write_deleted_object_marker(old0);
    move_listeners_with_object(new0, id);
    forget_object_in_geometry_cache(old0);
    enter_arriving_object_in_geometry_cache(new0);
    channel_output_hold hold(channel);
    uint8_t moved[move_to_new_area_size];
    store_u32(moved, EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA);
    store_u32(moved + 4, id);
    moved[8] = old_area.x;
    moved[9] = old_area.y;
    store_u16(moved + 10, object4_table::nr_of(old0));
    moved[12] = new_area.x;
    moved[13] = new_area.y;
    store_u16(moved + 14, nr);
    std::memcpy(moved + 16, new0 + object_page0::placement, object_page0::placement_size);
    send_job_to_area_watchers(channel, old_area, moved);
    std::vector<int32_t> watchers;
    list_area_watchers(new_area, watchers);
    for (int32_t w : watchers)
      if (!session_watches_area(old_area, w)) send_object_state_to_session(channel, w, new0, t0);
    t.commit_or_stop("treat_request_move_object()");
  }
  session_records[session].activity_bits.fetch_or(moved_activity_bit);
  return 0;
}

int treat_request_set_object_name(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  uint32_t id = load_u32(job.data() + 4);
  db_transaction t;
  t.begin_or_stop(server_database, "treat_request_set_object_name()");
  uint8_t page0[object_record_size];
  uint32_t error = read_live_object(id, page0, "treat_request_set_object_name", "deleted");
  if (error != 0) {
    refuse(t, channel, session, REQUEST_TYPE_SET_OBJECT_NAME, error);
    return 0;
  }
  if (!session_watches_area(object_area(page0), session)) return 0;
  if (!object_allows(PERMISSION_MODIFY, page0, user_of(session))) {
    refuse(t, channel, session, REQUEST_TYPE_SET_OBJECT_NAME, OBJECT_ERROR_NOT_ALLOWED);
    return 0;
  }
  std::memcpy(page0 + object_page0::name, job.data() + 8, 32);
  store_i64(page0 + object_page0::attributes_stamp, get_unique_time_stamp());
  db_expect(db_update(object_table(), {page0, object_record_size}, "id"),
            "treat_request_set_object_name() : db_update()");
  {
    channel_output_hold hold(channel);
    send_object_attributes_event(channel, page0);
    t.commit_or_stop("treat_request_set_object_name()");
  }
  session_records[session].activity_bits.fetch_or(named_activity_bit);
  return 0;
}

int treat_request_set_object_attributes(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  uint32_t id = load_u32(job.data() + 4);
  uint16_t asked = load_u16(job.data() + 8);
  uint32_t asked_price = load_u32(job.data() + 10);
  db_transaction t;
  t.begin_or_stop(server_database, "treat_request_set_object_attributes()");
  uint8_t page0[object_record_size];
  uint32_t error = read_live_object(id, page0, "treat_request_set_object_attributes", "deleted");
  if (error != 0) {
    refuse(t, channel, session, REQUEST_TYPE_SET_OBJECT_ATTRIBUTES, error);
    return 0;
  }
  area_key area = object_area(page0);
  if (!session_watches_area(area, session)) return 0;
  const uint8_t* user = user_of(session);
  bool owner = std::memcmp(user, page0 + object_page0::owner, 16) == 0;
  bool senior = get_member_rank_at_position(user, area.x, area.y) >= 4;
  uint16_t p = permission_bits_of(page0);
  uint32_t price = load_u32(page0 + object_page0::price);
  uint16_t bits = p;
  auto take = [&](uint16_t mask) { bits = uint16_t((bits & ~mask) | (asked & mask)); };
  if (owner || senior) {
    take(0x0001);
    if ((bits & 0x0001) == 0) {
      take(0x0002);
      if (owner) {
        if (p & 0x0010) {
          take(0x0144);
          price = asked_price;
        }
        if (p & 0x0020) take(0x0280);
        take(0x0008);
        if (std::memcmp(page0 + object_page0::creator, page0 + object_page0::owner, 16) == 0)
          take(0x0400);
      }
    }
  }
  if (bits == p && price == load_u32(page0 + object_page0::price)) return 0;  // rolled back
  store_u16(page0 + object_page0::permission_bits, bits);
  store_u32(page0 + object_page0::price, price);
  store_i64(page0 + object_page0::attributes_stamp, get_unique_time_stamp());
  db_expect(db_update(object_table(), {page0, object_record_size}, "id"),
            "treat_request_set_object_attributes() : db_update()");
  {
    channel_output_hold hold(channel);
    send_object_attributes_event(channel, page0);
    t.commit_or_stop("treat_request_set_object_attributes()");
  }
  session_records[session].activity_bits.fetch_or(named_activity_bit);
  return 0;
}

int treat_request_delete_object(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  if (ignores_world_requests(session)) return 0;
  uint32_t id = load_u32(job.data() + 4);
  db_transaction t;
  t.begin_or_stop(server_database, "treat_request_delete_object()");
  uint8_t page0[object_record_size];
  uint32_t error = read_live_object(id, page0, "treat_request_delete_object", "already deleted");
  if (error == 0 && !session_watches_area(object_area(page0), session))
    error = OBJECT_ERROR_AREA_NOT_OPEN;
  if (error == 0 && !object_allows(PERMISSION_DELETE, page0, user_of(session)))
    error = OBJECT_ERROR_NOT_ALLOWED;
  if (error != 0) {
    refuse(t, channel, session, REQUEST_TYPE_DELETE_OBJECT, error);
    return 0;
  }
  // The deletion holds channel 6 before its event; released after the commit.
  delete_world_object(page0, true);
  t.commit_or_stop("treat_request_delete_object()");
  world_release_channel_output(6);
  session_records[session].activity_bits.fetch_or(moved_activity_bit);
  return 0;
}

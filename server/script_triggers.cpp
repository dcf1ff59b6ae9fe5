// Requests by which a client reports what its user did to a scripted
// object, the fan-out of one event to the scripts of an object, and the
// script lock of clients that show the same script item.
#include <cstring>
#include <mutex>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/db_util.h"
#include "server/handlers.h"
#include "server/job_port.h"
#include "server/movement.h"
#include "server/positions.h"
#include "server/script_item.h"
#include "server/script_scheduler.h"
#include "server/script_slots.h"
#include "server/script_timers.h"
#include "server/sessions.h"
#include "tables/members2_table.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "world/world.h"

namespace {

namespace si = script_item;

// Activity bits of the requests.
constexpr uint32_t ACTIVITY_TOUCH = 0x1000;
constexpr uint32_t ACTIVITY_MENU = 0x2000;
constexpr uint32_t ACTIVITY_CONTROLS = 0x400;

script_lock_record lock_records[SESSION_COUNT];

int item_table() { return server_tables[server_row::OBJECT_ITEM2]; }


// The user's rank in the domain that owns the area: 0 without a domain or
// a membership, -1 for a user banned from it.
int8_t member_rank_at_area(uint8_t x, uint8_t y, const uint8_t key[16]) {
  bool exists = false;
  uint32_t domain = area_owner_domain(x, y, exists);
  if (domain == 0) return 0;
  uint8_t m[members2_table::row_size];
  if (!read_member_row(domain, key, m)) return 0;
  return int8_t(m[members2_table::rank.offset]);
}

// Where the object stands: a worn attachment where its wearer is, any
// other object where its page 0 says. false when the object is not there.
bool object_area(uint32_t object_id, uint8_t& x, uint8_t& y) {
  if (object_id >= worn_attachment_first) {
    uint8_t p[16];
    get_session_position(p, attachment_id_session(object_id));
    x = area_column_of(load_u32(p));
    y = area_row_of(load_u32(p + 4));
    return true;
  }
  uint8_t row[object4_table::row_size] = {};
  object4_table::set_id(row, object_id);
  if (!db_found(db_retrieve(server_tables[server_row::OBJECT4], row, db_equal, "id"),
                "queue_object_script_event() : db_retrieve(OBJECT4)"))
    return false;
  x = object4_table::x_of(row);
  y = object4_table::y_of(row);
  return true;
}

bool event_allowed(const uint8_t key[16], uint32_t object_id, int8_t min_rank) {
  if (signature_is_zero(key)) return true;
  uint8_t x = 0, y = 0;
  if (!object_area(object_id, x, y)) return false;
  return member_rank_at_area(x, y, key) >= min_rank;
}

// The event index of the script's last waiting event, or -1.
int64_t last_queued_event(const uint8_t script_id[8]) {
  std::vector<uint8_t> row(2524, 0);
  std::memcpy(row.data(), script_id, 8);
  store_u64(row.data() + 8, 0x7FFFFFFFFFFFFFFFull);
  if (!db_found(db_retrieve(server_tables[server_row::SCRIPT_QUEUE3], row, db_less, "key1"),
                "queue_object_script_event() : db_retrieve(SCRIPT_QUEUE3)") ||
      std::memcmp(row.data(), script_id, 8) != 0)
    return -1;
  return load_u32(row.data() + 16);
}

// Queues to the script of one item row when it runs and handles the event.
void queue_to_item(uint8_t* row, const uint8_t key[16], uint32_t event,
                   std::span<const uint8_t> data, bool coalesce) {
  if (si::state_of(row) != si::running) return;
  int slot = find_running_script_index(row);
  if (slot < 0) return;
  if (get_event_entry_pc(get_code_image(running_slot(uint32_t(slot)).code_index),
                         int32_t(event)) == 0)
    return;
  if (coalesce && last_queued_event(row) == int64_t(event)) return;
  std::vector<uint8_t> full(16 + data.size());
  std::memcpy(full.data(), key, 16);
  if (!data.empty()) std::memcpy(full.data() + 16, data.data(), data.size());
  float priority = update_activity_value(row);
  (void)queue_script_event(row, priority, event, full, true, false);
  db_expect(db_update(item_table(), std::span<uint8_t>(row, object_item2_table::row_size), "key1"),
            "queue_object_script_event() : db_update()");
}

struct optional_transaction {
  db_transaction t;
  explicit optional_transaction(bool own) {
    if (own) t.begin_or_stop(server_database, "queue_object_script_event()");
  }
  ~optional_transaction() {
    if (t.is_open()) t.commit_or_stop("queue_object_script_event()");
  }
};

bool silent(int32_t session) { return session_at(session).privileged_flags[PRIVILEGE_OBSERVER] != 0; }
void note_activity(int32_t session, uint32_t bit) { session_at(session).activity_bits |= bit; }

// A logged-in session that drives the vehicle, with its user's signature.
bool find_session_driving_vehicle(uint8_t signature[16], uint32_t vehicle) {
  checked_lock g(position_table_lock);
  for (int32_t s = 0; s < SESSION_COUNT; ++s) {
    if (session_positions[s].vehicle_object != vehicle || !session_is_logged_in(s)) continue;
    std::memcpy(signature, session_records[s].user_signature, 16);
    return true;
  }
  return false;
}

void send_script_lock(int32_t to, uint8_t channel, const script_lock_record& r, uint8_t locked) {
  uint8_t job[13];
  store_u32(job, EVENT_TYPE_SCRIPT_LOCK);
  store_u32(job + 4, r.object_id);
  store_u32(job + 8, r.item_nr);
  job[12] = locked;
  server_put_job(channel, uint32_t(to), job);
}

bool same_item(const script_lock_record& a, const script_lock_record& b) {
  return a.object_id == b.object_id && a.item_nr == b.item_nr;
}

}  // namespace

void queue_object_script_event(const uint8_t key[16], uint32_t object_id, uint32_t event,
                               std::span<const uint8_t> data, bool coalesce,
                               bool own_transaction, int8_t min_rank) {
  optional_transaction t(own_transaction);
  if (!event_allowed(key, object_id, min_rank)) return;
  queue_object_items_event(key, object_id, event, data, coalesce);
}

void queue_object_items_event(const uint8_t key[16], uint32_t object_id, uint32_t event,
                              std::span<const uint8_t> data, bool coalesce) {
  std::vector<uint8_t> row(object_item2_table::row_size, 0);
  object_item2_table::set_type(row.data(), si::script_type);
  object_item2_table::set_object_id(row.data(), object_id);
  uint16_t mode = db_greater_or_equal;
  for (;;) {
    if (!db_found(db_retrieve(item_table(), row, mode, "key3"),
                  "queue_object_script_event() : db_retrieve()"))
      return;
    mode = db_greater;
    if (object_item2_table::type_of(row.data()) != si::script_type ||
        object_item2_table::object_id_of(row.data()) != object_id)
      return;
    queue_to_item(row.data(), key, event, data, coalesce);
  }
}

void queue_event_to_script_item(const uint8_t key[16], const uint8_t script_id[8],
                                uint32_t event, std::span<const uint8_t> data, bool coalesce,
                                bool own_transaction, int8_t min_rank) {
  optional_transaction t(own_transaction);
  if (!event_allowed(key, script_object_id(script_id), min_rank)) return;
  std::vector<uint8_t> row(object_item2_table::row_size, 0);
  object_item2_table::set_type(row.data(), si::script_type);
  std::memcpy(row.data(), script_id, 8);
  if (!db_found(db_retrieve(item_table(), row, db_equal, "key3"),
                "queue_event_to_script_item() : db_retrieve()") ||
      object_item2_table::type_of(row.data()) != si::script_type)
    return;
  queue_to_item(row.data(), key, event, data, coalesce);
}

void queue_named_script_items_event(const uint8_t key[16], const uint8_t name[32], uint32_t event,
                                    std::span<const uint8_t> data, bool coalesce) {
  const size_t length = strnlen(reinterpret_cast<const char*>(name), 32);
  std::vector<uint8_t> row(object_item2_table::row_size, 0);
  object_item2_table::set_type(row.data(), si::script_type);
  std::memcpy(row.data() + object_item2_table::name.offset, name, length);
  uint16_t mode = db_greater_or_equal;
  for (;;) {
    if (!db_found(db_retrieve(item_table(), row, mode, "key4"),
                  "queue_named_script_items_event() : db_retrieve()"))
      return;
    mode = db_greater;
    const uint8_t* row_name = row.data() + object_item2_table::name.offset;
    if (object_item2_table::type_of(row.data()) != si::script_type ||
        strnlen(reinterpret_cast<const char*>(row_name), 32) != length ||
        std::memcmp(row_name, name, length) != 0)
      return;
    queue_to_item(row.data(), key, event, data, coalesce);
  }
}

// ---- Requests --------------------------------------------------------------

int treat_request_event_touch(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  if (silent(session)) return 0;
  uint8_t data[28];
  store_i32(data, int32_t(int8_t(job[8])));
  std::memcpy(data + 4, job.data() + 9, 24);
  queue_object_script_event(session_at(session).user_signature, load_u32(job.data() + 4),
                            SCRIPT_EVENT_TOUCH, data, false, true, 0);
  note_activity(session, ACTIVITY_TOUCH);
  return 0;
}

int treat_request_event_click_avatar(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  if (silent(session)) return 0;
  uint16_t login = load_u16(job.data() + 4);
  int32_t clicked = login & 1023;
  if (avatar_login_number(clicked) == login && session_is_logged_in(clicked) &&
      session_at(clicked).sitting) {
    queue_object_script_event(session_at(session).user_signature, session_at(clicked).seat,
                              SCRIPT_EVENT_CLICK_AVATAR, session_at(clicked).user_signature,
                              false, true, 0);
  }
  note_activity(session, ACTIVITY_TOUCH);
  return 0;
}

int treat_request_event_collision(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  if (silent(session)) return 0;
  uint32_t object = load_u32(job.data() + 4);
  uint8_t data[17];
  store_u32(data, object);
  std::memcpy(data + 4, job.data() + 8, 13);
  queue_object_script_event(session_at(session).user_signature, object, SCRIPT_EVENT_COLLISION,
                            data, true, true, 0);
  return 0;
}

int treat_request_menu_selected(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  if (silent(session)) return 0;
  queue_event_to_script_item(session_at(session).user_signature, job.data() + 4,
                             SCRIPT_EVENT_MENU_SELECTED, job.subspan(12, 4), false, true, 0);
  note_activity(session, ACTIVITY_MENU);
  return 0;
}

int treat_request_control_keys(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  if (silent(session)) return 0;
  queue_event_to_script_item(session_at(session).user_signature, job.data() + 4,
                             SCRIPT_EVENT_CONTROL_KEYS, job.subspan(12, 13), false, true, 0);
  note_activity(session, ACTIVITY_CONTROLS);
  return 0;
}

int treat_request_camera_focus(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  if (silent(session)) return 0;
  uint8_t data[17];
  data[0] = job[12];
  std::memcpy(data + 1, job.data() + 16, 16);
  queue_event_to_script_item(session_at(session).user_signature, job.data() + 4,
                             SCRIPT_EVENT_CAMERA_FOCUS, data, false, true, 0);
  note_activity(session, ACTIVITY_CONTROLS);
  return 0;
}

int treat_request_vehicle_avatar_collision(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  if (silent(session)) return 0;
  uint32_t hit = load_u32(job.data() + 8);
  if (hit >= uint32_t(SESSION_COUNT) || !session_is_logged_in(int32_t(hit)) ||
      silent(int32_t(hit)))
    return 0;
  queue_object_script_event(session_at(int32_t(hit)).user_signature, load_u32(job.data() + 4),
                            SCRIPT_EVENT_COLLISION_VEHICLE_AVATAR, job.subspan(12, 4), false,
                            true, 0);
  return 0;
}

int treat_request_vehicle_vehicle_collision(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  if (silent(session)) return 0;
  uint32_t a = load_u32(job.data() + 4), b = load_u32(job.data() + 8);
  uint8_t driver_a[16], driver_b[16];
  if (!find_session_driving_vehicle(driver_a, a) || !find_session_driving_vehicle(driver_b, b))
    return 0;
  uint8_t data[8];
  std::memcpy(data, job.data() + 12, 4);
  store_u32(data + 4, b);
  queue_object_script_event(driver_b, a, SCRIPT_EVENT_COLLISION_VEHICLE_VEHICLE, data, false,
                            true, 0);
  store_u32(data + 4, a);
  queue_object_script_event(driver_a, b, SCRIPT_EVENT_COLLISION_VEHICLE_VEHICLE, data, false,
                            true, 0);
  return 0;
}

int treat_request_vehicle_object_collision(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  if (silent(session)) return 0;
  uint32_t vehicle = load_u32(job.data() + 4), object = load_u32(job.data() + 8);
  uint8_t driver[16];
  if (!find_session_driving_vehicle(driver, vehicle)) return 0;
  uint8_t data[8];
  std::memcpy(data, job.data() + 12, 4);
  store_u32(data + 4, object);
  queue_object_script_event(driver, vehicle, SCRIPT_EVENT_COLLISION_VEHICLE_OBJECT, data, false,
                            true, 0);
  store_u32(data + 4, vehicle);
  queue_object_script_event(driver, object, SCRIPT_EVENT_COLLISION_VEHICLE_OBJECT, data, false,
                            true, 0);
  return 0;
}

// ---- Script lock -------------------------------------------------------------

int treat_request_script_lock(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  if (session_at(session).privileged_flags[PRIVILEGE_SCRIPT_LOCK]) return 0;
  uint32_t op = load_u32(job.data() + 4);
  script_lock_record mine{load_u32(job.data() + 8), load_u32(job.data() + 12), 0};
  if (op == 0) {
    lock_records[session] = mine;
    for (int32_t s = 0; s < SESSION_COUNT; ++s) {
      if (!session_is_logged_in(s) || !same_item(lock_records[s], mine) || !lock_records[s].locked)
        continue;
      send_script_lock(session, channel, mine, 1);
      break;
    }
  } else if (op == 2) {
    mine.locked = 1;
    lock_records[session] = mine;
    for (int32_t s = 0; s < SESSION_COUNT; ++s) {
      if (s == session || !session_is_logged_in(s) || !same_item(lock_records[s], mine)) continue;
      send_script_lock(s, channel, mine, 1);
    }
  } else if (op == 1) {
    release_script_lock(session);
  }
  return 0;
}

void release_script_lock(int32_t session) {
  (void)session_at(session);  // checks the number
  script_lock_record& mine = lock_records[session];
  if (mine.locked) {
    for (int32_t s = 0; s < SESSION_COUNT; ++s) {
      if (s == session || !session_is_logged_in(s) || !same_item(lock_records[s], mine)) continue;
      send_script_lock(s, 6, mine, 0);
    }
  }
  mine = {};
}

script_lock_record script_lock_of(int32_t session) { return lock_records[session]; }

// Lag information: which scripted objects are busy in the requester's area
// and the rest of its domain, or in the whole world, with the decayed event
// counts of their scripts summed per object. The walks may read every
// script item of the world, so the handler gives the database to any other
// thread that waits for it between items.
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/little_endian.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "core/user_name.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/db_util.h"
#include "server/handlers.h"
#include "server/job_port.h"
#include "server/positions.h"
#include "server/script_item.h"
#include "server/script_scheduler.h"
#include "server/sessions.h"
#include "server/worn_attachments.h"
#include "server/statistics.h"
#include "tables/area_quotas_table.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "tables/signature2_table.h"
#include "world/world.h"

namespace {

namespace si = script_item;

constexpr uint32_t lag_entry_size = 74;
constexpr uint32_t lag_entry_limit = 100000;
constexpr float stopped_activity = -1.0f;

struct lag_reply {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(8);
  uint32_t count = 0;
  uint8_t* entry(uint32_t i) { return bytes.data() + 8 + size_t(i) * lag_entry_size; }
  uint8_t* append() {
    bytes.resize(bytes.size() + lag_entry_size, 0);
    return entry(count++);
  }
  void remove_last() {
    bytes.resize(bytes.size() - lag_entry_size);
    count--;
  }
};

int table(int row) { return server_tables[row]; }

float entry_activity(const uint8_t* e) { return load_f32(e + 70); }

float item_activity(const uint8_t* item, uint32_t hour) {
  return si::state_of(item) == si::running ? decayed_activity(item, hour) : stopped_activity;
}

bool listed_state(const uint8_t* item) {
  return si::state_of(item) == si::running || si::state_of(item) == si::stopped;
}

// The owner's current name as a display name, its first 32 bytes.
void put_owner_name(uint8_t* out, const uint8_t* owner_row) {
  uint8_t names[user_names_block_size] = {};
  std::memcpy(names, owner_row + signature2_table::current.offset, signature2_table::current.size);
  char16_t text[user_name_max + 1] = {};
  format_user_name(text, std::span<const uint8_t, user_names_block_size>(names));
  for (int i = 0; i < 16; ++i) store_u16(out + 2 * i, text[i]);
}

// An all-zero owner row when the owner has none.
void read_owner_row(const uint8_t signature[16], std::vector<uint8_t>& row) {
  std::fill(row.begin(), row.end(), 0);
  std::memcpy(row.data(), signature, 16);
  if (!db_found(db_retrieve(table(server_row::SIGNATURE2), row, db_equal, "signature"),
                "treat_request_get_lag_info() : db_retrieve(SIGNATURE2)"))
    std::fill(row.begin(), row.end(), 0);
}

void fill_lag_entry(uint8_t* e, uint32_t hour, const uint8_t* owner_row, const uint8_t* item,
                    const uint8_t* object) {
  std::memset(e, 0, lag_entry_size);
  store_u32(e, object4_table::id_of(object));
  std::memcpy(e + 4, object + object4_table::name, 32);
  e[36] = object4_table::x_of(object);
  e[37] = object4_table::y_of(object);
  put_owner_name(e + 38, owner_row);
  store_f32(e + 70, item_activity(item, hour));
}

// Adds the last entry into the one before when both name the same object
// and neither is a stopped script.
void merge_last(lag_reply& r) {
  if (r.count < 2) return;
  uint8_t* last = r.entry(r.count - 1);
  uint8_t* before = r.entry(r.count - 2);
  if (load_u32(last) != load_u32(before)) return;
  if (entry_activity(last) == stopped_activity || entry_activity(before) == stopped_activity)
    return;
  store_f32(before + 70, entry_activity(before) + entry_activity(last));
  r.remove_last();
}

void give_way_to_db_waiters(db_transaction& t) {
  if (get_db_waiter_count() <= 1) return;
  trace_printf("info: slag : give time slice to other thread\n");
  t.give_way_or_stop("treat_request_get_lag_info()");
  trace_printf("info: slag : continue with this thread\n");
}

// Walks the script items of one object from (4, object id, 0); calls f on
// each item row while the type is 4 and the object is the same.
template <typename F>
void for_each_script_of(uint32_t object_id, F&& f) {
  std::vector<uint8_t> item(object_item2_table::row_size, 0);
  object_item2_table::set_type(item.data(), si::script_type);
  object_item2_table::set_object_id(item.data(), object_id);
  uint16_t mode = db_greater_or_equal;
  while (db_found(db_retrieve(table(server_row::OBJECT_ITEM2), item, mode, "key3"),
                  "treat_request_get_lag_info() : db_retrieve(OBJECT_ITEM2)")) {
    mode = db_greater;
    if (object_item2_table::type_of(item.data()) != si::script_type ||
        object_item2_table::object_id_of(item.data()) != object_id)
      return;
    f(item.data());
  }
}

void list_area_scripts(lag_reply& r, uint32_t hour, uint8_t x, uint8_t y) {
  std::vector<uint8_t> object(object4_table::row_size, 0), owner(signature2_table::row_size);
  object4_table::set_x(object.data(), x);
  object4_table::set_y(object.data(), y);
  object4_table::set_exists(object.data(), 1);
  for (;;) {
    if (!db_found(db_retrieve(table(server_row::OBJECT4), object, db_greater_or_equal, "nr"),
                  "treat_request_get_lag_info() : db_retrieve(OBJECT4)"))
      return;
    if (object4_table::x_of(object.data()) != x || object4_table::y_of(object.data()) != y ||
        object4_table::exists_of(object.data()) != 1)
      return;
    std::vector<uint8_t> copy = object;
    for_each_script_of(object4_table::id_of(copy.data()), [&](const uint8_t* item) {
      if (!listed_state(item) || r.count >= lag_entry_limit) return;
      read_owner_row(copy.data() + object4_table::owner, owner);
      fill_lag_entry(r.append(), hour, owner.data(), item, copy.data());
      merge_last(r);
    });
    // The next object of the area: its number + 1, page 0.
    object4_table::set_nr(object.data(), uint16_t(object4_table::nr_of(copy.data()) + 1));
    object4_table::set_page(object.data(), 0);
    if (object4_table::nr_of(copy.data()) == 0xFFFF) return;
  }
}

void list_world_objects(lag_reply& r, uint32_t hour, db_transaction& t) {
  std::vector<uint8_t> item(object_item2_table::row_size, 0), object(object4_table::row_size),
      owner(signature2_table::row_size);
  object_item2_table::set_type(item.data(), si::script_type);
  while (db_found(db_retrieve(table(server_row::OBJECT_ITEM2), item, db_greater, "key3"),
                  "treat_request_get_lag_info() : db_retrieve(OBJECT_ITEM2)")) {
    if (object_item2_table::type_of(item.data()) != si::script_type ||
        object_item2_table::object_id_of(item.data()) >= worn_attachment_first)
      return;
    if (listed_state(item.data()) && r.count < lag_entry_limit) {
      std::fill(object.begin(), object.end(), 0);
      object4_table::set_id(object.data(), object_item2_table::object_id_of(item.data()));
      if (!db_found(db_retrieve(table(server_row::OBJECT4), object, db_equal, "id"),
                    "treat_request_get_lag_info() : db_retrieve(OBJECT4)"))
        std::fill(object.begin(), object.end(), 0);
      read_owner_row(object.data() + object4_table::owner, owner);
      fill_lag_entry(r.append(), hour, owner.data(), item.data(), object.data());
      merge_last(r);
      float a = entry_activity(r.entry(r.count - 1));
      if (a != stopped_activity && a < 1.0f) r.remove_last();
    }
    give_way_to_db_waiters(t);
  }
}

uint32_t area_domain(uint8_t x, uint8_t y, bool& exists) {
  uint8_t row[area_quotas_table::row_size];
  exists = read_area_row(x, y, row);
  return exists ? load_u32(row + area_quotas_table::domain_id.offset) : 0;
}

void list_worn_attachments(lag_reply& r, uint32_t hour, bool area_scope, uint32_t domain,
                           uint8_t ax, uint8_t ay, db_transaction& t) {
  std::vector<uint8_t> item(object_item2_table::row_size, 0);
  object_item2_table::set_type(item.data(), si::script_type);
  object_item2_table::set_object_id(item.data(), worn_attachment_first);
  uint16_t mode = db_greater_or_equal;
  while (db_found(db_retrieve(table(server_row::OBJECT_ITEM2), item, mode, "key3"),
                  "treat_request_get_lag_info() : db_retrieve(OBJECT_ITEM2)")) {
    mode = db_greater;
    if (object_item2_table::type_of(item.data()) != si::script_type) return;
    uint32_t id = object_item2_table::object_id_of(item.data());
    int32_t s = attachment_id_session(id);
    if (listed_state(item.data()) && !session_at(s).privileged_flags[PRIVILEGE_OBSERVER]) {
      uint8_t p[16];
      get_session_position(p, s);
      uint8_t x = area_column_of(load_u32(p)), y = area_row_of(load_u32(p + 4));
      bool exists = false;
      uint32_t d = area_domain(x, y, exists);
      bool keep = exists && (!area_scope || (domain != 0 && d == domain) || (x == ax && y == ay));
      if (keep && r.count < lag_entry_limit) {
        uint8_t* e = r.append();
        store_u32(e, id);
        if (session_is_logged_in(s)) {
          checked_lock g(appearance_lock);
          std::memcpy(e + 4,
                      avatar_appearance_records[s].bytes + APPEARANCE_WORN_ATTACHMENTS +
                          attachment_id_slot(id) * worn_slot::size + worn_slot::name,
                      32);
        }
        e[36] = x;
        e[37] = y;
        uint8_t names[user_names_block_size];
        std::memcpy(names, session_at(s).name_block, user_names_block_size);
        char16_t text[user_name_max + 1] = {};
        format_user_name(text, std::span<const uint8_t, user_names_block_size>(names));
        for (int i = 0; i < 16; ++i) store_u16(e + 38 + 2 * i, text[i]);
        store_f32(e + 70, item_activity(item.data(), hour));
        merge_last(r);
      }
    }
    give_way_to_db_waiters(t);
  }
}

}  // namespace

int treat_request_get_lag_info(job_bytes job, int32_t session, uint8_t channel) {
  uint32_t hour = 0;
  if (!session_is_logged_in(session)) return -1;
  uint8_t ax = job[4], ay = job[5];
  bool area_scope = job[6] == 0;
  lag_reply r;
  db_transaction t;
  t.begin_or_stop(server_database, "treat_request_get_lag_info()");
  hour = get_server_day_clock(24);
  bool exists = false;
  uint32_t d = area_domain(ax, ay, exists);
  if (!area_scope) {
    list_world_objects(r, hour, t);
  } else if (d != 0) {
    uint8_t row[area_quotas_table::row_size] = {};
    store_u32(row + area_quotas_table::domain_id.offset, d);
    uint16_t mode = db_greater_or_equal;
    while (db_found(db_retrieve(table(server_row::AREA_QUOTAS), row, mode, "list"),
                    "treat_request_get_lag_info() : db_retrieve(AREA_QUOTAS)") &&
           load_u32(row + area_quotas_table::domain_id.offset) == d) {
      mode = db_greater;
      list_area_scripts(r, hour, area_quotas_table::x_of(row), area_quotas_table::y_of(row));
      give_way_to_db_waiters(t);
    }
  } else {
    list_area_scripts(r, hour, ax, ay);
  }
  list_worn_attachments(r, hour, area_scope, d, ax, ay, t);
  t.commit_or_stop("treat_request_get_lag_info()");
  store_u32(r.bytes.data(), EVENT_TYPE_GET_LAG_INFO);
  store_u32(r.bytes.data() + 4, r.count);
  server_put_job(channel, uint32_t(session), r.bytes);
  return 0;
}

#include "world/object_ids.h"

#include <cstring>

#include "core/little_endian.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "tables/id_interval2_table.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"

namespace {

using namespace id_interval2_table;

int interval_table() { return server_tables[server_row::ID_INTERVAL2]; }

void make_interval(uint8_t row[row_size], uint32_t pool, uint32_t a, uint32_t b) {
  set_pool(row, pool);
  set_a(row, a);
  set_b(row, b);
}

// The first freed interval of the oldest pool (pool 0 holds only the counter).
bool first_freed_interval(uint8_t row[row_size]) {
  make_interval(row, 0, 0, 0);
  return db_found(db_retrieve(interval_table(), {row, row_size}, db_greater, "PRIMARY"),
                  "allocate_object_id() : db_retrieve(ID_INTERVAL2)");
}

uint32_t take_from_interval(uint8_t row[row_size]) {
  uint32_t id = a_of(row);
  if (id == b_of(row)) {
    db_expect(db_delete(interval_table(), {row, row_size}, "PRIMARY"),
              "allocate_object_id() : db_delete()");
  } else {
    set_a(row, id + 1);
    db_expect(db_update(interval_table(), {row, row_size}, "PRIMARY"),
              "allocate_object_id() : db_update()");
  }
  return id;
}

// Whether any page of an object holds the id: the allocator and the object
// table disagree then (a damaged or hand-edited database).
bool object_id_held(uint32_t id) {
  uint8_t row[object4_table::row_size] = {};
  object4_table::set_id(row, id);
  return db_found(db_retrieve(server_tables[server_row::OBJECT4], {row, sizeof row},
                              db_greater_or_equal, "id"),
                  "allocate_object_id() : db_retrieve(OBJECT4)") &&
         object4_table::id_of(row) == id;
}

// An id as the pools and the counter give it, whether or not an object
// holds it already.
int take_object_id(uint32_t& id) {
  int64_t today = object_id_pool_today();
  uint8_t row[row_size];
  if (first_freed_interval(row)) {
    int64_t pool = pool_of(row);
    // A pool in the future means the clock went back: its ids rested anyway.
    if (today - object_id_rest_days >= pool || pool > today) {
      id = take_from_interval(row);
      return 0;
    }
  }
  make_interval(row, 0, 0, 0);
  if (!db_found(db_retrieve(interval_table(), {row, row_size}, db_equal, "PRIMARY"),
                "allocate_object_id() : db_retrieve(ID_INTERVAL2)")) {
    make_interval(row, 0, 1, 0);
    db_expect(db_insert(interval_table(), {row, row_size}), "allocate_object_id() : db_insert()");
    id = 1;
    return 0;
  }
  if (a_of(row) < max_object_id) {
    id = a_of(row) + 1;
    set_a(row, id);
    db_expect(db_update(interval_table(), {row, row_size}, "PRIMARY"),
              "allocate_object_id() : db_update()");
    return 0;
  }
  // Never-used ids are gone: any freed one, whatever its age.
  if (first_freed_interval(row)) {
    id = take_from_interval(row);
    return 0;
  }
  trace_printf("error: allocate_object_id() : no object id is free\n");
  return -1;
}

}  // namespace

int32_t object_id_pool_today() {
  date_time_record now{};
  get_utc_date_time(now);
  return date_to_day_number(now.day, now.month, now.year);
}

int allocate_object_id(uint32_t& id) {
  // An id that an object holds already is skipped (it stays out of the
  // pools and the counter), so a damaged database costs ids, not the server.
  uint32_t skipped = 0, first_skipped = 0;
  int r;
  while ((r = take_object_id(id)) == 0 && object_id_held(id)) {
    if (skipped++ == 0) first_skipped = id;
  }
  if (skipped > 0)
    trace_printf("error: allocate_object_id() : %u id(s) held by objects skipped (first %u)\n",
                 skipped, first_skipped);
  return r;
}

void free_object_id(uint32_t id) {
  // The id comes from a stored marker: a bad one is damage, not ours to stop on.
  if (id < 1 || id > max_object_id) {
    trace_printf("error: free_object_id(%u) : id out of range, skipped\n", id);
    return;
  }
  uint32_t today = uint32_t(object_id_pool_today());
  uint8_t row[row_size];
  make_interval(row, today, 0, id - 1);
  bool found = db_found(db_retrieve(interval_table(), {row, row_size}, db_greater_or_equal, "PRIMARY"),
                        "free_object_id() : db_retrieve()");
  if (!found || pool_of(row) != today) {
    make_interval(row, today, id, id);
    db_expect(db_insert(interval_table(), {row, row_size}), "free_object_id() : db_insert()");
    return;
  }
  uint32_t a = a_of(row), b = b_of(row);
  if (a == id + 1) {
    set_a(row, id);
    db_expect(db_update(interval_table(), {row, row_size}, "PRIMARY"), "free_object_id() : db_update()");
  } else if (b == id - 1) {
    db_expect(db_delete(interval_table(), {row, row_size}, "PRIMARY"), "free_object_id() : db_delete()");
    make_interval(row, today, 0, id - 1);
    bool next = db_found(db_retrieve(interval_table(), {row, row_size}, db_greater, "PRIMARY"),
                         "free_object_id() : db_retrieve()");
    if (next && pool_of(row) == today && a_of(row) == id + 1) {
      set_a(row, a);
      db_expect(db_update(interval_table(), {row, row_size}, "PRIMARY"),
                "free_object_id() : db_update()");
    } else {
      make_interval(row, today, a, id);
      db_expect(db_insert(interval_table(), {row, row_size}), "free_object_id() : db_insert()");
    }
  } else if (a > id + 1) {
    make_interval(row, today, id, id);
    db_expect(db_insert(interval_table(), {row, row_size}), "free_object_id() : db_insert()");
  } else {
    // Freeing it again would give it out twice: it stays freed once.
    trace_printf("error: free_object_id(%u) : was already freed, skipped\n", id);
  }
}

int allocate_area_object_nr(area_key area, uint16_t& nr) {
  int table = server_tables[server_row::OBJECT4];
  uint8_t row[object_record_size] = {};
  object4_table::set_x(row, area.x);
  object4_table::set_y(row, area.y);
  if (db_found(db_retrieve(table, row, db_greater_or_equal, "nr"),
               "allocate_area_object_nr() : db_retrieve(OBJECT4)") &&
      object_area(row) == area && object4_table::exists_of(row) == 0) {
    nr = object4_table::nr_of(row);
    free_object_id(object4_table::id_of(row));
    db_expect(db_delete(table, row, "id"), "allocate_area_object_nr() : db_delete()");
    return 0;
  }
  std::memset(row, 0, sizeof row);
  object4_table::set_x(row, area.x);
  object4_table::set_y(row, area.y);
  object4_table::set_exists(row, 1);
  object4_table::set_nr(row, 65535);
  if (!db_found(db_retrieve(table, row, db_less_or_equal, "nr"),
                "allocate_area_object_nr() : db_retrieve(OBJECT4)") ||
      object_area(row) != area || object4_table::exists_of(row) != 1) {
    nr = 0;
    return 0;
  }
  if (object4_table::nr_of(row) == 65535) {
    trace_printf("warning: allocate_area_object_nr() : area %u,%u has no free object number\n",
                 area.x, area.y);
    return -1;
  }
  nr = uint16_t(object4_table::nr_of(row) + 1);
  return 0;
}

int start_new_object_page0(uint8_t page0[object_record_size], area_key area) {
  std::memset(page0, 0, object_record_size);
  page0[object4_table::x.offset] = area.x;
  page0[object4_table::y.offset] = area.y;
  page0[object4_table::exists.offset] = 1;
  uint16_t nr = 0;
  uint32_t id = 0;
  if (allocate_area_object_nr(area, nr) < 0 || allocate_object_id(id) < 0) return -1;
  store_u16(page0 + object4_table::nr.offset, nr);
  store_u32(page0 + object4_table::id.offset, id);
  store_i64(page0 + object_page0::fixed_stamp, get_unique_time_stamp());
  store_i64(page0 + object_page0::static_stamp, get_unique_time_stamp());
  return 0;
}

// The slices of the cache clean-up.
#include "client/cache/cache_cleanup.h"

#include <cstring>

#include "client/cache/area_interest.h"
#include "client/cache/cache_objects.h"
#include "client/cache/cache_store.h"
#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "tables/cache_area_changes_table.h"
#include "tables/cache_async_delete_table.h"
#include "tables/cache_cached_container2_table.h"
#include "tables/client_db.h"
#include "tables/schema_client.h"

namespace {

namespace ac = cache_area_changes_table;
namespace ad = cache_async_delete_table;

bool past(uint32_t deadline) { return int32_t(cache_clock.tick() - deadline) > 0; }

// The stamp of the area run in progress, 0 between runs. A run that takes
// several slices stamps its in-use areas with one stamp, so a later slice
// still knows it has come round to them; a stamp per slice would restamp
// them for ever once they are more than one slice can reach, and the
// container clean-up behind them would never run. The cnet6 thread's, as
// the clean-up is.
time_stamp area_run_stamp = 0;

// True when some AREA_CHANGES row of the server remains.
bool server_has_areas(uint32_t server_id) {
  uint8_t row[ac::row_size] = {};
  ac::set_server_id(row, server_id);
  int rc = cache_expect(db_retrieve(cache_table(cache_row::AREA_CHANGES), row, db_greater_or_equal,
                                    "PRIMARY"),
                        "cleanup_cached_areas() : db_retrieve(PRIMARY)", db_err_no_record);
  return rc == 0 && ac::server_id_of(row) == server_id;
}

void delete_server_row(uint32_t server_id) {
  uint8_t row[20] = {};
  store_u32(row, server_id);
  int table = cache_table(cache_row::SERVER);
  if (cache_expect(db_retrieve(table, row, db_equal, "server_id"),
                   "cleanup_cached_areas() : db_retrieve(SERVER)", db_err_no_record) == 0)
    cache_expect(db_delete(table, row, "server_id"), "cleanup_cached_areas() : db_delete(SERVER)");
}

}  // namespace

bool area_in_use(uint16_t area) {
  // The List Objects and Edit Object windows keep their areas too; neither exists here yet.
  return area_distance(area_interest.camera_area, area) <= 32 ||
         area_distance(area_interest.own_area, area) <= 33 || find_area_entry(area) >= 0;
}

void remove_area_objects(uint32_t server_id, uint16_t area) {
  uint8_t row[object_row_size] = {};
  store_u32(row, server_id);
  row[4] = area_x(area);
  row[5] = area_z(area);
  int table = cache_table(cache_row::CACHED_OBJECT4);
  int rc = cache_expect(db_retrieve(table, {row, object_row_size}, db_greater_or_equal, "nr"),
                        "remove_area_objects() : db_retrieve()", db_err_no_record);
  while (rc == 0 && load_u32(row) == server_id && row[4] == area_x(area) && row[5] == area_z(area)) {
    if (row[8] == 0) release_object_references(row);
    cache_expect(db_delete(table, {row, object_row_size}, "nr"), "remove_area_objects() : db_delete()");
    rc = cache_expect(db_retrieve(table, {row, object_row_size}, db_greater, "nr"),
                      "remove_area_objects() : db_retrieve()", db_err_no_record);
  }
}

bool cleanup_cached_areas(uint32_t deadline) {
  if (area_run_stamp == 0) area_run_stamp = cache_clock.stamp();
  const time_stamp stamp = area_run_stamp;
  auto run_ends = [] {
    area_run_stamp = 0;
    return true;
  };
  int table = cache_table(cache_row::AREA_CHANGES);
  while (get_cached_area_count() > cached_areas_max) {
    uint8_t row[ac::row_size] = {};
    if (cache_expect(db_retrieve(table, row, db_first, "CLEANUP"),
                     "cleanup_cached_areas() : db_retrieve(CLEANUP)", db_err_no_record) < 0) {
      // The count says more than the rows hold: it follows the rows.
      add_cached_area_count(-int32_t(get_cached_area_count()));
      return run_ends();
    }
    uint32_t server_id = ac::server_id_of(row);
    uint16_t area = make_area_key(ac::x_of(row), ac::y_of(row));
    if (server_id == cache_server_id() && area_in_use(area)) {
      if (ac::dts_read_of(row) == stamp) return run_ends();
      ac::set_dts_read(row, stamp);
      cache_expect(db_update(table, row, "PRIMARY"), "cleanup_cached_areas() : db_update()");
    } else {
      trace_printf("info: remove area %u,%u from cache\n", unsigned(ac::x_of(row)),
                   unsigned(ac::y_of(row)));
      remove_area_objects(server_id, area);
      cache_expect(db_delete(table, row, "PRIMARY"), "cleanup_cached_areas() : db_delete()");
      if (!server_has_areas(server_id)) delete_server_row(server_id);
      add_cached_area_count(-1);
    }
    if (past(deadline)) return false;
  }
  return run_ends();
}

bool cleanup_cached_containers(uint32_t deadline) {
  time_stamp now = cache_clock.stamp();
  int table = cache_table(cache_row::ASYNC_DELETE);
  for (;;) {
    uint8_t row[ad::row_size] = {};
    if (cache_expect(db_retrieve(table, row, db_first, "DTS"),
                     "cleanup_cached_containers() : db_retrieve(DTS)", db_err_no_record) < 0)
      return true;
    uint8_t typ = row[0];
    const uint8_t* sign = row + 1;
    int64_t dts = load_i64(row + 17);
    if (dts > now - container_age_limit) return true;
    int64_t count = cached_reference_count(typ, sign);
    if (count < 0) {
      // Its rows went another way: the schedule row alone is left.
      trace_printf("error: cleanup_cached_containers() : container %u not cached\n", unsigned(typ));
      cache_expect(db_delete(table, row, "PRIMARY"), "cleanup_cached_containers() : db_delete()");
    } else if (count != 0) {
      cache_expect(db_delete(table, row, "PRIMARY"), "cleanup_cached_containers() : db_delete()");
    } else {
      uint8_t page[cache_cached_container2_table::row_size] = {};
      page[cache_cached_container2_table::typ] = typ;
      std::memcpy(page + cache_cached_container2_table::sign, sign, 16);
      cache_expect(db_retrieve(cache_table(cache_row::CACHED_CONTAINER2), page, db_equal, "PRIMARY"),
                   "cleanup_cached_containers() : db_retrieve(page 0)");
      int64_t last_use = load_i64(page + 24);
      if (last_use != dts) {
        cache_expect(db_delete(table, row, "PRIMARY"), "cleanup_cached_containers() : db_delete()");
        store_i64(row + 17, last_use);
        cache_expect(db_insert(table, row), "cleanup_cached_containers() : db_insert()");
      } else {
        delete_cached_container(sign, typ);
        cache_expect(db_delete(table, row, "PRIMARY"), "cleanup_cached_containers() : db_delete()");
      }
    }
    if (past(deadline)) return false;
  }
}

bool periodic_cleanup_cache() {
  trace_printf("info: start periodic_cleanup_cache() ...\n");
  cache_transaction transaction;
  transaction.begin_or_stop(cache_database, traced_as{"periodic_cleanup_cache() : begin"});
  uint32_t deadline = cache_clock.tick() + cleanup_slice_ms;
  bool done = cleanup_cached_areas(deadline);
  if (done) done = cleanup_cached_containers(deadline);
  transaction.commit_or_stop(traced_as{"periodic_cleanup_cache() : end"});
  trace_printf("info: end periodic_cleanup_cache() ...\n");
  return done;
}

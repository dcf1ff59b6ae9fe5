// The client's upgrade steps, each one user transaction.
#include "tables/upgrade_client.h"

#include <cstring>

#include "core/fatal.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "tables/cache_area_changes_table.h"
#include "tables/cache_cached_object2_table.h"
#include "tables/cache_cached_object_table.h"
#include "tables/schema_client.h"
#include "tables/upgrade_repage.h"

namespace {

int run_in_transaction(int database, const char* name, int (*step)()) {
  db_transaction t;
  int rc = t.begin(database);
  if (rc != 0) return trace_failed_call(rc, "%s() : db_begin_transaction()", name);
  rc = step();
  if (rc != 0) return rc;
  rc = t.commit();
  if (rc != 0) trace_failed_call(rc, "%s() : db_end_transaction()", name);
  return rc;
}

// Drops every row of an earlier cached object table and the read mark of
// each area those rows belonged to.
int drop_cached_objects(int from_row, const char* name) {
  static_assert(cache_cached_object_table::row_size == cache_cached_object2_table::row_size);
  static_assert(cache_cached_object_table::y.end() == cache_area_changes_table::y.end());
  uint8_t row[cache_cached_object_table::row_size];
  uint8_t mark[cache_area_changes_table::row_size];
  for (;;) {
    int rc = db_retrieve(cache_tables[from_row], row, db_first, "nr");
    if (rc == db_err_no_record) return 0;
    if (rc == 0) rc = db_delete(cache_tables[from_row], row, "nr");
    if (rc == 0) {
      std::memset(mark, 0, sizeof mark);
      std::memcpy(mark, row, cache_area_changes_table::y.end());  // server_id, x, y
      rc = db_delete(cache_tables[cache_row::AREA_CHANGES], mark, "PRIMARY");
      if (rc == db_err_no_record) rc = 0;
    }
    if (rc != 0) {
      trace_printf("error: %s() : %d\n", name, rc);
      return rc;
    }
  }
}

}  // namespace

int upgrade_inventory_containers() {
  return run_in_transaction(inventory_database, "upgrade_inventory_containers", [] {
    return repage_containers(inventory_tables[inventory_row::INCONTAINER5],
                             inventory_tables[inventory_row::INCONTAINER6],
                             inventory_container_repage);
  });
}

int upgrade_cached_containers() {
  return run_in_transaction(cache_database, "upgrade_cached_containers", [] {
    return repage_containers(cache_tables[cache_row::CACHED_CONTAINER],
                             cache_tables[cache_row::CACHED_CONTAINER2], cached_container_repage);
  });
}

int upgrade_cached_objects() {
  return run_in_transaction(cache_database, "upgrade_cached_objects", [] {
    return drop_cached_objects(cache_row::CACHED_OBJECT, "upgrade_cached_objects");
  });
}

int upgrade_cached_objects_2() {
  return run_in_transaction(cache_database, "upgrade_cached_objects_2", [] {
    return drop_cached_objects(cache_row::CACHED_OBJECT2, "upgrade_cached_objects_2");
  });
}

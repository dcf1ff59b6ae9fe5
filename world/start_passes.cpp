#include "world/start_passes.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "core/time.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "tables/locked_meshes_table.h"
#include "tables/object4_table.h"
#include "tables/object_item2_table.h"
#include "tables/particle_table.h"
#include "tables/schema_server.h"
#include "tables/vehic_table.h"
#include "world/object_items.h"

namespace {

constexpr uint32_t FIRST_ATTACHMENT_ID = 0x80000000u;

// Deletes the rows at or after id 0x80000000 in an index that begins with
// the u32 id at id_offset, each handed to before_delete first when given.
void delete_attachment_rows(int table, uint32_t size, uint32_t id_offset, const char* index,
                            const char* what, void (*before_delete)(const uint8_t* row)) {
  std::vector<uint8_t> row(size, 0);
  store_u32(row.data() + id_offset, FIRST_ATTACHMENT_ID);
  int r = db_expect(db_retrieve(table, row, db_greater_or_equal, index), what, db_err_no_record);
  while (r >= 0 && load_u32(row.data() + id_offset) >= FIRST_ATTACHMENT_ID) {
    if (before_delete) before_delete(row.data());
    db_expect(db_delete(table, row, index), what, db_err_no_record);
    r = db_expect(db_retrieve(table, row, db_greater, index), what, db_err_no_record);
  }
}

}  // namespace

void clear_locked_meshes() {
  int table = server_tables[server_row::LOCKED_MESHES];
  db_transaction transaction;
  transaction.begin_or_stop(server_database, traced_as{"clear_locked_meshes()"});
  uint8_t row[locked_meshes_table::row_size] = {};
  while (db_expect(db_retrieve(table, row, db_first, "id"), "clear_locked_meshes() : db_retrieve()",
                   db_err_no_record) >= 0)
    db_expect(db_delete(table, row, "id"), "clear_locked_meshes() : db_delete()", db_err_no_record);
  transaction.commit_or_stop(traced_as{"clear_locked_meshes()"});
}

void reset_vehicles_at_start() {
  int vehicles = server_tables[server_row::VEHIC], objects = server_tables[server_row::OBJECT4];
  db_transaction transaction;
  transaction.begin_or_stop(server_database, traced_as{"reset_vehicles_at_start()"});
  uint8_t v[vehic_table::row_size] = {};
  while (db_expect(db_retrieve(vehicles, v, db_first, "PRIMARY"),
                   "reset_vehicles_at_start() : db_retrieve(VEHIC)", db_err_no_record) >= 0) {
    uint8_t object[object4_table::row_size] = {};
    object4_table::set_id(object, vehic_table::id_of(v));  // page 0
    int r = db_expect(db_retrieve(objects, object, db_equal, "id"),
                      "reset_vehicles_at_start() : db_retrieve(OBJECT4)", db_err_no_record);
    if (r >= 0 && object4_table::exists_of(object) && object4_table::vehicle_of(object)) {
      object4_table::set_vehicle(object, 0);
      int64_t stamp = get_unique_time_stamp();
      object4_table::set_vehicle_stamp(object, stamp);
      db_expect(db_update(objects, object, "id"), "reset_vehicles_at_start() : db_update(OBJECT4)",
                db_err_no_record);
    }
    db_expect(db_delete(vehicles, v, "PRIMARY"), "reset_vehicles_at_start() : db_delete(VEHIC)",
              db_err_no_record);
  }
  transaction.commit_or_stop(traced_as{"reset_vehicles_at_start()"});
}

void remove_attachment_items_at_start() {
  db_transaction transaction;
  transaction.begin_or_stop(server_database, traced_as{"remove_attachment_items_at_start()"});
  // The scripts have started by now, worn ones too: each item is stopped
  // (its slot and the references it holds released) before its row goes.
  delete_attachment_rows(server_tables[server_row::OBJECT_ITEM2], object_item2_table::row_size, 0,
                         "key1", "remove_attachment_items_at_start() : OBJECT_ITEM2",
                         stop_object_item);
  delete_attachment_rows(server_tables[server_row::PARTICLE], particle_table::row_size,
                         particle_table::id, "id", "remove_attachment_items_at_start() : PARTICLE",
                         nullptr);
  transaction.commit_or_stop(traced_as{"remove_attachment_items_at_start()"});
}

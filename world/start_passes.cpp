#include "world/start_passes.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/time.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/schema_server.h"
#include "db/transaction_guard.h"

namespace {

constexpr uint32_t OBJECT4_SIZE = 500;
constexpr uint32_t OBJECT_ROW_EXISTS = 2;
constexpr uint32_t OBJECT_ROW_ID = 6;
constexpr uint32_t OBJECT_ROW_VEHICLE_STAMP = 221;  // i64
constexpr uint32_t OBJECT_ROW_VEHICLE = 229;
constexpr uint32_t OBJECT_ITEM2_SIZE = 480;
constexpr uint32_t PARTICLE_SIZE = 80;
constexpr uint32_t PARTICLE_ROW_ID = 8;
constexpr uint32_t FIRST_ATTACHMENT_ID = 0x80000000u;

uint32_t load_u32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void store_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// Deletes the rows at or after id 0x80000000 in an index that begins with
// the u32 id at id_offset.
void delete_attachment_rows(int table, uint32_t size, uint32_t id_offset, const char* index, const char* what) {
  std::vector<uint8_t> row(size, 0);
  store_u32(row.data() + id_offset, FIRST_ATTACHMENT_ID);
  int r = db_expect(db_retrieve(table, row, db_greater_or_equal, index), what, db_err_no_record);
  while (r >= 0 && load_u32(row.data() + id_offset) >= FIRST_ATTACHMENT_ID) {
    db_expect(db_delete(table, row, index), what, db_err_no_record);
    r = db_expect(db_retrieve(table, row, db_greater, index), what, db_err_no_record);
  }
}

}  // namespace

void clear_locked_meshes() {
  int table = server_tables[server_row::LOCKED_MESHES];
  db_transaction transaction;
  db_expect(transaction.begin(server_database), "clear_locked_meshes()");
  uint8_t row[12] = {};
  while (db_expect(db_retrieve(table, row, db_first, "id"),
      "clear_locked_meshes() : db_retrieve()", db_err_no_record) >= 0)
    db_expect(db_delete(table, row, "id"), "clear_locked_meshes() : db_delete()", db_err_no_record);
  db_expect(transaction.commit(), "clear_locked_meshes()");
}

void reset_vehicles_at_start() {
  int vehicles = server_tables[server_row::VEHIC], objects = server_tables[server_row::OBJECT4];
  db_transaction transaction;
  db_expect(transaction.begin(server_database), "reset_vehicles_at_start()");
  uint8_t v[4] = {};
  while (db_expect(db_retrieve(vehicles, v, db_first, "PRIMARY"),
      "reset_vehicles_at_start() : db_retrieve(VEHIC)", db_err_no_record) >= 0) {
    uint8_t object[OBJECT4_SIZE] = {};
    std::memcpy(object + OBJECT_ROW_ID, v, 4);  // page 0
    int r = db_expect(db_retrieve(objects, object, db_equal, "id"),
        "reset_vehicles_at_start() : db_retrieve(OBJECT4)", db_err_no_record);
    if (r >= 0 && object[OBJECT_ROW_EXISTS] && object[OBJECT_ROW_VEHICLE]) {
      object[OBJECT_ROW_VEHICLE] = 0;
      int64_t stamp = get_unique_time_stamp();
      std::memcpy(object + OBJECT_ROW_VEHICLE_STAMP, &stamp, 8);  // little-endian host
      db_expect(db_update(objects, object, "id"), "reset_vehicles_at_start() : db_update(OBJECT4)", db_err_no_record);
    }
    db_expect(db_delete(vehicles, v, "PRIMARY"), "reset_vehicles_at_start() : db_delete(VEHIC)", db_err_no_record);
  }
  db_expect(transaction.commit(), "reset_vehicles_at_start()");
}

void remove_attachment_items_at_start() {
  db_transaction transaction;
  db_expect(transaction.begin(server_database), "remove_attachment_items_at_start()");
  // The items' scripts have no running slots yet at this point of the start:
  // deleting the rows is all there is to do.
  delete_attachment_rows(server_tables[server_row::OBJECT_ITEM2], OBJECT_ITEM2_SIZE, 0, "key1",
                         "remove_attachment_items_at_start() : OBJECT_ITEM2");
  delete_attachment_rows(server_tables[server_row::PARTICLE], PARTICLE_SIZE, PARTICLE_ROW_ID, "id",
                         "remove_attachment_items_at_start() : PARTICLE");
  db_expect(transaction.commit(), "remove_attachment_items_at_start()");
}

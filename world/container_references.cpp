#include "world/container_references.h"

#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/time.h"
#include "core/trace.h"
#include "core/zero_bytes.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "tables/async_delete3_table.h"
#include "tables/container2_table.h"
#include "tables/schema_server.h"

namespace {

bool read_page0(uint8_t typ, const uint8_t signature[16], uint8_t row[container2_table::row_size]) {
  std::memset(row, 0, container2_table::row_size);
  container2_table::set_typ(row, typ);
  std::memcpy(row + container2_table::sign, signature, 16);
  return db_found(db_retrieve(server_tables[server_row::CONTAINER2], {row, container2_table::row_size},
                              db_equal, "PRIMARY"),
                  "update_server_container_references() : db_retrieve(CONTAINER2)");
}

}  // namespace

bool signature_is_zero(const uint8_t signature[16]) {
  return bytes_are_zero(signature, 16);
}

bool container_is_stored(uint8_t typ, const uint8_t signature[16]) {
  if (signature_is_zero(signature)) return true;
  static thread_local uint8_t row[container2_table::row_size];
  return read_page0(typ, signature, row);
}

namespace {

// Writes the page-0 row back with its new count; at 0 the container waits
// in ASYNC_DELETE3 from its last use on.
void store_count(uint8_t typ, const uint8_t signature[16], uint8_t* row, uint32_t count) {
  store_u32(row + container2_table::reference_count, count);
  db_expect(db_update(server_tables[server_row::CONTAINER2], {row, container2_table::row_size},
                      "PRIMARY"),
            "update_server_container_references() : db_update(CONTAINER2)");
  if (count != 0) return;
  uint8_t queued[async_delete3_table::row_size] = {};
  queued[async_delete3_table::typ.offset] = typ;
  std::memcpy(queued + async_delete3_table::sign, signature, 16);
  std::memcpy(queued + async_delete3_table::dts, row + container2_table::last_use, 8);
  db_expect(db_insert(server_tables[server_row::ASYNC_DELETE3], queued),
            "update_server_container_references() : db_insert(ASYNC_DELETE3)", db_err_duplicate);
}

}  // namespace

void update_server_container_references(uint8_t typ, const uint8_t signature[16], bool add) {
  if (signature_is_zero(signature)) return;
  static thread_local uint8_t row[container2_table::row_size];
  fatal_check(read_page0(typ, signature, row),
              "update_server_container_references() : container not stored");
  uint32_t count = load_u32(row + container2_table::reference_count);
  if (add) {
    count++;
  } else {
    if (count == 0) {
      trace_printf("error: update_server_container_references() : reference count underflow\n");
      fatal_check(false, "update_server_container_references() : reference count underflow");
    }
    count--;
    store_i64(row + container2_table::last_use, get_unique_time_stamp());
  }
  store_count(typ, signature, row, count);
}

bool release_named_container_reference(uint8_t typ, const uint8_t signature[16]) {
  if (signature_is_zero(signature)) return false;
  static thread_local uint8_t row[container2_table::row_size];
  if (!read_page0(typ, signature, row)) {
    trace_printf("warning: release_named_container_reference() : container of type %u is not "
                 "stored\n", unsigned(typ));
    return false;
  }
  uint32_t count = load_u32(row + container2_table::reference_count);
  if (count == 0) {
    trace_printf("warning: release_named_container_reference() : container of type %u has no "
                 "reference to release\n", unsigned(typ));
    return false;
  }
  store_i64(row + container2_table::last_use, get_unique_time_stamp());
  store_count(typ, signature, row, count - 1);
  return true;
}

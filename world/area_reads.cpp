#include "world/area_reads.h"

#include <cstring>

#include "db/db.h"
#include "db/db_expect.h"
#include "db/db_bytes.h"
#include "db/schema_server.h"

namespace {

int area_table() { return server_tables[server_row::AREA_QUOTAS]; }

}  // namespace

bool read_area_row(uint8_t x, uint8_t y, uint8_t row[AREA_QUOTAS_ROW_SIZE]) {
  std::memset(row, 0, AREA_QUOTAS_ROW_SIZE);
  row[0] = x;
  row[1] = y;
  return db_found(db_retrieve(area_table(), {row, AREA_QUOTAS_ROW_SIZE}, db_equal, "area"),
                      "read_area_row() : db_retrieve(AREA_QUOTAS)");
}

uint32_t area_owner_domain(uint8_t x, uint8_t y, bool& exists) {
  uint8_t row[AREA_QUOTAS_ROW_SIZE];
  exists = read_area_row(x, y, row);
  if (!exists || row[AREA_ROW_STATE] != 1) return 0;
  return load_u32(row + AREA_ROW_DOMAIN);
}

bool area_names_domain(uint8_t x, uint8_t y, uint32_t domain) {
  uint8_t row[AREA_QUOTAS_ROW_SIZE];
  return read_area_row(x, y, row) && load_u32(row + AREA_ROW_DOMAIN) == domain;
}

bool first_area_of_domain(uint32_t domain, uint8_t& x, uint8_t& y) {
  uint8_t row[AREA_QUOTAS_ROW_SIZE] = {};
  store_u32(row + AREA_ROW_DOMAIN, domain);
  if (!db_found(db_retrieve(area_table(), row, db_greater_or_equal, "list"),
                    "first_area_of_domain() : db_retrieve(AREA_QUOTAS)"))
    return false;
  if (load_u32(row + AREA_ROW_DOMAIN) != domain) return false;
  x = row[0];
  y = row[1];
  return true;
}

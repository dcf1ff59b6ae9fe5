#include "world/area_reads.h"

#include <cstring>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "tables/area_quotas_table.h"
#include "tables/schema_server.h"

namespace {

int area_table() { return server_tables[server_row::AREA_QUOTAS]; }

}  // namespace

bool read_area_row(uint8_t x, uint8_t y, uint8_t row[area_quotas_table::row_size]) {
  std::memset(row, 0, area_quotas_table::row_size);
  area_quotas_table::set_x(row, x);
  area_quotas_table::set_y(row, y);
  return db_found(db_retrieve(area_table(), {row, area_quotas_table::row_size}, db_equal, "area"),
                  "read_area_row() : db_retrieve(AREA_QUOTAS)");
}

uint32_t area_owner_domain(uint8_t x, uint8_t y, bool& exists) {
  uint8_t row[area_quotas_table::row_size];
  exists = read_area_row(x, y, row);
  if (!exists || row[area_quotas_table::state] != 1) return 0;
  return load_u32(row + area_quotas_table::domain_id);
}

bool area_names_domain(uint8_t x, uint8_t y, uint32_t domain) {
  uint8_t row[area_quotas_table::row_size];
  return read_area_row(x, y, row) && load_u32(row + area_quotas_table::domain_id) == domain;
}

bool first_area_of_domain(uint32_t domain, uint8_t& x, uint8_t& y) {
  uint8_t row[area_quotas_table::row_size] = {};
  store_u32(row + area_quotas_table::domain_id, domain);
  if (!db_found(db_retrieve(area_table(), row, db_greater_or_equal, "list"),
                "first_area_of_domain() : db_retrieve(AREA_QUOTAS)"))
    return false;
  if (load_u32(row + area_quotas_table::domain_id) != domain) return false;
  x = area_quotas_table::x_of(row);
  y = area_quotas_table::y_of(row);
  return true;
}

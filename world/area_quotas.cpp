#include "world/area_quotas.h"

#include <cstring>

#include "core/little_endian.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "tables/schema_server.h"

uint32_t area_quota_limit(const uint8_t row[area_quotas_table::row_size]) {
  if (row[area_quota_row::land] == 0) return sea_quota_limit;
  return load_u32(row + area_quota_row::limit);
}

int allocate_quota_in_area(area_key area, int32_t delta) {
  int table = server_tables[server_row::AREA_QUOTAS];
  uint8_t row[area_quotas_table::row_size] = {};
  area_quotas_table::set_x(row, area.x);
  area_quotas_table::set_y(row, area.y);
  bool existed = db_found(db_retrieve(table, row, db_equal, "area"),
                          "allocate_quota_in_area() : db_retrieve(AREA_QUOTAS)");
  if (!existed) {
    std::memset(row, 0, sizeof row);
    area_quotas_table::set_x(row, area.x);
    area_quotas_table::set_y(row, area.y);
  }
  if (row[area_quota_row::land] == 0) store_u32(row + area_quota_row::limit, sea_quota_limit);
  int64_t used = load_u32(row + area_quota_row::used);
  if (delta >= 0) {
    used += delta;
    if (used > int64_t(area_quota_limit(row)) + quota_tolerance) return -1;
  } else if (used + delta < 0) {
    trace_printf("warning: area %u,%u has negative quota\n", area.x, area.y);
    used = 0;
  } else {
    used += delta;
  }
  store_u32(row + area_quota_row::used, uint32_t(used));
  bool empty = area_quotas_table::domain_id_of(row) == 0 && used == 0 &&
               row[area_quota_row::land] == 0;
  const char* what = "allocate_quota_in_area() : db_update/db_insert/db_delete()";
  if (existed && empty)
    db_expect(db_delete(table, row, "area"), what);
  else if (existed)
    db_expect(db_update(table, row, "area"), what);
  else if (!empty)  // a row that carries nothing is never made
    db_expect(db_insert(table, row), what);
  return 0;
}

int account_object_quota(const uint8_t page0[object_record_size], bool add) {
  int32_t weight = object_weight_of(page0);
  return allocate_quota_in_area(object_area(page0), add ? weight : -weight);
}


#include "world/domain_colors.h"

#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "net/job_types.h"
#include "tables/parameter_table.h"
#include "tables/schema_server.h"

namespace {
}

void build_kerova_colors_event(uint8_t out[KEROVA_COLORS_EVENT_SIZE]) {
  std::memset(out, 0, KEROVA_COLORS_EVENT_SIZE);
  store_u32(out, EVENT_TYPE_GET_KEROVA_COLORS);
  uint8_t row[parameter_table::row_size] = {};
  parameter_table::set_kind(row, parameter_table::kind_world);
  int r = db_retrieve(server_tables[server_row::PARAMETER], row, db_equal, "PRIMARY");
  if (r == db_err_no_record) return;
  if (r < 0) {
    trace_printf("error: build_kerova_colors_event() : db_retrieve() returned %d\n", r);
    fatal_check_failed("build_kerova_colors_event");
  }
  static_assert(KEROVA_ENVIRONMENT_BLOCK_SIZE == parameter_table::environment.size);
  std::memcpy(out + 4, row + parameter_table::environment, KEROVA_ENVIRONMENT_BLOCK_SIZE);
}

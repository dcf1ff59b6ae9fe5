#include "world/domain_colors.h"

#include <cstring>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "net/job_types.h"
#include "tables/parameter_table.h"
#include "tables/schema_server.h"

namespace {}

void build_kerova_colors_event(uint8_t out[KEROVA_COLORS_EVENT_SIZE]) {
  std::memset(out, 0, KEROVA_COLORS_EVENT_SIZE);
  store_u32(out, EVENT_TYPE_GET_KEROVA_COLORS);
  uint8_t row[parameter_table::row_size] = {};
  parameter_table::set_kind(row, parameter_table::kind_world);
  if (!db_found(db_retrieve(server_tables[server_row::PARAMETER], row, db_equal, "PRIMARY"),
                "build_kerova_colors_event() : db_retrieve()"))
    return;
  static_assert(KEROVA_ENVIRONMENT_BLOCK_SIZE == parameter_table::environment.size);
  std::memcpy(out + 4, row + parameter_table::environment, KEROVA_ENVIRONMENT_BLOCK_SIZE);
}

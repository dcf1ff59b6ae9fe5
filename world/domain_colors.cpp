#include "world/domain_colors.h"

#include <cstring>

#include "db/db.h"
#include "db/db_bytes.h"
#include "db/db_expect.h"
#include "db/schema_server.h"
#include "net/job_types.h"

namespace {
constexpr uint32_t PARAMETER_ROW_SIZE = 462;
}

void build_kerova_colors_event(uint8_t out[KEROVA_COLORS_EVENT_SIZE]) {
  std::memset(out, 0, KEROVA_COLORS_EVENT_SIZE);
  store_u32(out, EVENT_TYPE_GET_KEROVA_COLORS);
  uint8_t row[PARAMETER_ROW_SIZE] = {};
  store_u32(row, KEROVA_COLORS_PARAMETER_KIND);
  if (!db_found(db_retrieve(server_tables[server_row::PARAMETER], row, db_equal, "PRIMARY"),
                "build_kerova_colors_event() : db_retrieve()"))
    return;
  std::memcpy(out + 4, row + 4, KEROVA_ENVIRONMENT_BLOCK_SIZE);
}

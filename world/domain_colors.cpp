#include "world/domain_colors.h"

#include <cstring>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "net/job_types.h"
#include "tables/parameter_table.h"
#include "tables/schema_server.h"
#include "world/container_references.h"
#include "world/stored_containers.h"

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

bool environment_textures_stored(const uint8_t* block) {
  return container_is_stored(CONTAINER_TEXTURE, block) &&
         container_is_stored(CONTAINER_TEXTURE, block + 16);
}

void move_environment_references(const uint8_t* old_block, const uint8_t* new_block) {
  if (old_block) {
    update_server_container_references(CONTAINER_TEXTURE, old_block, false);
    update_server_container_references(CONTAINER_TEXTURE, old_block + 16, false);
  }
  update_server_container_references(CONTAINER_TEXTURE, new_block, true);
  update_server_container_references(CONTAINER_TEXTURE, new_block + 16, true);
}

void store_kerova_colors(const uint8_t block[KEROVA_ENVIRONMENT_BLOCK_SIZE]) {
  int table = server_tables[server_row::PARAMETER];
  uint8_t row[parameter_table::row_size] = {};
  parameter_table::set_kind(row, parameter_table::kind_world);
  bool existed = db_found(db_retrieve(table, row, db_equal, "PRIMARY"),
                          "treat_request_put_kerova_colors() : db_retrieve()");
  move_environment_references(existed ? row + parameter_table::environment.offset : nullptr, block);
  std::memset(row, 0, sizeof row);
  parameter_table::set_kind(row, parameter_table::kind_world);
  std::memcpy(row + parameter_table::environment.offset, block, KEROVA_ENVIRONMENT_BLOCK_SIZE);
  if (existed)
    db_expect(db_update(table, row, "PRIMARY"), "treat_request_put_kerova_colors() : db_update()");
  else
    db_expect(db_insert(table, row), "treat_request_put_kerova_colors() : db_insert()");
}

#include "world/world_records.h"

#include <cstring>

#include "db/db.h"
#include "db/db_expect.h"
#include "tables/schema_server.h"

packed_object_position make_object_position(area_key area, int8_t level, local_position local) {
  packed_object_position p;
  p.x = int32_t(uint32_t(area.x) << 16 | local.x);
  p.z = int32_t(uint32_t(area.y) << 16 | local.z);
  // The level keeps its sign in the whole upper half.
  p.y = int32_t(uint32_t(int32_t(level)) << 16 | local.height);
  return p;
}

void unpack_object_position(const packed_object_position& packed, area_key& area, int8_t& level,
                            local_position& local) {
  area.x = uint8_t(uint32_t(packed.x) >> 16);
  area.y = uint8_t(uint32_t(packed.z) >> 16);
  level = int8_t(uint8_t(uint32_t(packed.y) >> 16));
  local.x = uint16_t(packed.x);
  local.height = uint16_t(packed.y);
  local.z = uint16_t(packed.z);
}

world_coordinates make_world_coordinates(area_key area, int8_t level, local_position local) {
  world_coordinates w;
  w.x = int32_t(uint32_t(area.x) << 24 | uint32_t(local.x) << 8);
  w.z = int32_t(uint32_t(area.y) << 24 | uint32_t(local.z) << 8);
  w.y = int32_t(uint32_t(uint8_t(level)) << 24 | uint32_t(local.height) << 8);
  return w;
}

packed_object_position load_packed_object_position(const uint8_t* at) {
  return {load_i32(at), load_i32(at + 4), load_i32(at + 8)};
}

void store_packed_object_position(uint8_t* at, const packed_object_position& p) {
  store_i32(at, p.x);
  store_i32(at + 4, p.z);
  store_i32(at + 8, p.y);
}

bool read_object_page(uint32_t id, uint8_t page, uint8_t row[object_record_size]) {
  std::memset(row, 0, object_record_size);
  object4_table::set_id(row, id);
  object4_table::set_page(row, page);
  return db_found(db_retrieve(server_tables[server_row::OBJECT4], {row, object_record_size},
                              db_equal, "id"),
                  "read_object_page() : db_retrieve(OBJECT4)");
}

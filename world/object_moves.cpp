#include "world/object_moves.h"

#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/time.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "tables/area_quotas_table.h"
#include "tables/domain5_table.h"
#include "tables/listeners2_table.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "world/area_reads.h"
#include "world/domain_membership.h"
#include "world/object_ids.h"
#include "world/object_meshes.h"
#include "world/object_permissions.h"

namespace {
void renew_if_set(uint8_t* row, uint32_t offset, int64_t t) {
  if (load_i64(row + offset) != 0) store_i64(row + offset, t);
}
}  // namespace

bool area_building_forbidden(area_key area) {
  uint32_t domain = get_area_domain(area.x, area.y);
  return domain != 0 && domain_is_blocked(domain);
}

bool may_move_object_to_area(const uint8_t user[16], const uint8_t old_page0[object_record_size],
                             const uint8_t new_page0[object_record_size]) {
  int8_t old_rank = get_member_rank_at_position(user, object_area(old_page0).x, object_area(old_page0).y);
  int8_t new_rank = get_member_rank_at_position(user, object_area(new_page0).x, object_area(new_page0).y);
  auto allows = [&](uint32_t kind, const uint8_t* page0, int8_t rank) {
    return object_permission_allows(kind, page0 + object_page0::owner, permission_bits_of(page0),
                                    rank, user);
  };
  return allows(PERMISSION_MOVE, old_page0, old_rank) && allows(PERMISSION_MOVE, new_page0, new_rank) &&
         allows(PERMISSION_DELETE, old_page0, old_rank) && new_rank != 0;
}

void restamp_object(uint8_t page0[object_record_size], int64_t t) {
  store_i64(page0 + object_page0::fixed_stamp, t);
  store_i64(page0 + object_page0::static_stamp, t);
  store_i64(page0 + object_page0::attributes_stamp, t);
  for (uint32_t offset : {object_page0::dynamic_stamp, object_page0::sounds_stamp,
                          object_page0::animations_stamp, object_page0::vehicle_stamp,
                          object_page0::mesh_count_stamp})
    renew_if_set(page0, offset, t);
}

void move_object_pages(uint8_t page0[object_record_size], int64_t t) {
  mesh_table table;
  load_object_meshes(table, page0);
  uint32_t count = object4_table::mesh_count_of(page0);
  fatal_check(count <= max_object_meshes, "move_object_pages: more than 32 meshes");
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* m = table.at(i);
    for (uint32_t offset : {mesh_record::position_stamp, mesh_record::particle_stamp,
                            mesh_record::options_stamp, mesh_record::mesh_stamp,
                            mesh_record::texture_stamp})
      renew_if_set(m, offset, t);
  }
  write_meshes(page0, table);
  db_expect(db_update(server_tables[server_row::OBJECT4], {page0, object_record_size}, "id"),
            "move_object_pages() : db_update()");
}

void write_deleted_object_marker(const uint8_t old_page0[object_record_size]) {
  uint8_t row[object_record_size] = {};
  row[object4_table::x.offset] = old_page0[object4_table::x.offset];
  row[object4_table::y.offset] = old_page0[object4_table::y.offset];
  row[object4_table::exists.offset] = 0;
  store_u16(row + object4_table::nr.offset, object4_table::nr_of(old_page0));
  row[object4_table::page.offset] = 0;
  uint32_t id = 0;
  fatal_check(allocate_object_id(id) == 0, "write_deleted_object_marker: no object id left");
  store_u32(row + object4_table::id.offset, id);
  store_i64(row + object_page0::fixed_stamp, get_unique_time_stamp());
  db_expect(db_insert(server_tables[server_row::OBJECT4], {row, object_record_size}),
            "write_deleted_object_marker() : db_insert()");
}

void move_listeners_with_object(const uint8_t new_page0[object_record_size], uint32_t id) {
  uint8_t row[listeners2_table::row_size] = {};
  store_u32(row + listeners2_table::id.offset, id);
  int table = server_tables[server_row::LISTENERS2];
  uint16_t mode = db_greater_or_equal;
  while (db_found(db_retrieve(table, row, mode, "pid"), "move_listeners_with_object() : db_retrieve()")) {
    mode = db_greater;
    if (load_u32(row + listeners2_table::id.offset) != id) break;
    row[listeners2_table::area.offset] = new_page0[object4_table::x.offset];
    row[listeners2_table::area.offset + 1] = new_page0[object4_table::y.offset];
    db_expect(db_update(table, row, "pid"), "move_listeners_with_object() : db_update()");
  }
}

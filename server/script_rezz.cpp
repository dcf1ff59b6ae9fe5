// Scripts' rezz and clone: the item's container goes through the checks of
// a client's rezz request before create_object_from_container; a clone is
// built from the object's own rows. The new object is announced like any
// placed object.
#include "server/script_rezz.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "core/time.h"
#include "core/trace.h"
#include "core/zero_bytes.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "server/object_items.h"
#include "server/object_take_rezz.h"
#include "tables/object4_table.h"
#include "tables/object_item2_table.h"
#include "tables/schema_server.h"
#include "world/world.h"

namespace {

namespace oh = object_header;
namespace oi = object_item;

// A mesh block whose content is the new mesh's default needs no stamp.
bool options_are_default(const uint8_t* options) {
  uint8_t d[mesh_record::options_size] = {};
  d[mesh_record::option_active] = 1;
  std::memset(d + mesh_record::option_colour, 0xFF, 3);
  return std::memcmp(options, d, sizeof d) == 0;
}

}  // namespace

int rezz_object_for_script(std::span<const uint8_t> container, uint32_t parent,
                           const uint8_t owner[16], uint64_t rotation, const uint32_t position[3],
                           uint32_t& new_id) {
  if (container.size() < oh::size) {
    trace_printf("warning: rezz_object_for_script() : object %u : container of %zu bytes\n",
                 parent, container.size());
    return -3;
  }
  object_container_view v = unpack_object_container(container);
  std::string bad = v.count > oi::items_max ? "more than 9000 items"
                                            : check_rezz_container(v.header, v.entries, v.count);
  if (!bad.empty()) {
    trace_printf("warning: rezz_object_for_script() : object %u : %s\n", parent, bad.c_str());
    return -3;
  }
  area_key area{uint8_t(position[0] >> 24), uint8_t(position[1] >> 24)};
  if (area_building_forbidden(area)) return -1;
  local_position local{uint16_t(position[0] >> 8), uint16_t(position[2] >> 8),
                       uint16_t(position[1] >> 8)};
  packed_object_position at = make_object_position(area, int8_t(position[2] >> 24), local);
  uint8_t packed[8];
  store_u64(packed, rotation);
  return create_object_from_container(new_id, parent, v.entries, v.count,
                                      v.header.data() + oh::meshes, v.header[oh::mesh_count],
                                      v.header.data() + oh::attributes,
                                      v.header.data() + oh::carried, packed, at, owner);
}

int clone_object_for_script(uint32_t id, bool active, uint32_t& new_id) {
  uint8_t source[object_record_size];
  if (!read_object_page(id, 0, source) || object4_table::exists_of(source) == 0) return -1;
  int64_t t0 = get_unique_time_stamp();
  area_key area = object_area(source);
  if (get_member_rank_at_position(source + object_page0::owner, area.x, area.y) < 1) return -1;
  uint8_t page0[object_record_size];
  if (start_new_object_page0(page0, area) < 0) return -2;
  uint32_t clone = object4_table::id_of(page0);
  std::memcpy(page0 + object_page0::placement, source + object_page0::placement,
              object_page0::placement_size);
  store_u32(page0 + object_page0::parent_id, id);
  store_i64(page0 + object_page0::attributes_stamp, get_unique_time_stamp());
  std::memcpy(page0 + object_page0::attributes, source + object_page0::attributes,
              object_page0::attributes_size);

  mesh_table from, meshes;
  load_object_meshes(from, source);
  uint32_t count = source[object_page0::mesh_count];
  int64_t stamp = get_unique_time_stamp();
  store_i64(page0 + object_page0::mesh_count_stamp, stamp);
  page0[object_page0::mesh_count] = uint8_t(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* s = from.at(i);
    uint8_t* m = meshes.at(i);
    // Placement with the record's further placement bytes, up to the particle block.
    std::memcpy(m + mesh_record::placement, s + mesh_record::placement,
                mesh_record::particle_stamp - mesh_record::placement);
    std::memcpy(m + mesh_record::options, s + mesh_record::options, mesh_record::options_size);
    m[mesh_record::options + mesh_record::option_active] &= active ? 1 : 0;
    std::memcpy(m + mesh_record::mesh, s + mesh_record::mesh, 16);
    std::memcpy(m + mesh_record::texture, s + mesh_record::texture, 16);
    if (!bytes_are_zero(m + mesh_record::placement, mesh_record::placement_size))
      store_i64(m + mesh_record::position_stamp, stamp);
    if (!options_are_default(m + mesh_record::options)) store_i64(m + mesh_record::options_stamp, stamp);
    if (!signature_is_zero(m + mesh_record::texture)) store_i64(m + mesh_record::texture_stamp, stamp);
    // The watchers learn the mesh only from a stamped mesh block.
    if (!signature_is_zero(m + mesh_record::mesh)) store_i64(m + mesh_record::mesh_stamp, stamp);
    update_server_container_references(CONTAINER_MESH, m + mesh_record::mesh, true);
    update_server_container_references(CONTAINER_TEXTURE, m + mesh_record::texture, true);
  }
  write_meshes(page0, meshes);
  set_object_weight(page0, 1);
  db_expect(db_insert(server_tables[server_row::OBJECT4], {page0, object_record_size}),
            "clone_object_for_script() : db_insert()");

  // The items as the object holds them, then their copies: only the item's
  // own fields travel, its scripts start as new ones.
  int table = server_tables[server_row::OBJECT_ITEM2];
  std::vector<std::vector<uint8_t>> items;
  std::vector<uint8_t> row(object_item2_table::row_size, 0);
  object_item2_table::set_object_id(row.data(), id);
  uint16_t mode = db_greater_or_equal;
  while (db_found(db_retrieve(table, row, mode, "key1"), "clone_object_for_script() : db_retrieve()") &&
         object_item2_table::object_id_of(row.data()) == id) {
    items.push_back(row);
    mode = db_greater;
  }
  std::vector<std::vector<uint8_t>> rows;
  for (const auto& s : items)
    rows.push_back(add_new_object_item(clone, object_item2_table::item_nr_of(s.data()),
                                       object_item2_table::type_of(s.data()), s.data() + object_item2_table::name,
                                       s.data() + object_item2_table::content, s.data() + object_item2_table::client,
                                       "clone_object_for_script() : db_insert(OBJECT_ITEM2)"));
  if (finish_new_object(page0, meshes, rows, area, t0, "clone_object_for_script() : db_update()") <
      0)
    return -2;
  new_id = clone;
  return 0;
}

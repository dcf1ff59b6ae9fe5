#include "world/object_meshes.h"

#include <algorithm>
#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "tables/container2_table.h"
#include "tables/locked_meshes_table.h"
#include "tables/object_item2_table.h"
#include "world/container_references.h"
#include "tables/object_move_table.h"
#include "tables/particle_table.h"
#include "tables/schema_server.h"
#include "editor/mesh_container_check.h"

namespace {

int object_table() { return server_tables[server_row::OBJECT4]; }

// The u16 weight of an item row.
constexpr uint32_t item_weight = 14;
static_assert(item_weight + 2 <= object_item2_table::name.offset);

// A further page of the object with the key of page 0 and no meshes.
void make_page_row(uint8_t row[object_record_size], const uint8_t page0[object_record_size],
                   uint8_t page) {
  std::memset(row, 0, object_record_size);
  object4_table::set_x(row, object4_table::x_of(page0));
  object4_table::set_y(row, object4_table::y_of(page0));
  object4_table::set_exists(row, 1);
  object4_table::set_nr(row, object4_table::nr_of(page0));
  object4_table::set_page(row, page);
  object4_table::set_id(row, object4_table::id_of(page0));
}

uint32_t stored_mesh_count(const uint8_t page0[object_record_size]) {
  uint32_t n = object4_table::mesh_count_of(page0);
  fatal_check(n <= max_object_meshes, "object record: mesh count above 32");
  return n;
}

}  // namespace

uint8_t* mesh_table::at(uint32_t i) {
  fatal_check(i < max_object_meshes, "mesh_table: index");
  return meshes[i];
}

const uint8_t* mesh_table::at(uint32_t i) const {
  fatal_check(i < max_object_meshes, "mesh_table: index");
  return meshes[i];
}

void make_new_mesh(uint8_t mesh[mesh_record::size], const uint8_t signature[16], int64_t stamp) {
  std::memset(mesh, 0, mesh_record::size);
  mesh[mesh_record::options + mesh_record::option_active] = 1;
  std::memset(mesh + mesh_record::options + mesh_record::option_colour, 255, 3);
  store_i64(mesh + mesh_record::mesh_stamp, stamp);
  std::memcpy(mesh + mesh_record::mesh, signature, 16);
}

void load_object_meshes(mesh_table& table, const uint8_t page0[object_record_size]) {
  std::memset(table.meshes, 0, sizeof table.meshes);
  uint32_t count = stored_mesh_count(page0);
  if (count == 0) return;
  std::memcpy(table.at(0), page0 + object_page0::mesh0, mesh_record::size);
  uint32_t id = object4_table::id_of(page0);
  uint8_t row[object_record_size];
  for (uint32_t page = 1, i = 1; i < count; ++page) {
    bool found = read_object_page(id, uint8_t(page), row);
    fatal_check(found && object4_table::exists_of(row) == 1,
                "load_object_meshes: a mesh page of the object is missing");
    for (uint32_t slot = 0; slot < meshes_per_page && i < count; ++slot, ++i)
      std::memcpy(table.at(i), row + object4_table::further_meshes[slot], mesh_record::size);
  }
}

void write_meshes(uint8_t page0[object_record_size], const mesh_table& table) {
  uint32_t count = stored_mesh_count(page0);
  if (count == 0)
    std::memset(page0 + object_page0::mesh0, 0, mesh_record::size);
  else
    std::memcpy(page0 + object_page0::mesh0, table.at(0), mesh_record::size);
  uint8_t row[object_record_size];
  uint32_t pages = object_page_count(count);
  for (uint32_t page = 1; page <= pages; ++page) {
    make_page_row(row, page0, uint8_t(page));
    for (uint32_t slot = 0; slot < meshes_per_page; ++slot) {
      uint32_t i = (page - 1) * meshes_per_page + 1 + slot;
      if (i < count)
        std::memcpy(row + object4_table::further_meshes[slot], table.at(i), mesh_record::size);
    }
    int r = db_update(object_table(), row, "id");
    if (r == db_err_no_record) r = db_insert(object_table(), row);
    db_expect(r, "write_meshes() : db_update/db_insert()");
  }
  for (uint32_t page = pages + 1; page <= 255; ++page) {
    make_page_row(row, page0, uint8_t(page));
    if (db_expect(db_delete(object_table(), row, "id"), "write_meshes() : db_delete()",
                  db_err_no_record) == db_err_no_record)
      break;
  }
}

uint32_t mesh_container_weight(const uint8_t signature[16]) {
  if (signature_is_zero(signature)) return 1;
  static thread_local uint8_t row[container2_table::row_size];
  std::memset(row, 0, 20);
  row[container2_table::typ.offset] = 0;  // "MSH"
  std::memcpy(row + container2_table::sign.offset, signature, 16);
  row[container2_table::lod.offset] = 0;
  store_u16(row + container2_table::page.offset, 0);
  bool found = db_found(db_retrieve(server_tables[server_row::CONTAINER2], row, db_equal, "PRIMARY"),
                        "mesh_container_weight() : db_retrieve(CONTAINER2)");
  // Every mesh signature of a mesh record holds a reference on its container.
  fatal_check(found, "mesh_container_weight: the mesh container is not stored");
  uint32_t length = std::min<uint32_t>(load_u32(row + container2_table::length.offset),
                                       container2_table::content.size);
  uint8_t header[stored_mesh::header_size], extension[stored_mesh::extension_size];
  if (stored_mesh::read_mesh_container_header(
          extension, header, {row + container2_table::content.offset, length}) < 0)
    return 1;  // never accepted as a mesh; it weighs what no mesh weighs
  return std::max<uint32_t>(1, load_u32(header + stored_mesh::header_weight));
}

uint32_t sum_item_weights(uint32_t object_id) {
  uint8_t row[object_item2_table::row_size] = {};
  object_item2_table::set_object_id(row, object_id);
  object_item2_table::set_item_nr(row, 0);
  int table = server_tables[server_row::OBJECT_ITEM2];
  uint32_t sum = 0;
  uint16_t mode = db_greater_or_equal;
  while (db_found(db_retrieve(table, row, mode, "key1"), "sum_item_weights() : db_retrieve()")) {
    if (object_item2_table::object_id_of(row) != object_id) break;
    sum += load_u16(row + item_weight);
    mode = db_greater;
  }
  return sum;
}

uint16_t compute_object_weight(const uint8_t page0[object_record_size], const mesh_table& table) {
  uint32_t meshes = 0;
  uint32_t count = stored_mesh_count(page0);
  for (uint32_t i = 0; i < count; ++i) meshes += mesh_container_weight(table.at(i) + mesh_record::mesh);
  uint32_t items = sum_item_weights(object4_table::id_of(page0));
  return uint16_t(std::max({1u, meshes, items}));
}

void move_mesh_particle(uint32_t object_id, uint32_t from_mesh, uint32_t to_mesh) {
  uint8_t row[particle_table::row_size] = {};
  store_u32(row + particle_table::id.offset, object_id);
  store_i32(row + particle_table::mesh_nr.offset, int32_t(from_mesh));
  int table = server_tables[server_row::PARTICLE];
  if (!db_found(db_retrieve(table, row, db_equal, "id"), "move_mesh_particle() : db_retrieve()"))
    return;
  db_expect(db_delete(table, row, "id"), "move_mesh_particle() : db_delete()");
  store_i32(row + particle_table::mesh_nr.offset, int32_t(to_mesh));
  db_expect(db_insert(table, row), "move_mesh_particle() : db_insert()");
}

void delete_mesh_particle(uint32_t object_id, uint32_t mesh) {
  uint8_t row[particle_table::row_size] = {};
  store_u32(row + particle_table::id.offset, object_id);
  store_i32(row + particle_table::mesh_nr.offset, int32_t(mesh));
  db_expect(db_delete(server_tables[server_row::PARTICLE], row, "id"),
            "delete_mesh_particle() : db_delete()", db_err_no_record);
}

bool mask_array_bit_is_clear(const uint8_t* masks, uint32_t index, uint32_t bit) {
  fatal_check(index + 1 < object_move_mask_count, "mask_array_bit_is_clear: index");
  return (load_u16(masks + 2 * (index + 1)) >> bit & 1) == 0;
}

bool pending_move_changes_mesh_component(uint32_t object_id, uint32_t mesh, uint32_t component) {
  static thread_local uint8_t row[object_move_table::row_size];
  std::memset(row, 0, sizeof row);
  store_i64(row + object_move_table::dtf.offset, INT64_MAX);
  store_u32(row + object_move_table::id.offset, object_id);
  // The latest due time of the object: the last row of its ids at or below the top.
  if (!db_found(db_retrieve(server_tables[server_row::OBJECT_MOVE], row, db_less_or_equal, "id"),
                "pending_move_changes_mesh_component() : db_retrieve()"))
    return false;
  if (load_u32(row + object_move_table::id.offset) != object_id) return false;
  return !mask_array_bit_is_clear(row + object_move_masks, mesh, component);
}

uint32_t lock_object_mesh(uint32_t object_id, uint32_t mesh, int32_t session) {
  uint8_t row[locked_meshes_table::row_size];
  locked_meshes_table::set_id(row, object_id);
  locked_meshes_table::set_mesh_nr(row, mesh);
  locked_meshes_table::set_session(row, uint32_t(session));
  int r = db_expect(db_insert(server_tables[server_row::LOCKED_MESHES], row),
                    "treat_request_lock_mesh() : db_insert()", db_err_duplicate);
  return r == db_err_duplicate ? MESH_LOCK_TAKEN_ALREADY : MESH_LOCK_HELD;
}

void unlock_object_mesh(uint32_t object_id, uint32_t mesh, int32_t session) {
  uint8_t row[locked_meshes_table::row_size];
  locked_meshes_table::set_id(row, object_id);
  locked_meshes_table::set_mesh_nr(row, mesh);
  locked_meshes_table::set_session(row, uint32_t(session));
  db_expect(db_delete(server_tables[server_row::LOCKED_MESHES], row, "session"),
            "treat_request_unlock_mesh() : db_delete()", db_err_no_record);
}

bool object_mesh_is_locked(uint32_t object_id, uint32_t mesh, int32_t* session_out) {
  uint8_t row[locked_meshes_table::row_size] = {};
  locked_meshes_table::set_id(row, object_id);
  locked_meshes_table::set_mesh_nr(row, mesh);
  bool found = db_found(db_retrieve(server_tables[server_row::LOCKED_MESHES], row, db_equal, "id"),
                        "object_mesh_is_locked() : db_retrieve()");
  if (found && session_out) *session_out = int32_t(locked_meshes_table::session_of(row));
  return found;
}

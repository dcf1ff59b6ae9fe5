// Counting the texture references of object meshes. Mesh 0 lies on page 0
// at row offset 336, meshes 1.. three to a further page at 16, 176 and 336;
// the texture signature is at offset 136 of each 160-byte mesh record.
#include "tables/texture_references.h"

#include <cstring>
#include <vector>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "core/zero_bytes.h"
#include "db/db.h"
#include "tables/container2_table.h"
#include "tables/object4_table.h"

namespace {

constexpr int object_row_size = object4_table::row_size;
constexpr int row_page = object4_table::page;
constexpr int row_id = object4_table::id;
constexpr int mesh_count_offset = object4_table::mesh_count;
constexpr int page0_texture = object4_table::page0_mesh + object4_table::mesh_texture;
constexpr int page_texture[3] = {object4_table::further_meshes[0] + object4_table::mesh_texture,
                                 object4_table::further_meshes[1] + object4_table::mesh_texture,
                                 object4_table::further_meshes[2] + object4_table::mesh_texture};
constexpr uint8_t texture_type = 1;

int add_texture_reference(int container_table, const uint8_t signature[16]) {
  using namespace container2_table;
  std::vector<uint8_t> row(row_size, 0);
  set_typ(row.data(), texture_type);
  std::memcpy(row.data() + sign, signature, sign.size);
  int rc = db_retrieve(container_table, row, db_equal, "PRIMARY");
  if (rc != 0) {
    trace_failed_call(rc, "count_object_texture_references() : db_retrieve(2)");
    return rc;
  }
  set_reference_count(row.data(), reference_count_of(row.data()) + 1);
  rc = db_update(container_table, row, "PRIMARY");
  if (rc != 0) trace_failed_call(rc, "count_object_texture_references() : db_update()");
  return rc;
}

}  // namespace

int count_object_texture_references(int object_table, int container_table,
                                    const uint8_t page0[object4_table::row_size]) {
  unsigned meshes = page0[mesh_count_offset];
  uint8_t page[object_row_size];
  int loaded = 0;
  for (unsigned m = 0; m < meshes; m++) {
    const uint8_t* texture;
    if (m == 0) {
      texture = page0 + page0_texture;
    } else {
      int want = int((m - 1) / 3 + 1);
      if (want != loaded) {
        std::memcpy(page, page0, object_row_size);
        page[row_page] = uint8_t(want);
        int rc = want <= 255 ? db_retrieve(object_table, {page, object_row_size}, db_equal, "id")
                             : db_err_no_record;
        if (rc != 0) {
          trace_failed_call(
              rc, "count_object_texture_references() : object %u page %d : db_retrieve(1)",
              load_u32(page0 + row_id), want);
          return rc;
        }
        loaded = want;
      }
      texture = page + page_texture[(m - 1) % 3];
    }
    if (bytes_are_zero(texture, 16)) continue;
    int rc = add_texture_reference(container_table, texture);
    if (rc != 0) return rc;
  }
  return 0;
}

int count_all_object_texture_references(int object_table, int container_table) {
  uint8_t row[object_row_size] = {};
  uint16_t mode = db_greater_or_equal;
  for (;;) {
    int rc = db_retrieve(object_table, {row, object_row_size}, mode, "id");
    if (rc == db_err_no_record) return 0;
    if (rc != 0) {
      trace_failed_call(rc, "count_all_object_texture_references() : db_retrieve()");
      return rc;
    }
    if (row[row_page] != 0) {
      trace_printf("error: count_all_object_texture_references() : object %u has no page 0\n",
                   load_u32(row + row_id));
      return -1;
    }
    if ((rc = count_object_texture_references(object_table, container_table, row)) != 0) return rc;
    // Past every further page of this object.
    row[row_page] = 255;
    mode = db_greater;
  }
}

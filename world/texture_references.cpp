// Counting the texture references of object meshes. Mesh 0 lies on page 0
// at row offset 336, meshes 1.. three to a further page at 16, 176 and 336;
// the texture signature is at offset 136 of each 160-byte mesh record.
#include "world/texture_references.h"

#include <cstring>
#include <vector>

#include "core/fatal.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_bytes.h"

namespace {

constexpr int object_row_size = 500;
constexpr int row_page = 5;
constexpr int row_id = 6;
constexpr int mesh_count_offset = 248;
constexpr int page0_texture = 336 + 136;
constexpr int page_texture[3] = {16 + 136, 176 + 136, 336 + 136};
constexpr uint8_t texture_type = 1;

bool is_zero(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != 0) return false;
    return true;
}

int add_texture_reference(int container_table, const uint8_t signature[16])
{
    std::vector<uint8_t> row(8000, 0);
    row[0] = texture_type;
    std::memcpy(row.data() + 1, signature, 16);
    int rc = db_retrieve(container_table, row, db_equal, "PRIMARY");
    if (rc != 0) {
        trace_failed_call(rc, "count_object_texture_references() : db_retrieve(2)");
        return rc;
    }
    store_u32(row.data() + 20, load_u32(row.data() + 20) + 1);
    rc = db_update(container_table, row, "PRIMARY");
    if (rc != 0) trace_failed_call(rc, "count_object_texture_references() : db_update()");
    return rc;
}

}  // namespace

int count_object_texture_references(int object_table, int container_table, const uint8_t page0[500])
{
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
                    trace_failed_call(rc, "count_object_texture_references() : object %u page %d : db_retrieve(1)", load_u32(page0 + row_id), want);
                    return rc;
                }
                loaded = want;
            }
            texture = page + page_texture[(m - 1) % 3];
        }
        if (is_zero(texture, 16)) continue;
        int rc = add_texture_reference(container_table, texture);
        if (rc != 0) return rc;
    }
    return 0;
}

int count_all_object_texture_references(int object_table, int container_table)
{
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

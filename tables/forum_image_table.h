// The FORUM_IMAGE table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace forum_image_table {

inline constexpr char table_name[] = "FORUM_IMAGE";
inline constexpr int row_number = server_row::FORUM_IMAGE;
inline constexpr uint32_t row_size = 32796;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column sig{"sig", 0, 16};            // byte16
inline constexpr table_column page{"page", 16, 4};          // uint4
inline constexpr table_column filler{"filler", 20, 32776};  // byte32776
inline constexpr table_column columns[] = {sig, page, filler};

inline uint32_t page_of(const uint8_t* row) { return load_u32(row + page.offset); }
inline void set_page(uint8_t* row, uint32_t v) { store_u32(row + page.offset, v); }

}  // namespace forum_image_table

// The CLI_TRI table of the client's inventory database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace inventory_cli_tri_table {

inline constexpr char table_name[] = "CLI_TRI";
inline constexpr int row_number = inventory_row::CLI_TRI;
inline constexpr uint32_t row_size = 36;
using layout = table_rows<inventory_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column pid{"pid", 0, 8};      // byte8
inline constexpr table_column tri{"tri", 8, 4};      // int4
inline constexpr table_column data{"data", 12, 24};  // byte24
inline constexpr table_column columns[] = {pid, tri, data};

inline int32_t tri_of(const uint8_t* row) { return load_i32(row + tri.offset); }
inline void set_tri(uint8_t* row, int32_t v) { store_i32(row + tri.offset, v); }

}  // namespace inventory_cli_tri_table

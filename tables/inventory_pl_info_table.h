// The PL_INFO table of the client's inventory database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace inventory_pl_info_table {

inline constexpr char table_name[] = "PL_INFO";
inline constexpr int row_number = inventory_row::PL_INFO;
inline constexpr uint32_t row_size = 328;
using layout = table_rows<inventory_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column pid{"pid", 0, 8};      // byte8
inline constexpr table_column data{"data", 8, 320};  // byte320
inline constexpr table_column columns[] = {pid, data};

}  // namespace inventory_pl_info_table

// The ANIMATIONS table of the client's inventory database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace inventory_animations_table {

inline constexpr char table_name[] = "ANIMATIONS";
inline constexpr int row_number = inventory_row::ANIMATIONS;
inline constexpr uint32_t row_size = 350;
using layout = table_rows<inventory_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column key{"key", 0, 2};          // byte2
inline constexpr table_column filler{"filler", 2, 348};  // byte348
inline constexpr table_column columns[] = {key, filler};

}  // namespace inventory_animations_table

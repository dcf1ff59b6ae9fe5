// The KEYS table of the client's inventory database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace inventory_keys_table {

inline constexpr char table_name[] = "KEYS";
inline constexpr int row_number = inventory_row::KEYS;
inline constexpr uint32_t row_size = 1816;
using layout = table_rows<inventory_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column nr{"nr", 0, 4};   // uint4
inline constexpr table_column d{"d", 4, 1812};  // byte1812
inline constexpr table_column columns[] = {nr, d};

inline uint32_t nr_of(const uint8_t* row) { return load_u32(row + nr.offset); }
inline void set_nr(uint8_t* row, uint32_t v) { store_u32(row + nr.offset, v); }

}  // namespace inventory_keys_table

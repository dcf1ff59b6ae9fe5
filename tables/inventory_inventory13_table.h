// The INVENTORY13 table of the client's inventory database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace inventory_inventory13_table {

inline constexpr char table_name[] = "INVENTORY13";
inline constexpr int row_number = inventory_row::INVENTORY13;
inline constexpr uint32_t row_size = 442;
using layout = table_rows<inventory_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column key{"key", 0, 8};          // uint8
inline constexpr table_column filler{"filler", 8, 434};  // byte434
inline constexpr table_column columns[] = {key, filler};

inline uint64_t key_of(const uint8_t* row) { return load_u64(row + key.offset); }
inline void set_key(uint8_t* row, uint64_t v) { store_u64(row + key.offset, v); }

}  // namespace inventory_inventory13_table

// The PARAMETER table of the client's cache database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace cache_parameter_table {

inline constexpr char table_name[] = "PARAMETER";
inline constexpr int row_number = cache_row::PARAMETER;
inline constexpr uint32_t row_size = 458;
using layout = table_rows<cache_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column kind{"kind", 0, 4};    // uint4
inline constexpr table_column data{"data", 4, 454};  // byte454
inline constexpr table_column columns[] = {kind, data};

inline uint32_t kind_of(const uint8_t* row) { return load_u32(row + kind.offset); }
inline void set_kind(uint8_t* row, uint32_t v) { store_u32(row + kind.offset, v); }

}  // namespace cache_parameter_table

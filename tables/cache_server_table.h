// The SERVER table of the client's cache database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace cache_server_table {

inline constexpr char table_name[] = "SERVER";
inline constexpr int row_number = cache_row::SERVER;
inline constexpr uint32_t row_size = 20;
using layout = table_rows<cache_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column server_id{"server_id", 0, 4};  // uint4
inline constexpr table_column token{"token", 4, 16};         // byte16
inline constexpr table_column columns[] = {server_id, token};

inline uint32_t server_id_of(const uint8_t* row) { return load_u32(row + server_id.offset); }
inline void set_server_id(uint8_t* row, uint32_t v) { store_u32(row + server_id.offset, v); }

}  // namespace cache_server_table

// The ID_INTERVAL2 table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace id_interval2_table {

inline constexpr char table_name[] = "ID_INTERVAL2";
inline constexpr int row_number = server_row::ID_INTERVAL2;
inline constexpr uint32_t row_size = 12;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column pool{"pool", 0, 4};  // uint4
inline constexpr table_column a{"a", 4, 4};        // uint4
inline constexpr table_column b{"b", 8, 4};        // uint4
inline constexpr table_column columns[] = {pool, a, b};

inline uint32_t pool_of(const uint8_t* row) { return load_u32(row + pool.offset); }
inline void set_pool(uint8_t* row, uint32_t v) { store_u32(row + pool.offset, v); }
inline uint32_t a_of(const uint8_t* row) { return load_u32(row + a.offset); }
inline void set_a(uint8_t* row, uint32_t v) { store_u32(row + a.offset, v); }
inline uint32_t b_of(const uint8_t* row) { return load_u32(row + b.offset); }
inline void set_b(uint8_t* row, uint32_t v) { store_u32(row + b.offset, v); }

}  // namespace id_interval2_table

// The OBJECT_MOVE table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace object_move_table {

inline constexpr char table_name[] = "OBJECT_MOVE";
inline constexpr int row_number = server_row::OBJECT_MOVE;
inline constexpr uint32_t row_size = 3052;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column dtf{"dtf", 0, 8};            // int8
inline constexpr table_column id{"id", 8, 4};              // uint4
inline constexpr table_column filler{"filler", 12, 3040};  // byte3040
inline constexpr table_column columns[] = {dtf, id, filler};

inline int64_t dtf_of(const uint8_t* row) { return load_i64(row + dtf.offset); }
inline void set_dtf(uint8_t* row, int64_t v) { store_i64(row + dtf.offset, v); }
inline uint32_t id_of(const uint8_t* row) { return load_u32(row + id.offset); }
inline void set_id(uint8_t* row, uint32_t v) { store_u32(row + id.offset, v); }

}  // namespace object_move_table

// The VEHIC table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace vehic_table {

inline constexpr char table_name[] = "VEHIC";
inline constexpr int row_number = server_row::VEHIC;
inline constexpr uint32_t row_size = 4;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column id{"id", 0, 4};  // uint4
inline constexpr table_column columns[] = {id};

inline uint32_t id_of(const uint8_t* row) { return load_u32(row + id.offset); }
inline void set_id(uint8_t* row, uint32_t v) { store_u32(row + id.offset, v); }

}  // namespace vehic_table

// The STORE_FETCH table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace store_fetch_table {

inline constexpr char table_name[] = "STORE_FETCH";
inline constexpr int row_number = server_row::STORE_FETCH;
inline constexpr uint32_t row_size = 2156;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column id{"id", 0, 4};               // uint4
inline constexpr table_column index{"index", 4, 100};       // wstring100
inline constexpr table_column filler{"filler", 104, 2052};  // byte2052
inline constexpr table_column columns[] = {id, index, filler};

// Inside filler: the stored value, a u32 count of UTF-16 units and the units.
inline constexpr table_column value_length{"value_length", 104, 4};
inline constexpr table_column value{"value", 108, 2048};
inline constexpr table_column fields[] = {value_length, value};

inline uint32_t id_of(const uint8_t* row) { return load_u32(row + id.offset); }
inline void set_id(uint8_t* row, uint32_t v) { store_u32(row + id.offset, v); }

}  // namespace store_fetch_table

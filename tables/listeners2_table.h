// The LISTENERS2 table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace listeners2_table {

inline constexpr char table_name[] = "LISTENERS2";
inline constexpr int row_number = server_row::LISTENERS2;
inline constexpr uint32_t row_size = 274;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column area{"area", 0, 2};         // byte2
inline constexpr table_column session{"session", 2, 4};   // int4
inline constexpr table_column id{"id", 6, 4};             // uint4
inline constexpr table_column item{"item", 10, 4};        // uint4
inline constexpr table_column filler{"filler", 14, 260};  // byte260
inline constexpr table_column columns[] = {area, session, id, item, filler};

inline int32_t session_of(const uint8_t* row) { return load_i32(row + session.offset); }
inline void set_session(uint8_t* row, int32_t v) { store_i32(row + session.offset, v); }
inline uint32_t id_of(const uint8_t* row) { return load_u32(row + id.offset); }
inline void set_id(uint8_t* row, uint32_t v) { store_u32(row + id.offset, v); }
inline uint32_t item_of(const uint8_t* row) { return load_u32(row + item.offset); }
inline void set_item(uint8_t* row, uint32_t v) { store_u32(row + item.offset, v); }

}  // namespace listeners2_table

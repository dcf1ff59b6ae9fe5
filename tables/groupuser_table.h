// The GROUPUSER table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace groupuser_table {

inline constexpr char table_name[] = "GROUPUSER";
inline constexpr int row_number = server_row::GROUPUSER;
inline constexpr uint32_t row_size = 480;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column user{"user", 0, 8};       // int8
inline constexpr table_column cookie{"cookie", 8, 16};  // byte16
inline constexpr table_column data{"data", 24, 456};    // byte456
inline constexpr table_column columns[] = {user, cookie, data};

inline int64_t user_of(const uint8_t* row) { return load_i64(row + user.offset); }
inline void set_user(uint8_t* row, int64_t v) { store_i64(row + user.offset, v); }

}  // namespace groupuser_table

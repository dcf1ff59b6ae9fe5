// RHS: the home servers of a user, one 128-byte row each.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace rhs_table {

inline constexpr char table_name[] = "RHS";
inline constexpr int row_number = server_row::RHS;
inline constexpr uint32_t row_size = 128;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column user{"user", 0, 16};    // byte16
inline constexpr table_column dtf{"dtf", 16, 8};      // int8
inline constexpr table_column fill{"fill", 24, 104};  // byte104
inline constexpr table_column columns[] = {user, dtf, fill};

// Inside fill.
// 4 x 8-byte server identifiers
inline constexpr table_column home_servers{"home_servers", 24, 32};
inline constexpr table_column fields[] = {home_servers};

inline int64_t dtf_of(const uint8_t* row) { return load_i64(row + dtf.offset); }
inline void set_dtf(uint8_t* row, int64_t v) { store_i64(row + dtf.offset, v); }

}  // namespace rhs_table

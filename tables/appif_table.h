// The APPIF table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace appif_table {

inline constexpr char table_name[] = "APPIF";
inline constexpr int row_number = server_row::APPIF;
inline constexpr uint32_t row_size = 484;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column user{"user", 0, 16};    // byte16
inline constexpr table_column app{"app", 16, 32};     // byte32
inline constexpr table_column dtf{"dtf", 48, 8};      // int8
inline constexpr table_column fill{"fill", 56, 428};  // byte428
inline constexpr table_column columns[] = {user, app, dtf, fill};

inline int64_t dtf_of(const uint8_t* row) { return load_i64(row + dtf.offset); }
inline void set_dtf(uint8_t* row, int64_t v) { store_i64(row + dtf.offset, v); }

}  // namespace appif_table

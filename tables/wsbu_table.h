// The WSBU table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace wsbu_table {

inline constexpr char table_name[] = "WSBU";
inline constexpr int row_number = server_row::WSBU;
inline constexpr uint32_t row_size = 100;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column url{"url", 0, 80};     // string80
inline constexpr table_column nr{"nr", 80, 8};       // int8
inline constexpr table_column data{"data", 88, 12};  // byte12
inline constexpr table_column columns[] = {url, nr, data};

inline int64_t nr_of(const uint8_t* row) { return load_i64(row + nr.offset); }
inline void set_nr(uint8_t* row, int64_t v) { store_i64(row + nr.offset, v); }

}  // namespace wsbu_table

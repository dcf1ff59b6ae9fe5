// The WSBC table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace wsbc_table {

inline constexpr char table_name[] = "WSBC";
inline constexpr int row_number = server_row::WSBC;
inline constexpr uint32_t row_size = 8208;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column nr{"nr", 0, 8};          // int8
inline constexpr table_column page{"page", 8, 4};      // uint4
inline constexpr table_column size{"size", 12, 4};     // uint4
inline constexpr table_column data{"data", 16, 8192};  // byte8192
inline constexpr table_column columns[] = {nr, page, size, data};

inline int64_t nr_of(const uint8_t* row) { return load_i64(row + nr.offset); }
inline void set_nr(uint8_t* row, int64_t v) { store_i64(row + nr.offset, v); }
inline uint32_t page_of(const uint8_t* row) { return load_u32(row + page.offset); }
inline void set_page(uint8_t* row, uint32_t v) { store_u32(row + page.offset, v); }
inline uint32_t size_of(const uint8_t* row) { return load_u32(row + size.offset); }
inline void set_size(uint8_t* row, uint32_t v) { store_u32(row + size.offset, v); }

}  // namespace wsbc_table

// The CACHED_OBJECT2 table of the client's cache database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace cache_cached_object2_table {

inline constexpr char table_name[] = "CACHED_OBJECT2";
inline constexpr int row_number = cache_row::CACHED_OBJECT2;
inline constexpr uint32_t row_size = 500;
using layout = table_rows<cache_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column server_id{"server_id", 0, 4};  // uint4
inline constexpr table_column x{"x", 4, 1};                  // byte1
inline constexpr table_column y{"y", 5, 1};                  // byte1
inline constexpr table_column nr{"nr", 6, 2};                // uint2
inline constexpr table_column page{"page", 8, 1};            // byte1
inline constexpr table_column data{"data", 9, 491};          // byte491
inline constexpr table_column columns[] = {server_id, x, y, nr, page, data};

inline uint32_t server_id_of(const uint8_t* row) { return load_u32(row + server_id.offset); }
inline void set_server_id(uint8_t* row, uint32_t v) { store_u32(row + server_id.offset, v); }
inline uint8_t x_of(const uint8_t* row) { return uint8_t(row[x.offset]); }
inline void set_x(uint8_t* row, uint8_t v) { row[x.offset] = uint8_t(v); }
inline uint8_t y_of(const uint8_t* row) { return uint8_t(row[y.offset]); }
inline void set_y(uint8_t* row, uint8_t v) { row[y.offset] = uint8_t(v); }
inline uint16_t nr_of(const uint8_t* row) { return load_u16(row + nr.offset); }
inline void set_nr(uint8_t* row, uint16_t v) { store_u16(row + nr.offset, v); }
inline uint8_t page_of(const uint8_t* row) { return uint8_t(row[page.offset]); }
inline void set_page(uint8_t* row, uint8_t v) { row[page.offset] = uint8_t(v); }

}  // namespace cache_cached_object2_table

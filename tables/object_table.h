// The OBJECT table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace object_table {

inline constexpr char table_name[] = "OBJECT";
inline constexpr int row_number = server_row::OBJECT;
inline constexpr uint32_t row_size = 500;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column x{"x", 0, 1};            // byte1
inline constexpr table_column y{"y", 1, 1};            // byte1
inline constexpr table_column exists{"exists", 2, 1};  // byte1
inline constexpr table_column nr{"nr", 3, 2};          // uint2
inline constexpr table_column page{"page", 5, 1};      // byte1
inline constexpr table_column id{"id", 6, 4};          // uint4
inline constexpr table_column data{"data", 10, 490};   // byte490
inline constexpr table_column columns[] = {x, y, exists, nr, page, id, data};

inline uint8_t x_of(const uint8_t* row) { return uint8_t(row[x.offset]); }
inline void set_x(uint8_t* row, uint8_t v) { row[x.offset] = uint8_t(v); }
inline uint8_t y_of(const uint8_t* row) { return uint8_t(row[y.offset]); }
inline void set_y(uint8_t* row, uint8_t v) { row[y.offset] = uint8_t(v); }
inline uint8_t exists_of(const uint8_t* row) { return uint8_t(row[exists.offset]); }
inline void set_exists(uint8_t* row, uint8_t v) { row[exists.offset] = uint8_t(v); }
inline uint16_t nr_of(const uint8_t* row) { return load_u16(row + nr.offset); }
inline void set_nr(uint8_t* row, uint16_t v) { store_u16(row + nr.offset, v); }
inline uint8_t page_of(const uint8_t* row) { return uint8_t(row[page.offset]); }
inline void set_page(uint8_t* row, uint8_t v) { row[page.offset] = uint8_t(v); }
inline uint32_t id_of(const uint8_t* row) { return load_u32(row + id.offset); }
inline void set_id(uint8_t* row, uint32_t v) { store_u32(row + id.offset, v); }

}  // namespace object_table

// The PAUSEdt table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace pausedt_table {

inline constexpr char table_name[] = "PAUSEdt";
inline constexpr int row_number = server_row::PAUSEdt;
inline constexpr uint32_t row_size = 32;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column obj{"obj", 0, 4};      // uint4
inline constexpr table_column nr{"nr", 4, 4};        // uint4
inline constexpr table_column ava{"ava", 8, 2};      // uint2
inline constexpr table_column data{"data", 10, 22};  // byte22
inline constexpr table_column columns[] = {obj, nr, ava, data};

inline uint32_t obj_of(const uint8_t* row) { return load_u32(row + obj.offset); }
inline void set_obj(uint8_t* row, uint32_t v) { store_u32(row + obj.offset, v); }
inline uint32_t nr_of(const uint8_t* row) { return load_u32(row + nr.offset); }
inline void set_nr(uint8_t* row, uint32_t v) { store_u32(row + nr.offset, v); }
inline uint16_t ava_of(const uint8_t* row) { return load_u16(row + ava.offset); }
inline void set_ava(uint8_t* row, uint16_t v) { store_u16(row + ava.offset, v); }

}  // namespace pausedt_table

// The OLG2 table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace olg2_table {

inline constexpr char table_name[] = "OLG2";
inline constexpr int row_number = server_row::OLG2;
inline constexpr uint32_t row_size = 40;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column key{"key", 0, 16};     // byte16
inline constexpr table_column obj{"obj", 16, 4};     // uint4
inline constexpr table_column nr{"nr", 20, 4};       // uint4
inline constexpr table_column data{"data", 24, 16};  // byte16
inline constexpr table_column columns[] = {key, obj, nr, data};

inline uint32_t obj_of(const uint8_t* row) { return load_u32(row + obj.offset); }
inline void set_obj(uint8_t* row, uint32_t v) { store_u32(row + obj.offset, v); }
inline uint32_t nr_of(const uint8_t* row) { return load_u32(row + nr.offset); }
inline void set_nr(uint8_t* row, uint32_t v) { store_u32(row + nr.offset, v); }

}  // namespace olg2_table

// AREA_NOTIF: which session follows which area.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace area_notif_table {

inline constexpr char table_name[] = "AREA_NOTIF";
inline constexpr int row_number = server_row::AREA_NOTIF;
inline constexpr uint32_t row_size = 206;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column x{"x", 0, 1};              // byte1
inline constexpr table_column y{"y", 1, 1};              // byte1
inline constexpr table_column cs{"cs", 2, 4};            // int4
inline constexpr table_column filler{"filler", 6, 200};  // byte200
inline constexpr table_column columns[] = {x, y, cs, filler};

inline uint8_t x_of(const uint8_t* row) { return uint8_t(row[x.offset]); }
inline void set_x(uint8_t* row, uint8_t v) { row[x.offset] = uint8_t(v); }
inline uint8_t y_of(const uint8_t* row) { return uint8_t(row[y.offset]); }
inline void set_y(uint8_t* row, uint8_t v) { row[y.offset] = uint8_t(v); }
inline int32_t cs_of(const uint8_t* row) { return load_i32(row + cs.offset); }
inline void set_cs(uint8_t* row, int32_t v) { store_i32(row + cs.offset, v); }

}  // namespace area_notif_table

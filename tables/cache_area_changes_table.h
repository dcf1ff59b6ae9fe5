// AREA_CHANGES: the client's read mark of each area of each server.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace cache_area_changes_table {

inline constexpr char table_name[] = "AREA_CHANGES";
inline constexpr int row_number = cache_row::AREA_CHANGES;
inline constexpr uint32_t row_size = 130;
using layout = table_rows<cache_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column server_id{"server_id", 0, 4};  // uint4
inline constexpr table_column x{"x", 4, 1};                  // byte1
inline constexpr table_column y{"y", 5, 1};                  // byte1
inline constexpr table_column dts_read{"dts_read", 6, 8};    // int8
inline constexpr table_column filler{"filler", 14, 116};     // byte116
inline constexpr table_column columns[] = {server_id, x, y, dts_read, filler};

inline uint32_t server_id_of(const uint8_t* row) { return load_u32(row + server_id.offset); }
inline void set_server_id(uint8_t* row, uint32_t v) { store_u32(row + server_id.offset, v); }
inline uint8_t x_of(const uint8_t* row) { return uint8_t(row[x.offset]); }
inline void set_x(uint8_t* row, uint8_t v) { row[x.offset] = uint8_t(v); }
inline uint8_t y_of(const uint8_t* row) { return uint8_t(row[y.offset]); }
inline void set_y(uint8_t* row, uint8_t v) { row[y.offset] = uint8_t(v); }
// Inside the filler: the server's change stamp of the area (sent back when
// the area is entered again) and the stamp of the last attribute load (the
// next attribute request asks only for what changed since).
inline constexpr uint32_t server_change_stamp_at = filler.offset;
inline constexpr uint32_t attributes_stamp_at = filler.offset + 8;
static_assert(attributes_stamp_at == 22 && attributes_stamp_at + 8 <= filler.offset + filler.size);
inline int64_t attributes_stamp_of(const uint8_t* row) { return load_i64(row + attributes_stamp_at); }
inline void set_attributes_stamp(uint8_t* row, int64_t v) { store_i64(row + attributes_stamp_at, v); }

inline int64_t dts_read_of(const uint8_t* row) { return load_i64(row + dts_read.offset); }
inline void set_dts_read(uint8_t* row, int64_t v) { store_i64(row + dts_read.offset, v); }

}  // namespace cache_area_changes_table

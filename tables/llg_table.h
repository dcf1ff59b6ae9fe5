// LLG, the event log: one 500-byte row per piece of a line, keyed by day and
// sequence number.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace llg_table {

inline constexpr char table_name[] = "LLG";
inline constexpr int row_number = server_row::LLG;
inline constexpr uint32_t row_size = 500;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column dy{"dy", 0, 4};        // int4
inline constexpr table_column seq{"seq", 4, 4};      // uint4
inline constexpr table_column data{"data", 8, 492};  // byte492
inline constexpr table_column columns[] = {dy, seq, data};

// Inside data.
inline constexpr table_column length{"length", 16, 4};  // u32: UTF-16 units in text
inline constexpr table_column text{"text", 20, 480};    // 240 UTF-16 units
inline constexpr table_column fields[] = {length, text};

inline int32_t dy_of(const uint8_t* row) { return load_i32(row + dy.offset); }
inline void set_dy(uint8_t* row, int32_t v) { store_i32(row + dy.offset, v); }
inline uint32_t seq_of(const uint8_t* row) { return load_u32(row + seq.offset); }
inline void set_seq(uint8_t* row, uint32_t v) { store_u32(row + seq.offset, v); }
inline uint32_t length_of(const uint8_t* row) { return load_u32(row + length.offset); }
inline void set_length(uint8_t* row, uint32_t v) { store_u32(row + length.offset, v); }

}  // namespace llg_table

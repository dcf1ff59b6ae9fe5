// The ASYNC_DELETE2 table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace async_delete2_table {

inline constexpr char table_name[] = "ASYNC_DELETE2";
inline constexpr int row_number = server_row::ASYNC_DELETE2;
inline constexpr uint32_t row_size = 25;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column typ{"typ", 0, 1};     // byte1
inline constexpr table_column sign{"sign", 1, 16};  // byte16
inline constexpr table_column dts{"dts", 17, 8};    // byte8
inline constexpr table_column columns[] = {typ, sign, dts};

inline uint8_t typ_of(const uint8_t* row) { return uint8_t(row[typ.offset]); }
inline void set_typ(uint8_t* row, uint8_t v) { row[typ.offset] = uint8_t(v); }

}  // namespace async_delete2_table

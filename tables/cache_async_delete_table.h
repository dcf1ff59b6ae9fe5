// The ASYNC_DELETE table of the client's cache database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace cache_async_delete_table {

inline constexpr char table_name[] = "ASYNC_DELETE";
inline constexpr int row_number = cache_row::ASYNC_DELETE;
inline constexpr uint32_t row_size = 25;
using layout = table_rows<cache_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column typ{"typ", 0, 1};     // byte1
inline constexpr table_column sign{"sign", 1, 16};  // byte16
inline constexpr table_column dts{"dts", 17, 8};    // int8
inline constexpr table_column columns[] = {typ, sign, dts};

inline uint8_t typ_of(const uint8_t* row) { return uint8_t(row[typ.offset]); }
inline void set_typ(uint8_t* row, uint8_t v) { row[typ.offset] = uint8_t(v); }
inline int64_t dts_of(const uint8_t* row) { return load_i64(row + dts.offset); }
inline void set_dts(uint8_t* row, int64_t v) { store_i64(row + dts.offset, v); }

}  // namespace cache_async_delete_table

// The STORE_FETCH table of the client's inventory database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace inventory_store_fetch_table {

inline constexpr char table_name[] = "STORE_FETCH";
inline constexpr int row_number = inventory_row::STORE_FETCH;
inline constexpr uint32_t row_size = 2160;
using layout = table_rows<inventory_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column ikey{"ikey", 0, 8};           // int8
inline constexpr table_column index{"index", 8, 100};       // wstring100
inline constexpr table_column filler{"filler", 108, 2052};  // byte2052
inline constexpr table_column columns[] = {ikey, index, filler};

inline int64_t ikey_of(const uint8_t* row) { return load_i64(row + ikey.offset); }
inline void set_ikey(uint8_t* row, int64_t v) { store_i64(row + ikey.offset, v); }

}  // namespace inventory_store_fetch_table

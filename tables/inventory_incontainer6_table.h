// The INCONTAINER6 table of the client's inventory database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace inventory_incontainer6_table {

inline constexpr char table_name[] = "INCONTAINER6";
inline constexpr int row_number = inventory_row::INCONTAINER6;
inline constexpr uint32_t row_size = 8000;
using layout = table_rows<inventory_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column typ{"typ", 0, 1};            // uint1
inline constexpr table_column sign{"sign", 1, 16};         // byte16
inline constexpr table_column page{"page", 17, 2};         // uint2
inline constexpr table_column filler{"filler", 19, 7981};  // byte7981
inline constexpr table_column columns[] = {typ, sign, page, filler};

// Inside filler: page 0 holds the count and the length before the first
// content bytes; every later page holds content from byte 20.
inline constexpr table_column references{"references", 20, 4};  // u32
inline constexpr table_column length{"length", 24, 4};          // u32
inline constexpr table_column content{"content", 28, 7972};
inline constexpr table_column fields[] = {references, length, content};
inline constexpr table_column later_content{"later_content", 20, 7980};

inline uint8_t typ_of(const uint8_t* row) { return uint8_t(row[typ.offset]); }
inline void set_typ(uint8_t* row, uint8_t v) { row[typ.offset] = uint8_t(v); }
inline uint16_t page_of(const uint8_t* row) { return load_u16(row + page.offset); }
inline void set_page(uint8_t* row, uint16_t v) { store_u16(row + page.offset, v); }

}  // namespace inventory_incontainer6_table

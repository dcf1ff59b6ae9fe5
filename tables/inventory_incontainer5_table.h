// INCONTAINER5: the inventory's containers in 500-byte pages, an earlier layout
// re-paged into INCONTAINER6.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace inventory_incontainer5_table {

inline constexpr char table_name[] = "INCONTAINER5";
inline constexpr int row_number = inventory_row::INCONTAINER5;
inline constexpr uint32_t row_size = 500;
using layout = table_rows<inventory_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column typ{"typ", 0, 1};           // uint1
inline constexpr table_column sign{"sign", 1, 16};        // byte16
inline constexpr table_column page{"page", 17, 2};        // byte2
inline constexpr table_column filler{"filler", 19, 481};  // byte481
inline constexpr table_column columns[] = {typ, sign, page, filler};

// Inside filler (page 0).
inline constexpr table_column length{"length", 24, 4};  // u32
inline constexpr table_column content{"content", 28, 472};
inline constexpr table_column fields[] = {length, content};

inline uint8_t typ_of(const uint8_t* row) { return uint8_t(row[typ.offset]); }
inline void set_typ(uint8_t* row, uint8_t v) { row[typ.offset] = uint8_t(v); }
inline uint32_t length_of(const uint8_t* row) { return load_u32(row + length.offset); }
inline void set_length(uint8_t* row, uint32_t v) { store_u32(row + length.offset, v); }

}  // namespace inventory_incontainer5_table

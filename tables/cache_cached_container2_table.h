// The CACHED_CONTAINER2 table of the client's cache database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace cache_cached_container2_table {

inline constexpr char table_name[] = "CACHED_CONTAINER2";
inline constexpr int row_number = cache_row::CACHED_CONTAINER2;
inline constexpr uint32_t row_size = 8000;
using layout = table_rows<cache_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column typ{"typ", 0, 1};        // byte1
inline constexpr table_column sign{"sign", 1, 16};     // byte16
inline constexpr table_column lod{"lod", 17, 1};       // byte1
inline constexpr table_column page{"page", 18, 2};     // uint2
inline constexpr table_column data{"data", 20, 7980};  // byte7980
inline constexpr table_column columns[] = {typ, sign, lod, page, data};

inline uint8_t typ_of(const uint8_t* row) { return uint8_t(row[typ.offset]); }
inline void set_typ(uint8_t* row, uint8_t v) { row[typ.offset] = uint8_t(v); }
inline uint8_t lod_of(const uint8_t* row) { return uint8_t(row[lod.offset]); }
inline void set_lod(uint8_t* row, uint8_t v) { row[lod.offset] = uint8_t(v); }
inline uint16_t page_of(const uint8_t* row) { return load_u16(row + page.offset); }
inline void set_page(uint8_t* row, uint16_t v) { store_u16(row + page.offset, v); }

}  // namespace cache_cached_container2_table

// CACHED_CONTAINER: cached containers in 500-byte pages, an earlier layout
// re-paged into CACHED_CONTAINER2.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace cache_cached_container_table {

inline constexpr char table_name[] = "CACHED_CONTAINER";
inline constexpr int row_number = cache_row::CACHED_CONTAINER;
inline constexpr uint32_t row_size = 500;
using layout = table_rows<cache_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column typ{"typ", 0, 1};       // byte1
inline constexpr table_column sign{"sign", 1, 16};    // byte16
inline constexpr table_column lod{"lod", 17, 1};      // byte1
inline constexpr table_column page{"page", 18, 2};    // uint2
inline constexpr table_column data{"data", 20, 480};  // byte480
inline constexpr table_column columns[] = {typ, sign, lod, page, data};

// Inside data (page 0).
inline constexpr table_column length{"length", 32, 4};  // u32
inline constexpr table_column content{"content", 36, 464};
inline constexpr table_column fields[] = {length, content};

inline uint8_t typ_of(const uint8_t* row) { return uint8_t(row[typ.offset]); }
inline void set_typ(uint8_t* row, uint8_t v) { row[typ.offset] = uint8_t(v); }
inline uint8_t lod_of(const uint8_t* row) { return uint8_t(row[lod.offset]); }
inline void set_lod(uint8_t* row, uint8_t v) { row[lod.offset] = uint8_t(v); }
inline uint16_t page_of(const uint8_t* row) { return load_u16(row + page.offset); }
inline void set_page(uint8_t* row, uint16_t v) { store_u16(row + page.offset, v); }
inline uint32_t length_of(const uint8_t* row) { return load_u32(row + length.offset); }
inline void set_length(uint8_t* row, uint32_t v) { store_u32(row + length.offset, v); }

}  // namespace cache_cached_container_table

// EXT2_DOM: domains of other servers, one 500-byte row per server and domain.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace ext2_dom_table {

inline constexpr char table_name[] = "EXT2_DOM";
inline constexpr int row_number = server_row::EXT2_DOM;
inline constexpr uint32_t row_size = 500;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column pid{"pid", 0, 8};       // byte8
inline constexpr table_column did{"did", 8, 4};       // uint4
inline constexpr table_column data{"data", 12, 488};  // byte488
inline constexpr table_column columns[] = {pid, did, data};

// Inside data.
inline constexpr table_column name{"name", 28, 64};  // 32 UTF-16 characters
inline constexpr table_column text{"text", 92, 256};  // four keyword texts
inline constexpr table_column traffic{"traffic", 348, 4};      // f32: as received
inline constexpr table_column has_landing{"has_landing", 352, 1};  // u8
inline constexpr table_column access{"access", 353, 1};            // u8: settings byte 6
inline constexpr table_column attribute{"attribute", 354, 1};  // u8: adult flag
inline constexpr table_column photo{"photo", 356, 16};
inline constexpr table_column fields[] = {name, text, traffic, has_landing, access, attribute, photo};

inline uint32_t did_of(const uint8_t* row) { return load_u32(row + did.offset); }
inline void set_did(uint8_t* row, uint32_t v) { store_u32(row + did.offset, v); }
inline float traffic_of(const uint8_t* row) { return load_f32(row + traffic.offset); }
inline void set_traffic(uint8_t* row, float v) { store_f32(row + traffic.offset, v); }
inline uint8_t attribute_of(const uint8_t* row) { return uint8_t(row[attribute.offset]); }
inline void set_attribute(uint8_t* row, uint8_t v) { row[attribute.offset] = uint8_t(v); }

}  // namespace ext2_dom_table

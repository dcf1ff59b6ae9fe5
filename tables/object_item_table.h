// The OBJECT_ITEM table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace object_item_table {

inline constexpr char table_name[] = "OBJECT_ITEM";
inline constexpr int row_number = server_row::OBJECT_ITEM;
inline constexpr uint32_t row_size = 480;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column object_id{"object_id", 0, 4};  // uint4
inline constexpr table_column item_nr{"item_nr", 4, 4};      // uint4
inline constexpr table_column type{"type", 8, 1};            // uint1
inline constexpr table_column filler1{"filler1", 9, 3};      // uint3
inline constexpr table_column name{"name", 12, 18};          // string18
inline constexpr table_column fillerx{"fillerx", 30, 450};   // byte450
inline constexpr table_column columns[] = {object_id, item_nr, type, filler1, name, fillerx};

inline uint32_t object_id_of(const uint8_t* row) { return load_u32(row + object_id.offset); }
inline void set_object_id(uint8_t* row, uint32_t v) { store_u32(row + object_id.offset, v); }
inline uint32_t item_nr_of(const uint8_t* row) { return load_u32(row + item_nr.offset); }
inline void set_item_nr(uint8_t* row, uint32_t v) { store_u32(row + item_nr.offset, v); }
inline uint8_t type_of(const uint8_t* row) { return uint8_t(row[type.offset]); }
inline void set_type(uint8_t* row, uint8_t v) { row[type.offset] = uint8_t(v); }

}  // namespace object_item_table

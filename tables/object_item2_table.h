// OBJECT_ITEM2: the items of objects (scripts and others), one 480-byte row each.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace object_item2_table {

inline constexpr char table_name[] = "OBJECT_ITEM2";
inline constexpr int row_number = server_row::OBJECT_ITEM2;
inline constexpr uint32_t row_size = 480;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column object_id{"object_id", 0, 4};  // uint4
inline constexpr table_column item_nr{"item_nr", 4, 4};      // uint4
inline constexpr table_column type{"type", 8, 1};            // uint1
inline constexpr table_column filler1{"filler1", 9, 7};      // uint7
inline constexpr table_column name{"name", 16, 32};          // string32
inline constexpr table_column fillerx{"fillerx", 48, 432};   // byte432
inline constexpr table_column columns[] = {object_id, item_nr, type, filler1, name, fillerx};

// Inside filler1 (a number field, so not among fields): the item's weight.
inline constexpr table_column weight{"weight", 14, 2};  // u16
// Inside fillerx. The content is the item's container (for a script, its
// source); a script item also keeps its state and saved parts here.
inline constexpr table_column content{"content", 48, 16};  // signature
inline constexpr table_column state{"state", 64, 1};       // u8: 0 none, 1 not running, 2 running
inline constexpr table_column saved_move{"saved_move", 65, 1};        // u8
inline constexpr table_column activity{"activity", 68, 4};            // float
inline constexpr table_column activity_hour{"activity_hour", 72, 4};  // u32
inline constexpr table_column image{"image", 76, 16};                 // pcode, type 5
inline constexpr table_column globals{"globals", 92, 16};             // type 6
inline constexpr table_column work{"work", 108, 16};                  // type 6
inline constexpr table_column parameters{"parameters", 124, 16};      // type 6
inline constexpr table_column report{"report", 140, 16};  // runtime-error listing, type 4
inline constexpr table_column client{"client", 156, 20};  // relayed unchanged
inline constexpr table_column fields[] = {content,       state,  saved_move, activity,
                                          activity_hour, image,  globals,    work,
                                          parameters,    report, client};

inline uint32_t object_id_of(const uint8_t* row) { return load_u32(row + object_id.offset); }
inline void set_object_id(uint8_t* row, uint32_t v) { store_u32(row + object_id.offset, v); }
inline uint32_t item_nr_of(const uint8_t* row) { return load_u32(row + item_nr.offset); }
inline void set_item_nr(uint8_t* row, uint32_t v) { store_u32(row + item_nr.offset, v); }
inline uint8_t type_of(const uint8_t* row) { return uint8_t(row[type.offset]); }
inline void set_type(uint8_t* row, uint8_t v) { row[type.offset] = uint8_t(v); }

}  // namespace object_item2_table

// The GROUP_MENU table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace group_menu_table {

inline constexpr char table_name[] = "GROUP_MENU";
inline constexpr int row_number = server_row::GROUP_MENU;
inline constexpr uint32_t row_size = 483;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column domain_id{"domain_id", 0, 1};  // uint1
inline constexpr table_column menu_id{"menu_id", 1, 1};      // uint1
inline constexpr table_column order{"order", 2, 1};          // uint1
inline constexpr table_column filler{"filler", 3, 480};      // byte480
inline constexpr table_column columns[] = {domain_id, menu_id, order, filler};

inline uint8_t domain_id_of(const uint8_t* row) { return uint8_t(row[domain_id.offset]); }
inline void set_domain_id(uint8_t* row, uint8_t v) { row[domain_id.offset] = uint8_t(v); }
inline uint8_t menu_id_of(const uint8_t* row) { return uint8_t(row[menu_id.offset]); }
inline void set_menu_id(uint8_t* row, uint8_t v) { row[menu_id.offset] = uint8_t(v); }
inline uint8_t order_of(const uint8_t* row) { return uint8_t(row[order.offset]); }
inline void set_order(uint8_t* row, uint8_t v) { row[order.offset] = uint8_t(v); }

}  // namespace group_menu_table

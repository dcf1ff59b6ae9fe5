// The GROUP_USER_TO_DEL table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace group_user_to_del_table {

inline constexpr char table_name[] = "GROUP_USER_TO_DEL";
inline constexpr int row_number = server_row::GROUP_USER_TO_DEL;
inline constexpr uint32_t row_size = 16;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column expire{"expire", 0, 8};  // byte8
inline constexpr table_column user{"user", 8, 8};      // byte8
inline constexpr table_column columns[] = {expire, user};

}  // namespace group_user_to_del_table

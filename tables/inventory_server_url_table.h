// The SERVER_URL table of the client's inventory database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace inventory_server_url_table {

inline constexpr char table_name[] = "SERVER_URL";
inline constexpr int row_number = inventory_row::SERVER_URL;
inline constexpr uint32_t row_size = 902;
using layout = table_rows<inventory_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column checksum{"checksum", 0, 16};  // byte16
inline constexpr table_column filler{"filler", 16, 886};    // byte886
inline constexpr table_column columns[] = {checksum, filler};

}  // namespace inventory_server_url_table

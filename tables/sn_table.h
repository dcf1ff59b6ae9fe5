// SN: the users seen on each machine identifier.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace sn_table {

inline constexpr char table_name[] = "SN";
inline constexpr int row_number = server_row::SN;
inline constexpr uint32_t row_size = 32;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column sn{"sn", 0, 16};     // byte16
inline constexpr table_column sig{"sig", 16, 16};  // byte16
inline constexpr table_column columns[] = {sn, sig};

}  // namespace sn_table

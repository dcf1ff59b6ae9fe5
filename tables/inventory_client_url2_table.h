// The CLIENT_URL2 table of the client's inventory database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace inventory_client_url2_table {

inline constexpr char table_name[] = "CLIENT_URL2";
inline constexpr int row_number = inventory_row::CLIENT_URL2;
inline constexpr uint32_t row_size = 1024;
using layout = table_rows<inventory_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column checksum{"checksum", 0, 16};  // byte16
inline constexpr table_column dtf{"dtf", 16, 8};            // int8
inline constexpr table_column data{"data", 24, 1000};       // byte1000
inline constexpr table_column columns[] = {checksum, dtf, data};

inline int64_t dtf_of(const uint8_t* row) { return load_i64(row + dtf.offset); }
inline void set_dtf(uint8_t* row, int64_t v) { store_i64(row + dtf.offset, v); }

}  // namespace inventory_client_url2_table

// The SRV_TRI table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace srv_tri_table {

inline constexpr char table_name[] = "SRV_TRI";
inline constexpr int row_number = server_row::SRV_TRI;
inline constexpr uint32_t row_size = 44;

// The schema's fields, in order.
inline constexpr table_column sig{"sig", 0, 16};     // byte16
inline constexpr table_column tri{"tri", 16, 4};     // int4
inline constexpr table_column data{"data", 20, 24};  // byte24
inline constexpr table_column columns[] = {sig, tri, data};

inline int32_t tri_of(const uint8_t* row) { return load_i32(row + tri.offset); }
inline void set_tri(uint8_t* row, int32_t v) { store_i32(row + tri.offset, v); }

}  // namespace srv_tri_table

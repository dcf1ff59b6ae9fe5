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
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column sig{"sig", 0, 16};     // byte16
inline constexpr table_column tri{"tri", 16, 4};     // int4
inline constexpr table_column data{"data", 20, 24};  // byte24
inline constexpr table_column columns[] = {sig, tri, data};

// Inside data. The 28 bytes from tri on are the summary entry of the wire.
inline constexpr table_column count{"count", 20, 8};  // u64: the user's transactions in the slot
inline constexpr table_column sum_a{"sum_a", 28, 8};  // u64: digest bytes 0..7, wrapping
inline constexpr table_column sum_b{"sum_b", 36, 8};  // u64: digest bytes 8..15, wrapping
inline constexpr table_column fields[] = {count, sum_a, sum_b};
inline constexpr table_column entry{"entry", 16, 28};

inline int32_t tri_of(const uint8_t* row) { return load_i32(row + tri.offset); }
inline void set_tri(uint8_t* row, int32_t v) { store_i32(row + tri.offset, v); }

}  // namespace srv_tri_table

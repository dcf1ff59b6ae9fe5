// The MY_RLS table of the client's inventory database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace inventory_my_rls_table {

inline constexpr char table_name[] = "MY_RLS";
inline constexpr int row_number = inventory_row::MY_RLS;
inline constexpr uint32_t row_size = 500;
using layout = table_rows<inventory_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column pid{"pid", 0, 8};       // byte8
inline constexpr table_column did{"did", 8, 4};       // uint4
inline constexpr table_column rank{"rank", 12, 1};    // int1
inline constexpr table_column data{"data", 13, 487};  // byte487
inline constexpr table_column columns[] = {pid, did, rank, data};

inline uint32_t did_of(const uint8_t* row) { return load_u32(row + did.offset); }
inline void set_did(uint8_t* row, uint32_t v) { store_u32(row + did.offset, v); }
inline int8_t rank_of(const uint8_t* row) { return int8_t(row[rank.offset]); }
inline void set_rank(uint8_t* row, int8_t v) { row[rank.offset] = uint8_t(v); }

}  // namespace inventory_my_rls_table

// The MEMBERS table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace members_table {

inline constexpr char table_name[] = "MEMBERS";
inline constexpr int row_number = server_row::MEMBERS;
inline constexpr uint32_t row_size = 228;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column domain_id{"domain_id", 0, 4};   // uint4
inline constexpr table_column signature{"signature", 4, 16};  // byte16
inline constexpr table_column rank{"rank", 20, 1};            // int1
inline constexpr table_column filler{"filler", 21, 207};      // byte207
inline constexpr table_column columns[] = {domain_id, signature, rank, filler};

inline uint32_t domain_id_of(const uint8_t* row) { return load_u32(row + domain_id.offset); }
inline void set_domain_id(uint8_t* row, uint32_t v) { store_u32(row + domain_id.offset, v); }
inline int8_t rank_of(const uint8_t* row) { return int8_t(row[rank.offset]); }
inline void set_rank(uint8_t* row, int8_t v) { row[rank.offset] = uint8_t(v); }

}  // namespace members_table

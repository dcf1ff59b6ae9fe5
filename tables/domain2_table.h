// The DOMAIN2 table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace domain2_table {

inline constexpr char table_name[] = "DOMAIN2";
inline constexpr int row_number = server_row::DOMAIN2;
inline constexpr uint32_t row_size = 487;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column domain_id{"domain_id", 0, 4};  // uint4
inline constexpr table_column rent{"rent", 4, 4};            // uint4
inline constexpr table_column filler{"filler", 8, 479};      // byte479
inline constexpr table_column columns[] = {domain_id, rent, filler};

inline uint32_t domain_id_of(const uint8_t* row) { return load_u32(row + domain_id.offset); }
inline void set_domain_id(uint8_t* row, uint32_t v) { store_u32(row + domain_id.offset, v); }
inline uint32_t rent_of(const uint8_t* row) { return load_u32(row + rent.offset); }
inline void set_rent(uint8_t* row, uint32_t v) { store_u32(row + rent.offset, v); }

}  // namespace domain2_table

// DOMAIN3: the domain row of an earlier layout (488 bytes), read only by the
// upgrade that moves it into DOMAIN5.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace domain3_table {

inline constexpr char table_name[] = "DOMAIN3";
inline constexpr int row_number = server_row::DOMAIN3;
inline constexpr uint32_t row_size = 488;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column domain_id{"domain_id", 0, 4};  // uint4
inline constexpr table_column rent{"rent", 4, 4};            // uint4
inline constexpr table_column filler{"filler", 8, 480};      // byte480
inline constexpr table_column columns[] = {domain_id, rent, filler};

// Inside filler.
inline constexpr table_column photo{"photo", 472, 16};
inline constexpr table_column fields[] = {photo};
// DOMAIN2 rows (487 bytes) become DOMAIN3 rows: bytes kept, the photo moved.
inline constexpr table_move from_domain2[] = {{0, 0, 358}, {358, photo.offset, photo.size}};

inline uint32_t domain_id_of(const uint8_t* row) { return load_u32(row + domain_id.offset); }
inline void set_domain_id(uint8_t* row, uint32_t v) { store_u32(row + domain_id.offset, v); }
inline uint32_t rent_of(const uint8_t* row) { return load_u32(row + rent.offset); }
inline void set_rent(uint8_t* row, uint32_t v) { store_u32(row + rent.offset, v); }

}  // namespace domain3_table

// CHEATOUT: avatars that left a blocking object, one 46-byte row each.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace cheatout_table {

inline constexpr char table_name[] = "CHEATOUT";
inline constexpr int row_number = server_row::CHEATOUT;
inline constexpr uint32_t row_size = 46;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column domain_id{"domain_id", 0, 4};   // uint4
inline constexpr table_column dtf{"dtf", 4, 8};               // int8
inline constexpr table_column object_id{"object_id", 12, 4};  // uint4
inline constexpr table_column filler{"filler", 16, 30};       // byte30
inline constexpr table_column columns[] = {domain_id, dtf, object_id, filler};

// Inside filler.
inline constexpr table_column local_time{"local_time", 16, 14};  // 14 digits
inline constexpr table_column avatar{"avatar", 30, 16};
inline constexpr table_column fields[] = {local_time, avatar};

inline uint32_t domain_id_of(const uint8_t* row) { return load_u32(row + domain_id.offset); }
inline void set_domain_id(uint8_t* row, uint32_t v) { store_u32(row + domain_id.offset, v); }
inline int64_t dtf_of(const uint8_t* row) { return load_i64(row + dtf.offset); }
inline void set_dtf(uint8_t* row, int64_t v) { store_i64(row + dtf.offset, v); }
inline uint32_t object_id_of(const uint8_t* row) { return load_u32(row + object_id.offset); }
inline void set_object_id(uint8_t* row, uint32_t v) { store_u32(row + object_id.offset, v); }

}  // namespace cheatout_table

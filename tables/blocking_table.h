// BLOCKING: the objects an avatar is blocked by, one 468-byte row each.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace blocking_table {

inline constexpr char table_name[] = "BLOCKING";
inline constexpr int row_number = server_row::BLOCKING;
inline constexpr uint32_t row_size = 468;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column avatar{"avatar", 0, 16};        // byte16
inline constexpr table_column object_id{"object_id", 16, 4};  // uint4
inline constexpr table_column dtf{"dtf", 20, 8};              // int8
inline constexpr table_column filler{"filler", 28, 440};      // byte440
inline constexpr table_column columns[] = {avatar, object_id, dtf, filler};

// Inside filler.
inline constexpr table_column flags{"flags", 28, 4};  // u32
inline constexpr table_column space{"space", 32, 24};  // f32 x 6: the blocked box
inline constexpr table_column fields[] = {flags, space};
// The part of a row sent in the blockings list: object_id to 40 bytes on.
inline constexpr table_column list_entry{"list_entry", object_id.offset, 40};

inline uint32_t object_id_of(const uint8_t* row) { return load_u32(row + object_id.offset); }
inline void set_object_id(uint8_t* row, uint32_t v) { store_u32(row + object_id.offset, v); }
inline int64_t dtf_of(const uint8_t* row) { return load_i64(row + dtf.offset); }
inline void set_dtf(uint8_t* row, int64_t v) { store_i64(row + dtf.offset, v); }
inline uint32_t flags_of(const uint8_t* row) { return load_u32(row + flags.offset); }
inline void set_flags(uint8_t* row, uint32_t v) { store_u32(row + flags.offset, v); }

}  // namespace blocking_table

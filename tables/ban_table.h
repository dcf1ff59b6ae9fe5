// Ban: banned machines, one 48-byte row each.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace ban_table {

inline constexpr char table_name[] = "Ban";
inline constexpr int row_number = server_row::Ban;
inline constexpr uint32_t row_size = 48;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column serial{"serial", 0, 16};  // byte16
inline constexpr table_column data{"data", 16, 32};     // byte32
inline constexpr table_column columns[] = {serial, data};

// Inside data.
inline constexpr table_column set_time{"set_time", 16, 8};  // i64: when the ban was set
inline constexpr table_column expiry{"expiry", 24, 8};  // i64: system time stamp
inline constexpr table_column flags{"flags", 32, 4};  // u32: the session's ban flags while it lasts
inline constexpr table_column fields[] = {set_time, expiry, flags};

inline int64_t set_time_of(const uint8_t* row) { return load_i64(row + set_time.offset); }
inline void set_set_time(uint8_t* row, int64_t v) { store_i64(row + set_time.offset, v); }
inline int64_t expiry_of(const uint8_t* row) { return load_i64(row + expiry.offset); }
inline void set_expiry(uint8_t* row, int64_t v) { store_i64(row + expiry.offset, v); }
inline uint32_t flags_of(const uint8_t* row) { return load_u32(row + flags.offset); }
inline void set_flags(uint8_t* row, uint32_t v) { store_u32(row + flags.offset, v); }

}  // namespace ban_table

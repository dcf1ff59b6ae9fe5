// The TIMER_QUEUE table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace timer_queue_table {

inline constexpr char table_name[] = "TIMER_QUEUE";
inline constexpr int row_number = server_row::TIMER_QUEUE;
inline constexpr uint32_t row_size = 20;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column timeout{"timeout", 0, 8};   // uint8
inline constexpr table_column id{"id", 8, 8};             // uint8
inline constexpr table_column user_nr{"user_nr", 16, 4};  // uint4
inline constexpr table_column columns[] = {timeout, id, user_nr};

inline uint64_t timeout_of(const uint8_t* row) { return load_u64(row + timeout.offset); }
inline void set_timeout(uint8_t* row, uint64_t v) { store_u64(row + timeout.offset, v); }
inline uint64_t id_of(const uint8_t* row) { return load_u64(row + id.offset); }
inline void set_id(uint8_t* row, uint64_t v) { store_u64(row + id.offset, v); }
inline uint32_t user_nr_of(const uint8_t* row) { return load_u32(row + user_nr.offset); }
inline void set_user_nr(uint8_t* row, uint32_t v) { store_u32(row + user_nr.offset, v); }

}  // namespace timer_queue_table

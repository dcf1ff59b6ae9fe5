// The SCHEDULER_QUEUE table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace scheduler_queue_table {

inline constexpr char table_name[] = "SCHEDULER_QUEUE";
inline constexpr int row_number = server_row::SCHEDULER_QUEUE;
inline constexpr uint32_t row_size = 12;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column priority{"priority", 0, 4};  // int4
inline constexpr table_column id{"id", 4, 8};              // uint8
inline constexpr table_column columns[] = {priority, id};

inline int32_t priority_of(const uint8_t* row) { return load_i32(row + priority.offset); }
inline void set_priority(uint8_t* row, int32_t v) { store_i32(row + priority.offset, v); }
inline uint64_t id_of(const uint8_t* row) { return load_u64(row + id.offset); }
inline void set_id(uint8_t* row, uint64_t v) { store_u64(row + id.offset, v); }

}  // namespace scheduler_queue_table

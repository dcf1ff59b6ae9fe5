// The MSG_DATA table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace msg_data_table {

inline constexpr char table_name[] = "MSG_DATA";
inline constexpr int row_number = server_row::MSG_DATA;
inline constexpr uint32_t row_size = 500;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column msg_id{"msg_id", 0, 8};     // uint8
inline constexpr table_column page{"page", 8, 4};         // uint4
inline constexpr table_column filler{"filler", 12, 488};  // byte488
inline constexpr table_column columns[] = {msg_id, page, filler};

inline uint64_t msg_id_of(const uint8_t* row) { return load_u64(row + msg_id.offset); }
inline void set_msg_id(uint8_t* row, uint64_t v) { store_u64(row + msg_id.offset, v); }
inline uint32_t page_of(const uint8_t* row) { return load_u32(row + page.offset); }
inline void set_page(uint8_t* row, uint32_t v) { store_u32(row + page.offset, v); }

}  // namespace msg_data_table

// The SCRIPT_QUEUE3 table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace script_queue3_table {

inline constexpr char table_name[] = "SCRIPT_QUEUE3";
inline constexpr int row_number = server_row::SCRIPT_QUEUE3;
inline constexpr uint32_t row_size = 2524;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column id{"id", 0, 8};          // uint8
inline constexpr table_column seq_nr{"seq_nr", 8, 8};  // uint8
inline constexpr table_column data{"data", 16, 2508};  // byte2508
inline constexpr table_column columns[] = {id, seq_nr, data};

inline uint64_t id_of(const uint8_t* row) { return load_u64(row + id.offset); }
inline void set_id(uint8_t* row, uint64_t v) { store_u64(row + id.offset, v); }
inline uint64_t seq_nr_of(const uint8_t* row) { return load_u64(row + seq_nr.offset); }
inline void set_seq_nr(uint8_t* row, uint64_t v) { store_u64(row + seq_nr.offset, v); }

}  // namespace script_queue3_table

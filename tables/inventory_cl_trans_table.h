// The CL_TRANS table of the client's inventory database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace inventory_cl_trans_table {

inline constexpr char table_name[] = "CL_TRANS";
inline constexpr int row_number = inventory_row::CL_TRANS;
inline constexpr uint32_t row_size = 96;
using layout = table_rows<inventory_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column pid{"pid", 0, 8};      // byte8
inline constexpr table_column seq{"seq", 8, 8};      // int8
inline constexpr table_column dtf{"dtf", 16, 8};     // int8
inline constexpr table_column data{"data", 24, 72};  // byte72
inline constexpr table_column columns[] = {pid, seq, dtf, data};

inline int64_t seq_of(const uint8_t* row) { return load_i64(row + seq.offset); }
inline void set_seq(uint8_t* row, int64_t v) { store_i64(row + seq.offset, v); }
inline int64_t dtf_of(const uint8_t* row) { return load_i64(row + dtf.offset); }
inline void set_dtf(uint8_t* row, int64_t v) { store_i64(row + dtf.offset, v); }

}  // namespace inventory_cl_trans_table

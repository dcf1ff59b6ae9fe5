// The SRV_TRANS table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace srv_trans_table {

inline constexpr char table_name[] = "SRV_TRANS";
inline constexpr int row_number = server_row::SRV_TRANS;
inline constexpr uint32_t row_size = 80;

// The schema's fields, in order.
inline constexpr table_column dtf{"dtf", 0, 8};          // int8
inline constexpr table_column debit{"debit", 8, 16};     // byte16
inline constexpr table_column credit{"credit", 24, 16};  // byte16
inline constexpr table_column data{"data", 40, 40};      // byte40
inline constexpr table_column columns[] = {dtf, debit, credit, data};

inline int64_t dtf_of(const uint8_t* row) { return load_i64(row + dtf.offset); }
inline void set_dtf(uint8_t* row, int64_t v) { store_i64(row + dtf.offset, v); }

}  // namespace srv_trans_table

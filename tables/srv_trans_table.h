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
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column dtf{"dtf", 0, 8};          // int8
inline constexpr table_column debit{"debit", 8, 16};     // byte16
inline constexpr table_column credit{"credit", 24, 16};  // byte16
inline constexpr table_column data{"data", 40, 40};      // byte40
inline constexpr table_column columns[] = {dtf, debit, credit, data};

// Inside data.
inline constexpr table_column text{"text", 40, 32};    // the payment text
inline constexpr table_column amount{"amount", 72, 4};  // i32: whole units, 1..999999
inline constexpr table_column kind{"kind", 76, 1};      // u8: non-zero: the payee gets 95 %
inline constexpr table_column area{"area", 78, 2};      // u8 x, u8 y
inline constexpr table_column fields[] = {text, amount, kind, area};

inline int64_t dtf_of(const uint8_t* row) { return load_i64(row + dtf.offset); }
inline void set_dtf(uint8_t* row, int64_t v) { store_i64(row + dtf.offset, v); }
inline int32_t amount_of(const uint8_t* row) { return load_i32(row + amount.offset); }
inline void set_amount(uint8_t* row, int32_t v) { store_i32(row + amount.offset, v); }
inline uint8_t kind_of(const uint8_t* row) { return row[kind.offset]; }

}  // namespace srv_trans_table

// NLQ: one 68-byte row per machine identifier.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace nlq_table {

inline constexpr char table_name[] = "NLQ";
inline constexpr int row_number = server_row::NLQ;
inline constexpr uint32_t row_size = 68;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column sn{"sn", 0, 16};       // byte16
inline constexpr table_column data{"data", 16, 52};  // byte52
inline constexpr table_column columns[] = {sn, data};

// Inside data.
inline constexpr table_column last_day{"last_day", 16, 4};      // u32
inline constexpr table_column area_count{"area_count", 20, 4};  // u32
inline constexpr table_column credit{"credit", 24, 4};          // u32
inline constexpr table_column fields[] = {last_day, area_count, credit};

inline uint32_t last_day_of(const uint8_t* row) { return load_u32(row + last_day.offset); }
inline void set_last_day(uint8_t* row, uint32_t v) { store_u32(row + last_day.offset, v); }
inline uint32_t area_count_of(const uint8_t* row) { return load_u32(row + area_count.offset); }
inline void set_area_count(uint8_t* row, uint32_t v) { store_u32(row + area_count.offset, v); }
inline uint32_t credit_of(const uint8_t* row) { return load_u32(row + credit.offset); }
inline void set_credit(uint8_t* row, uint32_t v) { store_u32(row + credit.offset, v); }

}  // namespace nlq_table

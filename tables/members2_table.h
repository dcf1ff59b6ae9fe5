// MEMBERS2: one 228-byte row per member of a domain.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace members2_table {

inline constexpr char table_name[] = "MEMBERS2";
inline constexpr int row_number = server_row::MEMBERS2;
inline constexpr uint32_t row_size = 228;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column domain_id{"domain_id", 0, 4};   // uint4
inline constexpr table_column signature{"signature", 4, 16};  // byte16
inline constexpr table_column rank{"rank", 20, 1};            // int1
inline constexpr table_column filler1{"filler1", 21, 19};     // byte19
inline constexpr table_column expire{"expire", 40, 4};        // uint4
inline constexpr table_column filler{"filler", 44, 184};      // byte184
inline constexpr table_column columns[] = {domain_id, signature, rank, filler1, expire, filler};

// Inside filler1.
// u32: server day clock (288 a day) when the row was made; breaks rank ties
inline constexpr table_column join_time{"join_time", 21, 4};
inline constexpr table_column has_arrival{"has_arrival", 25, 1};  // u8
inline constexpr table_column arrival{"arrival", 26, 14};
inline constexpr table_column fields[] = {join_time, has_arrival, arrival};

inline uint32_t domain_id_of(const uint8_t* row) { return load_u32(row + domain_id.offset); }
inline void set_domain_id(uint8_t* row, uint32_t v) { store_u32(row + domain_id.offset, v); }
inline int8_t rank_of(const uint8_t* row) { return int8_t(row[rank.offset]); }
inline void set_rank(uint8_t* row, int8_t v) { row[rank.offset] = uint8_t(v); }
inline uint32_t expire_of(const uint8_t* row) { return load_u32(row + expire.offset); }
inline void set_expire(uint8_t* row, uint32_t v) { store_u32(row + expire.offset, v); }
inline uint32_t join_time_of(const uint8_t* row) { return load_u32(row + join_time.offset); }
inline void set_join_time(uint8_t* row, uint32_t v) { store_u32(row + join_time.offset, v); }
inline uint8_t has_arrival_of(const uint8_t* row) { return uint8_t(row[has_arrival.offset]); }
inline void set_has_arrival(uint8_t* row, uint8_t v) { row[has_arrival.offset] = uint8_t(v); }

}  // namespace members2_table

// The TOPIC table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace topic_table {

inline constexpr char table_name[] = "TOPIC";
inline constexpr int row_number = server_row::TOPIC;
inline constexpr uint32_t row_size = 432;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column domain_id{"domain_id", 0, 4};  // uint4
inline constexpr table_column topic_id{"topic_id", 4, 4};    // uint4
inline constexpr table_column order{"order", 8, 4};          // uint4
inline constexpr table_column filler{"filler", 12, 420};     // byte420
inline constexpr table_column columns[] = {domain_id, topic_id, order, filler};

inline uint32_t domain_id_of(const uint8_t* row) { return load_u32(row + domain_id.offset); }
inline void set_domain_id(uint8_t* row, uint32_t v) { store_u32(row + domain_id.offset, v); }
inline uint32_t topic_id_of(const uint8_t* row) { return load_u32(row + topic_id.offset); }
inline void set_topic_id(uint8_t* row, uint32_t v) { store_u32(row + topic_id.offset, v); }
inline uint32_t order_of(const uint8_t* row) { return load_u32(row + order.offset); }
inline void set_order(uint8_t* row, uint32_t v) { store_u32(row + order.offset, v); }

}  // namespace topic_table

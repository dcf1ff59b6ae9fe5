// The SIGNALED table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace signaled_table {

inline constexpr char table_name[] = "SIGNALED";
inline constexpr int row_number = server_row::SIGNALED;
inline constexpr uint32_t row_size = 230;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column domain_id{"domain_id", 0, 4};          // uint4
inline constexpr table_column discussion_id{"discussion_id", 4, 4};  // uint4
inline constexpr table_column message_nr{"message_nr", 8, 4};        // uint4
inline constexpr table_column dtf{"dtf", 12, 14};                    // char14
inline constexpr table_column filler{"filler", 26, 204};             // byte204
inline constexpr table_column columns[] = {domain_id, discussion_id, message_nr, dtf, filler};

inline uint32_t domain_id_of(const uint8_t* row) { return load_u32(row + domain_id.offset); }
inline void set_domain_id(uint8_t* row, uint32_t v) { store_u32(row + domain_id.offset, v); }
inline uint32_t discussion_id_of(const uint8_t* row) {
  return load_u32(row + discussion_id.offset);
}
inline void set_discussion_id(uint8_t* row, uint32_t v) {
  store_u32(row + discussion_id.offset, v);
}
inline uint32_t message_nr_of(const uint8_t* row) { return load_u32(row + message_nr.offset); }
inline void set_message_nr(uint8_t* row, uint32_t v) { store_u32(row + message_nr.offset, v); }

}  // namespace signaled_table

// The FORUM_LINK table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace forum_link_table {

inline constexpr char table_name[] = "FORUM_LINK";
inline constexpr int row_number = server_row::FORUM_LINK;
inline constexpr uint32_t row_size = 117;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column seq{"seq", 0, 8};          // uint8
inline constexpr table_column typ{"typ", 8, 1};          // uint1
inline constexpr table_column link{"link", 9, 12};       // uint12
inline constexpr table_column nr{"nr", 21, 4};           // uint4
inline constexpr table_column filler{"filler", 25, 92};  // byte92
inline constexpr table_column columns[] = {seq, typ, link, nr, filler};

inline uint64_t seq_of(const uint8_t* row) { return load_u64(row + seq.offset); }
inline void set_seq(uint8_t* row, uint64_t v) { store_u64(row + seq.offset, v); }
inline uint8_t typ_of(const uint8_t* row) { return uint8_t(row[typ.offset]); }
inline void set_typ(uint8_t* row, uint8_t v) { row[typ.offset] = uint8_t(v); }
inline uint32_t nr_of(const uint8_t* row) { return load_u32(row + nr.offset); }
inline void set_nr(uint8_t* row, uint32_t v) { store_u32(row + nr.offset, v); }

}  // namespace forum_link_table

// DOMAIN_NOTIF: which session follows which domain.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace domain_notif_table {

inline constexpr char table_name[] = "DOMAIN_NOTIF";
inline constexpr int row_number = server_row::DOMAIN_NOTIF;
inline constexpr uint32_t row_size = 202;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column domain_id{"domain_id", 0, 4};  // uint4
inline constexpr table_column cs{"cs", 4, 4};                // int4
inline constexpr table_column filler{"filler", 8, 194};      // byte194
inline constexpr table_column columns[] = {domain_id, cs, filler};

inline uint32_t domain_id_of(const uint8_t* row) { return load_u32(row + domain_id.offset); }
inline void set_domain_id(uint8_t* row, uint32_t v) { store_u32(row + domain_id.offset, v); }
inline int32_t cs_of(const uint8_t* row) { return load_i32(row + cs.offset); }
inline void set_cs(uint8_t* row, int32_t v) { store_i32(row + cs.offset, v); }

}  // namespace domain_notif_table

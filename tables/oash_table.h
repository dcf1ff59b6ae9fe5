// The OASh table of the server database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace oash_table {

inline constexpr char table_name[] = "OASh";
inline constexpr int row_number = server_row::OASh;
inline constexpr uint32_t row_size = 448;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column id{"id", 0, 4};        // uint4
inline constexpr table_column data{"data", 4, 444};  // byte444
inline constexpr table_column columns[] = {id, data};

// Inside data: the 32-byte header (its first byte non-zero while in use),
// then four slots of 32 bytes.
inline constexpr table_column header{"header", 32, 32};
inline constexpr table_column slots{"slots", 64, 128};
inline constexpr uint32_t slot_size = 32;
inline constexpr table_column fields[] = {header, slots};

inline uint32_t id_of(const uint8_t* row) { return load_u32(row + id.offset); }
inline void set_id(uint8_t* row, uint32_t v) { store_u32(row + id.offset, v); }

}  // namespace oash_table

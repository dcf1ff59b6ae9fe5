// PARTICLE: particle emitters of object meshes, one 80-byte row each.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace particle_table {

inline constexpr char table_name[] = "PARTICLE";
inline constexpr int row_number = server_row::PARTICLE;
inline constexpr uint32_t row_size = 80;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column dtf{"dtf", 0, 8};           // int8
inline constexpr table_column id{"id", 8, 4};             // uint4
inline constexpr table_column mesh_nr{"mesh_nr", 12, 4};  // int4
inline constexpr table_column filler{"filler", 16, 64};   // byte64
inline constexpr table_column columns[] = {dtf, id, mesh_nr, filler};

inline int64_t dtf_of(const uint8_t* row) { return load_i64(row + dtf.offset); }
inline void set_dtf(uint8_t* row, int64_t v) { store_i64(row + dtf.offset, v); }
inline uint32_t id_of(const uint8_t* row) { return load_u32(row + id.offset); }
inline void set_id(uint8_t* row, uint32_t v) { store_u32(row + id.offset, v); }
inline int32_t mesh_nr_of(const uint8_t* row) { return load_i32(row + mesh_nr.offset); }
inline void set_mesh_nr(uint8_t* row, int32_t v) { store_i32(row + mesh_nr.offset, v); }

}  // namespace particle_table

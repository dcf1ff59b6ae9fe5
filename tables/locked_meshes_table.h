// LOCKED_MESHES: the object meshes a session holds locked.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace locked_meshes_table {

inline constexpr char table_name[] = "LOCKED_MESHES";
inline constexpr int row_number = server_row::LOCKED_MESHES;
inline constexpr uint32_t row_size = 12;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column id{"id", 0, 4};            // uint4
inline constexpr table_column mesh_nr{"mesh_nr", 4, 4};  // uint4
inline constexpr table_column session{"session", 8, 4};  // uint4
inline constexpr table_column columns[] = {id, mesh_nr, session};

inline uint32_t id_of(const uint8_t* row) { return load_u32(row + id.offset); }
inline void set_id(uint8_t* row, uint32_t v) { store_u32(row + id.offset, v); }
inline uint32_t mesh_nr_of(const uint8_t* row) { return load_u32(row + mesh_nr.offset); }
inline void set_mesh_nr(uint8_t* row, uint32_t v) { store_u32(row + mesh_nr.offset, v); }
inline uint32_t session_of(const uint8_t* row) { return load_u32(row + session.offset); }
inline void set_session(uint8_t* row, uint32_t v) { store_u32(row + session.offset, v); }

}  // namespace locked_meshes_table

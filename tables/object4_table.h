// OBJECT4, the object table: 500-byte pages of each object, page 0 first.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace object4_table {

inline constexpr char table_name[] = "OBJECT4";
inline constexpr int row_number = server_row::OBJECT4;
inline constexpr uint32_t row_size = 500;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column x{"x", 0, 1};            // byte1
inline constexpr table_column y{"y", 1, 1};            // byte1
inline constexpr table_column exists{"exists", 2, 1};  // byte1
inline constexpr table_column nr{"nr", 3, 2};          // uint2
inline constexpr table_column page{"page", 5, 1};      // byte1
inline constexpr table_column id{"id", 6, 4};          // uint4
inline constexpr table_column data{"data", 10, 490};   // byte490
inline constexpr table_column columns[] = {x, y, exists, nr, page, id, data};

// Inside data (page 0).
inline constexpr table_column owner{"owner", 184, 16};  // the owner's user signature
inline constexpr table_column name{"name", 120, 32};   // zero-padded
inline constexpr table_column vehicle_stamp{"vehicle_stamp", 221, 8};  // i64
// u8: non-zero when the object is a vehicle
inline constexpr table_column vehicle{"vehicle", 229, 1};
inline constexpr table_column mesh_count{"mesh_count", 248, 1};    // u8
inline constexpr table_column page0_mesh{"page0_mesh", 336, 160};  // mesh 0
inline constexpr table_column fields[] = {name, owner, vehicle_stamp, vehicle, mesh_count, page0_mesh};
// Meshes 1.. lie three to a further page; each mesh record is 160 bytes.
inline constexpr uint32_t further_meshes[3] = {16, 176, 336};
inline constexpr uint32_t mesh_record_size = 160;
inline constexpr uint32_t mesh_texture = 136;  // 16-byte texture signature in a mesh record
static_assert(further_meshes[2] + mesh_record_size <= row_size);

inline uint8_t x_of(const uint8_t* row) { return uint8_t(row[x.offset]); }
inline void set_x(uint8_t* row, uint8_t v) { row[x.offset] = uint8_t(v); }
inline uint8_t y_of(const uint8_t* row) { return uint8_t(row[y.offset]); }
inline void set_y(uint8_t* row, uint8_t v) { row[y.offset] = uint8_t(v); }
inline uint8_t exists_of(const uint8_t* row) { return uint8_t(row[exists.offset]); }
inline void set_exists(uint8_t* row, uint8_t v) { row[exists.offset] = uint8_t(v); }
inline uint16_t nr_of(const uint8_t* row) { return load_u16(row + nr.offset); }
inline void set_nr(uint8_t* row, uint16_t v) { store_u16(row + nr.offset, v); }
inline uint8_t page_of(const uint8_t* row) { return uint8_t(row[page.offset]); }
inline void set_page(uint8_t* row, uint8_t v) { row[page.offset] = uint8_t(v); }
inline uint32_t id_of(const uint8_t* row) { return load_u32(row + id.offset); }
inline void set_id(uint8_t* row, uint32_t v) { store_u32(row + id.offset, v); }
inline int64_t vehicle_stamp_of(const uint8_t* row) { return load_i64(row + vehicle_stamp.offset); }
inline void set_vehicle_stamp(uint8_t* row, int64_t v) { store_i64(row + vehicle_stamp.offset, v); }
inline uint8_t vehicle_of(const uint8_t* row) { return uint8_t(row[vehicle.offset]); }
inline void set_vehicle(uint8_t* row, uint8_t v) { row[vehicle.offset] = uint8_t(v); }
inline uint8_t mesh_count_of(const uint8_t* row) { return uint8_t(row[mesh_count.offset]); }
inline void set_mesh_count(uint8_t* row, uint8_t v) { row[mesh_count.offset] = uint8_t(v); }

}  // namespace object4_table

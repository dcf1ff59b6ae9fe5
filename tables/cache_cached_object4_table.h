// The CACHED_OBJECT4 table of the client's cache database: its row size and field offsets.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_client.h"
#include "tables/table_layout.h"

namespace cache_cached_object4_table {

inline constexpr char table_name[] = "CACHED_OBJECT4";
inline constexpr int row_number = cache_row::CACHED_OBJECT4;
inline constexpr uint32_t row_size = 500;
using layout = table_rows<cache_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column server_id{"server_id", 0, 4};  // uint4
inline constexpr table_column x{"x", 4, 1};                  // byte1
inline constexpr table_column y{"y", 5, 1};                  // byte1
inline constexpr table_column nr{"nr", 6, 2};                // uint2
inline constexpr table_column page{"page", 8, 1};            // byte1
inline constexpr table_column data{"data", 9, 491};          // byte491
inline constexpr table_column columns[] = {server_id, x, y, nr, page, data};

// Inside data, page 0: the object as the server sent it.
inline constexpr table_column id{"id", 9, 4};                // u32, the object's id
inline constexpr table_column position{"position", 13, 15};  // as in the position event
// Inside position: u16 x, y (height), z, then the 8-byte packed rotation and
// the i8 level.
inline constexpr uint32_t position_rotation = position.offset + 6;
inline constexpr uint32_t position_level = position.offset + 14;
inline constexpr table_column move{"move", 28, 16};          // move container signature
inline constexpr table_column has_oash{"has_oash", 60, 1};   // u8: an OASh row exists
inline constexpr table_column attributes{"attributes", 61, 94};
inline constexpr table_column sound{"sound", 155, 20};           // signature and its settings
inline constexpr table_column vehicle{"vehicle", 186, 1};        // u8
inline constexpr table_column mesh_count{"mesh_count", 187, 1};  // u8
// Mesh entries of 96 bytes: three on page 0, five on each further page
// (which keeps the object's id at id).
inline constexpr table_column page0_meshes{"page0_meshes", 208, 3 * 96};
inline constexpr table_column page_meshes{"page_meshes", 16, 5 * 96};
inline constexpr int page0_mesh_places = 3;
inline constexpr int page_mesh_places = 5;
// In a mesh entry: three i16 and the packed rotation, then the signatures
// and the 32-byte material block (its byte 11 the active byte).
inline constexpr table_column mesh_position{"mesh_position", 0, 6};
inline constexpr table_column mesh_rotation{"mesh_rotation", 6, 8};
inline constexpr table_column mesh_particle{"mesh_particle", 16, 16};  // signature
inline constexpr table_column mesh_options{"mesh_options", 32, 32};
inline constexpr table_column mesh_sign{"mesh_sign", 64, 16};        // signature
inline constexpr table_column mesh_texture{"mesh_texture", 80, 16};  // signature
inline constexpr uint32_t mesh_active = mesh_options.offset + 11;
inline constexpr table_column fields[] = {id,    position, move,       has_oash,     attributes,
                                          sound, vehicle,  mesh_count, page0_meshes, page_meshes};

inline uint32_t server_id_of(const uint8_t* row) { return load_u32(row + server_id.offset); }
inline void set_server_id(uint8_t* row, uint32_t v) { store_u32(row + server_id.offset, v); }
inline uint8_t x_of(const uint8_t* row) { return uint8_t(row[x.offset]); }
inline void set_x(uint8_t* row, uint8_t v) { row[x.offset] = uint8_t(v); }
inline uint8_t y_of(const uint8_t* row) { return uint8_t(row[y.offset]); }
inline void set_y(uint8_t* row, uint8_t v) { row[y.offset] = uint8_t(v); }
inline uint16_t nr_of(const uint8_t* row) { return load_u16(row + nr.offset); }
inline void set_nr(uint8_t* row, uint16_t v) { store_u16(row + nr.offset, v); }
inline uint8_t page_of(const uint8_t* row) { return uint8_t(row[page.offset]); }
inline void set_page(uint8_t* row, uint8_t v) { row[page.offset] = uint8_t(v); }

}  // namespace cache_cached_object4_table

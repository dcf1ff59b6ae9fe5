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
inline constexpr table_column fixed_stamp{"fixed_stamp", 10, 8};    // i64; a marker's delete time
inline constexpr table_column static_stamp{"static_stamp", 18, 8};  // i64
// Position, rotation and level together, as the clients place objects.
inline constexpr table_column placement{"placement", 26, 15};
inline constexpr table_column position{"position", 26, 6};               // u16 x, height, z
inline constexpr table_column rotation{"rotation", 32, 8};               // the clients' packed form
inline constexpr table_column level{"level", 40, 1};                     // i8
inline constexpr table_column dynamic_stamp{"dynamic_stamp", 41, 8};     // i64, 0 = none
inline constexpr table_column move_container{"move_container", 49, 16};  // signature
inline constexpr table_column carried{"carried", 65, 6};            // carried through containers
inline constexpr table_column sounds_stamp{"sounds_stamp", 71, 8};  // i64, 0 = none
inline constexpr table_column sounds{"sounds", 79, 20};             // signature and 4 more
// u32: the scripted object that made it
inline constexpr table_column parent_id{"parent_id", 106, 4};
inline constexpr table_column attributes_stamp{"attributes_stamp", 110, 8};  // i64
inline constexpr table_column attributes{"attributes", 118, 94};             // sent as one block
inline constexpr table_column weight{"weight", 118, 2};                      // u16 object_weight
inline constexpr table_column name{"name", 120, 32};                         // zero-padded
inline constexpr table_column creator{"creator", 152, 16};                   // user signature
inline constexpr table_column previous_owner{"previous_owner", 168, 16};
inline constexpr table_column owner{"owner", 184, 16};               // the owner's user signature
inline constexpr table_column creation_day{"creation_day", 200, 2};  // u16: days since 2014-01-01
inline constexpr table_column day{"day", 204, 2};                    // u16
inline constexpr table_column permission_bits{"permission_bits", 206, 2};    // u16
inline constexpr table_column price{"price", 208, 4};                        // u32
inline constexpr table_column animations_stamp{"animations_stamp", 212, 8};  // i64, 0 = none
inline constexpr table_column has_animations{"has_animations", 220, 1};  // u8: an OASh row exists
inline constexpr table_column vehicle_stamp{"vehicle_stamp", 221, 8};  // i64
// u8: non-zero when the object is a vehicle
inline constexpr table_column vehicle{"vehicle", 229, 1};
inline constexpr table_column mesh_count_stamp{"mesh_count_stamp", 240, 8};  // i64, 0 = none
inline constexpr table_column mesh_count{"mesh_count", 248, 1};    // u8
inline constexpr table_column page0_mesh{"page0_mesh", 336, 160};  // mesh 0
inline constexpr table_column fields[] = {fixed_stamp,
                                          static_stamp,
                                          placement,
                                          position,
                                          rotation,
                                          level,
                                          dynamic_stamp,
                                          move_container,
                                          carried,
                                          sounds_stamp,
                                          sounds,
                                          parent_id,
                                          attributes_stamp,
                                          attributes,
                                          weight,
                                          name,
                                          creator,
                                          previous_owner,
                                          owner,
                                          creation_day,
                                          day,
                                          permission_bits,
                                          price,
                                          animations_stamp,
                                          has_animations,
                                          vehicle_stamp,
                                          vehicle,
                                          mesh_count_stamp,
                                          mesh_count,
                                          page0_mesh};
static_assert(attributes.end() == animations_stamp.offset);
static_assert(placement.end() == dynamic_stamp.offset);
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

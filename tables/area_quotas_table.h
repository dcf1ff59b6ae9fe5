// AREA_QUOTAS, the area table: one 456-byte row per area of land.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace area_quotas_table {

inline constexpr char table_name[] = "AREA_QUOTAS";
inline constexpr int row_number = server_row::AREA_QUOTAS;
inline constexpr uint32_t row_size = 456;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column x{"x", 0, 1};                  // byte1
inline constexpr table_column y{"y", 1, 1};                  // byte1
inline constexpr table_column domain_id{"domain_id", 2, 4};  // uint4
inline constexpr table_column filler{"filler", 6, 450};      // byte450
inline constexpr table_column columns[] = {x, y, domain_id, filler};

// Inside filler.
inline constexpr table_column used_quota{"used_quota", 6, 4};  // u32
// u8: 1: the area belongs to the named domain; also 1 land, 0 sea
inline constexpr table_column state{"state", 10, 1};
inline constexpr table_column rentable{"rentable", 11, 1};  // u8: land made with the world
// u8: land among the 8 around, 0..8
inline constexpr table_column land_neighbours{"land_neighbours", 12, 1};
inline constexpr table_column popularity{"popularity", 13, 4};            // f32
inline constexpr table_column popularity_time{"popularity_time", 17, 4};  // u32: 5-minute units
inline constexpr table_column quota_limit{"quota_limit", 21, 4};          // u32
inline constexpr table_column fields[] = {used_quota, state,           rentable,   land_neighbours,
                                          popularity, popularity_time, quota_limit};

inline uint8_t x_of(const uint8_t* row) { return uint8_t(row[x.offset]); }
inline void set_x(uint8_t* row, uint8_t v) { row[x.offset] = uint8_t(v); }
inline uint8_t y_of(const uint8_t* row) { return uint8_t(row[y.offset]); }
inline void set_y(uint8_t* row, uint8_t v) { row[y.offset] = uint8_t(v); }
inline uint32_t domain_id_of(const uint8_t* row) { return load_u32(row + domain_id.offset); }
inline void set_domain_id(uint8_t* row, uint32_t v) { store_u32(row + domain_id.offset, v); }
inline uint8_t state_of(const uint8_t* row) { return uint8_t(row[state.offset]); }
inline void set_state(uint8_t* row, uint8_t v) { row[state.offset] = uint8_t(v); }
inline uint8_t rentable_of(const uint8_t* row) { return uint8_t(row[rentable.offset]); }
inline void set_rentable(uint8_t* row, uint8_t v) { row[rentable.offset] = uint8_t(v); }
inline uint8_t land_neighbours_of(const uint8_t* row) {
  return uint8_t(row[land_neighbours.offset]);
}
inline void set_land_neighbours(uint8_t* row, uint8_t v) {
  row[land_neighbours.offset] = uint8_t(v);
}
inline float popularity_of(const uint8_t* row) { return load_f32(row + popularity.offset); }
inline void set_popularity(uint8_t* row, float v) { store_f32(row + popularity.offset, v); }
inline uint32_t popularity_time_of(const uint8_t* row) {
  return load_u32(row + popularity_time.offset);
}
inline void set_popularity_time(uint8_t* row, uint32_t v) {
  store_u32(row + popularity_time.offset, v);
}

}  // namespace area_quotas_table

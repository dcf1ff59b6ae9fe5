// PARAMETER: the server's own settings and counters, one 462-byte row per kind;
// what data holds depends on the kind.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace parameter_table {

inline constexpr char table_name[] = "PARAMETER";
inline constexpr int row_number = server_row::PARAMETER;
inline constexpr uint32_t row_size = 462;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column kind{"kind", 0, 4};    // uint4
inline constexpr table_column data{"data", 4, 458};  // byte458
inline constexpr table_column columns[] = {kind, data};

// Inside data, by kind.
inline constexpr table_column day_clock_day{"day_clock_day", 4, 4};  // u32: kind 0: server day
// u32: kind 0: units counted that day
inline constexpr table_column day_clock_counter{"day_clock_counter", 8, 4};
// u16: kind 7: program version that last opened the file
inline constexpr table_column version_program{"version_program", 4, 2};
inline constexpr table_column version_level{"version_level", 6, 4};  // u32: kind 7: upgrade level
// u32: kinds 2 and 3: 1 once the one-time repair ran
inline constexpr table_column marker_done{"marker_done", 20, 4};
// kind 4: this server's 8-byte identifier
inline constexpr table_column server_identifier{"server_identifier", 24, 8};
// u8: kind 5: texture levels are rebuilt at the start
inline constexpr table_column texture_rebuild_due{"texture_rebuild_due", 160, 1};
inline constexpr table_column texture_rebuild_level{"texture_rebuild_level", 161, 1};  // u8: kind 5
// kind 5
inline constexpr table_column texture_rebuild_signature{"texture_rebuild_signature", 162, 16};
// f32: kind 6: 9.0 since upgrade level 6
inline constexpr table_column world_level_6_value{"world_level_6_value", 164, 4};
// statistics month: one 4-byte slot per day
inline constexpr table_column month_day_slots{"month_day_slots", 32, 124};
// kind 6: the colours and environment block as sent
inline constexpr table_column environment{"environment", 4, 164};
inline constexpr table_column fields[] = {
    day_clock_day,       day_clock_counter,     version_program,
    version_level,       marker_done,           server_identifier,
    texture_rebuild_due, texture_rebuild_level, texture_rebuild_signature,
    world_level_6_value, month_day_slots,       environment};
inline constexpr uint32_t month_day_slot_size = 4;

// Kinds.
inline constexpr uint32_t kind_day_clock = 0;
inline constexpr uint32_t kind_item_repair = 2;    // marker of the one-time object item repair
inline constexpr uint32_t kind_texture_count = 3;  // marker of the one-time texture reference count
inline constexpr uint32_t kind_server_identifier = 4;
inline constexpr uint32_t kind_texture_levels = 5;
inline constexpr uint32_t kind_world = 6;  // the world's colours and environment
inline constexpr uint32_t kind_version = 7;
// 1,000,000,000 + 12 x (year - 1901) + (month - 1): the month's statistics.
inline constexpr uint32_t kind_month_base = 1000000000u;

inline uint32_t kind_of(const uint8_t* row) { return load_u32(row + kind.offset); }
inline void set_kind(uint8_t* row, uint32_t v) { store_u32(row + kind.offset, v); }
inline uint32_t day_clock_day_of(const uint8_t* row) {
  return load_u32(row + day_clock_day.offset);
}
inline void set_day_clock_day(uint8_t* row, uint32_t v) {
  store_u32(row + day_clock_day.offset, v);
}
inline uint32_t day_clock_counter_of(const uint8_t* row) {
  return load_u32(row + day_clock_counter.offset);
}
inline void set_day_clock_counter(uint8_t* row, uint32_t v) {
  store_u32(row + day_clock_counter.offset, v);
}
inline uint16_t version_program_of(const uint8_t* row) {
  return load_u16(row + version_program.offset);
}
inline void set_version_program(uint8_t* row, uint16_t v) {
  store_u16(row + version_program.offset, v);
}
inline uint32_t version_level_of(const uint8_t* row) {
  return load_u32(row + version_level.offset);
}
inline void set_version_level(uint8_t* row, uint32_t v) {
  store_u32(row + version_level.offset, v);
}
inline uint32_t marker_done_of(const uint8_t* row) { return load_u32(row + marker_done.offset); }
inline void set_marker_done(uint8_t* row, uint32_t v) { store_u32(row + marker_done.offset, v); }
inline uint8_t texture_rebuild_due_of(const uint8_t* row) {
  return uint8_t(row[texture_rebuild_due.offset]);
}
inline void set_texture_rebuild_due(uint8_t* row, uint8_t v) {
  row[texture_rebuild_due.offset] = uint8_t(v);
}
inline uint8_t texture_rebuild_level_of(const uint8_t* row) {
  return uint8_t(row[texture_rebuild_level.offset]);
}
inline void set_texture_rebuild_level(uint8_t* row, uint8_t v) {
  row[texture_rebuild_level.offset] = uint8_t(v);
}
inline float world_level_6_value_of(const uint8_t* row) {
  return load_f32(row + world_level_6_value.offset);
}
inline void set_world_level_6_value(uint8_t* row, float v) {
  store_f32(row + world_level_6_value.offset, v);
}

}  // namespace parameter_table

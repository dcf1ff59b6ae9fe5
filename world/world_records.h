// The stored forms every part of the world shares: the area key, the two
// coordinate forms of positions, and the object record of OBJECT4 (its
// page-0 fields and the pages that hold further meshes). The accessors read
// and write the little-endian fields in place; the rows come from and go to
// the database untouched otherwise, so bytes the world does not interpret
// survive every update.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/object4_table.h"

// An area of the 256 x 256 grid: its x byte, then its second horizontal byte
// (stored as the schema field "y", called z in positions).
struct area_key {
  uint8_t x = 0;
  uint8_t y = 0;
  bool operator==(const area_key&) const = default;
};

// A local position inside an area, in mm: x, height, z.
struct local_position {
  uint16_t x = 0, height = 0, z = 0;
  bool operator==(const local_position&) const = default;
};

// The 12-byte position of requests: x, z, y as i32 (area bytes in bits
// 16..23, the signed level in bits 16..31 of y).
struct packed_object_position {
  int32_t x = 0, z = 0, y = 0;
  bool operator==(const packed_object_position&) const = default;
};
constexpr uint32_t packed_object_position_size = 12;

// Distances and script positions: x, z, y with the area (level) in bits
// 24..31, mm in bits 8..23 and 1/256 mm in bits 0..7.
struct world_coordinates {
  int32_t x = 0, z = 0, y = 0;
  bool operator==(const world_coordinates&) const = default;
};

packed_object_position make_object_position(area_key area, int8_t level, local_position local);
void unpack_object_position(const packed_object_position& packed, area_key& area, int8_t& level,
                            local_position& local);
world_coordinates make_world_coordinates(area_key area, int8_t level, local_position local);

// The 12 bytes of a packed position in a job, and back.
packed_object_position load_packed_object_position(const uint8_t* at);
void store_packed_object_position(uint8_t* at, const packed_object_position& p);

// Page 0 of an object record: the offsets of the fields the world uses.
namespace object_page0 {
// The fields are object4_table's; these name their offsets for the world.
inline constexpr uint32_t fixed_stamp = object4_table::fixed_stamp.offset;
inline constexpr uint32_t static_stamp = object4_table::static_stamp.offset;
inline constexpr uint32_t position = object4_table::position.offset;
inline constexpr uint32_t rotation = object4_table::rotation.offset;
inline constexpr uint32_t level = object4_table::level.offset;
inline constexpr uint32_t placement = object4_table::placement.offset;
inline constexpr uint32_t dynamic_stamp = object4_table::dynamic_stamp.offset;
inline constexpr uint32_t move_container = object4_table::move_container.offset;
inline constexpr uint32_t carried = object4_table::carried.offset;
inline constexpr uint32_t sounds_stamp = object4_table::sounds_stamp.offset;
inline constexpr uint32_t sounds = object4_table::sounds.offset;
inline constexpr uint32_t parent_id = object4_table::parent_id.offset;
inline constexpr uint32_t attributes_stamp = object4_table::attributes_stamp.offset;
inline constexpr uint32_t attributes = object4_table::attributes.offset;
inline constexpr uint32_t weight = object4_table::weight.offset;
inline constexpr uint32_t name = object4_table::name.offset;
inline constexpr uint32_t creator = object4_table::creator.offset;
inline constexpr uint32_t previous_owner = object4_table::previous_owner.offset;
inline constexpr uint32_t owner = object4_table::owner.offset;
inline constexpr uint32_t creation_day = object4_table::creation_day.offset;
inline constexpr uint32_t day = object4_table::day.offset;
inline constexpr uint32_t permission_bits = object4_table::permission_bits.offset;
inline constexpr uint32_t price = object4_table::price.offset;
inline constexpr uint32_t animations_stamp = object4_table::animations_stamp.offset;
inline constexpr uint32_t has_animations = object4_table::has_animations.offset;
inline constexpr uint32_t vehicle_stamp = object4_table::vehicle_stamp.offset;
inline constexpr uint32_t vehicle = object4_table::vehicle.offset;
inline constexpr uint32_t mesh_count_stamp = object4_table::mesh_count_stamp.offset;
inline constexpr uint32_t mesh_count = object4_table::mesh_count.offset;
inline constexpr uint32_t placement_size = object4_table::placement.size;
inline constexpr uint32_t sounds_size = object4_table::sounds.size;
inline constexpr uint32_t attributes_size = object4_table::attributes.size;
inline constexpr uint32_t mesh0 = object4_table::page0_mesh.offset;
static_assert(mesh0 + object4_table::mesh_record_size + 4 == object4_table::row_size);
}  // namespace object_page0

constexpr uint32_t object_record_size = object4_table::row_size;
constexpr uint32_t max_object_meshes = 32;
constexpr uint32_t meshes_per_page = 3;
// Object ids: 1..999,999,999.
constexpr uint32_t max_object_id = 999999999;

// The pages beyond page 0 that an object of n meshes has: ceil((n-1)/3).
constexpr uint32_t object_page_count(uint32_t meshes) {
  return meshes <= 1 ? 0 : (meshes - 1 + meshes_per_page - 1) / meshes_per_page;
}
static_assert(object_page_count(32) == 11 && object_page_count(4) == 1 &&
              object_page_count(5) == 2);
// Where mesh i (1..31) lies: its page and its row offset there.
constexpr uint32_t mesh_page_of(uint32_t i) { return (i + meshes_per_page - 1) / meshes_per_page; }
constexpr uint32_t mesh_offset_in_page(uint32_t i) {
  return object4_table::further_meshes[(i - 1) % meshes_per_page];
}

inline area_key object_area(const uint8_t* row) {
  return {object4_table::x_of(row), object4_table::y_of(row)};
}
inline int64_t object_stamp(const uint8_t* row, uint32_t offset) { return load_i64(row + offset); }
inline void set_object_stamp(uint8_t* row, uint32_t offset, int64_t v) { store_i64(row + offset, v); }
inline uint16_t object_weight_of(const uint8_t* row) { return load_u16(row + object_page0::weight); }
inline void set_object_weight(uint8_t* row, uint16_t v) { store_u16(row + object_page0::weight, v); }
inline uint16_t permission_bits_of(const uint8_t* row) {
  return load_u16(row + object_page0::permission_bits);
}

// Page `page` of object id; false when there is no such row. Inside the
// caller's transaction; other database failures end the process.
bool read_object_page(uint32_t id, uint8_t page, uint8_t row[object_record_size]);

// Object containers ("OBJ", type 2): an object as the inventory keeps it, a
// 2640-byte header (placement, attribute block, up to 32 mesh entries)
// followed by 80-byte item entries (the items' listing form). Taking an
// object builds one from its rows; rezzing one reads it back.
//
// object header:
//    0  6   local position (page 0 at 26)
//    6  8   rotation (page 0 at 32)
//   14  1   level (page 0 at 40)
//   16  6   page 0 bytes 65..70
//   22  94  attribute block (page 0 at 118)
//  143  1   mesh count (0..32)
//  144      32 mesh entries of 78 bytes, zero past the count
// mesh entry:
//    0  14  mesh placement (mesh record at 8)
//   14  15  mesh record bytes 24..38
//   30  32  options block (mesh record at 72)
//   62  16  mesh container signature (mesh record at 112)
#pragma once

#include <cstdint>
#include <span>

#include "world/object_meshes.h"
#include "world/stored_containers.h"

namespace object_header {
inline constexpr uint32_t size = object_container_header_size;
inline constexpr uint32_t position = 0;
inline constexpr uint32_t rotation = 6;
inline constexpr uint32_t level = 14;
inline constexpr uint32_t carried = 16;
inline constexpr uint32_t carried_size = 6;
inline constexpr uint32_t attributes = 22;
// Inside the attribute block.
inline constexpr uint32_t owner_in_attributes = object_page0::owner - object_page0::attributes;
inline constexpr uint32_t mesh_count = 143;
inline constexpr uint32_t meshes = 144;
inline constexpr uint32_t mesh_entry_size = 78;
inline constexpr uint32_t entry_placement = 0;
inline constexpr uint32_t entry_record_part = 14;  // mesh record bytes 24..38
inline constexpr uint32_t record_part_from = 24;
inline constexpr uint32_t record_part_size = 15;
inline constexpr uint32_t entry_options = 30;
inline constexpr uint32_t entry_signature = 62;
static_assert(meshes + max_object_meshes * mesh_entry_size == size);
}  // namespace object_header

// Splits a container of at least 2640 bytes into its header and its item
// entries (n = (length - 2640) / 80; a partial entry at the end is not one).
struct object_container_view {
  std::span<const uint8_t> header;
  std::span<const uint8_t> entries;
  uint32_t count;
};
object_container_view unpack_object_container(std::span<const uint8_t> container);

// The header of a live object from its page 0 and meshes.
void build_object_header(uint8_t out[object_header::size], const uint8_t page0[object_record_size],
                         const mesh_table& meshes);

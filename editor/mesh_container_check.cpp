// Every count of a stored mesh comes from another user's upload, so the
// offsets are summed in 64 bits and each section is checked against the
// length before anything in it is read.
#include "editor/mesh_container_check.h"

#include <cstring>

#include "core/little_endian.h"
#include "editor/mesh_container.h"

namespace stored_mesh {

static_assert(header_size == uint32_t(MESH_HEADER_SIZE) &&
              extension_size == uint32_t(MESH_EXTENSION_SIZE) &&
              section_count == uint32_t(MESH_SECTION_COUNT));
static_assert(PART_RECORDS == uint32_t(MESH_PARTS) && RECORDS_20A == uint32_t(MESH_BONE_WEIGHTS) &&
              NORMAL_SIGNS == uint32_t(MESH_SECOND_TEXTURES) &&
              EXTRA_SIGNS == uint32_t(MESH_THIRD_RECORDS) && ITEMS_12 == uint32_t(MESH_ENTRIES_12));

int read_mesh_container_header(uint8_t extension[extension_size], uint8_t header[header_size],
                               std::span<const uint8_t> bytes) {
  std::memset(header, 0, header_size);
  std::memset(extension, 0, extension_size);
  if (bytes.size() < header_size || bytes[0] > 1) return -1;
  if (bytes[0] == 1) {
    if (bytes.size() < header_size + extension_size) return -1;
    std::memcpy(extension, bytes.data() + header_size, extension_size);
  }
  std::memcpy(header, bytes.data(), header_size);
  return 0;
}

int get_mesh_sections(uint64_t offsets[section_count + 1], uint8_t extension[extension_size],
                      uint8_t header[header_size], std::span<const uint8_t> bytes) {
  if (read_mesh_container_header(extension, header, bytes) < 0) return -1;
  mesh_header h;
  mesh_extension e;
  mesh_sections s;
  ::get_mesh_sections(bytes, h, e, s);
  std::memcpy(offsets, s.start, sizeof s.start);
  return 0;
}

int check_mesh_container(std::span<const uint8_t> bytes) {
  if (bytes.size() < header_size || bytes[0] > 1) return -1;
  if (bytes[0] == 1 && bytes.size() < header_size + extension_size) return -1;
  mesh_header h;
  mesh_extension e;
  mesh_sections s;
  ::get_mesh_sections(bytes, h, e, s);
  const uint64_t* at = s.start;
  if (at[section_count] != bytes.size()) return -1;
  uint64_t vertices = mesh_vertex_count(h, e);
  // Polygons take their points from the 16-bit indices when there are any.
  bool wide = h.point_indices_16 == 0;
  uint64_t index_count = wide ? e.point_indices_32 : h.point_indices_16;
  uint64_t index_at = at[POINT_INDICES] + (wide ? uint64_t(h.point_indices_16) * 2 : 0);
  const uint8_t* b = bytes.data();
  uint64_t ring = 0, index = 0;
  for (uint32_t p = 0; p < h.polygons; ++p) {
    uint32_t rings = uint32_t(b[at[RING_COUNTS] + p]) + 1;
    if (rings > 17) return -1;
    for (uint32_t r = 0; r < rings; ++r, ++ring) {
      if (ring >= h.rings) return -1;
      uint32_t points = b[at[RING_SIZES] + ring];
      if (points < 2 || points > 64) return -1;
      for (uint32_t j = 0; j < points; ++j, ++index) {
        if (index >= index_count) return -1;
        uint64_t v = wide ? load_u32(b + index_at + index * 4) : load_u16(b + index_at + index * 2);
        if (v >= vertices) return -1;
      }
    }
  }
  return 0;
}

std::vector<part_texture_signs> list_mesh_texture_signs(std::span<const uint8_t> bytes) {
  std::vector<part_texture_signs> out;
  if (check_mesh_container(bytes) < 0) return out;
  mesh_header h;
  mesh_extension e;
  mesh_sections s;
  ::get_mesh_sections(bytes, h, e, s);
  const uint64_t* at = s.start;
  uint64_t parts = mesh_part_count(h, e);
  uint64_t record = uint64_t(mesh_part_record_size(e));
  out.resize(parts);
  for (uint64_t p = 0; p < parts; ++p) {
    part_texture_signs& signs = out[p];
    signs.fill(0);
    std::memcpy(signs.data(), bytes.data() + at[PART_RECORDS] + p * record, 16);
    if (h.has_second_texture)
      std::memcpy(signs.data() + 16, bytes.data() + at[NORMAL_SIGNS] + p * 20, 16);
    if (h.has_third) std::memcpy(signs.data() + 32, bytes.data() + at[EXTRA_SIGNS] + p * 64, 64);
  }
  return out;
}

}  // namespace stored_mesh

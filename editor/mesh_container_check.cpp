// Every count of a stored mesh comes from another user's upload, so the
// offsets are summed in 64 bits and each section is checked against the
// length before anything in it is read.
#include "editor/mesh_container_check.h"

#include <cstring>

#include "core/little_endian.h"

namespace stored_mesh {
namespace {

struct mesh_counts {
  uint64_t parts;
  uint32_t part_record;  // 19, or 21 when the extension names parts
  uint32_t polygons, rings;
  uint32_t index16, index32;
  uint64_t vertices;
  bool normal_signs, extra_signs;
};

mesh_counts counts_of(const uint8_t* h, const uint8_t* e) {
  mesh_counts c{};
  uint32_t ext_parts1 = load_u32(e + 0), ext_parts2 = load_u32(e + 4);
  c.parts = uint64_t(load_u32(h + 9)) + load_u32(h + 13) + ext_parts1 + ext_parts2;
  c.part_record = (ext_parts1 != 0 || ext_parts2 != 0) ? 21 : 19;
  c.polygons = load_u32(h + 17);
  c.rings = load_u32(h + 21);
  c.index16 = load_u32(h + 25);
  c.index32 = load_u32(e + 8);
  c.vertices = uint64_t(load_u16(h + 29)) + load_u16(h + 31) + load_u32(e + 12);
  c.normal_signs = h[49] != 0;
  c.extra_signs = h[50] != 0;
  return c;
}

}  // namespace

int get_mesh_sections(uint64_t offsets[section_count + 1], uint8_t extension[extension_size],
                      uint8_t header[header_size], std::span<const uint8_t> bytes) {
  std::memset(header, 0, header_size);
  std::memset(extension, 0, extension_size);
  if (bytes.size() < header_size || bytes[0] > 1) return -1;
  uint64_t start = header_size;
  if (bytes[0] == 1) {
    if (bytes.size() < header_size + extension_size) return -1;
    std::memcpy(extension, bytes.data() + header_size, extension_size);
    start += extension_size;
  }
  std::memcpy(header, bytes.data(), header_size);
  const uint8_t* h = header;
  const uint8_t* e = extension;
  mesh_counts c = counts_of(h, e);
  const uint64_t sizes[section_count] = {
      c.parts * c.part_record,
      c.polygons,
      c.rings,
      uint64_t(c.index16) * 2 + uint64_t(c.index32) * 4,
      uint64_t(load_u16(h + 29)) * 6,
      (uint64_t(load_u16(h + 31)) + load_u32(e + 12)) * 12,
      uint64_t(load_u32(h + 33)) * 4,
      uint64_t(load_u32(h + 37)) * 8,
      uint64_t(load_u32(h + 41)) * 10,
      uint64_t(load_u32(e + 24)) * 43,
      uint64_t(load_u32(e + 28)) * 71,
      (uint64_t(load_u16(h + 45)) + load_u32(e + 16)) * 20,
      uint64_t(h[47]) * 20,
      c.normal_signs ? c.parts * 20 : 0,
      c.extra_signs ? c.parts * 64 : 0,
      uint64_t(load_u32(e + 20)) * 4,
      uint64_t(load_u32(e + 76)) * 20,
      uint64_t(load_u32(e + 80)) * 12,
  };
  for (uint32_t s = 0; s < section_count; ++s) {
    offsets[s] = start;
    start += sizes[s];
  }
  offsets[section_count] = start;
  return 0;
}

int check_mesh_container(std::span<const uint8_t> bytes) {
  uint64_t at[section_count + 1];
  uint8_t h[header_size], e[extension_size];
  if (get_mesh_sections(at, e, h, bytes) < 0) return -1;
  if (at[section_count] != bytes.size()) return -1;
  mesh_counts c = counts_of(h, e);
  // Polygons take their points from the 16-bit indices when there are any.
  bool wide = c.index16 == 0;
  uint64_t index_count = wide ? c.index32 : c.index16;
  uint64_t index_at = at[POINT_INDICES] + (wide ? uint64_t(c.index16) * 2 : 0);
  const uint8_t* b = bytes.data();
  uint64_t ring = 0, index = 0;
  for (uint32_t p = 0; p < c.polygons; ++p) {
    uint32_t rings = uint32_t(b[at[RING_COUNTS] + p]) + 1;
    if (rings > 17) return -1;
    for (uint32_t r = 0; r < rings; ++r, ++ring) {
      if (ring >= c.rings) return -1;
      uint32_t points = b[at[RING_SIZES] + ring];
      if (points < 2 || points > 64) return -1;
      for (uint32_t j = 0; j < points; ++j, ++index) {
        if (index >= index_count) return -1;
        uint64_t v = wide ? load_u32(b + index_at + index * 4) : load_u16(b + index_at + index * 2);
        if (v >= c.vertices) return -1;
      }
    }
  }
  return 0;
}

std::vector<part_texture_signs> list_mesh_texture_signs(std::span<const uint8_t> bytes) {
  std::vector<part_texture_signs> out;
  if (check_mesh_container(bytes) < 0) return out;
  uint64_t at[section_count + 1];
  uint8_t h[header_size], e[extension_size];
  (void)get_mesh_sections(at, e, h, bytes);
  mesh_counts c = counts_of(h, e);
  out.resize(c.parts);
  for (uint64_t p = 0; p < c.parts; ++p) {
    part_texture_signs& signs = out[p];
    signs.fill(0);
    std::memcpy(signs.data(), bytes.data() + at[PART_RECORDS] + p * c.part_record, 16);
    if (c.normal_signs) std::memcpy(signs.data() + 16, bytes.data() + at[NORMAL_SIGNS] + p * 20, 16);
    if (c.extra_signs) std::memcpy(signs.data() + 32, bytes.data() + at[EXTRA_SIGNS] + p * 64, 64);
  }
  return out;
}

}  // namespace stored_mesh

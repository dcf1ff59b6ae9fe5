// The server's readers of the stored mesh container: the whole-container
// check an upload must pass before it is stored, the section offsets that
// follow from the header's counts, and the six texture signatures of each
// part. Header (57 bytes) and, in version 1, extension (84 bytes) are
// little-endian; the sections follow one after another.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace stored_mesh {

constexpr uint32_t header_size = 57;
constexpr uint32_t extension_size = 84;
constexpr uint32_t section_count = 18;  // the 19th offset is the end

enum section : uint32_t {
  PART_RECORDS,
  RING_COUNTS,
  RING_SIZES,
  POINT_INDICES,  // 16-bit ones, then 32-bit ones
  VERTICES_16,
  VERTICES_32,
  UV_POLYGONS,
  UV_PAIRS,
  MATERIALS_10,
  MATERIALS_43,
  MATERIALS_71,
  RECORDS_20A,
  RECORDS_20B,
  NORMAL_SIGNS,
  EXTRA_SIGNS,
  ITEMS_4,
  ITEMS_20,
  ITEMS_12,
};

// Six 16-byte texture signatures (slots 0 to 5) of one part.
using part_texture_signs = std::array<uint8_t, 96>;

// 0 when the container is of version 0 or 1, at least as long as its header
// (and extension), exactly as long as its sections, and every polygon has at
// most 17 rings of 2 to 64 points whose indices name stored vertices; else
// -1. Reads nothing outside the bytes.
[[nodiscard]] int check_mesh_container(std::span<const uint8_t> bytes);

// Copies the 57-byte header and the 84-byte extension (zeros for version
// 0): 0, or -1 when the bytes are shorter than the header (141 bytes for
// version 1) or the version is neither 0 nor 1; the outputs are zero then.
[[nodiscard]] int read_mesh_container_header(uint8_t extension[extension_size],
                                             uint8_t header[header_size],
                                             std::span<const uint8_t> bytes);

// Offset of the u32 weight the object editor writes into the header.
constexpr uint32_t header_weight = 5;

// Copies the header and the extension (zeros for version 0) and computes the
// 18 section starts and the end, in 64 bits: 0, or -1 when the bytes are
// shorter than the header (and extension) or the version is not 0 or 1.
[[nodiscard]] int get_mesh_sections(uint64_t offsets[section_count + 1],
                                    uint8_t extension[extension_size],
                                    uint8_t header[header_size], std::span<const uint8_t> bytes);

// One entry per part, in part order; empty for a container that fails the
// check.
std::vector<part_texture_signs> list_mesh_texture_signs(std::span<const uint8_t> bytes);

}  // namespace stored_mesh

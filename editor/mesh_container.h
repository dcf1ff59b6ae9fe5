// The stored mesh container (other users' content), as the editor writes it
// and every reader (drawing, collision, picking) takes it apart.
//
// Header, 57 bytes (little-endian):
//   0 version u8 (0 or 1)          9 colliding parts u32     13 other parts u32
//   17 polygons u32 (= ring-count section bytes)              21 rings u32 (= ring-size bytes)
//   25 16-bit point indices u32    29 16-bit vertices u16    31 32-bit vertices u16
//   33 textured polygons u32       37 texture pairs u32      41 10-byte materials u32
//   45 bone-weight records u16     47 bones u8               48 option byte u8
//   49 second-texture section u8   50 third section u8
// Version 1 adds an 84-byte extension:
//   0 colliding 21-byte parts u32  4 other 21-byte parts u32 8 32-bit point indices u32
//   12 further 32-bit vertices u32 16 further bone-weight records u32
//   20 4-byte entries u32          24 43-byte materials u32  28 71-byte materials u32
//   76 20-byte entries u32         80 12-byte entries u32
// Then the sections, one after another (mesh_section). Polygons are stored
// part by part, the colliding parts first; each polygon has a ring-count
// byte (rings - 1, at most 16), a size byte per ring (2 to 64) and its
// point indices, rings one after the other.
#pragma once

#include <cstdint>
#include <span>

inline constexpr int MESH_HEADER_SIZE = 57;
inline constexpr int MESH_EXTENSION_SIZE = 84;
inline constexpr int MESH_PART_RECORD_SIZE_0 = 19;  // signature, u16 polygons, flag
inline constexpr int MESH_PART_RECORD_SIZE_1 = 21;  // signature, u32 polygons, flag
inline constexpr int MESH_MATERIAL_10_SIZE = 10;
inline constexpr int MESH_MATERIAL_43_SIZE = 43;
inline constexpr int MESH_MATERIAL_71_SIZE = 71;
inline constexpr int MESH_BONE_WEIGHT_SIZE = 20;  // f32 x4 weights, u8 x4 bones
inline constexpr int MESH_BONE_SIZE = 20;         // joint u8, parent i8, 6 bytes, f32 x3
inline constexpr int MESH_SECOND_TEXTURE_SIZE = 20;
inline constexpr int MESH_THIRD_RECORD_SIZE = 64;
inline constexpr int MESH_BONES_MAX = 160;
inline constexpr int MESH_RING_COUNT_MAX = 17;
inline constexpr int MESH_RING_SIZE_MIN = 2;
inline constexpr int MESH_RING_SIZE_MAX = 64;

struct mesh_header {
  uint8_t version;
  uint32_t colliding_parts, other_parts;
  uint32_t polygons, rings;
  uint32_t point_indices_16;
  uint16_t vertices_16, vertices_32;
  uint32_t textured_polygons, texture_pairs;
  uint32_t materials_10;
  uint16_t bone_weights;
  uint8_t bones;
  uint8_t option;
  uint8_t has_second_texture, has_third;
};

// Zero in a version-0 container.
struct mesh_extension {
  uint32_t colliding_parts, other_parts;
  uint32_t point_indices_32;
  uint32_t more_vertices_32;
  uint32_t more_bone_weights;
  uint32_t entries_4;
  uint32_t materials_43, materials_71;
  uint32_t entries_20, entries_12;
};

enum mesh_section {
  MESH_PARTS,
  MESH_RING_COUNTS,
  MESH_RING_SIZES,
  MESH_POINT_INDICES,  // the 16-bit ones, then the 32-bit ones
  MESH_VERTICES_16,
  MESH_VERTICES_32,
  MESH_TEXTURED_POLYGONS,
  MESH_TEXTURE_PAIRS,
  MESH_MATERIALS_10,
  MESH_MATERIALS_43,
  MESH_MATERIALS_71,
  MESH_BONE_WEIGHTS,
  MESH_BONES,
  MESH_SECOND_TEXTURES,
  MESH_THIRD_RECORDS,
  MESH_ENTRIES_4,
  MESH_ENTRIES_20,
  MESH_ENTRIES_12,
  MESH_SECTION_COUNT,
};

// Section starts, and the end of the last one; offsets counted in 64 bits.
struct mesh_sections {
  uint64_t start[MESH_SECTION_COUNT + 1];
};

// All parts, of both versions.
uint64_t mesh_part_count(const mesh_header& h, const mesh_extension& e);
// 21 when the extension names parts, else 19.
int mesh_part_record_size(const mesh_extension& e);
uint64_t mesh_vertex_count(const mesh_header& h, const mesh_extension& e);
uint64_t mesh_bone_weight_count(const mesh_header& h, const mesh_extension& e);

// True for a container of version 0 or 1 whose header (and extension) and
// every section computed from the counts fit its length.
bool check_mesh_container(std::span<const uint8_t> bytes);
// Copies the header and the extension (zero for version 0) and computes the
// section starts. The container must have passed check_mesh_container.
void get_mesh_sections(std::span<const uint8_t> bytes, mesh_header& header,
                       mesh_extension& extension, mesh_sections& sections);

// Header and section layout of the mesh container.
#include "editor/mesh_container.h"

#include "core/fatal.h"
#include "core/little_endian.h"

namespace {

void read_header(const uint8_t* b, mesh_header& h) {
  h.version = b[0];
  h.colliding_parts = load_u32(b + 9);
  h.other_parts = load_u32(b + 13);
  h.polygons = load_u32(b + 17);
  h.rings = load_u32(b + 21);
  h.point_indices_16 = load_u32(b + 25);
  h.vertices_16 = load_u16(b + 29);
  h.vertices_32 = load_u16(b + 31);
  h.textured_polygons = load_u32(b + 33);
  h.texture_pairs = load_u32(b + 37);
  h.materials_10 = load_u32(b + 41);
  h.bone_weights = load_u16(b + 45);
  h.bones = b[47];
  h.option = b[48];
  h.has_second_texture = b[49];
  h.has_third = b[50];
}

void read_extension(const uint8_t* b, mesh_extension& e) {
  e.colliding_parts = load_u32(b + 0);
  e.other_parts = load_u32(b + 4);
  e.point_indices_32 = load_u32(b + 8);
  e.more_vertices_32 = load_u32(b + 12);
  e.more_bone_weights = load_u32(b + 16);
  e.entries_4 = load_u32(b + 20);
  e.materials_43 = load_u32(b + 24);
  e.materials_71 = load_u32(b + 28);
  e.entries_20 = load_u32(b + 76);
  e.entries_12 = load_u32(b + 80);
}

// Sizes in 64 bits: no count of a damaged container can wrap them.
void layout(const mesh_header& h, const mesh_extension& e, uint64_t first, mesh_sections& s) {
  uint64_t parts = mesh_part_count(h, e);
  uint64_t size[MESH_SECTION_COUNT] = {};
  size[MESH_PARTS] = parts * uint64_t(mesh_part_record_size(e));
  size[MESH_RING_COUNTS] = h.polygons;
  size[MESH_RING_SIZES] = h.rings;
  size[MESH_POINT_INDICES] = uint64_t(h.point_indices_16) * 2 + uint64_t(e.point_indices_32) * 4;
  size[MESH_VERTICES_16] = uint64_t(h.vertices_16) * 6;
  size[MESH_VERTICES_32] = (uint64_t(h.vertices_32) + e.more_vertices_32) * 12;
  size[MESH_TEXTURED_POLYGONS] = uint64_t(h.textured_polygons) * 4;
  size[MESH_TEXTURE_PAIRS] = uint64_t(h.texture_pairs) * 8;
  size[MESH_MATERIALS_10] = uint64_t(h.materials_10) * MESH_MATERIAL_10_SIZE;
  size[MESH_MATERIALS_43] = uint64_t(e.materials_43) * MESH_MATERIAL_43_SIZE;
  size[MESH_MATERIALS_71] = uint64_t(e.materials_71) * MESH_MATERIAL_71_SIZE;
  size[MESH_BONE_WEIGHTS] = mesh_bone_weight_count(h, e) * MESH_BONE_WEIGHT_SIZE;
  size[MESH_BONES] = uint64_t(h.bones) * MESH_BONE_SIZE;
  size[MESH_SECOND_TEXTURES] = h.has_second_texture ? parts * MESH_SECOND_TEXTURE_SIZE : 0;
  size[MESH_THIRD_RECORDS] = h.has_third ? parts * MESH_THIRD_RECORD_SIZE : 0;
  size[MESH_ENTRIES_4] = uint64_t(e.entries_4) * 4;
  size[MESH_ENTRIES_20] = uint64_t(e.entries_20) * 20;
  size[MESH_ENTRIES_12] = uint64_t(e.entries_12) * 12;
  uint64_t at = first;
  for (int i = 0; i < MESH_SECTION_COUNT; ++i) {
    s.start[i] = at;
    at += size[i];
  }
  s.start[MESH_SECTION_COUNT] = at;
}

}  // namespace

uint64_t mesh_part_count(const mesh_header& h, const mesh_extension& e) {
  return uint64_t(h.colliding_parts) + h.other_parts + e.colliding_parts + e.other_parts;
}

int mesh_part_record_size(const mesh_extension& e) {
  return e.colliding_parts || e.other_parts ? MESH_PART_RECORD_SIZE_1 : MESH_PART_RECORD_SIZE_0;
}

uint64_t mesh_vertex_count(const mesh_header& h, const mesh_extension& e) {
  return uint64_t(h.vertices_16) + h.vertices_32 + e.more_vertices_32;
}

uint64_t mesh_bone_weight_count(const mesh_header& h, const mesh_extension& e) {
  return uint64_t(h.bone_weights) + e.more_bone_weights;
}

bool check_mesh_container(std::span<const uint8_t> bytes) {
  if (bytes.size() < size_t(MESH_HEADER_SIZE) || bytes[0] > 1) return false;
  if (bytes[0] == 1 && bytes.size() < size_t(MESH_HEADER_SIZE + MESH_EXTENSION_SIZE)) return false;
  mesh_header h;
  mesh_extension e;
  mesh_sections s;
  get_mesh_sections(bytes, h, e, s);
  return s.start[MESH_SECTION_COUNT] <= bytes.size();
}

void get_mesh_sections(std::span<const uint8_t> bytes, mesh_header& header,
                       mesh_extension& extension, mesh_sections& sections) {
  fatal_check(bytes.size() >= size_t(MESH_HEADER_SIZE), "get_mesh_sections: short container");
  read_header(bytes.data(), header);
  extension = {};
  uint64_t first = MESH_HEADER_SIZE;
  if (header.version == 1) {
    fatal_check(bytes.size() >= size_t(MESH_HEADER_SIZE + MESH_EXTENSION_SIZE),
                "get_mesh_sections: short extension");
    read_extension(bytes.data() + MESH_HEADER_SIZE, extension);
    first += MESH_EXTENSION_SIZE;
  }
  layout(header, extension, first, sections);
}

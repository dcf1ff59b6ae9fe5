// Packed positions, world coordinates and the page layout of object records.
#include <gtest/gtest.h>

#include "world/world_records.h"

namespace {

struct position_case {
  area_key area;
  int8_t level;
  local_position local;
  uint32_t x, z, y;           // packed
  uint32_t wx, wz, wy;        // world coordinates
};

// clang-format off
const position_case position_cases[] = {
    {{0, 0}, 0, {0, 0, 0},             0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000},
    {{0, 0}, -1, {0, 0, 0},            0x00000000, 0x00000000, 0xFFFF0000, 0x00000000, 0x00000000, 0xFF000000},
    {{255, 0}, 0, {65535, 0, 0},       0x00FFFFFF, 0x00000000, 0x00000000, 0xFFFFFF00, 0x00000000, 0x00000000},
    {{1, 2}, 3, {100, 200, 300},       0x00010064, 0x0002012C, 0x000300C8, 0x01006400, 0x02012C00, 0x0300C800},
    {{128, 255}, -128, {1, 65535, 2},  0x00800001, 0x00FF0002, 0xFF80FFFF, 0x80000100, 0xFF000200, 0x80FFFF00},
    {{7, 9}, 127, {32768, 1, 65535},   0x00078000, 0x0009FFFF, 0x007F0001, 0x07800000, 0x09FFFF00, 0x7F000100},
};
// clang-format on

TEST(WorldRecords, PackedPositionsAndWorldCoordinatesAtTheEdges) {
  for (const position_case& c : position_cases) {
    SCOPED_TRACE(testing::Message() << int(c.area.x) << "," << int(c.area.y) << " level "
                                    << int(c.level));
    packed_object_position p = make_object_position(c.area, c.level, c.local);
    EXPECT_EQ(uint32_t(p.x), c.x);
    EXPECT_EQ(uint32_t(p.z), c.z);
    EXPECT_EQ(uint32_t(p.y), c.y);
    area_key area;
    int8_t level;
    local_position local;
    unpack_object_position(p, area, level, local);
    EXPECT_EQ(area, c.area);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(local, c.local);
    world_coordinates w = make_world_coordinates(c.area, c.level, c.local);
    EXPECT_EQ(uint32_t(w.x), c.wx);
    EXPECT_EQ(uint32_t(w.z), c.wz);
    EXPECT_EQ(uint32_t(w.y), c.wy);
    // The 12 job bytes: x, z, y little-endian.
    uint8_t bytes[packed_object_position_size];
    store_packed_object_position(bytes, p);
    EXPECT_EQ(load_u32(bytes), c.x);
    EXPECT_EQ(load_u32(bytes + 4), c.z);
    EXPECT_EQ(load_u32(bytes + 8), c.y);
    EXPECT_EQ(load_packed_object_position(bytes), p);
  }
}

TEST(WorldRecords, PagesAndMeshPlacesByMeshCount) {
  struct {
    uint32_t meshes, pages;
  } counts[] = {{0, 0}, {1, 0}, {2, 1}, {4, 1}, {5, 2}, {7, 2}, {8, 3}, {31, 10}, {32, 11}};
  for (auto c : counts) EXPECT_EQ(object_page_count(c.meshes), c.pages) << c.meshes;
  // Page k holds meshes 3k-2 to 3k at offsets 16, 176 and 336.
  for (uint32_t i = 1; i < max_object_meshes; ++i) {
    uint32_t k = mesh_page_of(i);
    EXPECT_GE(i, 3 * k - 2);
    EXPECT_LE(i, 3 * k);
    EXPECT_EQ(mesh_offset_in_page(i), 16 + 160 * ((i - 1) % 3));
  }
  EXPECT_EQ(mesh_page_of(31), 11u);
}

}  // namespace

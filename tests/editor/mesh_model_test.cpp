// The container's layout and the editor's polygon and ring readers on
// hand-built containers of both versions.
#include "editor/mesh_model.h"

#include <gtest/gtest.h>

#include "tests/client/world/mesh_builder.h"

namespace {

mesh_builder two_parts(uint8_t version) {
  mesh_builder b;
  b.version = version;
  for (int i = 0; i < 10; ++i) b.vertices_32.push_back({i, 0, i * i});
  b.parts.resize(2);
  b.parts[0].polygons = {{{0, 1, 2, 3}, {4, 5, 6}}, {{3, 2, 7}}};
  b.parts[1].polygons = {{{2, 3, 8}}, {{0, 9}}};
  b.bone_weights = {bone_weight_record({0.25f, 0.75f, 0, 0}, {1, 2, 0, 0}),
                    bone_weight_record({1, 0, 0, 0}, {3, 0, 0, 0})};
  return b;
}

TEST(MeshContainer, SectionsAndCheck) {
  for (uint8_t version : {0, 1}) {
    mesh_builder b = two_parts(version);
    if (version == 0) {
      b.bone_weights.clear();
      for (auto& v : b.vertices_32) b.vertices_16.push_back({int16_t(v[0]), int16_t(v[1]), int16_t(v[2])});
      b.vertices_32.clear();
    }
    std::vector<uint8_t> bytes = b.build();
    ASSERT_TRUE(check_mesh_container(bytes)) << int(version);
    mesh_header h;
    mesh_extension e;
    mesh_sections s;
    get_mesh_sections(bytes, h, e, s);
    EXPECT_EQ(s.start[MESH_SECTION_COUNT], bytes.size());
    EXPECT_EQ(mesh_part_count(h, e), 2u);
    EXPECT_EQ(mesh_part_record_size(e), version ? 21 : 19);
    EXPECT_EQ(s.start[MESH_PARTS], uint64_t(version ? MESH_HEADER_SIZE + MESH_EXTENSION_SIZE : MESH_HEADER_SIZE));
    EXPECT_EQ(s.start[MESH_RING_SIZES] - s.start[MESH_RING_COUNTS], 4u);  // four polygons
    EXPECT_EQ(mesh_vertex_count(h, e), 10u);
    EXPECT_FALSE(check_mesh_container(std::span(bytes).first(bytes.size() - 1)));
  }
  std::vector<uint8_t> v(56, 0);
  EXPECT_FALSE(check_mesh_container(v));  // shorter than the header
  v.resize(57);
  v[0] = 2;
  EXPECT_FALSE(check_mesh_container(v));  // version 2
  v[0] = 1;
  EXPECT_FALSE(check_mesh_container(v));  // version 1 without its extension
  v[0] = 0;
  EXPECT_TRUE(check_mesh_container(v));   // an empty version-0 mesh
  // Counts whose sections would pass any length: computed in 64 bits.
  std::vector<uint8_t> huge(57 + 84, 0);
  huge[0] = 1;
  store_u32(&huge[57 + 8], 0xFFFFFFFF);
  store_u32(&huge[57 + 28], 0xFFFFFFFF);
  EXPECT_FALSE(check_mesh_container(huge));
}

TEST(MeshModel, RingsAndPoints) {
  mesh_model m;
  std::vector<uint8_t> bytes = two_parts(1).build();
  ASSERT_EQ(0, open_mesh_model(bytes, m));
  ASSERT_EQ(get_polygon_count(m), 4u);
  EXPECT_EQ(get_ring_count(m, 0), 2u);
  EXPECT_EQ(get_ring_count(m, 1), 1u);
  EXPECT_EQ(get_ring_size(m, 0, 0), 4u);
  EXPECT_EQ(get_ring_size(m, 1, 0), 3u);
  EXPECT_EQ(get_ring_point(m, 2, 1, 0), 6u);
  EXPECT_EQ(get_polygon_point_count(m, 0), 7u);
  EXPECT_EQ(get_polygon_point(m, 4, 0), 4u);
  EXPECT_EQ(get_polygon_point(m, 1, 2), 3u);
  EXPECT_EQ(get_ring_size(m, 0, 3), 2u);
  EXPECT_TRUE(polygon_uses_vertex(m, 0, 6));
  EXPECT_FALSE(polygon_uses_vertex(m, 1, 6));
  vertex_weights w;
  ASSERT_TRUE(get_vertex_weights(m, 0, w));
  EXPECT_EQ(w.weight[1], 0.75f);
  EXPECT_EQ(w.bone[1], 2);
  EXPECT_FALSE(get_vertex_weights(m, 2, w));  // no record for it
  EXPECT_EQ(w.weight[0], 0.0f);
}

TEST(MeshModel, PolygonOfEdge) {
  mesh_model m;
  std::vector<uint8_t> bytes = two_parts(1).build();
  ASSERT_EQ(0, open_mesh_model(bytes, m));
  // Polygon 1 holds 3 then 2 on its outline, in the same part as polygon 0.
  EXPECT_EQ(find_polygon_of_edge(m, 0, 3, 2, {}), 1);
  EXPECT_EQ(find_polygon_of_edge(m, 0, 2, 3, {}), -1);  // not in that order
  const uint8_t mask[4] = {0, 1, 0, 0};
  EXPECT_EQ(find_polygon_of_edge(m, 0, 3, 2, mask), -1);  // marked
  // Polygon 2 (2, 3, 8) is of the other part: polygon 3's part only.
  EXPECT_EQ(find_polygon_of_edge(m, 3, 2, 3, {}), 2);
  EXPECT_EQ(find_polygon_of_edge(m, 2, 0, 9, {}), -1);  // polygon 3's ring has 2 points
}

TEST(MeshModel, DamagedContainersAreRefused) {
  std::vector<uint8_t> good = two_parts(1).build();
  size_t ring_counts = MESH_HEADER_SIZE + MESH_EXTENSION_SIZE + 2 * 21;
  struct {
    size_t at;
    uint8_t value;
  } damage[] = {{ring_counts, 16 + 1}, {ring_counts + 4, 1}, {ring_counts + 4, 65}};
  for (auto d : damage) {
    std::vector<uint8_t> v = good;
    v[d.at] = d.value;
    mesh_model m;
    EXPECT_EQ(-1, open_mesh_model(v, m)) << d.at;
    EXPECT_EQ(get_polygon_count(m), 0u);
  }
  std::vector<uint8_t> v = good;
  store_u32(&v[ring_counts + 4 + 5], 10);  // the first point: vertex 10 of 10
  mesh_model m;
  EXPECT_EQ(-1, open_mesh_model(v, m));
}

}  // namespace

// Mesh containers as the collision world's meshes: one complete "collision
// mesh ready" area command per good container (its tree, the box of its
// vertices, the part flags), and for a bad one a trace line and nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "client/world/command_queues.h"
#include "client/world/container_decoding.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "mesh_builder.h"

namespace {

struct AreaMeshDecoding : ::testing::Test {
  std::filesystem::path trace_file =
      std::filesystem::path(::testing::TempDir()) /
      ("area_mesh_" + std::to_string(::getpid()) + ".tra");
  void SetUp() override {
    clear_world_command_queues();
    std::filesystem::remove(trace_file);
    trace_reset_for_tests();
    trace_open(trace_file.c_str(), trace_size_limit, false, false, false);
  }
  void TearDown() override {
    clear_world_command_queues();
    trace_reset_for_tests();
    std::filesystem::remove(trace_file);
  }
  std::string traced() {
    std::ifstream f(trace_file);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

const uint8_t signature[16] = {0xab, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xcd};

// Two parts of which the first `colliding` collide: a 10 m floor square,
// then a flagged wall.
std::vector<uint8_t> floor_and_wall(uint32_t colliding, uint8_t wall_flag = 1) {
  mesh_builder b;
  b.vertices_32 = {{-500000, 0, -500000}, {500000, 0, -500000}, {500000, 0, 500000},
                   {-500000, 0, 500000},  {0, 250000, 0},       {0, 250000, 90000}};
  mesh_builder::part floor, wall;
  floor.polygons = {{{0, 1, 2, 3}}};
  wall.flag = wall_flag;
  wall.polygons = {{{4, 5, 2}}};
  b.parts = {floor, wall};
  std::vector<uint8_t> m = b.build();
  store_u32(&m[9], colliding);
  store_u32(&m[13], 2 - colliding);
  return m;
}

TEST_F(AreaMeshDecoding, PostsTheWholeCollisionMesh) {
  decode_area_mesh(signature, floor_and_wall(2));
  ASSERT_EQ(area_command_queue().size(), 1u);
  EXPECT_EQ(object_command_queue().size(), 0u);
  std::unique_ptr<area_command> c = area_command_queue().pop();
  EXPECT_EQ(c->kind, uint32_t(AREA_COLLISION_MESH_READY));
  EXPECT_EQ(std::vector<uint8_t>(c->signature.begin(), c->signature.end()),
            std::vector<uint8_t>(signature, signature + 16));
  ASSERT_NE(c->tree, nullptr);
  EXPECT_EQ(c->tree->leaves.size(), 3u);
  EXPECT_FALSE(c->tree->nodes.empty());
  EXPECT_EQ(std::vector<int32_t>(c->bounds, c->bounds + 6),
            (std::vector<int32_t>{-500000, 0, -500000, 500000, 250000, 500000}));
  EXPECT_EQ(c->flagged_parts, 1);
  EXPECT_EQ(c->has_triangles, 1);
  // The tree answers box queries: only the wall reaches 2 m up.
  int32_t high[6] = {-1000, 200000, -1000, 1000, 300000, 100000};
  int found = 0;
  query_collision_tree(*c->tree, high, [&](const collision_leaf& l) {
    found++;
    EXPECT_EQ(l.flag, 1);
  });
  EXPECT_EQ(found, 1);
  EXPECT_EQ(traced().find("refused"), std::string::npos);
}

TEST_F(AreaMeshDecoding, WithoutCollidingPartsAnEmptyTreeAndAZeroBox) {
  decode_area_mesh(signature, floor_and_wall(0));
  // A wall of another flag: colliding, not flagged.
  decode_area_mesh(signature, floor_and_wall(2, 4));
  ASSERT_EQ(area_command_queue().size(), 2u);
  std::unique_ptr<area_command> c = area_command_queue().pop();
  EXPECT_EQ(c->kind, uint32_t(AREA_COLLISION_MESH_READY));
  ASSERT_NE(c->tree, nullptr);
  EXPECT_TRUE(c->tree->leaves.empty());
  ASSERT_EQ(c->tree->nodes.size(), 1u);
  EXPECT_EQ(c->tree->nodes[0].straddling, COLLISION_NO_CHILD);
  EXPECT_EQ(std::vector<int32_t>(c->bounds, c->bounds + 6), std::vector<int32_t>(6, 0));
  EXPECT_EQ(c->has_triangles, 0);
  EXPECT_EQ(c->flagged_parts, 0);
  c = area_command_queue().pop();
  EXPECT_EQ(c->has_triangles, 1);
  EXPECT_EQ(c->flagged_parts, 0);
}

TEST_F(AreaMeshDecoding, ABadContainerIsTracedAndPostsNothing) {
  std::vector<uint8_t> good = floor_and_wall(2);
  std::vector<uint8_t> short_one(good.begin(), good.end() - 3);
  std::vector<uint8_t> bad_index = good;
  // The wall's last point index (the last one of the index section) past
  // the six vertices.
  const size_t indices_end = 57 + 2 * 19 + 2 + 2 + 2 * 7;
  store_u16(&bad_index[indices_end - 2], 6);
  decode_area_mesh(signature, short_one);
  decode_area_mesh(signature, bad_index);
  decode_area_mesh(signature, {});
  EXPECT_EQ(area_command_queue().size(), 0u);
  EXPECT_EQ(object_command_queue().size(), 0u);
  std::string t = traced();
  size_t lines = 0;
  for (size_t at = 0; (at = t.find("warning: collision mesh ab0102030405060708090a0b0c0d0ecd refused", at)) !=
                      std::string::npos;
       ++at)
    lines++;
  EXPECT_EQ(lines, 3u) << t;
  // And the good one still posts.
  decode_area_mesh(signature, good);
  EXPECT_EQ(area_command_queue().size(), 1u);
}

}  // namespace

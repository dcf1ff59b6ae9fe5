// The built-in avatar bodies on the CPU side: the seam-splitting mesh
// builder, the skeleton conversion and the program's own pieces and
// skeletons as the loader reads them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "client/world/builtin_models.h"
#include "core/little_endian.h"
#include "scene/stored_blob.h"

namespace {

struct piece_bytes {
  std::vector<uint8_t> vertices, corners;
  uint32_t vertex_count = 0, corner_count = 0;

  void vertex(float x, float y, float z, uint8_t bone = 0) {
    uint8_t e[32] = {};
    store_f32(e, x), store_f32(e + 4, y), store_f32(e + 8, z);
    e[12] = bone;
    store_f32(e + 16, 1.0f);
    vertices.insert(vertices.end(), e, e + 32);
    ++vertex_count;
  }
  void corner(uint32_t i, float u, float v) {
    uint8_t e[12];
    store_u32(e, i), store_f32(e + 4, u), store_f32(e + 8, v);
    corners.insert(corners.end(), e, e + 12);
    ++corner_count;
  }
  builtin_piece_source source() const { return {vertices, vertex_count, corners, corner_count}; }
};

// A unit square in the z = 0 plane as two triangles, clockwise from -z.
piece_bytes square() {
  piece_bytes p;
  p.vertex(0, 0, 0), p.vertex(0, 1, 0), p.vertex(1, 1, 0), p.vertex(1, 0, 0);
  p.corner(0, 0, 1), p.corner(1, 0, 0), p.corner(2, 1, 0);
  p.corner(0, 0, 1), p.corner(2, 1, 0), p.corner(3, 1, 1);
  return p;
}

TEST(BuiltinMesh, OneTextureCoordinatePerVertexKeepsTheSourceVertices) {
  piece_bytes p = square();
  std::vector<uint32_t> indices;
  std::vector<skinned_vertex> v;
  ASSERT_EQ(build_indexed_skinned_mesh(indices, v, p.source()), 0);
  EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  ASSERT_EQ(v.size(), 4u);
  for (const skinned_vertex& s : v) {
    EXPECT_FLOAT_EQ(s.normal[2], -1) << "(b - a) x (c - a) of a clockwise face faces the viewer";
    EXPECT_EQ(s.tangent[0], 0);
    EXPECT_EQ(s.tangent[1], -1);
    EXPECT_EQ(s.tangent[2], 0);
    EXPECT_EQ(s.weights[0], 1.0f);
  }
  EXPECT_EQ(v[3].texture[0], 1);
  EXPECT_EQ(v[3].texture[1], 1);
}

TEST(BuiltinMesh, ASecondTextureCoordinateMakesOneCopyAndUnusedVerticesKeepTheMarker) {
  piece_bytes p = square();
  p.vertex(5, 5, 5, 7);  // vertex 4, on no triangle
  // Vertex 2 again, twice with one new coordinate: one copy, used twice.
  p.corner(3, 1, 1), p.corner(2, 0.5f, 0.25f), p.corner(1, 0, 0);
  p.corner(3, 1, 1), p.corner(2, 0.5f, 0.25f), p.corner(1, 0, 0);
  std::vector<uint32_t> indices;
  std::vector<skinned_vertex> v;
  ASSERT_EQ(build_indexed_skinned_mesh(indices, v, p.source()), 0);
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 3, 5, 1, 3, 5, 1}));
  EXPECT_EQ(std::memcmp(v[5].position, v[2].position, 12), 0);
  EXPECT_EQ(std::memcmp(v[5].normal, v[2].normal, 12), 0);
  EXPECT_EQ(std::memcmp(v[5].bones, v[2].bones, 20), 0);
  EXPECT_EQ(v[5].texture[0], 0.5f);
  EXPECT_EQ(v[5].texture[1], 0.25f);
  EXPECT_EQ(v[4].texture[0], 1024.0f);
  EXPECT_EQ(v[4].texture[1], 0.0f);
  EXPECT_EQ(v[4].bones[0], 7);
  EXPECT_EQ(v[4].normal[0], 0);
  EXPECT_EQ(v[4].normal[1], 0);
  EXPECT_EQ(v[4].normal[2], 0);
}

TEST(BuiltinMesh, VerticesAtOnePlaceKeepTheirOwnNormalsAndBones) {
  // Two sides of a box meeting at the edge x = 1: vertices 1 and 4, 2 and
  // 5 share places and texture coordinates but face -z and +x.
  piece_bytes p;
  p.vertex(0, 0, 0, 1), p.vertex(0, 1, 0, 1), p.vertex(1, 1, 0, 1);
  p.vertex(1, 1, 0, 2), p.vertex(1, 0, 0, 2), p.vertex(1, 1, 1, 2);
  p.corner(0, 0, 0), p.corner(1, 0, 1), p.corner(2, 1, 1);
  p.corner(4, 0, 0), p.corner(3, 1, 1), p.corner(5, 1, 0);
  p.corner(3, 1, 1), p.corner(4, 0, 0), p.corner(2, 1, 1);  // a sliver: 2 and 3 meet again
  std::vector<uint32_t> indices;
  std::vector<skinned_vertex> v;
  ASSERT_EQ(build_indexed_skinned_mesh(indices, v, p.source()), 0);
  EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 4, 3, 5, 3, 4, 2}));
  EXPECT_EQ(v.size(), 6u);
  EXPECT_EQ(v[2].bones[0], 1);
  EXPECT_EQ(v[3].bones[0], 2);
}

TEST(BuiltinMesh, LargerTrianglesWeighMoreInTheNormal) {
  // Vertex 0 on a triangle of area 0.5 facing -z and one of area 2 facing -x.
  piece_bytes p;
  p.vertex(0, 0, 0), p.vertex(0, 1, 0), p.vertex(1, 0, 0), p.vertex(0, 2, 0), p.vertex(0, 0, 2);
  p.corner(0, 0, 0), p.corner(1, 0, 0), p.corner(2, 0, 0);
  p.corner(0, 0, 0), p.corner(4, 0, 0), p.corner(3, 0, 0);
  std::vector<uint32_t> indices;
  std::vector<skinned_vertex> v;
  ASSERT_EQ(build_indexed_skinned_mesh(indices, v, p.source()), 0);
  float l = std::sqrt(0.5f * 0.5f + 2.0f * 2.0f);
  EXPECT_NEAR(v[0].normal[0], -2.0f / l, 1e-6);
  EXPECT_NEAR(v[0].normal[1], 0, 1e-6);
  EXPECT_NEAR(v[0].normal[2], -0.5f / l, 1e-6);
  EXPECT_NEAR(v[1].normal[2], -1, 1e-6);
  EXPECT_NEAR(v[3].normal[0], -1, 1e-6);
}

TEST(BuiltinMesh, EmptyAndMalformedPieces) {
  std::vector<uint32_t> indices{9};
  std::vector<skinned_vertex> v(3);
  piece_bytes empty;
  EXPECT_EQ(build_indexed_skinned_mesh(indices, v, empty.source()), 0);
  EXPECT_TRUE(indices.empty());
  EXPECT_TRUE(v.empty());

  piece_bytes outside = square();
  outside.corner(4, 0, 0);
  EXPECT_EQ(build_indexed_skinned_mesh(indices, v, outside.source()), BUILTIN_MODEL_INVALID);
  piece_bytes many = square();
  many.vertex_count = BUILTIN_PIECE_VERTICES_MAX + 1;
  EXPECT_EQ(build_indexed_skinned_mesh(indices, v, many.source()), BUILTIN_MODEL_INVALID);
  piece_bytes corners = square();
  corners.corner_count = BUILTIN_PIECE_CORNERS_MAX + 1;
  EXPECT_EQ(build_indexed_skinned_mesh(indices, v, corners.source()), BUILTIN_MODEL_INVALID);
  piece_bytes short_bytes = square();
  short_bytes.vertices.resize(3 * 32);
  EXPECT_EQ(build_indexed_skinned_mesh(indices, v, short_bytes.source()), BUILTIN_MODEL_INVALID);
}

std::vector<uint8_t> skeleton_bytes(const std::vector<std::tuple<uint32_t, int32_t, float>>& bones) {
  std::vector<uint8_t> out;
  for (auto [joint, parent, y] : bones) {
    uint8_t e[72] = {};
    store_u32(e, joint);
    store_u32(e + 4, uint32_t(parent));
    for (int i = 0; i < 4; ++i) store_f32(e + 8 + 4 * (5 * i), 1.0f);
    store_f32(e + 8 + 4 * 13, -y);
    out.insert(out.end(), e, e + 72);
  }
  return out;
}

TEST(BuiltinSkeleton, ConversionFillsBonesAndOffsets) {
  std::vector<uint8_t> b = skeleton_bytes({{0, -1, 1000}, {5, 0, 1500}, {158, 1, 1600}});
  mesh_skeleton k;
  ASSERT_EQ(convert_builtin_skeleton(b, 3, k), 0);
  EXPECT_EQ(k.bone_count, 3u);
  EXPECT_EQ(k.bones[1].joint_id, 5u);
  EXPECT_EQ(k.bones[2].parent, 1);
  EXPECT_EQ(k.bones[2].bind.m[3][1], -1600);
  // Root: the inverse of its bind; a child: its joint relative to the parent.
  EXPECT_FLOAT_EQ(k.offsets[0].m[3][1], 1000);
  EXPECT_FLOAT_EQ(k.offsets[1].m[3][1], 500);
  EXPECT_FLOAT_EQ(k.offsets[2].m[3][1], 100);
  EXPECT_EQ(k.bones[3].joint_id, 0u);
  EXPECT_EQ(k.offsets[3].m[3][3], 0);

  struct {
    std::vector<uint8_t> bytes;
    uint32_t count;
  } bad[] = {
      {skeleton_bytes({{159, -1, 0}}), 1},             // joint id past 158
      {skeleton_bytes({{0, 0, 0}}), 1},                // its own parent
      {skeleton_bytes({{0, -1, 0}, {1, 2, 0}}), 2},    // a parent after it
      {skeleton_bytes({{0, -2, 0}}), 1},               // below -1
      {skeleton_bytes({{0, -1, 0}}), 2},               // fewer bytes than entries
      {std::vector<uint8_t>(161 * 72), 161},           // more than 160
  };
  for (auto& c : bad) {
    EXPECT_EQ(convert_builtin_skeleton(c.bytes, c.count, k), BUILTIN_MODEL_INVALID);
    EXPECT_EQ(k.bone_count, 0u);
  }
}

struct loaded_piece {
  std::vector<uint8_t> vertices = std::vector<uint8_t>(MESH_VERTEX_CAPACITY);
  std::vector<uint8_t> corners = std::vector<uint8_t>(MESH_CORNER_CAPACITY);
  builtin_piece_source source{};
  explicit loaded_piece(int number) {
    EXPECT_GE(load_resource_entries(number, 32, vertices, source.vertex_count), 0) << number;
    EXPECT_GE(load_resource_entries(number + 1, 12, corners, source.corner_count), 0) << number;
    source.vertices = std::span(vertices).first(size_t(source.vertex_count) * 32);
    source.corners = std::span(corners).first(size_t(source.corner_count) * 12);
  }
};

// Every piece of both bodies: the vertex count is the number of distinct
// (vertex, texture coordinate) pairs of its corners plus the unused
// source vertices; the indices draw the same triangles; the normals of
// these convex pieces point away from their centre.
TEST(BuiltinModels, EveryPieceBuildsWithItsSeamsSplit) {
  std::vector<int> numbers = {3000, 3002, 3004, 3006};
  for (int n = 3100; n <= 3124; n += 2) numbers.push_back(n);
  for (int n : numbers) {
    loaded_piece p(n);
    const builtin_piece_source& s = p.source;
    ASSERT_GT(s.vertex_count, 0u) << n;
    ASSERT_EQ(s.corner_count % 3, 0u) << n;
    std::set<std::array<uint32_t, 3>> pairs;
    std::set<uint32_t> used;
    for (uint32_t c = 0; c < s.corner_count; ++c) {
      const uint8_t* e = s.corners.data() + 12 * c;
      uint32_t i = load_u32(e);
      ASSERT_LT(i, s.vertex_count);
      used.insert(i);
      std::array<uint32_t, 3> k{i};
      std::memcpy(k.data() + 1, e + 4, 8);
      pairs.insert(k);
    }
    std::vector<uint32_t> indices;
    std::vector<skinned_vertex> v;
    ASSERT_EQ(build_indexed_skinned_mesh(indices, v, s), 0) << n;
    EXPECT_EQ(v.size(), pairs.size() + (s.vertex_count - used.size())) << n;
    ASSERT_EQ(indices.size(), s.corner_count);
    vector3 centre{0, 0, 0};
    for (uint32_t i = 0; i < s.vertex_count; ++i) {
      centre.x += load_f32(s.vertices.data() + 32 * i) / float(s.vertex_count);
      centre.y += load_f32(s.vertices.data() + 32 * i + 4) / float(s.vertex_count);
      centre.z += load_f32(s.vertices.data() + 32 * i + 8) / float(s.vertex_count);
    }
    for (uint32_t c = 0; c < s.corner_count; ++c) {
      const uint8_t* e = s.corners.data() + 12 * c;
      const skinned_vertex& d = v[indices[c]];
      ASSERT_EQ(std::memcmp(d.position, s.vertices.data() + 32 * load_u32(e), 12), 0);
      ASSERT_EQ(std::memcmp(d.texture, e + 4, 8), 0);
      ASSERT_EQ(d.weights[0], 1.0f);
      float out = (d.position[0] - centre.x) * d.normal[0] +
                  (d.position[1] - centre.y) * d.normal[1] +
                  (d.position[2] - centre.z) * d.normal[2];
      EXPECT_GT(out, 0) << "piece " << n << " corner " << c;
    }
  }
}

TEST(BuiltinModels, SkeletonsConvertAndPiecesNameTheirJoints) {
  struct {
    int skeleton;
    uint32_t bones;
    int first_piece, pieces;
  } models[] = {{3050, 4, 3000, 4}, {3150, 14, 3100, 13}};
  for (const auto& m : models) {
    std::vector<uint8_t> bytes(BUILTIN_SKELETON_CAPACITY);
    uint32_t count = 0;
    int produced = load_resource_converted(m.skeleton, count, bytes);
    ASSERT_EQ(produced, int(count * 72)) << m.skeleton;
    EXPECT_EQ(count, m.bones);
    mesh_skeleton k;
    ASSERT_EQ(convert_builtin_skeleton(std::span(bytes).first(size_t(produced)), count, k), 0);
    std::set<uint32_t> joints;
    for (uint32_t b = 0; b < count; ++b) joints.insert(k.bones[b].joint_id);
    for (int p = 0; p < m.pieces; ++p) {
      loaded_piece piece(m.first_piece + 2 * p);
      for (uint32_t i = 0; i < piece.source.vertex_count; ++i) {
        ASSERT_EQ(joints.count(piece.source.vertices[32 * i + 12]), 1u) << m.first_piece + 2 * p;
      }
    }
  }
}

}  // namespace

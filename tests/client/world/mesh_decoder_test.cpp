// The drawing decoder on hand-built containers: exact vertex arrays, the
// area-edge rule, generated and stored texture pairs, materials in order,
// smoothing on a cube, a cylinder and a hinge, skinned vertices with their
// skeleton, and every malformed container refused without a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <type_traits>
#include <vector>

#include "client/world/drawn_mesh.h"
#include "client/world/mesh_smoothing.h"
#include "mesh_builder.h"

namespace {

using ring = mesh_builder::ring;

// Orders a ring so that its right-hand normal points along `outward`.
ring outward(ring r, const std::vector<std::array<double, 3>>& p, std::array<double, 3> outward) {
  auto d = [&](int i, int k) { return p[r[i]][k] - p[r[0]][k]; };
  double n[3] = {d(1, 1) * d(2, 2) - d(1, 2) * d(2, 1), d(1, 2) * d(2, 0) - d(1, 0) * d(2, 2),
                 d(1, 0) * d(2, 1) - d(1, 1) * d(2, 0)};
  if (n[0] * outward[0] + n[1] * outward[1] + n[2] * outward[2] < 0) std::reverse(r.begin(), r.end());
  return r;
}

TEST(MeshDecoder, QuadDecodesToExactStaticVertices) {
  mesh_builder b;
  const int16_t X = 32767;
  b.vertices_16 = {{0, X, 0}, {0, X, X}, {X, X, X}, {X, X, 0}};
  b.parts.resize(1);
  std::memset(b.parts[0].signature, 0x5A, 16);
  b.parts[0].polygons = {{{0, 1, 2, 3}}};
  b.option = 0x77;
  drawn_mesh m;
  ASSERT_EQ(0, decode_mesh_for_drawing(b.build(), m));
  EXPECT_EQ(m.skinned, 0);
  EXPECT_EQ(m.option, 0x77);
  ASSERT_EQ(m.vertex_count, 6u);
  ASSERT_EQ(m.static_vertices.size(), 6u);
  EXPECT_TRUE(m.skinned_vertices.empty());
  EXPECT_FALSE(m.skeleton);
  // Ears: (3, 0, 1), then (1, 2, 3). 32767 is 32768 on x and z, not on y.
  const int order[6] = {3, 0, 1, 1, 2, 3};
  const float edge = 32768.0f;
  const float pos[4][3] = {{0, 32767, 0}, {0, 32767, edge}, {edge, 32767, edge}, {edge, 32767, 0}};
  const float inverse = 1.0f / 3276700.0f;
  for (int i = 0; i < 6; ++i) {
    const static_vertex& v = m.static_vertices[i];
    const std::array<int16_t, 3>& s = b.vertices_16[order[i]];
    for (int k = 0; k < 3; ++k) EXPECT_EQ(v.position[k], pos[order[i]][k]) << i << k;
    EXPECT_EQ(v.normal[0], 0.0f);
    EXPECT_EQ(v.normal[1], 1.0f);
    EXPECT_EQ(v.normal[2], 0.0f);
    EXPECT_EQ(v.tangent[0], 1.0f);
    EXPECT_EQ(v.tangent[1], 0.0f);
    EXPECT_EQ(v.color, 0xFFFFFFFFu);
    EXPECT_EQ(v.texture[0], float(s[0] * 100) * inverse) << i;
    EXPECT_EQ(v.texture[1], 1.0f - float(s[2] * 100) * inverse) << i;
  }
  const mesh_part_record& p = m.parts[0];
  EXPECT_EQ(p.index_count, 6u);
  EXPECT_EQ(p.first_vertex, 0u);
  EXPECT_EQ(p.color[3], 1.0f);
  EXPECT_EQ(p.texture_scale, 14);  // 327.67 m over one repeat of 100: 2^14 < 32767 mm
  EXPECT_FLOAT_EQ(p.radius, 32767.0f * std::sqrt(3.0f));
  EXPECT_EQ(p.box_max.x, 32767.0f);  // bounds of the stored positions
  EXPECT_EQ(p.box_min.y, 32767.0f);
  EXPECT_EQ(m.part_textures[0].signature[0][15], 0x5A);
  EXPECT_EQ(m.part_textures[0].signature[1][0], 0);
}

TEST(MeshDecoder, StoredTexturePairsAndOtherTextureSections) {
  mesh_builder b;
  b.version = 1;
  b.vertices_32 = {{0, 0, 0}, {0, 0, 1000}, {1000, 0, 0}, {0, 500, 0}};
  b.parts.resize(2);
  b.parts[0].polygons = {{{0, 1, 2}}};
  b.parts[1].polygons = {{{0, 3, 1}}};
  b.texture_pairs[1] = {{0.25f, 0.5f}, {0.75f, 0.125f}, {2, 3}};  // the second polygon only
  b.second_textures = {std::vector<uint8_t>(20, 0x11), std::vector<uint8_t>(20, 0x22)};
  b.third_records = {std::vector<uint8_t>(64, 0x33), std::vector<uint8_t>(64, 0x44)};
  drawn_mesh m;
  ASSERT_EQ(0, decode_mesh_for_drawing(b.build(), m));
  ASSERT_EQ(m.vertex_count, 6u);
  EXPECT_EQ(m.parts[1].first_vertex, 3u);
  // The one triangle comes out in stored order, each corner with its pair.
  EXPECT_EQ(m.static_vertices[3].texture[0], 0.25f);
  EXPECT_EQ(m.static_vertices[4].texture[1], 0.125f);
  EXPECT_EQ(m.static_vertices[5].texture[0], 2.0f);
  EXPECT_EQ(m.static_vertices[4].position[1], 5.0f);  // hundredths to millimetres
  EXPECT_EQ(m.part_textures[1].signature[1][0], 0x22);
  EXPECT_EQ(m.part_textures[0].signature[2][0], 0x33);
}

TEST(MeshDecoder, GlossTable) {
  const struct {
    uint8_t flags;
    float gloss_1, gloss_2;
  } rows[] = {{0x0D, 0.4f, 0}, {0x18, 0, 0}, {0x01, 0.1f, 0}, {0x12, 0.6f, 0.5f},
              {0x1F, 0.9f, 1.0f}, {0xC0, 0, 0}};
  for (const auto& r : rows) {
    float g2 = -1, g1 = -1;
    material_gloss_params(r.flags, g2, g1);
    EXPECT_EQ(g1, r.gloss_1) << int(r.flags);
    EXPECT_EQ(g2, r.gloss_2) << int(r.flags);
  }
}

TEST(MeshDecoder, MaterialsApplyInOrderAndEmptyPartsKeepDefaults) {
  mesh_builder b;
  b.version = 1;
  b.vertices_32 = {{0, 0, 0}, {0, 0, 1000}, {1000, 0, 0}};
  b.parts.resize(4);
  b.parts[0].polygons = {{{0, 1, 2}}};
  b.parts[1].polygons = {{{0, 1, 2}}};
  b.parts[3].polygons = {{{0, 1, 2}}};  // part 2 has none
  for (uint16_t part : {0, 1, 2}) {
    auto r = material_record(MESH_MATERIAL_10_SIZE, part);
    for (int k = 2; k < 9; ++k) r[k] = uint8_t(255 - 30 * (8 - k));
    r[9] = 0xCD;
    b.materials_10.push_back(r);
  }
  for (uint16_t part : {1, 2}) {
    auto r = material_record(MESH_MATERIAL_43_SIZE, part);
    for (int k = 0; k < 7; ++k) store_f32(&r[2 + 4 * k], 0.5f + k);
    r[30] = 0x4F;
    store_f32(&r[31], 7.5f);
    store_f32(&r[35], 8.5f);
    store_f32(&r[39], 9.5f);
    b.materials_43.push_back(r);
  }
  {
    auto r = material_record(MESH_MATERIAL_71_SIZE, 2);
    for (int k = 0; k < 7; ++k) store_f32(&r[2 + 4 * k], 0.25f * k);
    r[30] = 0xF6;
    store_u32(&r[31], 0x12345678);
    store_f32(&r[35], 1.5f);
    store_f32(&r[39], 2.5f);
    store_f32(&r[43], 3.5f);
    b.materials_71.push_back(r);
  }
  drawn_mesh m;
  ASSERT_EQ(0, decode_mesh_for_drawing(b.build(), m));
  const mesh_part_record& p0 = m.parts[0];
  EXPECT_EQ(p0.color[0], float(75.0L * (1.0 / 255.0)));
  EXPECT_EQ(p0.emissive[2], 1.0f);
  EXPECT_EQ(p0.light_flags, 0xC0u);
  EXPECT_EQ(p0.gloss_1, 0.4f);
  EXPECT_EQ(p0.gloss_2, 0.0f);
  const mesh_part_record& p1 = m.parts[1];  // 43 over 10
  EXPECT_EQ(p1.color[0], 0.5f);
  EXPECT_EQ(p1.emissive[2], 6.5f);
  EXPECT_EQ(p1.light_flags, 0x40u);
  EXPECT_EQ(p1.gloss_2, 7.5f);
  EXPECT_EQ(p1.gloss_1, 8.5f);
  EXPECT_EQ(p1.fourth_factor, 9.5f);
  EXPECT_EQ(p1.signed_byte, 0);
  const mesh_part_record& p2 = m.parts[2];  // 71 over 43 over 10, and no polygons
  EXPECT_EQ(p2.color[1], 0.25f);
  EXPECT_EQ(p2.signed_byte, -10);
  EXPECT_EQ(p2.light_flags, 0x12345678u);
  EXPECT_EQ(p2.gloss_2, 1.5f);
  EXPECT_EQ(p2.fourth_factor, 3.5f);
  EXPECT_EQ(p2.index_count, 0u);
  EXPECT_EQ(p2.first_vertex, m.parts[3].first_vertex);
  EXPECT_EQ(p2.radius, 0.0f);
  EXPECT_EQ(p2.box_max.x, 0.0f);
  EXPECT_EQ(m.parts[3].color[0], 1.0f);  // defaults
}

std::vector<std::array<double, 3>> to_double(const std::vector<std::array<int16_t, 3>>& v) {
  std::vector<std::array<double, 3>> d;
  for (auto& p : v) d.push_back({double(p[0]), double(p[1]), double(p[2])});
  return d;
}

TEST(MeshDecoder, CubeStaysFlat) {
  mesh_builder b;
  for (int i = 0; i < 8; ++i) {
    b.vertices_16.push_back(
        {int16_t(i & 1 ? 100 : -100), int16_t(i & 2 ? 100 : -100), int16_t(i & 4 ? 100 : -100)});
  }
  auto p = to_double(b.vertices_16);
  b.parts.resize(1);
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      int a = (axis + 1) % 3, c = (axis + 2) % 3;
      ring r;
      for (int corner : {0, 1, 3, 2}) {
        int index = (side << axis) | ((corner & 1) << a) | ((corner >> 1 & 1) << c);
        r.push_back(uint32_t(index));
      }
      std::array<double, 3> out{0, 0, 0};
      out[axis] = side ? 1 : -1;
      b.parts[0].polygons.push_back({outward(r, p, out)});
    }
  }
  drawn_mesh m;
  ASSERT_EQ(0, decode_mesh_for_drawing(b.build(), m));
  ASSERT_EQ(m.vertex_count, 36u);
  for (uint32_t i = 0; i < 36; ++i) {
    const static_vertex& v = m.static_vertices[i];
    int axes = 0;
    for (int k = 0; k < 3; ++k) {
      if (v.normal[k] != 0) {
        ++axes;
        // Outward, as the stored winding says.
        EXPECT_EQ(v.normal[k], v.position[k] > 0 ? 1.0f : -1.0f) << i;
      }
    }
    EXPECT_EQ(axes, 1) << i;  // a face normal, not a corner average
  }
}

TEST(MeshDecoder, TwelveSegmentCylinderSideIsSmooth) {
  mesh_builder b;
  const int n = 12;
  for (int i = 0; i < n; ++i) {
    double a = 2 * M_PI * i / n;
    int16_t x = int16_t(std::lround(1000 * std::cos(a))), z = int16_t(std::lround(1000 * std::sin(a)));
    b.vertices_16.push_back({x, 0, z});
    b.vertices_16.push_back({x, 800, z});
  }
  auto p = to_double(b.vertices_16);
  b.parts.resize(1);
  for (int i = 0; i < n; ++i) {
    int j = (i + 1) % n;
    ring r{uint32_t(2 * i), uint32_t(2 * j), uint32_t(2 * j + 1), uint32_t(2 * i + 1)};
    double a = 2 * M_PI * (i + 0.5) / n;
    b.parts[0].polygons.push_back({outward(r, p, {std::cos(a), 0, std::sin(a)})});
  }
  ring bottom, top;
  for (int i = 0; i < n; ++i) bottom.push_back(2 * i), top.push_back(2 * i + 1);
  b.parts[0].polygons.push_back({outward(bottom, p, {0, -1, 0})});
  b.parts[0].polygons.push_back({outward(top, p, {0, 1, 0})});
  drawn_mesh m;
  ASSERT_EQ(0, decode_mesh_for_drawing(b.build(), m));
  ASSERT_EQ(m.vertex_count, 3u * (2 * n + 2 * (n - 2)));
  int side = 0, cap = 0;
  for (uint32_t i = 0; i < m.vertex_count; ++i) {
    const static_vertex& v = m.static_vertices[i];
    if (i < 6u * n) {
      // Side triangles first. Smoothed, a side vertex's normal lies between
      // the two faces' (15 degrees either way of the radial direction, so a
      // flat one would have a dot of 0.966 with it): the sum of the corners'
      // normals, a face with two corners there counting twice.
      double r = std::hypot(v.position[0], v.position[2]);
      double radial = (v.normal[0] * v.position[0] + v.normal[2] * v.position[2]) / r;
      EXPECT_GT(radial, 0.99) << i;
      EXPECT_NEAR(v.normal[1], 0, 1e-6) << i;
      // One normal per position.
      for (uint32_t j = 0; j < 6u * n; ++j) {
        const static_vertex& w = m.static_vertices[j];
        if (std::memcmp(w.position, v.position, 12) == 0) {
          EXPECT_EQ(0, std::memcmp(w.normal, v.normal, 12)) << i << " " << j;
        }
      }
      ++side;
    } else {  // the caps stay flat
      EXPECT_EQ(v.normal[1], v.position[1] > 0 ? 1.0f : -1.0f) << i;
      ++cap;
    }
  }
  EXPECT_EQ(side, 6 * n);
  EXPECT_EQ(cap, 6 * (n - 2));
}

// Two faces meeting at 60 degrees along x = 0.
mesh_builder hinge(bool skinned) {
  mesh_builder b;
  b.version = 1;
  std::vector<std::array<double, 3>> p = {{0, 0, 0}, {0, 0, 100}, {100, 0, 100}, {100, 0, 0},
                                          {-50, -87, 100}, {-50, -87, 0}};
  for (auto& q : p) b.vertices_32.push_back({int32_t(q[0] * 100), int32_t(q[1] * 100), int32_t(q[2] * 100)});
  b.parts.resize(1);
  b.parts[0].polygons = {{outward({0, 1, 2, 3}, p, {0, 1, 0})},
                         {outward({0, 1, 4, 5}, p, {-0.866, 0.5, 0})}};
  if (skinned) {
    for (int v = 0; v < 6; ++v) {
      b.bone_weights.push_back(bone_weight_record({0.5f, 0.25f, 0.25f, 0}, {uint8_t(v), 1, 0, 159}));
    }
    b.bones = {bone_record(7, -1, 1, 2, 3), bone_record(9, 0, 4, 5, 6)};
  }
  return b;
}

TEST(MeshDecoder, SixtyDegreesSmoothOnlyWhenSkinned) {
  drawn_mesh flat, smooth;
  ASSERT_EQ(0, decode_mesh_for_drawing(hinge(false).build(), flat));
  ASSERT_EQ(0, decode_mesh_for_drawing(hinge(true).build(), smooth));
  ASSERT_EQ(flat.vertex_count, 12u);
  ASSERT_EQ(smooth.vertex_count, 12u);
  ASSERT_EQ(smooth.skinned, 1);
  for (uint32_t i = 0; i < 12; ++i) {
    const static_vertex& s = flat.static_vertices[i];
    const skinned_vertex& k = smooth.skinned_vertices[i];
    bool on_hinge = s.position[0] == 0;
    if (i < 6) EXPECT_EQ(s.normal[1], 1.0f) << i;  // static: the first face keeps its own
    if (i >= 6) EXPECT_NEAR(s.normal[1], 0.5f, 3e-3) << i;  // the second face's own
    if (on_hinge) {
      // Skinned: the sum of the corners' normals there, between the faces'.
      EXPECT_GT(k.normal[1], 0.55f) << i;
      EXPECT_LT(k.normal[1], 0.99f) << i;
      EXPECT_LT(k.normal[0], -0.1f) << i;
    } else if (i < 6) {
      EXPECT_EQ(k.normal[1], 1.0f) << i;
    }
  }
}

TEST(MeshDecoder, SkinnedVerticesAndSkeleton) {
  drawn_mesh m;
  ASSERT_EQ(0, decode_mesh_for_drawing(hinge(true).build(), m));
  EXPECT_TRUE(m.static_vertices.empty());
  // Every corner carries its vertex's record: bone 0 is the vertex number.
  for (uint32_t i = 0; i < m.vertex_count; ++i) {
    const skinned_vertex& v = m.skinned_vertices[i];
    EXPECT_EQ(v.weights[0], 0.5f);
    EXPECT_EQ(v.weights[3], 0.0f);
    EXPECT_EQ(v.bones[1], 1);
    EXPECT_EQ(v.bones[3], 159);
    EXPECT_LT(v.bones[0], 6);
  }
  ASSERT_TRUE(m.skeleton);
  EXPECT_EQ(m.skeleton->bone_count, 2u);
  EXPECT_EQ(m.skeleton->bones[0].joint_id, 7u);
  EXPECT_EQ(m.skeleton->bones[0].parent, -1);
  EXPECT_EQ(m.skeleton->bones[1].parent, 0);
  // Bind: identity with the stored floats reversed and negated as translation.
  const matrix4& bind = m.skeleton->bones[1].bind;
  EXPECT_EQ(bind.m[3][0], -6.0f);
  EXPECT_EQ(bind.m[3][1], -5.0f);
  EXPECT_EQ(bind.m[3][2], -4.0f);
  EXPECT_EQ(bind.m[0][0], 1.0f);
  // Offsets: the inverse bind, times the parent's bind.
  EXPECT_EQ(m.skeleton->offsets[0].m[3][0], 3.0f);
  EXPECT_EQ(m.skeleton->offsets[0].m[3][2], 1.0f);
  EXPECT_EQ(m.skeleton->offsets[1].m[3][0], 3.0f);
  EXPECT_EQ(m.skeleton->offsets[1].m[3][1], 3.0f);
  EXPECT_EQ(m.skeleton->offsets[1].m[3][2], 3.0f);
  EXPECT_EQ(m.skeleton->bones[2].joint_id, 0u);  // beyond the count: zero

  mesh_builder no_bones = hinge(true);
  no_bones.bones.clear();
  ASSERT_EQ(0, decode_mesh_for_drawing(no_bones.build(), m));
  EXPECT_EQ(m.skinned, 1);
  EXPECT_FALSE(m.skeleton);
}

TEST(MeshDecoder, LongMergedRingFaceIsSkipped) {
  // 64 + 16 holes of 64 points: the merged ring would pass 512 entries.
  mesh_builder b;
  b.version = 1;
  mesh_builder::polygon g;
  auto circle = [&](double cx, double cz, double r) {
    ring out;
    for (int i = 0; i < 64; ++i) {
      double a = -2 * M_PI * i / 64;
      out.push_back(uint32_t(b.vertices_32.size()));
      b.vertices_32.push_back({int32_t(cx + r * std::cos(a)), 0, int32_t(cz + r * std::sin(a))});
    }
    return out;
  };
  g.push_back(circle(0, 0, 1e6));
  for (int h = 0; h < 16; ++h) g.push_back(circle(-6e5 + (h % 4) * 4e5, -6e5 + (h / 4) * 4e5, 1e5));
  b.parts.resize(1);
  b.parts[0].polygons = {g, {{0, 1, 2}}};
  drawn_mesh m;
  ASSERT_EQ(0, decode_mesh_for_drawing(b.build(), m));
  EXPECT_EQ(m.vertex_count, 3u);  // only the small triangle
  EXPECT_EQ(m.parts[0].index_count, 3u);
  // The array keeps the room the container could fill, zero past the last
  // triangle, also where it grows over memory an earlier mesh dirtied.
  for (int round = 0; round < 3; ++round) {
    ASSERT_GT(m.static_vertices.size(), m.vertex_count);
    const auto* bytes = reinterpret_cast<const uint8_t*>(m.static_vertices.data() + m.vertex_count);
    size_t rest = (m.static_vertices.size() - m.vertex_count) * sizeof(static_vertex);
    EXPECT_EQ(std::count(bytes, bytes + rest, 0), ptrdiff_t(rest)) << round;
    std::memset(m.static_vertices.data(), 0xA5, m.static_vertices.size() * sizeof(static_vertex));
    m = drawn_mesh{};
    ASSERT_EQ(0, decode_mesh_for_drawing(b.build(), m));
  }
}

TEST(DrawnMesh, VertexArraysGrowUnfilledAndFillByValue) {
  vertex_array<static_vertex> v(4);
  const static_vertex* storage = v.data();
  std::memset(v.data(), 0xA5, 4 * sizeof(static_vertex));
  v.resize(1);
  v.resize(4);  // within its capacity: the same storage, not zeroed again
  ASSERT_EQ(v.data(), storage);
  const auto* bytes = reinterpret_cast<const uint8_t*>(v.data());
  EXPECT_EQ(std::count(bytes, bytes + 4 * sizeof(static_vertex), 0xA5), ptrdiff_t(4 * sizeof(static_vertex)));
  static_vertex one{};
  one.position[1] = 2.5f;
  v.resize(9, one);
  for (size_t i = 4; i < 9; ++i) EXPECT_EQ(0, std::memcmp(&v[i], &one, sizeof one)) << i;
  v.push_back(one);
  EXPECT_EQ(0, std::memcmp(&v[9], &one, sizeof one));
}

TEST(MeshDecoder, MalformedContainersAreRefused) {
  std::vector<std::vector<uint8_t>> bad;
  auto base = [] {
    mesh_builder b;
    b.vertices_16 = {{0, 0, 0}, {0, 0, 10}, {10, 0, 0}};
    b.parts.resize(1);
    b.parts[0].polygons = {{{0, 1, 2}}};
    return b;
  };
  std::vector<uint8_t> good = base().build();
  {
    drawn_mesh m;
    ASSERT_EQ(0, decode_mesh_for_drawing(good, m));
  }
  bad.push_back({good.begin(), good.end() - 1});  // sections past the length
  bad.push_back({good.begin(), good.begin() + 56});
  {
    auto v = good;
    v[0] = 2;  // version
    bad.push_back(v);
  }
  {
    auto v = good;
    v[MESH_HEADER_SIZE + 19] = 17;  // 18 rings
    bad.push_back(v);
  }
  {
    auto v = good;
    v[MESH_HEADER_SIZE + 20] = 65;  // a ring of 65 points
    bad.push_back(v);
  }
  {
    auto v = good;
    v[MESH_HEADER_SIZE + 20] = 1;  // a ring of one point
    bad.push_back(v);
  }
  {
    auto v = good;
    store_u16(&v[MESH_HEADER_SIZE + 21 + 2], 3);  // vertex index 3 of 3 vertices
    bad.push_back(v);
  }
  {
    mesh_builder b = base();
    b.parts[0].polygons.push_back({{0, 1, 2}});
    auto v = b.build();
    store_u32(&v[17], 1);  // parts name two polygons, the header one
    bad.push_back(v);
  }
  {
    mesh_builder b = base();
    b.vertices_32 = {{1, 2, 3}};  // both vertex kinds
    bad.push_back(b.build());
  }
  {
    mesh_builder b = base();
    b.materials_10.push_back(material_record(MESH_MATERIAL_10_SIZE, 1));  // part 1 of 1
    bad.push_back(b.build());
  }
  {
    mesh_builder b = base();
    b.bone_weights = {bone_weight_record({1, 0, 0, 0}, {0, 0, 0, 0})};  // 1 of 3 vertices
    bad.push_back(b.build());
  }
  mesh_builder skinned = hinge(true);
  {
    mesh_builder b = skinned;
    b.bone_weights[2][17] = 160;  // a bone index past 159
    bad.push_back(b.build());
  }
  {
    mesh_builder b = skinned;
    store_f32(&b.bone_weights[1][0], NAN);
    bad.push_back(b.build());
  }
  {
    mesh_builder b = skinned;
    b.bones[1][1] = 2;  // parent past the bones
    bad.push_back(b.build());
  }
  {
    mesh_builder b = skinned;
    b.bones[1][1] = uint8_t(-2);
    bad.push_back(b.build());
  }
  {
    mesh_builder b = skinned;
    b.bones[0][0] = 200;  // joint id
    bad.push_back(b.build());
  }
  {
    mesh_builder b = skinned;
    b.bones.assign(161, bone_record(1, -1, 0, 0, 0));  // more than 160 bones
    bad.push_back(b.build());
  }
  {
    mesh_builder b = base();
    b.texture_pairs[0] = {{0, 0}, {1, 1}};  // two pairs for three points
    auto v = b.build();
    bad.push_back(v);
  }
  for (size_t i = 0; i < bad.size(); ++i) {
    drawn_mesh m;
    m.vertex_count = 9;
    EXPECT_EQ(MESH_CONTAINER_INVALID, decode_mesh_for_drawing(bad[i], m)) << i;
    EXPECT_EQ(m.vertex_count, 0u) << i;
    EXPECT_TRUE(m.parts.empty()) << i;
  }
}

TEST(MeshNormals, ChainedNormalsFormOneGroup) {
  // 80 degrees between the first and the third, 40 from each to the second.
  std::vector<static_vertex> v(3);
  const double angles[3] = {0, 40, 80};
  for (int i = 0; i < 3; ++i) {
    double a = angles[i] * M_PI / 180;
    v[i] = {};
    v[i].position[1] = 5;
    v[i].normal[0] = float(std::cos(a));
    v[i].normal[1] = float(std::sin(a));
    v[i].tangent[2] = 1;
  }
  smooth_static_normals(v, 0, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(v[i].normal[0], std::cos(40 * M_PI / 180), 1e-6) << i;
    EXPECT_NEAR(v[i].normal[1], std::sin(40 * M_PI / 180), 1e-6) << i;
    EXPECT_EQ(v[i].tangent[2], 1.0f);
  }
  // Outside the range [first, end) nothing moves.
  std::vector<static_vertex> w = v;
  w[2].normal[0] = 0, w[2].normal[1] = 1;
  smooth_static_normals(w, 0, 2);
  EXPECT_EQ(w[2].normal[0], 0.0f);
}

// count vertices at places[0..place_count) numbered by position bits, their
// normals mostly one direction with jitter, sometimes anything, now and
// then NaN or -0, tangents sometimes zero. The number of positions.
template <typename vertex>
size_t smoothing_case(std::mt19937_64& rng, size_t count, size_t place_count,
                      std::vector<vertex>& v, std::vector<uint32_t>& ids) {
  const float places[] = {0.0f, -0.0f, 1.5f, 100.0f, -3.25f};
  v.assign(count, vertex{});
  ids.assign(count, 0);
  std::map<std::array<uint32_t, 3>, uint32_t> numbers;
  for (size_t i = 0; i < count; ++i) {
    for (int k = 0; k < 3; ++k) v[i].position[k] = places[rng() % place_count];
    for (int k = 0; k < 3; ++k) {
      float jitter = float(int(rng() % 2001) - 1000) / 2000.0f;
      v[i].normal[k] = rng() % 5 == 0 ? jitter * 2 : (k == 1 ? 1.0f : 0.0f) + jitter * 0.7f;
      v[i].tangent[k] = rng() % 7 == 0 ? 0.0f : float(int(rng() % 21) - 10) / 10.0f;
    }
    if (rng() % 50 == 0) v[i].normal[rng() % 3] = std::nanf("");
    if (rng() % 50 == 0) v[i].normal[rng() % 3] = -0.0f;
    std::array<uint32_t, 3> key;
    std::memcpy(key.data(), v[i].position, 12);
    ids[i] = numbers.emplace(key, uint32_t(numbers.size())).first->second;
  }
  return numbers.size();
}

// Smoothing by position numbers gives the bits of smoothing by position
// bits, also part after part with one smoothing object, on runs that join
// whole and runs that split (creases, NaN and signed-zero normals, zero
// tangents); +0 and -0 are different positions.
template <typename vertex>
void check_numbered_smoothing(std::mt19937_64& rng) {
  int changed = 0;
  for (int round = 0; round < 400; ++round) {
    size_t count = 1 + rng() % 300;
    std::vector<vertex> v;
    std::vector<uint32_t> ids;
    size_t numbers = smoothing_case(rng, count, round % 2 ? 2 : 5, v, ids);
    size_t first = rng() % count, end = first + rng() % (count - first + 1);
    std::vector<vertex> by_bits = v, by_number = v;
    std::vector<uint32_t> id_runs(numbers, UINT32_MAX);
    if constexpr (std::is_same_v<vertex, static_vertex>) {
      smooth_static_normals(by_bits, first, end);
      smooth_static_normals(by_number, first, end, ids, id_runs);
    } else {
      smooth_skinned_normals(by_bits, first, end);
      smooth_skinned_normals(by_number, first, end, ids, id_runs);
    }
    ASSERT_EQ(0, std::memcmp(by_bits.data(), by_number.data(), count * sizeof(vertex))) << round;
    for (uint32_t r : id_runs) ASSERT_EQ(r, UINT32_MAX);
    changed += std::memcmp(by_bits.data(), v.data(), count * sizeof(vertex)) != 0;
    // One smoothing object over consecutive parts sharing the numbers, as
    // the decoder's parts do, each walked in two stretches: each part as if
    // smoothed alone (nothing of a part's runs is left for the next).
    std::vector<size_t> cuts = {0, rng() % count, rng() % count, count};
    std::sort(cuts.begin(), cuts.end());
    std::vector<vertex> parts_by_bits = v, in_turn = v;
    numbered_smoothing<vertex> smoothing(ids, numbers);
    for (size_t p = 0; p + 1 < cuts.size(); ++p) {
      if constexpr (std::is_same_v<vertex, static_vertex>) {
        smooth_static_normals(parts_by_bits, cuts[p], cuts[p + 1]);
      } else {
        smooth_skinned_normals(parts_by_bits, cuts[p], cuts[p + 1]);
      }
      size_t middle = cuts[p] + (cuts[p + 1] - cuts[p]) / 2;
      smoothing.walk(in_turn, cuts[p], middle);
      smoothing.walk(in_turn, middle, cuts[p + 1]);
      smoothing.finish(in_turn, cuts[p], cuts[p + 1]);
    }
    ASSERT_EQ(0, std::memcmp(parts_by_bits.data(), in_turn.data(), count * sizeof(vertex)))
        << round;
  }
  // Most rounds smooth something: the comparison is not of untouched arrays.
  EXPECT_GT(changed, 200);
}

TEST(MeshNormals, NumberedPositionsSmoothAsPositionBits) {
  std::mt19937_64 rng(9132);
  check_numbered_smoothing<static_vertex>(rng);
  check_numbered_smoothing<skinned_vertex>(rng);
}

TEST(MeshNormals, TangentOfRepeatedTexturePairIsTheRotatedNormal) {
  skinned_vertex t[3] = {};
  for (int k = 0; k < 3; ++k) t[k].normal[0] = 0.6f, t[k].normal[1] = 0.8f;
  t[1].position[0] = 1;
  t[2].position[2] = 1;
  t[1].texture[0] = 1;  // corners 0 and 2 share their pair
  compute_skinned_triangle_tangent(t);
  for (int k = 0; k < 3; ++k) {  // (ny, nz, nx), normalised
    EXPECT_FLOAT_EQ(t[k].tangent[0], 0.8f);
    EXPECT_EQ(t[k].tangent[1], 0.0f);
    EXPECT_FLOAT_EQ(t[k].tangent[2], 0.6f);
  }
}

TEST(MeshNormals, SeamNormals) {
  skinned_vertex v[3] = {};
  const float neck[3] = {31.59f, 1696.14f, -7.25f};
  std::memcpy(v[0].position, neck, 12);
  const float ankle[3] = {6.84f, 143.12f, -114.02f};
  std::memcpy(v[1].position, ankle, 12);
  v[2].position[1] = 152.0f;  // the band's edge is outside it
  for (auto& x : v) x.normal[1] = 1;
  apply_seam_normals(v);
  EXPECT_EQ(v[0].normal[0], 0.9049f);
  EXPECT_EQ(v[0].normal[2], -0.4204f);
  EXPECT_EQ(v[1].normal[2], -0.9817f);
  EXPECT_EQ(v[2].normal[1], 1.0f);
}

}  // namespace

// Tangents of one static triangle with corners (0,0,0), (2,0,0), (0,0,3)
// and the normal (0.6, 0.8, 0): a texture determinant of exactly 0, or NaN
// coordinates, give the normal turned on its axes (ny, nz, nx); a tiny one
// (1e-40, whose reciprocal overflows a float but not a double) still gives
// the u direction; a mirrored u points the tangent back.
TEST(MeshNormals, DegenerateTextureDeterminantsOfTheStaticTangent) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct tangent_case {
    const char* name;
    float uv[3][2];
    float tangent[3];
  } cases[] = {
      {"plain", {{0, 0}, {1, 0}, {0, 1}}, {1, 0, 0}},
      {"mirrored u", {{0, 0}, {-1, 0}, {0, 1}}, {-1, 0, 0}},
      {"along the other edge", {{0, 0}, {0, 1}, {1, 0}}, {0, 0, 1}},
      {"zero determinant", {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.25f, 0.75f}}, {0.8f, 0, 0.6f}},
      {"all corners alike", {{3, 3}, {3, 3}, {3, 3}}, {0.8f, 0, 0.6f}},
      {"tiny determinant", {{0, 0}, {1e-20f, 0}, {0, 1e-20f}}, {1, 0, 0}},
      {"not a number", {{0, 0}, {nan, 0}, {0, 1}}, {0.8f, 0, 0.6f}},
  };
  for (const tangent_case& c : cases) {
    static_vertex t[3] = {};
    for (int k = 0; k < 3; ++k) {
      t[k].normal[0] = 0.6f, t[k].normal[1] = 0.8f;
      t[k].texture[0] = c.uv[k][0], t[k].texture[1] = c.uv[k][1];
    }
    t[1].position[0] = 2;
    t[2].position[2] = 3;
    compute_triangle_tangent(t);
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(t[k].tangent[i], c.tangent[i], 1e-6) << c.name << " corner " << k << " " << i;
      }
    }
  }
}

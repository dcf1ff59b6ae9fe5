// A mesh's placement in its object's area and the box of its vertices there,
// against Eigen's quaternion rotations of the same stored rotations.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <vector>

#include "core/little_endian.h"
#include "scene/mesh_placement.h"
#include "scene/quaternions.h"
#include "tests/world/mesh_builder.h"

namespace {

// 14 stored bytes: x, y, z and the packed rotation of the Euler angles.
std::array<uint8_t, stored_placement_size> placement(int32_t x, int32_t y, int32_t z, double yaw,
                                                     double pitch, double roll) {
  std::array<uint8_t, stored_placement_size> p{};
  store_u16(p.data(), uint16_t(x));
  store_u16(p.data() + 2, uint16_t(y));
  store_u16(p.data() + 4, uint16_t(z));
  quaternion q;
  quaternion_from_euler(yaw, pitch, roll, q);
  uint64_t code;
  quaternion_compress(q, code);
  store_u64(p.data() + 6, code);
  return p;
}

Eigen::Quaterniond stored_rotation(const std::array<uint8_t, stored_placement_size>& p) {
  quaternion q;
  unpack_rotation(load_u64(p.data() + 6), q);
  return Eigen::Quaterniond(q.w, q.x, q.y, q.z);
}

// Where a point of the mesh lands: the mesh's frame inside the object's.
Eigen::Vector3d oracle(const std::array<uint8_t, stored_placement_size>& object,
                       const std::array<uint8_t, stored_placement_size>& mesh, const Eigen::Vector3d& v) {
  Eigen::Vector3d object_origin(load_u16(object.data()), load_u16(object.data() + 2),
                                load_u16(object.data() + 4));
  Eigen::Vector3d mesh_offset(load_i16(mesh.data()), load_i16(mesh.data() + 2), load_i16(mesh.data() + 4));
  return stored_rotation(object) * (stored_rotation(mesh) * v + mesh_offset) + object_origin;
}

TEST(MeshPlacement, MeshOffsetTurnsWithTheObjectAndRotationsCompose) {
  const struct {
    std::array<int32_t, 3> object, mesh;
    std::array<double, 3> object_angles, mesh_angles;
  } cases[] = {
      {{1000, 2000, 3000}, {-100, 50, 200}, {0, 0, 0}, {0, 0, 0}},
      {{30000, 500, 40000}, {1000, 0, 0}, {1.5707963267948966, 0, 0}, {0, 0, 0}},
      {{65535, 65535, 0}, {-32768, 32767, -5}, {0.3, -0.7, 2.1}, {-1.2, 0.4, 0.25}},
      {{12345, 0, 54321}, {700, -300, 20}, {-2.9, 1.1, 0.05}, {3.0, -1.4, -0.6}},
  };
  for (const auto& c : cases) {
    auto object = placement(c.object[0], c.object[1], c.object[2], c.object_angles[0], c.object_angles[1],
                            c.object_angles[2]);
    auto mesh = placement(c.mesh[0], c.mesh[1], c.mesh[2], c.mesh_angles[0], c.mesh_angles[1],
                          c.mesh_angles[2]);
    rigid_transform p;
    mesh_world_placement(p, object.data(), mesh.data());
    Eigen::Vector3d origin = oracle(object, mesh, Eigen::Vector3d::Zero());
    EXPECT_NEAR(p.origin.x, origin.x(), 0.02);
    EXPECT_NEAR(p.origin.y, origin.y(), 0.02);
    EXPECT_NEAR(p.origin.z, origin.z(), 0.02);
    // The rotation: each unit axis of the mesh lands where the oracle puts it.
    for (int axis = 0; axis < 3; ++axis) {
      Eigen::Vector3d unit = Eigen::Vector3d::Unit(axis);
      Eigen::Vector3d turned = stored_rotation(object) * (stored_rotation(mesh) * unit);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(p.rotation.m[axis][k], turned(k), 1e-5) << axis << k;
    }
  }
}

TEST(MeshPlacement, BoxHoldsEveryVertexOfBothKindsUnderThePlacement) {
  auto object = placement(20000, 1000, 30000, 0.8, 0.2, -0.4);
  auto mesh = placement(150, -20, 75, -0.3, 1.0, 0.1);
  rigid_transform p;
  mesh_world_placement(p, object.data(), mesh.data());
  const std::vector<std::array<int32_t, 3>> vertices = {
      {-500, 0, 250}, {400, 120, -30}, {10, -700, 900}, {32767, -32768, 5}};
  const test_part part{0, {{{0, 1, 2}}, {{1, 2, 3}}}};
  for (bool short_vertices : {true, false}) {
    std::vector<uint8_t> bytes = make_mesh({part}, vertices, short_vertices);
    vector3 low, high;
    ASSERT_TRUE(mesh_bounding_box(bytes, p, low, high));
    Eigen::Vector3d lo = Eigen::Vector3d::Constant(1e30), hi = Eigen::Vector3d::Constant(-1e30);
    for (const auto& v : vertices) {
      // Short vertices are millimetres, long ones hundredths of one.
      double unit = short_vertices ? 1.0 : 0.01;
      Eigen::Vector3d w = oracle(object, mesh, Eigen::Vector3d(v[0], v[1], v[2]) * unit);
      lo = lo.cwiseMin(w);
      hi = hi.cwiseMax(w);
    }
    const double tolerance = 0.05;
    EXPECT_NEAR(low.x, lo.x(), tolerance);
    EXPECT_NEAR(low.y, lo.y(), tolerance);
    EXPECT_NEAR(low.z, lo.z(), tolerance);
    EXPECT_NEAR(high.x, hi.x(), tolerance);
    EXPECT_NEAR(high.y, hi.y(), tolerance);
    EXPECT_NEAR(high.z, hi.z(), tolerance);
  }
}

TEST(MeshPlacement, BrokenOrEmptyMeshesHaveNoBox) {
  rigid_transform p{{1, 2, 3}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}};
  std::vector<uint8_t> good = make_mesh({test_part{0, {{{0, 1, 2}}}}}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, true);
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  std::vector<uint8_t> no_vertices = make_mesh({}, {}, true);
  std::vector<uint8_t> header_only(20, 0);
  for (const auto* bytes : {&cut, &no_vertices, &header_only}) {
    vector3 low{9, 9, 9}, high{9, 9, 9};
    EXPECT_FALSE(mesh_bounding_box(*bytes, p, low, high));
    EXPECT_EQ(low.x, 0.0f);
    EXPECT_EQ(high.z, 0.0f);
  }
  vector3 low, high;
  ASSERT_TRUE(mesh_bounding_box(good, p, low, high));
  EXPECT_EQ(low.x, 2.0f);
  EXPECT_EQ(high.z, 12.0f);
}

}  // namespace

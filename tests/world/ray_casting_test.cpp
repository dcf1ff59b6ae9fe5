// Rays against the world geometry cache on a scratch database: areas
// loaded one per call with their stored objects, then the swept sphere
// against floors and walls: the nearest contact, misses, back faces,
// objects without geometry, the caster's own object, and an object of a
// neighbouring area reaching into the ray's range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <algorithm>

#include "db/transaction_guard.h"
#include "tests/world/ray_scene.h"
#include "world/ray_casting.h"
#include "world_test_util.h"

namespace {

using namespace ray_scene;

// A ray as the built-in makes it: box around start and end, radius out.
script_ray make_ray(area_key area, double x, double up, double z, double dx, double dy, double dz,
                    double metres, double radius_mm = 1) {
  script_ray r;
  r.area_x = area.x;
  r.area_z = area.y;
  r.start[0] = x;
  r.start[1] = up;
  r.start[2] = z;
  double l = std::sqrt(dx * dx + dy * dy + dz * dz);
  r.direction[0] = dx / l;
  r.direction[1] = dy / l;
  r.direction[2] = dz / l;
  r.radius = radius_mm;
  r.length = metres;
  for (int a = 0; a < 3; ++a) {
    double end = r.start[a] + r.direction[a] * metres * 1000;
    r.box[a] = int32_t(std::floor(std::min(r.start[a], end) - radius_mm - 1));
    r.box[3 + a] = int32_t(std::ceil(std::max(r.start[a], end) + radius_mm + 1));
  }
  r.range[0] = int8_t(std::floor(r.box[0] / 65536.0));
  r.range[1] = int8_t(std::floor(r.box[3] / 65536.0));
  r.range[2] = int8_t(std::floor(r.box[2] / 65536.0));
  r.range[3] = int8_t(std::floor(r.box[5] / 65536.0));
  return r;
}

script_ray_hit cast(const script_ray& r) {
  while (load_ray_cast_area(r, 77)) {
  }
  script_ray_hit h;
  h.distance = r.length;
  cast_ray_on_objects(r, h);
  return h;
}

struct RayCasting : ::testing::Test {
  scratch_server_world w{"ray-casting"};
  db_transaction t;
  void SetUp() override { ASSERT_EQ(t.begin(server_database), 0); }
  void TearDown() override {
    drop_all_cached_areas();
    EXPECT_EQ(t.commit(), 0);
  }
};

TEST_F(RayCasting, LoadsOneAreaPerCallRowByRow) {
  std::vector<uint8_t> floor = stored(floor_mesh());
  put_object(501, {10, 10}, 1, 30000, 1000, 30000, {{floor}});
  script_ray r = make_ray({10, 10}, 30000, 6000, 30000, 0, -1, 0, 10);
  std::vector<area_key> loaded;
  for (uint32_t tick = 1000; tick < 1020 && load_ray_cast_area(r, tick); ++tick) {
    for (int x = 8; x <= 12; ++x)
      for (int z = 8; z <= 12; ++z) {
        area_key a{uint8_t(x), uint8_t(z)};
        if (find_world_hash_index(a) >= 0 &&
            std::find(loaded.begin(), loaded.end(), a) == loaded.end()) {
          loaded.push_back(a);
          EXPECT_EQ(cached_area_last_use(a), tick) << "loaded with the call's tick";
        }
      }
    if (loaded.size() >= 2) EXPECT_EQ(cached_area_last_use(loaded[0]), tick) << "touched again";
  }
  // One below to one above the range in both directions: rows of z first.
  std::vector<area_key> want;
  for (int z = 9; z <= 11; ++z)
    for (int x = 9; x <= 11; ++x) want.push_back({uint8_t(x), uint8_t(z)});
  EXPECT_EQ(loaded, want);
  EXPECT_FALSE(load_ray_cast_area(r, 2000));
  EXPECT_EQ(cached_area_last_use({9, 9}), 2000u) << "every area touched by the next ray";
  EXPECT_EQ(cached_area_last_use({11, 11}), 2000u);
  EXPECT_EQ(cached_area_last_use({12, 12}), 0u);
  const object_cache_slot* slot = cached_object_slot({10, 10}, 1);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->object_id, 501u);
}

TEST_F(RayCasting, NearestFloorFromAboveWithItsMeshFrame) {
  std::vector<uint8_t> floor = stored(floor_mesh());
  // Object 502: mesh 1 at 1 m, mesh 2 at 3 m above the object's 1 m.
  put_object(502, {10, 10}, 1, 30000, 1000, 30000, {{floor, true, 0}, {floor, true, 2000}});
  script_ray_hit h = cast(make_ray({10, 10}, 31000, 6000, 29500, 0, -1, 0, 10));
  ASSERT_TRUE(h.hit);
  EXPECT_NEAR(h.distance, 2.999, 1e-9);
  EXPECT_EQ(h.object_id, 502u);
  EXPECT_EQ(h.mesh_nr, 2);
  EXPECT_NEAR(h.point[0], 31000, 1e-6);
  EXPECT_NEAR(h.point[1], 3000, 1e-6);
  EXPECT_NEAR(h.point[2], 29500, 1e-6);
  EXPECT_NEAR(h.normal[1], 1, 1e-9);
  EXPECT_NEAR(h.mesh_point[0], 1000, 1e-3);
  EXPECT_NEAR(h.mesh_point[1], 0, 1e-3);
  EXPECT_NEAR(h.mesh_point[2], -500, 1e-3);
  // Between the two meshes, looking down: mesh 1.
  h = cast(make_ray({10, 10}, 31000, 2000, 29500, 0, -1, 0, 10));
  ASSERT_TRUE(h.hit);
  EXPECT_EQ(h.mesh_nr, 1);
  EXPECT_NEAR(h.distance, 0.999, 1e-9);
  // Too short to reach it.
  EXPECT_FALSE(cast(make_ray({10, 10}, 31000, 2000, 29500, 0, -1, 0, 0.9)).hit);
  // Upwards from below mesh 1: its back face, then mesh 2's back face.
  EXPECT_FALSE(cast(make_ray({10, 10}, 31000, 500, 29500, 0, 1, 0, 10)).hit);
  // Beside the floor (6 m off the centre).
  EXPECT_FALSE(cast(make_ray({10, 10}, 36500, 6000, 30000, 0, -1, 0, 10)).hit);
}

TEST_F(RayCasting, ObjectsWithoutGeometryAndTheCastersOwn) {
  std::vector<uint8_t> floor = stored(floor_mesh());
  std::vector<uint8_t> skinned =
      stored(make_mesh({{0, {{{0, 1, 2, 3}}}}},
                       {{-5000, 0, -5000}, {-5000, 0, 5000}, {5000, 0, 5000}, {5000, 0, -5000}}, true, 4));
  std::vector<uint8_t> zero(16, 0);
  put_object(510, {10, 10}, 1, 30000, 3000, 30000, {{floor, false}});  // inactive mesh
  put_object(511, {10, 10}, 2, 30000, 2500, 30000, {{skinned}});
  put_object(512, {10, 10}, 3, 30000, 2000, 30000, {{zero}});
  put_object(513, {10, 10}, 4, 30000, 1500, 30000, {{floor}});
  put_object(514, {10, 10}, 5, 30000, 1000, 30000, {{floor}});
  script_ray r = make_ray({10, 10}, 30000, 6000, 30000, 0, -1, 0, 10);
  script_ray_hit h = cast(r);
  ASSERT_TRUE(h.hit);
  EXPECT_EQ(h.object_id, 513u);
  EXPECT_NEAR(h.distance, 4.499, 1e-9);
  r.skip_object = 513;
  h = cast(r);
  ASSERT_TRUE(h.hit);
  EXPECT_EQ(h.object_id, 514u);
  // A limit below the first floor: nothing, and the hit left as it was.
  script_ray_hit limited;
  limited.distance = 4.0;
  cast_ray_on_objects(make_ray({10, 10}, 30000, 6000, 30000, 0, -1, 0, 10), limited);
  EXPECT_FALSE(limited.hit);
  EXPECT_EQ(limited.distance, 4.0);
}

TEST_F(RayCasting, ANeighboursObjectReachingIntoTheRange) {
  std::vector<uint8_t> floor = stored(floor_mesh());
  // Centred 1.5 m west of area (10, 10): it reaches 3.5 m into it.
  put_object(520, {9, 10}, 1, 64036, 1000, 30000, {{floor}});
  script_ray r = make_ray({10, 10}, 2000, 6000, 30000, 0, -1, 0, 10);
  ASSERT_EQ(r.range[0], 0);
  ASSERT_EQ(r.range[1], 0);
  script_ray_hit h = cast(r);
  ASSERT_TRUE(h.hit);
  EXPECT_EQ(h.object_id, 520u);
  EXPECT_NEAR(h.point[0], 2000, 1e-6);
  EXPECT_NEAR(h.mesh_point[0], 2000 + 65536 - 64036, 1e-3);
  // A ray slanting east across the area border hits the same floor once.
  h = cast(make_ray({9, 10}, 64000, 6000, 30000, 1, -1, 0, 10));
  ASSERT_TRUE(h.hit);
  EXPECT_EQ(h.object_id, 520u);
  EXPECT_NEAR(h.distance, std::sqrt(2.0) * 4.999 - 0.0, 2e-3);
}

}  // namespace

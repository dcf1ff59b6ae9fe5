// The picking's ray tests: the triangle test's one- and two-sided edge
// cases, the sphere segment, the ground crossing, the mesh header check,
// stored faces of both vertex kinds and triangulated polygons, and on
// random meshes and rays the nearest face and its distance against
// Embree's rtcIntersect1 (given only the faces that look at the ray, as
// the one-sided search sees them). Then a mesh part picked from another
// area through the cache reader.
#include <gtest/gtest.h>

#include <embree3/rtcore.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <random>
#include <vector>

#include "core/little_endian.h"
#include "editor/mesh_container.h"
#include "scene/picking_tests.h"
#include "scene/quaternions.h"
#include "tests/client/world/mesh_builder.h"

namespace {

picking_ray ray_of(vector3 start, vector3 end) {
  picking_ray r{};
  r.start = start;
  r.end = end;
  vector3 d{end.x - start.x, end.y - start.y, end.z - start.z};
  r.length = vector_length(d);
  normalize_vector_to(d, r.direction);
  return r;
}

// A downward ray onto the triangle (0,0,0) (0,0,10) (10,0,0), which faces up.
const vector3 c0{0, 0, 0}, c1{0, 0, 10}, c2{10, 0, 0};

TEST(RayTriangleTest, EdgeCasesOneAndTwoSided) {
  struct row {
    const char* what;
    picking_ray ray;
    bool one_sided, two_sided;
    float u, v, distance;
  };
  const row rows[] = {
      {"front, inside", ray_of({2, 5, 3}, {2, -5, 3}), true, true, 0.3f, 0.2f, 5},
      {"from behind", ray_of({2, -5, 3}, {2, 5, 3}), false, true, 0.3f, 0.2f, 5},
      {"corner c0", ray_of({0, 5, 0}, {0, -5, 0}), true, true, 0, 0, 5},
      {"beyond the length", ray_of({2, 20, 3}, {2, 10, 3}), false, false, 0, 0, 0},
      {"outside", ray_of({9, 5, 9}, {9, -5, 9}), false, false, 0, 0, 0},
      {"along the plane", ray_of({-5, 0, 3}, {15, 0, 3}), false, false, 0, 0, 0},
  };
  for (const row& r : rows) {
    for (bool two : {false, true}) {
      vector2 uv{7, 7};
      float distance = 7;
      const bool expected = two ? r.two_sided : r.one_sided;
      EXPECT_EQ(ray_triangle_test(c0, c1, c2, r.ray, uv, distance, two), expected)
          << r.what << " two_sided " << two;
      if (expected) {
        // (u, v) weigh c1 and c2: the hit is c0 + u e1 + v e2.
        EXPECT_NEAR(uv.x, r.u, 1e-6) << r.what;
        EXPECT_NEAR(uv.y, r.v, 1e-6) << r.what;
        EXPECT_NEAR(distance, r.distance, 1e-5) << r.what;
      } else {
        EXPECT_EQ(uv.x, 0) << r.what;
        EXPECT_EQ(uv.y, 0) << r.what;
        EXPECT_EQ(distance, 0) << r.what;
      }
    }
  }
}

TEST(RayTriangleTest, TheLengthIsInclusive) {
  vector2 uv;
  float distance;
  picking_ray r = ray_of({2, 5, 3}, {2, -5, 3});
  r.length = 5;
  EXPECT_TRUE(ray_triangle_test(c0, c1, c2, r, uv, distance, false));
  r.length = 4.99f;
  EXPECT_FALSE(ray_triangle_test(c0, c1, c2, r, uv, distance, false));
}

TEST(RayPassesSphere, NearestPointOfTheSegment) {
  const picking_ray r = ray_of({0, 0, 0}, {100, 0, 0});
  // Beside the middle: distance 10.
  EXPECT_TRUE(ray_passes_sphere({50, 10, 0}, 100, r));
  EXPECT_FALSE(ray_passes_sphere({50, 10, 0}, 99, r));
  // Behind the start: measured from the start itself (sqrt(20^2 + 10^2)).
  EXPECT_TRUE(ray_passes_sphere({-20, 10, 0}, 500, r));
  EXPECT_FALSE(ray_passes_sphere({-20, 10, 0}, 499, r));
  // Past the end: from the end.
  EXPECT_TRUE(ray_passes_sphere({130, 0, 0}, 900, r));
  EXPECT_FALSE(ray_passes_sphere({130, 0, 0}, 899, r));
}

world_position reference_at(uint8_t ax, uint8_t az, int8_t level) {
  world_position p{};
  p.area_x = ax;
  p.area_z = az;
  p.level = level;
  return p;
}

TEST(IntersectRayGround, CrossingsAndRefusals) {
  bool ok = true;
  world_position out{};
  // From 1000 above to 1000 below: the midpoint.
  intersect_ray_ground(ray_of({100, 1000, 300}, {300, -1000, 700}), reference_at(4, 9, 0), ok, out);
  ASSERT_TRUE(ok);
  EXPECT_FLOAT_EQ(out.x, 200);
  EXPECT_FLOAT_EQ(out.y, 0);
  EXPECT_FLOAT_EQ(out.z, 500);
  EXPECT_EQ(out.area_x, 4);
  EXPECT_EQ(out.area_z, 9);
  EXPECT_EQ(out.level, 0);
  // Descending but ending above the ground: the extension meets it.
  intersect_ray_ground(ray_of({0, 2000, 0}, {1000, 1000, 0}), reference_at(0, 0, 0), ok, out);
  ASSERT_TRUE(ok);
  EXPECT_FLOAT_EQ(out.x, 2000);
  // Horizontal, rising from above, sinking from below: none, cleared.
  for (picking_ray r : {ray_of({0, 500, 0}, {1000, 500, 0}), ray_of({0, 500, 0}, {0, 800, 10}),
                        ray_of({0, -500, 0}, {0, -800, 10})}) {
    out.x = 7;
    intersect_ray_ground(r, reference_at(0, 0, 0), ok, out);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out.x, 0);
  }
  // One level up: the plane lies 65,536 mm below the ray's frame.
  intersect_ray_ground(ray_of({0, -65036, 0}, {1000, -66036, 0}), reference_at(0, 0, 1), ok, out);
  ASSERT_TRUE(ok);
  EXPECT_FLOAT_EQ(out.x, 500);
  // A crossing past the area's side lands in the next area.
  intersect_ray_ground(ray_of({65000, 100, 10}, {66000, -100, 10}), reference_at(3, 3, 0), ok, out);
  ASSERT_TRUE(ok);
  EXPECT_EQ(out.area_x, 3);
  intersect_ray_ground(ray_of({65500, 100, 10}, {65700, -100, 10}), reference_at(3, 3, 0), ok, out);
  ASSERT_TRUE(ok);
  EXPECT_EQ(out.area_x, 4);
  EXPECT_FLOAT_EQ(out.x, 64);
}

// One triangle facing up at the height y (mm), as int16 or int32 vertices.
std::vector<uint8_t> triangle_mesh(bool short_vertices, int32_t y) {
  mesh_builder b;
  if (short_vertices) {
    b.vertices_16 = {{{0, int16_t(y), 0}}, {{0, int16_t(y), 1000}}, {{1000, int16_t(y), 0}}};
  } else {
    b.vertices_32 = {{{0, y * 100, 0}}, {{0, y * 100, 100000}}, {{100000, y * 100, 0}}};
  }
  b.parts.push_back({});
  b.parts[0].polygons = {{{0, 1, 2}}};
  return b.build();
}

TEST(CheckMeshBlobHeader, LengthVersionAndFaces) {
  std::vector<uint8_t> m = triangle_mesh(true, 0);
  EXPECT_TRUE(check_mesh_blob_header(m.data(), m.size()));
  EXPECT_FALSE(check_mesh_blob_header(m.data(), 56));
  std::vector<uint8_t> v2 = m;
  v2[0] = 2;
  EXPECT_FALSE(check_mesh_blob_header(v2.data(), v2.size()));
  mesh_builder empty;
  empty.parts.push_back({});
  std::vector<uint8_t> e = empty.build();
  EXPECT_FALSE(check_mesh_blob_header(e.data(), e.size()));
}

TEST(PickMeshTriangles, BothVertexKindsAndTheirScale) {
  for (bool short_vertices : {true, false}) {
    const std::vector<uint8_t> m = triangle_mesh(short_vertices, -300);
    float nearest = 0;
    bool hit = false;
    ASSERT_EQ(pick_mesh_triangles(m, ray_of({200, 700, 300}, {200, -5000, 300}), nearest, hit), 0);
    EXPECT_TRUE(hit) << short_vertices;
    EXPECT_NEAR(nearest, 1000, 1e-3) << short_vertices;
    // From below it looks at the back: nothing, and the start distance.
    ASSERT_EQ(pick_mesh_triangles(m, ray_of({200, -700, 300}, {200, 5000, 300}), nearest, hit), 0);
    EXPECT_FALSE(hit);
    EXPECT_EQ(nearest, PICK_DISTANCE_START);
  }
}

TEST(PickMeshTriangles, EqualDistancesKeepTheEarlierFace) {
  mesh_builder b;
  b.vertices_16 = {{{0, 0, 0}}, {{0, 0, 1000}}, {{1000, 0, 0}}, {{0, 0, 0}}, {{0, 0, 1000}},
                   {{1000, 0, 0}}};
  b.parts.resize(2);
  b.parts[0].polygons = {{{0, 1, 2}}};
  b.parts[1].polygons = {{{3, 4, 5}}};
  const std::vector<uint8_t> m = b.build();
  float nearest;
  bool hit;
  uint32_t face = 99;
  ASSERT_EQ(pick_mesh_triangles(m, ray_of({100, 100, 100}, {100, -100, 100}), nearest, hit, &face), 0);
  EXPECT_TRUE(hit);
  EXPECT_EQ(face, 0u);
  // A nearer second face wins.
  b.vertices_16[3][1] = b.vertices_16[4][1] = b.vertices_16[5][1] = 10;
  const std::vector<uint8_t> m2 = b.build();
  ASSERT_EQ(pick_mesh_triangles(m2, ray_of({100, 100, 100}, {100, -100, 100}), nearest, hit, &face), 0);
  EXPECT_EQ(face, 1u);
  EXPECT_NEAR(nearest, 90, 1e-4);
}

TEST(PickMeshTriangles, PolygonsAreTriangulatedWithTheirHoles) {
  // A 4000 mm square facing up with a 2000 mm square hole in its middle
  // (the hole's ring turns the way the outline's does).
  mesh_builder b;
  b.vertices_16 = {{{0, 0, 0}},       {{0, 0, 4000}},    {{4000, 0, 4000}}, {{4000, 0, 0}},
                   {{1000, 0, 1000}}, {{1000, 0, 3000}}, {{3000, 0, 3000}}, {{3000, 0, 1000}}};
  b.parts.push_back({});
  b.parts[0].polygons = {{{0, 1, 2, 3}, {4, 5, 6, 7}}};
  const std::vector<uint8_t> holed = b.build();
  float nearest;
  bool hit;
  ASSERT_EQ(pick_mesh_triangles(holed, ray_of({500, 100, 2000}, {500, -100, 2000}), nearest, hit), 0);
  EXPECT_TRUE(hit);
  EXPECT_NEAR(nearest, 100, 1e-4);
  ASSERT_EQ(pick_mesh_triangles(holed, ray_of({2000, 100, 2000}, {2000, -100, 2000}), nearest, hit), 0);
  EXPECT_FALSE(hit) << "through the hole";
  // The same outline without its hole is hit there, from above only.
  b.parts[0].polygons = {{{0, 1, 2, 3}}};
  const std::vector<uint8_t> plain = b.build();
  ASSERT_EQ(pick_mesh_triangles(plain, ray_of({2000, 100, 2000}, {2000, -100, 2000}), nearest, hit), 0);
  EXPECT_TRUE(hit);
  ASSERT_EQ(pick_mesh_triangles(plain, ray_of({2000, -100, 2000}, {2000, 100, 2000}), nearest, hit), 0);
  EXPECT_FALSE(hit);
}

TEST(PickMeshTriangles, BrokenContainersAreRefused) {
  std::vector<uint8_t> m = triangle_mesh(true, 0);
  float nearest;
  bool hit = true;
  const picking_ray r = ray_of({100, 100, 100}, {100, -100, 100});
  // A point index past the vertices, and a short container.
  std::vector<uint8_t> bad = m;
  const size_t index_at = MESH_HEADER_SIZE + MESH_PART_RECORD_SIZE_0 + 1 + 1;
  store_u16(&bad[index_at], 7);
  EXPECT_EQ(pick_mesh_triangles(bad, r, nearest, hit), -1);
  EXPECT_FALSE(hit);
  EXPECT_EQ(pick_mesh_triangles(std::span(m).first(60), r, nearest, hit), -1);
  // Vertices of both kinds.
  mesh_builder both;
  both.vertices_16 = {{{0, 0, 0}}, {{0, 0, 1000}}, {{1000, 0, 0}}};
  both.vertices_32 = {{{0, 0, 0}}};
  both.parts.push_back({});
  both.parts[0].polygons = {{{0, 1, 2}}};
  EXPECT_EQ(pick_mesh_triangles(both.build(), r, nearest, hit), -1);
}

TEST(PickMeshTriangles, DamagedContainersNeverReachBeyondTheirBytes) {
  // A holed polygon and a triangle, then random bytes changed: each result
  // is a hit, a miss or a refusal, never a read outside the container.
  mesh_builder b;
  b.vertices_16 = {{{0, 0, 0}},       {{0, 0, 4000}},    {{4000, 0, 4000}}, {{4000, 0, 0}},
                   {{1000, 0, 1000}}, {{1000, 0, 3000}}, {{3000, 0, 3000}}, {{3000, 0, 1000}}};
  b.parts.resize(2);
  b.parts[0].polygons = {{{0, 1, 2, 3}, {4, 5, 6, 7}}};
  b.parts[1].polygons = {{{0, 1, 2}}};
  const std::vector<uint8_t> good = b.build();
  std::mt19937 random(57);
  const picking_ray r = ray_of({500, 100, 2000}, {500, -100, 2000});
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> m = good;
    const int changes = 1 + int(random() % 4);
    for (int c = 0; c < changes; ++c) m[random() % m.size()] = uint8_t(random());
    if (round % 7 == 0) m.resize(random() % m.size());
    float nearest;
    bool hit;
    refused += pick_mesh_triangles(m, r, nearest, hit) < 0;
  }
  EXPECT_GT(refused, 0);
}

// ---- Embree as the oracle ----

struct embree_device {
  RTCDevice device = rtcNewDevice(nullptr);
  ~embree_device() { rtcReleaseDevice(device); }
};

// Embree's nearest hit among the faces that look at the ray (their normal
// against its direction): the face number, or -1; its distance.
int embree_nearest(RTCDevice device, const std::vector<std::array<vector3, 3>>& faces,
                   const picking_ray& ray, float& t) {
  std::vector<uint32_t> kept;
  for (uint32_t f = 0; f < faces.size(); ++f) {
    const vector3 &a = faces[f][0], &b = faces[f][1], &c = faces[f][2];
    const double e1[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double e2[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    if (n[0] * ray.direction.x + n[1] * ray.direction.y + n[2] * ray.direction.z < 0) kept.push_back(f);
  }
  RTCScene scene = rtcNewScene(device);
  RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                        3 * sizeof(float), 3 * kept.size() + 1));
  auto* ix = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                            3 * sizeof(uint32_t), kept.size() + 1));
  for (size_t k = 0; k < kept.size(); ++k) {
    for (int c = 0; c < 3; ++c) {
      const vector3& p = faces[kept[k]][c];
      v[9 * k + 3 * c] = p.x;
      v[9 * k + 3 * c + 1] = p.y;
      v[9 * k + 3 * c + 2] = p.z;
      ix[3 * k + c] = uint32_t(3 * k + c);
    }
  }
  // A degenerate spare so that an empty kept list still makes a mesh.
  ix[3 * kept.size()] = ix[3 * kept.size() + 1] = ix[3 * kept.size() + 2] = 0;
  v[9 * kept.size()] = v[9 * kept.size() + 1] = v[9 * kept.size() + 2] = 0;
  rtcCommitGeometry(g);
  rtcAttachGeometry(scene, g);
  rtcReleaseGeometry(g);
  rtcCommitScene(scene);
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRayHit rh{};
  rh.ray.org_x = ray.start.x;
  rh.ray.org_y = ray.start.y;
  rh.ray.org_z = ray.start.z;
  rh.ray.dir_x = ray.direction.x;
  rh.ray.dir_y = ray.direction.y;
  rh.ray.dir_z = ray.direction.z;
  rh.ray.tnear = 0;
  rh.ray.tfar = ray.length;
  rh.ray.mask = 0xFFFFFFFFu;
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(scene, &context, &rh);
  rtcReleaseScene(scene);
  if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID || rh.hit.primID >= kept.size()) return -1;
  t = rh.ray.tfar;
  return int(kept[rh.hit.primID]);
}

TEST(PickMeshTriangles, NearestFaceAgreesWithEmbree) {
#if defined(__SANITIZE_THREAD__)
  // Embree builds on its own uninstrumented worker threads, which the
  // thread sanitizer reports as races; the face search itself has none.
  GTEST_SKIP() << "Embree's worker threads are not instrumented";
#endif
  embree_device embree;
  ASSERT_NE(embree.device, nullptr);
  std::mt19937 random(20261229);
  int hits = 0, rays = 0;
  for (bool short_vertices : {true, false}) {
    for (int round = 0; round < 6; ++round) {
      // Triangles of random corners inside a 10 m cube, each its own polygon.
      std::uniform_int_distribution<int32_t> coordinate(-5000, 5000);
      mesh_builder b;
      std::vector<std::array<vector3, 3>> faces;
      const int n = 150 + 50 * round;
      b.parts.push_back({});
      for (int f = 0; f < n; ++f) {
        std::array<vector3, 3> corners;
        for (int c = 0; c < 3; ++c) {
          std::array<int32_t, 3> mm{coordinate(random), coordinate(random), coordinate(random)};
          int32_t hundredths[3] = {mm[0] * 100, mm[1] * 100, mm[2] * 100};
          if (short_vertices) {
            b.vertices_16.push_back({int16_t(mm[0]), int16_t(mm[1]), int16_t(mm[2])});
          } else {
            // Finer than millimetres where the long form allows it.
            hundredths[0] += int32_t(random() % 100);
            b.vertices_32.push_back({hundredths[0], hundredths[1], hundredths[2]});
          }
          hundredths_to_position(hundredths, corners[c]);
        }
        faces.push_back(corners);
        const uint32_t first = uint32_t(3 * f);
        b.parts[0].polygons.push_back({{first, first + 1, first + 2}});
      }
      const std::vector<uint8_t> m = b.build();
      std::uniform_real_distribution<float> around(-9000, 9000), inside(-4000, 4000);
      for (int k = 0; k < 200; ++k, ++rays) {
        const vector3 start{around(random), around(random), around(random)};
        const vector3 aim{inside(random), inside(random), inside(random)};
        vector3 d{aim.x - start.x, aim.y - start.y, aim.z - start.z};
        normalize_vector_to(d, d);
        const float length = 5000 + float(k % 4) * 5000;
        const picking_ray r =
            ray_of(start, {start.x + d.x * length, start.y + d.y * length, start.z + d.z * length});
        float ours = 0;
        bool hit = false;
        uint32_t face = 0;
        ASSERT_EQ(pick_mesh_triangles(m, r, ours, hit, &face), 0);
        float theirs = 0;
        const int expected = embree_nearest(embree.device, faces, r, theirs);
        ASSERT_EQ(hit, expected >= 0) << "round " << round << " ray " << k;
        if (!hit) continue;
        ++hits;
        EXPECT_NEAR(ours, theirs, 1e-3f * std::max(1.0f, theirs)) << "round " << round << " ray " << k;
        if (int(face) != expected) {
          // Only a tie within rounding may name another face.
          vector2 uv;
          float at = 0;
          ASSERT_TRUE(ray_triangle_test(faces[expected][0], faces[expected][1], faces[expected][2], r,
                                        uv, at, false));
          EXPECT_NEAR(at, ours, 1e-3f * std::max(1.0f, ours));
        }
      }
    }
  }
  EXPECT_GT(hits, rays / 10);  // the rays do meet faces
}

// ---- A mesh part through the cache reader ----

std::map<std::array<uint8_t, 16>, std::vector<uint8_t>>& cached_meshes() {
  static std::map<std::array<uint8_t, 16>, std::vector<uint8_t>> m;
  return m;
}
bool read_cached_mesh(const uint8_t key[16], std::vector<uint8_t>& out) {
  std::array<uint8_t, 16> k;
  std::memcpy(k.data(), key, 16);
  auto found = cached_meshes().find(k);
  if (found == cached_meshes().end()) return false;
  out = found->second;
  return true;
}

void store_placement(uint8_t out[stored_placement_size], int32_t x, int32_t y, int32_t z, double yaw) {
  store_u16(out, uint16_t(x));
  store_u16(out + 2, uint16_t(y));
  store_u16(out + 4, uint16_t(z));
  quaternion q;
  quaternion_from_euler(yaw, 0, 0, q);
  uint64_t code;
  quaternion_compress(q, code);
  store_u64(out + 6, code);
}

TEST(MeshPartTransform, ThePartInsideTheObject) {
  uint8_t object[stored_placement_size], part[stored_placement_size];
  store_placement(object, 1000, 2000, 3000, 0);
  store_placement(part, 10, 20, 30, 0);
  rigid_transform t;
  mesh_part_transform(object, part, t);
  EXPECT_NEAR(t.origin.x, 1010, 1e-3);
  EXPECT_NEAR(t.origin.y, 2020, 1e-3);
  EXPECT_NEAR(t.origin.z, 3030, 1e-3);
  // A quarter turn of the object carries the part's offset round with it.
  store_placement(object, 1000, 2000, 3000, std::numbers::pi / 2);
  mesh_part_transform(object, part, t);
  vector3 placed;
  transform_point_from_frame({0, 0, 0}, t, placed);
  EXPECT_NEAR(std::hypot(placed.x - 1000, placed.z - 3000), std::hypot(10.0, 30.0), 0.05);
  EXPECT_NEAR(placed.y, 2020, 1e-3);
  EXPECT_GT(std::fabs(placed.x - 1010), 1);
}

TEST(PickMeshPartPoint, FromTheNeighbouringArea) {
  set_pick_mesh_reader(read_cached_mesh);
  mesh_part_target target;
  target.area_x = 5;
  target.area_z = 7;
  target.level = 0;
  store_placement(target.object_placement, 1000, 500, 2000, 0);
  store_placement(target.part_placement, 100, 0, 0, 0);
  target.container_key[0] = 0xAB;
  cached_meshes()[{0xAB}] = triangle_mesh(true, 0);  // faces up at the part's y = 0
  // The eye's frame is area (4, 7); the ray runs past its side, over the
  // object in area (5, 7).
  world_position eye = reference_at(4, 7, 0);
  const picking_ray r = ray_of({65536 + 1300, 1500, 2300}, {65536 + 1300, -1500, 2300});
  bool valid = false;
  world_position out{};
  vector3 local{};
  ASSERT_EQ(pick_mesh_part_point(r, eye, target, valid, out, local, 1, 1), 0);
  EXPECT_TRUE(valid);
  EXPECT_EQ(out.area_x, 5);
  EXPECT_EQ(out.area_z, 7);
  EXPECT_NEAR(out.x, 1300, 1e-2);
  EXPECT_NEAR(out.y, 500, 1e-2);
  EXPECT_NEAR(out.z, 2300, 1e-2);
  EXPECT_NEAR(local.x, 200, 1e-2);
  EXPECT_NEAR(local.y, 0, 1e-2);
  EXPECT_NEAR(local.z, 300, 1e-2);
  // The x scale stretches the ray's x in the part's frame.
  ASSERT_EQ(pick_mesh_part_point(r, eye, target, valid, out, local, 2, 1), 0);
  EXPECT_NEAR(local.x, 400, 1e-2);
  EXPECT_NEAR(local.z, 300, 1e-2);
  // Beside the triangle, not cached, or a broken container: -1, cleared.
  const picking_ray beside = ray_of({65536 + 3000, 1500, 4000}, {65536 + 3000, -1500, 4000});
  EXPECT_EQ(pick_mesh_part_point(beside, eye, target, valid, out, local, 1, 1), -1);
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(local.x, 0);
  target.container_key[0] = 0xCD;
  EXPECT_EQ(pick_mesh_part_point(r, eye, target, valid, out, local, 1, 1), -1);
  cached_meshes()[{0xCD}] = std::vector<uint8_t>(40, 0);
  EXPECT_EQ(pick_mesh_part_point(r, eye, target, valid, out, local, 1, 1), -1);
  EXPECT_FALSE(valid);
  set_pick_mesh_reader(nullptr);
}

}  // namespace

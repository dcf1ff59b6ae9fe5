// Triangulation: the chosen plane, the generated texture pairs, the holes'
// bridges and the ear clipper's edge cases, then random faces with holes
// whose triangles must cover exactly the face's area, with CGAL's polygon
// areas and exact point locations as the oracle.
#include "scene/triangulation.h"

#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_2.h>
#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Double coordinates: for integer corners below 2^17 every area sum here is
// exact (each term below 2^34, at most 64 of them), and the predicates are
// exact.
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using cgal_polygon = CGAL::Polygon_2<K>;

struct face_case {
  std::vector<vertex_position> positions;
  std::vector<uint32_t> points;
  std::vector<uint8_t> rings;
  std::vector<texture_pair> stored;
};

struct face_result {
  polygon_projection projection;
  std::vector<projected_point> projected;
  std::vector<texture_pair> texture;
  int merge_status;
  std::vector<uint32_t> merged;
  std::vector<uint32_t> triangles;
  int32_t scale;
};

face_result triangulate(const face_case& f, bool want_scale = false) {
  face_result r{};
  r.projected.resize(f.positions.size());
  r.texture.resize(f.positions.size());
  polygon_face face{f.points, f.rings, f.stored};
  project_polygon(f.positions, face, r.projected, r.texture, want_scale, r.scale, &r.projection);
  r.merged.resize(MERGED_RING_MAX);
  int length = 0;
  r.merge_status = merge_polygon_holes(length, r.merged, face, r.projected);
  r.merged.resize(length);
  if (length >= 3) {
    r.triangles.resize(3 * (length - 2));
    int count = 0;
    ear_clip_polygon(count, r.triangles, r.merged, r.projected);
    r.triangles.resize(3 * count);
  }
  return r;
}

// A face in the plane y = 0 from (x, z) pairs, one ring after the other.
face_case flat_face(std::vector<std::vector<std::pair<int, int>>> rings) {
  face_case f;
  for (auto& ring : rings) {
    f.rings.push_back(uint8_t(ring.size()));
    for (auto [x, z] : ring) {
      f.points.push_back(uint32_t(f.positions.size()));
      f.positions.push_back({{x, 0, z}});
    }
  }
  return f;
}

// Twice the area of the triangles, exact.
__int128 doubled_area(const face_result& r) {
  __int128 sum = 0;
  for (size_t t = 0; t < r.triangles.size(); t += 3) {
    projected_point a = r.projected[r.triangles[t]], b = r.projected[r.triangles[t + 1]],
                    c = r.projected[r.triangles[t + 2]];
    __int128 cross = (__int128(b.u) - a.u) * (__int128(c.v) - a.v) -
                     (__int128(b.v) - a.v) * (__int128(c.u) - a.u);
    sum += cross < 0 ? -cross : cross;
  }
  return sum;
}

TEST(Triangulation, TriangleInStoredOrderWhateverItsOrientation) {
  for (bool reversed : {false, true}) {
    face_case f = reversed ? flat_face({{{0, 0}, {10, 0}, {0, 10}}})
                           : flat_face({{{0, 0}, {0, 10}, {10, 0}}});
    face_result r = triangulate(f);
    ASSERT_EQ(r.triangles.size(), 3u);
    EXPECT_EQ(r.triangles, (std::vector<uint32_t>{0, 1, 2}));
  }
  face_result r = triangulate(flat_face({{{0, 0}, {5, 5}, {10, 10}}}));
  EXPECT_EQ(r.merged.size(), 3u);
  EXPECT_TRUE(r.triangles.empty());  // collinear: nothing
}

TEST(Triangulation, SquareWithSquareHole) {
  face_case f = flat_face({{{0, 0}, {0, 100}, {100, 100}, {100, 0}},
                           {{40, 40}, {40, 60}, {60, 60}, {60, 40}}});
  face_result r = triangulate(f);
  ASSERT_EQ(r.merge_status, 0);
  ASSERT_EQ(r.merged.size(), 10u);
  // The bridge joins the closest corners, (0, 0) and (40, 40): both twice.
  EXPECT_EQ(r.merged, (std::vector<uint32_t>{0, 4, 7, 6, 5, 4, 0, 1, 2, 3}));
  EXPECT_EQ(r.triangles.size(), 3u * 8);
  EXPECT_EQ(doubled_area(r), 2 * (10000 - 400));
}

TEST(Triangulation, UnbridgeableHoleIsLeftOut) {
  // The first hole sits inside the second: every bridge to it crosses the
  // second hole's edges, so only the second hole is cut out.
  face_case f = flat_face({{{0, 0}, {0, 100}, {100, 100}, {100, 0}},
                           {{45, 45}, {45, 55}, {55, 55}, {55, 45}},
                           {{30, 30}, {30, 70}, {70, 70}, {70, 30}}});
  face_result r = triangulate(f);
  ASSERT_EQ(r.merge_status, 0);
  EXPECT_EQ(r.merged.size(), 10u);
  for (uint32_t v : r.merged) EXPECT_TRUE(v < 4 || v >= 8) << v;
  EXPECT_EQ(doubled_area(r), 2 * (10000 - 1600));
}

TEST(Triangulation, CollinearTailLosesItsLastTriangle) {
  // A spike out and back along z = 0 closes the square: the last three
  // entries left are collinear and give no triangle.
  face_result r = triangulate(flat_face({{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {20, 0}}}));
  EXPECT_EQ(r.triangles.size(), 3u * 2);
  EXPECT_EQ(doubled_area(r), 2 * 100);
}

TEST(Triangulation, PlaneChoice) {
  // Equal x and z on consecutive points: the horizontal plane is unusable
  // though the normal points up; the next axis by |N| (z) is dropped.
  face_case up;
  up.positions = {{{0, 0, 0}}, {{0, 1, 0}}, {{100, 0, 0}}, {{100, 2, 100}}, {{0, 3, 100}}};
  up.points = {0, 1, 2, 3, 4};
  up.rings = {5};
  face_result r = triangulate(up);
  EXPECT_EQ(r.projection.u_axis, 0);
  EXPECT_EQ(r.projection.v_axis, 1);
  // |N.x| = |N.y|: x is dropped first, giving (z, y).
  face_case tie;
  tie.positions = {{{0, 0, 0}}, {{10, -10, 0}}, {{10, -10, 10}}, {{0, 0, 10}}};
  tie.points = {0, 1, 2, 3};
  tie.rings = {4};
  r = triangulate(tie);
  EXPECT_EQ(r.projection.u_axis, 2);
  EXPECT_EQ(r.projection.v_axis, 1);
  // A flat horizontal face drops y.
  r = triangulate(flat_face({{{0, 0}, {0, 10}, {10, 10}}}));
  EXPECT_EQ(r.projection.u_axis, 0);
  EXPECT_EQ(r.projection.v_axis, 2);
}

TEST(Triangulation, GeneratedTexturePairsSpanTheRectangle) {
  for (bool reversed : {false, true}) {
    face_case f = reversed ? flat_face({{{0, 0}, {200, 0}, {200, 50}, {0, 50}}})
                           : flat_face({{{0, 0}, {0, 50}, {200, 50}, {200, 0}}});
    face_result r = triangulate(f, true);
    EXPECT_EQ(r.projection.swapped, reversed);
    for (uint32_t k = 0; k < 4; ++k) {
      const vertex_position& p = f.positions[k];
      float u = float(p.c[0]) / 200, v = 1 - float(p.c[2]) / 50;
      if (r.projection.swapped) u = 1 - u;  // u runs from 1 to 0
      EXPECT_EQ(r.texture[k].u, u) << k;
      EXPECT_EQ(r.texture[k].v, v) << k;
    }
    // One repeat over 2 mm (200 hundredths): exponent 1.
    EXPECT_EQ(r.scale, 1);
  }
  face_case stored = flat_face({{{0, 0}, {0, 50}, {200, 50}, {200, 0}}});
  stored.stored = {{0.5f, 0.5f}, {7, 8}};  // two stored pairs, the rest generated
  face_result r = triangulate(stored, false);
  EXPECT_EQ(r.texture[1].u, 7.0f);
  EXPECT_EQ(r.texture[2].u, 1.0f);
  EXPECT_EQ(r.scale, 0);
}

TEST(Triangulation, MergedRingPastTheLimitGivesNothing) {
  std::vector<std::vector<std::pair<int, int>>> rings;
  std::vector<std::pair<int, int>> outer;
  for (int i = 0; i < 64; ++i) {
    double a = -2 * M_PI * i / 64;
    outer.push_back({int(100000 * std::cos(a)), int(100000 * std::sin(a))});
  }
  rings.push_back(outer);
  for (int h = 0; h < 16; ++h) {  // 64 + 16 x 66 entries would pass 512
    std::vector<std::pair<int, int>> hole;
    for (int i = 0; i < 64; ++i) {
      double a = -2 * M_PI * i / 64;
      hole.push_back({-60000 + (h % 4) * 40000 + int(15000 * std::cos(a)),
                      -60000 + (h / 4) * 40000 + int(15000 * std::sin(a))});
    }
    rings.push_back(hole);
  }
  face_result r = triangulate(flat_face(rings));
  EXPECT_EQ(r.merge_status, -1);
  EXPECT_TRUE(r.merged.empty());
}

// Random star-shaped faces with small separate holes, in random planes:
// the triangles cover the outer area less the holes', and every triangle's
// centre lies inside the outer ring and outside every hole.
TEST(Triangulation, RandomFacesCoverTheirArea) {
  std::mt19937 rng(2026);
  int faces = 0, with_holes = 0;
  for (int round = 0; round < 600; ++round) {
    // Faces to hold holes get their corners spread round the circle, so the
    // ring surely holds the disc the holes are placed in.
    int holes = std::uniform_int_distribution<int>(0, 6)(rng);
    int n = std::uniform_int_distribution<int>(holes ? 10 : 3, 64)(rng);
    std::vector<double> angles(n);
    for (int i = 0; i < n; ++i) {
      double jitter = std::uniform_real_distribution<double>(0, holes ? 0.5 : 60.0)(rng);
      angles[i] = std::fmod(2 * M_PI * (i + jitter) / n, 2 * M_PI);
    }
    std::sort(angles.begin(), angles.end(), std::greater<>());
    std::vector<std::vector<std::pair<int, int>>> rings(1);
    for (double a : angles) {
      double radius = std::uniform_real_distribution<double>(70000, 100000)(rng);
      rings[0].push_back({int(radius * std::cos(a)), int(radius * std::sin(a))});
    }
    std::vector<std::pair<int, int>> centres;
    for (int h = 0; h < holes; ++h) {
      int cx = std::uniform_int_distribution<int>(-40000, 40000)(rng);
      int cz = std::uniform_int_distribution<int>(-40000, 40000)(rng);
      bool apart = true;
      for (auto [x, z] : centres) apart = apart && std::hypot(x - cx, z - cz) > 22000;
      if (!apart) continue;
      centres.push_back({cx, cz});
      int m = std::uniform_int_distribution<int>(3, 12)(rng);
      std::vector<std::pair<int, int>> hole;
      for (int i = 0; i < m; ++i) {  // the outer ring's winding
        double a = -2 * M_PI * i / m;
        hole.push_back({cx + int(9000 * std::cos(a)), cz + int(9000 * std::sin(a))});
      }
      rings.push_back(hole);
    }
    face_case f = flat_face(rings);
    // Tilt some faces out of the horizontal plane.
    int plane = round % 3;
    for (vertex_position& p : f.positions) {
      int a = p.c[0], b = p.c[2];
      if (plane == 1) p.c[0] = a, p.c[1] = b, p.c[2] = a / 5 + 7;
      if (plane == 2) p.c[0] = b / 3 - 11, p.c[1] = a, p.c[2] = b;
    }
    face_result r = triangulate(f);
    ASSERT_EQ(r.merge_status, 0);
    ASSERT_EQ(r.merged.size(), f.points.size() + 2 * (f.rings.size() - 1)) << round;

    // The oracle, on the projected points.
    std::vector<cgal_polygon> polygons;
    size_t at = 0;
    for (uint8_t size : f.rings) {
      cgal_polygon poly;
      for (size_t i = 0; i < size; ++i) {
        projected_point p = r.projected[f.points[at + i]];
        poly.push_back(K::Point_2(p.u, p.v));
      }
      ASSERT_TRUE(poly.is_simple()) << round;
      for (size_t i = 0; i < size && !polygons.empty(); ++i) {  // a hole lies inside
        ASSERT_EQ(polygons[0].bounded_side(poly[i]), CGAL::ON_BOUNDED_SIDE) << round;
      }
      polygons.push_back(poly);
      at += size;
    }
    K::FT area = CGAL::abs(polygons[0].area());
    for (size_t h = 1; h < polygons.size(); ++h) area -= CGAL::abs(polygons[h].area());
    K::FT ours = K::FT(double(doubled_area(r))) / 2;
    ASSERT_EQ(ours, area) << "face " << round << " with " << polygons.size() - 1 << " holes";
    for (size_t t = 0; t < r.triangles.size(); t += 3) {
      K::FT x = 0, y = 0;
      for (int k = 0; k < 3; ++k) {
        projected_point p = r.projected[r.triangles[t + k]];
        x += K::FT(p.u) / 3, y += K::FT(p.v) / 3;
      }
      K::Point_2 c(x, y);
      ASSERT_NE(polygons[0].bounded_side(c), CGAL::ON_UNBOUNDED_SIDE) << round;
      for (size_t h = 1; h < polygons.size(); ++h) {
        ASSERT_NE(polygons[h].bounded_side(c), CGAL::ON_BOUNDED_SIDE) << round;
      }
    }
    ++faces;
    with_holes += polygons.size() > 1;
  }
  EXPECT_EQ(faces, 600);
  EXPECT_GT(with_holes, 300);
}

// Four-entry rings take a shortcut past the ear walk: the same triangles
// on rings built to be degenerate (coincident and collinear corners,
// repeated vertices, both windings) and on coordinates at the 64-bit
// products' limit and past it.
TEST(Triangulation, FourEntryRingsCutAsTheEarWalkCutsThem) {
  std::mt19937_64 rng(31);
  auto coordinate = [&](int kind) -> int32_t {
    switch (kind) {
      case 0: return int32_t(rng() % 5) - 2;
      case 1: return int32_t(rng() % 2001) - 1000;
      case 2: {
        const int32_t edges[] = {(1 << 30) - 1, -(1 << 30) + 1, 1 << 30, -(1 << 30),
                                 INT32_MAX, INT32_MIN, 0, 1};
        return edges[rng() % 8];
      }
      default: return int32_t(uint32_t(rng()));
    }
  };
  int outcomes[3] = {0, 0, 0}, with_repeats = 0;
  for (int round = 0; round < 300000; ++round) {
    int kind = int(rng() % 4), pool = 4 + int(rng() % 3);
    std::vector<projected_point> projected(pool);
    for (projected_point& p : projected) {
      p = {coordinate(kind), coordinate(kind)};
      if (rng() % 4 == 0) p = projected[rng() % pool];
    }
    uint32_t ring[4];
    for (uint32_t& k : ring) k = uint32_t(rng() % (rng() % 3 == 0 ? 4 : pool));
    uint32_t fast[6], walk[6];
    int fast_count = -1, walk_count = -1;
    ear_clip_polygon(fast_count, fast, ring, projected);
    triangulation_detail::ear_walk(walk_count, walk, ring, projected);
    ASSERT_EQ(fast_count, walk_count) << round;
    for (int k = 0; k < 3 * walk_count; ++k) ASSERT_EQ(fast[k], walk[k]) << round;
    ++outcomes[walk_count];
    with_repeats += ring[0] == ring[2] || ring[1] == ring[3] || ring[0] == ring[1];
  }
  // Every outcome came up often enough to mean something.
  for (int count : outcomes) EXPECT_GT(count, 10000);
  EXPECT_GT(with_repeats, 10000);
}


// The projected points and texture pairs alike, the pairs bit for bit (NaN
// payloads included).
testing::AssertionResult same_projection(const std::vector<projected_point>& points,
                                         const std::vector<texture_pair>& pairs,
                                         const std::vector<projected_point>& expected_points,
                                         const std::vector<texture_pair>& expected_pairs) {
  auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
  for (size_t k = 0; k < points.size(); ++k) {
    if (points[k].u != expected_points[k].u || points[k].v != expected_points[k].v) {
      return testing::AssertionFailure() << "point " << k;
    }
    if (bits(pairs[k].u) != bits(expected_pairs[k].u) ||
        bits(pairs[k].v) != bits(expected_pairs[k].v)) {
      return testing::AssertionFailure() << "texture pair " << k;
    }
  }
  return testing::AssertionSuccess();
}

// One ring of three or four points takes a copy of the projection unrolled
// for its size, and triangulate_polygon cuts it without the merge step: the
// same points, texture pairs (bit for bit, NaN payloads included), scale
// and plane as the general loops and the three steps, on faces built to
// be degenerate (repeated and coincident points, flat in an axis, sizes of
// zero) and at the coordinates' limits.
TEST(Triangulation, SmallFacesProjectAndCutAsTheGeneralSteps) {
  std::mt19937_64 rng(131);
  auto coordinate = [&](int kind) -> int32_t {
    switch (kind) {
      case 0: return int32_t(rng() % 5) - 2;
      case 1: return int32_t(rng() % 200001) - 100000;
      case 2: return int32_t(rng() % (1 << 25)) - (1 << 24);  // about the double path's limit
      case 3: {
        const int32_t edges[] = {INT32_MAX, INT32_MIN, 0, 1, -1, 1 << 24, -(1 << 24), 1 << 30};
        return edges[rng() % 8];
      }
      case 4: {
        // Extents of 100 times a power of two, and one more or less: the
        // texture scale's exponent turns there.
        int32_t step = 100 << (rng() % 20);
        return int32_t(rng() % 3) * step - step + int32_t(rng() % 3) - 1;
      }
      default: return int32_t(uint32_t(rng()));
    }
  };
  auto any_float = [&]() -> float {
    switch (rng() % 6) {
      case 0: return std::bit_cast<float>(uint32_t(rng()));  // NaNs with payloads too
      case 1: return rng() % 2 ? 0.0f : -0.0f;
      case 2: return rng() % 2 ? INFINITY : -INFINITY;
      default: return float(int(rng() % 17) - 8) * 0.25f;
    }
  };
  auto same_bits = [](float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
  };
  int cut[3] = {0, 0, 0}, swapped = 0, dropped[3] = {0, 0, 0};
  for (int round = 0; round < 200000; ++round) {
    int kind = int(rng() % 6), pool = 3 + int(rng() % 4);
    std::vector<vertex_position> positions(pool);
    int flat = int(rng() % 4);
    for (vertex_position& p : positions) {
      for (int32_t& c : p.c) c = coordinate(kind);
      if (flat < 3) p.c[flat] = rng() % 3 ? 0 : coordinate(0);
      if (rng() % 5 == 0) p = positions[rng() % pool];
    }
    int n = 3 + int(rng() % 2);
    std::vector<uint32_t> points(n);
    for (int k = 0; k < n; ++k) {
      points[k] = uint32_t(rng() % 4 == 0 && k > 0 ? points[k - 1] : rng() % pool);
    }
    std::vector<uint8_t> rings{uint8_t(n)};
    std::vector<texture_pair> stored;
    if (rng() % 4 == 0) {
      for (int k = 0; k < n; ++k) stored.push_back({any_float(), any_float()});
    }
    polygon_face face{points, rings, stored};
    bool want_scale = rng() % 2;

    std::vector<projected_point> fast_points(pool, {7, 7}), general_points(pool, {7, 7});
    std::vector<texture_pair> fast_texture(pool, {7, 7}), general_texture(pool, {7, 7});
    int32_t fast_scale = -1, general_scale = -1;
    polygon_projection fast{}, general{};
    project_polygon(positions, face, fast_points, fast_texture, want_scale, fast_scale, &fast);
    triangulation_detail::project_any_face(positions, face, general_points, general_texture,
                                           want_scale, general_scale, &general);
    ASSERT_EQ(fast.u_axis, general.u_axis) << round;
    ASSERT_EQ(fast.v_axis, general.v_axis) << round;
    ASSERT_EQ(fast.min_u, general.min_u) << round;
    ASSERT_EQ(fast.min_v, general.min_v) << round;
    ASSERT_TRUE(same_bits(fast.size_u, general.size_u) && same_bits(fast.size_v, general.size_v) &&
                same_bits(fast.inverse_size_u, general.inverse_size_u) &&
                same_bits(fast.inverse_size_v, general.inverse_size_v))
        << round;
    ASSERT_EQ(fast.swapped, general.swapped) << round;
    ASSERT_EQ(fast_scale, general_scale) << round;
    ASSERT_TRUE(same_projection(fast_points, fast_texture, general_points, general_texture))
        << round;
    swapped += general.swapped;
    ++dropped[3 - general.u_axis - general.v_axis];

    // The whole face against the three general steps.
    uint32_t triangles[3 * (MERGED_RING_MAX - 2)], walk[3 * (MERGED_RING_MAX - 2)];
    int32_t scale = -1;
    std::vector<texture_pair> texture(pool, {7, 7});
    int count = triangulate_polygon(positions, face, fast_points, texture, triangles, want_scale,
                                    scale);
    ASSERT_EQ(scale, general_scale) << round;
    for (int k = 0; k < pool; ++k) {
      ASSERT_TRUE(same_bits(texture[k].u, general_texture[k].u) &&
                  same_bits(texture[k].v, general_texture[k].v))
          << round;
    }
    int walk_count = 0;
    triangulation_detail::ear_walk(walk_count, walk, points, general_points);
    ASSERT_EQ(count, walk_count) << round;
    for (int k = 0; k < 3 * count; ++k) ASSERT_EQ(triangles[k], walk[k]) << round;
    ++cut[count];
  }
  // Every outcome and plane came up often enough to mean something.
  for (int c : cut) EXPECT_GT(c, 5000);
  for (int d : dropped) EXPECT_GT(d, 5000);
  EXPECT_GT(swapped, 20000);
}

// triangulate_polygon's lane shortcut for one ring of four different points
// without stored pairs, in both its forms (SSE2, and AVX2 where the
// processor has it), must give, bit for bit, what the general loops and
// the ear walk give; it must take nearly every such face whose coordinates
// lie in [-2^23, 2^23) and leave everything untouched when it declines.
// Faces built to be degenerate (coincident points under different indices,
// collinear and flat rings, ties between the normal's components, both
// windings), grid quads, and coordinates at the limit and past it.
TEST(Triangulation, PlainQuadsTakeTheLaneShortcutAsTheGeneralSteps) {
  std::mt19937_64 rng(331);
  constexpr int32_t LIMIT = 1 << 23;
  auto coordinate = [&](int kind) -> int32_t {
    switch (kind) {
      case 0: return int32_t(rng() % 5) - 2;
      case 1: return int32_t(rng() % 2001) - 1000;
      case 2: return int32_t(rng() % (2 * LIMIT)) - LIMIT;
      case 3: {
        const int32_t edges[] = {LIMIT - 1, -LIMIT, LIMIT - 2, -LIMIT + 1, 0, 1, -1, 7};
        return edges[rng() % 8];
      }
      case 4: return int32_t(rng() % 65) * 10000;  // grid corners
      case 5: {
        // Extents of 100 times a power of two, and one more or less.
        int32_t step = 100 << (rng() % 16);
        return int32_t(rng() % 3) * step - step + int32_t(rng() % 3) - 1;
      }
      default: {
        // Just past the limit now and then: the shortcut must decline.
        const int32_t past[] = {LIMIT, -LIMIT - 1, INT32_MAX, INT32_MIN};
        return rng() % 8 ? int32_t(rng() % 201) - 100 : past[rng() % 4];
      }
    }
  };
  auto same_bits = [](float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
  };
  int taken[2] = {0, 0}, cut[3] = {0, 0, 0}, swapped = 0, dropped[3] = {0, 0, 0};
  constexpr int ROUNDS = 300000;
  for (int round = 0; round < ROUNDS; ++round) {
    int kind = int(rng() % 7), pool = 4 + int(rng() % 3);
    std::vector<vertex_position> positions(pool);
    int flat = int(rng() % 5);
    for (vertex_position& p : positions) {
      for (int32_t& c : p.c) c = coordinate(kind);
      if (kind == 4) p.c[1] = int32_t(rng() % 6001) - 3000;
      if (flat < 3) p.c[flat] = rng() % 3 ? 0 : coordinate(0);
      if (rng() % 6 == 0) p = positions[rng() % pool];
    }
    // Four different entries of the pool in random order.
    std::vector<uint32_t> order(pool);
    for (int k = 0; k < pool; ++k) order[k] = uint32_t(k);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<uint32_t> points(order.begin(), order.begin() + 4);
    std::vector<uint8_t> rings{4};
    polygon_face face{points, rings, {}};
    bool want_scale = rng() % 2;
    bool in_range = true;
    for (uint32_t k : points) {
      for (int32_t c : positions[k].c) in_range &= c >= -LIMIT && c < LIMIT;
    }

    std::vector<projected_point> general_points(pool, {7, 7});
    std::vector<texture_pair> general_texture(pool, {7, 7});
    int32_t general_scale = -1;
    polygon_projection general{};
    triangulation_detail::project_any_face(positions, face, general_points, general_texture,
                                           want_scale, general_scale, &general);
    uint32_t walk[6];
    int walk_count = 0;
    triangulation_detail::ear_walk(walk_count, walk, points, general_points);
    // The SSE2 lanes, then the AVX2 ones where the processor has them.
    for (int form = 0; form < (triangulation_detail::have_wide_lanes() ? 2 : 1); ++form) {
      std::vector<projected_point> fast_points(pool, {7, 7});
      std::vector<texture_pair> fast_texture(pool, {7, 7});
      uint32_t triangles[6] = {9, 9, 9, 9, 9, 9};
      int32_t fast_scale = -1;
      int count = -1;
      bool took = triangulation_detail::cut_plain_quad(positions, face, fast_points, fast_texture,
                                                       triangles, want_scale, fast_scale, count,
                                                       form == 1);
      if (!took) {
        // Nothing written.
        ASSERT_EQ(count, -1) << round;
        ASSERT_EQ(fast_scale, -1) << round;
        for (int k = 0; k < pool; ++k) {
          ASSERT_EQ(fast_points[k].u, 7) << round;
          ASSERT_TRUE(same_bits(fast_texture[k].u, 7) && same_bits(fast_texture[k].v, 7))
              << round;
        }
        for (uint32_t t : triangles) ASSERT_EQ(t, 9u) << round;
        continue;
      }
      ASSERT_TRUE(in_range) << round;
      taken[form] += 1;
      ASSERT_EQ(fast_scale, general_scale) << round;
      ASSERT_TRUE(same_projection(fast_points, fast_texture, general_points, general_texture))
          << round;
      ASSERT_EQ(count, walk_count) << round;
      for (int k = 0; k < 3 * count; ++k) ASSERT_EQ(triangles[k], walk[k]) << round;
      if (form == 1) continue;
      ++cut[count];
      swapped += general.swapped;
      ++dropped[3 - general.u_axis - general.v_axis];
    }
  }
  // The shortcut takes most faces (it declines those past the limit,
  // unusable planes, mostly from neighbours at one place, and rings flat
  // along a kept axis), and every outcome and plane came up often enough
  // to mean something.
  EXPECT_GT(taken[0], ROUNDS * 2 / 3);
  // Both forms take the same faces.
  if (triangulation_detail::have_wide_lanes()) {
    EXPECT_EQ(taken[1], taken[0]);
  }
  for (int c : cut) EXPECT_GT(c, 3000);
  for (int d : dropped) EXPECT_GT(d, 20000);
  EXPECT_GT(swapped, 50000);
}

// The ear walk takes 64-bit products when every coordinate is below 2^30
// in magnitude, else 128-bit ones; its tests do not change when the ring
// is moved, so the same rings moved past 2^30 must be cut alike. Rings of
// 5 to 40 entries with repeated vertices (as bridges make them), collinear
// runs and coordinates near the 64-bit limit.
TEST(Triangulation, EarWalkCutsAMovedRingAlike) {
  std::mt19937_64 rng(231);
  int moved_wide = 0, cut_something = 0;
  for (int round = 0; round < 20000; ++round) {
    int pool = 5 + int(rng() % 36), spread = int(rng() % 3);
    std::vector<projected_point> near(pool), far(pool);
    for (int k = 0; k < pool; ++k) {
      auto coordinate = [&]() -> int32_t {
        switch (spread) {
          case 0: return int32_t(rng() % 7) - 3;
          case 1: return int32_t(rng() % 2000001) - 1000000;
          default: return int32_t(rng() % (1u << 30)) - (1 << 29);
        }
      };
      near[k] = {coordinate(), coordinate()};
      if (k > 0 && rng() % 5 == 0) near[k] = near[rng() % k];
      far[k] = {near[k].u + (1 << 30), near[k].v + (1 << 30)};
      moved_wide += far[k].u >= (1 << 30) || far[k].v >= (1 << 30);
    }
    int n = 5 + int(rng() % 36);
    std::vector<uint32_t> ring(n);
    for (int k = 0; k < n; ++k) {
      ring[k] = uint32_t(k < pool && rng() % 4 ? k : rng() % pool);
    }
    std::vector<uint32_t> a(3 * (n - 2)), b(3 * (n - 2));
    int count_near = -1, count_far = -1;
    triangulation_detail::ear_walk(count_near, a, ring, near);
    triangulation_detail::ear_walk(count_far, b, ring, far);
    ASSERT_EQ(count_near, count_far) << round;
    for (int k = 0; k < 3 * count_near; ++k) ASSERT_EQ(a[k], b[k]) << round;
    cut_something += count_near > 0;
  }
  EXPECT_GT(moved_wide, 100000);
  EXPECT_GT(cut_something, 5000);
}

}  // namespace

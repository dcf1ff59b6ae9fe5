// The swept unit sphere against a triangle: a few placed contacts (face,
// vertex, edge, back face, receding, already touching), then random
// sweeps checked against CGAL's point-to-triangle distance sampled along
// the path: a contact exactly where the distance first reaches 1, at a
// point 1 from the centre, and none where the distance stays above 1.
#include "scene/sphere_sweeps.h"

#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/squared_distance_3.h>
#include <cmath>
#include <random>

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;

double distance_to(const sweep_vector t[3], const sweep_vector& p) {
  K::Triangle_3 tri(K::Point_3(t[0].x, t[0].y, t[0].z), K::Point_3(t[1].x, t[1].y, t[1].z),
                    K::Point_3(t[2].x, t[2].y, t[2].z));
  return std::sqrt(CGAL::to_double(CGAL::squared_distance(K::Point_3(p.x, p.y, p.z), tri)));
}

sweep_vector at(const sweep_vector& p, const sweep_vector& v, double t) {
  return {p.x + v.x * t, p.y + v.y * t, p.z + v.z * t};
}

// A floor triangle facing up (counter-clockwise seen from above, y up).
const sweep_vector floor_tri[3] = {{0, 0, 0}, {0, 0, 10}, {10, 0, 0}};

TEST(SolveRaySphere, FirstRootInTheWindow) {
  double t = -1;
  // (t - 2)(t - 4) = t^2 - 6t + 8
  ASSERT_TRUE(solve_ray_sphere(1, -6, 8, 10, t));
  EXPECT_DOUBLE_EQ(t, 2);
  EXPECT_FALSE(solve_ray_sphere(1, -6, 8, 1.5, t)) << "first root past the limit";
  // (t + 1)(t - 3): the window starts between the roots.
  ASSERT_TRUE(solve_ray_sphere(1, -2, -3, 10, t));
  EXPECT_EQ(t, 0);
  EXPECT_FALSE(solve_ray_sphere(1, 6, 8, 10, t)) << "both roots behind";
  EXPECT_FALSE(solve_ray_sphere(1, 0, 1, 10, t)) << "no real root";
}

TEST(SweepSphereTriangle, PlacedContacts) {
  sweep_contact c{};
  // Straight down onto the face from 5 above: touches after 4.
  ASSERT_TRUE(sweep_sphere_triangle(floor_tri[0], floor_tri[1], floor_tri[2], {2, 5, 2}, {0, -1, 0},
                                    10, c));
  EXPECT_NEAR(c.time, 4, 1e-12);
  EXPECT_NEAR(c.point.x, 2, 1e-12);
  EXPECT_NEAR(c.point.y, 0, 1e-12);
  EXPECT_NEAR(c.normal.y, 1, 1e-12);
  EXPECT_NEAR(c.on_sphere.y, 0, 1e-12);
  EXPECT_FALSE(sweep_sphere_triangle(floor_tri[0], floor_tri[1], floor_tri[2], {2, 5, 2},
                                     {0, -1, 0}, 3.9, c))
      << "limit before the contact";
  // From below, the back face: never.
  EXPECT_FALSE(sweep_sphere_triangle(floor_tri[0], floor_tri[1], floor_tri[2], {2, -5, 2},
                                     {0, 1, 0}, 10, c));
  // Receding upwards.
  EXPECT_FALSE(sweep_sphere_triangle(floor_tri[0], floor_tri[1], floor_tri[2], {2, 5, 2},
                                     {0, 1, 0}, 10, c));
  // Falling past the corner at the origin, 0.6 out on both sides: the vertex.
  ASSERT_TRUE(sweep_sphere_triangle(floor_tri[0], floor_tri[1], floor_tri[2], {-0.6, 5, -0.6},
                                    {0, -1, 0}, 10, c));
  EXPECT_NEAR(c.point.x, 0, 1e-12);
  EXPECT_NEAR(c.point.z, 0, 1e-12);
  EXPECT_NEAR(c.time, 5 - std::sqrt(1 - 0.72), 1e-9);
  // Falling 0.5 outside the edge along x: the edge, at x = 3.
  ASSERT_TRUE(sweep_sphere_triangle(floor_tri[0], floor_tri[1], floor_tri[2], {3, 5, -0.5},
                                    {0, -1, 0}, 10, c));
  EXPECT_NEAR(c.point.x, 3, 1e-9);
  EXPECT_NEAR(c.point.z, 0, 1e-9);
  EXPECT_NEAR(c.time, 5 - std::sqrt(0.75), 1e-9);
  // Already touching (centre 0.5 above) and moving in: at once.
  ASSERT_TRUE(sweep_sphere_triangle(floor_tri[0], floor_tri[1], floor_tri[2], {2, 0.5, 2},
                                    {0, -1, 0}, 10, c));
  EXPECT_EQ(c.time, 0);
  // Centre on the plane: no contact (the face is behind or inside).
  EXPECT_FALSE(sweep_sphere_triangle(floor_tri[0], floor_tri[1], floor_tri[2], {2, 0.05, 2},
                                     {0, -1, 0}, 10, c));
}

TEST(SweepSphereTriangle, AgreesWithSampledCgalDistance) {
  std::mt19937 rng(25);
  std::uniform_real_distribution<double> coord(-6, 6), dir(-1, 1);
  int hits = 0, misses = 0, checked = 0;
  for (int round = 0; round < 3000 && checked < 600; ++round) {
    sweep_vector t[3];
    for (auto& v : t) v = {coord(rng), coord(rng), coord(rng)};
    sweep_vector e1{t[1].x - t[0].x, t[1].y - t[0].y, t[1].z - t[0].z};
    sweep_vector e2{t[2].x - t[0].x, t[2].y - t[0].y, t[2].z - t[0].z};
    sweep_vector n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    double nl = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (nl < 1) continue;
    sweep_vector p{coord(rng) * 2, coord(rng) * 2, coord(rng) * 2};
    // Aim near a point of the triangle, with a spread so that some miss.
    sweep_vector aim{(t[0].x + t[1].x + t[2].x) / 3 + dir(rng) * 6,
                     (t[0].y + t[1].y + t[2].y) / 3 + dir(rng) * 6,
                     (t[0].z + t[1].z + t[2].z) / 3 + dir(rng) * 6};
    sweep_vector v{aim.x - p.x, aim.y - p.y, aim.z - p.z};
    double s = ((p.x - t[0].x) * n.x + (p.y - t[0].y) * n.y + (p.z - t[0].z) * n.z) / nl;
    double vn = (v.x * n.x + v.y * n.y + v.z * n.z) / nl;
    double speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Front side, outside the sphere's reach, closing in on the plane.
    if (s < 1.2 || distance_to(t, p) < 1.2 || !(vn < -0.05 * speed)) continue;
    const double limit = 1.5;
    const int steps = 6000;
    double first = -1, least = 1e9;
    for (int i = 0; i <= steps; ++i) {
      double g = distance_to(t, at(p, v, limit * i / steps)) - 1;
      least = std::min(least, g);
      if (g <= 0 && first < 0) first = limit * i / steps;
    }
    // Grazing paths and contacts at the window's end decide on rounding.
    if (std::fabs(least) < 0.01 || (first >= 0 && first > limit - 0.01)) continue;
    ++checked;
    sweep_contact c{};
    bool hit = sweep_sphere_triangle(t[0], t[1], t[2], p, v, limit, c);
    ASSERT_EQ(hit, first >= 0) << round << " least " << least;
    if (!hit) {
      ++misses;
      continue;
    }
    ++hits;
    EXPECT_NEAR(c.time, first, limit / steps + 1e-9) << round;
    sweep_vector centre = at(p, v, c.time);
    EXPECT_NEAR(distance_to(t, centre), 1, 1e-6) << round;
    double dx = centre.x - c.point.x, dy = centre.y - c.point.y, dz = centre.z - c.point.z;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 1, 1e-6) << round;
    EXPECT_NEAR(distance_to(t, c.point), 0, 1e-6) << round;
  }
  EXPECT_GE(checked, 400);
  EXPECT_GE(hits, 100);
  EXPECT_GE(misses, 50);
}

}  // namespace

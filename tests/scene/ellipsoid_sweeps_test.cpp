// The unit-sphere sweeps held to two independent oracles: a bisection of
// the sampled distance function (closest point on the triangle, or the
// other centre, coded here apart from the sweeps) and Bullet's
// continuous convex collision, over hand-picked and random cases; the
// thresholds of the triangle sweep; the closed-volume element test against
// the same closest-point distance; the ray tests.
#include "scene/ellipsoid_sweeps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btContinuousConvexCollision.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>

namespace {

using v3 = sweep_vector;

v3 operator+(v3 a, v3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
v3 operator-(v3 a, v3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
v3 operator*(v3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot3(v3 a, v3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
v3 cross3(v3 a, v3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double len(v3 a) { return std::sqrt(dot3(a, a)); }

// The closest point of a triangle to p, by its Voronoi regions.
v3 closest_on_triangle(v3 p, v3 a, v3 b, v3 c) {
  v3 ab = b - a, ac = c - a, ap = p - a;
  double d1 = dot3(ab, ap), d2 = dot3(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  v3 bp = p - b;
  double d3 = dot3(ab, bp), d4 = dot3(ac, bp);
  if (d3 >= 0 && d4 <= d3) return b;
  double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
  v3 cp = p - c;
  double d5 = dot3(ab, cp), d6 = dot3(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
  double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  double denom = 1 / (va + vb + vc);
  return a + ab * (vb * denom) + ac * (vc * denom);
}

// The first time in [0, limit] at which distance(t) reaches radius:
// sampled, then bisected; none when it never does.
template <typename Distance>
std::optional<double> bisect_first_touch(Distance distance, double radius, double limit) {
  if (distance(0.0) <= radius) return 0.0;
  constexpr int samples = 20000;
  double before = 0;
  for (int i = 1; i <= samples; ++i) {
    double t = limit * i / samples;
    if (distance(t) <= radius) {
      double lo = before, hi = t;
      for (int k = 0; k < 80; ++k) {
        double mid = 0.5 * (lo + hi);
        (distance(mid) <= radius ? hi : lo) = mid;
      }
      return hi;
    }
    before = t;
  }
  return std::nullopt;
}

// The smallest sampled distance over the window: a case whose minimum
// lies at the radius itself (a graze) has no well-defined answer.
template <typename Distance>
double smallest_distance(Distance distance, double limit) {
  double m = distance(0.0);
  for (int i = 1; i <= 4000; ++i) m = std::min(m, distance(limit * i / 4000));
  return m;
}

struct triangle_case {
  std::string name;
  v3 t[3];
  v3 p, v;
  double limit;
  bool hit;
};

btVector3 bt(v3 a) { return btVector3(btScalar(a.x), btScalar(a.y), btScalar(a.z)); }

// Bullet's time of impact of the unit sphere from p to p + v limit against
// the still triangle, as a time; none when it finds no contact.
std::optional<double> bullet_sphere_triangle(const v3 t[3], v3 p, v3 v, double limit) {
  btSphereShape sphere(1);
  btTriangleShape triangle(bt(t[0]), bt(t[1]), bt(t[2]));
  triangle.setMargin(0);
  btVoronoiSimplexSolver simplex;
  btGjkEpaPenetrationDepthSolver depth;
  btContinuousConvexCollision ccd(&sphere, &triangle, &simplex, &depth);
  btTransform from_a(btQuaternion::getIdentity(), bt(p)), to_a(btQuaternion::getIdentity(), bt(p + v * limit));
  btTransform still(btQuaternion::getIdentity(), btVector3(0, 0, 0));
  btConvexCast::CastResult r;
  if (!ccd.calcTimeOfImpact(from_a, to_a, still, still, r)) return std::nullopt;
  return double(r.m_fraction) * limit;
}

std::optional<double> bullet_spheres(v3 a, v3 b, v3 va, v3 vb, double limit) {
  btSphereShape sa(1), sb(1);
  btVoronoiSimplexSolver simplex;
  btGjkEpaPenetrationDepthSolver depth;
  btContinuousConvexCollision ccd(&sa, &sb, &simplex, &depth);
  btTransform fa(btQuaternion::getIdentity(), bt(a)), ta(btQuaternion::getIdentity(), bt(a + va * limit));
  btTransform fb(btQuaternion::getIdentity(), bt(b)), tb(btQuaternion::getIdentity(), bt(b + vb * limit));
  btConvexCast::CastResult r;
  if (!ccd.calcTimeOfImpact(fa, ta, fb, tb, r)) return std::nullopt;
  return double(r.m_fraction) * limit;
}

// Bullet stops its advance within a thousandth of a unit of the contact
// (float arithmetic); the bisection is exact to rounding.
constexpr double ORACLE_DISTANCE_TOLERANCE = 1e-7;
constexpr double BULLET_DISTANCE_TOLERANCE = 5e-3;

// An upward floor triangle (front face up) of side 8 around the origin.
const v3 FLOOR[3] = {{-4, 0, -4}, {-4, 0, 4}, {4, 0, -4}};

void check_triangle_case(const triangle_case& c) {
  SCOPED_TRACE(c.name);
  sweep_contact got{};
  bool hit = sweep_sphere_triangle(c.t[0], c.t[1], c.t[2], c.p, c.v, c.limit, got);
  ASSERT_EQ(hit, c.hit);
  auto distance = [&](double t) {
    v3 centre = c.p + c.v * t;
    return len(centre - closest_on_triangle(centre, c.t[0], c.t[1], c.t[2]));
  };
  if (!c.hit) return;
  std::optional<double> oracle = bisect_first_touch(distance, 1.0, c.limit);
  ASSERT_TRUE(oracle.has_value());
  const double speed = len(c.v);
  EXPECT_NEAR(got.time * speed, *oracle * speed, ORACLE_DISTANCE_TOLERANCE);
  // At the time found the sphere touches the triangle at the point found.
  v3 centre = c.p + c.v * got.time;
  if (*oracle > 0) {
    EXPECT_NEAR(len(centre - got.point), 1.0, 1e-9);
  }
  EXPECT_NEAR(len(got.normal), 1.0, 1e-12);
  EXPECT_NEAR(len(got.on_sphere - (centre - got.normal)), 0.0, 1e-12);
  std::optional<double> bullet = bullet_sphere_triangle(c.t, c.p, c.v, c.limit);
  ASSERT_TRUE(bullet.has_value());
  EXPECT_NEAR(got.time * speed, *bullet * speed, BULLET_DISTANCE_TOLERANCE);
}

TEST(sweep_sphere_triangle, hand_picked_cases_equal_the_bisection_and_bullet) {
  const triangle_case cases[] = {
      {"face, straight down", {FLOOR[0], FLOOR[1], FLOOR[2]}, {-1, 5, -1}, {0, -2, 0}, 3, true},
      {"face, slanted", {FLOOR[0], FLOOR[1], FLOOR[2]}, {-2, 3, -2}, {0.5, -1, 0.3}, 4, true},
      {"edge of the hypotenuse", {FLOOR[0], FLOOR[1], FLOOR[2]}, {0.5, 3, 0.5}, {0, -1, 0}, 5, true},
      {"vertex from above", {FLOOR[0], FLOOR[1], FLOOR[2]}, {4.5, 3, -4.5}, {0, -1, 0}, 5, true},
      {"edge from beside, level", {FLOOR[0], FLOOR[1], FLOOR[2]}, {0, 0.5, -6}, {0, -0.1, 1}, 5, true},
      {"grazing an edge at 0.98", {FLOOR[0], FLOOR[1], FLOOR[2]}, {-4.98, 2, 0}, {0, -1, 0}, 4, true},
      {"missing beside at 1.02", {FLOOR[0], FLOOR[1], FLOOR[2]}, {-5.02, 2, 0}, {0, -1, 0}, 4, false},
      {"behind the face", {FLOOR[0], FLOOR[1], FLOOR[2]}, {-1, -5, -1}, {0, 2, 0}, 3, false},
      {"receding", {FLOOR[0], FLOOR[1], FLOOR[2]}, {-1, 5, -1}, {0, 1, 0}, 3, false},
      {"short of the limit", {FLOOR[0], FLOOR[1], FLOOR[2]}, {-1, 5, -1}, {0, -1, 0}, 3.9, false},
      {"starting touching", {FLOOR[0], FLOOR[1], FLOOR[2]}, {-1, 0.5, -1}, {0, -1, 0}, 1, true},
  };
  for (const triangle_case& c : cases) check_triangle_case(c);
}

TEST(sweep_sphere_triangle, a_sweep_that_starts_touching_a_face_returns_time_zero) {
  sweep_contact c{};
  ASSERT_TRUE(sweep_sphere_triangle(FLOOR[0], FLOOR[1], FLOOR[2], {-1, 0.7, -1}, {0.2, -1, 0}, 2, c));
  EXPECT_EQ(c.time, 0.0);
  EXPECT_NEAR(c.normal.y, 1.0, 1e-12);
}

TEST(sweep_sphere_triangle, the_plane_within_0_1_and_a_near_parallel_move_never_stop_it) {
  sweep_contact c{};
  // The centre's height above the plane: 0.1 and below never stop it.
  EXPECT_FALSE(sweep_sphere_triangle(FLOOR[0], FLOOR[1], FLOOR[2], {-1, 0.1, -1}, {0, -1, 0}, 2, c));
  EXPECT_FALSE(sweep_sphere_triangle(FLOOR[0], FLOOR[1], FLOOR[2], {-1, 0.05, -1}, {0, -1, 0}, 2, c));
  EXPECT_TRUE(sweep_sphere_triangle(FLOOR[0], FLOOR[1], FLOOR[2], {-1, 0.1001, -1}, {0, -1, 0}, 2, c));
  // The approach along the normal must exceed 0.001 of the speed.
  const double s = std::sqrt(1 - 0.0009 * 0.0009);
  EXPECT_FALSE(sweep_sphere_triangle(FLOOR[0], FLOOR[1], FLOOR[2], {-1, 0.5, -1}, {s, -0.0009, 0}, 2, c));
  const double s2 = std::sqrt(1 - 0.0011 * 0.0011);
  EXPECT_TRUE(sweep_sphere_triangle(FLOOR[0], FLOOR[1], FLOOR[2], {-1, 0.5, -1}, {s2, -0.0011, 0}, 2, c));
}

TEST(sweep_sphere_triangle, a_vertex_is_taken_only_while_the_sphere_moves_towards_it) {
  // Beside the vertex (4, 0, -4) at the plane's height 0.5, moving down
  // past it at a distance of 0.999 in x: the approach test decides. The
  // vertex sphere's entry is a contact while the centre closes in.
  sweep_contact c{};
  ASSERT_TRUE(sweep_sphere_triangle(FLOOR[0], FLOOR[1], FLOOR[2], {4.5, 2, -4.5}, {0, -1, 0}, 3, c));
  EXPECT_NEAR(len(c.point - FLOOR[2]), 0, 1e-12) << "the vertex itself";
  // Starting inside the vertex's sphere but leaving it (and the plane's
  // slab ahead): no vertex contact, however near.
  EXPECT_FALSE(sweep_sphere_triangle(FLOOR[0], FLOOR[1], FLOOR[2], {4.6, 0.3, -4.6}, {1, -0.01, -1}, 3, c));
}

TEST(sweep_sphere_triangle, random_cases_equal_the_bisection_and_bullet) {
  std::mt19937_64 rng(20261229);
  std::uniform_real_distribution<double> u(-1, 1);
  int compared = 0, hits = 0;
  for (int n = 0; n < 4000 && compared < 600; ++n) {
    triangle_case c;
    c.name = "random " + std::to_string(n);
    for (v3& t : c.t) t = {3 * u(rng), 3 * u(rng), 3 * u(rng)};
    v3 normal = cross3(c.t[1] - c.t[0], c.t[2] - c.t[0]);
    if (len(normal) < 1) continue;  // thin slivers say little
    v3 unit = normal * (1 / len(normal));
    v3 aim = (c.t[0] + c.t[1] + c.t[2]) * (1.0 / 3) + v3{2 * u(rng), 2 * u(rng), 2 * u(rng)};
    c.p = aim + unit * (1.2 + 3 * (u(rng) + 1)) + v3{2 * u(rng), 2 * u(rng), 2 * u(rng)};
    c.v = (aim - c.p) * (0.3 + 0.5 * (u(rng) + 1));
    c.limit = 1.0 + u(rng) * 0.5 + 0.5;
    const double s = dot3(c.p - c.t[0], unit), speed = len(c.v), nv = dot3(unit, c.v);
    auto distance = [&](double t) {
      v3 centre = c.p + c.v * t;
      return len(centre - closest_on_triangle(centre, c.t[0], c.t[1], c.t[2]));
    };
    // Only where both rule sets agree that the contact is the geometric
    // first one: in front, approaching the plane, not touching yet, and
    // away from grazes and the window's end.
    if (!(s > 0.1 && nv < -0.001 * speed && distance(0) > 1.001)) continue;
    if (std::abs(smallest_distance(distance, c.limit) - 1) < 2e-3) continue;
    std::optional<double> oracle = bisect_first_touch(distance, 1.0, c.limit);
    if (oracle && std::abs(*oracle - c.limit) * speed < 1e-2) continue;
    c.hit = oracle.has_value();
    check_triangle_case(c);
    if (!c.hit) {
      std::optional<double> bullet = bullet_sphere_triangle(c.t, c.p, c.v, c.limit);
      EXPECT_FALSE(bullet.has_value() && *bullet < c.limit - 1e-3) << c.name;
    }
    ++compared;
    hits += c.hit;
  }
  EXPECT_GE(compared, 600);
  EXPECT_GE(hits, 150);
  EXPECT_LE(hits, compared - 150);
}

// ---- Two spheres --------------------------------------------------------------

struct sphere_case {
  std::string name;
  v3 a, b, va, vb;
  double limit;
  bool hit;
};

void check_sphere_case(const sphere_case& c) {
  SCOPED_TRACE(c.name);
  sphere_pair_contact got{};
  bool hit = sweep_spheres(c.a, c.b, c.va, c.vb, c.limit, got);
  ASSERT_EQ(hit, c.hit);
  if (!hit) return;
  auto distance = [&](double t) { return len((c.a + c.va * t) - (c.b + c.vb * t)); };
  std::optional<double> oracle = bisect_first_touch(distance, 2.0, c.limit);
  ASSERT_TRUE(oracle.has_value());
  const double speed = len(c.va - c.vb);
  EXPECT_NEAR(got.time * speed, *oracle * speed, ORACLE_DISTANCE_TOLERANCE);
  v3 a1 = c.a + c.va * got.time, b1 = c.b + c.vb * got.time;
  EXPECT_NEAR(len(got.normal), 1.0, 1e-12);
  EXPECT_NEAR(dot3(got.normal, a1 - b1), len(a1 - b1), 1e-9) << "from B towards A";
  EXPECT_NEAR(len(got.on_b - (b1 + got.normal)), 0, 1e-12);
  EXPECT_NEAR(len(got.on_a - (a1 - got.normal)), 0, 1e-12);
  std::optional<double> bullet = bullet_spheres(c.a, c.b, c.va, c.vb, c.limit);
  ASSERT_TRUE(bullet.has_value());
  EXPECT_NEAR(got.time * speed, *bullet * speed, BULLET_DISTANCE_TOLERANCE);
}

TEST(sweep_spheres, cases_equal_the_bisection_and_bullet) {
  const sphere_case cases[] = {
      {"head on", {0, 0, 0}, {6, 0, 0}, {1, 0, 0}, {-1, 0, 0}, 5, true},
      {"one still, offset", {0, 0, 0}, {5, 1.2, 0.3}, {2, 0, 0}, {0, 0, 0}, 5, true},
      {"chasing", {0, 0, 0}, {4, 0, 0}, {3, 0, 0}, {1, 0, 0}, 5, true},
      {"grazing at 1.99", {0, 0, 0}, {6, 1.99, 0}, {1, 0, 0}, {0, 0, 0}, 10, true},
      {"passing at 2.01", {0, 0, 0}, {6, 2.01, 0}, {1, 0, 0}, {0, 0, 0}, 10, false},
      {"moving apart", {0, 0, 0}, {3, 0, 0}, {-1, 0, 0}, {1, 0, 0}, 10, false},
      {"side by side, same speed", {0, 0, 0}, {3, 0, 0}, {1, 1, 0}, {1, 1, 0}, 10, false},
      {"too far for the limit", {0, 0, 0}, {10, 0, 0}, {1, 0, 0}, {0, 0, 0}, 7.9, false},
      {"overlapping and closing", {0, 0, 0}, {1.5, 0, 0}, {1, 0, 0}, {0, 0, 0}, 1, true},
  };
  for (const sphere_case& c : cases) check_sphere_case(c);
}

TEST(sweep_spheres, coincident_centres_and_overlapping_spheres_moving_apart_do_not_collide) {
  sphere_pair_contact c{};
  EXPECT_FALSE(sweep_spheres({1, 1, 1}, {1.05, 1, 1.05}, {-1, 0, 0}, {0, 0, 0}, 5, c))
      << "distance^2 0.005: coincident";
  EXPECT_FALSE(sweep_spheres({1, 1, 1}, {1.08, 1, 1}, {1, 0, 0}, {0, 0, 0}, 5, c)) << "0.0064";
  ASSERT_TRUE(sweep_spheres({1, 1, 1}, {1.11, 1, 1}, {1, 0, 0}, {0, 0, 0}, 5, c)) << "0.0121";
  EXPECT_EQ(c.time, 0.0);
  EXPECT_NEAR(c.normal.x, -1.0, 1e-12);
  EXPECT_FALSE(sweep_spheres({1, 1, 1}, {1.5, 1, 1}, {-1, 0, 0}, {0, 0, 0}, 5, c)) << "overlapping, parting";
}

TEST(sweep_spheres, random_cases_equal_the_bisection_and_bullet) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  int compared = 0, hits = 0;
  for (int n = 0; n < 3000 && compared < 400; ++n) {
    sphere_case c{"random " + std::to_string(n),
                  {4 * u(rng), 4 * u(rng), 4 * u(rng)},
                  {4 * u(rng), 4 * u(rng), 4 * u(rng)},
                  {},
                  {2 * u(rng), 2 * u(rng), 2 * u(rng)},
                  2.0,
                  false};
    // Roughly at the other sphere, so that about half of them meet.
    c.va = (c.b - c.a) * (0.4 + 0.3 * (u(rng) + 1)) + v3{1.5 * u(rng), 1.5 * u(rng), 1.5 * u(rng)};
    auto distance = [&](double t) { return len((c.a + c.va * t) - (c.b + c.vb * t)); };
    if (distance(0) < 2.001 || dot3(c.va - c.vb, c.a - c.b) >= 0) continue;
    if (std::abs(smallest_distance(distance, c.limit) - 2) < 2e-3) continue;
    std::optional<double> oracle = bisect_first_touch(distance, 2.0, c.limit);
    if (oracle && std::abs(*oracle - c.limit) * len(c.va - c.vb) < 1e-2) continue;
    c.hit = oracle.has_value();
    check_sphere_case(c);
    ++compared;
    hits += c.hit;
  }
  EXPECT_GE(compared, 400);
  EXPECT_GE(hits, 100);
  EXPECT_LE(hits, compared - 100);
}

// ---- The closed-volume element ---------------------------------------------------

TEST(sphere_touches_triangle, flags_follow_the_plane_offset_and_the_closest_point) {
  struct row {
    const char* name;
    v3 centre;
    bool touching, inner;
  } rows[] = {
      {"over the face at 0.5", {-1, 0.5, -1}, true, true},
      {"over the face at 1.5", {-1, 1.5, -1}, false, false},
      {"under the face at 0.5", {-1, -0.5, -1}, true, true},
      {"under the face at 1.5", {-1, -1.5, -1}, false, true},
      {"in the plane beside, near an edge", {-4.6, 0, 0}, true, true},
      {"at 0.5 beside, far from the edges", {-7, 0.5, 0}, false, true},
      {"near the vertex", {4.5, 0.3, -4.5}, true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    volume_touch t;
    sphere_touches_triangle(FLOOR[0], FLOOR[1], FLOOR[2], r.centre, t);
    EXPECT_TRUE(t.has_plane);
    EXPECT_EQ(t.touching, r.touching);
    EXPECT_EQ(t.inner_side, r.inner);
    EXPECT_NEAR(t.normal.y, 1.0, 1e-12);
  }
  volume_touch t;
  sphere_touches_triangle({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}, t);
  EXPECT_FALSE(t.has_plane || t.touching || t.inner_side) << "a triangle without area";
}

TEST(sphere_touches_triangle, random_centres_touch_exactly_when_the_closest_point_is_within_one) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  int touching = 0;
  for (int n = 0; n < 5000; ++n) {
    v3 t[3] = {{2 * u(rng), 2 * u(rng), 2 * u(rng)}, {2 * u(rng), 2 * u(rng), 2 * u(rng)},
               {2 * u(rng), 2 * u(rng), 2 * u(rng)}};
    v3 c{3 * u(rng), 3 * u(rng), 3 * u(rng)};
    double d = len(c - closest_on_triangle(c, t[0], t[1], t[2]));
    if (std::abs(d - 1) < 1e-9) continue;
    volume_touch r;
    sphere_touches_triangle(t[0], t[1], t[2], c, r);
    if (!r.has_plane) continue;
    EXPECT_EQ(r.touching, d < 1) << n;
    touching += r.touching;
  }
  EXPECT_GT(touching, 300);
}

// ---- Rays ---------------------------------------------------------------------

TEST(ray_meets_triangle, front_faces_within_the_length) {
  double d = -1;
  EXPECT_TRUE(ray_meets_triangle(FLOOR[0], FLOOR[1], FLOOR[2], {-1, 3, -1}, {0, -1, 0}, 5, d));
  EXPECT_DOUBLE_EQ(d, 3);
  EXPECT_FALSE(ray_meets_triangle(FLOOR[0], FLOOR[1], FLOOR[2], {-1, 3, -1}, {0, -1, 0}, 2.9, d));
  EXPECT_FALSE(ray_meets_triangle(FLOOR[0], FLOOR[1], FLOOR[2], {-1, -3, -1}, {0, 1, 0}, 5, d)) << "back";
  EXPECT_FALSE(ray_meets_triangle(FLOOR[0], FLOOR[1], FLOOR[2], {3, 3, 3}, {0, -1, 0}, 5, d)) << "beside";
  EXPECT_FALSE(ray_meets_triangle(FLOOR[0], FLOOR[1], FLOOR[2], {-1, 3, -1}, {1, 0, 0}, 5, d)) << "level";
}

TEST(ray_meets_ground_plane, only_from_above_falling_within_the_length) {
  double d = -1;
  EXPECT_TRUE(ray_meets_ground_plane(500, -0.5, 2000, d));
  EXPECT_DOUBLE_EQ(d, 1000);
  EXPECT_FALSE(ray_meets_ground_plane(500, -0.5, 999, d));
  EXPECT_FALSE(ray_meets_ground_plane(-1, -1, 2000, d)) << "below the plane";
  EXPECT_FALSE(ray_meets_ground_plane(500, 0, 2000, d)) << "level";
  EXPECT_FALSE(ray_meets_ground_plane(500, 0.5, 2000, d)) << "rising";
  EXPECT_FALSE(ray_meets_ground_plane(std::nan(""), -1, 2000, d));
  EXPECT_TRUE(ray_meets_ground_plane(0, -1, 2000, d));
  EXPECT_EQ(d, 0);
}

TEST(float_helpers, dot_and_length_squared_in_double) {
  // 1e14 + 5 needs more than a float's 24 bits.
  const float a[3] = {1e7f, 1, 3}, b[3] = {1e7f, -1, 2};
  EXPECT_EQ(dot_product(a, b), 1e14 - 1 + 6);
  EXPECT_EQ(vector_length_squared(a), 1e14 + 1 + 9);
  rigid_transform f{{5, 6, 7}, {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}}};
  const float v[3] = {2, 3, 4};
  float out[3];
  transform_by_object_basis(v, f, out);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], -2);
  EXPECT_EQ(out[2], 4);
}

}  // namespace

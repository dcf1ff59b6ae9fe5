// Sphere pairs, closed-volume elements and rays in the unit-sphere space.
#include "scene/ellipsoid_sweeps.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace sweep_ops;


// Squared distance of p from the segment a-b.
double segment_distance_squared(const sweep_vector& p, const sweep_vector& a, const sweep_vector& b) {
  sweep_vector e = sub(b, a);
  double e2 = dot(e, e);
  double f = e2 > 0 ? std::clamp(dot(sub(p, a), e) / e2, 0.0, 1.0) : 0.0;
  sweep_vector d = sub(add(a, scale(e, f)), p);
  return dot(d, d);
}

// On or inside all three edges, seen along n.
bool inside_edges(const sweep_vector& q, const sweep_vector& a, const sweep_vector& b,
                  const sweep_vector& c, const sweep_vector& n) {
  return dot(cross(sub(b, a), sub(q, a)), n) >= 0 && dot(cross(sub(c, b), sub(q, b)), n) >= 0 &&
         dot(cross(sub(a, c), sub(q, c)), n) >= 0;
}

}  // namespace

bool sweep_spheres(const sweep_vector& a, const sweep_vector& b, const sweep_vector& va,
                   const sweep_vector& vb, double limit, sphere_pair_contact& out) {
  sweep_vector d = sub(a, b);
  double d2 = dot(d, d);
  if (!(d2 >= 0.01)) return false;  // one place: no direction to part them
  sweep_vector w = sub(va, vb);
  double wd = dot(w, d);
  if (!(wd < 0)) return false;  // not closing in
  double t;
  if (!solve_ray_sphere(dot(w, w), 2 * wd, d2 - 4, limit, t)) return false;
  sweep_vector a1 = add(a, scale(va, t)), b1 = add(b, scale(vb, t));
  sweep_vector n = sub(a1, b1);
  double length = std::sqrt(dot(n, n));
  // The centres stay at least 0.1 apart when they close in from 0.1.
  n = scale(n, 1 / length);
  out.time = t;
  out.normal = n;
  out.on_b = add(b1, n);
  out.on_a = sub(a1, n);
  return true;
}

void sphere_touches_triangle(const sweep_vector& t0, const sweep_vector& t1, const sweep_vector& t2,
                             const sweep_vector& centre, volume_touch& out) {
  out = {};
  sweep_vector a = sub(t0, centre), b = sub(t1, centre), c = sub(t2, centre);
  sweep_vector n = cross(sub(b, a), sub(c, a));
  double length = std::sqrt(dot(n, n));
  if (!(length > 0) || !std::isfinite(length)) return;
  n = scale(n, 1 / length);
  out.has_plane = true;
  out.normal = n;
  double d = dot(a, n);  // the plane's offset from the centre along -n
  if (d <= -1) return;   // more than a radius in front
  out.inner_side = true;
  if (d >= 1) return;  // more than a radius behind
  double r2 = 1 - d * d;
  sweep_vector p = scale(n, d);  // the centre's foot on the plane
  out.touching = segment_distance_squared(p, a, b) < r2 || segment_distance_squared(p, b, c) < r2 ||
                 segment_distance_squared(p, c, a) < r2 || inside_edges(p, a, b, c, n);
}

bool ray_meets_triangle(const sweep_vector& t0, const sweep_vector& t1, const sweep_vector& t2,
                        const sweep_vector& start, const sweep_vector& dir, double limit,
                        double& distance) {
  sweep_vector n = cross(sub(t1, t0), sub(t2, t0));
  double facing = dot(dir, n);
  if (!(facing < 0)) return false;  // edge-on, from behind, or no area
  double t = dot(sub(t0, start), n) / facing;
  if (!(t >= 0 && t <= limit)) return false;
  if (!inside_edges(add(start, scale(dir, t)), t0, t1, t2, n)) return false;
  distance = t;
  return true;
}

bool ray_meets_ground_plane(double height, double dir_y, double limit, double& distance) {
  if (!(height >= 0) || !(dir_y < 0) || !std::isfinite(height)) return false;
  double t = -height / dir_y;
  if (!(t <= limit)) return false;
  distance = t;
  return true;
}

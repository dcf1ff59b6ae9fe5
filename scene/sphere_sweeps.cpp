#include "scene/sphere_sweeps.h"

#include <cmath>
#include <utility>

namespace {

using namespace sweep_ops;

double length(const sweep_vector& a) { return std::sqrt(dot(a, a)); }

// Inside the prism over the triangle (the point's height above the plane
// does not count).
bool inside_triangle(const sweep_vector& q, const sweep_vector t[3], const sweep_vector& n) {
  for (int i = 0; i < 3; ++i) {
    const sweep_vector& a = t[i];
    const sweep_vector& b = t[(i + 1) % 3];
    if (dot(cross(sub(b, a), sub(q, a)), n) < 0) return false;
  }
  return true;
}

// The sphere's centre at time t still closes in on the point.
bool approaching(const sweep_vector& p, const sweep_vector& v, double t, const sweep_vector& q,
                 double speed) {
  return dot(v, sub(add(p, scale(v, t)), q)) < -0.001 * speed;
}

}  // namespace

bool solve_ray_sphere(double a, double b, double c, double limit, double& time) {
  double disc = b * b - 4 * a * c;
  if (disc < 0 || a == 0) return false;
  double root = std::sqrt(disc);
  double q = b < 0 ? -0.5 * (b - root) : -0.5 * (b + root);
  if (q == 0) return false;
  double r0 = q / a, r1 = c / q;
  if (r0 > r1) std::swap(r0, r1);
  if (r0 > limit || r1 < 0) return false;
  time = r0 < 0 ? 0 : r0;
  return true;
}

bool sweep_sphere_triangle(const sweep_vector& t0, const sweep_vector& t1, const sweep_vector& t2,
                           const sweep_vector& p, const sweep_vector& v, double limit,
                           sweep_contact& out) {
  const sweep_vector t[3] = {t0, t1, t2};
  sweep_vector n = cross(sub(t1, t0), sub(t2, t0));
  if (!(dot(v, n) < 0)) return false;
  double n_length = length(n);
  sweep_vector unit = scale(n, 1 / n_length);
  double s = dot(sub(p, t0), unit);
  if (s <= 0.1) return false;
  double speed = length(v);
  double nv = dot(unit, v);
  if (!(nv < -0.001 * speed)) return false;
  double enter = (1 - s) / nv, leave = (-1 - s) / nv;
  if (enter > leave) std::swap(enter, leave);
  if (enter > limit || leave < 0) return false;
  enter = std::max(enter, 0.0);

  sweep_vector contact{};
  double best = limit;
  bool hit = false;
  sweep_vector on_plane = add(sub(p, unit), scale(v, enter));
  if (inside_triangle(on_plane, t, unit)) {
    best = enter;
    contact = on_plane;
    hit = true;
  } else {
    double speed2 = dot(v, v);
    for (const sweep_vector& q : t) {
      double time;
      sweep_vector pq = sub(p, q);
      if (!solve_ray_sphere(speed2, 2 * dot(v, pq), dot(pq, pq) - 1, best, time)) continue;
      if (!approaching(p, v, time, q, speed)) continue;
      best = time;
      contact = q;
      hit = true;
    }
    for (int i = 0; i < 3; ++i) {
      const sweep_vector& start = t[i];
      sweep_vector e = sub(t[(i + 1) % 3], start);
      sweep_vector base = sub(start, p);
      double e2 = dot(e, e), ev = dot(e, v), eb = dot(e, base);
      double a = e2 * -speed2 + ev * ev;
      double b = e2 * (2 * dot(v, base)) - 2 * ev * eb;
      double c = e2 * (1 - dot(base, base)) + eb * eb;
      double time;
      if (!solve_ray_sphere(a, b, c, best, time)) continue;
      double f = (ev * time - eb) / e2;
      if (f < 0 || f > 1) continue;
      sweep_vector q = add(start, scale(e, f));
      if (!approaching(p, v, time, q, speed)) continue;
      best = time;
      contact = q;
      hit = true;
    }
  }
  if (!hit) return false;
  sweep_vector centre = add(p, scale(v, best));
  sweep_vector towards = sub(centre, contact);
  double d = length(towards);
  out.time = best;
  out.point = contact;
  out.normal = d > 0 ? scale(towards, 1 / d) : unit;
  out.on_sphere = sub(centre, out.normal);
  return true;
}

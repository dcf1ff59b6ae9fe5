// First contacts of moving spheres, in double precision: the quadratic's
// first root in a time window, and a unit sphere swept against a still
// triangle (its face, then its vertices, then its edges). Callers scale
// their space so that the sphere's radius is 1; time is in whatever unit
// the velocity is given per.
#pragma once

struct sweep_vector {
  double x, y, z;
};

// The vector operations the sweeps are written in.
namespace sweep_ops {
inline sweep_vector sub(const sweep_vector& a, const sweep_vector& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline sweep_vector add(const sweep_vector& a, const sweep_vector& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline sweep_vector scale(const sweep_vector& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(const sweep_vector& a, const sweep_vector& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline sweep_vector cross(const sweep_vector& a, const sweep_vector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
}  // namespace sweep_ops

// The first root of a t^2 + b t + c in [0, limit]: false when there is no
// real root or none reaches the window; 0 when the window starts between
// the roots (already touching).
bool solve_ray_sphere(double a, double b, double c, double limit, double& time);

struct sweep_contact {
  double time;
  sweep_vector point;      // on the triangle
  sweep_vector normal;     // unit, from the point towards the sphere's centre
  sweep_vector on_sphere;  // the sphere's touching point
};

// The unit sphere at p moving by v per unit of time against the triangle
// t0, t1, t2, seen from the side its winding faces (counter-clockwise
// around (t1 - t0) x (t2 - t0)). true with the contact when it touches at
// a time within [0, limit]; back faces and receding spheres never touch.
bool sweep_sphere_triangle(const sweep_vector& t0, const sweep_vector& t1, const sweep_vector& t2,
                           const sweep_vector& p, const sweep_vector& v, double limit,
                           sweep_contact& out);

// The pure math of the moving bodies' collision tests, in a unit-sphere
// space (the avatar's millimetres divided by its half-axes, a vehicle's
// box space): two unit spheres swept against each other, the closed-volume
// element test that finds a sphere touching or behind a triangle, a ray
// against a triangle and the ground plane, and the small float helpers the
// sweeps share. The quadratic and the sphere-triangle sweep are those of
// scene/sphere_sweeps.h, which the server's ray casts use too.
#pragma once

#include "scene/sphere_sweeps.h"
#include "scene/vector_math.h"

// Sums of products in double, as the sweeps compare them.
inline double vector_length_squared(const float v[3]) {
  return double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2];
}
inline double dot_product(const float a[3], const float b[3]) {
  return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
}

// v on the axes of the frame's rotation: (v . row 0, v . row 1, v . row 2),
// a world direction in the frame's own axes.
inline void transform_by_object_basis(const float v[3], const rigid_transform& frame, float out[3]) {
  vector3 r;
  transform_by_basis(frame.rotation, {v[0], v[1], v[2]}, r);
  out[0] = r.x, out[1] = r.y, out[2] = r.z;
}

struct sphere_pair_contact {
  double time;
  sweep_vector on_a, on_b;  // the touching points of the two spheres
  sweep_vector normal;      // unit, from B towards A
};

// Two unit spheres at a and b moving by va and vb per unit of time: the
// first touch within [0, limit]. None for coincident centres (distance^2
// below 0.01) or spheres that do not close in on each other; 0 when they
// already overlap.
bool sweep_spheres(const sweep_vector& a, const sweep_vector& b, const sweep_vector& va,
                   const sweep_vector& vb, double limit, sphere_pair_contact& out);

// The closed-volume test of one element against the unit sphere at centre.
// has_plane is false for a triangle without area (then neither flag is
// set, and the element takes no part in the volume's verdict).
struct volume_touch {
  bool has_plane = false;
  bool touching = false;    // the sphere meets the triangle
  bool inner_side = false;  // the centre is less than one radius in front of its plane, or behind it
  sweep_vector normal{};    // the plane's unit normal (its winding's front)
};
void sphere_touches_triangle(const sweep_vector& t0, const sweep_vector& t1, const sweep_vector& t2,
                             const sweep_vector& centre, volume_touch& out);

// The ray from start along dir meets the triangle's front face (its winding
// counter-clockwise around (t1 - t0) x (t2 - t0), as the sweeps see it) at
// a distance in [0, limit]: true and that distance in units of dir.
bool ray_meets_triangle(const sweep_vector& t0, const sweep_vector& t1, const sweep_vector& t2,
                        const sweep_vector& start, const sweep_vector& dir, double limit,
                        double& distance);

// A ray height mm above a horizontal plane, falling by dir_y (< 0) per unit
// of length: true with the length at which it meets the plane, when that
// lies within limit. A ray that starts below the plane, runs level or
// rises never meets it; neither does a value that is not finite.
bool ray_meets_ground_plane(double height, double dir_y, double limit, double& distance);

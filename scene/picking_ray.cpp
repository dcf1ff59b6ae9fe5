// Picking rays from screen points.
#include "scene/picking_ray.h"

#include <cmath>

void normalize_vector_to(const vector3& v, vector3& out) {
  float length = vector_length(v);
  out = {v.x / length, v.y / length, v.z / length};
}

void picking_ray_from_screen_point(int32_t x, int32_t y, const matrix4& view,
                                   const picking_viewport& viewport, picking_ray& out) {
  // The inverse of the view is the camera's world matrix: its first three
  // rows are the camera's axes, its fourth the eye.
  matrix4 k;
  matrix4_inverse(view, k);
  float nx = float((2.0 * x / viewport.width - 1) / viewport.p00);
  float ny = float(-(2.0 * y / viewport.height - 1) / viewport.p11);
  vector3 d{nx * k.m[0][0] + ny * k.m[1][0] + k.m[2][0], nx * k.m[0][1] + ny * k.m[1][1] + k.m[2][1],
            nx * k.m[0][2] + ny * k.m[1][2] + k.m[2][2]};
  normalize_vector_to(d, out.direction);
  out.start = {k.m[3][0], k.m[3][1], k.m[3][2]};
  float f = viewport.far_distance;
  float t = std::sqrt(f * f + nx * nx + ny * ny);
  vector3 step;
  vector_scale(out.direction, t, step);
  vector_add(out.start, step, out.end);
  vector3 span;
  vector_subtract(out.end, out.start, span);
  out.length = vector_length(span);
}

// The collision code's unit normal, length scaling and offset along a normal.
#include "scene/vector_ops.h"

#include <cmath>

void unit_normal(const vector3& a, const vector3& b, vector3& out) {
  vector3 c;
  vector_cross(a, b, c);
  double length = std::sqrt(double(c.x) * c.x + double(c.y) * c.y + double(c.z) * c.z);
  if (!(length > 0)) {
    // A degenerate triangle: no direction, and a NaN would spread through
    // the collision response.
    out = {0, 0, 0};
    return;
  }
  double inverse = 1.0 / length;
  out = {float(c.x * inverse), float(c.y * inverse), float(c.z * inverse)};
}

void scale_to_length(vector3& v, float length) {
  float current = vector_length(v);
  if (!(current > 0)) return;
  vector_scale(v, length / current, v);
}

float offset_along(const vector3& n, const vector3& q, const vector3& p) {
  vector3 d;
  vector_subtract(p, q, d);
  return float(vector_dot(d, n));
}

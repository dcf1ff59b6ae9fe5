// Three small vector operations of the collision code: the unit normal of
// two edges, a vector brought to a length, and the signed offset of a point
// along a direction. Built on vector_math.h's float vectors.
#pragma once

#include "scene/vector_math.h"

// out = a x b / |a x b|: the cross product times the reciprocal of its
// length, the length and reciprocal taken in double. Parallel edges (a zero
// cross product) give the zero vector rather than NaNs.
void unit_normal(const vector3& a, const vector3& b, vector3& out);
// v = v x (length / |v|); a zero vector stays zero.
void scale_to_length(vector3& v, float length);
// (p - q) . n: the signed distance of p from q along n (a unit n gives
// millimetres).
float offset_along(const vector3& n, const vector3& q, const vector3& p);

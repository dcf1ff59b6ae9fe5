// The integer boxes a moving body sweeps during one step, and the column
// scaling of a 3 x 3 matrix, for the avatar, vehicle and rigid-body steps
// of the client's motion code (render thread, inside the frame callbacks).
//
// A box is in whole millimetres of the world (area x 65,536 + millimetres,
// the level's sign kept on y), its pairs in the word order of the packed
// position: x, then z, then y. Radii, half sizes and displacements come in
// x, y, z order. Each extent counts its whole millimetres plus a 3 mm
// margin; the box then grows only on the side the body moves towards.
#pragma once

#include <cstdint>

#include "scene/positions.h"
#include "scene/vector_math.h"

struct swept_box {
  int32_t x_min, x_max;
  int32_t z_min, z_max;
  int32_t y_min, y_max;
};

// A sphere of radius mm (not negative) at position, moved by displacement.
void swept_box_sphere(const packed_position& position, float radius, const vector3& displacement,
                      swept_box& out);
// A box of the three half sizes (mm, not negative) at position, moved by displacement.
void swept_box_box(const packed_position& position, const vector3& half_sizes,
                   const vector3& displacement, swept_box& out);
// out = m x diag(v): column c of m times v[c], each product a float; out may be m.
void scale_matrix_columns(const matrix3& m, const vector3& v, matrix3& out);

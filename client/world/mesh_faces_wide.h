// Face normals and tangents of decoded triangles four at a time, for the
// processors with AVX2 (chosen at run time). The same steps as the one-at-a-
// time code (vector_subtract, vector_cross, vector_normalize and the
// tangent), lane by lane in the same double operations; a lane whose
// margins do not decide its floats, or whose tangent is not a number, is
// left to the one-at-a-time code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/vertex_formats.h"

// True when this processor runs the functions below.
bool have_wide_triangle_units();
// The face normal and tangent of each triangle of t (three vertices each,
// positions and texture pairs written) in the first 4 x groups, written to
// its vertices; the indices of the triangles left undecided go to
// undecided (room for 4 x groups), their number is returned.
template <typename vertex>
size_t finish_triangle_groups(vertex* t, size_t groups, uint32_t* undecided);
// vector_normalize of four vectors (axis, lane) into out: the lanes whose
// results are final, as bits; for those it equals vector_normalize_nonzero
// too (a vector the double path normalises is not zero).
int normalize_four_vectors(const float (&in)[3][4], float (&out)[3][4]);

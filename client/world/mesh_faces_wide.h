// Face normals and tangents of decoded triangles four at a time, for the
// processors with AVX2, or eight at a time with AVX-512 (chosen at run
// time). The same steps as the one-at-a-time code (vector_subtract,
// vector_cross, vector_normalize and the tangent), lane by lane in the same
// double operations; a lane whose margins do not decide its floats, or
// whose tangent is not a number, is left to the one-at-a-time code.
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
// vector_normalize of the normal at pairs[j][0..2] and of the tangent at
// pairs[j][3..5], in place, for the four j, where the double steps decide
// them (for those it equals vector_normalize_nonzero too: a vector the
// double path normalises is not zero); the others are left as they were.
// The decided normals as bits 0 to 3, the tangents as bits 4 to 7.
int normalize_four_pairs(float* const (&pairs)[4]);
// The same for eight pairs, eight lanes at once where the processor has
// AVX-512 (the normals as bits 0 to 7, the tangents as bits 8 to 15).
int normalize_eight_pairs(float* const (&pairs)[8]);

namespace mesh_faces_wide_detail {

// finish_triangle_groups by one path.
template <typename vertex>
using group_finisher = size_t (*)(vertex* t, size_t groups, uint32_t* undecided);
// The paths this processor runs, widest first: eight lanes (AVX-512 F, VL,
// DQ and BW; an odd last group by four), four lanes (AVX2). Their number.
template <typename vertex>
int triangle_group_paths_here(group_finisher<vertex> (&out)[2]);

// The eight-lane code, in its own file: true when this processor runs
// it; eight triangles at a time for `eights` times, as above.
bool have_eight_lanes();
template <typename vertex>
size_t finish_eights(vertex* t, size_t eights, uint32_t* undecided);
// normalize_eight_pairs where the processor has AVX2 only.
int normalize_eight_pairs_by_four(float* const (&pairs)[8]);

}  // namespace mesh_faces_wide_detail

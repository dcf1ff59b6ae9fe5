// Face normals and tangents of decoded triangles four at a time, for the
// processors with AVX2 (chosen at run time). The same steps as the one-at-a-
// time code (vector_subtract, vector_cross, vector_normalize and the
// tangent), lane by lane in the same double operations; a lane whose
// margins do not decide its floats, or whose tangent is not a number, is
// left to the one-at-a-time code.
#pragma once

#include <cstdint>

// Four triangles: lane k holds the k-th one's corners by axis, and their
// texture pairs.
struct triangle_lanes {
  float corner[3][3][4];   // corner, axis, lane
  float texture[3][2][4];  // corner, u or v, lane
};
struct triangle_lane_results {
  float normal[3][4], tangent[3][4];  // axis, lane
};

// True when this processor runs finish_four_triangles.
bool have_wide_triangle_units();
// The lanes whose results are final, as bits (lane k: bit k).
int finish_four_triangles(const triangle_lanes& in, triangle_lane_results& out);
// vector_normalize of four vectors (axis, lane) into out: the lanes whose
// results are final, as bits; for those it equals vector_normalize_nonzero
// too (a vector the double path normalises is not zero).
int normalize_four_vectors(const float (&in)[3][4], float (&out)[3][4]);

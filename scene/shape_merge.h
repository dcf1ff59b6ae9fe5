// The avatar shape record and how worn shapes combine. A shape record is
// what a shape container (type 9) holds, 10,784 bytes little-endian:
//      0    4  not read here
//      4    4  f32 scale (1.0 by default)
//      8   24  not read here
//     32       159 joint matrices, 4 x 4 f32 row by row (the identity by default)
//  10208  512  not read here
//  10720   64  one further matrix (all zero by default)
// A value still at its default is open: merging fills it from the source,
// so the first shape merged that sets a value wins over later ones.
#pragma once

#include <cstdint>
#include <span>

#include "scene/vector_math.h"

inline constexpr int SHAPE_BYTES = 10784;
inline constexpr int SHAPE_JOINTS = 159;
namespace shape_at {
inline constexpr int SCALE = 4, JOINT_MATRICES = 32, FINAL_MATRIX = 10720;
}
static_assert(shape_at::JOINT_MATRICES + SHAPE_JOINTS * 64 + 512 == shape_at::FINAL_MATRIX);
static_assert(shape_at::FINAL_MATRIX + 64 == SHAPE_BYTES);

// Rows 0..2: a diagonal element still 1.0 takes the source's, a fourth
// column element still 0.0 takes the source's; the rest stays.
void merge_shape_matrix(matrix4& target, const matrix4& source);

// The scale when the target's is still 1.0, each joint matrix by
// merge_shape_matrix, and every non-zero element of the source's final
// matrix.
void merge_shape_record(std::span<uint8_t, SHAPE_BYTES> target,
                        std::span<const uint8_t, SHAPE_BYTES> source);

// The stored matrix at byte offset at of a shape record, and back.
void load_shape_matrix(std::span<const uint8_t, SHAPE_BYTES> record, int at, matrix4& out);
void store_shape_matrix(std::span<uint8_t, SHAPE_BYTES> record, int at, const matrix4& m);

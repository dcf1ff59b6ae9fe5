// Shape records merged: the first source that sets a value wins, the
// scale is adopted once, the final matrix takes every value set.
#include "scene/shape_merge.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "core/little_endian.h"

namespace {

using record = std::array<uint8_t, SHAPE_BYTES>;

record fresh() {
  record r{};
  store_f32(r.data() + shape_at::SCALE, 1.0f);
  for (int j = 0; j < SHAPE_JOINTS; ++j)
    for (int i = 0; i < 4; ++i) store_f32(r.data() + shape_at::JOINT_MATRICES + 64 * j + 20 * i, 1.0f);
  return r;
}

float at(const record& r, int joint, int row, int col) {
  return load_f32(r.data() + shape_at::JOINT_MATRICES + 64 * joint + 4 * (4 * row + col));
}
void set(record& r, int joint, int row, int col, float v) {
  store_f32(r.data() + shape_at::JOINT_MATRICES + 64 * joint + 4 * (4 * row + col), v);
}
float scale(const record& r) { return load_f32(r.data() + shape_at::SCALE); }

TEST(ShapeMerge, MatrixFillsOnlyDefaultDiagonalAndFourthColumn) {
  const matrix4 identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  matrix4 source{{{1.3f, 2, 3, 4}, {5, 0.8f, 7, 8}, {9, 10, 1.0f, 12}, {13, 14, 15, 16}}};
  matrix4 t = identity;
  t.m[1][1] = 1.2f;  // set by an earlier shape: stays
  t.m[2][3] = 0.5f;
  merge_shape_matrix(t, source);
  const matrix4 expected{{{1.3f, 0, 0, 4}, {0, 1.2f, 0, 8}, {0, 0, 1.0f, 0.5f}, {0, 0, 0, 1}}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(t.m[r][c], expected.m[r][c]) << r << c;
}

TEST(ShapeMerge, FirstSourceWinsAndTheScaleIsAdoptedOnce) {
  record target = fresh(), first = fresh(), second = fresh();
  store_f32(first.data() + shape_at::SCALE, 1.1f);
  store_f32(second.data() + shape_at::SCALE, 0.9f);
  set(first, 13, 0, 0, 1.3f);
  set(second, 13, 0, 0, 1.6f);
  set(second, 13, 1, 1, 1.4f);  // the first left it at 1.0: taken
  set(first, 6, 2, 3, 25.0f);
  set(second, 6, 2, 3, 40.0f);
  set(second, 6, 3, 0, 99.0f);  // the fourth row is never merged
  store_f32(first.data() + shape_at::FINAL_MATRIX, 0.3f);
  store_f32(second.data() + shape_at::FINAL_MATRIX, 0.6f);
  store_f32(second.data() + shape_at::FINAL_MATRIX + 4, 0.2f);
  merge_shape_record(target, first);
  merge_shape_record(target, second);
  EXPECT_FLOAT_EQ(scale(target), 1.1f);
  EXPECT_FLOAT_EQ(at(target, 13, 0, 0), 1.3f);
  EXPECT_FLOAT_EQ(at(target, 13, 1, 1), 1.4f);
  EXPECT_FLOAT_EQ(at(target, 6, 2, 3), 25.0f);
  EXPECT_FLOAT_EQ(at(target, 6, 3, 0), 0.0f);
  // The final matrix: every non-zero element of each source replaces.
  EXPECT_FLOAT_EQ(load_f32(target.data() + shape_at::FINAL_MATRIX), 0.6f);
  EXPECT_FLOAT_EQ(load_f32(target.data() + shape_at::FINAL_MATRIX + 4), 0.2f);
  // Bytes outside the scale and the matrices are not touched.
  record other = fresh();
  other[0] = 7;
  other[10300] = 9;
  record t2 = fresh();
  merge_shape_record(t2, other);
  EXPECT_EQ(t2[0], 0);
  EXPECT_EQ(t2[10300], 0);
}

TEST(ShapeMerge, AFirstSourceOfScaleOneLeavesTheScaleOpen) {
  record target = fresh(), first = fresh(), second = fresh();
  store_f32(second.data() + shape_at::SCALE, 0.05f);
  merge_shape_record(target, first);
  EXPECT_FLOAT_EQ(scale(target), 1.0f);
  merge_shape_record(target, second);
  EXPECT_FLOAT_EQ(scale(target), 0.05f);
  record third = fresh();
  store_f32(third.data() + shape_at::SCALE, 2.0f);
  merge_shape_record(target, third);
  EXPECT_FLOAT_EQ(scale(target), 0.05f);
}

}  // namespace

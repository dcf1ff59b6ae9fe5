// Merging avatar shape records.
#include "scene/shape_merge.h"

#include "core/little_endian.h"

void merge_shape_matrix(matrix4& target, const matrix4& source) {
  for (int i = 0; i < 3; ++i) {
    if (target.m[i][i] == 1.0f) target.m[i][i] = source.m[i][i];
    if (target.m[i][3] == 0.0f) target.m[i][3] = source.m[i][3];
  }
}

void load_shape_matrix(std::span<const uint8_t, SHAPE_BYTES> record, int at, matrix4& out) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.m[r][c] = load_f32(record.data() + at + 4 * (4 * r + c));
}

void store_shape_matrix(std::span<uint8_t, SHAPE_BYTES> record, int at, const matrix4& m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) store_f32(record.data() + at + 4 * (4 * r + c), m.m[r][c]);
}

void merge_shape_record(std::span<uint8_t, SHAPE_BYTES> target,
                        std::span<const uint8_t, SHAPE_BYTES> source) {
  if (load_f32(target.data() + shape_at::SCALE) == 1.0f)
    store_f32(target.data() + shape_at::SCALE, load_f32(source.data() + shape_at::SCALE));
  for (int j = 0; j < SHAPE_JOINTS; ++j) {
    int at = shape_at::JOINT_MATRICES + 64 * j;
    matrix4 t, s;
    load_shape_matrix(target, at, t);
    load_shape_matrix(source, at, s);
    merge_shape_matrix(t, s);
    store_shape_matrix(target, at, t);
  }
  for (int k = 0; k < 16; ++k) {
    int at = shape_at::FINAL_MATRIX + 4 * k;
    float v = load_f32(source.data() + at);
    if (v != 0.0f) store_f32(target.data() + at, v);
  }
}

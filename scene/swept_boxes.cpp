// Swept boxes and column scaling.
#include "scene/swept_boxes.h"

#include "core/float_convert.h"

namespace {

// The box's sums wrap as 32-bit words, like the packed words they come from.
int32_t add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

// Grows the side of the pair the component points to. -0.0 is not below
// zero, so it adds round_to_int(0) = 0 to the maximum.
void sweep(int32_t& low, int32_t& high, float d) {
  if (d < 0.0f) {
    low = sub(low, round_to_int(-d));
  } else {
    high = add(high, round_to_int(d));
  }
}

void sweep_box(const packed_position& position, int32_t mx, int32_t my, int32_t mz,
               const vector3& displacement, swept_box& out) {
  global_position g;
  fixed_pos_to_int(position, g);
  swept_box b{sub(g.x, mx), add(g.x, mx), sub(g.z, mz), add(g.z, mz), sub(g.y, my), add(g.y, my)};
  sweep(b.x_min, b.x_max, displacement.x);
  sweep(b.y_min, b.y_max, displacement.y);
  sweep(b.z_min, b.z_max, displacement.z);
  out = b;
}

constexpr int32_t margin_mm = 3;

}  // namespace

void swept_box_sphere(const packed_position& position, float radius, const vector3& displacement,
                      swept_box& out) {
  const int32_t m = add(round_to_int(radius), margin_mm);
  sweep_box(position, m, m, m, displacement, out);
}

void swept_box_box(const packed_position& position, const vector3& half_sizes,
                   const vector3& displacement, swept_box& out) {
  sweep_box(position, add(round_to_int(half_sizes.x), margin_mm),
            add(round_to_int(half_sizes.y), margin_mm), add(round_to_int(half_sizes.z), margin_mm),
            displacement, out);
}

void scale_matrix_columns(const matrix3& m, const vector3& v, matrix3& out) {
  const float s[3] = {v.x, v.y, v.z};
  matrix3 t;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t.m[r][c] = m.m[r][c] * s[c];
  out = t;
}

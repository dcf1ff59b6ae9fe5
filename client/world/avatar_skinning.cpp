// The skinning of an avatar. Both outputs come from one walk over the
// bones in stored order (a parent always before its children): the
// rotation of each bone's chain, its matrix with and without the shape,
// and for every parent the placement its children hang from, corrected
// by the parent's own shape so that a longer arm moves the hand too.
#include "client/world/avatar_skinning.h"

#include <algorithm>
#include <cmath>
#include <memory>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "core/fatal.h"

namespace {

constexpr int BONES_MAX = 160;

// The transpose by four-lane shuffles (every x86-64 has them).
void transpose_into(const matrix4& from, matrix4& to) {
#if defined(__SSE2__)
  __m128 r0 = _mm_loadu_ps(from.m[0]), r1 = _mm_loadu_ps(from.m[1]);
  __m128 r2 = _mm_loadu_ps(from.m[2]), r3 = _mm_loadu_ps(from.m[3]);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  _mm_storeu_ps(to.m[0], r0);
  _mm_storeu_ps(to.m[1], r1);
  _mm_storeu_ps(to.m[2], r2);
  _mm_storeu_ps(to.m[3], r3);
#else
  transpose_matrix4(from, to);
#endif
}

// Signs flipped lane by lane: out = in with the sign bits of flip.
constexpr float FLIP_FIRST[4] = {-0.0f, 0.0f, 0.0f, 0.0f};
constexpr float FLIP_LAST_THREE[4] = {0.0f, -0.0f, -0.0f, -0.0f};
void put_row(float out[4], const float in[4], const float flip[4]) {
#if defined(__SSE2__)
  _mm_storeu_ps(out, _mm_xor_ps(_mm_loadu_ps(in), _mm_loadu_ps(flip)));
#else
  for (int c = 0; c < 4; ++c) out[c] = std::signbit(flip[c]) ? -in[c] : in[c];
#endif
}
void scale_row(float row[4], const float factor[4]) {
#if defined(__SSE2__)
  _mm_storeu_ps(row, _mm_mul_ps(_mm_loadu_ps(row), _mm_loadu_ps(factor)));
#else
  for (int c = 0; c < 4; ++c) row[c] *= factor[c];
#endif
}

matrix3 rotation_of(const matrix4& m) {
  matrix3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = m.m[i][j];
  return r;
}

// The tables of one call: rotation, unscaled, scaled and parent, by bone.
struct skinning_work {
  matrix4 rotation[BONES_MAX];
  matrix4 unscaled[BONES_MAX];
  matrix4 scaled[BONES_MAX];
  matrix4 parent[BONES_MAX];
};

}  // namespace

void compute_avatar_skinning_matrices(matrix4 joint_frames[SKINNING_JOINTS],
                                      matrix4 skinning[SKINNING_JOINTS], const matrix4 pose[160],
                                      float scale, const matrix4 shape[SKINNING_JOINTS],
                                      const mesh_skeleton& skeleton) {
  fatal_check(skeleton.bone_count <= BONES_MAX, "skinning: bone count within the table");
  // The processor's fastest product, called directly: six a bone.
  static const vector_math_detail::matrix4_product multiply = [] {
    vector_math_detail::matrix4_product forms[4];
    (void)vector_math_detail::matrix4_products_here(forms);
    return forms[0];
  }();
  // Every entry is written before it is read: no zeroing.
  std::unique_ptr<skinning_work> work = std::make_unique_for_overwrite<skinning_work>();
  skinning_work& w = *work;
  for (uint32_t i = 0; i < skeleton.bone_count; ++i) {
    const mesh_bone& bone = skeleton.bones[i];
    const uint32_t j = bone.joint_id;
    const int32_t p = bone.parent;
    // The loaders refuse skeletons that break these.
    fatal_check(j < uint32_t(SKINNING_JOINTS) && p >= -1 && p < int32_t(i),
                "skinning: joint ids below 159, parents before their bones");
    matrix4& rotation = w.rotation[i];
    transpose_into(pose[j], rotation);
    multiply(rotation, skeleton.offsets[i], w.unscaled[i]);
    multiply(w.unscaled[i], shape[j], w.scaled[i]);
    const matrix4* m = &w.scaled[i];
    matrix4 placed;
    // The joint frame mirrored as it is written: column 0 negated, then
    // row 0 (its first element twice, so kept).
    matrix4& frame = joint_frames[j];
    if (p == -1) {
      constexpr float IDENTITY[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
      put_row(frame.m[0], IDENTITY[0], FLIP_LAST_THREE);
      put_row(frame.m[1], IDENTITY[1], FLIP_FIRST);
      put_row(frame.m[2], IDENTITY[2], FLIP_FIRST);
      put_row(frame.m[3], w.unscaled[i].m[3], FLIP_FIRST);
    } else {
      // The child's attachment point moved by the parent's shape.
      matrix4& t = w.parent[p];
      const vector4 v{w.unscaled[i].m[3][0], w.unscaled[i].m[3][1], w.unscaled[i].m[3][2],
                      w.unscaled[i].m[3][3]};
      vector4 shaped, plain;
      multiply_vec4_by_matrix(v, w.scaled[p], shaped);
      multiply_vec4_by_matrix(v, w.unscaled[p], plain);
      t = w.unscaled[p];
      t.m[3][0] += shaped.x - plain.x;
      t.m[3][1] += shaped.y - plain.y;
      t.m[3][2] += shaped.z - plain.z;
      t.m[3][3] += shaped.w - plain.w;
      const int32_t q = skeleton.bones[p].parent;
      if (q != -1) multiply(t, w.parent[q], t);
      multiply(*m, t, placed);
      m = &placed;
      multiply(rotation, w.rotation[p], rotation);
      vector4 at;
      multiply_vec4_by_matrix(v, t, at);
      put_row(frame.m[0], w.rotation[p].m[0], FLIP_LAST_THREE);
      put_row(frame.m[1], w.rotation[p].m[1], FLIP_FIRST);
      put_row(frame.m[2], w.rotation[p].m[2], FLIP_FIRST);
      put_row(frame.m[3], &at.x, FLIP_FIRST);
    }

    // A product's row depends only on the same row of its left factor:
    // the bind matrix with rows 0 and 2 swapped gives the swapped product.
    matrix4 bind = bone.bind;
    std::swap(bind.m[0], bind.m[2]);
    matrix4& s = skinning[j];
    multiply(bind, *m, s);
    for (int r = 0; r < 4; ++r) put_row(s.m[r], s.m[r], FLIP_FIRST);

    if (scale != 1.0f) {
      // On the right by diag(s, s, s, 1): the first three columns.
      const float factor[4] = {scale, scale, scale, 1.0f};
      for (int r = 0; r < 4; ++r) {
        scale_row(s.m[r], factor);
        scale_row(frame.m[r], factor);
      }
    }
  }
}

void apply_joint_spring(joint_spring_state& spring, matrix4& joint_frame, matrix4& skinning,
                        float frame_ms, float amount, float side) {
  // A frame of no length has no speed to follow.
  if (amount == 0 || !(frame_ms > 0)) return;
  const float t = frame_ms * 0.001f, k = 1.0f / t;
  const matrix3 axes = rotation_of(joint_frame);
  const vector3 here{joint_frame.m[3][0], joint_frame.m[3][1], joint_frame.m[3][2]};

  vector3 d{(spring.previous_position.x - here.x) * 0.1f * k,
            (spring.previous_position.y - here.y) * 0.1f * k,
            (spring.previous_position.z - here.z) * 0.1f * k};
  spring.previous_position = here;
  vector3 a{d.x - spring.previous_motion.x, d.y - spring.previous_motion.y,
            d.z - spring.previous_motion.z};
  spring.previous_motion = d;
  // Into the joint's own axes.
  vector3 local;
  transform_by_basis(axes, a, local);
  const float push = amount * 0.2f;
  spring.velocity.x += local.x * push;
  spring.velocity.y += local.y * push;
  spring.velocity.z += local.z * push;

  float* o = &spring.offset.x;
  const float* v = &spring.velocity.x;
  for (int c = 0; c < 3; ++c) o[c] = std::clamp(o[c] + v[c] * t, -1.0f, 1.0f);
  // Pulled back to rest, its rate of change braking it: the rate term
  // opposes the motion, otherwise the offset would swing ever wider.
  float* before = &spring.previous_offset.x;
  float* velocity = &spring.velocity.x;
  for (int c = 0; c < 3; ++c) {
    float f = o[c] * -1.25f - (o[c] - before[c]) * k * 0.1f;
    before[c] = o[c];
    velocity[c] += f;
  }

  vector3 shift{o[0] * amount * 200, o[1] * amount * 200, o[2] * amount * 200};
  shift.x += shift.z * side;
  vector3 moved;
  vector_transform3(shift, axes, moved);
  joint_frame.m[3][0] += moved.x;
  joint_frame.m[3][1] += moved.y;
  joint_frame.m[3][2] += moved.z;
  skinning.m[3][0] += moved.x;
  skinning.m[3][1] += moved.y;
  skinning.m[3][2] += moved.z;
}

// The skinning of an avatar. Both outputs come from one walk over the
// bones in stored order (a parent always before its children): the
// rotation of each bone's chain, its matrix with and without the shape,
// and for every parent the placement its children hang from, corrected
// by the parent's own shape so that a longer arm moves the hand too.
#include "client/world/avatar_skinning.h"

#include <algorithm>
#include <memory>

#include "core/fatal.h"

namespace {

constexpr int BONES_MAX = 160;

// Row 3 of a matrix as a 4-vector.
vector4 row3(const matrix4& m) { return {m.m[3][0], m.m[3][1], m.m[3][2], m.m[3][3]}; }

void copy_rotation_rows(const matrix4& from, matrix4& to) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) to.m[r][c] = from.m[r][c];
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
    matrix4 m;
    transpose_matrix4(pose[j], m);
    w.rotation[i] = m;
    matrix4_multiply(m, skeleton.offsets[i], m);
    w.unscaled[i] = m;
    matrix4_multiply(m, shape[j], m);
    w.scaled[i] = m;
    matrix4& frame = joint_frames[j];
    if (p == -1) {
      frame = matrix4{};
      for (int k = 0; k < 3; ++k) frame.m[k][k] = 1;
      for (int c = 0; c < 4; ++c) frame.m[3][c] = w.unscaled[i].m[3][c];
    } else {
      // The child's attachment point moved by the parent's shape.
      matrix4 t = w.unscaled[p];
      vector4 v = row3(w.unscaled[i]), shaped, plain;
      multiply_vec4_by_matrix(v, w.scaled[p], shaped);
      multiply_vec4_by_matrix(v, w.unscaled[p], plain);
      t.m[3][0] += shaped.x - plain.x;
      t.m[3][1] += shaped.y - plain.y;
      t.m[3][2] += shaped.z - plain.z;
      t.m[3][3] += shaped.w - plain.w;
      const int32_t q = skeleton.bones[p].parent;
      if (q != -1) matrix4_multiply(t, w.parent[q], t);
      w.parent[p] = t;
      matrix4_multiply(m, t, m);
      matrix4_multiply(w.rotation[i], w.rotation[p], w.rotation[i]);
      copy_rotation_rows(w.rotation[p], frame);
      vector4 at;
      multiply_vec4_by_matrix(v, t, at);
      frame.m[3][0] = at.x;
      frame.m[3][1] = at.y;
      frame.m[3][2] = at.z;
      frame.m[3][3] = at.w;
    }
    // Mirrored into the drawn frame: column 0, then row 0 (the corner twice).
    for (int r = 0; r < 4; ++r) frame.m[r][0] = -frame.m[r][0];
    for (int c = 0; c < 4; ++c) frame.m[0][c] = -frame.m[0][c];

    matrix4& s = skinning[j];
    matrix4_multiply(bone.bind, m, s);
    for (int r = 0; r < 4; ++r) s.m[r][0] = -s.m[r][0];
    for (int c = 0; c < 4; ++c) std::swap(s.m[0][c], s.m[2][c]);

    if (scale != 1.0f) {
      // On the right by diag(s, s, s, 1): the first three columns.
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) {
          s.m[r][c] *= scale;
          frame.m[r][c] *= scale;
        }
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

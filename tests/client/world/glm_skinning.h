// The avatar skinning transcribed to GLM, the peer of the skinning tests and
// benchmark: the pose transposed, the offset and the shape, each parent's
// placement corrected by its shape, the chain's rotation, the mirrored
// joint frame and the bind matrix in front, the avatar scale; and the body
// spring. GLM's column vectors take our row-major matrices as they lie
// (our M is GLM's M^T, so A x B becomes B * A).
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <random>
#include <utility>

#include "client/world/avatar_skinning.h"

constexpr int GLM_SKINNING_BONES = 160;

// G[i][j] = M.m[i][j]: GLM's column i is our row i.
inline glm::mat4 to_glm(const matrix4& m) {
  glm::mat4 g;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) g[i][j] = m.m[i][j];
  return g;
}

// A rotation drawn evenly from rng.
inline matrix4 random_rotation_matrix(std::mt19937& rng) {
  std::normal_distribution<float> n;
  glm::mat4 r = glm::mat4_cast(glm::normalize(glm::quat(n(rng), n(rng), n(rng), n(rng))));
  matrix4 m;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m.m[i][j] = r[i][j];
  return m;
}

// A bone's bind matrix: a random rotation placed within 400 mm of the
// origin on each axis.
inline matrix4 random_bind_matrix(std::mt19937& rng) {
  std::uniform_real_distribution<float> mm(-400, 400);
  matrix4 m = random_rotation_matrix(rng);
  m.m[3][0] = mm(rng);
  m.m[3][1] = mm(rng);
  m.m[3][2] = mm(rng);
  return m;
}

// A skeleton as GLM holds it.
struct glm_skeleton {
  uint32_t bones = 0;
  uint32_t joint[GLM_SKINNING_BONES];
  int32_t parent[GLM_SKINNING_BONES];
  glm::mat4 bind[GLM_SKINNING_BONES], offset[GLM_SKINNING_BONES];
};

inline void copy_skeleton_to_glm(const mesh_skeleton& k, glm_skeleton& g) {
  g.bones = k.bone_count;
  for (uint32_t i = 0; i < g.bones; ++i) {
    g.joint[i] = k.bones[i].joint_id;
    g.parent[i] = k.bones[i].parent;
    g.bind[i] = to_glm(k.bones[i].bind);
    g.offset[i] = to_glm(k.offsets[i]);
  }
}

// The joint frames and skinning matrices of the joints the bones name,
// from the 160 poses and the joints' shapes.
inline void glm_skinning(const glm_skeleton& g, const glm::mat4 pose[GLM_SKINNING_BONES],
                         const glm::mat4 shape[SKINNING_JOINTS], float scale,
                         glm::mat4 frames[SKINNING_JOINTS], glm::mat4 skins[SKINNING_JOINTS]) {
  glm::mat4 rot[GLM_SKINNING_BONES], unscaled[GLM_SKINNING_BONES], scaled[GLM_SKINNING_BONES],
      parent[GLM_SKINNING_BONES];
  const glm::mat4 d = glm::scale(glm::mat4(1.0f), glm::vec3(scale));
  for (uint32_t i = 0; i < g.bones; ++i) {
    const uint32_t j = g.joint[i];
    const int p = g.parent[i];
    glm::mat4 m = glm::transpose(pose[j]);
    rot[i] = m;
    m = g.offset[i] * m;
    unscaled[i] = m;
    m = shape[j] * m;
    scaled[i] = m;
    glm::mat4 f(1.0f);
    if (p == -1) {
      f[3] = unscaled[i][3];
    } else {
      glm::mat4 t = unscaled[p];
      glm::vec4 v = unscaled[i][3];
      t[3] += scaled[p] * v - unscaled[p] * v;
      if (g.parent[p] != -1) t = parent[g.parent[p]] * t;
      parent[p] = t;
      m = t * m;
      rot[i] = rot[p] * rot[i];
      for (int c = 0; c < 3; ++c) f[c] = rot[p][c];
      f[3] = t * v;
    }
    for (int r = 0; r < 4; ++r) f[r][0] = -f[r][0];
    f[0] = -f[0];
    glm::mat4 s = m * g.bind[i];
    for (int r = 0; r < 4; ++r) s[r][0] = -s[r][0];
    std::swap(s[0], s[2]);
    if (scale != 1.0f) {
      s = d * s;
      f = d * f;
    }
    frames[j] = f;
    skins[j] = s;
  }
}

// One body spring's state as GLM holds it.
struct glm_spring_state {
  glm::vec3 previous_position{0}, offset{0}, previous_offset{0}, previous_motion{0}, velocity{0};
};

// One frame of ms of the spring on a joint's frame and skinning matrix.
inline void glm_spring(glm_spring_state& s, glm::mat4& frame, glm::mat4& skin, float ms,
                       float amount, float side) {
  if (amount == 0 || !(ms > 0)) return;
  const float t = ms * 0.001f, k = 1.0f / t;
  // GLM's M^T: its upper 3 x 3 times a column vector is our v x R^T.
  const glm::mat3 axes(frame);
  const glm::vec3 here(frame[3]);
  glm::vec3 d = (s.previous_position - here) * 0.1f * k;
  s.previous_position = here;
  glm::vec3 a = d - s.previous_motion;
  s.previous_motion = d;
  s.velocity += (a * axes) * (amount * 0.2f);
  s.offset = glm::clamp(s.offset + s.velocity * t, -1.0f, 1.0f);
  glm::vec3 f = s.offset * -1.25f - (s.offset - s.previous_offset) * k * 0.1f;
  s.previous_offset = s.offset;
  s.velocity += f;
  glm::vec3 w = s.offset * amount * 200.0f;
  w.x += w.z * side;
  glm::vec3 moved = axes * w;
  frame[3] += glm::vec4(moved, 0);
  skin[3] += glm::vec4(moved, 0);
}

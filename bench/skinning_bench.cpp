// The frame's skinning of 13 avatars of 160 bones, next to a GLM loop
// that does the same walk: the pose transposed, the offset and the shape,
// each parent's placement corrected by its shape, the chain's rotation,
// the mirrored joint frame and the bind matrix in front, the avatar
// scale; then the four body springs. GLM's column vectors take our
// row-major matrices as they lie (our A x B is its B * A).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <random>
#include <vector>

#include "client/world/avatar_skinning.h"
#include "interleaved_rounds.h"

namespace {

constexpr int AVATARS = 13, BONES = 160;
constexpr float FRAME_MS = 16;
constexpr int SPRING_JOINTS[4] = {14, 15, 6, 2};
constexpr float SPRING_SIDES[4] = {1, -1, 0, 0};

matrix4 rotation_matrix(std::mt19937& rng) {
  std::normal_distribution<float> n;
  glm::mat4 r = glm::mat4_cast(glm::normalize(glm::quat(n(rng), n(rng), n(rng), n(rng))));
  matrix4 m;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m.m[i][j] = r[i][j];
  return m;
}

struct avatar {
  std::unique_ptr<mesh_skeleton> skeleton = std::make_unique<mesh_skeleton>();
  matrix4 pose[160];
  matrix4 shape[SKINNING_JOINTS];
  float scale = 1.0f;
  matrix4 frames[SKINNING_JOINTS], skins[SKINNING_JOINTS];
  joint_spring_state springs[4]{};
};

void make_avatar(avatar& a, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> mm(-400, 400), shaped(0.9f, 1.1f);
  std::memset(a.skeleton.get(), 0, sizeof *a.skeleton);
  a.skeleton->bone_count = BONES;
  for (uint32_t i = 0; i < BONES; ++i) {
    mesh_bone& b = a.skeleton->bones[i];
    b.joint_id = i < uint32_t(SKINNING_JOINTS) ? i : 0;
    // A body's tree: each bone hangs from one of the few before it.
    b.parent = i == 0 ? -1 : int32_t(i - 1 - rng() % std::min<uint32_t>(i, 4));
    b.bind = rotation_matrix(rng);
    b.bind.m[3][0] = mm(rng);
    b.bind.m[3][1] = mm(rng);
    b.bind.m[3][2] = mm(rng);
  }
  compute_bone_offsets(*a.skeleton);
  for (auto& p : a.pose) p = rotation_matrix(rng);
  for (auto& s : a.shape) {
    s = matrix4{};
    for (int k = 0; k < 3; ++k) s.m[k][k] = shaped(rng);
    s.m[3][3] = 1;
  }
  a.scale = seed % 3 ? 1.0f : 1.05f;
}

// The same avatar as GLM holds it.
struct glm_avatar {
  uint32_t bones = 0;
  uint32_t joint[160];
  int32_t parent[160];
  glm::mat4 bind[160], offset[160], pose[160], shape[SKINNING_JOINTS];
  float scale = 1.0f;
  glm::mat4 frames[SKINNING_JOINTS], skins[SKINNING_JOINTS];
  struct spring {
    glm::vec3 previous_position{0}, offset{0}, previous_offset{0}, previous_motion{0}, velocity{0};
  } springs[4];
};

glm::mat4 as_glm(const matrix4& m) {
  glm::mat4 g;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) g[i][j] = m.m[i][j];
  return g;
}

void copy_to_glm(const avatar& a, glm_avatar& g) {
  g.bones = a.skeleton->bone_count;
  for (uint32_t i = 0; i < g.bones; ++i) {
    g.joint[i] = a.skeleton->bones[i].joint_id;
    g.parent[i] = a.skeleton->bones[i].parent;
    g.bind[i] = as_glm(a.skeleton->bones[i].bind);
    g.offset[i] = as_glm(a.skeleton->offsets[i]);
  }
  for (int j = 0; j < 160; ++j) g.pose[j] = as_glm(a.pose[j]);
  for (int j = 0; j < SKINNING_JOINTS; ++j) g.shape[j] = as_glm(a.shape[j]);
  g.scale = a.scale;
}

void glm_skinning(glm_avatar& g) {
  glm::mat4 rot[160], unscaled[160], scaled[160], parent[160];
  const glm::mat4 d = glm::scale(glm::mat4(1.0f), glm::vec3(g.scale));
  for (uint32_t i = 0; i < g.bones; ++i) {
    const uint32_t j = g.joint[i];
    const int p = g.parent[i];
    glm::mat4 m = glm::transpose(g.pose[j]);
    rot[i] = m;
    m = g.offset[i] * m;
    unscaled[i] = m;
    m = g.shape[j] * m;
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
      f[0] = rot[p][0];
      f[1] = rot[p][1];
      f[2] = rot[p][2];
      f[3] = t * v;
    }
    for (int r = 0; r < 4; ++r) f[r][0] = -f[r][0];
    f[0] = -f[0];
    glm::mat4 s = m * g.bind[i];
    for (int r = 0; r < 4; ++r) s[r][0] = -s[r][0];
    std::swap(s[0], s[2]);
    if (g.scale != 1.0f) {
      s = d * s;
      f = d * f;
    }
    g.frames[j] = f;
    g.skins[j] = s;
  }
}

void glm_spring(glm_avatar::spring& s, glm::mat4& frame, glm::mat4& skin, float ms, float amount,
                float side) {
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

void BM_skinning_13_avatars_interleaved(benchmark::State& state) {
  std::vector<std::unique_ptr<avatar>> ours(AVATARS);
  std::vector<std::unique_ptr<glm_avatar>> peers(AVATARS);
  for (int i = 0; i < AVATARS; ++i) {
    ours[i] = std::make_unique<avatar>();
    make_avatar(*ours[i], uint32_t(i + 1));
    peers[i] = std::make_unique<glm_avatar>();
    copy_to_glm(*ours[i], *peers[i]);
  }
  // One round: 64 frames of all 13 avatars.
  auto our_round = [&] {
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < 64; ++f) {
      for (auto& a : ours) {
        compute_avatar_skinning_matrices(a->frames, a->skins, a->pose, a->scale, a->shape, *a->skeleton);
        for (int s = 0; s < 4; ++s) {
          int j = SPRING_JOINTS[s];
          apply_joint_spring(a->springs[s], a->frames[j], a->skins[j], FRAME_MS, 0.3f, SPRING_SIDES[s]);
        }
        benchmark::DoNotOptimize(a->skins[0]);
      }
    }
    return seconds_since(start);
  };
  auto peer_round = [&] {
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < 64; ++f) {
      for (auto& g : peers) {
        glm_skinning(*g);
        for (int s = 0; s < 4; ++s) {
          int j = SPRING_JOINTS[s];
          glm_spring(g->springs[s], g->frames[j], g->skins[j], FRAME_MS, 0.3f, SPRING_SIDES[s]);
        }
        benchmark::DoNotOptimize(g->skins[0]);
      }
    }
    return seconds_since(start);
  };
  run_interleaved(state, our_round, peer_round);
  state.SetItemsProcessed(state.iterations() * 64 * AVATARS * BONES);
  // Both sides computed the same matrices.
  float worst = 0;
  for (int i = 0; i < AVATARS; ++i)
    for (int j = 0; j < SKINNING_JOINTS; ++j)
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          float a = ours[i]->skins[j].m[r][c], b = peers[i]->skins[j][r][c];
          worst = std::max(worst, std::fabs(a - b) / std::max(1.0f, std::fabs(b)));
        }
  state.counters["largest_relative_difference"] = worst;
}

}  // namespace

BENCHMARK(BM_skinning_13_avatars_interleaved)->Iterations(200);

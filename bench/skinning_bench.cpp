// The frame's skinning of 13 avatars of 160 bones and their four body
// springs, next to the GLM transcription of the same walk that the
// skinning tests check against (tests/client/world/glm_skinning.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "client/world/avatar_skinning.h"
#include "interleaved_rounds.h"
#include "tests/client/world/glm_skinning.h"

namespace {

constexpr int AVATARS = 13, BONES = 160;
constexpr float FRAME_MS = 16;
constexpr int SPRING_JOINTS[4] = {14, 15, 6, 2};
constexpr float SPRING_SIDES[4] = {1, -1, 0, 0};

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
  std::uniform_real_distribution<float> shaped(0.9f, 1.1f);
  std::memset(a.skeleton.get(), 0, sizeof *a.skeleton);
  a.skeleton->bone_count = BONES;
  for (uint32_t i = 0; i < BONES; ++i) {
    mesh_bone& b = a.skeleton->bones[i];
    b.joint_id = i < uint32_t(SKINNING_JOINTS) ? i : 0;
    // A body's tree: each bone hangs from one of the few before it.
    b.parent = i == 0 ? -1 : int32_t(i - 1 - rng() % std::min<uint32_t>(i, 4));
    b.bind = random_bind_matrix(rng);
  }
  compute_bone_offsets(*a.skeleton);
  for (auto& p : a.pose) p = random_rotation_matrix(rng);
  for (auto& s : a.shape) {
    s = matrix4{};
    for (int k = 0; k < 3; ++k) s.m[k][k] = shaped(rng);
    s.m[3][3] = 1;
  }
  a.scale = seed % 3 ? 1.0f : 1.05f;
}

// The same avatar as GLM holds it.
struct glm_avatar {
  glm_skeleton skeleton;
  glm::mat4 pose[160], shape[SKINNING_JOINTS];
  float scale = 1.0f;
  glm::mat4 frames[SKINNING_JOINTS], skins[SKINNING_JOINTS];
  glm_spring_state springs[4];
};

void copy_to_glm(const avatar& a, glm_avatar& g) {
  copy_skeleton_to_glm(*a.skeleton, g.skeleton);
  for (int j = 0; j < 160; ++j) g.pose[j] = to_glm(a.pose[j]);
  for (int j = 0; j < SKINNING_JOINTS; ++j) g.shape[j] = to_glm(a.shape[j]);
  g.scale = a.scale;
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
        glm_skinning(g->skeleton, g->pose, g->shape, g->scale, g->frames, g->skins);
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

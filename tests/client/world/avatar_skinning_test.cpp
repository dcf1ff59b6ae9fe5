// Skinning matrices against GLM (the transcription of the same walk in
// glm_skinning.h), the one-bone case, the avatar scale, and the body springs.
#include "client/world/avatar_skinning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "tests/client/world/glm_skinning.h"

namespace {

matrix4 identity4() {
  matrix4 m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
  return m;
}

// The inputs of one avatar.
struct avatar_input {
  std::unique_ptr<mesh_skeleton> skeleton = std::make_unique<mesh_skeleton>();
  matrix4 pose[160];
  matrix4 shape[SKINNING_JOINTS];
};

void make_random_avatar(avatar_input& a, uint32_t bones, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> mm(-400, 400), u(0, 1), shaped(0.8f, 1.2f);
  std::memset(a.skeleton.get(), 0, sizeof *a.skeleton);
  a.skeleton->bone_count = bones;
  for (uint32_t i = 0; i < bones; ++i) {
    mesh_bone& b = a.skeleton->bones[i];
    // 160 bones over 159 joints: the last two share one, the later wins.
    b.joint_id = i < uint32_t(SKINNING_JOINTS) ? (i * 61) % SKINNING_JOINTS : 7;
    b.parent = i == 0 || u(rng) < 0.03f ? -1 : int32_t(std::uniform_int_distribution<uint32_t>(0, i - 1)(rng));
    b.bind = random_bind_matrix(rng);
  }
  compute_bone_offsets(*a.skeleton);
  for (auto& p : a.pose) p = random_rotation_matrix(rng);
  for (auto& s : a.shape) {
    s = identity4();
    for (int k = 0; k < 3; ++k) s.m[k][k] = shaped(rng);
    s.m[3][0] = mm(rng) * 0.05f;
    s.m[3][1] = mm(rng) * 0.05f;
  }
}

// The same avatar through the GLM transcription.
void peer_skinning(const avatar_input& a, float scale, glm::mat4 frames[SKINNING_JOINTS],
                   glm::mat4 skins[SKINNING_JOINTS]) {
  auto skeleton = std::make_unique<glm_skeleton>();
  copy_skeleton_to_glm(*a.skeleton, *skeleton);
  glm::mat4 pose[GLM_SKINNING_BONES], shape[SKINNING_JOINTS];
  for (int j = 0; j < GLM_SKINNING_BONES; ++j) pose[j] = to_glm(a.pose[j]);
  for (int j = 0; j < SKINNING_JOINTS; ++j) shape[j] = to_glm(a.shape[j]);
  glm_skinning(*skeleton, pose, shape, scale, frames, skins);
}

void expect_near_glm(const matrix4& ours, const glm::mat4& peer, const char* what, int joint) {
  float largest = 1;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) largest = std::max(largest, std::fabs(peer[i][j]));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      ASSERT_NEAR(ours.m[i][j], peer[i][j], 2e-5f * largest)
          << what << " of joint " << joint << " at " << i << "," << j;
}

TEST(AvatarSkinning, OneRootBoneIsTheMirroredIdentityAndTheBindMatrixSwapped) {
  avatar_input a;
  std::memset(a.skeleton.get(), 0, sizeof *a.skeleton);
  a.skeleton->bone_count = 1;
  std::mt19937 rng(3);
  mesh_bone& b = a.skeleton->bones[0];
  b.joint_id = 4;
  b.parent = -1;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) b.bind.m[i][j] = float(1 + i * 4 + j) * (j == 1 ? -1.0f : 1.0f);
  a.skeleton->offsets[0] = identity4();
  for (auto& p : a.pose) p = identity4();
  for (auto& s : a.shape) s = identity4();

  matrix4 frames[SKINNING_JOINTS], skins[SKINNING_JOINTS];
  const float untouched = 12345.0f;
  for (auto& m : frames) m.m[1][1] = untouched;
  for (auto& m : skins) m.m[1][1] = untouched;
  compute_avatar_skinning_matrices(frames, skins, a.pose, 1.0f, a.shape, *a.skeleton);

  glm::mat4 peer_frames[SKINNING_JOINTS], peer_skins[SKINNING_JOINTS];
  peer_skinning(a, 1.0f, peer_frames, peer_skins);
  // The identity with row 0 and column 0 negated, the corner kept: the identity.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(frames[4].m[i][j], i == j ? 1.0f : 0.0f) << i << "," << j;
  EXPECT_EQ(peer_frames[4], glm::mat4(1.0f));
  // Column 0 negated, then rows 0 and 2 swapped.
  for (int i = 0; i < 4; ++i) {
    const int from = i == 0 ? 2 : i == 2 ? 0 : i;
    for (int j = 0; j < 4; ++j) {
      float want = b.bind.m[from][j] * (j == 0 ? -1.0f : 1.0f);
      EXPECT_EQ(skins[4].m[i][j], want) << i << "," << j;
      EXPECT_EQ(peer_skins[4][i][j], want) << i << "," << j;
    }
  }
  // No bone names joint 3.
  EXPECT_EQ(frames[3].m[1][1], untouched);
  EXPECT_EQ(skins[3].m[1][1], untouched);
}

TEST(AvatarSkinning, RandomSkeletonsOf160BonesMatchGlm) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    avatar_input a;
    make_random_avatar(a, 160, seed);
    const float scale = seed % 2 ? 1.0f : 0.93f;
    matrix4 frames[SKINNING_JOINTS], skins[SKINNING_JOINTS];
    compute_avatar_skinning_matrices(frames, skins, a.pose, scale, a.shape, *a.skeleton);
    glm::mat4 peer_frames[SKINNING_JOINTS], peer_skins[SKINNING_JOINTS];
    peer_skinning(a, scale, peer_frames, peer_skins);
    for (int j = 0; j < SKINNING_JOINTS; ++j) {
      expect_near_glm(frames[j], peer_frames[j], "frame", j);
      expect_near_glm(skins[j], peer_skins[j], "skinning", j);
    }
  }
}

TEST(AvatarSkinning, ScaleMultipliesTheFirstThreeColumnsOfBoth) {
  avatar_input a;
  make_random_avatar(a, 60, 11);
  matrix4 f1[SKINNING_JOINTS], s1[SKINNING_JOINTS], f11[SKINNING_JOINTS], s11[SKINNING_JOINTS];
  compute_avatar_skinning_matrices(f1, s1, a.pose, 1.0f, a.shape, *a.skeleton);
  compute_avatar_skinning_matrices(f11, s11, a.pose, 1.1f, a.shape, *a.skeleton);
  for (uint32_t i = 0; i < 60; ++i) {
    const uint32_t j = a.skeleton->bones[i].joint_id;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        const float k = c < 3 ? 1.1f : 1.0f;
        EXPECT_EQ(f11[j].m[r][c], f1[j].m[r][c] * k) << j << " " << r << "," << c;
        EXPECT_EQ(s11[j].m[r][c], s1[j].m[r][c] * k) << j << " " << r << "," << c;
      }
    }
  }
}

// A joint frame turned about y, at a position.
matrix4 joint_at(float x, float y, float z) {
  matrix4 m = identity4();
  const float a = 0.6f;
  m.m[0][0] = std::cos(a);
  m.m[0][2] = -std::sin(a);
  m.m[2][0] = std::sin(a);
  m.m[2][2] = std::cos(a);
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

float displacement(const matrix4& moved, const matrix4& at) {
  float dx = moved.m[3][0] - at.m[3][0], dy = moved.m[3][1] - at.m[3][1], dz = moved.m[3][2] - at.m[3][2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

TEST(AvatarSkinning, ASpringAtRestDecaysTowardZero) {
  const float sides[] = {0.0f, 1.0f, -1.0f};
  for (float side : sides) {
    joint_spring_state s{};
    s.previous_position = {100, 900, -50};
    s.offset = {0.5f, -0.3f, 0.2f};
    s.previous_offset = s.offset;
    float largest_late = 0;
    for (int frame = 0; frame < 300; ++frame) {
      matrix4 f = joint_at(100, 900, -50), k = joint_at(100, 900, -50);
      apply_joint_spring(s, f, k, 16, 0.4f, side);
      if (frame >= 250) largest_late = std::max(largest_late, displacement(f, joint_at(100, 900, -50)));
    }
    EXPECT_LT(std::fabs(s.offset.x) + std::fabs(s.offset.y) + std::fabs(s.offset.z), 1e-3f) << side;
    EXPECT_LT(largest_late, 0.1f) << side;
  }
}

TEST(AvatarSkinning, ASuddenMoveDisplacesTheJointForAFewFrames) {
  joint_spring_state s{};
  s.previous_position = {0, 1000, 0};
  std::vector<float> shifted;
  for (int frame = 0; frame < 200; ++frame) {
    const float x = frame == 0 ? 0.0f : 150.0f;  // one jump of 150 mm, then still
    matrix4 f = joint_at(x, 1000, 0), k = joint_at(x, 1000, 0);
    const matrix4 placed = f;
    apply_joint_spring(s, f, k, 16, 0.3f, 0.0f);
    // Both matrices move alike.
    EXPECT_EQ(f.m[3][0] - placed.m[3][0], k.m[3][0] - placed.m[3][0]);
    EXPECT_EQ(f.m[3][2] - placed.m[3][2], k.m[3][2] - placed.m[3][2]);
    if (frame == 1) {
      // It lags behind the move (towards -x).
      EXPECT_LT(f.m[3][0], placed.m[3][0]);
    }
    shifted.push_back(displacement(f, placed));
  }
  EXPECT_EQ(shifted[0], 0.0f);
  for (int frame = 1; frame <= 3; ++frame) EXPECT_GT(shifted[frame], 5.0f) << frame;
  for (int frame = 150; frame < 200; ++frame) EXPECT_LT(shifted[frame], 0.05f) << frame;
}

TEST(AvatarSkinning, AmountZeroChangesNothing) {
  joint_spring_state s{};
  s.previous_position = {1, 2, 3};
  s.offset = {0.5f, 0.5f, 0.5f};
  s.velocity = {10, 10, 10};
  const joint_spring_state before = s;
  matrix4 f = joint_at(700, 20, 30), k = joint_at(-5, 6, 7);
  const matrix4 f0 = f, k0 = k;
  apply_joint_spring(s, f, k, 16, 0.0f, 1.0f);
  EXPECT_EQ(std::memcmp(&f, &f0, sizeof f), 0);
  EXPECT_EQ(std::memcmp(&k, &k0, sizeof k), 0);
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
}

}  // namespace

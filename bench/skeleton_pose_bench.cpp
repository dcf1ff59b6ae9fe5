// The frame's poses of 13 avatars of 160 joints, each with one animation
// that moves every joint, next to a GLM loop that does the same work: the
// play position advanced, glm::slerp of the two key rotations (decoded once
// at loading, as ours are), glm::mat4_cast, the root's translation and
// joint 159's pitch and roll. A second pair decodes the 32-bit codes as
// they play on both sides (ours does so for a table too large to keep
// decoded).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <random>
#include <vector>

#include "interleaved_rounds.h"
#include "scene/animation_reader.h"
#include "scene/skeleton_pose.h"

namespace {

constexpr int AVATARS = 13, JOINTS = ANIMATION_JOINT_MAP_SIZE, FRAMES = 30;
constexpr uint32_t DURATION = 1000, FRAME_MS = 16;

animation_record make_animation() {
  animation_record a;
  std::memset(a.data.header, 0, sizeof a.data.header);
  uint32_t duration = DURATION, frames = FRAMES, loop_end = FRAMES;
  std::memcpy(a.data.header + 0, &duration, 4);
  std::memcpy(a.data.header + 4, &frames, 4);
  a.data.header[9] = 1;
  std::memcpy(a.data.header + 14, &loop_end, 4);
  a.data.joints.resize(JOINTS);
  for (int j = 0; j < JOINTS; ++j) a.data.joints[j] = uint8_t(j), a.joint_map[j] = uint16_t(j);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-1, 1);
  a.data.positions.resize(FRAMES * 12);
  for (int f = 0; f < FRAMES; ++f) {
    float p[3] = {d(rng), 1 + d(rng), d(rng)};
    std::memcpy(a.data.positions.data() + f * 12, p, 12);
  }
  a.data.rotations.resize(FRAMES * JOINTS);
  for (uint32_t& code : a.data.rotations) {
    quaternion q{d(rng), d(rng), d(rng), d(rng)};
    normalize_quaternion(q);
    encode_rotation32(q, code);
  }
  animation_data data = a.data;
  set_animation_loaded(a, std::move(data));
  return a;
}

// The peer's state per avatar: the same play position, advanced the same way.
struct glm_avatar {
  uint32_t last = 0, accumulator = 0, from = 0, to = 0;
  glm::mat4 local[JOINTS];
};

glm::quat decode32(uint32_t code) {
  float c[4] = {0, 0, 0, 0};
  int omitted = int(((code & 3) + 3) & 3), shift = 2;
  float sum = 0;
  for (int i = 0; i < 4; ++i) {
    if (i == omitted) continue;
    uint32_t field = (code >> shift) & 0x3FF;
    shift += 10;
    float v = float(field & 0x1FF) * 0.0013837706f;
    c[i] = (field & 0x200) ? -v : v;
    sum += c[i] * c[i];
  }
  c[omitted] = sum <= 1 ? std::sqrt(1 - sum) : 0;
  return glm::quat(c[3], c[0], c[1], c[2]);
}

template <bool decode_as_played>
void glm_pose(glm_avatar& av, const animation_record& a, const std::vector<glm::quat>& keys,
              uint32_t now) {
  uint32_t elapsed = now - av.last;
  if (elapsed > ANIMATION_ADVANCE_MAX_MS) elapsed = 0;
  av.last = now;
  av.accumulator += elapsed * FRAMES;
  while (av.accumulator >= DURATION) {
    av.accumulator -= DURATION;
    av.from = av.to;
    if (++av.to >= FRAMES) av.to = 0;
  }
  float t = float(av.accumulator) / float(DURATION);
  const uint32_t* r0 = &a.data.rotations[av.from * JOINTS];
  const uint32_t* r1 = &a.data.rotations[av.to * JOINTS];
  const glm::quat* k0 = &keys[av.from * JOINTS];
  const glm::quat* k1 = &keys[av.to * JOINTS];
  for (int j = 0; j < JOINTS; ++j) {
    glm::quat q = decode_as_played ? glm::slerp(decode32(r0[j]), decode32(r1[j]), t)
                                   : glm::slerp(k0[j], k1[j], t);
    av.local[j] = glm::mat4_cast(q);
    if (j == 0) {
      float p0[3], p1[3];
      std::memcpy(p0, a.data.positions.data() + av.from * 12, 12);
      std::memcpy(p1, a.data.positions.data() + av.to * 12, 12);
      av.local[0][3] = glm::vec4(p0[0] + (p1[0] - p0[0]) * t, p0[1] + (p1[1] - p0[1]) * t,
                                 p0[2] + (p1[2] - p0[2]) * t, 1);
    } else if (j == JOINTS - 1) {
      av.local[56][3][1] = glm::pitch(q) * 100.0f;
      av.local[57][3][2] = glm::roll(q) * 100.0f;
    }
  }
}

template <bool decode_as_played>
void pose_13_avatars(benchmark::State& state) {
  animation_record a = make_animation();
  if (decode_as_played) a.decoded_rotations.clear();
  std::vector<glm::quat> keys;
  for (uint32_t code : a.data.rotations) keys.push_back(decode32(code));
  std::vector<std::unique_ptr<animation_slot_table>> tables;
  for (int i = 0; i < AVATARS; ++i) {
    tables.push_back(std::make_unique<animation_slot_table>());
    ++a.users;
    add_animation_slot(*tables.back(), &a, ANIMATION_CLASS_BASE, 0, 0, 0);
  }
  std::vector<glm_avatar> peers(AVATARS);
  uint32_t ours_now = 0, peer_now = 0;
  // One round: 64 frames of all 13 avatars.
  auto ours = [&] {
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < 64; ++f) {
      ours_now += FRAME_MS;
      for (auto& t : tables) animate_skeleton_joints(*t, ours_now);
      benchmark::DoNotOptimize(tables[0]->joints[0].local);
    }
    return seconds_since(start);
  };
  auto peer = [&] {
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < 64; ++f) {
      peer_now += FRAME_MS;
      for (glm_avatar& p : peers) glm_pose<decode_as_played>(p, a, keys, peer_now);
      benchmark::DoNotOptimize(peers[0].local);
    }
    return seconds_since(start);
  };
  run_interleaved(state, ours, peer);
  state.SetItemsProcessed(state.iterations() * 64 * AVATARS * JOINTS);
  for (auto& t : tables) clear_animation_slots(*t);
}

void BM_pose_13_avatars_interleaved(benchmark::State& state) { pose_13_avatars<false>(state); }
void BM_pose_13_avatars_decoding_interleaved(benchmark::State& state) {
  pose_13_avatars<true>(state);
}

}  // namespace

BENCHMARK(BM_pose_13_avatars_interleaved)->Iterations(200);
BENCHMARK(BM_pose_13_avatars_decoding_interleaved)->Iterations(200);

// The move-job player on 10,000 objects, one frame per iteration: each
// object plays a repeating two-mesh move that swings both meshes' position,
// rotation and colour over 500 ms segments (moves of 16 starts, so phases
// differ). Next to it a GLM loop doing the same interpolations on 10,000
// objects: glm::mix for the positions, glm::slerp for the rotations and
// byte lerps for the colours, each slot with its own fraction of its own
// segment, as the player computes them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <random>
#include <vector>

#include "core/little_endian.h"
#include "scene/move_player.h"
#include "scene/quaternions.h"
#include "interleaved_rounds.h"

namespace {

constexpr int OBJECTS = 10000;
constexpr int MOVES = 16;
constexpr int64_t START = 133000000000000000;
constexpr uint32_t FRAME_MS = 16;

struct bytes_writer {
  std::vector<uint8_t> b;
  void u8(uint8_t v) { b.push_back(v); }
  void u16(uint16_t v) { u8(uint8_t(v)), u8(uint8_t(v >> 8)); }
  void u32(uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); }
  void u64(uint64_t v) { u32(uint32_t(v)), u32(uint32_t(v >> 32)); }
};

uint64_t random_rotation(std::mt19937& rng) {
  std::uniform_real_distribution<double> a(-3, 3);
  quaternion q;
  quaternion_from_euler(a(rng), a(rng) / 2, a(rng), q);
  uint64_t packed;
  quaternion_compress(q, packed);
  return packed;
}

// A repeating job: there and back again, 500 ms each way.
std::vector<uint8_t> swing_move(int64_t start, std::mt19937& rng) {
  bytes_writer w;
  w.b.resize(MOVE_HEADER_SIZE);
  store_u32(w.b.data(), MOVE_VERSION);
  store_i64(w.b.data() + 4, start);
  store_i64(w.b.data() + 12, start + (int64_t(1) << 40));
  w.u8(1), w.u8(0), w.u32(0);
  std::uniform_int_distribution<int> coord(-3000, 3000), byte(0, 255);
  for (int leg = 0; leg < 2; ++leg) {
    w.u32(MOVE_JOB_DURATION), w.u32(500);
    for (uint8_t mesh = 1; mesh <= 2; ++mesh) {
      w.u32(MOVE_SET_MESH_POSITION), w.u8(mesh);
      for (int i = 0; i < 3; ++i) w.u16(uint16_t(int16_t(coord(rng))));
      w.u32(MOVE_SET_MESH_ROTATION), w.u8(mesh), w.u64(random_rotation(rng));
      w.u32(MOVE_SET_MESH_COLOR), w.u8(mesh);
      for (int i = 0; i < 3; ++i) w.u8(uint8_t(byte(rng)));
    }
  }
  w.u32(MOVE_JOB_END);
  return w.b;
}

struct our_world {
  std::vector<move_record> moves = std::vector<move_record>(MOVES);
  std::vector<object_action> actions;
  uint32_t tick = 1000;
  int64_t clock = START + int64_t(3600) * 1000 * SERVER_TICKS_PER_MS;

  explicit our_world(int objects) : actions(size_t(objects)) {
    std::mt19937 rng(5);
    for (int i = 0; i < MOVES; ++i) {
      moves[size_t(i)].move = std::make_unique<decoded_move>();
      std::vector<uint8_t> b = swing_move(START + int64_t(i) * 61 * SERVER_TICKS_PER_MS, rng);
      if (decode_move_buffer(*moves[size_t(i)].move, b) != 0) std::abort();
    }
    for (size_t i = 0; i < actions.size(); ++i) {
      object_action& a = actions[i];
      a.move = &moves[size_t(i % MOVES)];
      motion_state& s = a.base;
      std::memset(s.slot_ticks, 0, sizeof s.slot_ticks);
      s.position[0] = s.position[1] = 65536 * 3;
      s.position[2] = 65536 * 2;
      s.rotation = {0, 0, 0, 1};
      s.meshes.resize(2);
      for (mesh_motion_state& m : s.meshes) {
        m = {};
        m.rotation = {0, 0, 0, 1};
        m.material[material_block::OPACITY] = 255;
      }
      a.start = a.target = a.current = a.base;
    }
    frame();  // the first frame makes the job states
  }
  void frame() {
    for (size_t i = 0; i < actions.size(); ++i) play_move_jobs(actions[i], clock, tick, int32_t(i));
    tick += FRAME_MS;
    clock += FRAME_MS * SERVER_TICKS_PER_MS;
  }
};

// The peer's form of the same slots: per mesh a position, a rotation and a
// colour, each with its segment.
struct glm_mesh {
  glm::vec3 from_position, to_position, position;
  glm::quat from_rotation, to_rotation, rotation;
  uint8_t from_colour[3], to_colour[3], colour[3];
  uint32_t segment_start[3], segment_end[3];
};
struct glm_world {
  std::vector<glm_mesh> meshes;
  uint32_t tick = 1000;

  explicit glm_world(int objects) : meshes(2 * size_t(objects)) {
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> coord(-3000, 3000);
    std::uniform_int_distribution<int> byte(0, 255), phase(0, 499);
    for (glm_mesh& m : meshes) {
      m.from_position = {coord(rng), coord(rng), coord(rng)};
      m.to_position = {coord(rng), coord(rng), coord(rng)};
      quaternion a, b;
      unpack_rotation(random_rotation(rng), a);
      unpack_rotation(random_rotation(rng), b);
      m.from_rotation = glm::quat(a.w, a.x, a.y, a.z);
      m.to_rotation = glm::quat(b.w, b.x, b.y, b.z);
      for (int i = 0; i < 3; ++i) {
        m.from_colour[i] = uint8_t(byte(rng));
        m.to_colour[i] = uint8_t(byte(rng));
        m.segment_start[i] = tick - uint32_t(phase(rng));
        m.segment_end[i] = m.segment_start[i] + 500;
      }
    }
  }
  static float fraction(uint32_t tick, uint32_t start, uint32_t end) {
    return float(tick - start) / float(end - start);
  }
  void frame() {
    for (glm_mesh& m : meshes) {
      // Segments wrap round as the swing does.
      for (int i = 0; i < 3; ++i) {
        if (tick - m.segment_end[i] < 2000000000u) {
          m.segment_start[i] = m.segment_end[i];
          m.segment_end[i] += 500;
        }
      }
      float t = fraction(tick, m.segment_start[0], m.segment_end[0]);
      m.position = glm::mix(m.from_position, m.to_position, t);
      t = fraction(tick, m.segment_start[1], m.segment_end[1]);
      m.rotation = glm::slerp(m.from_rotation, m.to_rotation, t);
      t = fraction(tick, m.segment_start[2], m.segment_end[2]);
      for (int i = 0; i < 3; ++i) {
        m.colour[i] = uint8_t(std::nearbyint((1 - t) * m.from_colour[i] + t * m.to_colour[i]));
      }
    }
    tick += FRAME_MS;
  }
};

void BM_move_player_ours(benchmark::State& state) {
  our_world w(OBJECTS);
  for (auto _ : state) {
    w.frame();
    benchmark::DoNotOptimize(w.actions.data());
  }
  state.SetItemsProcessed(state.iterations() * OBJECTS);
}

void BM_move_player_glm(benchmark::State& state) {
  glm_world w(OBJECTS);
  for (auto _ : state) {
    w.frame();
    benchmark::DoNotOptimize(w.meshes.data());
  }
  state.SetItemsProcessed(state.iterations() * OBJECTS);
}

// One frame of each per round, the first side alternating; the argument is
// the number of objects (500: both sides' data stays in the caches).
void BM_move_player_interleaved(benchmark::State& state) {
  our_world ours(int(state.range(0)));
  glm_world peer(int(state.range(0)));
  run_interleaved(
      state,
      [&] {
        const auto start = std::chrono::steady_clock::now();
        ours.frame();
        benchmark::DoNotOptimize(ours.actions.data());
        return seconds_since(start);
      },
      [&] {
        const auto start = std::chrono::steady_clock::now();
        peer.frame();
        benchmark::DoNotOptimize(peer.meshes.data());
        return seconds_since(start);
      });
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_move_player_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_move_player_glm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_move_player_interleaved)->Arg(OBJECTS)->Arg(500)->Unit(benchmark::kMicrosecond);

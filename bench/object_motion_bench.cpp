// The world clock's frame step over 10,000 moving objects (one placement
// each, two meshes, a repeating move that turns and carries the object and
// both meshes) next to a GLM loop doing the same per-object work: the
// object's and each mesh's rotation slerped and position lerped, their
// matrices from the quaternions, and each part matrix times the object
// matrix. One round is 20 frames of 16 ms on each side, interleaved
// (interleaved_rounds.h); ratio = ours / GLM's time. A second pair measures
// the motion step without the move player.
#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cmath>
#include <cstring>
#include <vector>

#include "client/world/container_decoding.h"
#include "client/world/object_motion.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "interleaved_rounds.h"

namespace {

constexpr int OBJECTS = 10000;
constexpr int FRAMES = 20;
constexpr int64_t MS = 10000;
constexpr int64_t T0 = 133000000000000000LL;
constexpr world_area AREA{40, 40};

int64_t local_time = T0;

void append(std::vector<uint8_t>& b, uint32_t code, const uint8_t* payload, size_t n) {
  uint8_t c[4];
  store_u32(c, code);
  b.insert(b.end(), c, c + 4);
  b.insert(b.end(), payload, payload + n);
}

uint64_t turn(float angle) {
  quaternion q{0, std::sin(angle / 2), 0, std::cos(angle / 2)};
  uint64_t code;
  quaternion_compress(q, code);
  return code;
}

// A repeating job of two one-second segments: there and back.
std::vector<uint8_t> move_buffer() {
  std::vector<uint8_t> b(MOVE_HEADER_SIZE);
  store_u32(b.data(), MOVE_VERSION);
  store_u64(b.data() + 4, uint64_t(T0));
  store_u64(b.data() + 12, uint64_t(T0 + 1000000 * MS));
  b.insert(b.end(), {1, 0, 0, 0, 0, 0});
  for (int leg = 0; leg < 2; ++leg) {
    uint8_t wait[4];
    store_u32(wait, 1000);
    append(b, MOVE_JOB_DURATION, wait, 4);
    uint8_t rotation[8];
    store_u64(rotation, turn(leg ? 0.0f : 1.5f));
    append(b, MOVE_SET_OBJECT_ROTATION, rotation, 8);
    uint8_t position[12];
    store_u32(position, uint32_t(AREA.area_x * 65536 + (leg ? 1000 : 3000)));
    store_u32(position + 4, uint32_t(AREA.area_z * 65536 + 2000));
    store_u32(position + 8, 500);
    append(b, MOVE_SET_OBJECT_POSITION, position, 12);
    for (uint8_t mesh = 1; mesh <= 2; ++mesh) {
      uint8_t p[9];
      p[0] = mesh;
      store_u64(p + 1, turn(leg ? 0.0f : 0.7f * mesh));
      append(b, MOVE_SET_MESH_ROTATION, p, 9);
      uint8_t q[7] = {mesh};
      store_u16(q + 1, uint16_t(leg ? 0 : 400)), store_u16(q + 3, 100), store_u16(q + 5, 50);
      append(b, MOVE_SET_MESH_POSITION, q, 7);
    }
  }
  uint8_t end[4] = {};
  b.insert(b.end(), end, end + 4);
  return b;
}

container_signature sig(uint8_t b) {
  container_signature s{};
  s[0] = b, s[15] = 7;
  return s;
}

void build_world() {
  clear_world_tables();
  clock_hooks = {.clock_delta = nullptr, .local_file_time = [] { return local_time; }};
  object_command enter{};
  enter.kind = OBJECT_ENTER_AREA, enter.area = AREA, enter.object_slots = OBJECTS;
  apply_object_command(enter);
  for (int i = 0; i < OBJECTS; ++i) {
    object_command c{};
    c.kind = OBJECT_LOADED;
    c.object = std::make_unique<cached_object>();
    cached_object& o = *c.object;
    std::memset(&o, 0, sizeof o);
    o.row[4] = AREA.area_x, o.row[5] = AREA.area_z;
    store_u16(o.row + 6, uint16_t(i));
    store_u32(o.row + 9, uint32_t(1000 + i));
    store_u16(o.row + 13, uint16_t(i * 6)), store_u16(o.row + 15, 500),
        store_u16(o.row + 17, 2000);
    container_signature move = sig(8);
    std::memcpy(o.row + 28, move.data(), 16);
    o.row[187] = 2;
    for (int m = 0; m < 2; ++m) {
      uint8_t* e = o.mesh_entries[m];
      store_u16(e, uint16_t(100 * m));
      e[32 + material_block::ACTIVE] = 1;
      container_signature mesh = sig(1);
      std::memcpy(e + 64, mesh.data(), 16);
    }
    c.shape = std::make_unique<std::array<uint8_t, OBJECT_SHAPE_ROW_SIZE>>();
    apply_object_command(c);
  }
  std::vector<uint8_t> b = move_buffer();
  decode_container_for_render(8, 0, sig(8).data(), b);
  (void)process_object_commands(apply_object_command, [] { return 0u; }, 0, 1000000);
}

// The GLM side: per object the same states and the same outputs.
struct glm_object {
  glm::quat rotation_a, rotation_b;
  glm::vec3 position_a, position_b;
  glm::quat mesh_rotation_a[2], mesh_rotation_b[2];
  glm::vec3 mesh_position_a[2], mesh_position_b[2];
  glm::mat4 model[2];
  glm::quat world_rotation[2];
};

glm::quat glm_turn(float angle) { return glm::quat(std::cos(angle / 2), 0, std::sin(angle / 2), 0); }

std::vector<glm_object> glm_world() {
  std::vector<glm_object> v(OBJECTS);
  for (int i = 0; i < OBJECTS; ++i) {
    glm_object& o = v[size_t(i)];
    o.rotation_a = glm_turn(0), o.rotation_b = glm_turn(1.5f);
    o.position_a = glm::vec3(1000, 500, 2000), o.position_b = glm::vec3(3000, 500, 2000);
    for (int m = 0; m < 2; ++m) {
      o.mesh_rotation_a[m] = glm_turn(0), o.mesh_rotation_b[m] = glm_turn(0.7f * (m + 1));
      o.mesh_position_a[m] = glm::vec3(0, 100, 50), o.mesh_position_b[m] = glm::vec3(400, 100, 50);
    }
  }
  return v;
}

void glm_frame(std::vector<glm_object>& v, float t) {
  for (glm_object& o : v) {
    glm::quat r = glm::slerp(o.rotation_a, o.rotation_b, t);
    glm::vec3 p = glm::mix(o.position_a, o.position_b, t);
    glm::mat4 object = glm::mat4_cast(r);
    object[3] = glm::vec4(p, 1);
    for (int m = 0; m < 2; ++m) {
      glm::quat mr = glm::slerp(o.mesh_rotation_a[m], o.mesh_rotation_b[m], t);
      glm::vec3 mp = glm::mix(o.mesh_position_a[m], o.mesh_position_b[m], t);
      glm::mat4 part = glm::mat4_cast(mr);
      part[3] = glm::vec4(mp, 1);
      o.model[m] = object * part;
      o.world_rotation[m] = r * mr;
    }
  }
  benchmark::DoNotOptimize(v.data());
  benchmark::ClobberMemory();
}

void BM_world_clock_vs_glm(benchmark::State& state) {
  build_world();
  std::vector<glm_object> peer_world = glm_world();
  uint32_t tick = 1000;
  int64_t ms = 0;
  float t = 0;
  // The first frame creates the job states.
  update_world_clock_and_timers(tick);
  auto ours = [&] {
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < FRAMES; ++f) {
      ms += 16, tick += 16;
      local_time = T0 + ms * MS;
      update_world_clock_and_timers(tick);
    }
    return seconds_since(start);
  };
  auto peer = [&] {
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < FRAMES; ++f) {
      t = std::fmod(t + 0.016f, 1.0f);
      glm_frame(peer_world, t);
    }
    return seconds_since(start);
  };
  run_interleaved(state, ours, peer);
  state.counters["records"] = double(object_motion_records().size());
  clear_world_tables();
}

// The motion step alone, without the player: every record holds a vehicle
// state and a move that has not arrived, so each frame places the object and
// both parts from the vehicle record (the object's and the parts' matrices
// from their quaternions, part x object, the world rotations, the packed
// rotation, the collision slot lookup). GLM does the same matrices and
// products.
void BM_motion_step_without_player_vs_glm(benchmark::State& state) {
  build_world();
  // No move buffer: the waiting action's state is applied each frame.
  clear_world_tables();
  object_command enter{};
  enter.kind = OBJECT_ENTER_AREA, enter.area = AREA, enter.object_slots = OBJECTS;
  apply_object_command(enter);
  std::array<uint8_t, VEHICLE_RECORD_SIZE> vehicle{};
  uint32_t words[3] = {uint32_t(AREA.area_x) << 24 | 3000u << 8,
                       uint32_t(AREA.area_z) << 24 | 2000u << 8, 500u << 8};
  std::memcpy(vehicle.data(), words, 12);
  vehicle[VEHICLE_ROTATING_COUNT] = 2;
  store_u64(vehicle.data() + VEHICLE_ROTATIONS, turn(0.4f));
  store_u64(vehicle.data() + VEHICLE_ROTATIONS + 8, turn(0.9f));
  for (int i = 0; i < OBJECTS; ++i) {
    object_command c{};
    c.kind = OBJECT_LOADED;
    c.object = std::make_unique<cached_object>();
    cached_object& o = *c.object;
    std::memset(&o, 0, sizeof o);
    o.row[4] = AREA.area_x, o.row[5] = AREA.area_z;
    store_u16(o.row + 6, uint16_t(i));
    store_u32(o.row + 9, uint32_t(1000 + i));
    container_signature move = sig(9);
    std::memcpy(o.row + 28, move.data(), 16);
    o.row[187] = 2;
    for (int m = 0; m < 2; ++m) {
      uint8_t* e = o.mesh_entries[m];
      store_u16(e, uint16_t(100 * m));
      container_signature mesh = sig(1);
      std::memcpy(e + 64, mesh.data(), 16);
    }
    c.shape = std::make_unique<std::array<uint8_t, OBJECT_SHAPE_ROW_SIZE>>();
    apply_object_command(c);
    object_motion_records().at(uint32_t(1000 + i))->vehicle =
        std::make_unique<std::array<uint8_t, VEHICLE_RECORD_SIZE>>(vehicle);
  }
  std::vector<glm_object> peer_world = glm_world();
  uint32_t tick = 1000;
  auto ours = [&] {
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < FRAMES; ++f) update_world_clock_and_timers(tick += 16);
    return seconds_since(start);
  };
  auto peer = [&] {
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < FRAMES; ++f) {
      for (glm_object& o : peer_world) {
        glm::mat4 object = glm::mat4_cast(o.rotation_b);
        object[3] = glm::vec4(o.position_b, 1);
        for (int m = 0; m < 2; ++m) {
          glm::mat4 part = glm::mat4_cast(o.mesh_rotation_b[m]);
          part[3] = glm::vec4(o.mesh_position_b[m], 1);
          o.model[m] = object * part;
          o.world_rotation[m] = o.rotation_b * o.mesh_rotation_b[m];
        }
      }
      benchmark::DoNotOptimize(peer_world.data());
      benchmark::ClobberMemory();
    }
    return seconds_since(start);
  };
  run_interleaved(state, ours, peer);
  state.counters["records"] = double(object_motion_records().size());
  for (int i = 0; i < OBJECTS; ++i) object_motion_records().at(uint32_t(1000 + i))->vehicle.reset();
  clear_world_tables();
}

}  // namespace

BENCHMARK(BM_motion_step_without_player_vs_glm)->Iterations(pair_rounds())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_world_clock_vs_glm)->Iterations(pair_rounds())->Unit(benchmark::kMillisecond);

// What the particle tests share: definitions written byte by byte, an
// injected clock, camera, holder and random source, and emitters placed
// through the table as the object commands place them.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "client/world/container_wishes.h"
#include "client/world/own_motion.h"
#include "client/world/particle_emitters.h"
#include "client/world/particle_pass.h"
#include "client/world/scene_world.h"
#include "client/world/transparent_list.h"
#include "core/little_endian.h"
#include "render/recording_renderer.h"

namespace particle_test {

inline uint32_t now = 1000;
inline world_position camera{};
inline particle_settings settings{};
inline bool holder_known = true;
inline packed_position holder{};
inline uint16_t own_id = 0;
inline bool has_own = false;
inline uint16_t holder_state = 0;
inline std::vector<std::vector<uint8_t>> teleports;
inline int64_t server_time = 0;

// A counter run through splitmix64: the same values on every run.
inline uint64_t random_state = 1;
inline void counter_source(void*, uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; i += 8) {
    uint64_t z = (random_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(out + i, &z, std::min<size_t>(8, n - i));
  }
}

inline world_position place(float x, float y, float z, uint8_t ax = 10, uint8_t az = 10,
                            int8_t level = 0) {
  world_position p{};
  p.x = x, p.y = y, p.z = z;
  p.orientation = {0, 0, 0, 1};
  for (int i = 0; i < 3; ++i) p.orientation_matrix.m[i][i] = 1;
  p.area_x = ax, p.area_z = az, p.level = level;
  return p;
}

inline packed_position packed(const world_position& p) {
  packed_position out;
  pack_area_position(p, out);
  return out;
}

inline particle_pass_hooks test_hooks() {
  particle_pass_hooks h;
  h.camera_position = [](world_position& out) { out = camera; };
  h.read_settings = [](particle_settings& out) { out = settings; };
  h.frame_tick = [] { return now; };
  h.server_clock = [] { return server_time; };
  h.holder_position = [](int32_t, int32_t, packed_position& out) {
    out = holder;
    return holder_known;
  };
  h.holder_avatar_state = [](uint16_t) { return holder_state; };
  h.own_avatar_id = [](uint16_t& out) {
    out = own_id;
    return has_own;
  };
  h.pixel_scale = [] { return 1024.0f; };
  h.set_teleport_target = [](const uint8_t p[67]) { teleports.emplace_back(p, p + 67); };
  return h;
}

// A definition: loaded (state 2), one long stage of size 100 x 100.
struct definition {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(PARTICLE_DEFINITION_SIZE);
  definition() {
    u32(0, 2);
    burst(1).interval(1000000).stage_ms(0, 1000000, 1000000);
    for (int k = 0; k < 2; ++k) {
      f32(particle_definition_at::STAGES + particle_stage_at::BEGIN_SIZE + 8 * k, 100);
      f32(particle_definition_at::STAGES + particle_stage_at::BEGIN_SIZE + 8 * k + 4, 100);
      f32(particle_definition_at::STAGES + particle_stage_at::END_SIZE + 8 * k, 100);
      f32(particle_definition_at::STAGES + particle_stage_at::END_SIZE + 8 * k + 4, 100);
      u32(particle_definition_at::STAGES + particle_stage_at::BEGIN_COLOUR + 4 * k, 0xFFFFFFFF);
      u32(particle_definition_at::STAGES + particle_stage_at::END_COLOUR + 4 * k, 0xFFFFFFFF);
    }
  }
  definition& u32(int at, uint32_t v) {
    store_u32(bytes.data() + at, v);
    return *this;
  }
  definition& f32(int at, float v) { return u32(at, std::bit_cast<uint32_t>(v)); }
  definition& burst(int32_t n) { return u32(particle_definition_at::BURST, uint32_t(n)); }
  definition& interval(uint32_t ms) { return u32(particle_definition_at::INTERVAL, ms); }
  definition& count(int32_t n) { return u32(particle_definition_at::COUNT, uint32_t(n)); }
  definition& start_time(int64_t t) {
    store_u64(bytes.data() + particle_definition_at::START, uint64_t(t));
    return *this;
  }
  definition& stage_ms(int stage, uint32_t lo, uint32_t hi) {
    const int at = particle_definition_at::STAGES + stage * particle_definition_at::STAGE_SIZE;
    u32(at, lo);
    return u32(at + 4, hi);
  }
  definition& sort(uint8_t on) {
    bytes[particle_definition_at::SORT] = on;
    return *this;
  }
  definition& rope(int32_t holder_id, int32_t second, float radius, uint8_t end_step) {
    u32(particle_definition_at::HOLDER, uint32_t(holder_id));
    u32(particle_definition_at::SECOND_HOLDER, uint32_t(second + 1));
    f32(particle_definition_at::LEASH_RADIUS, radius);
    bytes[particle_definition_at::END_STEP] = end_step;
    return *this;
  }
};

inline container_signature signature_of(uint8_t b) {
  container_signature s{};
  s[0] = b, s[1] = 0xA5, s[15] = 0x3C;
  return s;
}

// An emitter of owner (id, part) at p with the given definition content.
inline void add_emitter(uint32_t owner_id, uint32_t part, const world_position& p,
                        const definition& d, uint8_t signature_byte) {
  const container_signature s = signature_of(signature_byte);
  scene_particle_data* data = refer_particle_data(s);
  data->bytes = d.bytes;
  emitter_placement placement{};
  placement.owner = {owner_id, part};
  placement.signature = s;
  placement.position = p;
  placement.object_number = 1;
  register_particle_emitter(placement);
  release_particle_data(data);
}

inline particle_emitter& emitter_of(uint32_t owner_id, uint32_t part) {
  const particle_emitter* e = find_particle_emitter(owner_id, part);
  EXPECT_NE(e, nullptr);
  return const_cast<particle_emitter&>(*e);
}

class fixture : public ::testing::Test {
 protected:
  recording_renderer renderer;
  void SetUp() override {
    render_attach(&renderer);
    now = 1000;
    camera = place(1000, 1000, 1000);
    settings = particle_settings{};
    holder_known = true;
    holder = {};
    own_id = 0, has_own = false, holder_state = 0;
    teleports.clear();
    server_time = 0;
    random_state = 1;
    set_thread_random_source(counter_source, nullptr);
    set_particle_pass_hooks(test_hooks());
    own_motion() = own_motion_state{};
    clear_particle_emitters();
    begin_transparent_list();
    run_particle_pass(0);  // the frame's clock and camera for the core's calls
  }
  void TearDown() override {
    clear_particle_emitters();
    begin_transparent_list();
    clear_scene_world();
    clear_container_wishes();
    set_thread_random_source(nullptr, nullptr);
    set_particle_pass_hooks({});
    render_attach(nullptr);
  }
  // A pass at tick t.
  void pass_at(uint32_t t, uint8_t draw = 0) {
    now = t;
    run_particle_pass(draw);
  }
  std::vector<const transparent_entry*> batches() const {
    std::vector<const transparent_entry*> out;
    const transparent_list_storage& s = transparent_list();
    for (uint32_t i = 0; i < s.count; ++i)
      if (s.entries[i].kind == 1) out.push_back(&s.entries[i]);
    return out;
  }
  // The vertices of a vertex buffer the renderer made.
  std::vector<static_vertex> vertices_of(uint64_t handle) const {
    for (const recorded_call& c : renderer.calls) {
      if (c.name == "create_vertex_buffer" && c.words.back() == handle) {
        std::vector<static_vertex> v(c.bytes.size() / sizeof(static_vertex));
        std::memcpy(v.data(), c.bytes.data(), v.size() * sizeof(static_vertex));
        return v;
      }
    }
    return {};
  }
};

}  // namespace particle_test

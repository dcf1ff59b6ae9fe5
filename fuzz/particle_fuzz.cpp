// Particle containers are other users' content: any 680 bytes, prepared
// and run through the pass for a bounded number of frames with clocks,
// camera and holder taken from the input, finish every pass (no hang),
// never crash, and give only finite vertices and a finite leash pull.
// Bytes 680 on: per frame a 16-bit tick step, then the holder's offset.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/world/container_wishes.h"
#include "client/world/own_motion.h"
#include "client/world/particle_emitters.h"
#include "client/world/particle_pass.h"
#include "client/world/scene_world.h"
#include "client/world/transparent_list.h"
#include "render/null_backend.h"

namespace {

constexpr int FRAMES = 8;
constexpr uint32_t DEFINITION = 680;

// Every vertex the pass makes is looked at.
class finite_backend : public null_render_backend {
 public:
  uint64_t create_vertex_buffer(uint32_t count, const static_vertex* v, uint8_t dynamic) override {
    if (count > 4096 * 4) std::abort();
    for (uint32_t i = 0; i < count; ++i) {
      // Position, normal and tangent lie side by side; the colour is bytes.
      const float* f = v[i].position;
      for (int k = 0; k < 9; ++k)
        if (!std::isfinite(f[k])) std::abort();
      if (!std::isfinite(v[i].texture[0]) || !std::isfinite(v[i].texture[1])) std::abort();
    }
    return null_render_backend::create_vertex_buffer(count, v, dynamic);
  }
};

uint32_t tick = 0;
world_position holder_place{};
uint64_t seed = 0;

void fuzz_source(void*, uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    out[i] = uint8_t(seed >> 56);
  }
}

world_position at(float x, float y, float z) {
  world_position p{};
  p.x = x, p.y = y, p.z = z;
  p.orientation = {0, 0, 0, 1};
  for (int i = 0; i < 3; ++i) p.orientation_matrix.m[i][i] = 1;
  p.area_x = 100, p.area_z = 100, p.level = 1;
  return p;
}

void set_up_once() {
  static finite_backend backend;
  static bool done = false;
  if (done) return;
  done = true;
  render_attach(&backend);
  particle_pass_hooks h;
  h.camera_position = [](world_position& out) { out = at(30000, 1000, 30000); };
  h.frame_tick = [] { return tick; };
  h.server_clock = [] { return int64_t(tick) * 10000; };
  h.holder_position = [](int32_t, int32_t, packed_position& out) {
    return pack_emitter_position(holder_place, out);
  };
  h.holder_avatar_state = [](uint16_t) { return uint16_t(3); };
  h.own_avatar_id = [](uint16_t& out) {
    out = 7;
    return true;
  };
  h.set_teleport_target = [](const uint8_t p[67]) {
    const world_position w = world_position_from_bytes(p);
    if (!std::isfinite(w.x) || !std::isfinite(w.y) || !std::isfinite(w.z)) std::abort();
  };
  set_particle_pass_hooks(h);
  set_thread_random_source(fuzz_source, nullptr);
}

void check_pull() {
  for (float v : own_motion().extra_velocity)
    if (!std::isfinite(v)) std::abort();
  own_motion() = own_motion_state{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  set_up_once();
  std::vector<uint8_t> definition(DEFINITION);
  std::memcpy(definition.data(), data, std::min<size_t>(size, DEFINITION));
  definition[0] = 2, definition[1] = definition[2] = definition[3] = 0;  // loaded
  seed = size;
  tick = size > 4 ? uint32_t(data[4]) << 24 : 0;  // near the wrap too

  container_signature s{};
  s[0] = 0x77;
  scene_particle_data* d = refer_particle_data(s);
  d->bytes = definition;
  // The same definition on an object part and on the own avatar's
  // attachment (a rope there runs the leash step).
  const uint32_t worn = 0x80000000u | 7u << 8 | 2u;
  emitter_placement p{};
  p.signature = s;
  p.owner = {900, 0};
  p.position = at(31000, 1000, 30000);
  register_particle_emitter(p);
  p.owner = {worn, 1};
  p.position = at(30000, 1500, 31000);
  register_particle_emitter(p);
  release_particle_data(d);

  const uint8_t* frames = size > DEFINITION ? data + DEFINITION : nullptr;
  size_t left = size > DEFINITION ? size - DEFINITION : 0;
  for (int f = 0; f < FRAMES; ++f) {
    uint32_t step = 16;
    holder_place = at(30000, 1000, 30000);
    if (left >= 4) {
      step = uint32_t(frames[0]) | uint32_t(frames[1]) << 8;
      holder_place.x += float(int8_t(frames[2])) * 500;
      holder_place.z += float(int8_t(frames[3])) * 500;
      frames += 4, left -= 4;
    }
    tick += step;
    begin_transparent_list();
    run_particle_pass(f % 4 == 3 ? 0 : 1);
    check_pull();
  }
  release_part_emitter(900, 0);
  release_part_emitter(worn, 1);
  mark_all_emitters_for_release();
  // Steps well inside the deadline range until every stage (at most 1e9
  // ms each) is over.
  for (int f = 0; f < 12 && active_emitter_count() != 0; ++f) {
    tick += 600000000u;
    run_particle_pass(0);
    check_pull();
  }
  begin_transparent_list();
  if (active_emitter_count() != 0) std::abort();
  clear_scene_world();
  clear_container_wishes();
  return 0;
}

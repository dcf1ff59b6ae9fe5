// The leash step.
#include "client/world/leash.h"

#include <cmath>

#include "client/world/avatar_table.h"
#include "client/world/own_motion.h"
#include "client/world/particle_pass.h"

namespace {

// The holding avatar running (2) or in the air (3), from its animation
// code (+16 running, +32 flying), else 0.
uint16_t avatar_motion_state(uint16_t avatar_id) {
  if (particle_hooks().holder_avatar_state) return particle_hooks().holder_avatar_state(avatar_id);
  const client_avatar_entry* a = find_avatar(avatar_id);
  if (!a) return 0;
  const uint16_t code = avatar_state_field<uint16_t>(a->state, avatar_state_at::ANIMATION);
  if (code & 32) return 3;
  if (code & 16) return 2;
  return 0;
}

}  // namespace

void leash_step(const particle_emitter& e) {
  packed_position p, a;
  if (!pack_emitter_position(e.position, p)) return;
  if (!particle_holder_position(e.holder_id, e.second_holder, a)) return;
  own_motion_state& m = own_motion();
  m.pulled = 1;
  m.pull_mode = 0;
  // Word differences on the 2^32 ring of 1/256 mm: the short way across
  // areas. Words are x, z, y.
  const float d[3] = {float(int32_t(a.word[0] - p.word[0])), float(int32_t(a.word[2] - p.word[2])),
                      float(int32_t(a.word[1] - p.word[1]))};
  const float big_d[3] = {d[0] / 256.0f, d[1] / 256.0f, d[2] / 256.0f};
  const float dist =
      float(std::sqrt(double(big_d[0]) * big_d[0] + double(big_d[1]) * big_d[1] +
                      double(big_d[2]) * big_d[2])) *
      0.001f;
  const float radius = e.leash_radius;
  if (dist > radius && dist <= radius + LEASH_TELEPORT_MARGIN) {
    const float k = (dist - radius) / dist * LEASH_PULL_GAIN;
    for (int i = 0; i < 3; ++i) m.extra_velocity[i] += big_d[i] * k;
    m.pull_mode = 1;
  } else if (dist > radius + LEASH_TELEPORT_MARGIN) {
    const float share = radius / dist * LEASH_LANDING_SHARE;
    packed_position target = a;
    target.word[0] = uint32_t(int64_t(a.word[0]) - int64_t(std::trunc(d[0] * share)));
    target.word[1] = uint32_t(int64_t(a.word[1]) - int64_t(std::trunc(d[2] * share)));
    world_position w{};
    unpack_world_position(target, w);  // the orientation stays zero: the avatar keeps its own
    uint8_t bytes[WORLD_POSITION_BYTES];
    world_position_to_bytes(w, bytes);
    if (particle_hooks().set_teleport_target) {
      particle_hooks().set_teleport_target(bytes);
      m.teleport_anyway = 1;
    }
  }
  if (e.holder_id < 0) {
    const uint16_t state = avatar_motion_state(uint16_t(uint32_t(e.holder_id) >> 8));
    if (state == 2 || state == 3) m.pull_mode = state;
  }
}

// The particle emitter table: one emitter per carrier (an object part or an
// avatar attachment) keyed by an 8-byte owner key, with a free list and the
// active list the particle pass walks. Render thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "client/world/command_queues.h"
#include "scene/positions.h"

struct scene_particle_data;
struct scene_texture;

struct emitter_owner_key {
  uint32_t owner_id;  // an object id; an avatar's with the top bit set
  uint32_t part;
  bool operator==(const emitter_owner_key&) const = default;
};

struct emitter_placement {
  emitter_owner_key owner;
  container_signature signature;
  world_position position;
  world_position second;  // all zero for object parts
  uint16_t object_number;
};

struct particle_emitter {
  emitter_owner_key owner{};
  uint8_t avatar_carried = 0;
  int32_t users = 0;
  scene_particle_data* definition = nullptr;
  scene_texture* texture = nullptr;
  int32_t texture_level = -1;
  uint8_t ready = 0;
  uint32_t active_position = 0;
  world_position creation{};
  world_position position{};
  world_position second{};
  float camera_distance = 0;
  uint8_t release_mark = 0;
  int32_t live_particles = 0;
  uint16_t object_number = 0;
  int32_t free_link = -1;
  uint8_t in_use = 0;  // on the active list
};

// Registers a placement: a live emitter of the same signature gains a user
// (and the new place), another is refilled, a new one is made.
void register_particle_emitter(const emitter_placement& placement);
// The emitter must exist. At no user left it leaves at once when it has no
// live particle and its release mark is set, else it is marked for release.
void release_part_emitter(uint32_t owner_id, uint32_t part);

// A carrier that moved: its live emitter takes the new place and object
// number (the particle pass measures its distance again); nothing when the
// key has no emitter with a user.
void move_part_emitter(uint32_t owner_id, uint32_t part, const world_position& position,
                       uint16_t object_number);

// nullptr when the key has no emitter.
const particle_emitter* find_particle_emitter(uint32_t owner_id, uint32_t part);
size_t active_emitter_count();
// The world start: every emitter dropped with its references.
void clear_particle_emitters();

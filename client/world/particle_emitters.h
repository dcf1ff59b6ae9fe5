// The particle emitter table: one emitter per carrier (an object part or an
// avatar attachment) keyed by an 8-byte owner key, with a free list and the
// active list the particle pass walks, kept nearest the camera first. The
// records of an emitter (its decoded definition, its particles) live here
// too; the pass (particle_pass.h) prepares, moves and draws them. Render
// thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "client/world/command_queues.h"
#include "scene/positions.h"

struct scene_particle_data;
struct scene_texture;

inline constexpr int PARTICLE_STAGES = 3;
inline constexpr int32_t EMITTER_PARTICLES_MAX = 4096;
inline constexpr uint32_t EMITTER_FIRST_SLOTS = 16;
// A deadline this far ahead is never reached (the unsigned-difference rule).
inline constexpr uint32_t TICK_NEVER = 1999999999;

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

// One stage of a particle's life as the definition gives it: every value a
// range of two bounds.
struct particle_stage {
  uint32_t duration[2] = {};  // ms; 0 = the stage does not exist
  float begin_speed[2] = {}, end_speed[2] = {};
  vector3 begin_velocity[2] = {}, end_velocity[2] = {};
  vector3 begin_acceleration[2] = {}, end_acceleration[2] = {};
  vector2 begin_size[2] = {}, end_size[2] = {};
  uint32_t begin_colour[2] = {}, end_colour[2] = {};
  int32_t orientation_mode = 0;  // 1 camera, 2 camera about the vertical, 3 along the direction
};

// The particle container decoded (particle_pass.h has its byte layout).
// Values are already held to what the render thread can live with.
struct particle_definition {
  uint32_t state_value = 0;
  container_signature texture{};
  int32_t burst_count = 0;
  uint32_t interval = 1;  // ms
  int32_t emission_count = 0;
  int64_t start_time = 0;  // server time, 100-ns ticks
  vector3 box_min{}, box_max{};
  float angles[2][2] = {};  // degrees: yaw range, pitch range
  float start_distance = 0;
  uint8_t follow = 0;
  uint8_t switches[2] = {};
  float density = 0;  // the rope's extra particles per size step
  uint8_t material[8] = {};
  uint8_t material_byte = 0;
  uint8_t sort = 0;
  particle_stage stages[PARTICLE_STAGES];
  int32_t holder_id = 0;
  int32_t second_holder = 0;
  float leash_radius = 0;  // m
  uint8_t end_step = 0;
  uint8_t batch_flag = 0;
};

struct particle {
  uint32_t stage = 0;
  uint32_t duration = 1;  // ms of the current stage
  float rate = 1000;      // 1000 / duration
  uint32_t end_tick = 0;
  vector3 position{};  // mm in the emitter's area at the stage's start
  vector3 direction{};
  vector3 velocity{}, acceleration{}, jerk{};
  vector2 size_start{}, size_end{};
  uint32_t colour_start = 0, colour_end = 0;
  quaternion orientation{0, 0, 0, 1};
  // With the follow flag: the emitter's place and axes at the spawn, so
  // that the particle moves and turns with it.
  vector3 anchor{};
  matrix3 anchor_axes{};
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
  uint32_t emission_clock = 0;
  int32_t remaining_emissions = 0;  // 0 = unlimited
  uint8_t release_mark = 0;
  int32_t live_particles = 0;
  std::vector<particle> particles;  // the first live_particles are alive
  float size_bounds[2] = {0.001f, 0.001f};  // largest size, largest first size component
  uint8_t batch_material[8] = {};
  uint8_t batch_material_byte = 0;
  uint8_t batch_flag = 0;
  int32_t holder_id = 0;      // 0 none, > 0 an object, < 0 an attachment
  int32_t second_holder = 0;  // the attachment's part
  float leash_radius = 0;     // m
  uint8_t end_step = 0;
  particle_definition decoded;  // valid once ready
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

// ---- For the particle pass ----------------------------------------------------

// The emitter at place p of the active list (p below the count).
particle_emitter& active_emitter(uint32_t p);
// The active list's emitter indexes, in order (the pass sorts it).
std::vector<uint32_t>& active_emitter_order();
particle_emitter& emitter_by_index(uint32_t index);
// Removes the emitter at active place p: the key unmapped, its texture
// level, definition and texture given back, the last active emitter moved
// into place p; the record returns to the free list.
void remove_active_emitter(uint32_t p);
// Its emissions stop and it goes once its particles are gone (a rope's go
// at once); the pass's release walk runs next.
void mark_emitter_for_release(particle_emitter& e);
// The world reset's mark of every emitter.
void mark_all_emitters_for_release();
// The release walk's flag: set by every mark, taken by the pass.
bool take_release_pending();
void set_release_pending();
// The frame tick the marks count from (the pass sets it each pass).
void set_emitter_clock(uint32_t now);

// The particle pass: once per main draw (and in the idle loop without
// drawing) it removes the emitters that have finished, prepares new ones
// from their particle containers, keeps the active list ordered by camera
// distance, advances every emitter's particles and draws those of the
// nearest emitters within the particle budget, farthest emitter first, as
// particle batches of the transparent list. Render thread only.
//
// The particle container (at most 680 bytes, little-endian) as the pass
// reads it:
//   0 u32 state value (below 2: not loaded)   8 texture signature (16)
//   24, 28 two float material factors          32 i32 burst count
//   36 u32 emission interval ms                40 i32 emission count (0 unlimited)
//   44 i64 start time (server, 100 ns)         52 float[3] box minimum, 64 maximum
//   76 float yaw range (2), 84 pitch range (2), degrees
//   92 float start distance                    96 follow flag
//   97, 98 lighting switch bytes               99 gloss code
//   100 float rope density factor              104 batch material (8), 112 its byte
//   113 sort flag                              116, 288, 460 the three stages (172 each)
//   632 i32 holder id   636 i32 second holder field (+1)   640 float leash radius
//   648 end-step byte   651 batch flag
// A stage: 0 u32 duration bounds (2), 8 begin speed bounds, 16 end speed
// bounds, 24 begin velocity bounds (2 x float[3]), 48 end velocity, 72 begin
// acceleration, 96 end acceleration, 120 begin size bounds (2 x float[2]),
// 136 end size, 152 begin colour bounds (2 x u32), 160 end colour, 168 i32
// orientation mode.
//
// Definitions are other users' content: decoding holds every float to a
// finite range, sizes, speeds, densities and distances to at least 0, the
// interval to at least 1 ms and durations below the tick deadline range,
// so that no pass hangs and no vertex comes out non-finite.
#pragma once

#include <cstdint>
#include <span>

#include "client/world/particle_emitters.h"
#include "scene/positions.h"

inline constexpr uint32_t PARTICLE_DEFINITION_SIZE = 680;
namespace particle_definition_at {
inline constexpr int STATE = 0, TEXTURE = 8, BURST = 32, INTERVAL = 36, COUNT = 40, START = 44,
                     BOX_MIN = 52, BOX_MAX = 64, ANGLES = 76, START_DISTANCE = 92, FOLLOW = 96,
                     SWITCHES = 97, DENSITY = 100, MATERIAL = 104, MATERIAL_BYTE = 112, SORT = 113,
                     STAGES = 116, HOLDER = 632, SECOND_HOLDER = 636, LEASH_RADIUS = 640,
                     END_STEP = 648, BATCH_FLAG = 651;
inline constexpr int STAGE_SIZE = 172;
}  // namespace particle_definition_at
namespace particle_stage_at {
inline constexpr int DURATION = 0, BEGIN_SPEED = 8, END_SPEED = 16, BEGIN_VELOCITY = 24,
                     END_VELOCITY = 48, BEGIN_ACCELERATION = 72, END_ACCELERATION = 96,
                     BEGIN_SIZE = 120, END_SIZE = 136, BEGIN_COLOUR = 152, END_COLOUR = 160,
                     ORIENTATION = 168;
}
static_assert(particle_definition_at::STAGES + 3 * particle_definition_at::STAGE_SIZE ==
              particle_definition_at::HOLDER);
static_assert(particle_stage_at::ORIENTATION + 4 == particle_definition_at::STAGE_SIZE);
static_assert(particle_definition_at::BATCH_FLAG < int(PARTICLE_DEFINITION_SIZE));

// The largest magnitude a decoded float keeps (mm, mm/s, degrees ...).
inline constexpr float PARTICLE_VALUE_LIMIT = 1.0e7f;
// The longest stage: well inside the tick deadline range.
inline constexpr uint32_t PARTICLE_STAGE_MS_MAX = 1000000000;
// The most emissions one emitter catches up with in a pass; a longer
// backlog (a stalled frame, a tiny interval) is dropped.
inline constexpr uint32_t EMISSIONS_PER_PASS_MAX = 1024;

// Decodes the bytes present (missing ones read as 0) into out.
void decode_particle_definition(std::span<const uint8_t> bytes, particle_definition& out);

// What the pass reads of the client core, the camera and the renderer.
struct particle_settings {
  int32_t max_particles = 9999;
  int32_t particle_distance = 256;  // m, at most 1024
  int32_t view_distance = 1024000;  // mm
  int32_t texture_quality = 9;
};
struct particle_pass_hooks {
  // The camera's place; null: the camera placement's eye.
  void (*camera_position)(world_position& out) = nullptr;
  // null: particle_settings{}.
  void (*read_settings)(particle_settings& out) = nullptr;
  // The frame's tick (ms); null: the platform clock.
  uint32_t (*frame_tick)() = nullptr;
  // The server clock (100-ns ticks); null: the world clock's.
  int64_t (*server_clock)() = nullptr;
  // The holder's packed position: an attachment part (negative id, with
  // the second holder field as its part) or an object. False when it is
  // not loaded. null: the avatar table and the scene world.
  bool (*holder_position)(int32_t holder_id, int32_t second, packed_position& out) = nullptr;
  // The holding avatar's motion state (2 running, 3 in the air, else 0);
  // null: read from the avatar table.
  uint16_t (*holder_avatar_state)(uint16_t avatar_id) = nullptr;
  // null or false: no own avatar.
  bool (*own_avatar_id)(uint16_t& out) = nullptr;
  // The renderer's pixels per unit at distance 1; null: 1024.
  float (*pixel_scale)() = nullptr;
  // The client core's teleport (the 67-byte world_position form, see
  // own_motion.h); null: the leash does not teleport.
  void (*set_teleport_target)(const uint8_t position[67]) = nullptr;
};
void set_particle_pass_hooks(const particle_pass_hooks& hooks);

// One pass; draw is 1 in the main draw, 0 in the idle loop.
void run_particle_pass(uint8_t draw);
// The camera distance again (and the texture level); the list is resorted.
void refresh_emitter_distance(particle_emitter& e);
// The particles drawn by the last drawing pass (the statistics).
uint32_t particles_drawn_count();

// ---- The emitter core (particle_core.cpp) --------------------------------------

void refresh_emitter_texture(particle_emitter& e);
// Ends expired stages and removes dead particles.
void update_particles(particle_emitter& e);
// One emission when due (true); false when nothing is due. range in m.
bool spawn_particles(particle_emitter& e, float range);
// At most budget particles as one batch on the transparent list.
void draw_particles(particle_emitter& e, uint32_t budget);
// A particle entering stage s of the emitter's definition.
void start_particle_stage(const particle_stage& s, particle& p, int32_t delay_ms,
                          const particle_emitter& e);
// The particle's position at age t seconds in its stage.
vector3 particle_position_at(const particle& p, float t);

// The particles' depth order: entries sorted farthest first by dist2.
struct particle_depth_entry {
  float dist2;
  uint32_t index;
  vector3 position;
};
void sort_particles_by_depth(particle_depth_entry* entries, uint32_t n);

// The small functions of the stages.
uint32_t colour_lerp(uint32_t a, uint32_t b, float t);
// A random value of [a, b] from the thread's random source (a when equal).
float random_in_range(float a, float b);
uint32_t random_integer_between(uint32_t a, uint32_t b);

// ---- What the core reads of the pass's frame ----------------------------------

uint32_t particle_frame_now();
const world_position& particle_frame_camera();
const particle_settings& particle_frame_settings();
float particle_frame_pixel_scale();
// The holder's packed position through the hook; false when not loaded.
bool particle_holder_position(int32_t holder_id, int32_t second, packed_position& out);
const particle_pass_hooks& particle_hooks();
// Packs a position after bringing it into its area; false when it cannot be.
bool pack_emitter_position(const world_position& p, packed_position& out);

// The moving bodies' collision tests against the collision world: the own
// avatar (or the vehicle it drives) registered in the broad phase for the
// coming sweep, swept against one object's collision parts or another
// avatar, and the closed-volume test that finds a body already inside a
// solid. Sweeps work in a unit-sphere space: for the avatar, millimetres
// divided by its half-axes (300, 900, 300); for a vehicle, the space its
// box ellipsoid maps to. Times are seconds along the body's velocity;
// every sweep gets the largest time of interest and returns the first
// contact before it.
//
// Render thread only: the tables read here are written by the same
// thread's world update.
#pragma once

#include <cstdint>

#include "scene/broad_phase.h"
#include "scene/positions.h"
#include "scene/vector_math.h"

// The avatar's body: an ellipsoid with these half-axes (mm) around its position.
inline constexpr float BODY_HALF_AXIS_X = 300.0f;
inline constexpr float BODY_HALF_AXIS_Y = 900.0f;
inline constexpr float BODY_HALF_AXIS_Z = 300.0f;

// The surface of each element kind: friction first (the slide loops and
// the wheels), then two values the vehicle code reads. Kind 1 marks the
// closed volumes a body may be found inside; kind 8 is the sea and the
// ground plane.
struct surface_material {
  float friction, second, third;
};
inline constexpr int SURFACE_KINDS = 23;
extern const surface_material surface_material_table[SURFACE_KINDS];
// The row of a kind; a kind of 23 or more is a programming error (stops).
// The sweeps report a mesh element's flag of 23 or more as kind 0, so that
// no content reaches this check.
const surface_material& surface_of_kind(uint8_t kind);

// The space a sweep runs in: a world offset (mm, row vector) times to_unit
// is a unit-sphere offset, and back by from_unit. The avatar's is the
// diagonal of the half-axes; a vehicle's its box ellipsoid (B^-1 and B).
struct sweep_space {
  matrix3 to_unit;
  matrix3 from_unit;
  // The closed-volume test of kind-1 elements runs in the first pass.
  bool closed_volume_test = true;
};
const sweep_space& avatar_sweep_space();

// A sweep's first contact.
struct body_hit {
  bool hit = false;
  float time = 0;         // seconds
  float normal[3] = {};   // unit, in the sweep space, towards the body's centre
  float point[3] = {};    // mm in the body's own area
  uint8_t kind = 0;       // surface kind of the element
  uint32_t part = 0;      // the object's part
};

// ---- Registration --------------------------------------------------------------

// Results of register_avatar_body for the own avatar.
inline constexpr int SWEEP_AREAS_MISSING = -1;  // an area near the sweep not loaded or complete
inline constexpr int SWEEP_BORDER_CLOSED = -2;  // the destination closed, a neighbour open
inline constexpr int SWEEP_AREA_CLOSED = -3;    // the avatar stands in a closed area

// Registers the own avatar for a sweep of velocity x time from body (the
// heading from its orientation): true when the sweep may go ahead. On
// SWEEP_AREA_CLOSED away from area (0, 0) at level 1 or higher it asks the
// start-point teleport through body_sweep_hooks.
bool gather_collision_candidates(const world_position& body, const float velocity[3], float time);

// The registration step of one avatar: the 36-byte position block (an
// avatar_state: packed position, heading, carrier offset, carrier
// rotation, carrier object id, carrier part, flags) and the displacement d
// (mm) of its coming move. A block that names a carrier object is placed
// on that object's part when the part is found. 0, or for the own avatar
// SWEEP_AREAS_MISSING, SWEEP_BORDER_CLOSED or SWEEP_AREA_CLOSED. An avatar
// past the 2048 entries gets none (0, nothing registered).
int register_avatar_body(uint16_t avatar_id, const float displacement[3], const uint8_t block[36]);

// The own avatar's body with a probe box: the packed position +-
// (round(radius) + 3) mm per axis, widened by the rounded probe vector on
// the side it points to. No area check; nothing copied into the entry.
void register_probe_body(const packed_position& position, float radius, const float probe[3]);

// The driven vehicle's registration under the own avatar's key: the box
// position +- (half_extent + 3) mm per axis (half_extent whole mm), widened
// by the rounded displacement; the entry takes a block holding only the
// packed position, and the displacement. False (nothing registered) when
// an area within 64000 mm of the box on x and z is not complete, or the
// area of the moved position has no domain key.
bool register_vehicle_body(const packed_position& position, const int32_t half_extent[3],
                           const float displacement[3]);

// Whether the area's domain lets the user in: 1 open, 0 closed (a negative
// member rank, or a private domain the user may not enter), -1 when the
// area has no domain key or its domain no entry with its information. An
// area without a domain (id 0) is open.
int area_open_to_user(uint8_t area_x, uint8_t area_z);

// The other party of a candidate pair of the broad phase: true with its key
// when the pair holds own_key. Pairs of two other avatars also sit in the
// list (every avatar box is a moving one); they are not candidates.
inline bool candidate_of(const collision_pair& pair, uint32_t own_key, uint32_t& other) {
  if (pair.a == own_key) {
    other = pair.b;
    return true;
  }
  if (pair.b == own_key) {
    other = pair.a;
    return true;
  }
  return false;
}

// ---- Sweeps --------------------------------------------------------------------

// The first contact of the body at body with velocity (mm/s) against the
// collidable parts of the object with this key ({slot, area key}) before
// time_limit, which a hit lowers. second_pass skips kind-1 elements; the
// closed-volume test runs only in the first pass, only when the space asks
// for it and only for a mesh with closed volumes: a body that touches a
// kind-1 element, or lies behind all of them, is hit at time 0 with kind 1
// at its own position (normal: the last touched element's, else -velocity
// in the sweep space, normalised unless nearly zero). space null: the
// avatar's.
bool sweep_object_parts(const world_position& body, const float velocity[3], uint32_t object_key,
                        bool second_pass, float& time_limit, body_hit& out,
                        const sweep_space* space = nullptr);

// The first contact of the avatar body with another avatar's ellipsoid at
// the position its entry holds (the point on that ellipsoid); none when
// that avatar sits on ignore_seat_object (0xFFFFFFFF: none), when the
// centres coincide or when the two do not close in.
bool sweep_avatar(const world_position& body, const float velocity[3], uint16_t avatar_id,
                  uint32_t ignore_seat_object, const float other_velocity[3], float& time_limit,
                  body_hit& out);

// The nearest hit of a ray from start (in the body's area) along unit dir
// within distance (lowered on a hit) with the collidable parts of an
// object: its surface kind. For the vehicle's wheels.
bool ray_object_parts(const world_position& start, const float dir[3], uint32_t object_key,
                      float& distance, uint8_t& kind);

// ---- The avatars' entries --------------------------------------------------------

// What a registered avatar left: its block and the displacement of its
// last registration; false when the avatar has no entry.
bool avatar_collision_block(uint16_t avatar_id, uint8_t block[36], float displacement[3]);
// A received state of another avatar (the motion table's refresh): its
// displacement is the change from the state before, and the avatar counts
// as present again (a pending removal or a release is over).
void note_avatar_state(uint16_t avatar_id, const uint8_t block[36]);
// The motion table let the avatar go: its entry counts 60 frames down.
void mark_avatar_body_removed(uint16_t avatar_id);
// Once a frame, from the avatar table's step: every other avatar's body
// registered again from its block, the removal countdowns stepped, and a
// body whose countdown ends released from the broad phase (its entry
// frozen: no registration places it again until a new state comes).
void step_avatar_bodies();
// The world reset: every entry dropped.
void clear_avatar_bodies();
int avatar_body_entry_count();

// What the registration reaches of the client core; a null hook is
// skipped (own avatar 0, private domains closed, no teleport).
struct body_sweep_hooks {
  // The own avatar's number; false while there is no session.
  bool (*own_avatar_id)(uint16_t& out) = nullptr;
  // The user may enter domains marked private (the login's flag).
  bool (*private_domains_allowed)() = nullptr;
  void (*teleport_to_start_point)() = nullptr;
};
void set_body_sweep_hooks(const body_sweep_hooks& hooks);

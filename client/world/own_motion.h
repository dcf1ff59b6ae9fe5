// The own avatar's motion, once per frame on the render thread: the walk
// keys and the mouse turned into an acceleration, gravity or air damping,
// the pushes of other avatars and the pulls of objects, the speed limits,
// collide-and-slide against objects, avatars and the ground, the carrier
// it stands on, the blocking spaces, the pending teleport and the
// animation code; at the end the position is published for the own-move
// sender and the camera.
//
// Other threads write only the push accumulator (push_lock, avatar_events.h)
// and the teleport target (the teleport lock, client/session/own_position.h).
// The published position is written under the published-position lock,
// so that a reader on any thread sees one whole record. The teleport step
// takes the seat-state lock while holding the teleport lock; nothing takes
// them the other way round.
#pragma once

#include <cstdint>

#include "scene/positions.h"

// A contact of the last sweep: the object part touched, the normal.
struct own_contact_report {
  uint8_t pending = 0;
  uint16_t slot = 0;      // the object's slot in its area
  uint16_t area_key = 0;  // area x + 256 area z
  uint32_t part = 0;
  float normal[3] = {};
};

inline constexpr uint16_t PULL_MODE_NONE = 0xFFFF;

struct own_motion_state {
  world_position working{};
  float velocity[3] = {};        // mm/s in the area frame
  float extra_velocity[3] = {};  // the pull step's impulses of this frame
  uint8_t walking = 1;           // gravity acts, no air damping
  uint8_t flying = 0;
  uint8_t jumping = 0;
  uint8_t fly_up_started = 0;
  uint8_t on_carrier = 0;
  uint16_t carrier_area = 0;
  uint32_t carrier_slot = 0;
  uint32_t carrier_object_id = 0;
  uint32_t carrier_part = 0;
  float carrier_offset[3] = {};
  quaternion carrier_rotation{0, 0, 0, 1};
  int32_t carrier_frames_left = 0;
  own_contact_report contact;
  uint8_t last_contact_key[8] = {0xFF, 0xFF};  // first u16 0xFFFF: no contact last step
  uint8_t pulled = 0;
  uint16_t pull_mode = PULL_MODE_NONE;
  uint8_t teleport_anyway = 0;
  uint8_t unchanged = 0;
  uint32_t last_moving_time = 0, last_fast_time = 0;  // frame clock ms
  uint16_t animation_code = 0;
  uint32_t last_physics_time = 0;  // tick ms
  uint8_t placed = 0;              // set by every physics step, cleared by a teleport
};

// The render thread's record (tests set it directly).
own_motion_state& own_motion();

// What the motion reads of the client core, the input and the camera; a
// null hook reads as nothing (0, false, none).
struct own_motion_hooks {
  uint32_t (*tick)() = nullptr;         // ms, the physics steps
  uint32_t (*frame_clock)() = nullptr;  // ms, the animation code's times
  bool (*invisible)() = nullptr;        // the session's invisible flag
  bool (*chat_client)() = nullptr;      // the chat client sends no collision events
  // The attachment flags (OR of the worn attachments' block flags) and
  // their speed limit in m/s (999999 when none sets one).
  uint32_t (*attachment_flags)() = nullptr;
  float (*attachment_speed_limit)() = nullptr;
  // The camera's pending heading correction (0 none), taken and cleared.
  float (*take_heading_correction)() = nullptr;
  // The camera focus on an avatar: a teleport while invisible loses it.
  void (*lose_camera_focus_if_on_avatar)() = nullptr;
  void (*send_job)(uint8_t channel, const uint8_t* job, uint32_t size) = nullptr;
};
void set_own_motion_hooks(const own_motion_hooks& hooks);

// ---- The frame step and its parts --------------------------------------------

void update_avatar_movement();
// True with dt (s) when a physics step is due: at least 15 ms since the
// last, cut to 1.5 s; shorter frames accumulate.
bool physics_time_step(float& dt);
void compute_walk_acceleration(float dt, float out[3]);
void clamp_avatar_speed(float v[3], bool pushed_along);
void slide_avatar(float dt, float v[3], own_contact_report& contact);
void clamp_to_world_height(world_position& p, float target[3], float v[3]);
void follow_carrier_object();
void anchor_to_carrier_object();
void check_blockings(world_position& current, const world_position& start);
bool position_unchanged(float tolerance, const world_position& a, const world_position& b);

// ---- Helpers the vehicle and the own moves share -----------------------------

// 0 and the id of the loaded area's object in that slot; -1 and 0 when the
// area is not loaded or the slot is out of range.
int get_area_object_id(const uint8_t area_key[2], uint16_t slot, uint32_t& id);
// The area of the seat object; false and 0 when unknown.
bool get_seat_area(uint32_t seat_object_id, uint16_t& area_key);
// Ends the local sitting state (a new seat change number, sitting and
// driving cleared) and the control keys.
void leave_seat_locally();
// Only the rotation about the vertical axis remains.
void keep_yaw_only(quaternion& q);
// dot(normal, point - plane_point).
float signed_plane_offset(const float normal[3], const float plane_point[3], const float point[3]);
// The area's 9-byte domain key from the client area table; false (zeroed)
// when the area is not there. Solid ground: first word 0 and ninth byte 1.
bool read_area_domain_key(uint16_t area_key, uint8_t out[9]);
bool area_has_solid_ground(uint16_t area_key);

// ---- The published position --------------------------------------------------

// The last finished frame's position and animation code (any thread).
world_position published_own_position();
uint16_t published_animation_code();
// The world start and the server's position handlers: working and
// published position set, push cleared, walking mode.
void place_own_avatar(const world_position& p);

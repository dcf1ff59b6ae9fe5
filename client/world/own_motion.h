// The own avatar's motion, once per frame on the render thread: the walk
// keys and the mouse turned into an acceleration, gravity or air damping,
// the pushes of other avatars and the pulls of objects, the speed limits,
// collide-and-slide against objects, avatars and the ground, the carrier
// it stands on, the blocking spaces, the pending teleport and the
// animation code; at the end the position is published for the own-move
// sender and the camera.
//
// The client core keeps the own position (its own_position record, whose
// world_position has the same 67-byte layout as the scene's): the frame
// takes a position the server placed there, and publishes each finished
// frame back into it, through own_motion_hooks in the 67-byte form.
//
// Locks, in this order where two are held: the teleport lock (the client
// core's, around the target), then seat_state_lock (own_moves.h). Other
// threads write only the push accumulator (push_lock, avatar_events.h) and
// the teleport target. The published position is written under
// published_position_lock (own_motion.cpp), so that a reader on any thread
// sees one whole record.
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
inline constexpr uint16_t PULL_MODE_HELD_IN_AIR = 3;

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

// The walk keys as the key handler keeps them.
struct own_motion_input {
  // -1, 0, +1 each; the direction is the compass code, + 16 when running.
  int32_t strafe = 0, forward = 0, turn = 0, vertical = 0;
  uint8_t direction = 0;
  uint8_t run = 0, jump = 0, fall = 0;
};

// The 67 bytes of a world_position: the layout both position records share.
inline constexpr int WORLD_POSITION_BYTES = 67;

// What the motion reads of the client core, the input and the camera; a
// null hook reads as nothing (0, false, none).
struct own_motion_hooks {
  uint32_t (*tick)() = nullptr;         // ms, the physics steps
  uint32_t (*frame_clock)() = nullptr;  // ms, the animation code's times
  bool (*invisible)() = nullptr;        // the session's invisible flag
  bool (*chat_client)() = nullptr;      // the chat client sends no collision events
  // The own avatar's number (its body's key in the pair list); false: none.
  bool (*own_avatar_id)(uint16_t& out) = nullptr;
  // The attachment flags (OR of the worn attachments' block flags) and
  // their speed limit in m/s (null: 999999, none sets one).
  uint32_t (*attachment_flags)() = nullptr;
  float (*attachment_speed_limit)() = nullptr;
  // The input: the walk keys, the heading-realign flag and the mouse-turn
  // counter (both taken and cleared), the mouse speed (null: 1000).
  void (*read_input)(own_motion_input& out) = nullptr;
  bool (*take_heading_realign)() = nullptr;
  int32_t (*take_mouse_turn)() = nullptr;
  int32_t (*mouse_speed)() = nullptr;
  // The camera's pending heading correction (0 none), taken and cleared.
  float (*take_heading_correction)() = nullptr;
  // The camera focus on an avatar: a teleport while invisible loses it.
  void (*lose_camera_focus_if_on_avatar)() = nullptr;
  // The object that asked for the control keys lets them go.
  void (*clear_control_keys)() = nullptr;
  // The client core's own position: a position the server put there since
  // the last take (false: none); the finished frame published into it
  // (without telling the frame it changed); the raised teleport target,
  // lowered by the take.
  bool (*take_placed_position)(uint8_t out[WORLD_POSITION_BYTES]) = nullptr;
  void (*publish_position)(const uint8_t position[WORLD_POSITION_BYTES]) = nullptr;
  bool (*take_teleport_target)(uint8_t out[WORLD_POSITION_BYTES]) = nullptr;
  void (*send_job)(uint8_t channel, const uint8_t* job, uint32_t size) = nullptr;
};
void set_own_motion_hooks(const own_motion_hooks& hooks);

// The 67-byte form and back.
void world_position_to_bytes(const world_position& p, uint8_t out[WORLD_POSITION_BYTES]);
world_position world_position_from_bytes(const uint8_t bytes[WORLD_POSITION_BYTES]);

// ---- Constants ------------------------------------------------------------------

inline constexpr float OWN_GRAVITY = 9810.0f;   // mm/s^2, walking
inline constexpr float OWN_AIR_DAMPING = 0.9f;  // per physics step, flying
inline constexpr float OWN_HORIZONTAL_ACCELERATION = 300000.0f;
inline constexpr float OWN_VERTICAL_ACCELERATION = 100000.0f;
inline constexpr float OWN_JUMP_SPEED = 5000.0f;
inline constexpr float OWN_TURN_RATE = 1.5707964f;  // rad/s
inline constexpr float OWN_MOUSE_TURN_FACTOR = 2.181597e-06f;
inline constexpr float OWN_SPEED_CEILING = 85000.0f;
// The most any step moves at, pushes without a clamp included (mm/s).
inline constexpr float OWN_SPEED_SAFETY_MAX = 1.0e6f;
inline constexpr float OWN_WALK_LIMIT = 3200.0f, OWN_RUN_LIMIT = 5130.0f, OWN_FLY_LIMIT = 16000.0f;
inline constexpr float OWN_STEP_MIN = 0.015f, OWN_STEP_MAX = 1.5f;  // s
inline constexpr float OWN_WORLD_HEIGHT = 8192000.0f;               // 125 levels
inline constexpr int8_t OWN_TOP_LEVEL = 125;
inline constexpr int32_t OWN_CARRIER_LINK_STEPS = 10;
inline constexpr int OWN_SLIDE_ITERATIONS = 5;

// Restriction bits of the blocking and attachment flags.
namespace own_restriction {
inline constexpr uint32_t NO_RISING = 0x2, NO_TELEPORT = 0x20, SPEED_LIMIT = 0x100,
                          NO_JUMPING = 0x1000;
}

// Job sizes with the 4-byte type.
inline constexpr uint32_t EVENT_COLLISION_JOB_SIZE = 21;
inline constexpr uint32_t PUSH_AVATAR_JOB_SIZE = 18;
inline constexpr uint32_t CANCEL_BLOCKING_JOB_SIZE = 8;
inline constexpr uint32_t STOP_ANIMATIONS_JOB_SIZE = 4;

// ---- The frame step and its parts --------------------------------------------

void update_avatar_movement();
// True with dt (s) when a physics step is due: at least 15 ms since the
// last, cut to 1.5 s; shorter frames accumulate.
bool physics_time_step(float& dt);
// The velocity change the user asks for this step, in the area frame;
// also turns the avatar and switches jumping and flying.
void compute_walk_acceleration(float dt, float out[3]);
// The speed ceiling and the horizontal limits.
void clamp_avatar_speed(float v[3], bool pushed_along);
// Moves the working position by collide-and-slide (own_motion_slide.cpp);
// may change the velocity and the mode flags.
void slide_avatar(float dt, float v[3], own_contact_report& contact);
// Keeps p between the area's floor and the world's ceiling.
void clamp_to_world_height(world_position& p, float target[3], float v[3]);
// The carrier link (own_motion_carrier.cpp): the avatar placed from its
// offset and rotation on the object, and those recomputed after it moved.
void follow_carrier_object();
void anchor_to_carrier_object();
// The blocking spaces (own_motion_spaces.cpp).
void check_blockings(world_position& current, const world_position& start);
// |a - b| < tolerance, equal area bytes and levels, identical quaternion bytes.
bool position_unchanged(float tolerance, const world_position& a, const world_position& b);
// The blocking flags of the current list, without the entries the avatar
// has left (whose restriction it cancelled).
uint32_t own_blocking_flags();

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
// published position set, push and teleport cleared, walking mode, at rest
// and off any carrier; the next physics step counts from now.
void place_own_avatar(const world_position& p);

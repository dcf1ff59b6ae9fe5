// The own-move step of the frame (render thread): the own avatar's
// position, posture and seat turned into its 36-byte avatar_state, shown
// through the avatar table like any other avatar, the current and target
// domains kept in step with it, told to the People window (the own
// position notice, avatar_list.h), and sent as REQUEST_TYPE_MY_AVATAR_MOVE
// whenever it changed. The pending move and its resend are own_moves.h's.
//
// REQUEST_TYPE_MY_AVATAR_MOVE (1000, channel 0, 52 bytes):
//   0 u32 type, 4 the avatar_state, 40 the coarse position: the scene
//   reference point packed, each word ANDed with 0xFFFC0000 (the area byte
//   and 1024 mm steps), or with 0xFF000000 (the area byte only) while the
//   state names a carrier.
// Its checksum is the Adler-32 (from 1) of the 36 state bytes continued
// over the 12 coarse bytes; EVENT_TYPE_MY_AVATAR_MOVE_ACK returns it.
//
// Standing on a carrier or seated, moving within the area or turning sends
// nothing; a new animation code, carrier pose, carrier or area does.
//
// Locks: seat_state_lock (own_moves.h) for the seat copy, the camera
// command, the driving grace and the send; none is held while a hook runs.
#pragma once

#include <cstdint>

#include "client/world/avatar_events.h"
#include "client/world/command_queues.h"
#include "client/world/own_moves.h"
#include "scene/positions.h"

inline constexpr uint32_t COARSE_POSITION_MASK = 0xFFFC0000u;
inline constexpr uint32_t COARSE_CARRIER_MASK = 0xFF000000u;
inline constexpr uint32_t INVISIBLE_MOVE_PERIOD_MS = 1000;
inline constexpr uint8_t STATE_FLAG_SEATED = 0x1;
inline constexpr uint8_t STATE_FLAG_CARRIER_MOVES = 0x2;     // the carrier has a motion record
inline constexpr uint8_t STATE_FLAG_CARRIER_ANIMATED = 0x4;  // the carrier has an animation state
// A carrier offset beyond the int16 millimetres is sent as standing free.
inline constexpr float CARRIER_OFFSET_MIN = -32768.0f, CARRIER_OFFSET_MAX = 32767.0f;

// What the step reads of the own avatar's motion this frame.
struct own_move_input {
  world_position working{};
  uint16_t animation_code = 0;
  uint8_t on_carrier = 0;
  uint32_t carrier_object_id = 0;
  uint32_t carrier_part = 0;
  float carrier_offset[3] = {};  // mm in the carrier part's frame, x, y, z
  quaternion carrier_rotation{0, 0, 0, 1};
};

// What the step reaches outside the world; a null hook is skipped (a null
// tick reads 0, a null invisible flag reads false).
struct own_move_step_hooks {
  uint32_t (*tick)() = nullptr;  // ms
  bool (*invisible)() = nullptr;  // the session's invisible flag
  bool (*own_avatar_id)(uint16_t& out) = nullptr;  // false while there is no session
  // The motion's record of this frame (false or null: nothing to build),
  // and the working position the seat places the avatar at.
  bool (*read_motion)(own_move_input& out) = nullptr;
  void (*set_working_position)(const world_position& p) = nullptr;
  // The scene reference point (the camera placement's); null or false:
  // the working position stands for it.
  bool (*scene_reference_point)(world_position& out) = nullptr;
  // The camera placement's operations for a seat change.
  void (*shift_camera_to_avatar)() = nullptr;
  bool (*camera_focus_point)(packed_position& out) = nullptr;
  void (*turn_camera_yaw)(float delta) = nullptr;
  void (*aim_camera_at)(const packed_position& target) = nullptr;
};
void set_own_move_step_hooks(const own_move_step_hooks& hooks);
// The program's read_motion and set_working_position: the own motion's
// record (client/world/own_motion.h) of this frame.
bool read_own_motion_for_moves(own_move_input& out);
void set_own_motion_working_position(const world_position& p);

// World-update step 14: the frame step above, once per frame.
void update_my_avatar_and_send_moves();

// Places the own avatar on its seat: position and heading of `out` from
// the seat object's part and the seat pose. False, `out` unchanged, when
// the part is not found (a trace line too when its matrix is not finite);
// counts the driving grace down by one.
bool seat_to_state(avatar_state& out, const seat_state& seat);
// Bits 1 and 2 of the state flags for a carrier: its scene object has a
// motion record, an animation state. 0 for id 0 or an object not loaded.
uint8_t carrier_flags(uint32_t object_id);

// {packed position, u16 heading}: the coordinates held to [0, 65536) (not
// finite: 0), the heading of the orientation in 65536ths of a turn, cut
// toward zero.
void pack_position_and_angle(const world_position& p, uint8_t out[POSITION_AND_HEADING_SIZE]);
// The reverse: the position, its area bytes and the rotation about the
// vertical of the heading, with its matrix.
void set_avatar_position_from_server(world_position& out,
                                     const uint8_t position_and_heading[POSITION_AND_HEADING_SIZE]);
// The rotation about the vertical axis, (0, sin a/2, 0, cos a/2).
void heading_to_direction(quaternion& out, float angle);
// Adler-32 from 1 over the state, then the coarse position.
uint32_t own_move_checksum(const avatar_state& state, const packed_position& coarse);

// The step's own record (render thread; the camera reads the seat copy).
struct own_move_frame {
  avatar_state last_state{};
  packed_position last_coarse{};
  seat_record seat_copy;
  uint32_t throttle_time = 0;
  uint8_t force_current_domain = 1;
  uint8_t force_target_domain = 1;
  world_area last_area{};
  uint8_t refusing = 0;  // a position that cannot be packed was traced
};
const own_move_frame& own_move_frame_record();
// The client's carrier-property flag: bit 2 of the last built state (any thread).
bool own_carrier_property();
// The world reset: the record as at start, both forcing flags set, so that
// the first state re-applies both domains (the pending move is own_moves.h's).
void clear_own_move_frame();

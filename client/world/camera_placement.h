// The camera placement: once per frame, after the avatars, the eye is
// placed around the user's avatar from the seat's base orientation, the
// yaw and pitch the user turns, the focus offset the user pans or the
// avatar the camera looks at, the distance, the shake, the limits and the
// camera-blocking volumes. The picking's mouse-look re-centres the camera
// through the same state.
//
// Render thread, except: the wheel steps (an atomic counter, client_input.h),
// the drag delta (the drag's own lock, client_input.h), the yaw and pitch
// the drag sets from the main thread, the keys' fine flag and target
// distance (atomics) and the published eye (the camera lock), which any
// thread may use. The camera lock is a leaf: nothing else is taken while
// it is held.
//
// What belongs to the session, the settings and the renderer comes through
// camera_hooks; a null hook reads as its default (below).
#pragma once

#include <cstdint>

#include "scene/positions.h"
#include "scene/quaternions.h"
#include "scene/vector_math.h"

struct attachment_object;

inline constexpr float CAMERA_PITCH_LIMIT = 1.5620696544647217f;  // 89.5 degrees
inline constexpr uint16_t CAMERA_NO_FOCUS = 0xFFFF;
// A focus offset beyond this (mm) lets the focused avatar go.
inline constexpr float CAMERA_FOCUS_RELEASE = 2000.0f;
inline constexpr float CAMERA_EYE_LIMIT = 1024000.0f;  // mm
inline constexpr float CAMERA_DISTANCE_MAX = 23000.0f;
// The blocking-list flag of the spaces that keep the camera in.
inline constexpr uint32_t BLOCKING_HOLDS_CAMERA = 0x200;

// Client option bits the camera reads.
inline constexpr uint32_t CAMERA_OPTION_LIMIT_DISTANCE = 1u << 9;
inline constexpr uint32_t CAMERA_OPTION_FIRST_PERSON = 1u << 13;
inline constexpr uint32_t CAMERA_OPTION_LIMIT_ANGLES = 1u << 14;

// The camera commands (seat.camera_command, own_moves.h).
enum camera_command_code : int32_t {
  CAMERA_NO_COMMAND = 0,
  CAMERA_RESET = 1,
  CAMERA_TO_AVATAR = 2,  // the stand-up hand-over
  CAMERA_YAW_LEFT = 3,
  CAMERA_YAW_RIGHT = 4,
  CAMERA_PITCH_UP = 5,
  CAMERA_PITCH_DOWN = 6,
  CAMERA_PAN_LEFT = 7,
  CAMERA_PAN_RIGHT = 8,
  CAMERA_PAN_UP = 9,
  CAMERA_PAN_DOWN = 10,
  CAMERA_TO_TARGET_DISTANCE = 11,
};

struct camera_kick {
  bool active = false;
  uint32_t start_tick = 0;  // ms
  float yaw = 0, pitch = 0;
};

// The earthquake's effect on the view, taken from the avatar events'
// earthquake record when a new one starts.
struct camera_shake {
  bool active = false;
  uint32_t end_tick = 0;  // ms
  float amplitude = 0, maximum = 0, phase = 0;
};

struct camera_placement_state {
  uint16_t pending_focus = CAMERA_NO_FOCUS;
  uint16_t focus_avatar = CAMERA_NO_FOCUS;
  vector3 focus_offset{};  // mm in the base frame
  bool focus_lost = false;
  quaternion base_orientation{0, 0, 0, 0};  // all zero gives the identity matrix
  vector3 focus_target{};                   // the focused avatar relative to the own avatar, mm
  uint32_t frame_timer = 0;
  bool timer_started = false;  // false until the first frame after a reset
  int32_t skip_frames = 0;
  matrix3 base_matrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  float yaw = 0, pitch = 0;
  float shake[2] = {};
  float zoom_push = 0;
  vector3 back_off{};  // the eye's offset from the focus point, world axes
  camera_kick kick;
  float heading = 0, heading_and_yaw = 0, heading_pitch = 0;  // the heading outputs
  camera_shake shake_state;
  uint32_t quake_end_seen = 0;  // the earthquake record last taken
  float quake_strength_seen = 0;
  bool eye_placed = false;  // the scene reference point is the eye from the first frame on
  world_position eye{};
};

// The settings the camera reads (the user's, through camera_hooks).
struct camera_settings {
  float walking_distance = 3000.0f;   // mm, the reset's distance on foot
  float flying_distance = 6000.0f;    // mm, and in flight
  float angle_limit = 180.0f;         // degrees, full width (option bit 14)
  float distance_limit = 1024.0f;     // metres (option bit 9)
  float wheel_sensitivity = 8000.0f;  // one wheel step turns the pitch by one degree
  uint32_t options = 0;               // the client option bits above
};

// What the camera reaches outside the world; null reads as the default.
struct camera_hooks {
  uint32_t (*frame_tick)() = nullptr;              // the frame's tick (ms); null: 0
  bool (*own_avatar_id)(uint16_t& out) = nullptr;  // null or false: none
  bool (*invisible)() = nullptr;                   // the session's invisible flag; null: false
  void (*read_settings)(camera_settings& out) = nullptr;  // null: camera_settings{}
  bool (*camera_detached)() = nullptr;   // the free camera: no eye limit; null: false
  uint8_t (*renderer_mode)() = nullptr;  // mode 2 places no camera; null: 0
  // The appearance's frame of a worn part (avatar_appearance.h); null: no
  // worn part is ever found.
  bool (*attachment_part_transform)(vector3& first_axis, vector3& position, uint32_t part,
                                    const attachment_object& object, const matrix4* joint_frames,
                                    const matrix4& world_matrix, uint16_t avatar_id) = nullptr;
};
void set_camera_hooks(const camera_hooks& hooks);

// The render thread's camera state (the picking's re-centring writes it too).
camera_placement_state& camera_placement();
// The world reset: the defaults, the published eye and the pending input
// cleared, and the reset command (1) for the first frame.
void reset_camera_placement();

// World-update step: the frame's placement.
void update_camera_placement();

// The eye as last published (any thread).
world_position published_camera_eye();
// The scene reference point: the eye once the camera has placed one
// (false before).
bool camera_reference_point(world_position& out);
bool camera_reference_area(uint8_t& area_x, uint8_t& area_z, int8_t& level);

// The target vector of the avatar into the state; false when it is
// absent or leaving. While invisible, the own avatar is put where it is.
bool focus_on_avatar(uint16_t avatar_id);
// The user interface's request to look at an avatar (taken by the next
// frame); it clears the focus-lost flag.
void request_camera_focus(uint16_t avatar_id);
// The own motion's teleport while invisible: a focused avatar is lost.
void lose_camera_focus_if_on_avatar();
// Scales v down to the allowed eye distance.
void limit_camera_distance(vector3& v);

// The own-move step's operations (packed differences in whole mm).
bool camera_focus_point(packed_position& out);  // false: the own position cannot be packed
void turn_camera_yaw(float delta);
void aim_camera_at(const packed_position& target);
void shift_camera_to_avatar();
// The pending drag delta, cleared; false when none.
bool take_mouse_drag(int32_t& dx, int32_t& dy);

// The keys' camera inputs (any thread): the command (under seat_state_lock),
// the fine-movement flag and the target distance of command 11 (clamped to
// 0 .. 23000 mm; not finite: refused).
void set_camera_command(int32_t command);
void set_camera_fine_movement(bool fine);
void set_camera_target_distance(float mm);
bool camera_fine_movement();
// The drag's yaw and pitch: set on the main thread (the drag's moves) and
// taken by the next frame; read on the render thread (the drag starts in
// the frame's mouse step), a pending value first, so that a re-centring
// earlier in the same frame is seen.
void set_camera_yaw_from_input(float radians);
void set_camera_pitch_from_input(float radians);
float camera_yaw_for_input();
float camera_pitch_for_input();

// Position queries in the frame of the eye's area (tracked sources).
// Attachment id: 0x80000000 | avatar << 8 | slot. 0, -1 the part has no
// placement, -2 the avatar is unknown or leaving; zero outputs on failure.
int32_t find_attachment_part_position(uint32_t attachment_id, uint32_t part, float position[3],
                                      float first_axis[3]);
// 0, or -1 with the matrix zeroed; a shaped object that is not a driven
// vehicle gives -1 with the matrix filled.
int32_t find_object_part_matrix(uint32_t object_id, uint32_t part, float matrix[16]);
// The tracked sources' followed pair: an attachment part's position and
// first axis in the given area's frame.
bool followed_attachment_pair(uint32_t id, uint32_t part, uint8_t area_x, uint8_t area_z,
                              int8_t level, float position[3], float second[3]);

// The camera placement: once per frame, after the avatars, the eye is
// placed around the user's avatar from the seat's base orientation, the
// yaw and pitch the user turns, the focus offset the user pans or the
// avatar the camera looks at, the distance, the shake, the limits and the
// camera-blocking volumes. The picking's mouse-look re-centres the camera
// through the same state.
//
// Render thread, except: the wheel steps (an atomic counter), the drag
// delta (its own lock) and the published eye (the camera lock), which any
// thread may read.
#pragma once

#include <cstdint>

#include "scene/positions.h"
#include "scene/quaternions.h"
#include "scene/vector_math.h"

inline constexpr float CAMERA_PITCH_LIMIT = 1.5620696544647217f;  // 89.5 degrees
inline constexpr uint16_t CAMERA_NO_FOCUS = 0xFFFF;

// Client option bits the camera reads.
inline constexpr uint32_t CAMERA_OPTION_LIMIT_DISTANCE = 1u << 9;
inline constexpr uint32_t CAMERA_OPTION_FIRST_PERSON = 1u << 13;
inline constexpr uint32_t CAMERA_OPTION_LIMIT_ANGLES = 1u << 14;

struct camera_kick {
  bool active = false;
  uint32_t start_tick = 0;  // ms
  float yaw = 0, pitch = 0;
};

struct camera_placement_state {
  uint16_t pending_focus = CAMERA_NO_FOCUS;
  uint16_t focus_avatar = CAMERA_NO_FOCUS;
  vector3 focus_offset{};  // mm in the base frame
  bool focus_lost = false;
  quaternion base_orientation{0, 0, 0, 0};  // all zero gives the identity matrix
  vector3 focus_target{};  // the focused avatar relative to the own avatar, mm
  uint32_t frame_timer = 0;
  int32_t skip_frames = 0;
  matrix3 base_matrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  float yaw = 0, pitch = 0;
  float shake[2] = {};
  float zoom_push = 0;
  vector3 back_off{};  // the eye's offset from the focus point, world axes
  camera_kick kick;
  float heading = 0, heading_and_yaw = 0, heading_pitch = 0;  // the heading outputs
  world_position eye{};
};

// The render thread's camera state (the picking's re-centring writes it too).
camera_placement_state& camera_placement();
// The world reset: the defaults.
void reset_camera_placement();

// World-update step: the frame's placement.
void update_camera_placement();

// The eye as last published (any thread).
world_position published_camera_eye();

// The camera values that the windows and the client core set and the
// camera placement reads: the zoom (0 .. 23000) with the eye distance
// derived from it, the offset with its base value, a free parameter, and
// the avatar the camera follows with its follow-reached flag.
//
// Any thread: the values are published under camera_values_lock (a leaf);
// readers take a copy.
#pragma once

#include <cstdint>

inline constexpr float CAMERA_ZOOM_MAX = 23000.0f;
// The eye distance (mm) of the full zoom; the zoom grows as the cube root
// of the distance: distance = base x (zoom / 23000)^3.
inline constexpr float CAMERA_DISTANCE_BASE = 23000.0f;
inline constexpr uint16_t CAMERA_NO_AVATAR = 0xFFFF;

struct camera_values {
  float zoom = CAMERA_ZOOM_MAX;
  float distance = CAMERA_DISTANCE_BASE;  // derived from the zoom
  float offset = 0.0f;
  float offset_base = 0.0f;
  float parameter = 0.0f;
  uint16_t followed_avatar = CAMERA_NO_AVATAR;
  bool follow_reached = false;
};

camera_values camera_values_snapshot();
// The distance for a zoom value (clamped first).
float camera_distance_of_zoom(float zoom);
// Stores the zoom clamped to 0 .. 23000 (NaN counts as 0) and its distance;
// the stored zoom.
float store_camera_zoom(float value);
// Stores the distance clamped to 0 .. 23000 mm (NaN counts as 0) as it
// stands, and the zoom it comes from; the stored distance.
float store_camera_distance(float millimetres);
void store_camera_offset_base(float base);
// offset = value - the base value.
void store_camera_offset(float value);
void store_camera_parameter(float value);
// angle held to [-a, a], a = the angle setting limit_degrees x 0.5 in
// radians: the camera's turn and the picking's both keep to it.
float clamp_to_half_angle(float angle, float limit_degrees);
// The followed avatar, its follow-reached flag cleared.
void store_camera_target_avatar(uint16_t avatar_id);
// The camera placement's report that the followed avatar is in view.
void mark_camera_follow_reached();
// The world reset: the defaults.
void reset_camera_values();
// The camera placement's world reset (camera_placement.cpp), declared here
// too for the world start, which cannot see the scene's position records.
void reset_camera_placement();

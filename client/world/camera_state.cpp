#include "client/world/camera_state.h"

#include <cmath>

#include "core/thread_owner.h"

namespace {
checked_mutex camera_values_lock;
camera_values values KEROVA_GUARDED_BY(camera_values_lock);

float clamp_zoom(float value) {
  if (!(value > 0.0f)) return 0.0f;  // NaN and negatives
  return value < CAMERA_ZOOM_MAX ? value : CAMERA_ZOOM_MAX;
}
}  // namespace

camera_values camera_values_snapshot() {
  checked_lock hold(camera_values_lock);
  return values;
}

float camera_distance_of_zoom(float zoom) {
  const float r = clamp_zoom(zoom) / CAMERA_ZOOM_MAX;
  return CAMERA_DISTANCE_BASE * r * r * r;
}

float store_camera_zoom(float value) {
  const float zoom = clamp_zoom(value);
  checked_lock hold(camera_values_lock);
  values.zoom = zoom;
  values.distance = camera_distance_of_zoom(zoom);
  return zoom;
}

float store_camera_distance(float millimetres) {
  const float distance = clamp_zoom(millimetres);  // the same range
  // Kept as given, not rebuilt from the zoom: the camera's 40 mm steps
  // toward a target distance must land on it.
  const float zoom = std::cbrt(distance / CAMERA_DISTANCE_BASE) * CAMERA_ZOOM_MAX;
  checked_lock hold(camera_values_lock);
  values.distance = distance;
  values.zoom = clamp_zoom(zoom);
  return distance;
}

void store_camera_offset_base(float base) {
  checked_lock hold(camera_values_lock);
  values.offset_base = base;
}

void store_camera_offset(float value) {
  checked_lock hold(camera_values_lock);
  values.offset = value - values.offset_base;
}

void store_camera_parameter(float value) {
  checked_lock hold(camera_values_lock);
  values.parameter = value;
}

float clamp_to_half_angle(float angle, float limit_degrees) {
  const float a = limit_degrees * 0.5f * 3.1415927f / 180.0f;
  if (angle > a) return a;
  if (angle < -a) return -a;
  return angle;
}

void store_camera_target_avatar(uint16_t avatar_id) {
  checked_lock hold(camera_values_lock);
  values.followed_avatar = avatar_id;
  values.follow_reached = false;
}

void mark_camera_follow_reached() {
  checked_lock hold(camera_values_lock);
  values.follow_reached = true;
}

void reset_camera_values() {
  checked_lock hold(camera_values_lock);
  values = camera_values{};
}

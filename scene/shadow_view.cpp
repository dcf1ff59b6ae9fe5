// The sun's (or the moon's) shadow view around the camera's focus point.
#include "scene/shadow_view.h"

#include <cmath>

#include "scene/quaternions.h"

namespace {

constexpr float area_size = 65536.0f;    // mm
constexpr float half_area = 32768.0f;    // slack before the centre follows
constexpr float snap_beyond = 98304.0f;  // a jump of 1.5 areas: the centre goes at once
constexpr float half_depth = 1024000.0f;

float& axis(vector3& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }

matrix4 translation(const vector3& v) {
  return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {v.x, v.y, v.z, 1}}};
}

}  // namespace

void update_shadow_view(const sky_state& sky, const vector3& back_off, const vector3& eye,
                        shadow_view_state& view) {
  matrix3 r, to_light;
  quaternion_to_matrix(sky.sun_is_light ? sky.sun_rotation : sky.moon_rotation, r);
  matrix3_inverse(r, to_light);

  vector3 o;
  vector_transform3(vector3{0, 0, -half_depth}, r, o);
  view.extent[0] = {0, -half_depth, 0};
  view.extent[1] = {o.x, -half_depth, o.z};
  view.extent[2] = {0, half_depth, 0};
  view.extent[3] = {o.x, half_depth, o.z};

  matrix4 rotation{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) rotation.m[i][j] = to_light.m[i][j];
  }

  vector3 target, e;
  vector_subtract(back_off, eye, target);
  vector_subtract(target, view.centre, e);
  for (int i = 0; i < 3; ++i) {
    float& d = axis(e, i);
    float magnitude = std::fabs(d);
    if (magnitude > snap_beyond) {
      d = 0;
      axis(view.centre, i) = axis(target, i);
    } else if (magnitude >= half_area) {
      float step = d < 0 ? -area_size : area_size;
      d -= step;
      axis(view.centre, i) += step;
    }
  }

  // Whole 2 m steps across the light keep the map's texels where they are;
  // the default rounding mode rounds ties to even.
  vector3 light;
  vector_transform3(e, to_light, light);
  vector_scale(light, 0.0005f, light);
  light.x = std::nearbyint(light.x);
  light.y = std::nearbyint(light.y);
  vector_scale(light, 2000.0f, light);
  vector3 snapped;
  vector_transform3(light, r, snapped);
  vector_add(view.centre, snapped, view.origin);

  const matrix4 scale{{{1 / half_depth, 0, 0, 0},
                       {0, 1 / half_depth, 0, 0},
                       {0, 0, 1 / (2 * half_depth), 0},
                       {0, 0, 0, 1}}};
  matrix4 m;
  matrix4_multiply(translation(view.origin), rotation, m);
  matrix4_multiply(m, scale, m);
  matrix4_multiply(m, translation(vector3{0, 0, 0.5f}), m);
  view.matrix = m;
}

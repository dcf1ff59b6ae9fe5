// The sky of a frame: where the sun and the moon stand for the time of day
// (the real UTC clock shifted by the viewpoint's east-west place, or a
// domain's fixed hour), which of them lights the scene, the light, ambient
// and sky colours, the moon's phase on the synodic month, and the dimming
// by clouds, height and being underground. Pure computation: the frame
// step (client/world/sky_step.h) feeds it the settings and the clock.
#pragma once

#include <cstdint>

#include "core/time.h"
#include "scene/quaternions.h"
#include "scene/vector_math.h"

// What the sky loader keeps from the current domain's sky choice; colours
// are display-space red, green, blue.
struct sky_settings {
  float ambient[3] = {};
  float sun_light[3] = {};
  float moon_light[3] = {};
  float sky_colour[3][3] = {};  // sky colours 1, 2, 3
  float colour4[3] = {};
  float cloud_cover = 0;      // 0 clear, 32 and more: no sun or moon light
  float fixed_time_of_day = 0;  // fractions of a day, used while fixed_time is set
  float fixed_sun_time = 0;
  uint8_t preset_hour = 0;  // 0: follow the clock
  uint8_t preset_minute = 0;
};

struct sky_state {
  date_time_record date_time{};  // UTC of the frame
  int32_t day_number = 0;        // days since 1901-01-01
  float time_of_day = 0;         // [0, 1]
  float sun_angle = 0;           // 0 at solar noon, (-pi, pi]
  float moon_angle = 0;
  matrix4 sky_matrix{};
  quaternion sun_rotation{};
  matrix3 sun_matrix{};
  vector3 sun_direction{};
  quaternion moon_rotation{};
  float cloud_cover = 0;
  vector3 sky_colour[3]{};  // linear
  vector3 ambient{};
  vector3 light_colour{};
  vector3 light_direction{};  // from the light into the scene
  uint8_t sun_is_light = 0;
  float tint[4] = {};  // red, green, blue, strength
  matrix3 moon_matrix{};
  vector3 moon_direction{};
  vector3 moon_phase_direction{};
  vector3 colour4{};
  uint8_t sky_hidden = 0;
  float sky_visibility = 0;
  float light_fade = 0;
  float moon_phase = 0;  // [0, 1): 0 full moon, 0.5 new moon
};

// The viewpoint: the camera's place inside its area and the area itself.
struct sky_viewpoint {
  vector3 position{};  // millimetres inside the area
  uint8_t area_x = 0, area_z = 0;
  int8_t level = 0;
};

// Inputs of compute_sky_state beside the settings.
struct sky_inputs {
  date_time_record utc{};   // the frame's UTC date and time
  uint8_t fixed_time = 0;   // use the settings' fixed fractions
  uint32_t option_flags = 0;  // bit 15: byte 31 of the option bytes raises the cover
  uint8_t option_byte_31 = 0;
  uint16_t sky_option_word = 0;  // bit 3 shows the sky, bit 2 hides it
  uint8_t domain_underground = 0;
};

// The dimming of sun and moon light by the clouds: the cloud manager sets
// the target, the sky step moves the current value toward it by 1/128.
struct light_factor_state {
  float current = 1.0f;
  float target = 1.0f;
};

// Each channel colour^2.2 x scale, clamped to [0, 4].
void linear_color(const float colour[3], float scale, vector3& out);
// Minus 1 while above 1, plus 1 while below 0 (1 stays 1); a value that
// is not finite gives 0.
float wrap_unit(float value);
// The time of day (UTC, or the preset hour) and the sun time, 0 at the
// viewpoint's solar noon, both fractions of a day.
void compute_day_fraction(uint8_t preset_hour, uint8_t preset_minute, const sky_viewpoint& viewpoint,
                          const date_time_record& utc, float& time_of_day, float& sun_time);
// The frame's sky: sun and moon, the light and its colours, the dimming.
void compute_sky_state(const sky_settings& settings, const sky_inputs& inputs,
                       const sky_viewpoint& viewpoint, float light_factor, sky_state& out);
// One light-factor step toward the target.
void step_light_factor(light_factor_state& f);
// The automatic weather's pair of cloud levels (0..9 each) for the day of
// the year with its fraction.
void automatic_cloud_levels(int32_t day_number, const sky_state& state, int32_t levels[2]);

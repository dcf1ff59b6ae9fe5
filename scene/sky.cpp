// Sun, moon and sky light of a frame.
#include "scene/sky.h"

#include <algorithm>
#include <cmath>

#include "scene/noise.h"

namespace {

constexpr double two_pi = 2 * double(pi());
constexpr double noon_height = -1.2217304763960306;    // the sun 70 degrees up at noon
constexpr double moon_height = -1.3089969389957472;    // the moon 75 degrees up at its highest
constexpr int32_t full_moon_day = 43119;               // 2019-01-21
constexpr double synodic_rate = 0.033863192993089083;  // 1 / 29.530588 days

// The sun direction's y where the light changes hands.
constexpr float sun_fade_end = 0.076283f;      // 4.375 degrees below the horizon
constexpr float sun_fade_start = 0.063588f;    // 3.65 degrees below
constexpr float sunset_start = -0.152123f;     // 8.75 degrees above
constexpr float moon_fade_start = -0.189738f;  // 10.94 degrees above
constexpr float moon_fade_end = -0.162895f;    // 9.375 degrees above

constexpr float display_sunset[3] = {0.9019608f, 0.4862745f, 0.5098039f};  // 230, 124, 130

// 2019-01-21 and every date after 1901 take the valid branch; a clock that
// hands out nothing valid gives day 0 rather than a stop.
int32_t day_number_of(const date_time_record& d) {
  if (!is_valid_date(d.day, d.month, d.year)) return 0;
  return date_to_day_number(d.day, d.month, d.year);
}

float clamp_unit(double v) { return float(v < 0 ? 0 : v > 1 ? 1 : v); }

void scale_colour(vector3& c, float s) { vector_scale(c, s, c); }

float& channel(vector3& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }

}  // namespace

void linear_color(const float colour[3], float scale, vector3& out) {
  float c[3];
  for (int i = 0; i < 3; ++i) {
    double v = std::pow(double(colour[i]), 2.2) * scale;
    // A negative base or 0 x infinity gives NaN: no light rather than NaN light.
    c[i] = v >= 0 ? float(std::min(v, 4.0)) : 0.0f;
  }
  out = {c[0], c[1], c[2]};
}

float wrap_unit(float value) {
  if (!std::isfinite(value)) return 0;
  // Past a few turns the unit steps would take long or stop changing the
  // value; fmod is exact and leaves what the steps would.
  if (value > 64 || value < -64) {
    float r = std::fmod(value, 1.0f);
    value = r == 0 && value > 0 ? 1.0f : r;
  }
  while (value > 1) value -= 1;
  while (value < 0) value += 1;
  return value;
}

void compute_day_fraction(uint8_t preset_hour, uint8_t preset_minute,
                          const sky_viewpoint& viewpoint, const date_time_record& utc,
                          float& time_of_day, float& sun_time) {
  int64_t milliseconds;
  float offset = 0;
  if (preset_hour == 0) {
    milliseconds =
        ((int64_t(utc.hour) * 60 + utc.minute) * 60 + utc.second) * 1000 + utc.milliseconds;
    double east =
        double(viewpoint.area_x) * 65536 + std::floor(double(viewpoint.position.x)) + 655360;
    offset = float(east / 16777216.0);
    if (offset > 1) offset -= 1;
    if (!(offset >= 0)) offset = 0;  // also a position that is not finite
  } else {
    milliseconds = (int64_t(preset_hour & 31) * 3600 + int64_t(preset_minute & 63) * 60) * 1000;
  }
  time_of_day = wrap_unit(float(double(milliseconds) / 86400000.0));
  sun_time = wrap_unit(time_of_day + offset - 0.5833333f);
}

void compute_sky_state(const sky_settings& settings, const sky_inputs& inputs,
                       const sky_viewpoint& viewpoint, float light_factor, sky_state& out) {
  sky_state s{};
  s.date_time = inputs.utc;
  s.day_number = day_number_of(inputs.utc);

  float f;
  if (inputs.fixed_time) {
    s.time_of_day = settings.fixed_time_of_day;
    f = settings.fixed_sun_time;
  } else {
    compute_day_fraction(settings.preset_hour, settings.preset_minute, viewpoint, inputs.utc,
                         s.time_of_day, f);
  }
  if (f > 0.5f) f -= 1;
  s.sun_angle = float(two_pi * f);
  s.moon_angle = float(double(s.sun_angle) - double(pi()));
  if (s.moon_angle < -float(pi())) s.moon_angle = float(double(s.moon_angle) + two_pi);

  quaternion turn;
  quaternion_from_euler(double(s.sun_angle) + double(pi()), 0, 0, turn);
  quaternion_to_matrix_2(turn, s.sky_matrix);
  s.sky_matrix.m[3][0] = viewpoint.position.x;
  s.sky_matrix.m[3][1] = viewpoint.position.y;
  s.sky_matrix.m[3][2] = viewpoint.position.z;

  const vector3 down_axis{0, 0, -1};
  quaternion_from_euler(double(s.sun_angle) + double(pi()),
                        std::fabs(double(s.sun_angle)) * 7 / 12 + noon_height, 0, s.sun_rotation);
  quaternion_to_matrix(s.sun_rotation, s.sun_matrix);
  vector_transform3(down_axis, s.sun_matrix, s.sun_direction);
  quaternion_from_euler(double(s.moon_angle) + double(pi()),
                        std::fabs(double(s.moon_angle)) * 1.25 + moon_height, 0, s.moon_rotation);

  s.cloud_cover = settings.cloud_cover;
  if (inputs.option_flags & (1u << 15)) {
    s.cloud_cover = std::max(s.cloud_cover, float(inputs.option_byte_31 & 15));
  }

  float sun_strength = float(std::cos(double(s.sun_angle) * 0.25));
  float daylight = std::max(0.0f, float(std::cos(double(s.sun_angle) * 0.6976744f)));
  quaternion_to_matrix(s.moon_rotation, s.moon_matrix);
  vector_transform3(down_axis, s.moon_matrix, s.moon_direction);

  double cycles = (double(s.day_number) + double(s.time_of_day) - full_moon_day) * synodic_rate;
  double phase = cycles - std::trunc(cycles);
  if (phase < 0) phase += 1;
  if (phase >= 1) phase = 0;  // -tiny + 1 rounding up to a whole turn
  s.moon_phase = float(phase);
  double tilt = phase <= 0.5 ? phase : phase - 1;
  quaternion lit_side, lit_in_sky;
  quaternion_from_euler(two_pi * phase, double(pi()) / 2 * tilt, 0, lit_side);
  quaternion_multiply(lit_side, s.moon_rotation, lit_in_sky);
  matrix3 lit_matrix;
  quaternion_to_matrix(lit_in_sky, lit_matrix);
  vector_transform3(vector3{0, 0, 1}, lit_matrix, s.moon_phase_direction);
  float moon_strength =
      float((4 * std::cos(two_pi * phase) + 12) * std::cos(double(s.moon_angle) * 0.25) * 0.0625);

  float dimming = (1 - s.cloud_cover * 0.03125f) * light_factor;
  sun_strength *= dimming;
  moon_strength *= dimming;

  linear_color(settings.colour4, daylight, s.colour4);
  for (int i = 0; i < 3; ++i) linear_color(settings.sky_colour[i], daylight, s.sky_colour[i]);
  linear_color(settings.ambient, daylight, s.ambient);
  vector3 sunset;
  linear_color(display_sunset, 1, sunset);
  const float sunset_rgb[3] = {sunset.x, sunset.y, sunset.z};

  for (float& t : s.tint) t = 1;

  const float ys = s.sun_direction.y;
  if (ys < sun_fade_end) {
    s.sun_is_light = 1;
    linear_color(settings.sun_light, sun_strength, s.light_colour);
    s.light_direction = s.sun_direction;
    if (ys >= sunset_start) {
      float t = ys >= sun_fade_start ? 0.0f : (sun_fade_start - ys) * 4.6358323f;
      for (int i = 0; i < 3; ++i) {
        s.tint[i] = sunset_rgb[i] + (1 - sunset_rgb[i]) * t;
        channel(s.light_colour, i) *= s.tint[i];
      }
      s.tint[3] = 1;
      if (ys >= sun_fade_start) scale_colour(s.light_colour, (sun_fade_end - ys) * 78.771172f);
    }
  } else {
    for (int i = 0; i < 3; ++i) s.tint[i] = sunset_rgb[i];
    s.tint[3] = ys >= 0.2f ? 0.0f : (0.2f - ys) * 8.082963f;
    s.sun_is_light = 0;
    linear_color(settings.moon_light, moon_strength, s.light_colour);
    s.light_direction = s.moon_direction;
    const float ym = s.moon_direction.y;
    // The night starts with the moon 9.375 degrees up, where the scale is
    // 0; rounding must not turn it into negative light.
    if (ym >= moon_fade_start) {
      scale_colour(s.light_colour, std::max(0.0f, (moon_fade_end - ym) * 37.253658f));
    }
  }

  vector3 full_sun;
  linear_color(settings.sun_light, 1, full_sun);
  for (int i = 0; i < 3; ++i) {
    float v = channel(full_sun, i);
    if (v > 0) {
      float follow = channel(s.light_colour, i) / v;
      channel(s.sky_colour[1], i) *= follow;
      channel(s.sky_colour[2], i) *= follow;
    }
  }

  if (inputs.sky_option_word & (1u << 3)) {
    s.sky_hidden = 0;
  } else if (inputs.sky_option_word & (1u << 2)) {
    s.sky_hidden = 1;
  } else {
    s.sky_hidden = inputs.domain_underground && viewpoint.level < 0 ? 1 : 0;
  }

  double height = double(viewpoint.level) * 65536 + double(viewpoint.position.y);
  if (height >= 0) {
    s.sky_visibility = height <= 3000000 ? 1.0f : clamp_unit(2.5 - height * 0.0000005);
    s.light_fade = 1;
  } else {
    s.light_fade = clamp_unit(1 + height / 1024000);
    s.sky_visibility = s.sky_hidden ? 0.0f : s.light_fade;
  }
  s.tint[3] *= s.light_fade;
  scale_colour(s.ambient, s.light_fade);
  scale_colour(s.light_colour, s.light_fade);
  scale_colour(s.colour4, s.light_fade);
  out = s;
}

void step_light_factor(light_factor_state& f) {
  if (f.current == f.target) return;
  float d = f.target - f.current;
  if (d > 0.015625f) {
    f.current += 0.0078125f;
  } else if (d < -0.015625f) {
    f.current -= 0.0078125f;
  } else {
    f.current = f.target;
  }
}

void automatic_cloud_levels(int32_t day_number, const sky_state& state, int32_t levels[2]) {
  int32_t year_start = day_number;
  const date_time_record& d = state.date_time;
  if (is_valid_date(1, 1, d.year)) year_start = date_to_day_number(1, 1, d.year);
  double x = double(day_number - year_start) + double(state.time_of_day);
  double a = 0.5 + 0.5 * weather_noise(x / 2);
  double b = 0.5 + 0.5 * weather_noise(-x / 2);
  a *= a;
  b *= b;
  levels[0] = std::clamp(int32_t(b * 10) + 1, 0, 9);
  levels[1] = std::clamp(int32_t(a * 10) + 1, 0, 9);
}

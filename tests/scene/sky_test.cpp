// The sky of a frame: the day fraction from the clock and the viewpoint,
// the moon's phase against Python's calendar, the hand-over of the light
// at dusk, height, cover and the small helpers.
#include "scene/sky.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "scene/noise.h"

namespace {

date_time_record utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                     int ms = 0) {
  date_time_record d{};
  d.year = uint16_t(year);
  d.month = uint8_t(month);
  d.day = uint8_t(day);
  d.hour = uint8_t(hour);
  d.minute = uint8_t(minute);
  d.second = uint8_t(second);
  d.milliseconds = uint16_t(ms);
  return d;
}

sky_settings white_sky() {
  sky_settings s;
  for (int i = 0; i < 3; ++i) {
    s.ambient[i] = s.sun_light[i] = s.moon_light[i] = s.colour4[i] = 1;
    for (auto& c : s.sky_colour) c[i] = 1;
  }
  return s;
}

// The fraction part of a sun time difference, into [0, 1).
double turn_part(double v) { return v - std::floor(v); }

double python_value(const std::string& code) {
  std::string cmd = "python3 -c \"" + code + "\"";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return NAN;
  char text[64] = {};
  char* got = fgets(text, sizeof text, p);
  pclose(p);
  return got ? std::strtod(text, nullptr) : NAN;
}

}  // namespace

TEST(Sky, PresetFourteenHundredPutsTheSunAtItsHighest) {
  float time_of_day, sun_time;
  compute_day_fraction(14, 0, sky_viewpoint{{12345, 0, 0}, 77, 3, 0}, utc(2025, 6, 1, 3, 4, 5),
                       time_of_day, sun_time);
  EXPECT_FLOAT_EQ(time_of_day, 14.0f / 24);
  EXPECT_EQ(sun_time, 0.0f);
  sky_settings s = white_sky();
  s.preset_hour = 14;
  sky_inputs in{};
  in.utc = utc(2025, 6, 1, 3, 4, 5);
  sky_state st;
  compute_sky_state(s, in, sky_viewpoint{}, 1, st);
  EXPECT_EQ(st.sun_angle, 0.0f);
  EXPECT_NEAR(st.moon_angle, -3.14159265f, 1e-6);
  // The sun 70 degrees up, shining down; the light is the sun's.
  EXPECT_NEAR(st.sun_direction.y, -std::sin(70 * M_PI / 180), 1e-6);
  EXPECT_EQ(st.sun_is_light, 1);
  EXPECT_EQ(st.light_direction.y, st.sun_direction.y);
  // The preset fields are masked: hour 14 + 32 and minute 64 are 14:00.
  float t2, s2;
  compute_day_fraction(14 + 32, 64, sky_viewpoint{}, in.utc, t2, s2);
  EXPECT_EQ(t2, time_of_day);
  EXPECT_EQ(s2, sun_time);
}

TEST(Sky, ViewpointsHalfAWorldApartAreHalfADayApart) {
  const date_time_record times[] = {utc(2024, 1, 1), utc(2024, 3, 20, 6, 30, 15, 250),
                                    utc(2030, 12, 31, 23, 59, 59, 999), utc(2019, 7, 4, 12)};
  const float xs[] = {0.0f, 1000.5f, 32768.0f, 65535.0f};
  for (const auto& t : times) {
    for (float x : xs) {
      float tod_a, sun_a, tod_b, sun_b;
      compute_day_fraction(0, 0, sky_viewpoint{{x, 0, 0}, 0, 9, 0}, t, tod_a, sun_a);
      compute_day_fraction(0, 0, sky_viewpoint{{x, 0, 0}, 128, 9, 0}, t, tod_b, sun_b);
      EXPECT_EQ(tod_a, tod_b);
      EXPECT_NEAR(turn_part(double(sun_b) - sun_a), 0.5, 1e-6) << int(t.hour) << " " << x;
    }
  }
  // The time of day is the UTC clock's.
  float tod, sun;
  compute_day_fraction(0, 0, sky_viewpoint{}, utc(2024, 1, 1, 6), tod, sun);
  EXPECT_FLOAT_EQ(tod, 0.25f);
  EXPECT_NEAR(sun, 0.25 + 655360.0 / 16777216 - 7.0 / 12 + 1, 1e-6);
}

TEST(Sky, MoonPhaseRunsOnTheSynodicMonth) {
  sky_settings s = white_sky();
  sky_inputs in{};
  sky_state st;
  in.utc = utc(2019, 1, 21);
  compute_sky_state(s, in, sky_viewpoint{}, 1, st);
  EXPECT_EQ(st.day_number, 43119);
  EXPECT_NEAR(st.moon_phase, 0.0, 1e-6);
  // 14.77 days later: 14 days, 18:28:48.
  in.utc = utc(2019, 2, 4, 18, 28, 48);
  compute_sky_state(s, in, sky_viewpoint{}, 1, st);
  EXPECT_NEAR(st.moon_phase, 0.5, 0.001);
  // A day before the full moon the phase is near its end, never negative.
  in.utc = utc(2019, 1, 20);
  compute_sky_state(s, in, sky_viewpoint{}, 1, st);
  EXPECT_NEAR(st.moon_phase, 1 - 0.033863193, 1e-5);
  EXPECT_EQ(st.day_number, 43118);
}

TEST(Sky, MoonPhaseMatchesPublishedPhasesAsPythonCountsThem) {
  const struct {
    date_time_record t;
    const char* python_date;
    double published;  // the phase the almanac's moment gives on our month
  } rows[] = {
      {utc(2024, 1, 25, 17, 54), "2024,1,25,17,54", 0.995},
      {utc(2019, 2, 4, 21, 4), "2019,2,4,21,4", 0.504},
  };
  for (const auto& r : rows) {
    double expected = python_value(
        std::string("from datetime import datetime as D;x=(D(") + r.python_date +
        ")-D(2019,1,21)).total_seconds()/86400*0.033863192993089083;print(repr(x-int(x)))");
    ASSERT_TRUE(std::isfinite(expected)) << "python3 did not answer";
    sky_state st;
    sky_inputs in{};
    in.utc = r.t;
    compute_sky_state(white_sky(), in, sky_viewpoint{}, 1, st);
    EXPECT_NEAR(st.moon_phase, expected, 1e-4) << r.python_date;
    EXPECT_NEAR(st.moon_phase, r.published, 0.01) << r.python_date;
  }
}

TEST(Sky, MoonStrengthAndPhaseDirection) {
  // At midnight (sun time 0.5) the moon stands at its highest and lights
  // the scene; the full moon's light is twice the new moon's.
  sky_settings s = white_sky();
  s.moon_light[0] = s.moon_light[1] = s.moon_light[2] = 0.5f;
  sky_inputs in{};
  in.fixed_time = 1;
  s.fixed_sun_time = 0.5f;
  sky_state full, fresh;
  s.fixed_time_of_day = 0;
  in.utc = utc(2019, 1, 21);
  compute_sky_state(s, in, sky_viewpoint{}, 1, full);
  in.utc = utc(2019, 2, 4, 18, 28, 48);
  s.fixed_time_of_day = 0.77f;  // what the clock would give
  compute_sky_state(s, in, sky_viewpoint{}, 1, fresh);
  ASSERT_EQ(full.sun_is_light, 0);
  EXPECT_NEAR(full.moon_direction.y, -std::sin(75 * M_PI / 180), 1e-6);
  EXPECT_NEAR(fresh.light_colour.x / full.light_colour.x, 0.5, 1e-3);
  // Full moon: the disc is lit from straight behind the viewer's line.
  vector3 phase_dir = full.moon_phase_direction;
  vector3 back{-full.moon_direction.x, -full.moon_direction.y, -full.moon_direction.z};
  EXPECT_NEAR(phase_dir.x * back.x + phase_dir.y * back.y + phase_dir.z * back.z, 1.0, 1e-5);
  EXPECT_NEAR(vector_length(fresh.moon_phase_direction), 1.0f, 1e-5);
}

TEST(Sky, SunlightFadesBelowTheHorizonAndTheMoonTakesOver) {
  sky_settings s = white_sky();
  sky_inputs in{};
  in.fixed_time = 1;
  in.utc = utc(2024, 6, 1);
  sky_state previous{}, st;
  bool had_previous = false, handed_over = false;
  int fading = 0;
  for (int i = 0; i <= 4000; ++i) {
    s.fixed_sun_time = 0.30f + 0.06f * float(i) / 4000;  // 108 to 129.6 degrees from noon
    s.fixed_time_of_day = s.fixed_sun_time;
    compute_sky_state(s, in, sky_viewpoint{}, 1, st);
    const double depression =
        std::fabs(double(st.sun_angle)) * 7 / 12 - 70 * M_PI / 180;  // below the horizon: > 0
    EXPECT_NEAR(st.sun_direction.y, std::sin(depression), 2e-6) << i;
    const double below_degrees = depression * 180 / M_PI;
    if (below_degrees < 3.649) {
      EXPECT_EQ(st.sun_is_light, 1) << i;
      EXPECT_GT(st.light_colour.x, 0.0f) << i;
    } else if (below_degrees > 3.651 && below_degrees < 4.374) {
      // Fading: the colour is the sunset tint times the linear fade.
      EXPECT_EQ(st.sun_is_light, 1) << i;
      float fade = (0.076283f - st.sun_direction.y) * 78.771172f;
      EXPECT_NEAR(st.light_colour.x, st.tint[0] * fade * std::cos(st.sun_angle * 0.25), 1e-4);
      if (had_previous && previous.sun_is_light) {
        EXPECT_LE(st.light_colour.x, previous.light_colour.x);
      }
      ++fading;
    } else if (below_degrees > 4.376) {
      EXPECT_EQ(st.sun_is_light, 0) << i;
    }
    if (had_previous && previous.sun_is_light && !st.sun_is_light) {
      // The frame that passes 4.375 degrees: the last sunlight was nearly
      // gone, and the moon is the light now.
      EXPECT_FALSE(handed_over);
      handed_over = true;
      EXPECT_LT(previous.light_colour.x, 0.01f);
      EXPECT_GE(st.sun_direction.y, 0.076283f);
      EXPECT_LT(previous.sun_direction.y, 0.076283f);
      EXPECT_EQ(st.light_direction.y, st.moon_direction.y);
      EXPECT_NEAR(st.tint[3], 1.0f, 0.01f);
      EXPECT_GE(st.light_colour.x, 0.0f);
      // The moon at the start of the night: 9.375 degrees up.
      EXPECT_NEAR(std::asin(-st.moon_direction.y) * 180 / M_PI, 9.375, 0.01);
    }
    previous = st;
    had_previous = true;
  }
  EXPECT_TRUE(handed_over);
  EXPECT_GT(fading, 50);
}

TEST(Sky, HeightHidesTheSkyAndDarkensTheUnderground) {
  const struct {
    int8_t level;
    float y;
    uint8_t underground;
    uint16_t option_word;
    float visibility, fade;
    uint8_t hidden;
  } rows[] = {
      {0, 0, 0, 0, 1, 1, 0},
      {45, 50000, 0, 0, 1, 1, 0},      // 2,999,120 mm
      {61, 0, 0, 0, 0.501152f, 1, 0},  // 3,997,696 mm
      {76, 20000, 0, 0, 0, 1, 0},      // 5,000,736 mm: no sky
      {-16, 24576, 0, 0, 0, 0, 0},     // 1,024 m below level 0: no light
      {-17, 0, 0, 0, 0, 0, 0},
      {-1, 32768, 0, 0, 0.968f, 0.968f, 0},  // 32,768 mm below
      {-1, 32768, 1, 0, 0, 0.968f, 1},       // underground: hidden
      {-1, 32768, 1, 8, 0.968f, 0.968f, 0},  // bit 3 shows it
      {2, 0, 0, 4, 1, 1, 1},                 // bit 2 hides it (the height still lights)
  };
  for (const auto& r : rows) {
    sky_inputs in{};
    in.utc = utc(2024, 6, 1, 12);
    in.domain_underground = r.underground;
    in.sky_option_word = r.option_word;
    sky_settings s = white_sky();
    s.preset_hour = 14;
    sky_state st;
    compute_sky_state(s, in, sky_viewpoint{{100, r.y, 100}, 0, 0, r.level}, 1, st);
    EXPECT_NEAR(st.sky_visibility, r.visibility, 1e-5) << int(r.level);
    EXPECT_NEAR(st.light_fade, r.fade, 1e-5) << int(r.level);
    EXPECT_EQ(st.sky_hidden, r.hidden) << int(r.level);
    if (r.fade == 0) {
      EXPECT_EQ(st.light_colour.x, 0.0f);
      EXPECT_EQ(st.ambient.y, 0.0f);
      EXPECT_EQ(st.colour4.z, 0.0f);
    }
  }
}

TEST(Sky, CloudCoverDimsSunAndMoon) {
  const struct {
    float cover;
    uint32_t options;
    uint8_t byte31;
    float fixed_sun_time;
    float kept;  // share of the clear sky's light
  } rows[] = {
      {32, 0, 0, 0, 0},
      {32, 0, 0, 0.5f, 0},
      {16, 0, 0, 0, 0.5f},
      {0, 1u << 15, 0x48, 0, 0.75f},    // byte 31's low nibble, 8
      {12, 1u << 15, 0x48, 0, 0.625f},  // the larger of the two
      {0, 0, 0x4F, 0, 1},               // bit 15 clear: the byte is not read
  };
  for (const auto& r : rows) {
    sky_settings s = white_sky();
    sky_inputs in{};
    in.utc = utc(2024, 6, 1);
    in.fixed_time = 1;
    s.fixed_sun_time = r.fixed_sun_time;
    sky_state clear, covered;
    compute_sky_state(s, in, sky_viewpoint{}, 1, clear);
    s.cloud_cover = r.cover;
    in.option_flags = r.options;
    in.option_byte_31 = r.byte31;
    compute_sky_state(s, in, sky_viewpoint{}, 1, covered);
    ASSERT_GT(clear.light_colour.x, 0.0f);
    // Linear colour is colour^2.2 x strength: the strength scales it.
    EXPECT_NEAR(covered.light_colour.x / clear.light_colour.x, r.kept, 1e-5) << r.cover;
    EXPECT_EQ(covered.ambient.x, clear.ambient.x);
  }
}

TEST(Sky, LinearColourClampsAndWrapUnitKeepsOne) {
  const struct {
    float in, scale, out;
  } colours[] = {{1, 10, 4},  {0.5f, 1, 0.217637640824031f},
                 {2, 1, 4},   {-0.5f, 1, 0},
                 {NAN, 1, 0}, {INFINITY, 0, 0},
                 {1, -1, 0},  {0, 3, 0}};
  for (const auto& c : colours) {
    const float rgb[3] = {c.in, c.in, c.in};
    vector3 out;
    linear_color(rgb, c.scale, out);
    EXPECT_NEAR(out.x, c.out, 1e-6) << c.in << " x " << c.scale;
    EXPECT_EQ(out.x, out.z);
  }
  const struct {
    float in, out;
  } wraps[] = {{1, 1},       {0, 0},        {1.25f, 0.25f}, {-0.25f, 0.75f}, {2, 1},    {-1, 0},
               {3.5f, 0.5f}, {INFINITY, 0}, {NAN, 0},       {1e30f, 1},      {-1e9f, 0}};
  for (const auto& w : wraps) EXPECT_EQ(wrap_unit(w.in), w.out) << w.in;
}

TEST(Sky, LightFactorStepsAnEighthOfASixteenthAndSnapsNear) {
  light_factor_state f;  // 1 toward 0.5: 62 steps of 1/128, then the snap
  f.target = 0.5f;
  int steps = 0;
  while (f.current != f.target && steps < 1000) {
    float before = f.current;
    step_light_factor(f);
    ++steps;
    if (f.current != f.target) {
      EXPECT_EQ(before - f.current, 0.0078125f) << steps;
    }
  }
  EXPECT_EQ(steps, 63);
  const struct {
    float current, target, after;
  } rows[] = {{0.5f, 0.5f + 0.015625f, 0.5f + 0.015625f},  // within 1/64: snaps
              {0.5f, 0.52f, 0.5078125f},
              {0.75f, 0.73f, 0.7421875f},
              {0.75f, 0.74f, 0.74f}};
  for (const auto& r : rows) {
    light_factor_state g{r.current, r.target};
    step_light_factor(g);
    EXPECT_EQ(g.current, r.after) << r.current << " -> " << r.target;
    EXPECT_EQ(g.target, r.target);
  }
}

TEST(Sky, AutomaticLevelsFollowTheDayOfTheYear) {
  // 2024-03-01 12:00 is day 60 of a leap year (0 for January 1).
  sky_state st;
  sky_inputs in{};
  in.utc = utc(2024, 3, 1, 12);
  compute_sky_state(white_sky(), in, sky_viewpoint{}, 1, st);
  int32_t levels[2];
  automatic_cloud_levels(st.day_number, st, levels);
  double x = 60 + double(st.time_of_day);
  double a = 0.5 + 0.5 * weather_noise(x / 2), b = 0.5 + 0.5 * weather_noise(-x / 2);
  EXPECT_EQ(levels[0], std::min(9, int(b * b * 10) + 1));
  EXPECT_EQ(levels[1], std::min(9, int(a * a * 10) + 1));
  // Over a year the weather changes, within 1..9.
  bool changed = false;
  int32_t first[2] = {-1, -1};
  for (int day = 0; day < 365; day += 3) {
    sky_state d{};
    d.date_time = utc(2023, 1, 1);
    d.time_of_day = 0.5f;
    automatic_cloud_levels(date_to_day_number(1, 1, 2023) + day, d, levels);
    for (int32_t l : levels) {
      EXPECT_GE(l, 1);
      EXPECT_LE(l, 9);
    }
    if (first[0] < 0) first[0] = levels[0], first[1] = levels[1];
    changed |= levels[0] != first[0] || levels[1] != first[1];
  }
  EXPECT_TRUE(changed);
}

// The sky and shadow step on a recording renderer with an injected clock:
// the two render calls in order, only the shadow level outside the running
// state, the settings from the environment record, the light factor and
// the automatic weather once a second.
#include "client/world/sky_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "client/world/camera_placement.h"
#include "client/world/clouds.h"
#include "client/world/world_frame.h"
#include "render/environment.h"
#include "render/recording_renderer.h"

namespace {

date_time_record clock_now{};
environment_record environment{};
bool have_environment = false;
bool clouds_on = true;
bool running_now = true;
sky_time_choice time_choice{};
int shadow_setting_now = 9;

void read_clock(date_time_record& out) { out = clock_now; }
bool read_environment(environment_record& out) {
  if (!have_environment) return false;
  out = environment;
  return true;
}

struct sky_step_test : ::testing::Test {
  recording_renderer renderer;
  world_frame_state frame;
  void SetUp() override {
    render_attach(&renderer);
    clock_now = {2024, 6, 1, 10, 0, 0, 0, 0};
    have_environment = false;
    clouds_on = running_now = true;
    time_choice = {};
    shadow_setting_now = 9;
    sky_step_hooks h;
    h.utc_now = read_clock;
    h.read_environment = read_environment;
    h.read_time_choice = [](sky_time_choice& out) { out = time_choice; };
    h.clouds_enabled = [] { return clouds_on; };
    h.running = [](const world_frame_state&) { return running_now; };
    h.shadow_setting = [] { return shadow_setting_now; };
    set_sky_step_hooks(h);
    reset_sky_step();
    reset_camera_placement();
    clouds().slow_transition = 0;
    frame.state = FRAME_STATE_IN_WORLD;
  }
  void TearDown() override {
    set_sky_step_hooks({});
    reset_sky_step();
    render_attach(nullptr);
  }
};

}  // namespace

TEST_F(sky_step_test, ShadowLevelThenTheShadowMatrix) {
  camera_placement_state& camera = camera_placement();
  camera.eye_placed = true;
  camera.eye = {};
  camera.eye.x = 40000, camera.eye.y = 2000, camera.eye.z = 41000;
  camera.eye.area_x = 200, camera.eye.area_z = 12, camera.eye.level = 1;
  camera.back_off = {0, 1500, -3000};
  sky_and_shadow_step(frame);
  ASSERT_EQ(renderer.calls.size(), 2u);
  EXPECT_EQ(renderer.calls[0].name, "set_shadow_level");
  EXPECT_EQ(renderer.calls[0].values[0], 9.0f);
  EXPECT_EQ(renderer.calls[1].name, "set_projection");
  const matrix4& m = current_shadow_view().matrix;
  ASSERT_EQ(renderer.calls[1].values.size(), 16u);
  EXPECT_EQ(std::memcmp(renderer.calls[1].values.data(), &m, sizeof m), 0);
  // The viewpoint is the camera's eye; the shadow target its focus point.
  EXPECT_EQ(current_sky_viewpoint().area_x, 200);
  EXPECT_EQ(current_sky_viewpoint().position.z, 41000.0f);
  EXPECT_EQ(current_sky_viewpoint().level, 1);
  EXPECT_EQ(current_sky_state().sky_matrix.m[3][0], 40000.0f);
  EXPECT_EQ(current_shadow_view().centre.x, -65536.0f);  // -40,000 is past half an area
  EXPECT_EQ(current_shadow_view().centre.z, -65536.0f);  // -44,000
  EXPECT_EQ(current_shadow_view().centre.y, 0.0f);       // -500

  // Without a hook the frame state's setting is taken.
  set_sky_step_hooks({});
  frame.shadow_setting = -1;
  renderer.calls.clear();
  sky_and_shadow_step(frame);
  ASSERT_EQ(renderer.calls.size(), 2u);
  EXPECT_EQ(renderer.calls[0].values[0], -1.0f);
}

TEST_F(sky_step_test, OutsideTheRunningStateOnlyTheShadowLevelZero) {
  running_now = false;
  sky_and_shadow_step(frame);
  ASSERT_EQ(renderer.calls.size(), 1u);
  EXPECT_EQ(renderer.calls[0].name, "set_shadow_level");
  EXPECT_EQ(renderer.calls[0].values[0], 0.0f);
  EXPECT_EQ(current_sky_state().date_time.year, 0);  // no sky computed
  // The default running test is the frame's state.
  set_sky_step_hooks({});
  renderer.calls.clear();
  frame.state = FRAME_STATE_LEFT;
  sky_and_shadow_step(frame);
  ASSERT_EQ(renderer.calls.size(), 1u);
  EXPECT_EQ(renderer.calls[0].values[0], 0.0f);
}

TEST_F(sky_step_test, SettingsComeFromTheEnvironmentRecord) {
  have_environment = true;
  environment = {};
  for (int i = 0; i < 18; ++i) environment.blended[i] = 0.1f + 0.04f * float(i);
  environment.blended[18] = 0.5f, environment.blended[19] = 0.6f, environment.blended[20] = NAN;
  environment.blended[21] = 8;   // cloud cover
  environment.bytes[1] = 0x35;   // the domain's clouds
  time_choice.preset_hour = 14;  // the sun at its highest: daylight 1
  sky_and_shadow_step(frame);
  const sky_state& st = current_sky_state();
  EXPECT_EQ(st.sun_angle, 0.0f);
  EXPECT_EQ(st.cloud_cover, 8.0f);
  EXPECT_NEAR(st.ambient.x, std::pow(0.1, 2.2), 1e-6);
  EXPECT_NEAR(st.sky_colour[0].x, std::pow(0.1 + 0.04 * 9, 2.2), 1e-6);
  EXPECT_NEAR(st.colour4.y, std::pow(0.6, 2.2), 1e-6);
  EXPECT_EQ(st.colour4.z, 0.0f);  // NaN reads as 0
  // Sun light (blended 3..5) at strength cos(0) x (1 - 8/32).
  EXPECT_NEAR(st.light_colour.x, std::pow(0.1 + 0.04 * 3, 2.2) * 0.75, 1e-6);
  EXPECT_EQ(clouds().setting, 0x35);
  EXPECT_EQ(clouds().enabled, 1);

  // No record: the built-in sky, automatic clouds; the switch from its hook.
  have_environment = false;
  clouds_on = false;
  sky_and_shadow_step(frame);
  EXPECT_EQ(clouds().setting, 0);
  EXPECT_EQ(clouds().enabled, 0);
  sky_settings d = default_sky_settings();
  vector3 ambient;
  linear_color(d.ambient, 1, ambient);
  EXPECT_EQ(current_sky_state().ambient.x, ambient.x);

  // A fixed time from the domain, brought into a day.
  time_choice = {0, 0, 1, 2.25f, INFINITY};
  sky_and_shadow_step(frame);
  EXPECT_EQ(current_sky_state().time_of_day, 0.25f);
  EXPECT_EQ(current_sky_state().sun_angle, 0.0f);
}

TEST_F(sky_step_test, LightFactorMovesTowardTheCloudsTarget) {
  sky_light_factor().target = 0.5f;
  time_choice.preset_hour = 14;
  sky_and_shadow_step(frame);
  EXPECT_EQ(sky_light_factor().current, 1 - 0.0078125f);
  float first = current_sky_state().light_colour.x;
  for (int i = 0; i < 80; ++i) sky_and_shadow_step(frame);
  EXPECT_EQ(sky_light_factor().current, 0.5f);
  EXPECT_NEAR(current_sky_state().light_colour.x / first, 0.5f / (1 - 0.0078125f), 1e-5);
}

TEST_F(sky_step_test, AutomaticLevelsOnceASecondAndTheSlowTransitionOnAChange) {
  sky_and_shadow_step(frame);
  int32_t chosen[2] = {clouds().automatic_levels[0], clouds().automatic_levels[1]};
  EXPECT_GE(chosen[0], 1);
  EXPECT_EQ(clouds().slow_transition, 1);  // 0, 0 before: a change
  // Within the same second nothing is chosen: a planted pair stays.
  clouds().slow_transition = 0;
  clouds().automatic_levels[0] = clouds().automatic_levels[1] = 0;
  clock_now.milliseconds = 999;
  sky_and_shadow_step(frame);
  EXPECT_EQ(clouds().automatic_levels[0], 0);
  EXPECT_EQ(clouds().slow_transition, 0);
  // The next second chooses again: the planted pair differs.
  clock_now.second = 1;
  sky_and_shadow_step(frame);
  EXPECT_EQ(clouds().automatic_levels[0], chosen[0]);
  EXPECT_EQ(clouds().automatic_levels[1], chosen[1]);
  EXPECT_EQ(clouds().slow_transition, 1);
  // Another second, the same pair: no transition.
  clouds().slow_transition = 0;
  clock_now.second = 2;
  sky_and_shadow_step(frame);
  EXPECT_EQ(clouds().slow_transition, 0);
  // A change while the clouds are off is stored without a transition.
  clouds_on = false;
  clouds().automatic_levels[0] = 0;
  clock_now.second = 3;
  sky_and_shadow_step(frame);
  EXPECT_EQ(clouds().automatic_levels[0], chosen[0]);
  EXPECT_EQ(clouds().slow_transition, 0);
  // Over a year the chosen pair changes with the day.
  bool changed = false;
  clouds_on = true;
  for (int month = 1; month <= 12 && !changed; ++month) {
    clock_now.month = uint8_t(month);
    clock_now.second = uint8_t(10 + month);
    sky_and_shadow_step(frame);
    changed =
        clouds().automatic_levels[0] != chosen[0] || clouds().automatic_levels[1] != chosen[1];
  }
  EXPECT_TRUE(changed);
}

// The shadow view: the centre follows the camera in whole areas, a long
// jump snaps it, the view origin moves in 2 m steps across the light, and
// the matrix is the orthographic light view GLM builds from the same parts.
#include "scene/shadow_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <random>

namespace {

sky_state sky_at(float sun_time) {
  sky_settings s;
  sky_inputs in{};
  in.utc = {2024, 6, 1, 0, 0, 0, 0, 0};
  in.fixed_time = 1;
  s.fixed_sun_time = sun_time;
  sky_state st;
  compute_sky_state(s, in, sky_viewpoint{}, 1, st);
  return st;
}

// The light's rotation as GLM sees it: a column-vector matrix, which is
// our row-vector matrix transposed.
glm::dmat3 light_rotation(const sky_state& sky) {
  const quaternion& q = sky.sun_is_light ? sky.sun_rotation : sky.moon_rotation;
  return glm::mat3_cast(glm::dquat(q.w, q.x, q.y, q.z));
}

glm::dvec3 to_glm(const vector3& v) { return {v.x, v.y, v.z}; }

// World to light space: the inverse rotation.
glm::dvec3 in_light_space(const sky_state& sky, const glm::dvec3& v) {
  return glm::transpose(light_rotation(sky)) * v;
}

struct shadow_view_test : ::testing::Test {
  sky_state sky = sky_at(0.1f);
  shadow_view_state view{};
  void frame(const vector3& focus) {
    // The target is back-off minus eye, minus the focus point.
    const vector3 eye{focus.x + 1500, focus.y + 800, focus.z - 2500};
    const vector3 back_off{1500, 800, -2500};
    update_shadow_view(sky, back_off, eye, view);
  }
};

}  // namespace

TEST_F(shadow_view_test, OurRotationIsGlmsTransposed) {
  matrix3 r;
  quaternion_to_matrix(sky.sun_rotation, r);
  glm::dmat3 g = light_rotation(sky);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.m[i][j], g[i][j], 1e-6);  // g[column][row]
  }
}

TEST_F(shadow_view_test, FirstFrameSnapsToTheFocusPoint) {
  const vector3 focus{20000, 250000, -140000};
  frame(focus);
  // Far on y and z: the centre is the target there; x is within the slack.
  EXPECT_EQ(view.centre.x, 0.0f);
  EXPECT_FLOAT_EQ(view.centre.y, -250000.0f);
  EXPECT_FLOAT_EQ(view.centre.z, 140000.0f);
  glm::dvec3 rest = in_light_space(sky, to_glm(view.origin) + to_glm(focus));
  EXPECT_LE(std::fabs(rest.x), 1000.01);
  EXPECT_LE(std::fabs(rest.y), 1000.01);
  EXPECT_NEAR(rest.z, 0, 0.1);
}

TEST_F(shadow_view_test, SlowCameraKeepsTheCentreUntilHalfAnArea) {
  frame({0, 0, 0});
  ASSERT_EQ(view.centre.x, 0.0f);
  int jumps = 0;
  float last = view.centre.x;
  for (float x = 0; x <= 200000; x += 256) {
    frame({x, 0, 0});
    float e = -x - last;  // the rest before this frame's step
    if (std::fabs(e) >= 32768) {
      EXPECT_EQ(view.centre.x, last - 65536) << x;
      ++jumps;
    } else {
      EXPECT_EQ(view.centre.x, last) << x;
    }
    EXPECT_EQ(view.centre.y, 0.0f);
    EXPECT_EQ(view.centre.z, 0.0f);
    last = view.centre.x;
  }
  EXPECT_EQ(jumps, 3);  // at 32,768, 98,304 and 163,840
}

TEST_F(shadow_view_test, LongJumpsSnapAndShortOnesStep) {
  const struct {
    float jump;
    float centre;
  } rows[] = {
      {98304.5f, -98304.5f},  // past 1.5 areas: snaps to the target
      {98304.0f, -65536.0f},  // at 1.5 areas: one area
      {-120000.0f, 120000.0f}, {40000.0f, -65536.0f}, {32767.0f, 0.0f},
  };
  for (const auto& r : rows) {
    view = {};
    frame({0, 0, 0});
    frame({0, 0, r.jump});
    EXPECT_EQ(view.centre.z, r.centre) << r.jump;
    EXPECT_EQ(view.centre.x, 0.0f);
  }
}

TEST_F(shadow_view_test, OriginMovesInWholeTwoMetreStepsAcrossTheLight) {
  for (float sun_time : {0.05f, -0.2f, 0.45f}) {
    sky = sky_at(sun_time);
    view = {};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> step(-700, 700);
    vector3 focus{100, 50, 100};
    frame(focus);
    const vector3 centre = view.centre;
    const glm::dvec3 first = in_light_space(sky, to_glm(view.origin));
    int moved = 0;
    for (int i = 0; i < 400; ++i) {
      focus = {focus.x + step(random), focus.y + step(random) * 0.2f, focus.z + step(random)};
      // Within the slack, so only the snapped rest moves the origin.
      focus.x = std::clamp(focus.x, -30000.0f, 30000.0f);
      focus.y = std::clamp(focus.y, -30000.0f, 30000.0f);
      focus.z = std::clamp(focus.z, -30000.0f, 30000.0f);
      frame(focus);
      ASSERT_EQ(view.centre.x, centre.x);
      glm::dvec3 now = in_light_space(sky, to_glm(view.origin));
      double steps_x = (now.x - first.x) / 2000, steps_y = (now.y - first.y) / 2000;
      EXPECT_NEAR(steps_x, std::round(steps_x), 1e-4) << i;
      EXPECT_NEAR(steps_y, std::round(steps_y), 1e-4) << i;
      moved += std::round(steps_x) != 0 || std::round(steps_y) != 0;
      // Never more than a step from the focus point across the light.
      glm::dvec3 rest = in_light_space(sky, to_glm(view.origin) + to_glm(focus));
      EXPECT_LE(std::fabs(rest.x), 1000.05);
      EXPECT_LE(std::fabs(rest.y), 1000.05);
    }
    EXPECT_GT(moved, 100);
  }
}

TEST_F(shadow_view_test, TiesRoundToEven) {
  // Straight down light (the sun at noon at the pole would do; any light
  // whose x axis is the world's x): build one whose light x is world x.
  sky = sky_at(0.0f);
  matrix3 r;
  quaternion_to_matrix(sky.sun_rotation, r);
  // A rest of 1 m and 3 m along light x: 0.5 and 1.5 steps round to 0 and 2.
  for (const auto& [metres, expected_steps] : {std::pair{1.0, 0.0}, std::pair{3.0, 2.0}}) {
    view = {};
    vector3 along{float(r.m[0][0] * metres * 1000), float(r.m[0][1] * metres * 1000),
                  float(r.m[0][2] * metres * 1000)};
    // target = -focus: a focus of minus that rest puts e = rest.
    update_shadow_view(sky, along, vector3{0, 0, 0}, view);
    glm::dvec3 l = in_light_space(sky, to_glm(view.origin));
    EXPECT_NEAR(l.x / 2000, expected_steps, 1e-3) << metres;
  }
}

TEST_F(shadow_view_test, MatrixIsTheOrthographicLightViewAndExtentFollowsTheLight) {
  for (float sun_time : {0.1f, 0.5f}) {  // day: the sun; night: the moon
    sky = sky_at(sun_time);
    view = {};
    frame({12000, 3000, -7000});
    glm::dmat3 rl = glm::transpose(light_rotation(sky));
    glm::dmat4 rotation(rl);
    glm::dmat4 g =
        glm::translate(glm::dmat4(1), glm::dvec3(0, 0, 0.5)) *
        glm::scale(glm::dmat4(1), glm::dvec3(1 / 1024000.0, 1 / 1024000.0, 1 / 2048000.0)) *
        rotation * glm::translate(glm::dmat4(1), to_glm(view.origin));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coordinate(-500000, 500000);
    for (int i = 0; i < 50; ++i) {
      vector4 p{coordinate(random), coordinate(random), coordinate(random), 1};
      vector4 ours;
      multiply_vec4_by_matrix(p, view.matrix, ours);
      glm::dvec4 theirs = g * glm::dvec4(p.x, p.y, p.z, 1);
      EXPECT_NEAR(ours.x, theirs.x, 1e-5);
      EXPECT_NEAR(ours.y, theirs.y, 1e-5);
      EXPECT_NEAR(ours.z, theirs.z, 1e-5);
      EXPECT_NEAR(ours.w, 1, 1e-6);
    }
    glm::dvec3 o = light_rotation(sky) * glm::dvec3(0, 0, -1024000);
    EXPECT_NEAR(view.extent[1].x, o.x, 0.5);
    EXPECT_NEAR(view.extent[1].z, o.z, 0.5);
    EXPECT_EQ(view.extent[1].y, -1024000.0f);
    EXPECT_EQ(view.extent[3].x, view.extent[1].x);
    EXPECT_EQ(view.extent[2].y, 1024000.0f);
    EXPECT_EQ(view.extent[0].x, 0.0f);
  }
}

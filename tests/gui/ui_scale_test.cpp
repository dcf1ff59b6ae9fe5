#include "gui/ui_scale.h"

#include <gtest/gtest.h>

namespace {

struct ScaleRestore : ::testing::Test {
  void TearDown() override { set_ui_scale(1); }
};

using UiScale = ScaleRestore;

TEST_F(UiScale, UnscaleIsSymmetricAroundZero) {
  struct row {
    int32_t n, v, expected;
  } rows[] = {{1, -5, -5}, {2, -5, -2}, {2, 5, 2},     {3, -7, -2},      {3, 7, 2},
              {4, -9, -2}, {4, 9, 2},   {3, 32767, 10922}, {3, 32768, 10923}, {3, -32768, -10923},
              {2, -1, 0},  {3, 0, 0}};
  for (const row& r : rows) {
    set_ui_scale(r.n);
    EXPECT_EQ(unscale_length(r.v), r.expected) << "n " << r.n << " v " << r.v;
  }
}

TEST_F(UiScale, RoundTripsBelow32768ForEveryScale) {
  for (int32_t n = 1; n <= 4; n++) {
    set_ui_scale(n);
    for (int32_t v = -32767; v <= 32767; v++) {
      ASSERT_EQ(scale_length(v), v * n);
      ASSERT_EQ(unscale_length(scale_length(v)), v) << "n " << n << " v " << v;
    }
  }
}

TEST_F(UiScale, ThreeMatchesDivisionBelow32768AndExceedsItAt32768) {
  set_ui_scale(3);
  for (int32_t v = 0; v < 32768; v++) ASSERT_EQ(unscale_length(v), v / 3) << v;
  EXPECT_EQ(unscale_length(32768), 32768 / 3 + 1);
}

TEST(UiScaleDeath, ScaleOutsideOneToFourStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(set_ui_scale(0), "set_ui_scale");
  EXPECT_DEATH(set_ui_scale(5), "set_ui_scale");
}

}  // namespace

// Swept boxes: the margins, the side that grows, negative levels and -0.0;
// column scaling against an independent product.
#include "scene/swept_boxes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

packed_position at(uint32_t x_word, uint32_t z_word, uint32_t y_word) {
  return packed_position{{x_word, z_word, y_word}};
}

TEST(swept_boxes, a_sphere_at_rest_counts_whole_millimetres_plus_three) {
  swept_box b;
  // x: area 1 and 1 mm; z: area 2 and 10 mm; y: level 0 and 500 mm.
  swept_box_sphere(at(0x01000100, 0x02000A00, 0x0001F400), 10.7f, {0, 0, 0}, b);
  EXPECT_EQ(b.x_min, 65524);
  EXPECT_EQ(b.x_max, 65550);
  EXPECT_EQ(b.z_min, 2 * 65536 + 10 - 13);
  EXPECT_EQ(b.z_max, 2 * 65536 + 10 + 13);
  EXPECT_EQ(b.y_min, 500 - 13);
  EXPECT_EQ(b.y_max, 500 + 13);
}

TEST(swept_boxes, the_box_grows_only_towards_the_movement) {
  swept_box b;
  swept_box_sphere(at(0x01000100, 0x01000100, 0), 10.7f, {-250.9f, 0.0f, 400.2f}, b);
  EXPECT_EQ(b.x_min, 65524 - 250);
  EXPECT_EQ(b.x_max, 65550);
  EXPECT_EQ(b.z_min, 65524);
  EXPECT_EQ(b.z_max, 65550 + 400);
  EXPECT_EQ(b.y_min, -13);
  EXPECT_EQ(b.y_max, 13);
}

TEST(swept_boxes, a_negative_level_gives_negative_y) {
  swept_box b;
  // Level byte 0xFF, 20 mm into the level: y = -65,536 + 20.
  swept_box_sphere(at(0, 0, 0xFF001400), 30.0f, {0, -5.5f, 0}, b);
  EXPECT_EQ(b.y_min, -65536 + 20 - 33 - 5);
  EXPECT_EQ(b.y_max, -65536 + 20 + 33);
  // Level 0, 5 mm, with a sphere wider than that: the pair straddles 0.
  swept_box_sphere(at(0, 0, 0x00000500), 30.0f, {0, 0, 0}, b);
  EXPECT_EQ(b.y_min, -28);
  EXPECT_EQ(b.y_max, 38);
}

TEST(swept_boxes, minus_zero_adds_nothing_to_the_maximum) {
  swept_box a, b;
  swept_box_sphere(at(0x00010000, 0x00010000, 0x00010000), 1.0f, {-0.0f, -0.0f, -0.0f}, a);
  swept_box_sphere(at(0x00010000, 0x00010000, 0x00010000), 1.0f, {0.0f, 0.0f, 0.0f}, b);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(a.x_min, 256 - 4);
  EXPECT_EQ(a.x_max, 256 + 4);
}

TEST(swept_boxes, a_box_takes_its_own_margin_per_axis) {
  swept_box b;
  swept_box_box(at(0x00001000, 0x00002000, 0x00003000), {100.9f, 200.2f, 300.5f},
                {10.0f, -20.0f, 30.7f}, b);
  EXPECT_EQ(b.x_min, 16 - 103);
  EXPECT_EQ(b.x_max, 16 + 103 + 10);
  EXPECT_EQ(b.y_min, 48 - 203 - 20);
  EXPECT_EQ(b.y_max, 48 + 203);
  EXPECT_EQ(b.z_min, 32 - 303);
  EXPECT_EQ(b.z_max, 32 + 303 + 30);
}

TEST(swept_boxes, the_last_area_keeps_its_address_bits) {
  swept_box b;
  // Area 255 at its last millimetre: x is 2^24 - 1 mm, no sign taken.
  swept_box_sphere(at(0xFFFFFF00, 0, 0), 2.0f, {1000.0f, 0, 0}, b);
  EXPECT_EQ(b.x_max, 0xFFFFFF + 5 + 1000);
}

TEST(scale_matrix_columns, unit_scale_returns_the_matrix_and_identity_gives_the_diagonal) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> any(-10.0f, 10.0f);
  matrix3 m;
  for (auto& row : m.m)
    for (float& f : row) f = any(rng);
  matrix3 out;
  scale_matrix_columns(m, {1, 1, 1}, out);
  EXPECT_EQ(std::memcmp(&out, &m, sizeof m), 0);
  const matrix3 identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  scale_matrix_columns(identity, {2.5f, -3.0f, 0.125f}, out);
  const matrix3 diagonal{{{2.5f, 0, 0}, {0, -3.0f, 0}, {0, 0, 0.125f}}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out.m[r][c], diagonal.m[r][c]) << r << c;
}

TEST(scale_matrix_columns, equals_the_product_with_the_diagonal_in_place_too) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> any(-100.0f, 100.0f);
  for (int round = 0; round < 50; ++round) {
    matrix3 m;
    for (auto& row : m.m)
      for (float& f : row) f = any(rng);
    const vector3 v{any(rng), any(rng), any(rng)};
    const float d[3][3] = {{v.x, 0, 0}, {0, v.y, 0}, {0, 0, v.z}};
    matrix3 expected;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += double(m.m[r][k]) * double(d[k][c]);
        expected.m[r][c] = float(s);
      }
    scale_matrix_columns(m, v, m);  // out is the input
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(m.m[r][c], expected.m[r][c]);
  }
}

}  // namespace

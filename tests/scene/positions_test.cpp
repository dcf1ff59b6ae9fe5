// Positions: the packed form bit for bit, the wrap rule at its edges, the
// area offsets and distances.
#include "scene/positions.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

world_position at(float x, float y, float z, uint8_t ax = 0, uint8_t az = 0, int8_t level = 0) {
  world_position p{};
  p.x = x, p.y = y, p.z = z;
  p.area_x = ax, p.area_z = az, p.level = level;
  p.orientation = {0, 0, 0, 1};
  return p;
}

TEST(Positions, PackStoresTwiceTheFloorOf128Times) {
  struct row {
    float x;
    uint32_t field;
  } rows[] = {
      {1.0f + 1.0f / 256, 256},     // 2 floor(128.5), not 257
      {65535.99609375f, 0xFFFFFE},  // the largest float below one area
      {0.0f, 0},
      {0.5f, 128},
      {0.0078125f, 2},
      {std::nextafter(0.0078125f, 0.0f), 0},
      {1234.5f, 2 * 158016},
  };
  for (const row& r : rows) {
    packed_position p;
    pack_area_position(at(r.x, r.x, r.x, 7, 9, -3), p);
    EXPECT_EQ(p.word[0], r.field | 7u << 24) << r.x;
    EXPECT_EQ(p.word[1], r.field | 9u << 24) << r.x;
    EXPECT_EQ(p.word[2], r.field | 0xFDu << 24) << r.x;
  }
}

TEST(Positions, PackStoresWordsXThenZThenY) {
  packed_position p;
  pack_area_position(at(1, 2, 3, 10, 20, 5), p);
  uint8_t bytes[PACKED_POSITION_SIZE];
  store_packed_position(p, bytes);
  const uint8_t expected[] = {0, 1, 0, 10, 0, 3, 0, 20, 0, 2, 0, 5};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
  packed_position back = load_packed_position(bytes);
  EXPECT_EQ(back.word[1], p.word[1]);
}

TEST(PositionsDeathTest, PackOutsideTheAreaStops) {
  packed_position p;
  EXPECT_DEATH(pack_area_position(at(65536.0f, 0, 0), p), "x < 65536");
  EXPECT_DEATH(pack_area_position(at(0, -0.0001f, 0), p), "y >= 0");
  EXPECT_DEATH(pack_area_position(at(0, 0, std::nanf("")), p), "z >= 0");
}

TEST(Positions, UnpackReadsAddressAndQuarterMillimetres) {
  world_position w = at(9, 9, 9);
  w.orientation = {0.1f, 0.2f, 0.3f, 0.4f};
  packed_position p{{5u << 24 | 128, 0, 0xFFu << 24}};
  unpack_world_position(p, w);
  EXPECT_EQ(w.area_x, 5);
  EXPECT_EQ(w.x, 0.5f);
  EXPECT_EQ(w.level, -1);
  EXPECT_EQ(w.y, 0.0f);
  EXPECT_EQ(w.orientation.y, 0.2f);  // untouched
  packed_position top{{0xFFFFFFFF, 0x00FFFFFE, 0x7F000000}};
  unpack_world_position(top, w);
  EXPECT_EQ(w.x, 65535.99609375f);
  EXPECT_EQ(w.z, 65535.9921875f);
  EXPECT_EQ(w.level, 127);
}

TEST(Positions, WrapEdges) {
  struct row {
    float x, y;
    uint8_t ax;
    int8_t level;
    float want_x, want_y;
    uint8_t want_ax;
    int8_t want_level;
    float want_companion_x;
  } rows[] = {
      {-0.000001f, 10, 0, 0, 0, 10, 0, 0, 0},  // one area down, then back by the 65536 rule
      {-1, 10, 0, 0, 65535, 10, 255, 0, 65536},
      {5, 70000, 3, 127, 5, 4464, 3, -128, 0},  // the level wraps too
      {65536, 0, 255, 0, 0, 0, 0, 0, -65536},
      {200000, -65536, 1, -128, 3392, 0, 4, 127, -196608},
      {-1e30f, 0, 0, 0, 0, 0, 0, 0, 1e30f},  // far away: whole areas at once
  };
  for (const row& r : rows) {
    world_position p = at(r.x, r.y, 7, r.ax, 0, r.level);
    float companion[3] = {0, 0, 0};
    ASSERT_EQ(0, wrap_position_into_area(p, companion)) << r.x;
    EXPECT_EQ(p.x, r.want_x) << r.x;
    EXPECT_EQ(p.y, r.want_y) << r.x;
    EXPECT_EQ(p.z, 7.0f);
    EXPECT_EQ(p.area_x, r.want_ax) << r.x;
    EXPECT_EQ(p.level, r.want_level) << r.x;
    if (std::fabs(r.x) < 1e20f) EXPECT_EQ(companion[0], r.want_companion_x) << r.x;
    packed_position packed;
    pack_area_position(p, packed);  // always packable after a wrap
  }
}

TEST(Positions, WrapMatchesTheOneAreaLoop) {
  // Within a few areas the result is that of stepping one area at a time.
  for (float x : {-262144.5f, -131072.0f, -65536.25f, 131072.0f, 196607.99f, 1e7f, -3e6f}) {
    world_position p = at(x, 0, 0, 100);
    float companion[3] = {x, 0, 0};
    ASSERT_EQ(0, normalize_world_position(p));
    float loop = x;
    uint8_t area = 100;
    while (loop >= 65536) loop -= 65536, ++area;
    while (loop < 0) loop += 65536, --area;
    if (loop == 65536) loop = 0, ++area;
    EXPECT_EQ(p.x, loop) << x;
    EXPECT_EQ(p.area_x, area) << x;
    ASSERT_EQ(0, wrap_position_into_area(p = at(x, 0, 0, 100), companion));
    EXPECT_EQ(companion[0], loop) << x;  // the companion moved with it
  }
}

TEST(Positions, WrapRefusesNonFiniteWithoutLooping) {
  for (float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::nanf("")}) {
    world_position p = at(bad, 70000, 5, 9, 0, 1);
    float companion[3] = {0, 0, 0};
    EXPECT_EQ(-1, wrap_position_into_area(p, companion));
    EXPECT_EQ(p.area_x, 9);
    EXPECT_EQ(p.y, 4464.0f);  // the other axes still wrap
    EXPECT_EQ(p.level, 2);
  }
}

TEST(Positions, AreaDifference) {
  vector3 d;
  area_position_difference(255, 0, 0, 0, 0, 0, d);
  EXPECT_EQ(d.x, -65536.0f);
  area_position_difference(0, 0, 0, 0, 3, -2, d);
  EXPECT_EQ(d.y, 327680.0f);
  area_position_difference(128, 1, 0, 3, -128, 127, d);
  EXPECT_EQ(d.x, -128 * 65536.0f);
  EXPECT_EQ(d.z, -2 * 65536.0f);
  EXPECT_EQ(d.y, -255 * 65536.0f);
}

TEST(Positions, RingDeltaAndDistances) {
  EXPECT_EQ(wrapped_coordinate_delta(0x000010, 0xFFFFF0), 0x20u);
  EXPECT_EQ(wrapped_coordinate_delta(0, 0x800000), 0x800000u);
  EXPECT_EQ(wrapped_coordinate_delta(0x800001, 0), 0x7FFFFFu);
  EXPECT_EQ(int_distance(INT32_MIN, INT32_MAX), INT32_MAX);
  EXPECT_EQ(int_distance(-5, 7), 12);

  packed_position a, b;
  pack_area_position(at(100, 50, 50, 3, 3), a);
  pack_area_position(at(1334.5f, 50, 50, 3, 3), b);
  EXPECT_EQ(position_distance(a, b), 123);
  // Across the grid's edge the short way: 1 mm + 2 mm in x.
  pack_area_position(at(1, 0, 0, 0, 0), a);
  pack_area_position(at(65534, 0, 0, 255, 0), b);
  global_position ga, gb;
  fixed_pos_to_int(a, ga);
  fixed_pos_to_int(b, gb);
  EXPECT_EQ(gb.x, 255 * 65536 + 65534);
  EXPECT_FLOAT_EQ(wrapped_position_distance(ga, gb), 0.003f);
  pack_area_position(at(0, 3, 0, 0, 0, -1), a);
  fixed_pos_to_int(a, ga);
  EXPECT_EQ(ga.y, -65536 + 3);
}

TEST(Positions, StoredCoordinateForms) {
  const int32_t h[3] = {123456, -1, 0};
  vector3 v;
  hundredths_to_position(h, v);
  EXPECT_EQ(v.x, 1234.56f);
  EXPECT_EQ(v.y, -0.01f);
  EXPECT_EQ(position_to_hundredths(1234.56f), 123456);
  EXPECT_EQ(position_to_hundredths(-0.026f), -3);
  EXPECT_EQ(position_to_hundredths(1e30f), INT32_MAX);
  EXPECT_EQ(position_to_hundredths(std::nanf("")), 0);
  const int16_t s[3] = {-32768, 32767, 5};
  int16_vector_to_float(s, v);
  EXPECT_EQ(v.x, -32768.0f);
  const uint16_t u[3] = {65535, 0, 1};
  vector_from_u16(u, v);
  EXPECT_EQ(v.x, 65535.0f);
}

TEST(Positions, SaturatingConversion) {
  EXPECT_EQ(saturate_to_int32(2.9L), 2);
  EXPECT_EQ(saturate_to_int32(-2.9L), -2);
  EXPECT_EQ(saturate_to_int32(1e300L), INT32_MAX);
  EXPECT_EQ(saturate_to_int32(-1e300L), INT32_MIN);
  EXPECT_EQ(saturate_to_int32(std::numeric_limits<long double>::quiet_NaN()), 0);
  EXPECT_EQ(saturate_to_int32(-std::numeric_limits<long double>::infinity()), INT32_MIN);
  EXPECT_EQ(round_to_int(1e20f), INT32_MAX);
}

}  // namespace

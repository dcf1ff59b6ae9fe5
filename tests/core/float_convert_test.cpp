// The float conversions: their self-test tables and the floor over the
// whole range.
#include "core/float_convert.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

TEST(FloatConvert, SelfTestTablesPass) {
  EXPECT_EQ(find_float_conversion_mismatch(), -1);
  float_conversion_self_test();  // returns when every check holds
}

TEST(FloatConvert, FloorOverTheWholeRange) {
  // Every float near the integers 0..64 and near 65536, plus random floats
  // of the range: the results are floor(x) and 2 floor(128 x).
  std::vector<float> inputs;
  for (int k = 0; k <= 64; ++k) {
    float f = float(k);
    for (int step = 0; step < 40; ++step) {
      inputs.push_back(f);
      f = std::nextafter(f, 0.0f);
    }
    f = float(k);
    for (int step = 0; step < 40; ++step) inputs.push_back(f = std::nextafter(f, 65536.0f));
  }
  std::mt19937 rng(99);
  for (int i = 0; i < 200000; ++i) {
    uint32_t bits = rng() % (std::bit_cast<uint32_t>(65536.0f) + 1);
    inputs.push_back(std::bit_cast<float>(bits));
  }
  float f = 65536.0f;
  for (int step = 0; step < 1000; ++step) inputs.push_back(f = std::nextafter(f, 0.0f));
  inputs.push_back(65536.0f);
  for (float x : inputs) {
    if (x < 0 || x > 65536.0f) continue;
    ASSERT_EQ(round_to_int(x), int32_t(std::floor(double(x)))) << x;
    ASSERT_EQ(to_fixed_1_256(x), 2 * int32_t(std::floor(128.0 * double(x)))) << x;
  }
}

}  // namespace

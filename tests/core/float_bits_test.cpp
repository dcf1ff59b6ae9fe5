// float_bytes_not_finite in both widths against the C library's isfinite,
// over the edges of each format and random bit patterns.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "core/float_bits.h"

namespace {

TEST(FloatBits, EdgesOfBothWidths) {
  using F = std::numeric_limits<float>;
  using D = std::numeric_limits<double>;
  const float floats[] = {0.0f, -0.0f, 1.0f, -1.0f, F::max(), -F::max(), F::min(),
                          F::denorm_min(), F::infinity(), -F::infinity(), F::quiet_NaN(),
                          -F::quiet_NaN(), F::signaling_NaN(), std::bit_cast<float>(0x7F800001u),
                          std::bit_cast<float>(0xFFFFFFFFu), std::bit_cast<float>(0x7F7FFFFFu)};
  for (float f : floats) {
    EXPECT_EQ(float_bytes_not_finite(f), !std::isfinite(f)) << std::bit_cast<uint32_t>(f);
  }
  const double doubles[] = {0.0, -0.0, 1.0, D::max(), -D::max(), D::min(), D::denorm_min(),
                            D::infinity(), -D::infinity(), D::quiet_NaN(), -D::quiet_NaN(),
                            D::signaling_NaN(), 1e300, double(F::max()) * 2,
                            std::bit_cast<double>(0x7FF0000000000001ull),
                            std::bit_cast<double>(0x7FEFFFFFFFFFFFFFull)};
  for (double d : doubles) {
    EXPECT_EQ(float_bytes_not_finite(d), !std::isfinite(d)) << std::bit_cast<uint64_t>(d);
  }
  // Finite as a double, not once narrowed: the widths answer apart.
  EXPECT_FALSE(float_bytes_not_finite(1e300));
  EXPECT_TRUE(float_bytes_not_finite(float(1e300)));
}

TEST(FloatBits, RandomPatternsAgreeWithIsfinite) {
  std::mt19937_64 random(33);
  int non_finite = 0;
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = random();
    // Every eighth pattern with an all-ones exponent, so both answers occur often.
    if (i % 8 == 0) bits |= 0x7FF0000000000000ull;
    if (i % 8 == 1) bits |= 0x7F800000ull;
    float f = std::bit_cast<float>(uint32_t(bits));
    double d = std::bit_cast<double>(bits);
    ASSERT_EQ(float_bytes_not_finite(f), !std::isfinite(f)) << bits;
    ASSERT_EQ(float_bytes_not_finite(d), !std::isfinite(d)) << bits;
    non_finite += !std::isfinite(d);
  }
  EXPECT_GT(non_finite, 20000);
}

}  // namespace

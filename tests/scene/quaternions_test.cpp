// Quaternions and rotation codes: the codes bit for bit, the snapped
// products, and slerp against GLM and Eigen.
#include "scene/quaternions.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <glm/gtc/quaternion.hpp>
#include <array>
#include <random>

namespace {

const float H = 0.70710677f;  // the float nearest 1 / sqrt 2

quaternion random_unit(std::mt19937& rng) {
  std::normal_distribution<float> n;
  quaternion q{n(rng), n(rng), n(rng), n(rng)};
  normalize_quaternion(q);
  return q;
}

TEST(Quaternions, IdentityPacksToZero) {
  uint64_t code = 99;
  quaternion_compress({0, 0, 0, 1}, code);
  EXPECT_EQ(code, 0u);
  quaternion_compress({0, 0, 0, -1}, code);
  EXPECT_EQ(code, 0u);  // flipped zero fields carry no sign
  quaternion q{5, 5, 5, 5};
  unpack_rotation(0, q);
  EXPECT_EQ(q.x, 0.0f);
  EXPECT_EQ(q.y, 0.0f);
  EXPECT_EQ(q.z, 0.0f);
  EXPECT_EQ(q.w, 1.0f);
}

TEST(Quaternions, QuarterTurnAboutY) {
  uint64_t code;
  quaternion_compress({0, H, 0, H}, code);
  EXPECT_EQ(code & 3, 2u);  // y and w tie: y, the earlier, is omitted
  EXPECT_EQ((code >> 42) & 0xFFFFF, 524287u);  // w, the third kept field
  EXPECT_EQ((code >> 2) & 0xFFFFF, 0u);
  EXPECT_EQ(code >> 62, 0u);
  quaternion q;
  unpack_rotation(code, q);
  EXPECT_EQ(std::bit_cast<uint32_t>(q.y), std::bit_cast<uint32_t>(0.70710683f));
  EXPECT_EQ(std::bit_cast<uint32_t>(std::nextafter(H, 1.0f)), std::bit_cast<uint32_t>(q.y));
  EXPECT_EQ(q.w, 524287 * ROTATION_UNIT);
}

TEST(Quaternions, TiesOmitTheEarlierComponent) {
  uint64_t code;
  quaternion_compress({H, 0, 0, -H}, code);
  EXPECT_EQ(code & 3, 1u);  // x
  quaternion_compress({0, 0, -0.6f, 0.6f}, code);
  EXPECT_EQ(code & 3, 3u);  // z, negative: the kept ones are flipped
  EXPECT_EQ((code >> 42) & 0x80000, 0x80000u);  // w 0.6 flipped to negative
  uint32_t c32;
  encode_rotation32({0, H, 0, H}, c32);
  EXPECT_EQ(c32 & 3, 2u);
  EXPECT_EQ(c32 >> 22, 511u);  // 0.7071 x 723.37 = 511.49
}

TEST(Quaternions, ComponentEncoders) {
  EXPECT_EQ(encode_rotation_component(-0.0f, false), 0u);
  EXPECT_EQ(encode_rotation_component(0.0000001f, true), 0u);  // zero magnitude, no sign
  EXPECT_EQ(encode_rotation_component(-0.5f, false), 0x80000u | 370727u);
  EXPECT_EQ(encode_rotation_component(0.5f, true), 0x80000u | 370727u);
  EXPECT_EQ(encode_rotation_component(1.0f, false), 524287u);  // held to 19 bits
  EXPECT_EQ(encode_rotation_component(std::nanf(""), false), 0u);
  EXPECT_EQ(encode_rotation_component(1e30f, false), 524287u);
  EXPECT_EQ(encode_rotation_component10(0.5f, false), 361u);
  EXPECT_EQ(encode_rotation_component10(-2.0f, false), 0x200u | 511u);
}

TEST(Quaternions, RoundTripOfRandomRotations) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    quaternion q = random_unit(rng), back;
    uint64_t code;
    quaternion_compress(q, code);
    ASSERT_EQ(code >> 62, 0u);
    unpack_rotation(code, back);
    float dot = q.x * back.x + q.y * back.y + q.z * back.z + q.w * back.w;
    ASSERT_GT(std::fabs(dot), 1 - 1e-9f * 1000) << i;
    uint64_t again;
    quaternion_compress(back, again);
    // Packing the unpacked value moves each field by at most one unit.
    for (int f = 0; f < 3; ++f) {
      int64_t a = int64_t(code >> (2 + 20 * f) & 0x7FFFF);
      int64_t b = int64_t(again >> (2 + 20 * f) & 0x7FFFF);
      ASSERT_LE(std::llabs(a - b), 1) << i;
    }
  }
}

TEST(Quaternions, OversizedCodeNormalises) {
  // All three kept fields at full magnitude: 3 x 0.5 > 1.
  uint64_t code = 0 | uint64_t(524287) << 2 | uint64_t(524287) << 22 | uint64_t(524287) << 42;
  quaternion q;
  unpack_rotation(code, q);
  float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  EXPECT_NEAR(length, 1.0f, 1e-6);
  EXPECT_NEAR(q.w, 1 / std::sqrt(1 + 3 * 0.5f), 1e-6);  // 1, then normalised
}

TEST(Quaternions, QuarterTurnsMultiplyExactly) {
  quaternion out;
  quaternion_multiply({H, 0, 0, H}, {0, H, 0, H}, out);
  EXPECT_EQ(out.x, 0.5f);
  EXPECT_EQ(out.y, 0.5f);
  EXPECT_EQ(out.z, 0.5f);
  EXPECT_EQ(out.w, 0.5f);
  quaternion a{H, 0, 0, H};
  quaternion_multiply(a, a, a);  // in place: a half turn about x
  EXPECT_NEAR(a.x, 1.0f, 1e-7);
  EXPECT_EQ(a.w, 0.0f);
}

TEST(Quaternions, ProductsMatchEigenAndGlm) {
  std::mt19937 rng(11);
  for (int i = 0; i < 2000; ++i) {
    quaternion a = random_unit(rng), b = random_unit(rng), out;
    quaternion_multiply(a, b, out);
    Eigen::Quaternion<long double> ea(a.w, a.x, a.y, a.z), eb(b.w, b.x, b.y, b.z);
    Eigen::Quaternion<long double> e = ea * eb;
    ASSERT_EQ(out.x, float(e.x()));
    ASSERT_EQ(out.y, float(e.y()));
    ASSERT_EQ(out.z, float(e.z()));
    ASSERT_EQ(out.w, float(e.w()));
    glm::quat g = glm::quat(a.w, a.x, a.y, a.z) * glm::quat(b.w, b.x, b.y, b.z);
    ASSERT_NEAR(out.x, g.x, 1e-6f);
    ASSERT_NEAR(out.w, g.w, 1e-6f);

    // The matrix rotates row vectors as the quaternion does: v x M = q v q*.
    matrix3 m;
    quaternion_to_matrix(a, m);
    Eigen::Matrix<long double, 3, 1> v(1, 2, 3);
    Eigen::Matrix<long double, 3, 1> r = ea * v;
    vector3 ours;
    vector_transform3({1, 2, 3}, m, ours);
    ASSERT_NEAR(ours.x, double(r(0)), 1e-5);
    ASSERT_NEAR(ours.y, double(r(1)), 1e-5);
    ASSERT_NEAR(ours.z, double(r(2)), 1e-5);
    quaternion back;
    matrix_to_quaternion(m, back);
    float dot = a.x * back.x + a.y * back.y + a.z * back.z + a.w * back.w;
    ASSERT_NEAR(std::fabs(dot), 1.0f, 1e-5) << i;
  }
}

TEST(Quaternions, QuarterTurnMatrixIsExact) {
  matrix3 m;
  quaternion_to_matrix({0, H, 0, H}, m);
  const float expected[3][3] = {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(m.m[i][j], expected[i][j]) << i << j;
  }
  matrix4 m4;
  quaternion_to_matrix_2({0, H, 0, H}, m4);
  EXPECT_EQ(m4.m[0][2], -1.0f);
  EXPECT_EQ(m4.m[3][3], 1.0f);
  EXPECT_EQ(m4.m[3][0], 0.0f);
}

TEST(Quaternions, EulerRoundTripAndGimbal) {
  quaternion q;
  quaternion_from_euler(0.3, 0.2, 0.1, q);
  double yaw, pitch, roll;
  quaternion_to_euler(q, yaw, pitch, roll);
  EXPECT_NEAR(yaw, 0.3, 1e-6);
  EXPECT_NEAR(pitch, 0.2, 1e-6);
  EXPECT_NEAR(roll, 0.1, 1e-6);
  // Yaw first, then pitch, then roll: Ry * Rx * Rz against Eigen.
  Eigen::Quaterniond e = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()) *
                         Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitX()) *
                         Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitZ());
  EXPECT_NEAR(q.x, e.x(), 1e-7);
  EXPECT_NEAR(q.y, e.y(), 1e-7);
  EXPECT_NEAR(q.z, e.z(), 1e-7);
  EXPECT_NEAR(q.w, e.w(), 1e-7);
  const double p = double(pi());
  quaternion_from_euler(0.5, p / 2, 0.2, q);
  quaternion_to_euler(q, yaw, pitch, roll);
  EXPECT_NEAR(yaw, 0.3, 1e-3);
  EXPECT_DOUBLE_EQ(pitch, p / 2);
  EXPECT_EQ(roll, 0.0);
}

TEST(Quaternions, SlerpAgainstGlmAndEigen) {
  std::mt19937 rng(5);
  int compared = 0;
  for (int i = 0; i < 3000; ++i) {
    quaternion a = random_unit(rng), b = random_unit(rng), out;
    float t = std::uniform_real_distribution<float>(0, 1)(rng);
    float cosom = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    if (std::fabs(cosom) >= 0.95f) continue;  // there ours is the normalised lerp
    slerp_quaternion(a, b, t, out);
    glm::quat ga(a.w, a.x, a.y, a.z), gb(b.w, b.x, b.y, b.z);
    if (cosom < 0) gb = -gb;  // GLM's mix takes the short way only through slerp()
    glm::quat g = glm::slerp(ga, gb, t);
    Eigen::Quaterniond e = Eigen::Quaterniond(a.w, a.x, a.y, a.z)
                               .slerp(t, Eigen::Quaterniond(b.w, b.x, b.y, b.z));
    ASSERT_NEAR(out.x, g.x, 2e-6f) << i;
    ASSERT_NEAR(out.y, g.y, 2e-6f) << i;
    ASSERT_NEAR(out.z, g.z, 2e-6f) << i;
    ASSERT_NEAR(out.w, g.w, 2e-6f) << i;
    ASSERT_NEAR(out.x, e.x(), 1e-6) << i;
    ASSERT_NEAR(out.w, e.w(), 1e-6) << i;
    ++compared;
  }
  EXPECT_GT(compared, 2500);
}

// The slerp as extended precision alone computes it: every float of the
// faster path must be this one, bit for bit.
void extended_slerp(const quaternion& a, const quaternion& b, float t, quaternion& out) {
  using ld = long double;
  float cosom = float(ld(a.x) * b.x + ld(a.y) * b.y + ld(a.z) * b.z + ld(a.w) * b.w);
  bool negate = cosom < 0;
  if (negate) cosom = -cosom;
  ld wa, wb;
  if (cosom < 0.95f) {
    ld omega = std::acos(ld(cosom));
    wa = std::sin((1 - ld(t)) * omega);
    wb = std::sin(ld(t) * omega);
  } else {
    wa = 1 - ld(t);
    wb = t;
  }
  if (negate) wb = -wb;
  quaternion r{float(a.x * wa + b.x * wb), float(a.y * wa + b.y * wb), float(a.z * wa + b.z * wb),
               float(a.w * wa + b.w * wb)};
  float length = float(std::sqrt(ld(r.x) * r.x + ld(r.y) * r.y + ld(r.z) * r.z + ld(r.w) * r.w));
  if (!(length > 0) || !std::isfinite(length)) {
    out = {0, 0, 0, 1};
    return;
  }
  ld inverse = 1.0L / length;
  out = {float(r.x * inverse), float(r.y * inverse), float(r.z * inverse), float(r.w * inverse)};
}

std::array<uint32_t, 4> bits_of(const quaternion& q) {
  return std::bit_cast<std::array<uint32_t, 4>>(q);
}

// The product as extended precision alone computes it, then snapped.
quaternion extended_product(const quaternion& a, const quaternion& b) {
  using ld = long double;
  quaternion r{
      float(ld(a.w) * b.x + ld(a.x) * b.w + ld(a.y) * b.z - ld(a.z) * b.y),
      float(ld(a.w) * b.y - ld(a.x) * b.z + ld(a.y) * b.w + ld(a.z) * b.x),
      float(ld(a.w) * b.z + ld(a.x) * b.y - ld(a.y) * b.x + ld(a.z) * b.w),
      float(ld(a.w) * b.w - ld(a.x) * b.x - ld(a.y) * b.y - ld(a.z) * b.z),
  };
  for (float* v : {&r.x, &r.y, &r.z, &r.w}) snap_to_half(*v);
  return r;
}

TEST(Quaternions, ProductsKeepTheExtendedBitsOnEveryRange) {
  quaternion_detail::quaternion_product paths[3];
  int path_count = quaternion_detail::quaternion_products_here(paths);
  std::mt19937 g(231);
  std::uniform_int_distribution<int> kind(0, 9), exponent(-140, 120), small(-16, 16);
  std::uniform_real_distribution<float> mantissa(1, 2);
  std::uniform_int_distribution<int> spread(0, 70);
  for (int i = 0; i < 1000000; ++i) {
    int mode = i % 6;
    auto entry = [&]() -> float {
      int k = kind(g);
      if (k == 0) return g() % 2 ? 0.0f : -0.0f;
      // Small odd numbers far apart in scale: sums just off a tie, which
      // double sums lose and extended ones keep.
      if (mode == 5) return std::ldexp(float(2 * (g() % 3) + 1) * (g() % 2 ? 1 : -1), -spread(g));
      if (mode == 4 && k == 1) return g() % 2 ? -INFINITY : NAN;
      if (mode == 1) return std::ldexp(float(small(g)), -int(g() % 12));  // ties
      float m = mantissa(g) * (g() % 2 ? 1 : -1);
      return mode == 2 ? std::ldexp(m, exponent(g)) : m;
    };
    quaternion a{entry(), entry(), entry(), entry()}, b{entry(), entry(), entry(), entry()};
    if (mode == 3) a = random_unit(g), b = random_unit(g);
    quaternion got;
    quaternion_multiply(a, b, got);
    ASSERT_EQ(bits_of(got), bits_of(extended_product(a, b))) << i;
    for (int p = 1; p < path_count; ++p) {
      paths[p](a, b, got);
      ASSERT_EQ(bits_of(got), bits_of(extended_product(a, b))) << i << " path " << p;
    }
    if (i % 8 == 0) {
      // Turns about one axis: components whose products are all zero.
      int axis = int(g() % 3);
      quaternion c{0, 0, 0, a.w}, d{0, 0, 0, b.w};
      (&c.x)[axis] = a.x, (&d.x)[axis] = b.y;
      for (int p = 0; p < path_count; ++p) {
        quaternion e = c;
        paths[p](e, d, e);
        ASSERT_EQ(bits_of(e), bits_of(extended_product(c, d))) << i << " path " << p;
      }
    }
  }
}

// a.y b.z and a.z b.y equal and large, so they cancel in x: the extended
// path adds the first to a.w b.x + a.x b.w and rounds it off there (64
// bits), and its x is often not the exact sum's float. Every path must see
// that and give the extended bits, in place too.
TEST(Quaternions, ProductsWithALargeCancellingPairKeepTheExtendedBits) {
  quaternion_detail::quaternion_product paths[3];
  int path_count = quaternion_detail::quaternion_products_here(paths);
  std::mt19937 g(531);
  std::uniform_real_distribution<float> unit(-1, 1), mantissa(1, 2);
  std::uniform_int_distribution<int> scale(8, 26);
  int off_exact = 0;  // cases whose extended x is not the exact sum's float
  for (int i = 0; i < 200000; ++i) {
    float large = std::ldexp(mantissa(g), scale(g)) * (g() % 2 ? 1 : -1);
    float other = std::ldexp(mantissa(g), scale(g));
    quaternion a{unit(g), large, large, unit(g)}, b{unit(g), other, other, unit(g)};
    quaternion want = extended_product(a, b);
    double exact_x = double(a.w) * b.x + double(a.x) * b.w;
    off_exact += want.x != float(exact_x);
    for (int p = 0; p < path_count; ++p) {
      quaternion got = a;
      paths[p](got, b, got);
      ASSERT_EQ(bits_of(got), bits_of(want)) << i << " path " << p;
    }
  }
  EXPECT_GT(off_exact, 1000);
}

TEST(Quaternions, SlerpKeepsTheExtendedBits) {
  quaternion_detail::slerp_function paths[2];
  int path_count = quaternion_detail::slerps_here(paths);
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> unit(0, 1), wide(-2, 3), tiny(-1e-6f, 1e-6f);
  std::uniform_int_distribution<int> pick(0, 10);
  const float odd_t[] = {0.0f, -0.0f, 1.0f, 0.5f, 1e-30f, -1e-30f, 1.0f - 0x1p-24f, 3.0f,
                         -2.0f, 3.5f, -7.0f, 1e30f, std::nanf(""), INFINITY};
  auto nearby = [&](const quaternion& q, float spread) {
    std::uniform_real_distribution<float> d(-spread, spread);
    quaternion r{q.x + d(rng), q.y + d(rng), q.z + d(rng), q.w + d(rng)};
    normalize_quaternion(r);
    return r;
  };
  auto axis_turn = [&](int axis) {
    float angle = wide(rng) * 3;
    quaternion q{0, 0, 0, std::cos(angle)};
    (&q.x)[axis] = std::sin(angle);
    return q;
  };
  for (int i = 0; i < 1000000; ++i) {
    quaternion a = random_unit(rng), b = random_unit(rng);
    float t = i % 7 == 0 ? odd_t[(i / 7) % std::size(odd_t)] : i % 3 ? unit(rng) : wide(rng);
    switch (pick(rng)) {
      case 0: b = nearby(a, 0.05f); break;  // around the 0.95 switch
      case 1: b = nearby(a, 1e-4f); break;
      case 2: a = axis_turn(i % 3), b = axis_turn(i % 3); break;  // zero components
      case 3: b = {-a.x, -a.y, -a.z, -a.w}; break;
      case 4: a = {a.x * 40, a.y * 40, a.z * 40, a.w * 40}, b.x = 0; break;  // not unit
      case 5: b = {a.x + tiny(rng), a.y, a.z, -a.w}; break;
      case 6: {
        // The straight path with sums just off a tie: small odd numbers far
        // apart in scale, t a power of two.
        auto odd = [&] {
          return std::ldexp(float(2 * (rng() % 3) + 1) * (rng() % 2 ? 1 : -1), -int(rng() % 50));
        };
        a = {odd(), odd(), odd(), 4}, b = {odd(), odd(), odd(), 4};
        t = std::ldexp(1.0f, -int(rng() % 40));
        if (rng() % 2) t = 1 - t;
        break;
      }
      default: break;
    }
    quaternion got, want;
    slerp_quaternion(a, b, t, got);
    extended_slerp(a, b, t, want);
    ASSERT_EQ(bits_of(got), bits_of(want))
        << i << " t " << t << " a " << a.x << " " << a.y << " " << a.z << " " << a.w << " b "
        << b.x << " " << b.y << " " << b.z << " " << b.w;
    for (int p = 1; p < path_count; ++p) {
      paths[p](a, b, t, got);
      ASSERT_EQ(bits_of(got), bits_of(want)) << i << " path " << p;
    }
  }
  // Zero and non-finite quaternions.
  const quaternion odd[] = {{0, 0, 0, 0}, {NAN, 0, 0, 1}, {INFINITY, 0, 0, 1}, {0, -0.0f, 0, 1},
                            {1e-30f, 0, 0, 0}, {3e38f, 3e38f, 0, 0}};
  for (const quaternion& a : odd) {
    for (const quaternion& b : odd) {
      for (float t : odd_t) {
        quaternion want;
        extended_slerp(a, b, t, want);
        for (int p = 0; p < path_count; ++p) {
          quaternion got;
          paths[p](a, b, t, got);
          EXPECT_EQ(bits_of(got), bits_of(want)) << p;
        }
      }
    }
  }
  // Normalised components below the least normal float, some on a tie
  // that the extended reciprocal and product break upwards (75 x 2^-149
  // over 30 gives 3 x 2^-149, the float division 2 x 2^-149).
  for (int k = 1; k < 200; k += 2) {
    for (int m : {1, 3, 5, 6, 10, 12, 30}) {
      for (int shift = 0; shift < 30; shift += 3) {
        const quaternion a{std::ldexp(float(k), -149 + shift), float(m), 0, 0};
        const quaternion b{std::ldexp(float(k), -149 + shift), 0, float(m), 0};
        for (float t : {0.0f, 1.0f, 0.25f}) {
          for (const quaternion& to : {a, b}) {
            quaternion want;
            extended_slerp(a, to, t, want);
            for (int p = 0; p < path_count; ++p) {
              quaternion got;
              paths[p](a, to, t, got);
              ASSERT_EQ(bits_of(got), bits_of(want)) << k << " " << m << " " << shift << " " << p;
            }
          }
        }
      }
    }
  }
}

// The fast path's sines against the extended ones over the whole range its
// callers give it: the slerp's margin counts on 2^-48 (the bit-for-bit
// test above cannot see an error just past it).
TEST(Quaternions, SlerpSinesStayWithinTheirBound) {
  double probe_x, probe_y;
  if (!quaternion_detail::slerp_sines(0, 0, probe_x, probe_y)) GTEST_SKIP() << "no wide path";
  const double limit = 3 * 3.141592653589793 / 2;
  std::mt19937_64 rng(48);
  std::uniform_real_distribution<double> d(-limit, limit);
  long double worst = 0;
  for (int i = 0; i < 2000000; ++i) {
    double x = i < 2001 ? limit * (i - 1000) / 1000 : d(rng), y = -x / 3;
    if (i % 5 == 0) x = std::nextafter(3.141592653589793 / 2, i % 10 ? 0.0 : 4.0);
    double sx, sy;
    ASSERT_TRUE(quaternion_detail::slerp_sines(x, y, sx, sy));
    worst = std::max({worst, std::fabs(sx - std::sin((long double)x)),
                      std::fabs(sy - std::sin((long double)y))});
  }
  EXPECT_LE(worst, 0x1p-48L);
}

TEST(Quaternions, SlerpArcCosineStaysWithinItsBound) {
  double probe;
  if (!quaternion_detail::slerp_arc_cosine(0, probe)) GTEST_SKIP() << "no wide path";
  std::mt19937_64 rng(50);
  std::uniform_real_distribution<double> d(0, 0.95);
  long double worst = 0;
  for (int i = 0; i < 2000000; ++i) {
    double c = i < 1901 ? 0.95 * i / 1900 : d(rng);
    if (i % 7 == 0) c = std::nextafter(0.5, i % 14 ? 0.0 : 1.0);
    if (i == 1) c = double(0.95f);
    double got;
    ASSERT_TRUE(quaternion_detail::slerp_arc_cosine(c, got));
    worst = std::max(worst, std::fabs(got - std::acos((long double)c)));
  }
  EXPECT_LE(worst, 0x1p-50L);
}

TEST(Quaternions, SlerpWithTheNegatedQuaternionStays) {
  quaternion a{0.1f, 0.7f, -0.1f, 0.7f};
  normalize_quaternion(a);
  quaternion minus{-a.x, -a.y, -a.z, -a.w};
  for (float t : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f}) {
    quaternion out;
    slerp_quaternion(a, minus, t, out);
    EXPECT_NEAR(out.x, a.x, 1e-7) << t;
    EXPECT_NEAR(out.y, a.y, 1e-7) << t;
    EXPECT_NEAR(out.w, a.w, 1e-7) << t;
  }
  quaternion id{0, 0, 0, 1}, out;
  slerp_quaternion(id, {0, 0, 0, -1}, 0.3f, out);
  EXPECT_EQ(out.w, 1.0f);
  EXPECT_EQ(out.x, 0.0f);
}

TEST(Quaternions, ZeroQuaternionNormalisesToIdentity) {
  quaternion q{0, 0, 0, 0};
  normalize_quaternion(q);
  EXPECT_EQ(q.w, 1.0f);
  quaternion c;
  quaternion_conjugate({1, 2, 3, 4}, c);
  EXPECT_EQ(c.x, -1.0f);
  EXPECT_EQ(c.w, 4.0f);
}

TEST(Quaternions, StarQuadAndMatrixAxes) {
  uint8_t quad[STAR_QUAD_SIZE];
  for (int i = 0; i < STAR_QUAD_SIZE; ++i) quad[i] = uint8_t(i * 7);
  for (int v = 0; v < 6; ++v) {
    float p[3] = {float(v), 100.0f - v, 0.5f * v};
    std::memcpy(quad + v * STAR_VERTEX_SIZE, p, sizeof p);
  }
  uint8_t same[STAR_QUAD_SIZE];
  std::memcpy(same, quad, sizeof quad);
  orient_star_quad(0, 0, quad);
  EXPECT_EQ(0, std::memcmp(same, quad, sizeof quad));
  // A quarter turn of azimuth moves (0, 0, 1) onto the x axis; the rest of
  // each vertex is left alone.
  float p[3] = {0, 0, 1};
  std::memcpy(quad, p, sizeof p);
  orient_star_quad(0, float(pi() / 2), quad);
  std::memcpy(p, quad, sizeof p);
  EXPECT_NEAR(std::fabs(p[0]), 1.0f, 1e-6);
  EXPECT_NEAR(p[2], 0.0f, 1e-6);
  EXPECT_EQ(0, std::memcmp(same + 12, quad + 12, STAR_VERTEX_SIZE - 12));

  matrix3 m;
  quaternion q;
  quaternion_from_euler(0.3, -0.7, 1.1, q);
  quaternion_to_matrix(q, m);
  matrix3 t = m;
  transpose_matrix3(t, t);  // in place: a transpose, not a half swap
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(t.m[i][j], m.m[j][i]);
  }
  matrix3 product;
  matrix3_multiply(t, m, product);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(product.m[i][j], i == j ? 1.0f : 0.0f, 1e-6);
  }
}

}  // namespace

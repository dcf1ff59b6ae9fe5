// Vector and matrix operations: their own edge cases, and the products
// against Eigen (computed in long double on row vectors: the same bits) and
// GLM (float, column vectors: within a few units of the last place).
#include "scene/vector_math.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <limits>
#include <random>

namespace {

using row4 = Eigen::Matrix<long double, 4, 4, Eigen::RowMajor>;
using row3 = Eigen::Matrix<long double, 3, 3, Eigen::RowMajor>;

std::mt19937 rng(31);
float random_float() { return std::uniform_real_distribution<float>(-100, 100)(rng); }

matrix4 random_matrix4() {
  matrix4 m;
  for (auto& r : m.m) {
    for (float& v : r) v = random_float();
  }
  return m;
}
matrix3 random_matrix3() {
  matrix3 m;
  for (auto& r : m.m) {
    for (float& v : r) v = random_float();
  }
  return m;
}

row4 eigen_of(const matrix4& m) {
  row4 e;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) e(i, j) = m.m[i][j];
  }
  return e;
}
row3 eigen_of(const matrix3& m) {
  row3 e;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) e(i, j) = m.m[i][j];
  }
  return e;
}

TEST(VectorMath, SubtractIsFirstMinusSecond) {
  vector3 out;
  vector_subtract({5, 0, 0}, {2, 0, 0}, out);
  EXPECT_EQ(out.x, 3.0f);
  out = {0, 0, 42};
  subtract_vector_xy({5, 7, 1}, {1, 2, 3}, out);
  EXPECT_EQ(out.x, 4.0f);
  EXPECT_EQ(out.y, 5.0f);
  EXPECT_EQ(out.z, 42.0f);  // left as it was
}

TEST(VectorMath, Matrix4ProductMatchesEigenBitForBitAndGlmClosely) {
  for (int round = 0; round < 500; ++round) {
    matrix4 a = random_matrix4(), b = random_matrix4(), out;
    matrix4_multiply(a, b, out);
    row4 e = eigen_of(a) * eigen_of(b);
    // GLM is column-major with column vectors: our row-major A x B is its B * A.
    glm::mat4 g = glm::make_mat4(&b.m[0][0]) * glm::make_mat4(&a.m[0][0]);
    const float* gp = glm::value_ptr(g);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        ASSERT_EQ(out.m[i][j], float(e(i, j))) << i << j;
        // GLM sums in float: within a few roundings of the terms' size.
        double size = 0;
        for (int k = 0; k < 4; ++k) size += std::fabs(double(a.m[i][k]) * b.m[k][j]);
        ASSERT_NEAR(out.m[i][j], gp[4 * i + j], size * 4e-7) << i << j;
      }
    }
    // In place: the product lands in A without corrupting the sums.
    matrix4 in_place = a;
    matrix4_multiply(in_place, b, in_place);
    ASSERT_EQ(0, std::memcmp(&in_place, &out, sizeof out));
    in_place = b;
    matrix4_multiply(a, in_place, in_place);
    ASSERT_EQ(0, std::memcmp(&in_place, &out, sizeof out));
  }
}

// Each entry as extended precision alone sums it, k = 0 to 3.
matrix4 extended_product(const matrix4& a, const matrix4& b) {
  using ld = long double;
  matrix4 r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r.m[i][j] = float(ld(a.m[i][0]) * b.m[0][j] + ld(a.m[i][1]) * b.m[1][j] +
                        ld(a.m[i][2]) * b.m[2][j] + ld(a.m[i][3]) * b.m[3][j]);
    }
  }
  return r;
}

// Whatever path the processor takes, every float is the extended sum's:
// magnitudes from 2^-140 to 2^120, signed zeros, cancelling rows, ties,
// infinities and NaNs.
TEST(VectorMath, Matrix4ProductKeepsTheExtendedBitsOnEveryRange) {
  vector_math_detail::matrix4_product paths[4];
  int path_count = vector_math_detail::matrix4_products_here(paths);
  std::mt19937 g(131);
  std::uniform_int_distribution<int> kind(0, 15), exponent(-140, 120), small(-40, 40);
  std::uniform_real_distribution<float> mantissa(1, 2);
  auto entry = [&](int mode) -> float {
    int k = kind(g);
    if (k == 0) return g() % 2 ? 0.0f : -0.0f;
    if (mode == 1 && k == 1) return g() % 2 ? INFINITY : NAN;
    float m = mantissa(g) * (g() % 2 ? 1 : -1);
    if (mode == 2) return std::ldexp(float(small(g)), -int(g() % 30));  // ties
    return mode == 3 ? std::ldexp(m, exponent(g)) : m * 100;
  };
  for (int round = 0; round < 400000; ++round) {
    int mode = round % 4 == 0 ? 3 : round % 4 == 1 ? 2 : round % 97 == 0 ? 1 : 0;
    matrix4 a, b, out;
    for (auto* m : {&a, &b}) {
      for (auto& r : m->m) {
        for (float& v : r) v = entry(mode);
      }
    }
    if (round % 5 == 0) {
      // Rows of a that cancel against b: x b0 - x b1 with b1 = b0 (+ a little).
      for (int j = 0; j < 4; ++j) b.m[1][j] = b.m[0][j] * (g() % 2 ? 1.0f : 1.0f + 0x1p-23f);
      for (auto& r : a.m) r[1] = -r[0];
    }
    matrix4_multiply(a, b, out);
    matrix4 want = extended_product(a, b);
    ASSERT_EQ(0, std::memcmp(&out, &want, sizeof out)) << round;
    // A row times the matrix is that row of the product.
    const vector4 row{a.m[round % 4][0], a.m[round % 4][1], a.m[round % 4][2], a.m[round % 4][3]};
    vector4 row_out;
    multiply_vec4_by_matrix(row, b, row_out);
    ASSERT_EQ(0, std::memcmp(&row_out, want.m[round % 4], sizeof row_out)) << round;
    for (int p = 1; p < path_count; ++p) {
      paths[p](a, b, out);
      ASSERT_EQ(0, std::memcmp(&out, &want, sizeof out)) << round << " path " << p;
    }
  }
}

// Entries whose third and fourth terms are equal, large and of opposite
// signs: the extended sum rounds the small first two off at the third
// (64 bits) and often ends away from the exact sum's float. Every path
// must give the extended bits.
TEST(VectorMath, Matrix4ProductWithALargeCancellingPairKeepsTheExtendedBits) {
  vector_math_detail::matrix4_product paths[4];
  int path_count = vector_math_detail::matrix4_products_here(paths);
  std::mt19937 g(231);
  std::uniform_real_distribution<float> unit(-1, 1), mantissa(1, 2);
  std::uniform_int_distribution<int> scale(8, 26);
  int off_exact = 0;  // entries whose extended value is not the exact sum's float
  for (int round = 0; round < 100000; ++round) {
    matrix4 a, b;
    for (int i = 0; i < 4; ++i) {
      a.m[i][0] = unit(g), a.m[i][1] = unit(g);
      a.m[i][2] = std::ldexp(mantissa(g), scale(g)) * (g() % 2 ? 1 : -1);
      a.m[i][3] = -a.m[i][2];
      b.m[0][i] = unit(g), b.m[1][i] = unit(g);
      b.m[2][i] = b.m[3][i] = std::ldexp(mantissa(g), scale(g));
    }
    matrix4 want = extended_product(a, b);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        double exact = double(a.m[i][0]) * b.m[0][j] + double(a.m[i][1]) * b.m[1][j];
        off_exact += want.m[i][j] != float(exact);
      }
    }
    for (int p = 0; p < path_count; ++p) {
      matrix4 out = b;
      paths[p](a, out, out);
      ASSERT_EQ(0, std::memcmp(&out, &want, sizeof out)) << round << " path " << p;
    }
  }
  EXPECT_GT(off_exact, 10000);
}

// Rigid and projection matrices (zero columns, a 1 in the corner) on every
// path of this processor, with the output one of the inputs: the extended
// bits, and the same bits from each path.
TEST(VectorMath, Matrix4ProductOfRigidMatricesOnEveryPath) {
  vector_math_detail::matrix4_product paths[4];
  int path_count = vector_math_detail::matrix4_products_here(paths);
  std::mt19937 g(431);
  std::uniform_real_distribution<float> unit(-1, 1), far(-2e6f, 2e6f);
  auto rigid = [&] {
    matrix4 m{};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m.m[i][j] = unit(g);
    }
    m.m[3][0] = far(g), m.m[3][1] = far(g), m.m[3][2] = far(g), m.m[3][3] = 1;
    if (g() % 4 == 0) m.m[0][1] = -0.0f, m.m[1][0] = 0.0f;  // signed zeros in the rotation
    return m;
  };
  for (int round = 0; round < 200000; ++round) {
    matrix4 a = rigid(), b = rigid();
    if (round % 3 == 0) {  // a perspective projection: w from z
      b = {};
      b.m[0][0] = unit(g), b.m[1][1] = unit(g), b.m[2][2] = 1.0001f, b.m[2][3] = 1;
      b.m[3][2] = -0.625f;
    }
    matrix4 want = extended_product(a, b);
    for (int p = 0; p < path_count; ++p) {
      matrix4 out = a;
      paths[p](out, b, out);
      ASSERT_EQ(0, std::memcmp(&out, &want, sizeof out)) << round << " path " << p;
    }
  }
}

// Length and normalisation as extended precision alone computes them.
float extended_length(const vector3& v) {
  long double d = (long double)(v.x) * v.x + (long double)(v.y) * v.y + (long double)(v.z) * v.z;
  return float(std::sqrt(double(d)));
}

TEST(VectorMath, LengthAndNormaliseKeepTheExtendedBits) {
  std::mt19937 g(331);
  std::uniform_int_distribution<int> kind(0, 11), exponent(-149, 127), small(-64, 64);
  std::uniform_real_distribution<float> mantissa(1, 2);
  for (int i = 0; i < 2000000; ++i) {
    int mode = i % 4;
    auto entry = [&]() -> float {
      int k = kind(g);
      if (k == 0) return g() % 2 ? 0.0f : -0.0f;
      if (mode == 3 && k == 1) return g() % 3 == 0 ? NAN : g() % 2 ? INFINITY : -INFINITY;
      if (mode == 1) return float(small(g));  // integer lengths, exact roots
      float m = mantissa(g) * (g() % 2 ? 1 : -1);
      return mode == 2 ? std::ldexp(m, exponent(g)) : m * 1000;
    };
    vector3 v{entry(), entry(), entry()};
    float length = vector_length(v), want = extended_length(v);
    ASSERT_EQ(std::bit_cast<uint32_t>(length), std::bit_cast<uint32_t>(want)) << i;
    vector3 n = v;
    vector_normalize(n);
    long double inverse = 1.0L / want;
    vector3 m{float(v.x * inverse), float(v.y * inverse), float(v.z * inverse)};
    ASSERT_EQ(0, std::memcmp(&n, &m, sizeof n)) << i;
    // Normalised only when its length is above 0 (a NaN length keeps it).
    vector3 kept = v;
    vector_normalize_nonzero(kept);
    vector3 expected = want > 0 ? m : v;
    ASSERT_EQ(0, std::memcmp(&kept, &expected, sizeof kept)) << i;
  }
}

// Sums, differences and cross products run in float and double; each must
// give the extended forms' bits: signed zeros, NaN payloads, overflow,
// subnormals, cross terms on a tie.
TEST(VectorMath, AddSubtractAndCrossKeepTheExtendedBits) {
  using ld = long double;
  std::mt19937 g(431);
  std::uniform_int_distribution<int> kind(0, 15), exponent(-149, 127);
  std::uniform_real_distribution<float> mantissa(1, 2);
  const float odd[] = {INFINITY, -INFINITY, NAN, -NAN, std::nanf("7"), 1e-45f, -1e-45f, 3.4e38f};
  auto entry = [&]() -> float {
    int k = kind(g);
    if (k == 0) return g() % 2 ? 0.0f : -0.0f;
    if (k == 1) return odd[g() % std::size(odd)];
    if (k == 2) return std::bit_cast<float>(uint32_t(g()));
    if (k < 7) return std::ldexp(float(int(g() % 2001) - 1000), -int(g() % 12));  // ties
    float m = mantissa(g) * (g() % 2 ? 1 : -1);
    return k < 10 ? std::ldexp(m, exponent(g)) : m * 1000;
  };
  // Bits equal, or both NaN: the compiler narrows an extended sum of two
  // floats to the float sum (the same value) and orders its operands
  // freely, so which of two NaN payloads survives is its choice.
  auto bits = [](const vector3& v) {
    std::array<uint32_t, 3> b = std::bit_cast<std::array<uint32_t, 3>>(v);
    for (uint32_t& w : b) {
      if ((w & 0x7FFFFFFF) > 0x7F800000) w = 0x7FC00000;
    }
    return b;
  };
  auto f = [](ld v) { return float(v); };
  for (int i = 0; i < 2000000; ++i) {
    vector3 a{entry(), entry(), entry()}, b{entry(), entry(), entry()}, got;
    vector_add(a, b, got);
    vector3 want{f(ld(a.x) + b.x), f(ld(a.y) + b.y), f(ld(a.z) + b.z)};
    ASSERT_EQ(bits(got), bits(want)) << i;
    vector_subtract(a, b, got);
    want = {f(ld(a.x) - b.x), f(ld(a.y) - b.y), f(ld(a.z) - b.z)};
    ASSERT_EQ(bits(got), bits(want)) << i;
    vector_cross(a, b, got);
    want = {f(ld(a.y) * b.z - ld(a.z) * b.y), f(ld(a.z) * b.x - ld(a.x) * b.z),
            f(ld(a.x) * b.y - ld(a.y) * b.x)};
    ASSERT_EQ(bits(got), bits(want)) << i;
  }
}

TEST(VectorMath, SumsNearARoundingBoundaryRoundAsExtendedPrecision) {
  // 1 + 2^-24 + 2^-60: a double sum loses the last term and would round to
  // 1 (a tie, to even); the extended sum keeps it and rounds up.
  matrix4 a{}, b{}, out;
  a.m[0][0] = 1, a.m[0][1] = 0x1p-24f, a.m[0][2] = 0x1p-60f;
  b.m[0][0] = b.m[1][0] = b.m[2][0] = 1;
  matrix4_multiply(a, b, out);
  EXPECT_EQ(out.m[0][0], 1.0f + 0x1p-23f);
  matrix3 c{}, d{}, out3;
  c.m[1][0] = 1, c.m[1][1] = 0x1p-24f, c.m[1][2] = -0x1p-60f;  // just below the tie: down
  d.m[0][2] = d.m[1][2] = d.m[2][2] = 1;
  matrix3_multiply(c, d, out3);
  EXPECT_EQ(out3.m[1][2], 1.0f);
  vector3 v;
  vector_transform3({1, 0x1p-24f, 0x1p-60f}, d, v);
  EXPECT_EQ(v.z, 1.0f + 0x1p-23f);
  // Many small integers and halves: ties everywhere, all as Eigen's long double.
  std::mt19937 ties(8);
  for (int round = 0; round < 2000; ++round) {
    matrix4 x, y, z;
    for (auto* m : {&x, &y}) {
      for (auto& r : m->m) {
        for (float& e : r) e = float(int(ties() % 64) - 32) * (ties() % 2 ? 0.5f : 0x1p-12f) + (ties() % 3 ? 0 : 0x1p-20f);
      }
    }
    matrix4_multiply(x, y, z);
    row4 e = eigen_of(x) * eigen_of(y);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) ASSERT_EQ(z.m[i][j], float(e(i, j))) << round;
    }
  }
}

TEST(VectorMath, Matrix3AndVectorProductsMatchEigen) {
  for (int round = 0; round < 500; ++round) {
    matrix3 a = random_matrix3(), b = random_matrix3(), out;
    matrix3_multiply(a, b, out);
    row3 e = eigen_of(a) * eigen_of(b);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) ASSERT_EQ(out.m[i][j], float(e(i, j)));
    }
    matrix3_multiply(a, b, a);
    ASSERT_EQ(0, std::memcmp(&a, &out, sizeof out));

    vector3 v{random_float(), random_float(), random_float()}, vo;
    vector_transform3(v, b, vo);
    Eigen::Matrix<long double, 1, 3> ev(v.x, v.y, v.z);
    Eigen::Matrix<long double, 1, 3> er = ev * eigen_of(b);
    EXPECT_EQ(vo.x, float(er(0)));
    EXPECT_EQ(vo.z, float(er(2)));
    transform_by_basis(b, v, vo);
    Eigen::Matrix<long double, 3, 1> eb = eigen_of(b) * ev.transpose();
    EXPECT_EQ(vo.y, float(eb(1)));

    matrix4 m = random_matrix4();
    vector4 w{random_float(), random_float(), random_float(), random_float()}, wo;
    multiply_vec4_by_matrix(w, m, wo);
    glm::vec4 gw = glm::make_mat4(&m.m[0][0]) * glm::vec4(w.x, w.y, w.z, w.w);
    EXPECT_NEAR(wo.w, gw.w, 4e-7 * (std::fabs(w.x) + std::fabs(w.y) + std::fabs(w.z) + std::fabs(w.w)) * 100);
    EXPECT_NEAR(matrix3_determinant(b), eigen_of(b).determinant(),
                std::fabs(eigen_of(b).determinant()) * 1e-15L + 1e-9L);
  }
}

TEST(VectorMath, InversesAgainstEigen) {
  for (int round = 0; round < 200; ++round) {
    matrix4 m = random_matrix4(), inv;
    matrix4_inverse(m, inv);
    row4 e = eigen_of(m).inverse();
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        ASSERT_NEAR(inv.m[i][j], double(e(i, j)), std::fabs(double(e(i, j))) * 1e-5 + 1e-7);
      }
    }
    matrix3 n = random_matrix3(), inv3;
    matrix3_inverse(n, inv3);
    row3 e3 = eigen_of(n).inverse();
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        ASSERT_NEAR(inv3.m[i][j], double(e3(i, j)), std::fabs(double(e3(i, j))) * 1e-5 + 1e-7);
      }
    }
  }
}

TEST(VectorMath, RigidTransformsRoundTrip) {
  // A rotation about y by 0.7 rad and one about x by 0.3 rad.
  float c = std::cos(0.7f), s = std::sin(0.7f);
  rigid_transform t{{10, -20, 30}, {{{c, 0, -s}, {0, 1, 0}, {s, 0, c}}}};
  float c2 = std::cos(0.3f), s2 = std::sin(0.3f);
  rigid_transform u{{1, 2, 3}, {{{1, 0, 0}, {0, c2, s2}, {0, -s2, c2}}}};
  vector3 p{5, 6, 7}, w, back;
  transform_point_from_frame(p, t, w);
  transform_point_to_frame(w, t, back);
  EXPECT_NEAR(back.x, 5, 1e-5);
  EXPECT_NEAR(back.y, 6, 1e-5);
  EXPECT_NEAR(back.z, 7, 1e-5);
  // t inside u maps p as u(t(p)); composing in place gives the same.
  rigid_transform tu, in_place = t;
  compose_rigid_transforms(t, u, tu);
  compose_rigid_transforms(in_place, u, in_place);
  EXPECT_EQ(0, std::memcmp(&tu, &in_place, sizeof tu));
  vector3 direct, stepwise;
  transform_point_from_frame(p, tu, direct);
  transform_point_from_frame(w, u, stepwise);
  EXPECT_NEAR(direct.x, stepwise.x, 1e-4);
  EXPECT_NEAR(direct.z, stepwise.z, 1e-4);
}

TEST(VectorMath, FrustumPlanesOfAnOrthographicBox) {
  // Row-vector orthographic projection of x, y in [-1, 1] and depth 0..10 to 0..1.
  matrix4 view{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  matrix4 proj{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0.1f, 0}, {0, 0, 0, 1}}};
  frustum_planes planes;
  extract_frustum_planes(view, proj, planes);
  const float expected[6][4] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, -1, 0, 1},
                                {0, 1, 0, 1},  {0, 0, 1, 0},  {0, 0, -1, 10}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(planes.plane[i].x, expected[i][0]) << i;
    EXPECT_FLOAT_EQ(planes.plane[i].y, expected[i][1]) << i;
    EXPECT_FLOAT_EQ(planes.plane[i].z, expected[i][2]) << i;
    EXPECT_FLOAT_EQ(planes.plane[i].w, expected[i][3]) << i;
  }
}

TEST(VectorMath, LineIntersection) {
  vector2 out{7, 7};
  const float a[4] = {0, 0, 10, 0}, parallel[4] = {0, 1, 10, 1}, cross_[4] = {5, -5, 5, 5};
  EXPECT_FALSE(line_intersection_2d(a, parallel, out));
  EXPECT_EQ(out.x, 0.0f);
  EXPECT_EQ(out.y, 0.0f);
  ASSERT_TRUE(line_intersection_2d(a, cross_, out));
  EXPECT_FLOAT_EQ(out.x, 5);
  EXPECT_FLOAT_EQ(out.y, 0);
}

TEST(VectorMath, AngleHelpers) {
  const double p = double(pi());
  EXPECT_EQ(radians_to_degrees_signed(float(-p / 2)), -90);
  EXPECT_EQ(radians_to_degrees_signed(float(3 * p / 2)), -90);
  EXPECT_EQ(radians_to_degrees_signed(float(p)), 180);
  EXPECT_EQ(radians_to_degrees_signed(float(-p)), 180);
  EXPECT_EQ(radians_to_degrees_signed(-66.0f), 179);  // -3781 degrees: stays in range
  EXPECT_EQ(radians_to_degrees_signed(std::nanf("")), 0);
  EXPECT_EQ(radians_to_degrees_signed(1e30f), 127);  // saturated, no overflow

  EXPECT_EQ(sin_reduced(3 * p / 4), float(std::sin(p / 4)));
  EXPECT_EQ(sin_reduced(p / 4 + 20 * p), sin_reduced(p / 4));
  EXPECT_EQ(cos_reduced(0), 1.0f);
  EXPECT_TRUE(std::isnan(sin_reduced(std::numeric_limits<double>::infinity())));
  EXPECT_TRUE(std::isnan(sin_reduced(std::nan(""))));
  // No endless loop: huge angles reduce by the remainder over the double 2 pi.
  EXPECT_NEAR(sin_reduced(1e300), std::sin(std::remainder(1e300, 2 * p)), 1e-6);
  EXPECT_NEAR(arc_sine(0.5), p / 6, 1e-15);

  float v = 0.2f;
  wrap_to_nearest_unit(v, 5.0f);
  EXPECT_FLOAT_EQ(v, 5.2f);
  v = 2.5f;
  wrap_to_nearest_unit(v, 2.0f);
  EXPECT_EQ(v, 2.5f);  // exactly 0.5 away stays
  v = std::numeric_limits<float>::infinity();
  wrap_to_nearest_unit(v, 0);  // refused, no endless loop
  EXPECT_TRUE(std::isinf(v));
  v = 0.25f;
  wrap_to_nearest_unit(v, 1e6f);
  EXPECT_EQ(v, 1e6f + 0.25f);

  float h = 0.49999997f;
  snap_to_half(h);
  EXPECT_EQ(h, 0.5f);
  h = -0.49999997f;
  snap_to_half(h);
  EXPECT_EQ(h, -0.5f);
}

TEST(VectorMath, RandomPointBetween) {
  vector3 a{1, 2, 3}, out;
  random_point_between(a, a, out);
  EXPECT_EQ(0, std::memcmp(&a, &out, sizeof a));
  vector3 b{1, 12, 103};
  for (int i = 0; i < 200; ++i) {
    random_point_between(a, b, out);
    ASSERT_EQ(out.x, 1.0f);
    ASSERT_GE(out.y, 2.0f);
    ASSERT_LE(out.y, 12.0f);
    // One r for all components: the point lies on the segment.
    ASSERT_NEAR((out.y - 2) / 10, (out.z - 3) / 100, 1e-5);
  }
  vector2 c{0, 0}, d{1, 1}, o2;
  random_point_between(c, d, o2);
  EXPECT_NEAR(o2.x, o2.y, 1e-6);
}

TEST(VectorMath, SmallHelpers) {
  vector3 o;
  vector_cross({1, 0, 0}, {0, 1, 0}, o);
  EXPECT_EQ(o.z, 1.0f);
  EXPECT_EQ(vector_length({3, 4, 12}), 13.0f);
  vector3 n{0, 3, 4};
  vector_normalize(n);
  EXPECT_FLOAT_EQ(n.y, 0.6f);
  vector_lerp({0, 0, 0}, {10, 20, 30}, 0.25f, o);
  EXPECT_EQ(o.z, 7.5f);
  vector_pair pr{{1, 1, 1}, {2, 2, 2}};
  add_vector_pair(pr, {1, 0, 0}, {0, 0, 1});
  EXPECT_EQ(pr.first.x, 2.0f);
  EXPECT_EQ(pr.second.z, 3.0f);
  EXPECT_EQ(cross2_xy({0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}), 1.0L);
  EXPECT_EQ(cross2_xz({1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0}), 1.0L);
  EXPECT_EQ(cross2_yz({0, 1, 0}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0}), 1.0L);
  vector4 a4{1, 2, 3, 4}, b4;
  scale_vec4(a4, 2, b4);
  subtract_vector4(b4, a4, b4);
  add_vector4(b4, a4, b4);
  EXPECT_EQ(b4.w, 8.0f);
  matrix3 m{{{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}};
  matrix3_scale(m, 0.5f, m);
  EXPECT_EQ(m.m[2][2], 5.0f);
}

}  // namespace

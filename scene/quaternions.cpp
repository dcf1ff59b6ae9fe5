// Quaternion products, conversions, interpolation and the rotation codes.
#include "scene/quaternions.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/float_convert.h"
#include "scene/float_sum.h"
#include "scene/float_sum_wide.h"

namespace {

using ld = long double;

float* component(quaternion& q, int i) { return &q.x + i; }
float component(const quaternion& q, int i) { return (&q.x)[i]; }

// 0.99999994 and its negative become +-1, keeping quarter-turn matrices exact.
void snap_to_one(float& v) {
  if (std::bit_cast<uint32_t>(v) == 0x3F7FFFFFu) {
    v = 1.0f;
  } else if (std::bit_cast<uint32_t>(v) == 0xBF7FFFFFu) {
    v = -1.0f;
  }
}

// The component left out of both codes: the largest magnitude, ties to the
// earlier one in x, y, z, w order. Returns its position 0..3.
int largest_component(const quaternion& q) {
  float ax = std::fabs(q.x), ay = std::fabs(q.y), az = std::fabs(q.z), aw = std::fabs(q.w);
  if (ax >= ay && ax >= az && ax >= aw) return 0;
  if (ay >= az && ay >= aw) return 1;
  if (az >= aw) return 2;
  return 3;
}

// The code's index of a component position: x 1, y 2, z 3, w 0.
uint32_t code_index(int position) { return uint32_t(position + 1) & 3; }
int code_position(uint32_t index) { return int((index + 3) & 3); }

// The extended-precision product of the quietened inputs, then snapped. Out
// of line: the fast paths stay short.
__attribute__((noinline)) void multiply_extended(const quaternion& in_a, const quaternion& in_b,
                                                 quaternion& out) {
  using float_sum_detail::quiet;
  const quaternion a{quiet(in_a.x), quiet(in_a.y), quiet(in_a.z), quiet(in_a.w)};
  const quaternion b{quiet(in_b.x), quiet(in_b.y), quiet(in_b.z), quiet(in_b.w)};
  quaternion r{
      float(ld(a.w) * b.x + ld(a.x) * b.w + ld(a.y) * b.z - ld(a.z) * b.y),
      float(ld(a.w) * b.y - ld(a.x) * b.z + ld(a.y) * b.w + ld(a.z) * b.x),
      float(ld(a.w) * b.z + ld(a.x) * b.y - ld(a.y) * b.x + ld(a.z) * b.w),
      float(ld(a.w) * b.w - ld(a.x) * b.x - ld(a.y) * b.y - ld(a.z) * b.z),
  };
  snap_to_half(r.x);
  snap_to_half(r.y);
  snap_to_half(r.z);
  snap_to_half(r.w);
  out = r;
}

#if defined(__x86_64__)
static_assert(sizeof(quaternion) == 16);

// The four sums in one register, lanes x, y, z, w, in two pairs:
// A = p0 + p1 and B = p2 + p3, p0..p3 the a.w, a.x, a.y, a.z terms of the
// extended path's order. Each of A, B and s = A + B is within 2^-53 of
// itself of its exact value, so s is within 4 x 2^-53 m of the exact sum,
// m = max(|A|, |B|, |p2|); the extended path's partial sums (p0 + p1, then
// + p2, then + p3) add up to about 5 m at most in magnitude, so its sum is
// within about 5 x 2^-64 m. The margin 2^-50 m holds both after the ends'
// own roundings; m = 0 means every sum was exact, zeros' signs as the
// extended path gives them.
struct pairwise_sums {
  __m256d s, a, b, p2;
};

__attribute__((target("avx2,fma"), always_inline)) inline pairwise_sums sum_pairwise(
    const quaternion& a, const quaternion& b) {
  __m256d qa = _mm256_cvtps_pd(_mm_loadu_ps(&a.x)), qb = _mm256_cvtps_pd(_mm_loadu_ps(&b.x));
  // b permuted and signed for the a.x, a.y and a.z terms: in-lane swaps
  // around one swap of the halves.
  __m256d halves = _mm256_permute2f128_pd(qb, qb, 1);
  __m256d bx = _mm256_xor_pd(_mm256_permute_pd(halves, 0x5), _mm256_set_pd(-0.0, 0, -0.0, 0));
  __m256d by = _mm256_xor_pd(halves, _mm256_set_pd(-0.0, -0.0, 0, 0));
  __m256d bz = _mm256_xor_pd(_mm256_permute_pd(qb, 0x5), _mm256_set_pd(-0.0, 0, 0, -0.0));
  pairwise_sums r;
  r.p2 = _mm256_mul_pd(_mm256_permute4x64_pd(qa, 0x55), by);
  r.a = _mm256_fmadd_pd(_mm256_permute4x64_pd(qa, 0x00), bx,
                        _mm256_mul_pd(_mm256_permute4x64_pd(qa, 0xFF), qb));
  r.b = _mm256_fmadd_pd(_mm256_permute4x64_pd(qa, 0xAA), bz, r.p2);
  r.s = _mm256_add_pd(r.a, r.b);
  return r;
}

// snap_to_half on the four lanes (+-0.49999997 is one below +-0.5), stored.
__attribute__((target("avx2,fma"), always_inline)) inline void store_snapped(__m128 result,
                                                                            quaternion& out) {
  __m128i bits = _mm_castps_si128(result);
  __m128i almost = _mm_cmpeq_epi32(_mm_and_si128(bits, _mm_set1_epi32(0x7FFFFFFF)),
                                   _mm_set1_epi32(0x3EFFFFFF));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&out.x), _mm_sub_epi32(bits, almost));
}

__attribute__((target("avx2,fma"))) void multiply_wide(const quaternion& a, const quaternion& b,
                                                       quaternion& out) {
  const __m256d sign = _mm256_set1_pd(-0.0), scale = _mm256_set1_pd(0x1p-50);
  pairwise_sums sums = sum_pairwise(a, b);
  __m256d largest = _mm256_max_pd(
      _mm256_max_pd(_mm256_andnot_pd(sign, sums.a), _mm256_andnot_pd(sign, sums.b)),
      _mm256_andnot_pd(sign, sums.p2));
  __m128 low[1] = {_mm256_cvtpd_ps(_mm256_fnmadd_pd(largest, scale, sums.s))};
  __m128 high[1] = {_mm256_cvtpd_ps(_mm256_fmadd_pd(largest, scale, sums.s))};
  if (!float_sum_detail::same_floats(low, high)) [[unlikely]] {
    multiply_extended(a, b, out);
    return;
  }
  store_snapped(low[0], out);
}

// The same on processors with 512-bit units: the largest magnitude in one
// instruction a pair, the comparisons into masks.
__attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,fma"))) void multiply_wider(
    const quaternion& a, const quaternion& b, quaternion& out) {
  const int LARGER_MAGNITUDE = 0x0B;  // max(|x|, |y|), sign cleared
  const __m256d scale = _mm256_set1_pd(0x1p-50);
  pairwise_sums sums = sum_pairwise(a, b);
  __m256d largest = _mm256_maskz_range_pd(
      0xF, _mm256_maskz_range_pd(0xF, sums.a, sums.b, LARGER_MAGNITUDE), sums.p2,
      LARGER_MAGNITUDE);
  __m128 low = _mm256_cvtpd_ps(_mm256_fnmadd_pd(largest, scale, sums.s));
  __m128 high = _mm256_cvtpd_ps(_mm256_fmadd_pd(largest, scale, sums.s));
  __mmask8 same = _mm_cmpeq_epi32_mask(_mm_castps_si128(low), _mm_castps_si128(high)) &
                  _mm_cmp_ps_mask(low, high, _CMP_EQ_OQ);
  if (same != 0xF) [[unlikely]] {
    multiply_extended(a, b, out);
    return;
  }
  store_snapped(low, out);
}
#endif

// The two-lane form for processors without the wide units.
void multiply_narrow(const quaternion& a, const quaternion& b, quaternion& out) {
  // The products are exact in double; the double sums give the extended
  // sums' floats unless one lies near a rounding boundary (float_sum.h).
  const double ax = a.x, ay = a.y, az = a.z, aw = a.w, bx = b.x, by = b.y, bz = b.z, bw = b.w;
  float o[4];
  bool safe = true;
#if defined(__SSE2__)
  // The same sums, (x, y) and (z, w) in the two lanes.
  __m128d w = _mm_set1_pd(aw), x = _mm_set1_pd(ax), y = _mm_set1_pd(ay), z = _mm_set1_pd(az);
  int unsafe = float_sum_detail::round_four_safely(
      _mm_mul_pd(w, _mm_set_pd(by, bx)), _mm_mul_pd(x, _mm_set_pd(-bz, bw)),
      _mm_mul_pd(y, _mm_set_pd(bw, bz)), _mm_mul_pd(z, _mm_set_pd(bx, -by)), o);
  unsafe |= float_sum_detail::round_four_safely(
      _mm_mul_pd(w, _mm_set_pd(bw, bz)), _mm_mul_pd(x, _mm_set_pd(-bx, by)),
      _mm_mul_pd(y, _mm_set_pd(-by, -bx)), _mm_mul_pd(z, _mm_set_pd(-bz, bw)), o + 2);
  safe = unsafe == 0;
#else
  const double t[4][4] = {{aw * bx, ax * bw, ay * bz, -(az * by)},
                          {aw * by, -(ax * bz), ay * bw, az * bx},
                          {aw * bz, ax * by, -(ay * bx), az * bw},
                          {aw * bw, -(ax * bx), -(ay * by), -(az * bz)}};
  for (int k = 0; k < 4; ++k) {
    safe &= float_sum_detail::round_safely(
        t[k][0] + t[k][1] + t[k][2] + t[k][3],
        std::fabs(t[k][0]) + std::fabs(t[k][1]) + std::fabs(t[k][2]) + std::fabs(t[k][3]), o[k]);
  }
#endif
  if (!safe) {
    multiply_extended(a, b, out);
    return;
  }
  quaternion r{o[0], o[1], o[2], o[3]};
  snap_to_half(r.x);
  snap_to_half(r.y);
  snap_to_half(r.z);
  snap_to_half(r.w);
  out = r;
}

using quaternion_detail::quaternion_product;

void choose_quaternion_product(const quaternion& a, const quaternion& b, quaternion& out);

// The product for this processor, chosen on the first call; set up as a
// constant, so a call is one indirect jump with no guard.
std::atomic<quaternion_product> quaternion_product_for_here{choose_quaternion_product};

void choose_quaternion_product(const quaternion& a, const quaternion& b, quaternion& out) {
  quaternion_product chosen = multiply_narrow;
#if defined(__x86_64__)
  if (float_sum_detail::has_wider_units()) {
    chosen = multiply_wider;
  } else if (float_sum_detail::has_wide_units()) {
    chosen = multiply_wide;
  }
#endif
  quaternion_product_for_here.store(chosen, std::memory_order_relaxed);
  chosen(a, b, out);
}

}  // namespace

int quaternion_detail::quaternion_products_here(quaternion_product (&out)[3]) {
  int n = 0;
#if defined(__x86_64__)
  if (float_sum_detail::has_wider_units()) out[n++] = multiply_wider;
  if (float_sum_detail::has_wide_units()) out[n++] = multiply_wide;
#endif
  out[n++] = multiply_narrow;
  return n;
}

void quaternion_multiply(const quaternion& a, const quaternion& b, quaternion& out) {
  quaternion_product_for_here.load(std::memory_order_relaxed)(a, b, out);
}

void quaternion_conjugate(const quaternion& q, quaternion& out) { out = {-q.x, -q.y, -q.z, q.w}; }

void normalize_quaternion(quaternion& q) {
  float length =
      float(std::sqrt(ld(q.x) * q.x + ld(q.y) * q.y + ld(q.z) * q.z + ld(q.w) * q.w));
  if (!(length > 0) || !std::isfinite(length)) {
    q = {0, 0, 0, 1};
    return;
  }
  ld inverse = 1.0L / length;
  q = {float(q.x * inverse), float(q.y * inverse), float(q.z * inverse), float(q.w * inverse)};
}

void quaternion_from_euler(double yaw, double pitch, double roll, quaternion& out) {
  quaternion qx{sin_reduced(pitch * 0.5), 0, 0, cos_reduced(pitch * 0.5)};
  quaternion qy{0, sin_reduced(yaw * 0.5), 0, cos_reduced(yaw * 0.5)};
  quaternion qz{0, 0, sin_reduced(roll * 0.5), cos_reduced(roll * 0.5)};
  quaternion r;
  quaternion_multiply(qy, qx, r);
  quaternion_multiply(r, qz, r);
  out = r;
}

namespace {

float snapped_product(float a, float b) {
  float v = a * b;
  snap_to_half(v);
  return v;
}

// Into [-pi, pi] by one turn at most.
double fold_turn(double angle) {
  const double p = double(pi());
  if (angle > p) return angle - 2 * p;
  if (angle < -p) return angle + 2 * p;
  return angle;
}

}  // namespace

void quaternion_to_euler(const quaternion& q, double& yaw, double& pitch, double& roll) {
  float xx = snapped_product(q.x, q.x), yy = snapped_product(q.y, q.y);
  float zz = snapped_product(q.z, q.z), xw = snapped_product(q.x, q.w);
  float zy = snapped_product(q.z, q.y);
  float test = xw - zy;
  if (test > 0.4999f) {
    yaw = fold_turn(2 * double(std::atan2(ld(-q.z), ld(q.w))));
    pitch = double(pi()) / 2;
    roll = 0;
    return;
  }
  if (test < -0.4999f) {
    yaw = fold_turn(-2 * double(std::atan2(ld(-q.z), ld(q.w))));
    pitch = -double(pi()) / 2;
    roll = 0;
    return;
  }
  float xy = snapped_product(q.x, q.y), yw = snapped_product(q.y, q.w);
  float xz = snapped_product(q.x, q.z), wz = snapped_product(q.w, q.z);
  yaw = double(std::atan2(2 * (ld(yw) + xz), 1 - 2 * (ld(yy) + xx)));
  pitch = arc_sine(2 * double(test));
  roll = double(std::atan2(2 * (ld(wz) + xy), 1 - 2 * (ld(xx) + zz)));
}

namespace {

void rotation_rows(const quaternion& q, float rows[3][3]) {
  float x2 = q.x * 2, y2 = q.y * 2, z2 = q.z * 2;
  float p[9] = {x2 * q.x, x2 * q.y, x2 * q.z, x2 * q.w, y2 * q.y,
                y2 * q.z, y2 * q.w, z2 * q.z, z2 * q.w};
  for (float& v : p) snap_to_one(v);
  float xx = p[0], xy = p[1], xz = p[2], xw = p[3], yy = p[4], yz = p[5], yw = p[6], zz = p[7],
        zw = p[8];
  float r[3][3] = {
      {float(1 - (ld(yy) + zz)), float(ld(xy) + zw), float(ld(xz) - yw)},
      {float(ld(xy) - zw), float(1 - (ld(xx) + zz)), float(ld(yz) + xw)},
      {float(ld(xz) + yw), float(ld(yz) - xw), float(1 - (ld(xx) + yy))},
  };
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) rows[i][j] = r[i][j];
  }
}

}  // namespace

void quaternion_to_matrix(const quaternion& q, matrix3& out) { rotation_rows(q, out.m); }

void quaternion_to_matrix_2(const quaternion& q, matrix4& out) {
  float r[3][3];
  rotation_rows(q, r);
  out = {};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out.m[i][j] = r[i][j];
  }
  out.m[3][3] = 1;
}

void matrix_to_quaternion(const matrix3& matrix, quaternion& out) {
  const auto& m = matrix.m;
  double t;
  ld q[4];
  if (m[2][2] >= 0) {
    if (m[0][0] >= -m[1][1]) {
      t = double(1 + ld(m[0][0]) + m[1][1] + m[2][2]);
      q[0] = ld(m[1][2]) - m[2][1], q[1] = ld(m[2][0]) - m[0][2], q[2] = ld(m[0][1]) - m[1][0];
      q[3] = t;
    } else {
      t = double(1 - ld(m[0][0]) - m[1][1] + m[2][2]);
      q[0] = ld(m[2][0]) + m[0][2], q[1] = ld(m[1][2]) + m[2][1], q[2] = t;
      q[3] = ld(m[0][1]) - m[1][0];
    }
  } else if (m[0][0] <= m[1][1]) {
    t = double(1 - ld(m[0][0]) + m[1][1] - m[2][2]);
    q[0] = ld(m[0][1]) + m[1][0], q[1] = t, q[2] = ld(m[1][2]) + m[2][1];
    q[3] = ld(m[2][0]) - m[0][2];
  } else {
    t = double(1 + ld(m[0][0]) - m[1][1] - m[2][2]);
    q[0] = t, q[1] = ld(m[0][1]) + m[1][0], q[2] = ld(m[2][0]) + m[0][2];
    q[3] = ld(m[1][2]) - m[2][1];
  }
  ld scale = 0.5L / std::sqrt(ld(t));
  out = {float(q[0] * scale), float(q[1] * scale), float(q[2] * scale), float(q[3] * scale)};
}

namespace {

// Bounds the distance of slerp_in_double's weights from the extended ones.
constexpr double WEIGHT_ERROR = 0x1p-46;

// The slerp as extended precision computes it.
void slerp_extended(const quaternion& a, const quaternion& b, float t, quaternion& out) {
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
  normalize_quaternion(r);
  out = r;
}

// The slerp of the extended-precision path in double where that gives the
// same floats: each weight is then within 2^-46 of the extended one (t in
// [-2, 3], so the angles stay below 8 and the double sine and arc cosine
// are within a few units of their last place), and every rounding to float
// is checked against the error of its double value. False (out untouched)
// wherever a result could differ: near a rounding boundary, a sum that
// cancels to zero, a weight whose sign is unsure, non-finite values.
bool slerp_in_double(const quaternion& a, const quaternion& b, float t, quaternion& out) {
  if (!(t >= -2.0f && t <= 3.0f)) return false;
  const double ax = a.x, ay = a.y, az = a.z, aw = a.w, bx = b.x, by = b.y, bz = b.z, bw = b.w;
  float cosom;
  {
    double p0 = ax * bx, p1 = ay * by, p2 = az * bz, p3 = aw * bw;  // exact
    if (!float_sum_detail::round_safely(
            p0 + p1 + p2 + p3, std::fabs(p0) + std::fabs(p1) + std::fabs(p2) + std::fabs(p3),
            cosom)) {
      return false;
    }
  }
  bool negate = cosom < 0;
  if (negate) cosom = -cosom;
  double wa, wb;
  bool wa_sure = true, wb_sure = true;  // the weight's sign is the extended one's
  if (cosom < 0.95f) {
    double omega = std::acos(double(cosom));
    double ta = 1 - double(t), tb = double(t);
    wa = std::sin(ta * omega);
    wb = std::sin(tb * omega);
    wa_sure = ta == 0 || std::fabs(wa) > WEIGHT_ERROR;
    wb_sure = tb == 0 || std::fabs(wb) > WEIGHT_ERROR;
  } else {
    wa = 1 - double(t);
    wb = t;
  }
  if (negate) wb = -wb;
  const double pa[4] = {ax, ay, az, aw}, pb[4] = {bx, by, bz, bw};
  float r[4];
  for (int i = 0; i < 4; ++i) {
    double s = pa[i] * wa + pb[i] * wb;
    double magnitude = std::fabs(pa[i] * wa) + std::fabs(pb[i] * wb);
    double margin = (std::fabs(pa[i]) + std::fabs(pb[i])) * WEIGHT_ERROR + magnitude * 0x1p-50;
    if (!float_sum_detail::round_within(s, margin, r[i])) return false;
    if (s == 0) {
      // Only exact zeros keep their sign: the products' signs, sure weights.
      if (pa[i] != 0 || pb[i] != 0 || !wa_sure || !wb_sure) return false;
    }
  }
  // normalize_quaternion on r.
  double squares = double(r[0]) * r[0] + double(r[1]) * r[1] + double(r[2]) * r[2] +
                   double(r[3]) * r[3];
  double root = std::sqrt(squares);
  float length;
  if (!(root > 0) || !std::isfinite(root) ||
      !float_sum_detail::round_within(root, root * 0x1p-49, length) || !std::isfinite(length)) {
    return false;
  }
  quaternion q;
  for (int i = 0; i < 4; ++i) {
    double c = double(r[i]) / length;
    if (!float_sum_detail::round_within(c, std::fabs(c) * 0x1p-50, *component(q, i))) return false;
  }
  out = q;
  return true;
}

void slerp_narrow(const quaternion& a, const quaternion& b, float t, quaternion& out) {
  if (!slerp_in_double(a, b, t, out)) slerp_extended(a, b, t, out);
}

#if defined(__x86_64__)
struct sine_pair_result {
  double first, second;
};

// The arc cosine of c in [0, 0.95], within 2^-50 of the true one, from
// asin x = x + x z g(z), z = x^2 in [0, 1/4]: at c (acos = pi/2 - asin c)
// or, above 0.5, at sqrt((1 - c) / 2) (acos = 2 asin; 1 - c and the
// halving are exact). g is the degree-12 Chebyshev interpolant of
// (asin(sqrt z) / sqrt z - 1) / z on [0, 1/4] with its coefficients rounded
// to double: it moves the arc cosine by under 2^-57 there (no division, as
// a rational form would need); the evaluation's roundings stay under
// 2^-51. Both sides are formed and one is picked by mask: a branch on c
// would miss on a good part of random rotations. Out of line: inlined into
// slerp_wide, GCC spills the two polynomials' terms and the whole runs
// slower.
__attribute__((target("avx2,fma"), noinline)) double arc_cosine(double c) {
  const __m128d cv = _mm_set_sd(c);
  const __m128d upper = _mm_cmpgt_sd(cv, _mm_set_sd(0.5));
  // (1 - c) / 2, exact above 0.5 (below it is not used).
  const __m128d half_gap = _mm_fnmadd_sd(cv, _mm_set_sd(0.5), _mm_set_sd(0.5));
  const double z = _mm_cvtsd_f64(_mm_blendv_pd(_mm_mul_sd(cv, cv), half_gap, upper));
  // Estrin's scheme: four steps deep.
  double z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
  double e0 = __builtin_fma(0x1.3333333332ecap-4, z, 0x1.5555555555556p-3);
  double e1 = __builtin_fma(0x1.f1c71c1db0623p-6, z, 0x1.6db6db6e31f13p-5);
  double e2 = __builtin_fma(0x1.1c4d35cf95421p-6, z, 0x1.6e8bb1c8209a2p-6);
  double e3 = __builtin_fma(0x1.782651caa6547p-7, z, 0x1.c9cf07674736ap-7);
  double e4 = __builtin_fma(0x1.65a9c4dfcf8b2p-8, z, 0x1.52420b04b37bep-7);
  double e5 = __builtin_fma(-0x1.e6aaa8a0a04ccp-7, z, 0x1.1d189408314eep-6);
  double f0 = __builtin_fma(e1, z2, e0), f1 = __builtin_fma(e3, z2, e2);
  double f2 = __builtin_fma(e5, z2, e4);
  double h0 = __builtin_fma(f1, z4, f0), h1 = __builtin_fma(0x1.d72b2bc8155f8p-6, z4, f2);
  const __m128d zg = _mm_set_sd(z * __builtin_fma(h1, z8, h0));
  // Above 0.5 acos = x (2 + 2 z g) with x = sqrt z, below pi/2 - c (1 + z g):
  // the square root's wait ends in one step.
  const __m128d one = _mm_set_sd(1.0);
  const __m128d g1 = _mm_add_sd(one, zg);
  const __m128d factor = _mm_blendv_pd(g1, _mm_add_sd(g1, g1), upper);
  const __m128d addend = _mm_andnot_pd(upper, _mm_set_sd(1.5707963267948966));
  const __m128d x = _mm_blendv_pd(_mm_xor_pd(cv, _mm_set_sd(-0.0)), _mm_sqrt_sd(half_gap, half_gap),
                                  upper);
  return _mm_cvtsd_f64(_mm_fmadd_sd(x, factor, addend));
}

// The sines of both lanes of v, |v| <= 3 pi / 2: folded into [-pi/2, pi/2]
// (pi - v or -pi - v; pi's double is 1.3e-16 off, each fold rounds once),
// then v S(v^2), S the degree-7 Chebyshev interpolant of sin(sqrt u) /
// sqrt u on [0, 2.4675] with its coefficients rounded to double, which
// moves the sine by under 2^-52 there; with the evaluation's roundings
// (under 16 units of 2^-53 on values below 1.6) each sine is within 2^-48
// of the true one, inside WEIGHT_ERROR.
__attribute__((target("avx2,fma"), always_inline)) inline __m128d sines(__m128d v) {
  const double p = 3.141592653589793;
  __m128d above = _mm_cmpgt_pd(v, _mm_set1_pd(p / 2)), below = _mm_cmplt_pd(v, _mm_set1_pd(-p / 2));
  __m128d down = _mm_sub_pd(_mm_set1_pd(p), v), up = _mm_sub_pd(_mm_set1_pd(-p), v);
  v = _mm_blendv_pd(_mm_blendv_pd(v, down, above), up, below);
  // Estrin's scheme on u = v^2: three steps deep.
  auto c = [](double k) { return _mm_set1_pd(k); };
  __m128d u = _mm_mul_pd(v, v), u2 = _mm_mul_pd(u, u), u4 = _mm_mul_pd(u2, u2);
  __m128d e0 = _mm_fmadd_pd(c(-0x1.555555555547fp-3), u, c(0x1.fffffffffffffp-1));
  __m128d e1 = _mm_fmadd_pd(c(-0x1.a01a019a53d0cp-13), u, c(0x1.1111111109f26p-7));
  __m128d e2 = _mm_fmadd_pd(c(-0x1.ae63578507052p-26), u, c(0x1.71de380881048p-19));
  __m128d e3 = _mm_fmadd_pd(c(-0x1.9f23f825ac503p-41), u, c(0x1.60e726b6563eep-33));
  __m128d f0 = _mm_fmadd_pd(e1, u2, e0), f1 = _mm_fmadd_pd(e3, u2, e2);
  return _mm_mul_pd(v, _mm_fmadd_pd(f1, u4, f0));
}

// sines() as the tests' hook reaches it.
__attribute__((target("avx2,fma"))) sine_pair_result sine_pair(double x, double y) {
  __m128d s = sines(_mm_set_pd(y, x));
  return {_mm_cvtsd_f64(s), _mm_cvtsd_f64(_mm_unpackhi_pd(s, s))};
}

// slerp_in_double in four lanes, its angle from arc_cosine and its sines
// from sines() (together within 3 x 2^-50 + 2^-48 + the product's rounding
// < 2^-47 of the extended weights), every check folded into one test at
// the end, so that only the rare straight path branches on the data;
// whatever it cannot settle takes the extended path.
//
// The normalisation divides in float: r and the length are floats, and
// their exact quotient is at least 2^-49 of itself away from any rounding
// boundary of a normal float (a midpoint has 25 significant bits, which no
// 24-bit number over a 24-bit number reaches), while the extended path's
// reciprocal and product stay within 2^-63 of it: both give the float
// division's value. A quotient below the least normal float is left to the
// extended path (there a midpoint can be met exactly), a zero r excepted.
__attribute__((target("avx2,fma"))) void slerp_wide(const quaternion& a, const quaternion& b,
                                                    float t, quaternion& out) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  bool ok = t >= -2.0f && t <= 3.0f;
  __m128d cosine;  // the extended cosine's float, when ok
  {
    __m256d p = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(&a.x)),
                              _mm256_cvtps_pd(_mm_loadu_ps(&b.x)));  // exact
    __m256d size = _mm256_andnot_pd(sign, p);
    __m128d p2 = _mm_add_pd(_mm256_castpd256_pd128(p), _mm256_extractf128_pd(p, 1));
    __m128d size2 = _mm_add_pd(_mm256_castpd256_pd128(size), _mm256_extractf128_pd(size, 1));
    __m128d dot = _mm_add_sd(p2, _mm_unpackhi_pd(p2, p2));
    float cosom;
    ok &= float_sum_detail::round_safely(
        _mm_cvtsd_f64(dot), _mm_cvtsd_f64(_mm_add_sd(size2, _mm_unpackhi_pd(size2, size2))), cosom);
    cosine = _mm_cvtss_sd(_mm_setzero_pd(), _mm_cvtsd_ss(_mm_setzero_ps(), dot));
  }
  // Passing, a and b are finite (an infinity or NaN leaves the cosine
  // unsettled), and so is everything below while ok holds.
  // The short way: b's weight takes the cosine's sign (-0 keeps +).
  const __m128d flip =
      _mm_and_pd(_mm_cmplt_sd(cosine, _mm_setzero_pd()), _mm256_castpd256_pd128(sign));
  const double c = _mm_cvtsd_f64(_mm_andnot_pd(_mm256_castpd256_pd128(sign), cosine));
  const double ta = 1 - double(t), tb = double(t);
  __m128d weights;  // wa, wb
  if (c < double(0.95f)) {
    double omega = arc_cosine(c);
    const __m128d parts = _mm_set_pd(tb, ta);
    weights = sines(_mm_mul_pd(parts, _mm_set1_pd(omega)));
    // A weight's sign is sure when its part is 0 or the weight is past the error.
    __m128d sure = _mm_or_pd(_mm_cmpeq_pd(parts, _mm_setzero_pd()),
                             _mm_cmpgt_pd(_mm_andnot_pd(_mm256_castpd256_pd128(sign), weights),
                                          _mm_set1_pd(WEIGHT_ERROR)));
    ok &= _mm_movemask_pd(sure) == 3;
  } else {
    weights = _mm_set_pd(tb, ta);
  }
  weights = _mm_xor_pd(weights, _mm_unpacklo_pd(_mm_setzero_pd(), flip));
  // The weighted sum, its margins as slerp_in_double's. A lane whose sum is
  // zero has a zero margin only when both its components are zero: then
  // its sign is exact.
  // a and b read again here rather than held in registers the angle and
  // its sines need.
  asm("" ::: "memory");
  const __m256d qa = _mm256_cvtps_pd(_mm_loadu_ps(&a.x)), qb = _mm256_cvtps_pd(_mm_loadu_ps(&b.x));
  const __m256d wa = _mm256_broadcastsd_pd(weights);
  const __m256d wb = _mm256_broadcastsd_pd(_mm_unpackhi_pd(weights, weights));
  const __m256d pa = _mm256_mul_pd(qa, wa), pb = _mm256_mul_pd(qb, wb);
  const __m256d s = _mm256_add_pd(pa, pb);
  const __m256d magnitude = _mm256_add_pd(_mm256_andnot_pd(sign, pa), _mm256_andnot_pd(sign, pb));
  const __m256d margin = _mm256_fmadd_pd(
      _mm256_add_pd(_mm256_andnot_pd(sign, qa), _mm256_andnot_pd(sign, qb)),
      _mm256_set1_pd(WEIGHT_ERROR), _mm256_mul_pd(magnitude, _mm256_set1_pd(0x1p-50)));
  const __m128 r = _mm256_cvtpd_ps(s);
  {
    __m128 low = _mm256_cvtpd_ps(_mm256_sub_pd(s, margin));
    __m128 high = _mm256_cvtpd_ps(_mm256_add_pd(s, margin));
    __m128i same = _mm_cmpeq_epi32(_mm_castps_si128(low), _mm_castps_si128(high));
    ok &= _mm_movemask_ps(_mm_castsi128_ps(same)) == 0xF;
  }
  // normalize_quaternion on r: the length as the extended square root
  // rounds it (the sum of squares is within 3 x 2^-53 of itself).
  const __m128d low_half = _mm_cvtps_pd(r), high_half = _mm_cvtps_pd(_mm_movehl_ps(r, r));
  const __m128d squares =
      _mm_add_pd(_mm_mul_pd(low_half, low_half), _mm_mul_pd(high_half, high_half));
  const __m128d sum = _mm_add_sd(squares, _mm_unpackhi_pd(squares, squares));
  const __m128d root = _mm_sqrt_sd(sum, sum);
  const __m128d root_margin = _mm_mul_sd(root, _mm_set_sd(0x1p-49));
  const __m128 length = _mm_cvtsd_ss(_mm_setzero_ps(), root);
  {
    __m128 low = _mm_cvtsd_ss(_mm_setzero_ps(), _mm_sub_sd(root, root_margin));
    __m128 high = _mm_cvtsd_ss(_mm_setzero_ps(), _mm_add_sd(root, root_margin));
    ok &= _mm_cvtsi128_si32(_mm_castps_si128(low)) == _mm_cvtsi128_si32(_mm_castps_si128(high));
    // A positive length. An infinite one (a root past the largest float)
    // makes some quotient 0 where r is not, which the test below refuses.
    ok &= _mm_comilt_sd(_mm_setzero_pd(), root);
  }
  const __m128 q = _mm_div_ps(r, _mm_broadcastss_ps(length));
  {
    __m128 normal = _mm_cmpge_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), q), _mm_set1_ps(0x1p-126f));
    __m128 zero = _mm_cmpeq_ps(r, _mm_setzero_ps());
    ok &= _mm_movemask_ps(_mm_or_ps(normal, zero)) == 0xF;
  }
  if (ok) {
    _mm_storeu_ps(&out.x, q);
  } else {
    slerp_extended(a, b, t, out);
  }
}
#endif

using quaternion_detail::slerp_function;

void choose_slerp(const quaternion& a, const quaternion& b, float t, quaternion& out);

// The slerp for this processor, chosen on the first call like the product.
std::atomic<slerp_function> slerp_for_here{choose_slerp};

void choose_slerp(const quaternion& a, const quaternion& b, float t, quaternion& out) {
  slerp_function chosen = slerp_narrow;
#if defined(__x86_64__)
  if (float_sum_detail::has_wide_units()) chosen = slerp_wide;
#endif
  slerp_for_here.store(chosen, std::memory_order_relaxed);
  chosen(a, b, t, out);
}

}  // namespace

int quaternion_detail::slerps_here(slerp_function (&out)[2]) {
  int n = 0;
#if defined(__x86_64__)
  if (float_sum_detail::has_wide_units()) out[n++] = slerp_wide;
#endif
  out[n++] = slerp_narrow;
  return n;
}

bool quaternion_detail::slerp_arc_cosine(double c, double& out) {
#if defined(__x86_64__)
  if (float_sum_detail::has_wide_units()) {
    out = arc_cosine(c);
    return true;
  }
#endif
  (void)c, (void)out;
  return false;
}

bool quaternion_detail::slerp_sines(double x, double y, double& sine_x, double& sine_y) {
#if defined(__x86_64__)
  if (float_sum_detail::has_wide_units()) {
    sine_pair_result r = sine_pair(x, y);
    sine_x = r.first;
    sine_y = r.second;
    return true;
  }
#endif
  (void)x, (void)y, (void)sine_x, (void)sine_y;
  return false;
}

void slerp_quaternion(const quaternion& a, const quaternion& b, float t, quaternion& out) {
  slerp_for_here.load(std::memory_order_relaxed)(a, b, t, out);
}

uint32_t encode_rotation_component(float v, bool flip) {
  uint32_t sign = (v < 0) != flip ? 0x80000 : 0;
  int32_t m = saturate_to_int32(std::fabs(ld(v)) * ld(741454.4930826841));
  if (m < 0) m = 0;
  if (uint32_t(m) > ROTATION_MAGNITUDE_MAX) m = ROTATION_MAGNITUDE_MAX;
  if (m == 0) sign = 0;
  return sign | uint32_t(m);
}

uint32_t encode_rotation_component10(float v, bool flip) {
  uint32_t sign = (v < 0) != flip ? 0x200 : 0;
  int32_t m = saturate_to_int32(std::fabs(ld(v)) * ld(723.3702371538382));
  if (m < 0) m = 0;
  if (uint32_t(m) > ROTATION32_MAGNITUDE_MAX) m = ROTATION32_MAGNITUDE_MAX;
  if (m == 0) sign = 0;
  return sign | uint32_t(m);
}

void quaternion_compress(const quaternion& q, uint64_t& out) {
  int omitted = largest_component(q);
  bool flip = component(q, omitted) < 0;
  uint64_t code = code_index(omitted);
  int shift = 2;
  for (int i = 0; i < 4; ++i) {
    if (i == omitted) continue;
    code |= uint64_t(encode_rotation_component(component(q, i), flip)) << shift;
    shift += 20;
  }
  out = code;
}

void encode_rotation32(const quaternion& q, uint32_t& out) {
  int omitted = largest_component(q);
  bool flip = component(q, omitted) < 0;
  uint32_t code = code_index(omitted);
  int shift = 2;
  for (int i = 0; i < 4; ++i) {
    if (i == omitted) continue;
    code |= encode_rotation_component10(component(q, i), flip) << shift;
    shift += 10;
  }
  out = code;
}

void complete_quaternion_w(quaternion& q, int slot) {
  float s = float(ld(q.x) * q.x + ld(q.y) * q.y + ld(q.z) * q.z + ld(q.w) * q.w);
  if (s <= 1) {
    *component(q, slot) = float(std::sqrt(1.0 - double(s)));
  } else {  // above one, or NaN
    *component(q, slot) = 1.0f;
    normalize_quaternion(q);
  }
}

void quaternion_restore_w(quaternion& q, int slot) { complete_quaternion_w(q, slot); }

void unpack_rotation(uint64_t code, quaternion& out) {
  quaternion q{0, 0, 0, 0};
  int omitted = code_position(uint32_t(code & 3));
  int shift = 2;
  for (int i = 0; i < 4; ++i) {
    if (i == omitted) continue;
    uint32_t field = uint32_t(code >> shift) & 0xFFFFF;
    shift += 20;
    uint32_t m = field & ROTATION_MAGNITUDE_MAX;
    float v = float(m) * ROTATION_UNIT;
    if ((field & 0x80000) && m != 0) v = -v;
    *component(q, i) = v;
  }
  complete_quaternion_w(q, omitted);
  out = q;
}

void orient_star_quad(float elevation, float azimuth, std::span<uint8_t, STAR_QUAD_SIZE> quad) {
  quaternion q;
  quaternion_from_euler(-double(azimuth), -double(elevation), 0, q);
  matrix3 r;
  quaternion_to_matrix(q, r);
  for (int v = 0; v < 6; ++v) {
    uint8_t* at = quad.data() + v * STAR_VERTEX_SIZE;
    vector3 p;
    std::memcpy(&p, at, sizeof p);
    vector_transform3(p, r, p);
    std::memcpy(at, &p, sizeof p);
  }
}

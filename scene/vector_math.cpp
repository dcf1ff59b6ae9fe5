// The linear algebra of the scene. Sums of products are formed in long
// double (the x87 extended format) and rounded once to float at the store,
// so that every side computes the same bits from the same floats.
#include "scene/vector_math.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/float_convert.h"
#include "core/os_services.h"
#include "scene/float_sum.h"
#include "scene/float_sum_wide.h"

namespace {

using ld = long double;

float f(ld v) { return float(v); }

// Adding or subtracting 1.0 no longer moves a float this large.
constexpr float UNIT_STEP_LIMIT = 16777216.0f;
constexpr long double UNIT_JUMP_GAP = 1024;
// Past this many turns the repeated subtraction of 2 pi gives way to a
// remainder: the loop would otherwise run for ever on huge angles.
constexpr double TURN_LOOP_LIMIT = 64.0 * 3.141592653589793;

}  // namespace

void vector_math_detail::add_extended(const vector3& a, const vector3& b, vector3& out) {
  vector3 r{f(ld(a.x) + b.x), f(ld(a.y) + b.y), f(ld(a.z) + b.z)};
  out = r;
}

void vector_math_detail::subtract_extended(const vector3& a, const vector3& b, vector3& out) {
  vector3 r{f(ld(a.x) - b.x), f(ld(a.y) - b.y), f(ld(a.z) - b.z)};
  out = r;
}

void vector_scale(const vector3& v, float s, vector3& out) {
  vector3 r{f(ld(v.x) * s), f(ld(v.y) * s), f(ld(v.z) * s)};
  out = r;
}

long double vector_dot(const vector3& a, const vector3& b) {
  return ld(a.x) * b.x + ld(a.y) * b.y + ld(a.z) * b.z;
}

void vector_math_detail::cross_extended(const vector3& a, const vector3& b, vector3& out) {
  vector3 r{f(ld(a.y) * b.z - ld(a.z) * b.y), f(ld(a.z) * b.x - ld(a.x) * b.z),
            f(ld(a.x) * b.y - ld(a.y) * b.x)};
  out = r;
}

float vector_math_detail::length_extended(const vector3& v) {
  return float(std::sqrt(double(vector_dot(v, v))));
}

void vector_math_detail::normalize_extended(vector3& v) {
  ld inverse = 1.0L / vector_length(v);
  v = {f(v.x * inverse), f(v.y * inverse), f(v.z * inverse)};
}

void vector_lerp(const vector3& a, const vector3& b, float t, vector3& out) {
  ld u = 1.0L - t;
  vector3 r{f(ld(b.x) * t + u * a.x), f(ld(b.y) * t + u * a.y), f(ld(b.z) * t + u * a.z)};
  out = r;
}

void add_vector_pair(vector_pair& pair, const vector3& d, const vector3& e) {
  vector_add(pair.first, d, pair.first);
  vector_add(pair.second, e, pair.second);
}

void vector2_scale(const vector2& v, float s, vector2& out) {
  vector2 r{f(ld(v.x) * s), f(ld(v.y) * s)};
  out = r;
}

void add_vec2(const vector2& a, const vector2& b, vector2& out) {
  vector2 r{f(ld(a.x) + b.x), f(ld(a.y) + b.y)};
  out = r;
}

void subtract_vector_xy(const vector3& a, const vector3& b, vector3& out) {
  float x = f(ld(a.x) - b.x), y = f(ld(a.y) - b.y);
  out.x = x;
  out.y = y;
}

void add_vector4(const vector4& a, const vector4& b, vector4& out) {
  vector4 r{f(ld(a.x) + b.x), f(ld(a.y) + b.y), f(ld(a.z) + b.z), f(ld(a.w) + b.w)};
  out = r;
}

void subtract_vector4(const vector4& a, const vector4& b, vector4& out) {
  vector4 r{f(ld(a.x) - b.x), f(ld(a.y) - b.y), f(ld(a.z) - b.z), f(ld(a.w) - b.w)};
  out = r;
}

void scale_vec4(const vector4& v, float s, vector4& out) {
  vector4 r{f(ld(v.x) * s), f(ld(v.y) * s), f(ld(v.z) * s), f(ld(v.w) * s)};
  out = r;
}

void vector_multiply_components(const vector3& a, const vector3& b, vector3& out) {
  vector3 r{f(ld(a.x) * b.x), f(ld(a.y) * b.y), f(ld(a.z) * b.z)};
  out = r;
}

void vector_transform3(const vector3& v, const matrix3& m, vector3& out) {
  vector3 r;
  float* o = &r.x;
  bool safe = true;
  for (int c = 0; c < 3; ++c) {
    double p0 = double(v.x) * m.m[0][c], p1 = double(v.y) * m.m[1][c], p2 = double(v.z) * m.m[2][c];
    safe &= float_sum_detail::round_safely(p0 + p1 + p2, std::fabs(p0) + std::fabs(p1) + std::fabs(p2),
                                           o[c]);
  }
  if (!safe) {
    for (int c = 0; c < 3; ++c) o[c] = f(ld(v.x) * m.m[0][c] + ld(v.y) * m.m[1][c] + ld(v.z) * m.m[2][c]);
  }
  out = r;
}

void transform_by_basis(const matrix3& b, const vector3& v, vector3& out) {
  vector3 r;
  float* o = &r.x;
  for (int i = 0; i < 3; ++i) o[i] = f(ld(b.m[i][0]) * v.x + ld(b.m[i][1]) * v.y + ld(b.m[i][2]) * v.z);
  out = r;
}

#if defined(__x86_64__)
namespace {
// One row of multiply_wide below: the same sums in the same order, the same
// margin. False (out untouched) when the ends do not agree.
__attribute__((target("avx2,fma"))) bool multiply_vec4_wide(const vector4& v, const matrix4& m,
                                                            vector4& out) {
  const __m256d sign = _mm256_set1_pd(-0.0), scale = _mm256_set1_pd(0x1p-50);
  __m256d s2 = _mm256_fmadd_pd(_mm256_set1_pd(v.y), _mm256_cvtps_pd(_mm_loadu_ps(m.m[1])),
                               _mm256_mul_pd(_mm256_set1_pd(v.x), _mm256_cvtps_pd(_mm_loadu_ps(m.m[0]))));
  __m256d s3 = _mm256_fmadd_pd(_mm256_set1_pd(v.z), _mm256_cvtps_pd(_mm_loadu_ps(m.m[2])), s2);
  __m256d s4 = _mm256_fmadd_pd(_mm256_set1_pd(v.w), _mm256_cvtps_pd(_mm_loadu_ps(m.m[3])), s3);
  __m256d largest = _mm256_max_pd(_mm256_max_pd(_mm256_andnot_pd(sign, s2), _mm256_andnot_pd(sign, s3)),
                                  _mm256_andnot_pd(sign, s4));
  __m128 low[1] = {_mm256_cvtpd_ps(_mm256_fnmadd_pd(largest, scale, s4))};
  __m128 high[1] = {_mm256_cvtpd_ps(_mm256_fmadd_pd(largest, scale, s4))};
  if (!float_sum_detail::same_floats(low, high)) return false;
  _mm_storeu_ps(&out.x, low[0]);
  return true;
}
}  // namespace
#endif

void multiply_vec4_by_matrix(const vector4& v, const matrix4& m, vector4& out) {
#if defined(__x86_64__)
  if (float_sum_detail::has_wide_units() && multiply_vec4_wide(v, m, out)) [[likely]] return;
#endif
  vector4 r;
  float* o = &r.x;
  bool safe = true;
  for (int c = 0; c < 4; ++c) {
    double p0 = double(v.x) * m.m[0][c], p1 = double(v.y) * m.m[1][c];
    double p2 = double(v.z) * m.m[2][c], p3 = double(v.w) * m.m[3][c];
    safe &= float_sum_detail::round_safely(
        p0 + p1 + p2 + p3, std::fabs(p0) + std::fabs(p1) + std::fabs(p2) + std::fabs(p3), o[c]);
  }
  if (safe) {
    out = r;
    return;
  }
  for (int c = 0; c < 4; ++c) {
    o[c] = f(ld(v.x) * m.m[0][c] + ld(v.y) * m.m[1][c] + ld(v.z) * m.m[2][c] + ld(v.w) * m.m[3][c]);
  }
  out = r;
}

void matrix3_multiply(const matrix3& a, const matrix3& b, matrix3& out) {
  matrix3 r;
  bool safe = true;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double p0 = double(a.m[i][0]) * b.m[0][j], p1 = double(a.m[i][1]) * b.m[1][j];
      double p2 = double(a.m[i][2]) * b.m[2][j];
      safe &= float_sum_detail::round_safely(
          p0 + p1 + p2, std::fabs(p0) + std::fabs(p1) + std::fabs(p2), r.m[i][j]);
    }
  }
  if (safe) {
    out = r;
    return;
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r.m[i][j] = f(ld(a.m[i][0]) * b.m[0][j] + ld(a.m[i][1]) * b.m[1][j] + ld(a.m[i][2]) * b.m[2][j]);
    }
  }
  out = r;
}

namespace {

// The extended-precision product, entry by entry. Out of line: the fast
// paths stay short.
__attribute__((noinline)) void multiply_extended(const matrix4& a, const matrix4& b, matrix4& out) {
  matrix4 r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r.m[i][j] = f(ld(a.m[i][0]) * b.m[0][j] + ld(a.m[i][1]) * b.m[1][j] +
                    ld(a.m[i][2]) * b.m[2][j] + ld(a.m[i][3]) * b.m[3][j]);
    }
  }
  out = r;
}

#if defined(__x86_64__)
// The product row by row, four columns a register, every row held until
// all are known safe (out may be a or b), the sums in the extended path's
// order: s1 = p0 exact, then one rounding each for s2, s3, s4, each within
// 2^-53 |s_k| of its exact sum; the extended sums lie within 2^-64 |t_k| of
// theirs, t_k hardly above s_k. So both lie within 3.01 x 2^-53 max |s_k| of
// the exact sum, inside the margin of 2^-50 max |s_k| after the ends' own
// roundings. A zero maximum means every sum was exact, zeros' signs as the
// extended path gives them (the zero columns of rigid matrices stay here).
__attribute__((target("avx2,fma"))) void multiply_wide(const matrix4& a, const matrix4& b,
                                                       matrix4& out) {
  const __m256d sign = _mm256_set1_pd(-0.0), scale = _mm256_set1_pd(0x1p-50);
  const __m256d b0 = _mm256_cvtps_pd(_mm_loadu_ps(b.m[0])), b1 = _mm256_cvtps_pd(_mm_loadu_ps(b.m[1]));
  const __m256d b2 = _mm256_cvtps_pd(_mm_loadu_ps(b.m[2])), b3 = _mm256_cvtps_pd(_mm_loadu_ps(b.m[3]));
  // a in double through memory: broadcasts from there are loads, which
  // leave the shuffle units to the conversions.
  double ad[4][4];
  for (int i = 0; i < 4; ++i) _mm256_storeu_pd(ad[i], _mm256_cvtps_pd(_mm_loadu_ps(a.m[i])));
  __m128 low[4], high[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    __m256d s2 = _mm256_fmadd_pd(_mm256_broadcast_sd(&ad[i][1]), b1,
                                 _mm256_mul_pd(_mm256_broadcast_sd(&ad[i][0]), b0));
    __m256d s3 = _mm256_fmadd_pd(_mm256_broadcast_sd(&ad[i][2]), b2, s2);
    __m256d s4 = _mm256_fmadd_pd(_mm256_broadcast_sd(&ad[i][3]), b3, s3);
    __m256d largest = _mm256_max_pd(
        _mm256_max_pd(_mm256_andnot_pd(sign, s2), _mm256_andnot_pd(sign, s3)),
        _mm256_andnot_pd(sign, s4));
    low[i] = _mm256_cvtpd_ps(_mm256_fnmadd_pd(largest, scale, s4));
    high[i] = _mm256_cvtpd_ps(_mm256_fmadd_pd(largest, scale, s4));
  }
  if (float_sum_detail::same_floats(low, high)) [[likely]] {
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) _mm_storeu_ps(out.m[i], low[i]);
    return;
  }
  multiply_extended(a, b, out);
}
#endif

// The same with two rows a register on processors with 512-bit units, the
// largest partial sum in one instruction a pair.
__attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,fma"))) void multiply_wider(
    const matrix4& a, const matrix4& b, matrix4& out) {
  // Zero-masked forms with every lane kept: the plain ones start from an
  // undefined register, which this compiler's headers warn about.
  const __mmask8 ALL = 0xFF;
  const int LARGER_MAGNITUDE = 0x0B;  // max(|x|, |y|), sign cleared
  const __m512d scale = _mm512_set1_pd(0x1p-50);
  __m512d bk[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    bk[k] = _mm512_maskz_broadcast_f64x4(ALL, _mm256_cvtps_pd(_mm_loadu_ps(b.m[k])));
  }
  __m256 low[2], high[2];
  __mmask8 same = 0xFF;
#pragma GCC unroll 2
  for (int i = 0; i < 2; ++i) {
    __m512d rows = _mm512_maskz_cvtps_pd(ALL, _mm256_loadu_ps(a.m[2 * i]));
    __m512d a0 = _mm512_maskz_permutex_pd(ALL, rows, 0x00), a1 = _mm512_maskz_permutex_pd(ALL, rows, 0x55);
    __m512d a2 = _mm512_maskz_permutex_pd(ALL, rows, 0xAA), a3 = _mm512_maskz_permutex_pd(ALL, rows, 0xFF);
    __m512d s2 = _mm512_fmadd_pd(a1, bk[1], _mm512_mul_pd(a0, bk[0]));
    __m512d s3 = _mm512_fmadd_pd(a2, bk[2], s2);
    __m512d s4 = _mm512_fmadd_pd(a3, bk[3], s3);
    __m512d largest = _mm512_maskz_range_pd(ALL, _mm512_maskz_range_pd(ALL, s2, s3, LARGER_MAGNITUDE),
                                            s4, LARGER_MAGNITUDE);
    low[i] = _mm512_maskz_cvtpd_ps(ALL, _mm512_fnmadd_pd(largest, scale, s4));
    high[i] = _mm512_maskz_cvtpd_ps(ALL, _mm512_fmadd_pd(largest, scale, s4));
    same &= _mm256_cmpeq_epi32_mask(_mm256_castps_si256(low[i]), _mm256_castps_si256(high[i]));
    same &= _mm256_cmp_ps_mask(low[i], high[i], _CMP_EQ_OQ);
  }
  if (same == 0xFF) [[likely]] {
    _mm256_storeu_ps(out.m[0], low[0]);
    _mm256_storeu_ps(out.m[2], low[1]);
    return;
  }
  multiply_extended(a, b, out);
}

// The two-lane form for processors without the wide units.
void multiply_narrow(const matrix4& a, const matrix4& b, matrix4& out) {
  matrix4 r;
#if defined(__SSE2__)
  __m128d low[4], high[4];  // b's rows in double, two columns each
  for (int k = 0; k < 4; ++k) {
    low[k] = _mm_set_pd(b.m[k][1], b.m[k][0]);
    high[k] = _mm_set_pd(b.m[k][3], b.m[k][2]);
  }
  int unsafe = 0;
  for (int i = 0; i < 4; ++i) {
    __m128d a0 = _mm_set1_pd(a.m[i][0]), a1 = _mm_set1_pd(a.m[i][1]);
    __m128d a2 = _mm_set1_pd(a.m[i][2]), a3 = _mm_set1_pd(a.m[i][3]);
    unsafe |= float_sum_detail::round_four_safely(_mm_mul_pd(a0, low[0]), _mm_mul_pd(a1, low[1]),
                                                  _mm_mul_pd(a2, low[2]), _mm_mul_pd(a3, low[3]),
                                                  &r.m[i][0]);
    unsafe |= float_sum_detail::round_four_safely(_mm_mul_pd(a0, high[0]), _mm_mul_pd(a1, high[1]),
                                                  _mm_mul_pd(a2, high[2]), _mm_mul_pd(a3, high[3]),
                                                  &r.m[i][2]);
  }
  bool safe = unsafe == 0;
#else
  bool safe = true;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double p0 = double(a.m[i][0]) * b.m[0][j], p1 = double(a.m[i][1]) * b.m[1][j];
      double p2 = double(a.m[i][2]) * b.m[2][j], p3 = double(a.m[i][3]) * b.m[3][j];
      safe &= float_sum_detail::round_safely(
          p0 + p1 + p2 + p3, std::fabs(p0) + std::fabs(p1) + std::fabs(p2) + std::fabs(p3),
          r.m[i][j]);
    }
  }
#endif
  if (safe) {
    out = r;
    return;
  }
  multiply_extended(a, b, out);
}

using vector_math_detail::matrix4_product;

void choose_matrix4_product(const matrix4& a, const matrix4& b, matrix4& out);

// The product for this processor, chosen on the first call; set up as a
// constant, so a call is one indirect jump with no guard.
std::atomic<matrix4_product> matrix4_product_for_here{choose_matrix4_product};

void choose_matrix4_product(const matrix4& a, const matrix4& b, matrix4& out) {
  matrix4_product chosen = multiply_narrow;
#if defined(__x86_64__)
  if (float_sum_detail::has_wider_units()) {
    chosen = multiply_wider;
  } else if (float_sum_detail::has_wide_units()) {
    chosen = multiply_wide;
  }
#endif
  matrix4_product_for_here.store(chosen, std::memory_order_relaxed);
  chosen(a, b, out);
}

}  // namespace

int vector_math_detail::matrix4_products_here(matrix4_product (&out)[4]) {
  int n = 0;
#if defined(__x86_64__)
  if (float_sum_detail::has_wider_units()) out[n++] = multiply_wider;
  if (float_sum_detail::has_wide_units()) out[n++] = multiply_wide;
#endif
  out[n++] = multiply_narrow;
  return n;
}

void matrix4_multiply(const matrix4& a, const matrix4& b, matrix4& out) {
  matrix4_product_for_here.load(std::memory_order_relaxed)(a, b, out);
}

void transpose_matrix4(const matrix4& m, matrix4& out) {
  matrix4 r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) r.m[i][j] = m.m[j][i];
  }
  out = r;
}

void transpose_matrix3(const matrix3& m, matrix3& out) {
  matrix3 r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r.m[i][j] = m.m[j][i];
  }
  out = r;
}

namespace {

// The 3x3 minor of m without row skip_row and column skip_col.
ld minor3(const matrix4& m, int skip_row, int skip_col) {
  ld e[3][3];
  for (int i = 0, r = 0; i < 4; ++i) {
    if (i == skip_row) continue;
    for (int j = 0, c = 0; j < 4; ++j) {
      if (j == skip_col) continue;
      e[r][c++] = m.m[i][j];
    }
    ++r;
  }
  return e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
         e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
         e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
}

}  // namespace

void matrix4_inverse(const matrix4& m, matrix4& out) {
  ld adj[4][4];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      ld minor = minor3(m, j, i);
      adj[i][j] = (i + j) % 2 ? -minor : minor;
    }
  }
  ld det = m.m[0][0] * adj[0][0] + m.m[0][1] * adj[1][0] + m.m[0][2] * adj[2][0] +
           m.m[0][3] * adj[3][0];
  float inverse = float(1.0L / det);
  matrix4 r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) r.m[i][j] = f(adj[i][j] * inverse);
  }
  out = r;
}

long double matrix3_determinant(const matrix3& m) {
  const auto& a = m.m;
  return ld(a[0][0]) * a[1][1] * a[2][2] + ld(a[0][1]) * a[1][2] * a[2][0] +
         ld(a[0][2]) * a[1][0] * a[2][1] - ld(a[0][2]) * a[1][1] * a[2][0] -
         ld(a[1][2]) * a[2][1] * a[0][0] - ld(a[2][2]) * a[0][1] * a[1][0];
}

void matrix3_inverse(const matrix3& m, matrix3& out) {
  const auto& a = m.m;
  ld adj[3][3] = {
      {ld(a[1][1]) * a[2][2] - ld(a[1][2]) * a[2][1], ld(a[0][2]) * a[2][1] - ld(a[0][1]) * a[2][2],
       ld(a[0][1]) * a[1][2] - ld(a[0][2]) * a[1][1]},
      {ld(a[1][2]) * a[2][0] - ld(a[1][0]) * a[2][2], ld(a[0][0]) * a[2][2] - ld(a[0][2]) * a[2][0],
       ld(a[0][2]) * a[1][0] - ld(a[0][0]) * a[1][2]},
      {ld(a[1][0]) * a[2][1] - ld(a[1][1]) * a[2][0], ld(a[0][1]) * a[2][0] - ld(a[0][0]) * a[2][1],
       ld(a[0][0]) * a[1][1] - ld(a[0][1]) * a[1][0]},
  };
  ld inverse = 1.0L / matrix3_determinant(m);
  matrix3 r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r.m[i][j] = f(adj[i][j] * inverse);
  }
  out = r;
}

void matrix3_scale(const matrix3& m, float s, matrix3& out) {
  matrix3 r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r.m[i][j] = f(ld(m.m[i][j]) * s);
  }
  out = r;
}

void extract_frustum_planes(const matrix4& view, const matrix4& projection, frustum_planes& out) {
  matrix4 p;
  matrix4_multiply(view, projection, p);
  transpose_matrix4(p, p);
  const float* r0 = p.m[0];
  const float* r1 = p.m[1];
  const float* r2 = p.m[2];
  const float* r3 = p.m[3];
  ld planes[6][4];
  for (int k = 0; k < 4; ++k) {
    planes[0][k] = ld(r3[k]) + r0[k];
    planes[1][k] = ld(r3[k]) - r0[k];
    planes[2][k] = ld(r3[k]) - r1[k];
    planes[3][k] = ld(r3[k]) + r1[k];
    planes[4][k] = r2[k];
    planes[5][k] = ld(r3[k]) - r2[k];
  }
  frustum_planes r;
  for (int i = 0; i < 6; ++i) {
    ld* q = planes[i];
    ld scale = 1.0L / std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    r.plane[i] = {f(q[0] * scale), f(q[1] * scale), f(q[2] * scale), f(q[3] * scale)};
  }
  out = r;
}

void wrap_to_nearest_unit(float& value, float reference) {
  if (!std::isfinite(value) || !std::isfinite(reference)) return;
  if (std::fabs(value) >= UNIT_STEP_LIMIT || std::fabs(reference) >= UNIT_STEP_LIMIT) return;
  // Far apart: jump by whole units first, then finish one unit at a time
  // (near values step exactly as always, each step rounded).
  ld gap = ld(reference) - value;
  if (std::fabs(gap) > UNIT_JUMP_GAP) value = f(value + std::trunc(gap) - (gap > 0 ? 2 : -2));
  while (ld(reference) - value > 0.5L) value = f(ld(value) + 1);
  while (ld(reference) - value < -0.5L) value = f(ld(value) - 1);
}

namespace {

constexpr size_t RANDOM_BUFFER_SIZE = 4096;

struct thread_random_buffer {
  random_source source = nullptr;
  void* context = nullptr;
  size_t used = RANDOM_BUFFER_SIZE;  // empty: the first value refills
  uint8_t bytes[RANDOM_BUFFER_SIZE];
};
thread_local thread_random_buffer random_buffer;

// k / 2^24 for k in [0, 2^24].
ld random_fraction() { return ld(random_fraction_step()) / 16777216.0L; }

}  // namespace

void set_thread_random_source(random_source source, void* context) {
  random_buffer.source = source;
  random_buffer.context = context;
  random_buffer.used = RANDOM_BUFFER_SIZE;
}

uint32_t random_word() {
  thread_random_buffer& b = random_buffer;
  if (b.used + 4 > RANDOM_BUFFER_SIZE) {
    // One system call per 1024 values instead of one per value.
    if (b.source) {
      b.source(b.context, b.bytes, RANDOM_BUFFER_SIZE);
    } else {
      random_bytes(b.bytes, RANDOM_BUFFER_SIZE);
    }
    b.used = 0;
  }
  const uint8_t* p = b.bytes + b.used;
  b.used += 4;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t random_fraction_step() { return random_word() % 16777217u; }

void random_point_between(const vector3& begin, const vector3& end, vector3& out) {
  if (std::memcmp(&begin, &end, sizeof begin) == 0) {
    out = begin;
    return;
  }
  ld r = random_fraction();
  vector3 p{f(begin.x + (ld(end.x) - begin.x) * r), f(begin.y + (ld(end.y) - begin.y) * r),
            f(begin.z + (ld(end.z) - begin.z) * r)};
  out = p;
}

void random_point_between(const vector2& begin, const vector2& end, vector2& out) {
  if (std::memcmp(&begin, &end, sizeof begin) == 0) {
    out = begin;
    return;
  }
  ld r = random_fraction();
  vector2 p{f(begin.x + (ld(end.x) - begin.x) * r), f(begin.y + (ld(end.y) - begin.y) * r)};
  out = p;
}

void transform_point_from_frame(const vector3& p, const rigid_transform& t, vector3& out) {
  const auto& m = t.rotation.m;
  vector3 r{f(ld(p.x) * m[0][0] + ld(p.y) * m[1][0] + ld(p.z) * m[2][0] + t.origin.x),
            f(ld(p.x) * m[0][1] + ld(p.y) * m[1][1] + ld(p.z) * m[2][1] + t.origin.y),
            f(ld(p.x) * m[0][2] + ld(p.y) * m[1][2] + ld(p.z) * m[2][2] + t.origin.z)};
  out = r;
}

void transform_point_to_frame(const vector3& p, const rigid_transform& t, vector3& out) {
  const auto& m = t.rotation.m;
  ld d[3] = {ld(p.x) - t.origin.x, ld(p.y) - t.origin.y, ld(p.z) - t.origin.z};
  vector3 r;
  float* o = &r.x;
  for (int i = 0; i < 3; ++i) o[i] = f(d[0] * m[i][0] + d[1] * m[i][1] + d[2] * m[i][2]);
  out = r;
}

void compose_rigid_transforms(const rigid_transform& a, const rigid_transform& b,
                              rigid_transform& out) {
  rigid_transform r;
  transform_point_from_frame(a.origin, b, r.origin);
  matrix3_multiply(a.rotation, b.rotation, r.rotation);
  out = r;
}

long double cross2_xy(const vector3& a, const vector3& b, const vector3& c, const vector3& d) {
  return (ld(a.x) - b.x) * (ld(c.y) - d.y) - (ld(a.y) - b.y) * (ld(c.x) - d.x);
}

long double cross2_xz(const vector3& a, const vector3& b, const vector3& c, const vector3& d) {
  return (ld(a.x) - b.x) * (ld(c.z) - d.z) - (ld(a.z) - b.z) * (ld(c.x) - d.x);
}

long double cross2_yz(const vector3& a, const vector3& b, const vector3& c, const vector3& d) {
  return (ld(a.y) - b.y) * (ld(c.z) - d.z) - (ld(a.z) - b.z) * (ld(c.y) - d.y);
}

bool line_intersection_2d(const float a[4], const float b[4], vector2& out) {
  ld dxa = ld(a[0]) - a[2], dya = ld(a[1]) - a[3];
  ld dxb = ld(b[0]) - b[2], dyb = ld(b[1]) - b[3];
  ld den = dxa * dyb - dya * dxb;
  if (std::fabs(den) <= ld(1e-05)) {
    out = {0, 0};
    return false;
  }
  ld ca = ld(a[0]) * a[3] - ld(a[1]) * a[2];
  ld cb = ld(b[0]) * b[3] - ld(b[1]) * b[2];
  out = {f((ca * dxb - dxa * cb) / den), f((ca * dyb - dya * cb) / den)};
  return true;
}

float sin_reduced(double angle) {
  if (!std::isfinite(angle)) return std::numeric_limits<float>::quiet_NaN();
  const double p = double(pi());
  if (std::fabs(angle) > TURN_LOOP_LIMIT) angle = std::remainder(angle, 2 * p);
  while (angle > p) angle -= 2 * p;
  while (angle < -p) angle += 2 * p;
  if (angle > p / 2) {
    angle = p - angle;
  } else if (angle < -p / 2) {
    angle = -p - angle;
  }
  return float(std::sin(ld(angle)));
}

float cos_reduced(double angle) { return sin_reduced(angle + double(pi()) / 2); }

double arc_sine(double v) { return double(std::atan2(ld(v), std::sqrt(1.0L - ld(v) * v))); }

int32_t radians_to_degrees_signed(float angle) {
  int64_t d = saturate_to_int32(ld(angle) * 57.29578f);
  d = (d + 3600) % 360;
  if (d > 180) d -= 360;
  // Below -10 turns the remainder is negative and could leave the range.
  if (d <= -180) d += 360;
  return int32_t(d);
}


// Sums of float products rounded to float as the extended-precision sum
// rounds them, at double speed. Each product of two floats is exact in
// double; the double sum s of n of them is within (n - 1) 2^-53 M of the
// exact sum, M the sum of their magnitudes. Rounding to float is monotonic,
// so when s - 2^-50 M and s + 2^-50 M round to the same float, so do the
// exact sum and the x87 sum (within 3 x 2^-64 M of it): that float is the
// result. Otherwise (a sum near a rounding boundary, or zero after
// cancellation, whose sign only the exact sum knows) the caller takes the
// long double path.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace float_sum_detail {

// A signalling NaN made quiet, as loading it into the x87 unit does; other
// values unchanged. The quaternion product's extended path quietens its
// inputs first, so which NaN comes out does not hang on whether the
// compiler loads an operand or multiplies by it straight from memory.
inline float quiet(float v) {
  return v == v ? v : std::bit_cast<float>(std::bit_cast<uint32_t>(v) | 0x400000u);
}

// Sets out to float(s) and returns true when that is the extended sum's float.
inline bool round_safely(double s, double magnitude, float& out) {
  double margin = magnitude * 0x1p-50;
  out = float(s);
  return float(s - margin) == float(s + margin) && (s != 0 || magnitude == 0);
}

// x rounded to float lies with all of [x - margin, x + margin] in one float
// (bits compared, so a zero's sign too): out is that float, and so is any
// value in the interval rounded to float.
inline bool round_within(double x, double margin, float& out) {
  out = float(x);
  return std::bit_cast<uint32_t>(float(x - margin)) == std::bit_cast<uint32_t>(float(x + margin));
}

#if defined(__SSE2__)
// round_safely on two lanes at once for s = p0 + p1 + p2 + p3 (in that
// order): the two floats go to out; the return is 0 when both are the
// extended sums' floats.
inline int round_four_safely(__m128d p0, __m128d p1, __m128d p2, __m128d p3, float* out) {
  const __m128d sign = _mm_set1_pd(-0.0), zero = _mm_setzero_pd();
  __m128d s = _mm_add_pd(_mm_add_pd(_mm_add_pd(p0, p1), p2), p3);
  __m128d m = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_andnot_pd(sign, p0), _mm_andnot_pd(sign, p1)),
                                    _mm_andnot_pd(sign, p2)),
                         _mm_andnot_pd(sign, p3));
  __m128d margin = _mm_mul_pd(m, _mm_set1_pd(0x1p-50));
  __m128 low = _mm_cvtpd_ps(_mm_sub_pd(s, margin)), high = _mm_cvtpd_ps(_mm_add_pd(s, margin));
  _mm_storel_pi(reinterpret_cast<__m64*>(out), _mm_cvtpd_ps(s));
  int same = _mm_movemask_ps(_mm_cmpeq_ps(low, high)) & 3;
  int signed_sum = _mm_movemask_pd(_mm_or_pd(_mm_cmpneq_pd(s, zero), _mm_cmpeq_pd(m, zero)));
  return (same & signed_sum) ^ 3;
}
#endif

}  // namespace float_sum_detail

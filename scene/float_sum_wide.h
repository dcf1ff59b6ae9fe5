// The float_sum.h check four lanes at a time with AVX2 and FMA, for the
// processors that have them (chosen at run time: the build targets base
// x86-64). The products are exact in double, so fused steps only drop
// roundings; the bound on the sum's error stays (n - 1) 2^-53 M.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>

#include "core/cpu_features.h"

namespace float_sum_detail {

// True when this processor runs the functions below.
inline bool has_wide_units() {
  static const bool wide = cpu_has(cpu_feature::avx2) && cpu_has(cpu_feature::fma);
  return wide;
}

// True when it also runs 512-bit code (AVX-512 F, VL, DQ and BW).
inline bool has_wider_units() {
  static const bool wider = has_wide_units() && cpu_has(cpu_feature::avx512);
  return wider;
}

// Rounds the four sums s to float into out; margin bounds each sum's
// distance from the exact one. Returns true when every float is the exact
// sum's (and so the extended sum's): both ends of each interval give the
// same bits, a zero's sign included, and no lane is NaN.
__attribute__((target("avx2,fma"))) inline bool round_lanes_safely(__m256d s, __m256d margin,
                                                                  float* out) {
  __m128 low = _mm256_cvtpd_ps(_mm256_sub_pd(s, margin));
  __m128 high = _mm256_cvtpd_ps(_mm256_add_pd(s, margin));
  _mm_storeu_ps(out, _mm256_cvtpd_ps(s));
  __m128i same = _mm_and_si128(_mm_cmpeq_epi32(_mm_castps_si128(low), _mm_castps_si128(high)),
                               _mm_castps_si128(_mm_cmpeq_ps(low, high)));
  return _mm_movemask_ps(_mm_castsi128_ps(same)) == 0xF;
}

// True when low[i] and high[i], the ends of N intervals rounded to float,
// hold the same bits in every lane (a zero's sign included) and none is
// NaN: then low is every lane's float.
template <size_t N>
__attribute__((target("avx2,fma"))) inline bool same_floats(const __m128 (&low)[N],
                                                            const __m128 (&high)[N]) {
  __m128i same = _mm_set1_epi32(-1);
#pragma GCC unroll 4
  for (size_t i = 0; i < N; ++i) {
    same = _mm_and_si128(same, _mm_cmpeq_epi32(_mm_castps_si128(low[i]), _mm_castps_si128(high[i])));
    same = _mm_and_si128(same, _mm_castps_si128(_mm_cmpeq_ps(low[i], high[i])));
  }
  return _mm_movemask_ps(_mm_castsi128_ps(same)) == 0xF;
}

}  // namespace float_sum_detail
#endif

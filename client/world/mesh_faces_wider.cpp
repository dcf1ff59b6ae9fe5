// The eight-lane face normals and tangents: the lane steps of
// mesh_faces_wide_lanes.h, as the four-lane code takes them, with the
// doubles of eight triangles in one 512-bit register and the lanes' tests
// as mask bits; and the loads and stores of eight triangles at a time.
// The divisions and roots, the most of a lane's time, cost no more for
// eight lanes than for four here.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "client/world/mesh_faces_wide.h"
#include "core/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace mesh_faces_wide_detail {

// As the scene's 512-bit paths choose: AVX-512 F, VL, DQ and BW.
bool have_eight_lanes() {
  static const bool wider = have_wide_triangle_units() && cpu_has(cpu_feature::avx512);
  return wider;
}

}  // namespace mesh_faces_wide_detail

namespace {

#define WIDER __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw")))

// Zero-masked forms with every lane kept: the plain ones start from an
// undefined register, which this compiler's headers warn about.
constexpr __mmask8 ALL = 0xFF;
WIDER inline __m512d widen(__m256 x) { return _mm512_maskz_cvtps_pd(ALL, x); }
WIDER inline __m256 narrow(__m512d x) { return _mm512_maskz_cvtpd_ps(ALL, x); }
WIDER inline __m512d root_of(__m512d x) { return _mm512_maskz_sqrt_pd(ALL, x); }
WIDER inline __m256 low_half(__m512 x) { return _mm512_maskz_extractf32x8_ps(ALL, x, 0); }
WIDER inline __m256 high_half(__m512 x) { return _mm512_maskz_extractf32x8_ps(ALL, x, 1); }

// Eight lanes: the doubles in a 512-bit register, the floats in a 256-bit
// one, the lanes' tests as mask bits.
struct eight_lanes {
  using doubles = __m512d;
  using floats = __m256;
  using mask = __mmask8;
  static constexpr mask all_lanes = 0xFF;
  WIDER static doubles widen(floats x) { return ::widen(x); }
  WIDER static floats narrow(doubles x) { return ::narrow(x); }
  WIDER static doubles root(doubles x) { return root_of(x); }
  WIDER static doubles magnitude(doubles x) { return _mm512_abs_pd(x); }
  WIDER static doubles splat(double x) { return _mm512_set1_pd(x); }
  WIDER static doubles zero() { return _mm512_setzero_pd(); }
  WIDER static doubles add(doubles a, doubles b) { return _mm512_add_pd(a, b); }
  WIDER static doubles sub(doubles a, doubles b) { return _mm512_sub_pd(a, b); }
  WIDER static doubles mul(doubles a, doubles b) { return _mm512_mul_pd(a, b); }
  WIDER static doubles div(doubles a, doubles b) { return _mm512_div_pd(a, b); }
  WIDER static doubles flip(doubles a, doubles sign) { return _mm512_xor_pd(a, sign); }
  WIDER static floats subtract(floats a, floats b) { return _mm256_sub_ps(a, b); }
  WIDER static mask greater(doubles a, doubles b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
  WIDER static mask at_most(doubles a, doubles b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
  WIDER static mask below(doubles a, doubles b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  WIDER static mask equal(doubles a, doubles b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
  WIDER static mask same_bits(floats a, floats b) {
    return _mm256_cmpeq_epi32_mask(_mm256_castps_si256(a), _mm256_castps_si256(b));
  }
  WIDER static mask equal_floats(floats a, floats b) {
    return _mm256_cmp_ps_mask(a, b, _CMP_EQ_OQ);
  }
  WIDER static mask numbers(floats v) { return _mm256_cmp_ps_mask(v, v, _CMP_ORD_Q); }
};

#define MESH_LANES_TARGET WIDER
#include "client/world/mesh_faces_wide_lanes.h"

// The four floats at p in the low half, at q in the high.
WIDER inline __m256 load_halves(const float* p, const float* q) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(q), 1);
}

// Eight triangles' corners and texture pairs from their 24 vertices, as the
// four-lane code reads them: triangles 0 to 3 in the low halves, 4 to 7 in
// the high, so that one transposition in each half puts lane j at j.
template <typename vertex>
WIDER inline void load_lanes(const vertex* t, __m256 (&corner)[3][3], __m256 (&texture)[3][2]) {
  constexpr size_t from = std::min(offsetof(vertex, texture), sizeof(vertex) - 16);
  constexpr size_t u = (offsetof(vertex, texture) - from) / 4;
  static_assert(offsetof(vertex, texture) % 4 == 0 && (u == 0 || u == 2));
  auto at = [&](int k) {
    return reinterpret_cast<const float*>(reinterpret_cast<const char*>(t + k) + from);
  };
#pragma GCC unroll 4
  for (int c = 0; c < 3; ++c) {
    __m256 p0 = load_halves(t[c].position, t[12 + c].position);
    __m256 p1 = load_halves(t[3 + c].position, t[15 + c].position);
    __m256 p2 = load_halves(t[6 + c].position, t[18 + c].position);
    __m256 p3 = load_halves(t[9 + c].position, t[21 + c].position);
    __m256 a = _mm256_unpacklo_ps(p0, p1), b = _mm256_unpackhi_ps(p0, p1);
    __m256 d = _mm256_unpacklo_ps(p2, p3), e = _mm256_unpackhi_ps(p2, p3);
    corner[c][0] = _mm256_shuffle_ps(a, d, 0x44);
    corner[c][1] = _mm256_shuffle_ps(a, d, 0xEE);
    corner[c][2] = _mm256_shuffle_ps(b, e, 0x44);
    __m256 q0 = load_halves(at(c), at(12 + c)), q1 = load_halves(at(3 + c), at(15 + c));
    __m256 q2 = load_halves(at(6 + c), at(18 + c)), q3 = load_halves(at(9 + c), at(21 + c));
    __m256 f = u == 0 ? _mm256_unpacklo_ps(q0, q1) : _mm256_unpackhi_ps(q0, q1);
    __m256 g = u == 0 ? _mm256_unpacklo_ps(q2, q3) : _mm256_unpackhi_ps(q2, q3);
    texture[c][0] = _mm256_shuffle_ps(f, g, 0x44);
    texture[c][1] = _mm256_shuffle_ps(f, g, 0xEE);
  }
}

// Lanes j and j + 1 (j even) of a's and b's three floats in rows[j / 2],
// j's six from element 0 and j + 1's from 8: one masked store a lane.
WIDER inline void lane_rows(const __m256 (&a)[3], const __m256 (&b)[3], __m512 (&rows)[4]) {
  __m512 a01 = _mm512_insertf32x8(_mm512_castps256_ps512(a[0]), a[1], 1);
  __m512 a2b0 = _mm512_insertf32x8(_mm512_castps256_ps512(a[2]), b[0], 1);
  __m512 b12 = _mm512_insertf32x8(_mm512_castps256_ps512(b[1]), b[2], 1);
  const __m512i first = _mm512_setr_epi32(0, 8, 16, 24, 0, 0, 0, 0, 1, 9, 17, 25, 0, 0, 0, 0);
  const __m512i rest = _mm512_setr_epi32(0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 1, 9, 0, 0);
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    __m512i at = _mm512_set1_epi32(2 * j);
    __m512 r = _mm512_permutex2var_ps(a01, _mm512_add_epi32(first, at), a2b0);
    rows[j] = _mm512_mask_permutexvar_ps(r, 0x3030, _mm512_add_epi32(rest, at), b12);
  }
}

template <typename vertex>
WIDER size_t finish_eight_groups(vertex* t, size_t eights, uint32_t* undecided) {
  static_assert(offsetof(vertex, tangent) == offsetof(vertex, normal) + 12);
  size_t left = 0;
  for (size_t g = 0; g < eights; ++g, t += 24) {
    __m256 corner[3][3], texture[3][2];
    load_lanes(t, corner, texture);
    __m256 normal[3], tangent[3];
    unsigned decided = finish_lanes<eight_lanes>(corner, texture, normal, tangent);
    __m512 rows[4];
    lane_rows(normal, tangent, rows);
#pragma GCC unroll 4
    for (int j = 0; j < 8; j += 2) {
      __mmask16 low = __mmask16(0x3F * (decided >> j & 1));
      __mmask16 high = __mmask16(0x3F00 * (decided >> (j + 1) & 1));
#pragma GCC unroll 4
      for (int c = 0; c < 3; ++c) {
        _mm512_mask_storeu_ps(t[3 * j + c].normal, low, rows[j / 2]);
        // Lane j + 1's from the eight floats before its normal, which lie
        // in lane j's vertices: no half to take out of the register.
        char* next = reinterpret_cast<char*>(t + 3 * j + 3 + c) + offsetof(vertex, normal);
        _mm512_mask_storeu_ps(next - 32, high, rows[j / 2]);
      }
    }
    if (decided != 0xFF) [[unlikely]] {
      for (int lane = 0; lane < 8; ++lane) {
        if (!(decided >> lane & 1)) undecided[left++] = uint32_t(8 * g + lane);
      }
    }
  }
  return left;
}

// Each pair's first four floats and last two, pairs j and j + 4 in the
// halves of one register, transposed into axes.
WIDER int normalize_pairs_of(float* const (&pairs)[8]) {
  __m256 a[4], b[4];
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    a[j] = load_halves(pairs[j], pairs[j + 4]);
    __m128d low = _mm_load_sd(reinterpret_cast<const double*>(pairs[j] + 4));
    __m128d high = _mm_load_sd(reinterpret_cast<const double*>(pairs[j + 4] + 4));
    b[j] = _mm256_castpd_ps(_mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1));
  }
  __m256 p = _mm256_unpacklo_ps(a[0], a[1]), q = _mm256_unpackhi_ps(a[0], a[1]);
  __m256 r = _mm256_unpacklo_ps(a[2], a[3]), s = _mm256_unpackhi_ps(a[2], a[3]);
  __m256 e = _mm256_unpacklo_ps(b[0], b[1]), f = _mm256_unpacklo_ps(b[2], b[3]);
  const __m512d normals[3] = {widen(_mm256_shuffle_ps(p, r, 0x44)),
                              widen(_mm256_shuffle_ps(p, r, 0xEE)),
                              widen(_mm256_shuffle_ps(q, s, 0x44))};
  const __m512d tangents[3] = {widen(_mm256_shuffle_ps(q, s, 0xEE)),
                               widen(_mm256_shuffle_ps(e, f, 0x44)),
                               widen(_mm256_shuffle_ps(e, f, 0xEE))};
  __m256 normal[3], tangent[3];
  unsigned normal_done = normalize_lanes<eight_lanes>(normals, normal);
  unsigned tangent_done = normalize_lanes<eight_lanes>(tangents, tangent);
  __m512 rows[4];
  lane_rows(normal, tangent, rows);
#pragma GCC unroll 4
  for (int j = 0; j < 8; j += 2) {
    __mmask8 low = __mmask8(7 * (normal_done >> j & 1) | 0x38 * (tangent_done >> j & 1));
    __mmask8 high =
        __mmask8(7 * (normal_done >> (j + 1) & 1) | 0x38 * (tangent_done >> (j + 1) & 1));
    _mm256_mask_storeu_ps(pairs[j], low, low_half(rows[j / 2]));
    _mm256_mask_storeu_ps(pairs[j + 1], high, high_half(rows[j / 2]));
  }
  return int(normal_done | tangent_done << 8);
}

}  // namespace

int normalize_eight_pairs(float* const (&pairs)[8]) {
  if (mesh_faces_wide_detail::have_eight_lanes()) return normalize_pairs_of(pairs);
  if (!have_wide_triangle_units()) return 0;  // none decided
  return mesh_faces_wide_detail::normalize_eight_pairs_by_four(pairs);
}

// On copies: a pair may be passed twice, and the second call must not read
// what the first wrote.
int mesh_faces_wide_detail::normalize_eight_pairs_by_four(float* const (&pairs)[8]) {
  float copies[8][6];
  for (int j = 0; j < 8; ++j) std::memcpy(copies[j], pairs[j], sizeof copies[j]);
  float* const low[4] = {copies[0], copies[1], copies[2], copies[3]};
  float* const high[4] = {copies[4], copies[5], copies[6], copies[7]};
  int a = normalize_four_pairs(low), b = normalize_four_pairs(high);
  int done = (a & 0xF) | (b & 0xF) << 4 | (a & 0xF0) << 4 | (b & 0xF0) << 8;
  for (int j = 0; j < 8; ++j) {
    if (done >> j & 1) std::memcpy(pairs[j], copies[j], 12);
    if (done >> (8 + j) & 1) std::memcpy(pairs[j] + 3, copies[j] + 3, 12);
  }
  return done;
}

namespace mesh_faces_wide_detail {

// As the four-lane entry, not compiled for AVX-512 itself.
template <typename vertex>
size_t finish_eights(vertex* t, size_t eights, uint32_t* undecided) {
  return finish_eight_groups(t, eights, undecided);
}

template size_t finish_eights(static_vertex*, size_t, uint32_t*);
template size_t finish_eights(skinned_vertex*, size_t, uint32_t*);

}  // namespace mesh_faces_wide_detail

#else

namespace mesh_faces_wide_detail {

bool have_eight_lanes() { return false; }
// Not reached: without the eight-lane code no path takes it.
template <typename vertex>
size_t finish_eights(vertex*, size_t eights, uint32_t* undecided) {
  for (size_t k = 0; k < 8 * eights; ++k) undecided[k] = uint32_t(k);
  return 8 * eights;
}
template size_t finish_eights(static_vertex*, size_t, uint32_t*);
template size_t finish_eights(skinned_vertex*, size_t, uint32_t*);

}  // namespace mesh_faces_wide_detail

int normalize_eight_pairs(float* const (&)[8]) { return 0; }
int mesh_faces_wide_detail::normalize_eight_pairs_by_four(float* const (&)[8]) { return 0; }

#endif

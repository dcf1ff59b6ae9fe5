// The four-lane face normals and tangents. Each step is the one-at-a-time
// code's double operation in the same order (no fused steps: the build
// keeps -ffp-contract=off), so a lane's floats are the same bits wherever
// the margins below, the same as the inline vector functions', decide them.
#include "client/world/mesh_faces_wide.h"

#include <algorithm>
#include <cstddef>

#include "core/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

#define WIDE __attribute__((target("avx2")))
// The small loops over axes, corners and lanes below are unrolled by
// pragma: left as loops, their vectors went through the stack.

WIDE inline __m256d magnitude(__m256d x) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x); }

// Lanes where x - margin and x + margin round to the same float bits (a
// zero's sign included), as round_within asks.
WIDE inline int same_rounding(__m256d x, __m256d margin) {
  __m128i low = _mm_castps_si128(_mm256_cvtpd_ps(_mm256_sub_pd(x, margin)));
  __m128i high = _mm_castps_si128(_mm256_cvtpd_ps(_mm256_add_pd(x, margin)));
  return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(low, high)));
}

WIDE inline int not_numbers(__m128 v) { return _mm_movemask_ps(_mm_cmpunord_ps(v, v)); }

// vector_normalize of four vectors: length_in_double, then
// divide_in_double. The lanes both decide.
WIDE inline int normalize_lanes(const __m256d (&w)[3], float (&out)[3][4]) {
  __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(w[0], w[0]), _mm256_mul_pd(w[1], w[1])),
                              _mm256_mul_pd(w[2], w[2]));
  __m256d root = _mm256_sqrt_pd(sum);
  int decided = _mm256_movemask_pd(
      _mm256_and_pd(_mm256_cmp_pd(root, _mm256_setzero_pd(), _CMP_GT_OQ),
                    _mm256_cmp_pd(root, _mm256_set1_pd(0x1.fffffep127), _CMP_LE_OQ)));
  decided &= same_rounding(root, _mm256_mul_pd(root, _mm256_set1_pd(0x1p-49)));
  __m256d inverse = _mm256_div_pd(_mm256_set1_pd(1.0), _mm256_cvtps_pd(_mm256_cvtpd_ps(root)));
#pragma GCC unroll 4
  for (int k = 0; k < 3; ++k) {
    __m256d q = _mm256_mul_pd(w[k], inverse);
    decided &= same_rounding(q, _mm256_mul_pd(magnitude(q), _mm256_set1_pd(0x1p-50)));
    _mm_storeu_ps(out[k], _mm256_cvtpd_ps(q));
  }
  return decided;
}

}  // namespace

bool have_wide_triangle_units() {
  static const bool wide = cpu_has(cpu_feature::avx2);
  return wide;
}

namespace {

WIDE __attribute__((always_inline)) inline int finish_lanes(const __m128 (&corner)[3][3],
                                                            const __m128 (&texture)[3][2],
                                                            float (&normal)[3][4],
                                                            float (&tangent)[3][4]) {
  int decided = 0xF;
  // vector_subtract: float differences; a NaN takes the extended form there.
  __m128 e1[3], e2[3];
#pragma GCC unroll 4
  for (int k = 0; k < 3; ++k) {
    e1[k] = _mm_sub_ps(corner[1][k], corner[0][k]);
    e2[k] = _mm_sub_ps(corner[2][k], corner[0][k]);
    decided &= ~(not_numbers(e1[k]) | not_numbers(e2[k]));
  }
  const __m256d sign = _mm256_set1_pd(-0.0);
  __m256d u[3], v[3];
#pragma GCC unroll 4
  for (int k = 0; k < 3; ++k) u[k] = _mm256_cvtps_pd(e1[k]), v[k] = _mm256_cvtps_pd(e2[k]);
  // vector_cross by cross_term: exact products, one rounding, decided when
  // an interval of 2^-51 of the difference rounds to one float, or when the
  // difference is exact (its error by two-sum is 0): then the extended one
  // is the same number, and both round it once. Exact ties of grid-like
  // meshes are common and are the second kind.
  __m256d w[3];
#pragma GCC unroll 4
  for (int k = 0; k < 3; ++k) {
    int i = (k + 1) % 3, j = (k + 2) % 3;
    __m256d p = _mm256_mul_pd(u[i], v[j]), q = _mm256_xor_pd(_mm256_mul_pd(u[j], v[i]), sign);
    __m256d cross = _mm256_add_pd(p, q);
    __m256d margin = _mm256_mul_pd(magnitude(cross), _mm256_set1_pd(0x1p-51));
    __m128 low = _mm256_cvtpd_ps(_mm256_sub_pd(cross, margin));
    __m128 high = _mm256_cvtpd_ps(_mm256_add_pd(cross, margin));
    __m256d q_part = _mm256_sub_pd(cross, p), p_part = _mm256_sub_pd(cross, q_part);
    __m256d error = _mm256_add_pd(_mm256_sub_pd(p, p_part), _mm256_sub_pd(q, q_part));
    decided &= _mm_movemask_ps(_mm_cmp_ps(low, high, _CMP_EQ_OQ)) |
               _mm256_movemask_pd(_mm256_cmp_pd(error, _mm256_setzero_pd(), _CMP_EQ_OQ));
    w[k] = _mm256_cvtps_pd(_mm256_cvtpd_ps(cross));
  }
  decided &= normalize_lanes(w, normal);
  // The tangent: the texture determinant's reciprocal in double; one that
  // is not finite turns the normal instead, which the other code does.
  __m256d ds1 = _mm256_cvtps_pd(_mm_sub_ps(texture[1][0], texture[0][0]));
  __m256d ds2 = _mm256_cvtps_pd(_mm_sub_ps(texture[2][0], texture[0][0]));
  __m256d dt1 = _mm256_cvtps_pd(_mm_sub_ps(texture[1][1], texture[0][1]));
  __m256d dt2 = _mm256_cvtps_pd(_mm_sub_ps(texture[2][1], texture[0][1]));
  __m256d r = _mm256_div_pd(_mm256_set1_pd(1.0), _mm256_sub_pd(_mm256_mul_pd(ds1, dt2),
                                                               _mm256_mul_pd(ds2, dt1)));
  decided &= _mm256_movemask_pd(
      _mm256_cmp_pd(magnitude(r), _mm256_set1_pd(__builtin_inf()), _CMP_LT_OQ));
  __m256d d[3];
#pragma GCC unroll 4
  for (int k = 0; k < 3; ++k) {
    d[k] = _mm256_mul_pd(r, _mm256_sub_pd(_mm256_mul_pd(dt2, u[k]), _mm256_mul_pd(dt1, v[k])));
  }
  __m256d squares = _mm256_add_pd(_mm256_mul_pd(d[0], d[0]), _mm256_mul_pd(d[1], d[1]));
  squares = _mm256_add_pd(squares, _mm256_mul_pd(d[2], d[2]));
  __m256d scale = _mm256_div_pd(_mm256_set1_pd(1.0), _mm256_sqrt_pd(squares));
#pragma GCC unroll 4
  for (int k = 0; k < 3; ++k) {
    __m128 value = _mm256_cvtpd_ps(_mm256_mul_pd(d[k], scale));
    decided &= ~not_numbers(value);
    _mm_storeu_ps(tangent[k], value);
  }
  return decided;
}

// Four triangles' corners and texture pairs from their twelve vertices:
// each vertex's first four floats and the four around its texture pair
// (the last four of the vertex when the pair ends it), transposed.
template <typename vertex>
WIDE inline void load_lanes(const vertex* t, __m128 (&corner)[3][3], __m128 (&texture)[3][2]) {
  constexpr size_t from = std::min(offsetof(vertex, texture), sizeof(vertex) - 16);
  constexpr size_t u = (offsetof(vertex, texture) - from) / 4;
  static_assert(offsetof(vertex, texture) % 4 == 0 && u < 3);
  auto at = [&](int k) {
    return reinterpret_cast<const float*>(reinterpret_cast<const char*>(t + k) + from);
  };
#pragma GCC unroll 4
  for (int c = 0; c < 3; ++c) {
    __m128 p0 = _mm_loadu_ps(t[c].position), p1 = _mm_loadu_ps(t[3 + c].position);
    __m128 p2 = _mm_loadu_ps(t[6 + c].position), p3 = _mm_loadu_ps(t[9 + c].position);
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    corner[c][0] = p0, corner[c][1] = p1, corner[c][2] = p2;
    __m128 q[4] = {_mm_loadu_ps(at(c)), _mm_loadu_ps(at(3 + c)), _mm_loadu_ps(at(6 + c)),
                   _mm_loadu_ps(at(9 + c))};
    _MM_TRANSPOSE4_PS(q[0], q[1], q[2], q[3]);
    texture[c][0] = q[u], texture[c][1] = q[u + 1];
  }
}

template <typename vertex>
WIDE size_t finish_groups(vertex* t, size_t groups, uint32_t* undecided) {
  static_assert(offsetof(vertex, tangent) == offsetof(vertex, normal) + 12);
  size_t left = 0;
  for (size_t g = 0; g < groups; ++g, t += 12) {
    __m128 corner[3][3], texture[3][2];
    load_lanes(t, corner, texture);
    float normal[3][4], tangent[3][4];
    int decided = finish_lanes(corner, texture, normal, tangent);
    // Each lane's normal and tangent, the 24 bytes from the vertex's normal.
    __m128 n0 = _mm_loadu_ps(normal[0]), n1 = _mm_loadu_ps(normal[1]);
    __m128 n2 = _mm_loadu_ps(normal[2]), n3 = _mm_loadu_ps(tangent[0]);
    __m128 m0 = _mm_loadu_ps(tangent[1]), m1 = _mm_loadu_ps(tangent[2]);
    __m128 m2 = _mm_setzero_ps(), m3 = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(n0, n1, n2, n3);
    _MM_TRANSPOSE4_PS(m0, m1, m2, m3);
    const __m128 first[4] = {n0, n1, n2, n3}, rest[4] = {m0, m1, m2, m3};
    for (int lane = 0; lane < 4; ++lane) {
      if (!(decided >> lane & 1)) {
        undecided[left++] = uint32_t(4 * g + lane);
        continue;
      }
#pragma GCC unroll 4
      for (int c = 0; c < 3; ++c) {
        float* out = t[3 * lane + c].normal;
        _mm_storeu_ps(out, first[lane]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4), _mm_castps_si128(rest[lane]));
      }
    }
  }
  return left;
}

// Eight lanes while two groups remain, the odd last one by four.
template <typename vertex>
size_t finish_groups_wider(vertex* t, size_t groups, uint32_t* undecided) {
  size_t eights = groups / 2;
  size_t left = mesh_faces_wide_detail::finish_eights(t, eights, undecided);
  if (groups % 2 != 0) {
    size_t more = finish_groups(t + 24 * eights, 1, undecided + left);
    for (size_t k = left; k < left + more; ++k) undecided[k] += uint32_t(8 * eights);
    left += more;
  }
  return left;
}

}  // namespace

// Not itself compiled for AVX2 (its declaration says nothing of it), so
// the work is in finish_groups, where the lane steps inline.
template <typename vertex>
size_t finish_triangle_groups(vertex* t, size_t groups, uint32_t* undecided) {
  if (mesh_faces_wide_detail::have_eight_lanes()) return finish_groups_wider(t, groups, undecided);
  return finish_groups(t, groups, undecided);
}

template <typename vertex>
int mesh_faces_wide_detail::triangle_group_paths_here(group_finisher<vertex> (&out)[2]) {
  int n = 0;
  if (have_eight_lanes()) out[n++] = finish_groups_wider<vertex>;
  if (have_wide_triangle_units()) out[n++] = finish_groups<vertex>;
  return n;
}

template int mesh_faces_wide_detail::triangle_group_paths_here(
    group_finisher<static_vertex> (&)[2]);
template int mesh_faces_wide_detail::triangle_group_paths_here(
    group_finisher<skinned_vertex> (&)[2]);

template size_t finish_triangle_groups(static_vertex*, size_t, uint32_t*);
template size_t finish_triangle_groups(skinned_vertex*, size_t, uint32_t*);

WIDE int normalize_four_pairs(float* const (&pairs)[4]) {
  // Each pair's first four floats and last two, transposed into axes.
  __m128 a[4], b[4];
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    a[j] = _mm_loadu_ps(pairs[j]);
    b[j] = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pairs[j] + 4)));
  }
  _MM_TRANSPOSE4_PS(a[0], a[1], a[2], a[3]);
  _MM_TRANSPOSE4_PS(b[0], b[1], b[2], b[3]);
  const __m256d normals[3] = {_mm256_cvtps_pd(a[0]), _mm256_cvtps_pd(a[1]), _mm256_cvtps_pd(a[2])};
  const __m256d tangents[3] = {_mm256_cvtps_pd(a[3]), _mm256_cvtps_pd(b[0]), _mm256_cvtps_pd(b[1])};
  float normal[3][4], tangent[3][4];
  int normal_done = normalize_lanes(normals, normal);
  int tangent_done = normalize_lanes(tangents, tangent);
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    if (normal_done >> j & 1) {
#pragma GCC unroll 4
      for (int k = 0; k < 3; ++k) pairs[j][k] = normal[k][j];
    }
    if (tangent_done >> j & 1) {
#pragma GCC unroll 4
      for (int k = 0; k < 3; ++k) pairs[j][3 + k] = tangent[k][j];
    }
  }
  return normal_done | tangent_done << 4;
}

#else

bool have_wide_triangle_units() { return false; }
// Without the four-lane code every triangle is left undecided.
template <typename vertex>
size_t finish_triangle_groups(vertex*, size_t groups, uint32_t* undecided) {
  for (size_t k = 0; k < 4 * groups; ++k) undecided[k] = uint32_t(k);
  return 4 * groups;
}
template size_t finish_triangle_groups(static_vertex*, size_t, uint32_t*);
template size_t finish_triangle_groups(skinned_vertex*, size_t, uint32_t*);
int normalize_four_pairs(float* const (&)[4]) { return 0; }
template <typename vertex>
int mesh_faces_wide_detail::triangle_group_paths_here(group_finisher<vertex> (&)[2]) {
  return 0;
}
template int mesh_faces_wide_detail::triangle_group_paths_here(
    group_finisher<static_vertex> (&)[2]);
template int mesh_faces_wide_detail::triangle_group_paths_here(
    group_finisher<skinned_vertex> (&)[2]);

#endif

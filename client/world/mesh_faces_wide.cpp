// The four-lane face normals and tangents: the lane steps of
// mesh_faces_wide_lanes.h over 256-bit doubles, and the loads and stores
// of four triangles at a time.
#include "client/world/mesh_faces_wide.h"

#include <algorithm>
#include <cstddef>

#include "core/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

#define WIDE __attribute__((target("avx2")))

// Four lanes: the doubles in a 256-bit register, the floats in a 128-bit
// one, the lanes' tests as the low four bits of a move mask.
struct four_lanes {
  using doubles = __m256d;
  using floats = __m128;
  using mask = int;
  static constexpr mask all_lanes = 0xF;
  WIDE static doubles widen(floats x) { return _mm256_cvtps_pd(x); }
  WIDE static floats narrow(doubles x) { return _mm256_cvtpd_ps(x); }
  WIDE static doubles root(doubles x) { return _mm256_sqrt_pd(x); }
  WIDE static doubles magnitude(doubles x) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x); }
  WIDE static doubles splat(double x) { return _mm256_set1_pd(x); }
  WIDE static doubles zero() { return _mm256_setzero_pd(); }
  WIDE static doubles add(doubles a, doubles b) { return _mm256_add_pd(a, b); }
  WIDE static doubles sub(doubles a, doubles b) { return _mm256_sub_pd(a, b); }
  WIDE static doubles mul(doubles a, doubles b) { return _mm256_mul_pd(a, b); }
  WIDE static doubles div(doubles a, doubles b) { return _mm256_div_pd(a, b); }
  WIDE static doubles flip(doubles a, doubles sign) { return _mm256_xor_pd(a, sign); }
  WIDE static floats subtract(floats a, floats b) { return _mm_sub_ps(a, b); }
  WIDE static mask greater(doubles a, doubles b) {
    return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_GT_OQ));
  }
  WIDE static mask at_most(doubles a, doubles b) {
    return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_LE_OQ));
  }
  WIDE static mask below(doubles a, doubles b) {
    return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_LT_OQ));
  }
  WIDE static mask equal(doubles a, doubles b) {
    return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_EQ_OQ));
  }
  WIDE static mask same_bits(floats a, floats b) {
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b))));
  }
  WIDE static mask equal_floats(floats a, floats b) {
    return _mm_movemask_ps(_mm_cmp_ps(a, b, _CMP_EQ_OQ));
  }
  WIDE static mask numbers(floats v) { return _mm_movemask_ps(_mm_cmp_ps(v, v, _CMP_ORD_Q)); }
};

#define MESH_LANES_TARGET WIDE
#include "client/world/mesh_faces_wide_lanes.h"

}  // namespace

bool have_wide_triangle_units() {
  static const bool wide = cpu_has(cpu_feature::avx2);
  return wide;
}

namespace {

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
    __m128 normal[3], tangent[3];
    int decided = finish_lanes<four_lanes>(corner, texture, normal, tangent);
    // Each lane's normal and tangent, the 24 bytes from the vertex's normal.
    __m128 n0 = normal[0], n1 = normal[1], n2 = normal[2], n3 = tangent[0];
    __m128 m0 = tangent[1], m1 = tangent[2], m2 = _mm_setzero_ps(), m3 = _mm_setzero_ps();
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
  __m128 normal_lanes[3], tangent_lanes[3];
  int normal_done = normalize_lanes<four_lanes>(normals, normal_lanes);
  int tangent_done = normalize_lanes<four_lanes>(tangents, tangent_lanes);
  float normal[3][4], tangent[3][4];
#pragma GCC unroll 4
  for (int k = 0; k < 3; ++k) {
    _mm_storeu_ps(normal[k], normal_lanes[k]);
    _mm_storeu_ps(tangent[k], tangent_lanes[k]);
  }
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

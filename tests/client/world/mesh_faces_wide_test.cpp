// The four- and eight-lane face normals and tangents and the four-lane
// normalisation against the one-at-a-time functions, bit for bit, on random triangles: grid-like
// corners whose cross terms tie exactly, arbitrary floats, degenerate
// triangles and texture pairs that are not numbers.
#include "client/world/mesh_faces_wide.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "client/world/drawn_mesh.h"

namespace {

float any_float(std::mt19937_64& rng) {
  switch (rng() % 8) {
    case 0: return std::bit_cast<float>(uint32_t(rng()));  // NaNs and infinities among them
    case 1: return std::numeric_limits<float>::infinity();
    case 2: return rng() % 2 ? 0.0f : -0.0f;
    case 3: return float(int(rng() % 9) - 4) * 0.25f;
    default: return std::uniform_real_distribution<float>(-4, 4)(rng);
  }
}

// Corners as the decoder makes them: hundredths of a millimetre as floats.
float coordinate(std::mt19937_64& rng, int style) {
  switch (style) {
    case 0: return float((int64_t(rng() % 65) * 10000) * (long double)0.01);  // grid
    case 1: return float(int32_t(rng() % 20001) - 10000) * 0.01f;
    case 2: return std::uniform_real_distribution<float>(-1e6f, 1e6f)(rng);
    default: return float(int(rng() % 3) - 1);  // many repeated and collinear corners
  }
}

template <typename vertex>
void reference_finish(vertex* t) {
  vector3 a{t[0].position[0], t[0].position[1], t[0].position[2]};
  vector3 b{t[1].position[0], t[1].position[1], t[1].position[2]};
  vector3 d{t[2].position[0], t[2].position[1], t[2].position[2]};
  vector3 e1, e2, normal;
  vector_subtract(b, a, e1);
  vector_subtract(d, a, e2);
  vector_cross(e1, e2, normal);
  vector_normalize(normal);
  for (int k = 0; k < 3; ++k) std::memcpy(t[k].normal, &normal, 12);
  if constexpr (std::is_same_v<vertex, static_vertex>) {
    compute_triangle_tangent(t);
  } else {
    compute_skinned_triangle_tangent(t);
  }
}

using mesh_faces_wide_detail::group_finisher;

template <typename vertex>
void check_lanes(std::mt19937_64& rng, group_finisher<vertex> finish) {
  size_t decided = 0, triangles = 0, tie_grid_decided = 0, tie_grid = 0;
  for (int round = 0; round < 400; ++round) {
    int style = round % 4;
    const size_t GROUPS = 61 + round % 7;  // odd counts too: their last group takes four lanes
    std::vector<vertex> v(12 * GROUPS);
    for (size_t i = 0; i < v.size(); ++i) {
      vertex& x = v[i];
      if (style == 0) {  // a wave over a grid of quads, as the decode bench's
        x.position[0] = coordinate(rng, 0);
        x.position[1] = float(int32_t(rng() % 6001 - 3000) * (long double)0.01);
        x.position[2] = coordinate(rng, 0);
      } else {
        for (float& c : x.position) c = coordinate(rng, style);
      }
      if (style == 0) {  // projected onto x and z, as the decoder's own pairs
        x.texture[0] = x.position[0] * (1 / 6400.0f), x.texture[1] = x.position[2] * (1 / 6400.0f);
      } else if (round % 3 == 0) {
        x.texture[0] = any_float(rng), x.texture[1] = any_float(rng);
      } else {  // finite, often repeated
        x.texture[0] = float(rng() % 5) * 0.25f, x.texture[1] = float(rng() % 7) * 0.125f;
      }
    }
    std::vector<vertex> expected = v, wide = v;
    for (size_t t = 0; t < 4 * GROUPS; ++t) reference_finish(&expected[3 * t]);
    std::vector<uint32_t> undecided(4 * GROUPS);
    size_t left = finish(wide.data(), GROUPS, undecided.data());
    ASSERT_LE(left, 4 * GROUPS);
    std::vector<bool> skipped(4 * GROUPS);
    for (size_t k = 0; k < left; ++k) skipped[undecided[k]] = true;
    for (size_t t = 0; t < 4 * GROUPS; ++t) {
      const void* got = &wide[3 * t];
      if (skipped[t]) {  // left as it was, for the one-at-a-time code
        ASSERT_EQ(0, std::memcmp(got, &v[3 * t], 3 * sizeof(vertex))) << round << " " << t;
        continue;
      }
      ASSERT_EQ(0, std::memcmp(got, &expected[3 * t], 3 * sizeof(vertex))) << round << " " << t;
    }
    triangles += 4 * GROUPS;
    decided += 4 * GROUPS - left;
    if (style == 0) tie_grid += 4 * GROUPS, tie_grid_decided += 4 * GROUPS - left;
  }
  // The lanes decide nearly every triangle of the grid (about 0.2 % left;
  // 2 % without the exact-difference rule for cross terms that tie), and
  // most of the rest.
  EXPECT_GT(tie_grid_decided, tie_grid * 99 / 100) << tie_grid - tie_grid_decided;
  EXPECT_GT(decided, triangles / 2);
}

template <typename vertex>
void check_paths(std::mt19937_64& rng) {
  group_finisher<vertex> paths[2];
  int n = mesh_faces_wide_detail::triangle_group_paths_here(paths);
  for (int k = 0; k < n; ++k) {
    SCOPED_TRACE(n - k == 2 ? "eight lanes" : "four lanes");
    check_lanes(rng, paths[k]);
  }
  SCOPED_TRACE("the chosen path");
  check_lanes<vertex>(rng, finish_triangle_groups<vertex>);
}

TEST(MeshFacesWide, LanesEqualTheOneAtATimeNormalsAndTangents) {
  if (!have_wide_triangle_units()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937_64 rng(3107);
  check_paths<static_vertex>(rng);
  check_paths<skinned_vertex>(rng);
}

// The tests above reach the eight lanes wherever the processor has them.
TEST(MeshFacesWide, EightLanesOnProcessorsWithAvx512) {
#if defined(KEROVA_PORTABLE) || !defined(__x86_64__)
  GTEST_SKIP() << "a portable build";
#else
  bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
  mesh_faces_wide_detail::group_finisher<static_vertex> paths[2];
  int n = mesh_faces_wide_detail::triangle_group_paths_here(paths);
  EXPECT_EQ(mesh_faces_wide_detail::have_eight_lanes(), avx512);
  EXPECT_EQ(n, avx512 ? 2 : have_wide_triangle_units() ? 1 : 0);
  if (!avx512) GTEST_SKIP() << "no AVX-512 here";
#endif
}

// Normals and tangents as the smoothing keeps them: six floats a pair,
// n of them a call; sometimes fewer pairs with the first repeated in the
// rest of the lanes, as the smoothing passes its last ones.
template <int N, typename normalize>
void check_pairs(std::mt19937_64& rng, normalize normalize_pairs) {
  size_t decided = 0, zeros = 0, total = 0;
  for (int round = 0; round < 200000 / N; ++round) {
    float in[N][6], out[N][6];
    for (auto& pair : in) {
      for (int half = 0; half < 2; ++half) {
        int scale = int(rng() % 7) * 40 - 120;
        for (int k = 0; k < 3; ++k) pair[3 * half + k] = std::ldexp(any_float(rng), scale);
        if (rng() % 16 == 0) pair[3 * half] = pair[3 * half + 1] = pair[3 * half + 2] = 0;
      }
    }
    int lanes = rng() % 4 == 0 ? int(rng() % N) + 1 : N;
    std::memcpy(out, in, sizeof in);
    float* pairs[N];
    for (int j = 0; j < N; ++j) pairs[j] = out[j < lanes ? j : 0];
    int done = normalize_pairs(pairs);
    for (int j = 0; j < N; ++j) {
      for (int half = 0; half < 2; ++half) {
        const float* got = out[j] + 3 * half;
        if (j >= lanes) {  // not passed
          ASSERT_EQ(0, std::memcmp(got, in[j] + 3 * half, 12)) << round << " " << j;
          continue;
        }
        vector3 v{in[j][3 * half], in[j][3 * half + 1], in[j][3 * half + 2]}, nonzero = v;
        bool zero = v.x == 0 && v.y == 0 && v.z == 0;
        vector_normalize(v);
        vector_normalize_nonzero(nonzero);
        ++total;
        if (!(done >> (N * half + j) & 1)) {  // left as it was
          ASSERT_EQ(0, std::memcmp(got, in[j] + 3 * half, 12)) << round << " " << j;
          continue;
        }
        ++decided;
        zeros += zero;
        ASSERT_EQ(0, std::memcmp(got, &v, 12)) << round << " " << j << " " << half;
        ASSERT_EQ(0, std::memcmp(got, &nonzero, 12)) << round << " " << j << " " << half;
      }
    }
  }
  EXPECT_EQ(zeros, 0u);  // a zero vector is never decided: vector_normalize gives NaNs
  EXPECT_GT(decided, total / 4);
}

TEST(MeshFacesWide, NormalisedPairsEqualVectorNormalize) {
  if (!have_wide_triangle_units()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937_64 rng(3108);
  {
    SCOPED_TRACE("four pairs");
    check_pairs<4>(rng, [](float* (&p)[4]) { return normalize_four_pairs(p); });
  }
  {
    SCOPED_TRACE("eight pairs, by two calls for four");
    check_pairs<8>(rng, [](float* (&p)[8]) {
      return mesh_faces_wide_detail::normalize_eight_pairs_by_four(p);
    });
  }
  SCOPED_TRACE(mesh_faces_wide_detail::have_eight_lanes() ? "eight pairs, eight lanes"
                                                          : "eight pairs");
  check_pairs<8>(rng, [](float* (&p)[8]) { return normalize_eight_pairs(p); });
}

}  // namespace

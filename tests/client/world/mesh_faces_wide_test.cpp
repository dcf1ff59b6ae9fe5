// The four- and eight-lane face normals and tangents and the four-lane
// normalisation against the one-at-a-time functions, bit for bit, on random triangles: grid-like
// corners whose cross terms tie exactly, arbitrary floats, degenerate
// triangles and texture pairs that are not numbers.
#include "client/world/mesh_faces_wide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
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

// Runs finish over the triangles of v (4 x groups) and checks each against
// the one-at-a-time code bit for bit, or left as it was when undecided; the
// undecided triangles as flags.
template <typename vertex>
void finish_and_compare(group_finisher<vertex> finish, const std::vector<vertex>& v,
                        size_t groups, int round, std::vector<bool>& skipped) {
  std::vector<vertex> expected = v, wide = v;
  for (size_t t = 0; t < 4 * groups; ++t) reference_finish(&expected[3 * t]);
  std::vector<uint32_t> undecided(4 * groups);
  size_t left = finish(wide.data(), groups, undecided.data());
  ASSERT_LE(left, 4 * groups);
  skipped.assign(4 * groups, false);
  for (size_t k = 0; k < left; ++k) skipped[undecided[k]] = true;
  for (size_t t = 0; t < 4 * groups; ++t) {
    const void* want = skipped[t] ? &v[3 * t] : &expected[3 * t];
    ASSERT_EQ(0, std::memcmp(&wide[3 * t], want, 3 * sizeof(vertex))) << round << " " << t;
  }
}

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
    std::vector<bool> skipped;
    finish_and_compare(finish, v, GROUPS, round, skipped);
    if (testing::Test::HasFatalFailure()) return;
    size_t left = size_t(std::count(skipped.begin(), skipped.end(), true));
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

// Triangles whose cross term a b - c d is a float midpoint a b plus or
// minus a part c d too small for the double sum but not for the extended
// one (or exactly the midpoint): the margins, not luck, must leave those to
// the one-at-a-time code. Corners from the origin, so that the edges are
// exact; scaled, turned and mirrored.
template <typename vertex>
void check_near_ties(std::mt19937_64& rng, group_finisher<vertex> finish) {
  constexpr size_t GROUPS = 31;
  size_t teeth = 0, exact = 0, exact_decided = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<vertex> v(12 * GROUPS);
    std::vector<bool> wrong_in_double(4 * GROUPS), exact_tie(4 * GROUPS);
    for (size_t t = 0; t < 4 * GROUPS; ++t) {
      float a = 1 + float(2 * (rng() % 512) + 1) * 0x1p-12f;
      float b = 1 + float(2 * (rng() % 512) + 1) * 0x1p-12f;
      int k = 54 + int(rng() % 9), k1 = 20 + int(rng() % 14);
      float c = rng() % 4 == 0 ? 0.0f : std::ldexp(rng() % 2 ? 1.0f : -1.0f, -k1);
      float d = std::ldexp(1.0f, k1 - k);
      float w = float(1 + rng() % 7) * 0.5f;
      float e1[3] = {a, c, 0}, e2[3] = {d, b, w};
      int s1 = int(rng() % 41) - 20, s2 = int(rng() % 41) - 20, turn = int(rng() % 3);
      for (int axis = 0; axis < 3; ++axis) {
        float flip = rng() % 2 ? -1.0f : 1.0f;
        e1[axis] = std::ldexp(e1[axis] * flip, s1), e2[axis] = std::ldexp(e2[axis] * flip, s2);
      }
      vertex* x = &v[3 * t];
      for (int axis = 0; axis < 3; ++axis) {
        x[0].position[(axis + turn) % 3] = 0;
        x[1].position[(axis + turn) % 3] = e1[axis];
        x[2].position[(axis + turn) % 3] = e2[axis];
      }
      for (int corner = 0; corner < 3; ++corner) {
        x[corner].texture[0] = float(rng() % 9) * 0.125f;
        x[corner].texture[1] = float(rng() % 9) * 0.125f;
      }
      double p = double(a) * b, q = double(c) * d;
      exact_tie[t] = c == 0;
      exact += c == 0;
      wrong_in_double[t] = float(p - q) != float((long double)p - (long double)q);
      teeth += wrong_in_double[t];
    }
    std::vector<bool> skipped;
    finish_and_compare(finish, v, GROUPS, round, skipped);
    if (testing::Test::HasFatalFailure()) return;
    for (size_t t = 0; t < 4 * GROUPS; ++t) {
      ASSERT_TRUE(skipped[t] || !wrong_in_double[t]) << round << " " << t;
      exact_decided += exact_tie[t] && !skipped[t];
    }
  }
  // The table has teeth: many terms that double alone rounds the wrong way.
  EXPECT_GT(teeth, 40 * 4 * GROUPS / 4);
  EXPECT_GT(exact, 0u);
  EXPECT_GT(exact_decided, exact * 9 / 10);  // by the exact-difference rule
}

TEST(MeshFacesWide, NearTieCrossTermsAreLeftToTheOneAtATimeCode) {
  if (!have_wide_triangle_units()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937_64 rng(3109);
  group_finisher<static_vertex> paths[2];
  int n = mesh_faces_wide_detail::triangle_group_paths_here(paths);
  for (int k = 0; k < n; ++k) {
    SCOPED_TRACE(n - k == 2 ? "eight lanes" : "four lanes");
    check_near_ties(rng, paths[k]);
  }
  group_finisher<skinned_vertex> skinned[2];
  n = mesh_faces_wide_detail::triangle_group_paths_here(skinned);
  for (int k = 0; k < n; ++k) check_near_ties(rng, skinned[k]);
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

// Vectors (a, b, c) with a^2 + b^2 = m^2, m an odd whole number between
// 2^24 and 2^25 (a float midpoint), and c^2 lost in the double sum but not
// in the extended one: the double root rounds the tie, the extended one
// rounds up. Scaled, turned and mirrored.
void near_tie_vector(std::mt19937_64& rng, float (&out)[3], bool& wrong_in_double) {
  uint64_t s, t, m, a, b;
  do {
    s = 2896 + rng() % 1200, t = 1 + rng() % s;
    m = s * s + t * t, a = s * s - t * t, b = 2 * s * t;
  } while (m % 2 == 0 || m < (1u << 24) || m >= (1u << 25) || a >= (1u << 24) || b >= (1u << 24));
  float v[3] = {float(a), float(b), std::ldexp(1.0f, -4 - int(rng() % 4))};
  int scale = int(rng() % 100) - 60, turn = int(rng() % 3);
  for (int k = 0; k < 3; ++k) {
    out[(k + turn) % 3] = std::ldexp(rng() % 2 ? -v[k] : v[k], scale);
  }
  double x = out[0], y = out[1], z = out[2];
  long double lx = x, ly = y, lz = z;
  float in_double = float(std::sqrt(x * x + y * y + z * z));
  wrong_in_double = in_double != float(std::sqrt(lx * lx + ly * ly + lz * lz));
}

template <int N, typename normalize>
void check_near_tie_pairs(std::mt19937_64& rng, normalize normalize_pairs) {
  size_t teeth = 0;
  for (int round = 0; round < 2000; ++round) {
    float in[N][6], out[N][6];
    bool wrong[N][2];
    for (int j = 0; j < N; ++j) {
      for (int half = 0; half < 2; ++half) {
        float v[3];
        near_tie_vector(rng, v, wrong[j][half]);
        std::memcpy(in[j] + 3 * half, v, 12);
        teeth += wrong[j][half];
      }
    }
    std::memcpy(out, in, sizeof in);
    float* pairs[N];
    for (int j = 0; j < N; ++j) pairs[j] = out[j];
    int done = normalize_pairs(pairs);
    for (int j = 0; j < N; ++j) {
      for (int half = 0; half < 2; ++half) {
        vector3 v{in[j][3 * half], in[j][3 * half + 1], in[j][3 * half + 2]};
        vector_normalize(v);
        bool decided = done >> (N * half + j) & 1;
        ASSERT_TRUE(!decided || !wrong[j][half]) << round << " " << j << " " << half;
        const void* want = decided ? static_cast<const void*>(&v) : in[j] + 3 * half;
        ASSERT_EQ(0, std::memcmp(out[j] + 3 * half, want, 12)) << round << " " << j << " " << half;
      }
    }
  }
  EXPECT_GT(teeth, 2000u * N * 2 / 4);  // the table has teeth
}

// Every normalisation of pairs this processor runs, by name.
template <int N>
using pair_form = std::pair<const char*, int (*)(float* (&)[N])>;

std::vector<pair_form<4>> four_pair_forms() {
  return {{"four pairs", [](float* (&p)[4]) { return normalize_four_pairs(p); }}};
}

std::vector<pair_form<8>> eight_pair_forms() {
  return {{"eight pairs, by two calls for four",
           [](float* (&p)[8]) { return mesh_faces_wide_detail::normalize_eight_pairs_by_four(p); }},
          {"eight pairs", [](float* (&p)[8]) { return normalize_eight_pairs(p); }}};
}

// check(4 or 8 pairs form) for each form, named in the failures.
template <typename four, typename eight>
void each_pair_form(four check_four, eight check_eight) {
  for (const auto& [name, form] : four_pair_forms()) {
    SCOPED_TRACE(name);
    check_four(form);
  }
  for (const auto& [name, form] : eight_pair_forms()) {
    SCOPED_TRACE(name);
    check_eight(form);
  }
}

TEST(MeshFacesWide, NearTieRootsAreLeftToTheExtendedPath) {
  if (!have_wide_triangle_units()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937_64 rng(3110);
  each_pair_form([&](auto form) { check_near_tie_pairs<4>(rng, form); },
                 [&](auto form) { check_near_tie_pairs<8>(rng, form); });
}

TEST(MeshFacesWide, NormalisedPairsEqualVectorNormalize) {
  if (!have_wide_triangle_units()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937_64 rng(3108);
  each_pair_form([&](auto form) { check_pairs<4>(rng, form); },
                 [&](auto form) { check_pairs<8>(rng, form); });
}

}  // namespace

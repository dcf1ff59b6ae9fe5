// Tangents, smoothing and seam normals of decoded mesh vertices. Both vertex
// kinds begin with position, normal and tangent, so one set of templates
// serves them.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "client/world/drawn_mesh.h"
#include "client/world/mesh_faces_wide.h"
#include "client/world/mesh_smoothing.h"
#include "core/float_bits.h"

namespace {

// The threshold with its double, which decides most comparisons; kept
// together and passed by reference, since an extended value passed by
// value goes through memory on every call.
struct smoothing_threshold {
  long double extended;
  double rounded;
};
constexpr smoothing_threshold STATIC_SMOOTHING = {0.694L, double(0.694L)};
constexpr smoothing_threshold SKINNED_SMOOTHING = {0.34L, double(0.34L)};

vector3 as_vector(const float v[3]) { return {v[0], v[1], v[2]}; }
void store(float out[3], const vector3& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// The tangent follows the texture's u direction over the triangle. The
// reciprocal of the texture determinant is taken in double, so that only a
// determinant of exactly 0 (or one made of NaNs) falls back to the normal
// turned on its axes; a tiny one still gives its true direction.
template <typename vertex>
void triangle_tangent(vertex* t) {
  vector3 a = as_vector(t[0].position), b = as_vector(t[1].position), c = as_vector(t[2].position);
  vector3 e1, e2;
  vector_subtract(b, a, e1);
  vector_subtract(c, a, e2);
  float ds1 = t[1].texture[0] - t[0].texture[0], ds2 = t[2].texture[0] - t[0].texture[0];
  float dt1 = t[1].texture[1] - t[0].texture[1], dt2 = t[2].texture[1] - t[0].texture[1];
  double r = 1.0 / (double(ds1) * dt2 - double(ds2) * dt1);
  double d[3];
  if (float_bytes_not_finite(r)) {
    d[0] = t[0].normal[1], d[1] = t[0].normal[2], d[2] = t[0].normal[0];
  } else {
    d[0] = r * (double(dt2) * e1.x - double(dt1) * e2.x);
    d[1] = r * (double(dt2) * e1.y - double(dt1) * e2.y);
    d[2] = r * (double(dt2) * e1.z - double(dt1) * e2.z);
  }
  double scale = 1 / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  vector3 tangent{float(d[0] * scale), float(d[1] * scale), float(d[2] * scale)};
  for (int k = 0; k < 3; ++k) store(t[k].tangent, tangent);
}

// vector_dot(a, b) > threshold, in double where that decides it: the
// products are exact and the two roundings of their sum stay within
// 2^-52 M of the exact sum (M the sum of their magnitudes), the extended
// sum within 2^-63 M; the threshold is within 2^-54 of its double. Only a
// sum that close to the threshold, or a NaN, takes the extended sum.
inline bool dot_above(const vector3& a, const vector3& b, const smoothing_threshold& threshold) {
  double p0 = double(a.x) * b.x, p1 = double(a.y) * b.y, p2 = double(a.z) * b.z;
  double s = p0 + p1 + p2;
  double e = (std::fabs(p0) + std::fabs(p1) + std::fabs(p2)) * 0x1p-50 + 0x1p-50;
  double t = threshold.rounded;
  if (s - e > t) return true;
  if (s + e < t) return false;
  return vector_dot(a, b) > threshold.extended;
}

// sums[0..5] += add[0..5] (a normal and its tangent after it) as six float
// sums, what two vector_add calls give, unless one is a NaN: then false
// and sums unchanged, for vector_add's own NaN handling.
inline bool add_sums_at_once(float* sums, const float* add) {
#if defined(__SSE2__)
  __m128 a = _mm_add_ps(_mm_loadu_ps(sums), _mm_loadu_ps(add));
  auto two = [](const float* p) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  };
  __m128 b = _mm_add_ps(two(sums + 4), two(add + 4));
  if (_mm_movemask_ps(_mm_or_ps(_mm_cmpunord_ps(a, a), _mm_cmpunord_ps(b, b))) != 0) return false;
  _mm_storeu_ps(sums, a);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(sums + 4), _mm_castps_si128(b));
  return true;
#else
  (void)sums, (void)add;
  return false;
#endif
}

// dot_above(a, b, threshold) for b given in double.
inline bool dot_above(const vector3& a, const double (&b)[3],
                      const smoothing_threshold& threshold) {
  double p0 = a.x * b[0], p1 = a.y * b[1], p2 = a.z * b[2];
  double s = p0 + p1 + p2;
  double e = (std::fabs(p0) + std::fabs(p1) + std::fabs(p2)) * 0x1p-50 + 0x1p-50;
  double t = threshold.rounded;
  if (s - e > t) return true;
  if (s + e < t) return false;
  return vector_dot(a, {float(b[0]), float(b[1]), float(b[2])}) > threshold.extended;
}

// The vertices of [first, end) laid out run by run: a run holds the
// vertices of one position, in index order; runs are numbered by first
// appearance (their order is free: they are independent).
struct position_runs {
  std::vector<uint32_t> list, starts;
};

// From the position bits themselves, through a hash of their words.
template <typename vertex>
void runs_from_positions(std::span<vertex> v, size_t first, size_t end, position_runs& out) {
  size_t count = end - first;
  size_t capacity = 16;
  while (capacity < 2 * count) capacity <<= 1;
  std::vector<int32_t> slots(capacity, -1);
  std::vector<std::array<uint32_t, 3>> run_keys;
  std::vector<uint32_t> run_of(count), run_sizes;
  for (size_t i = 0; i < count; ++i) {
    std::array<uint32_t, 3> k;
    std::memcpy(k.data(), v[first + i].position, 12);
    size_t at = position_slot(k.data(), capacity);
    // Word by word: the array's own comparison calls memcmp for every probe.
    auto other = [&](int32_t slot) {
      const std::array<uint32_t, 3>& o = run_keys[size_t(slot)];
      return (o[0] ^ k[0]) | (o[1] ^ k[1]) | (o[2] ^ k[2]);
    };
    while (slots[at] >= 0 && other(slots[at])) at = (at + 1) & (capacity - 1);
    if (slots[at] < 0) {
      slots[at] = int32_t(run_keys.size());
      run_keys.push_back(k);
      run_sizes.push_back(0);
    }
    run_of[i] = uint32_t(slots[at]);
    ++run_sizes[run_of[i]];
  }
  out.starts.assign(run_keys.size() + 1, 0);
  for (size_t r = 0; r < run_keys.size(); ++r) out.starts[r + 1] = out.starts[r] + run_sizes[r];
  out.list.resize(count);
  std::vector<uint32_t> fill(out.starts.begin(), out.starts.end() - 1);
  for (size_t i = 0; i < count; ++i) out.list[fill[run_of[i]]++] = uint32_t(first + i);
}

// Groups the vertices of each run whose normals join through dot products
// above the threshold, and gives each group one normal and one tangent.
template <typename vertex>
void smooth_runs(std::span<vertex> v, position_runs& runs, const smoothing_threshold& threshold) {
  std::vector<uint32_t>& list = runs.list;
  for (size_t r = 0; r + 1 < runs.starts.size(); ++r) {
    size_t run = runs.starts[r], run_end = runs.starts[r + 1];
    size_t group = run;
    while (group < run_end) {
      size_t group_end = group + 1;
      for (bool added = true; added;) {
        added = false;
        for (size_t c = group_end; c < run_end; ++c) {
          vector3 nc = as_vector(v[list[c]].normal);
          bool joins = false;
          for (size_t m = group; m < group_end && !joins; ++m) {
            joins = dot_above(nc, as_vector(v[list[m]].normal), threshold);
          }
          if (joins) {
            std::swap(list[c], list[group_end]);
            ++group_end;
            added = true;
          }
        }
      }
      if (group_end - group > 1) {
        vector3 normal{0, 0, 0}, tangent{0, 0, 0};
        for (size_t m = group; m < group_end; ++m) {
          vector_add(normal, as_vector(v[list[m]].normal), normal);
          vector_add(tangent, as_vector(v[list[m]].tangent), tangent);
        }
        vector_normalize(normal);
        vector_normalize_nonzero(tangent);
        for (size_t m = group; m < group_end; ++m) {
          store(v[list[m]].normal, normal);
          store(v[list[m]].tangent, tangent);
        }
      }
      group = group_end;
    }
  }
}

template <typename vertex>
void smooth_normals(std::span<vertex> v, size_t first, size_t end,
                    const smoothing_threshold& threshold) {
  if (end <= first + 1) return;
  position_runs runs;
  runs_from_positions(v, first, end, runs);
  smooth_runs(v, runs, threshold);
}

}  // namespace

// The same result as smooth_runs over the runs of [first, end), for
// positions numbered by the caller: one pass in index order follows each
// run while its vertices join its first (the group walk would then make
// one group of the whole run, with these sums, taken in index order from
// zero as it takes them), and only the runs where one does not take the
// group walk. A run's first vertex adds to the zero sums like the others.
template <typename vertex>
void numbered_smoothing<vertex>::walk(std::span<const vertex> v, size_t from, size_t to) {
  const smoothing_threshold& threshold =
      std::is_same_v<vertex, static_vertex> ? STATIC_SMOOTHING : SKINNED_SMOOTHING;
  if (walks_.size() < numbers_) walks_.resize(numbers_);
  if (reached_.size() <= numbers_) reached_.resize(numbers_ + 1);  // one past: written always
  run_walk* walks = walks_.data();
  const uint32_t* ids = ids_.data();
  uint32_t* reached = reached_.data() + reached_count_;
  for (size_t i = from; i < to; ++i) {
    uint32_t id = ids[i];
    run_walk& w = walks[id];
    vector3 normal = as_vector(v[i].normal);
    bool first = w.count == 0;
    *reached = id;
    reached += first;
    ++w.count;
    if (first) {
      w.first_normal[0] = normal.x, w.first_normal[1] = normal.y, w.first_normal[2] = normal.z;
    } else if (w.mixed) {
      continue;
    } else if (!dot_above(normal, w.first_normal, threshold)) {
      w.mixed = true;
      continue;
    }
    if (!add_sums_at_once(&w.normal.x, v[i].normal)) {
      vector_add(w.normal, normal, w.normal);
      vector_add(w.tangent, as_vector(v[i].tangent), w.tangent);
    }
  }
  reached_count_ = size_t(reached - reached_.data());
}

// Normalises the sums of the runs that smooth as one group: eight at a time
// where the processor can, the vectors left undecided one at a time.
template <typename vertex>
void numbered_smoothing<vertex>::normalize_sums() {
  std::span<const uint32_t> reached(reached_.data(), reached_count_);
  if (have_wide_triangle_units()) {
    static_assert(offsetof(run_walk, tangent) == offsetof(run_walk, normal) + 12);
    run_walk* lane[8];
    int lanes = 0;
    auto flush = [&] {
      float* pairs[8];
      for (int j = 0; j < 8; ++j) pairs[j] = &lane[j < lanes ? j : 0]->normal.x;
      int done = normalize_eight_pairs(pairs);
      for (int j = 0; j < lanes; ++j) {
        if (!(done >> j & 1)) vector_normalize(lane[j]->normal);
        if (!(done >> (8 + j) & 1)) vector_normalize_nonzero(lane[j]->tangent);
      }
      lanes = 0;
    };
    for (uint32_t id : reached) {
      run_walk& w = walks_[id];
      if (w.mixed || w.count < 2) continue;
      lane[lanes++] = &w;
      if (lanes == 8) flush();
    }
    if (lanes > 0) flush();
    return;
  }
  for (uint32_t id : reached) {
    run_walk& w = walks_[id];
    if (!w.mixed && w.count > 1) {
      vector_normalize(w.normal);
      vector_normalize_nonzero(w.tangent);
    }
  }
}

template <typename vertex>
void numbered_smoothing<vertex>::finish(std::span<vertex> v, size_t first, size_t end) {
  const smoothing_threshold& threshold =
      std::is_same_v<vertex, static_vertex> ? STATIC_SMOOTHING : SKINNED_SMOOTHING;
  std::span<const uint32_t> reached(reached_.data(), reached_count_);
  size_t mixed_runs = 0;
  for (uint32_t id : reached) mixed_runs += walks_[id].mixed;
  normalize_sums();
  static_assert(offsetof(run_walk, tangent) == offsetof(run_walk, normal) + 12 &&
                offsetof(vertex, tangent) == offsetof(vertex, normal) + 12);
  const uint32_t* ids = ids_.data();
  for (size_t i = first; i < end; ++i) {
    const run_walk& w = walks_[ids[i]];
    if (w.count > 1 && !w.mixed) std::memcpy(v[i].normal, &w.normal, 24);
  }
  if (mixed_runs > 0) {
    // The mixed runs laid out run by run, index order within each. Their
    // slots by position number, sized once per mesh (each mixed run's is
    // written before it is read), so that a part's work stays in proportion
    // to the part and not to the mesh's positions.
    if (slots_.size() < walks_.size()) slots_.resize(walks_.size());
    uint32_t* slot = slots_.data();
    position_runs runs;
    runs.starts.assign(1, 0);
    for (uint32_t id : reached) {
      if (!walks_[id].mixed) continue;
      slot[id] = uint32_t(runs.starts.size() - 1);
      runs.starts.push_back(runs.starts.back() + walks_[id].count);
    }
    runs.list.resize(runs.starts.back());
    std::vector<uint32_t> fill(runs.starts.begin(), runs.starts.end() - 1);
    for (size_t i = first; i < end; ++i) {
      uint32_t id = ids[i];
      if (walks_[id].mixed) runs.list[fill[slot[id]]++] = uint32_t(i);
    }
    smooth_runs(v, runs, threshold);
  }
  for (uint32_t id : reached) walks_[id] = run_walk{};
  reached_count_ = 0;
}

template class numbered_smoothing<static_vertex>;
template class numbered_smoothing<skinned_vertex>;

namespace {

template <typename vertex>
void smooth_normals_by_id(std::span<vertex> v, size_t first, size_t end,
                          std::span<const uint32_t> ids, std::span<uint32_t> id_runs) {
  if (end <= first + 1) return;
  numbered_smoothing<vertex> smoothing(ids, id_runs.size());
  smoothing.walk(v, first, end);
  smoothing.finish(v, first, end);
}

struct seam_entry {
  float position[3];
  float normal[3];
};

// The seam tables of the body meshes (necks, waists, ankles). Only the
// entries known here are listed; a vertex found in none keeps its normal.
constexpr seam_entry NECK_SEAM[] = {
    {{31.59f, 1696.14f, -7.25f}, {0.9049f, -0.0663f, -0.4204f}},
};
constexpr seam_entry ANKLE_SEAM[] = {
    {{6.84f, 143.12f, -114.02f}, {-0.1244f, -0.1439f, -0.9817f}},
};
constexpr std::span<const seam_entry> SEAM_TABLES[] = {NECK_SEAM, {}, ANKLE_SEAM};

}  // namespace

void compute_triangle_tangent(static_vertex* three) { triangle_tangent(three); }
void compute_skinned_triangle_tangent(skinned_vertex* three) { triangle_tangent(three); }

void smooth_static_normals(std::span<static_vertex> vertices, size_t first, size_t end) {
  smooth_normals(vertices, first, end, STATIC_SMOOTHING);
}

void smooth_skinned_normals(std::span<skinned_vertex> vertices, size_t first, size_t end) {
  smooth_normals(vertices, first, end, SKINNED_SMOOTHING);
}

void smooth_static_normals(std::span<static_vertex> vertices, size_t first, size_t end,
                           std::span<const uint32_t> position_ids, std::span<uint32_t> id_runs) {
  smooth_normals_by_id(vertices, first, end, position_ids, id_runs);
}

void smooth_skinned_normals(std::span<skinned_vertex> vertices, size_t first, size_t end,
                            std::span<const uint32_t> position_ids, std::span<uint32_t> id_runs) {
  smooth_normals_by_id(vertices, first, end, position_ids, id_runs);
}

void apply_seam_normals(std::span<skinned_vertex> vertices) {
  for (skinned_vertex& v : vertices) {
    float y = v.position[1];
    if (!((y > 140 && y < 152) || (y > 1623 && y < 1714))) continue;
    for (std::span<const seam_entry> table : SEAM_TABLES) {
      for (const seam_entry& e : table) {
        if (std::memcmp(e.position, v.position, 12) == 0) {
          std::memcpy(v.normal, e.normal, 12);
          break;
        }
      }
    }
  }
}

// The back-to-front order of the transparent list. A slice is separated
// along one axis around the camera: the runs of boxes wholly on the far
// side (largest coordinates first), then those wholly on the near side
// (most negative first), then the boxes that straddle the camera's plane.
// A run that is a proper part of its slice starts again with axis 0; a run
// that is the whole slice tries the next axis, and after the third the
// distances, the group key and the footprints decide.
//
// The runs are independent slices, so the recursion is a work list: a
// chain of nested runs as long as the list itself needs no stack. A slice
// either shrinks or moves to the next axis, so the list ends.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "client/world/transparent_list.h"
#include "core/fatal.h"

namespace {

constexpr float AXIS_TOLERANCE = 0.5f;      // mm: a smaller overlap still separates
constexpr float DISTANCE_TOLERANCE = 0.5f;  // mm
constexpr float ANGLE_TOLERANCE = 0.001f;   // radians
constexpr float PARALLEL_LIMIT = 1e-5f;
constexpr float TWO_PI = float(2 * M_PI);

using entry_ref = transparent_entry*;

float axis_of(const vector3& v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

// Heap sort of a[0..n) so that no value stands before one that `before`
// puts ahead of it; each sift runs down to a leaf and back up, which takes
// about half the comparisons of the plain one. The loops run a fixed count
// whatever the keys hold, so a NaN from a broken matrix costs order, never
// a hang or a stray index.
template <class T, class Before>
void sift_down(T* a, uint32_t root, uint32_t end, Before before) {
  T x = a[root];
  uint32_t hole = root;
  for (uint32_t child; (child = 2 * hole + 1) < end; hole = child) {
    if (child + 1 < end && before(a[child], a[child + 1])) ++child;
    a[hole] = a[child];
  }
  while (hole > root) {
    uint32_t parent = (hole - 1) / 2;
    if (!before(a[parent], x)) break;
    a[hole] = a[parent];
    hole = parent;
  }
  a[hole] = x;
}

template <class T, class Before>
void heap_sort(T* a, uint32_t n, Before before) {
  // A run that starts again with axis 0 is already in that order: one
  // pass finds it so.
  uint32_t sorted = 1;
  while (sorted < n && !before(a[sorted], a[sorted - 1])) ++sorted;
  if (sorted >= n) return;
  for (uint32_t root = n / 2; root-- > 0;) sift_down(a, root, n, before);
  for (uint32_t end = n - 1; end > 0; --end) {
    std::swap(a[0], a[end]);
    sift_down(a, 0, end, before);
  }
}

// The axis sorts compare two floats of each entry: packed into one integer
// that orders as the pair does, next to their reference, the heap walks
// one small array with single comparisons instead of the entries.
struct keyed_ref {
  uint64_t key;
  entry_ref ref;
};

// A float's bits turned so that unsigned order is the float order (-0
// taken as 0; a NaN gets a place of its own at an end).
uint32_t ordered_bits(float f) {
  uint32_t u = std::bit_cast<uint32_t>(f + 0.0f);
  return (u & 0x80000000u) ? ~u : u | 0x80000000u;
}

// Larger slices sort by radix: four stable byte passes over the first
// float of the key (a pass whose byte is the same everywhere is skipped),
// then the runs of equal first floats by the second. Any order among fully
// equal keys is as good as another.
constexpr uint32_t RADIX_FROM = 64;

void radix_sort(keyed_ref* a, keyed_ref* spare, uint32_t n) {
  uint32_t counts[4][256] = {};
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t high = uint32_t(a[i].key >> 32);
    for (int d = 0; d < 4; ++d) ++counts[d][high >> (8 * d) & 0xFF];
  }
  keyed_ref* from = a;
  keyed_ref* to = spare;
  for (int d = 0; d < 4; ++d) {
    const int shift = 32 + 8 * d;
    uint32_t* count = counts[d];
    if (count[from[0].key >> shift & 0xFF] == n) continue;
    uint32_t offset = 0;
    for (int b = 0; b < 256; ++b) offset += std::exchange(count[b], offset);
    for (uint32_t i = 0; i < n; ++i) to[count[from[i].key >> shift & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != a) std::copy(from, from + n, a);
  for (uint32_t i = 0; i < n;) {
    uint32_t j = i + 1;
    while (j < n && a[j].key >> 32 == a[i].key >> 32) ++j;
    for (uint32_t p = i + 1; p < j; ++p) {
      keyed_ref x = a[p];
      uint32_t q = p;
      for (; q > i && x.key < a[q - 1].key; --q) a[q] = a[q - 1];
      a[q] = x;
    }
    i = j;
  }
}

// The float that ordered_bits turned.
float float_of_bits(uint32_t u) {
  return std::bit_cast<float>((u & 0x80000000u) ? u & 0x7FFFFFFFu : ~u);
}

// Keyed references that only grow, so that a smaller slice after a larger
// one costs no clearing.
struct key_buffer {
  std::vector<keyed_ref> keys, spare;
  keyed_ref* at_least(uint32_t n) {
    if (keys.size() < n) keys.resize(n), spare.resize(n);
    return keys.data();
  }
};

// Sorts s[0..n) by key(entry) = (first, second), smallest first. The
// sorted keys stay in buffer for the caller's run grouping (the floats
// back through float_of_bits, -0 as 0).
template <class Key>
const keyed_ref* sort_by_keys(entry_ref* s, uint32_t n, key_buffer& buffer, Key key) {
  keyed_ref* q = buffer.at_least(n);
  bool sorted = true;
  for (uint32_t i = 0; i < n; ++i) {
    auto [first, second] = key(*s[i]);
    q[i] = {uint64_t(ordered_bits(first)) << 32 | ordered_bits(second), s[i]};
    sorted = sorted && (i == 0 || q[i - 1].key <= q[i].key);
  }
  // A run that starts again with axis 0 is often in that order already.
  if (sorted) return q;
  if (n < RADIX_FROM) {
    heap_sort(q, n, [](const keyed_ref& x, const keyed_ref& y) { return x.key < y.key; });
  } else {
    radix_sort(q, buffer.spare.data(), n);
  }
  for (uint32_t i = 0; i < n; ++i) s[i] = q[i].ref;
  return q;
}

float first_of(const keyed_ref& q) { return float_of_bits(uint32_t(q.key >> 32)); }
float second_of(const keyed_ref& q) { return float_of_bits(uint32_t(q.key)); }

struct slice_task {
  entry_ref* refs;
  uint32_t n;
  int axis;
};

// The distance to the camera where the ray (dx, dz) crosses the line of
// the entry's footprint; 0 when they run parallel.
float ray_distance(const transparent_entry& e, float dx, float dz) {
  float px = e.footprint[0][0], pz = e.footprint[0][1];
  float ex = e.footprint[1][0] - px, ez = e.footprint[1][1] - pz;
  float denominator = dx * ez - dz * ex;
  if (std::fabs(denominator) <= PARALLEL_LIMIT) return 0;
  return std::fabs((px * ez - pz * ex) / denominator);
}

// The angle intervals of a run by place, for finding the next entry that
// overlaps a candidate without walking every one that does not: each node
// keeps bounds that hold every interval below it, at first the smallest
// low end and the largest high end. A NaN end is kept as the widest one:
// it fails every comparison, as -inf and +inf do there.
class angle_tree {
 public:
  angle_tree(entry_ref* r, uint32_t length) : r_(r) {
    while (leaves_ < length) leaves_ *= 2;
    node_.assign(2 * leaves_, {INFINITY, -INFINITY});
    for (uint32_t p = 0; p < length; ++p) put(p);
    for (uint32_t n = leaves_; n-- > 1;) pull(n);
  }
  // After r[p] changed. The nodes above only widen: a bound that is too
  // wide costs a look, never a miss, and widening mostly stops at once.
  void refresh(uint32_t p) {
    put(p);
    const bounds leaf = node_[leaves_ + p];
    for (uint32_t n = (p + leaves_) / 2; n >= 1; n /= 2) {
      bounds& b = node_[n];
      if (b.low_tolerated <= leaf.low_tolerated && b.high >= leaf.high) break;
      b.low_tolerated = std::min(b.low_tolerated, leaf.low_tolerated);
      b.high = std::max(b.high, leaf.high);
    }
  }
  // The first place in [from, to) whose entry overlaps c, or to.
  uint32_t first_overlap(uint32_t from, uint32_t to, const transparent_entry& c) const {
    if (from >= to) return to;
    const query q{from, to, c.angle_high, c.angle_low + ANGLE_TOLERANCE};
    // Neighbours by place mostly overlap: the next one is tried first.
    if (!apart(node_[leaves_ + from], q)) return from;
    uint32_t found = find(1, 0, leaves_, q);
    return found < to ? found : to;
  }

 private:
  // A node's bounds, the low end with the tolerance already added: the
  // smallest of the sums is the sum of the smallest, rounding keeps order.
  struct bounds {
    float low_tolerated, high;
  };
  struct query {
    uint32_t from, to;
    float high, low_tolerated;  // the candidate's
  };
  void put(uint32_t p) {
    const transparent_entry& e = *r_[p];
    node_[leaves_ + p] = {std::isnan(e.angle_low) ? -INFINITY : e.angle_low + ANGLE_TOLERANCE,
                          std::isnan(e.angle_high) ? INFINITY : e.angle_high};
  }
  // No entry below a node can pass where the node's bounds fail.
  static bool apart(const bounds& b, const query& q) {
    return q.high < b.low_tolerated || b.high < q.low_tolerated;
  }
  void pull(uint32_t n) {
    node_[n] = {std::min(node_[2 * n].low_tolerated, node_[2 * n + 1].low_tolerated),
                std::max(node_[2 * n].high, node_[2 * n + 1].high)};
  }
  uint32_t find(uint32_t n, uint32_t begin, uint32_t end, const query& q) const {
    if (end <= q.from || begin >= q.to || apart(node_[n], q)) return UINT32_MAX;
    // A leaf holds its entry's own interval (a NaN end as the widest, which
    // compares as the NaN would), so passing it is passing the exact test.
    if (end - begin == 1) return begin;
    uint32_t middle = (begin + end) / 2;
    uint32_t found = find(2 * n, begin, middle, q);
    return found != UINT32_MAX ? found : find(2 * n + 1, middle, end, q);
  }

  entry_ref* r_;
  uint32_t leaves_ = 1;
  std::vector<bounds> node_;
};

// The selection when every entry has the same angle interval (boxes
// around the camera): every pair meets on the same ray, so each entry's
// distance is measured once and moves with it.
void select_on_one_ray(entry_ref* r, uint32_t length) {
  const transparent_entry& first = *r[0];
  const float mid = (std::max(first.angle_low, first.angle_low) +
                     std::min(first.angle_high, first.angle_high)) *
                    0.5f;
  const float dx = -std::sin(mid), dz = std::cos(mid);
  thread_local std::vector<float> distances;
  if (distances.size() < length) distances.resize(length);
  float* d = distances.data();
  for (uint32_t p = 0; p < length; ++p) d[p] = ray_distance(*r[p], dx, dz);
  auto exchange = [&](uint32_t a, uint32_t b) {
    std::swap(r[a], r[b]);
    std::swap(d[a], d[b]);
  };
  // The rival is always the next place; the loser goes to the end of the
  // considered range.
  for (uint32_t i = 0; i + 1 < length; ++i) {
    const uint32_t k = i + 1;
    for (uint32_t end = length; k < end;) {
      --end;
      if (d[i] > d[k]) {
        exchange(k, end);
      } else {
        exchange(i, k);
        exchange(k, end);
      }
    }
  }
}

// The selection of a run whose angle intervals overlap: each place takes
// the entry that is farther than every overlapping rival it meets on their
// common ray, meeting them in place order. Every comparison shortens the
// considered range, and the tree skips the rivals that do not overlap.
void select_by_rays(entry_ref* r, uint32_t length) {
  // When every interval reaches over every low end, all pairs overlap and
  // the next place is always the next rival: no tree to keep.
  float highest_low = -INFINITY, lowest_high = INFINITY;
  bool known = true;
  for (uint32_t p = 0; p < length; ++p) {
    known = known && !std::isnan(r[p]->angle_low) && !std::isnan(r[p]->angle_high);
    highest_low = std::max(highest_low, r[p]->angle_low);
    lowest_high = std::min(lowest_high, r[p]->angle_high);
  }
  const bool all_overlap = known && lowest_high >= highest_low + ANGLE_TOLERANCE;
  if (all_overlap && highest_low == r[0]->angle_low && lowest_high == r[0]->angle_high) {
    select_on_one_ray(r, length);
    return;
  }
  std::optional<angle_tree> tree;
  if (!all_overlap) tree.emplace(r, length);
  // The ray and the candidate's distance along it are kept while the
  // common mid angle stays the same (it does for equal intervals).
  float ray_mid = NAN, dx = 0, dz = 0, candidate_distance = 0;
  const transparent_entry* measured = nullptr;
  for (uint32_t i = 0; i + 1 < length; ++i) {
    uint32_t end = length;
    uint32_t k = i + 1;
    for (;;) {
      if (tree) k = tree->first_overlap(k, end, *r[i]);
      if (k >= end) break;
      const transparent_entry& c = *r[i];
      const transparent_entry& e = *r[k];
      float mid =
          (std::max(c.angle_low, e.angle_low) + std::min(c.angle_high, e.angle_high)) * 0.5f;
      if (!(mid == ray_mid)) {
        ray_mid = mid;
        dx = -std::sin(mid), dz = std::cos(mid);
        measured = nullptr;
      }
      if (measured != &c) {
        candidate_distance = ray_distance(c, dx, dz);
        measured = &c;
      }
      --end;
      if (candidate_distance > ray_distance(e, dx, dz)) {
        std::swap(r[k], r[end]);
        if (tree) {
          tree->refresh(k);
          tree->refresh(end);
        }
      } else {
        std::swap(r[i], r[k]);
        std::swap(r[k], r[end]);
        if (tree) {
          tree->refresh(i);
          tree->refresh(k);
          tree->refresh(end);
        }
        k = i + 1;
      }
    }
  }
}

// Same group key, overlapping distances: angle runs, then the ray test.
void footprint_order(entry_ref* f, uint32_t m) {
  // The intervals live on a circle; the entries here overlap in space, so
  // each is taken in the turn nearest the first one's and the comparisons
  // below do not see a seam between them.
  const float reference = (f[0]->angle_low + f[0]->angle_high) * 0.5f;
  for (uint32_t i = 1; i < m; ++i) {
    transparent_entry& e = *f[i];
    float turns = std::round((reference - (e.angle_low + e.angle_high) * 0.5f) / TWO_PI);
    if (turns != 0 && std::isfinite(turns)) {
      e.angle_low += turns * TWO_PI;
      e.angle_high += turns * TWO_PI;
    }
  }
  heap_sort(f, m, [](entry_ref a, entry_ref b) { return a->angle_high > b->angle_high; });
  for (uint32_t a = 0; a < m;) {
    float low = f[a]->angle_low;
    uint32_t b = a + 1;
    while (b < m && f[b]->angle_high - ANGLE_TOLERANCE > low)
      low = std::min(low, f[b++]->angle_low);
    if (b - a > 1) select_by_rays(f + a, b - a);
    a = b;
  }
}

// Boxes that overlap on all three axes: far distance, then the group key,
// then the footprints.
void distance_order(entry_ref* g, uint32_t m) {
  thread_local key_buffer distance_keys;
  (void)sort_by_keys(g, m, distance_keys,
                     [](const transparent_entry& e) { return std::pair{-e.far_distance, 0.0f}; });
  for (uint32_t a = 0; a < m;) {
    float lo = g[a]->near_distance;
    uint32_t b = a + 1;
    while (b < m && g[b]->far_distance - DISTANCE_TOLERANCE > lo) {
      lo = std::min(lo, g[b++]->near_distance);
    }
    if (b - a > 1) {
      heap_sort(g + a, b - a, [](entry_ref x, entry_ref y) { return x->group_key < y->group_key; });
      for (uint32_t c = a; c < b;) {
        uint32_t d = c + 1;
        while (d < b && g[d]->group_key == g[c]->group_key) ++d;
        if (d - c > 1) footprint_order(g + c, d - c);
        c = d;
      }
    }
    a = b;
  }
}

// A run [g, g + m) found in a slice of n on axis k.
void take_run(entry_ref* g, uint32_t m, uint32_t n, int k, std::vector<slice_task>& todo) {
  if (m < 2) return;
  if (m < n) {
    todo.push_back({g, m, 0});
  } else if (k < 2) {
    todo.push_back({g, m, k + 1});
  } else {
    distance_order(g, m);
  }
}

void separate(const slice_task& t, std::vector<slice_task>& todo) {
  entry_ref* s = t.refs;
  const uint32_t n = t.n;
  const int k = t.axis;
  // Largest maximum first, then largest minimum. The runs are grouped on
  // the sorted keys, next to each other, rather than on the entries.
  thread_local key_buffer axis_keys;
  const keyed_ref* q = sort_by_keys(s, n, axis_keys, [k](const transparent_entry& e) {
    return std::pair{-axis_of(e.box_max, k), -axis_of(e.box_min, k)};
  });
  // Far side: runs of boxes that overlap by more than the tolerance.
  uint32_t i = 0;
  while (i < n) {
    float lo = -second_of(q[i]);
    uint32_t j = i + 1;
    while (j < n && -first_of(q[j]) - AXIS_TOLERANCE > lo) lo = std::min(lo, -second_of(q[j++]));
    if (lo < 0) break;
    take_run(s + i, j - i, n, k, todo);
    i = j;
  }
  // Near side, the most negative first.
  const uint32_t near = i;
  q = sort_by_keys(s + near, n - near, axis_keys, [k](const transparent_entry& e) {
    return std::pair{axis_of(e.box_min, k), axis_of(e.box_max, k)};
  });
  while (i < n) {
    float hi = second_of(q[i - near]);
    uint32_t j = i + 1;
    while (j < n && first_of(q[j - near]) + AXIS_TOLERANCE < hi)
      hi = std::max(hi, second_of(q[j++ - near]));
    if (hi > 0) break;
    take_run(s + i, j - i, n, k, todo);
    i = j;
  }
  // What is left straddles the camera's plane on this axis.
  take_run(s + i, n - i, n, k, todo);
}

}  // namespace

void sort_transparent(transparent_entry** refs, uint32_t n, int axis) {
  fatal_check(axis >= 0 && axis <= 2, "transparent sort axis out of range");
  fatal_check(n == 0 || refs != nullptr, "transparent sort without references");
  if (n < 2) return;
  std::vector<slice_task> todo;
  todo.push_back({refs, n, axis});
  while (!todo.empty()) {
    slice_task t = todo.back();
    todo.pop_back();
    separate(t, todo);
  }
}

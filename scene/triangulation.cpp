// Projection, hole bridging and ear clipping of one face. Orientation and
// crossing tests are exact integer products (128-bit, so no coordinate of
// a stored mesh can overflow them; the quad lanes take doubles where the
// coordinates' range keeps them exact); only the crossing point of two
// bridge candidates is found in floating point.
#include "scene/triangulation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/fatal.h"
#include "core/float_bits.h"
#include "scene/float_sum_wide.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

using wide = __int128;

int axis_u_of_drop(int drop) { return drop == 0 ? 2 : 0; }
int axis_v_of_drop(int drop) { return drop == 1 ? 2 : 1; }

// The plane that drops axis `drop` is usable unless two consecutive outer
// points, the last and the first included, coincide in both kept axes.
// RING > 0 below: the outer ring is known to have RING points, so the
// loops unroll; 0: any size.
template <int RING>
[[gnu::always_inline]] inline bool plane_usable(std::span<const vertex_position> pos,
                                                std::span<const uint32_t> outer, int drop) {
  int a = axis_u_of_drop(drop), b = axis_v_of_drop(drop);
  size_t n = RING ? RING : outer.size();
#pragma GCC unroll 4
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const vertex_position& p = pos[outer[j]];
    const vertex_position& q = pos[outer[i]];
    if (p.c[a] == q.c[a] && p.c[b] == q.c[b]) return false;
  }
  return true;
}

// (q - p) as floats, as the normal estimate takes it.
void float_delta(const vertex_position& p, const vertex_position& q, long double d[3]) {
  for (int k = 0; k < 3; ++k) d[k] = float(int64_t(q.c[k]) - p.c[k]);
}

// Always inline: a call for these six products was 2% of decoding.
template <typename real>
[[gnu::always_inline]] inline void add_cross(const real a[3], const real b[3], real n[3]) {
  n[0] += a[1] * b[2] - a[2] * b[1];
  n[1] += a[2] * b[0] - a[0] * b[2];
  n[2] += a[0] * b[1] - a[1] * b[0];
}

// One cross product of the estimate, (c - a) x (d - b), in double when
// every delta is within 2^24: then each is its own float, each product is
// below 2^48 and the sum of up to 16 differences below 2^53, all whole
// numbers exact in double as in long double, so the floats are the same.
// False (nothing added) otherwise.
inline bool add_exact_cross(std::span<const vertex_position> pos, uint32_t a, uint32_t b,
                            uint32_t c, uint32_t d, double normal[3]) {
  constexpr int64_t LIMIT = int64_t(1) << 24;
  int64_t i1[3], i2[3];
  bool within = true;
  for (int k = 0; k < 3; ++k) {
    i1[k] = int64_t(pos[c].c[k]) - pos[a].c[k];
    i2[k] = int64_t(pos[d].c[k]) - pos[b].c[k];
    within &= uint64_t(i1[k] + LIMIT) <= uint64_t(2 * LIMIT) &&
              uint64_t(i2[k] + LIMIT) <= uint64_t(2 * LIMIT);
  }
  if (!within) return false;
  double d1[3] = {double(i1[0]), double(i1[1]), double(i1[2])};
  double d2[3] = {double(i2[0]), double(i2[1]), double(i2[2])};
  add_cross(d1, d2, normal);
  return true;
}

inline bool add_extended_cross(std::span<const vertex_position> pos, uint32_t a, uint32_t b,
                               uint32_t c, uint32_t d, long double normal[3]) {
  long double d1[3], d2[3];
  float_delta(pos[a], pos[c], d1);
  float_delta(pos[b], pos[d], d2);
  add_cross(d1, d2, normal);
  return true;
}

// The normal estimate's sum of cross products over the outer ring: one
// for a triangle or a quad, one per four points past that. False when a
// cross product is refused.
template <int RING, typename real,
          bool (*add)(std::span<const vertex_position>, uint32_t, uint32_t, uint32_t, uint32_t,
                      real[3])>
bool normal_estimate(std::span<const vertex_position> pos, std::span<const uint32_t> outer,
                     real normal[3]) {
  size_t n = RING ? RING : outer.size();
  if (n == 3) return add(pos, outer[0], outer[0], outer[1], outer[2], normal);
  if (n == 4) return add(pos, outer[0], outer[1], outer[2], outer[3], normal);
  for (size_t i = 0; i + 3 < n; i += 4) {
    if (!add(pos, outer[i], outer[i + 1], outer[i + 2], outer[i + 3], normal)) return false;
  }
  return true;
}

// A triangle's or a quad's one cross product of the estimate in 64-bit
// integers when every delta is within 2^24 (the double path's condition,
// a little narrower): each product is below 2^48, the difference exact,
// and a whole number below 2^53 rounds to the same float from the integer
// as from its double. False (nothing written) otherwise.
template <int RING>
bool small_face_sizes(std::span<const vertex_position> pos, std::span<const uint32_t> outer,
                      float size[3]) {
  static_assert(RING == 3 || RING == 4);
  const vertex_position& a = pos[outer[0]];
  const vertex_position& b = pos[outer[RING == 4 ? 1 : 0]];
  const vertex_position& c = pos[outer[RING == 4 ? 2 : 1]];
  const vertex_position& d = pos[outer[RING == 4 ? 3 : 2]];
  constexpr int64_t LIMIT = int64_t(1) << 24;
  int64_t i1[3], i2[3];
  uint64_t shifted = 0;  // each delta + 2^24, below 2^25 for every one in range
  for (int k = 0; k < 3; ++k) {
    i1[k] = int64_t(c.c[k]) - a.c[k];
    i2[k] = int64_t(d.c[k]) - b.c[k];
    shifted |= uint64_t(i1[k] + LIMIT) | uint64_t(i2[k] + LIMIT);
  }
  if (shifted >= uint64_t(2 * LIMIT)) return false;
  size[0] = std::fabs(float(i1[1] * i2[2] - i1[2] * i2[1]));
  size[1] = std::fabs(float(i1[2] * i2[0] - i1[0] * i2[2]));
  size[2] = std::fabs(float(i1[0] * i2[1] - i1[1] * i2[0]));
  return true;
}

template <int RING>
int choose_dropped_axis(std::span<const vertex_position> pos, std::span<const uint32_t> outer) {
  size_t n = RING ? RING : outer.size();
  if (n < 3) return 1;
  float size[3];
  bool sized = false;
  if constexpr (RING > 0) sized = small_face_sizes<RING>(pos, outer, size);
  double fast[3] = {0, 0, 0};
  if (!sized && normal_estimate<RING, double, add_exact_cross>(pos, outer, fast)) {
    for (int k = 0; k < 3; ++k) size[k] = std::fabs(float(fast[k]));
  } else if (!sized) {
    long double normal[3] = {0, 0, 0};
    (void)normal_estimate<RING, long double, add_extended_cross>(pos, outer, normal);
    for (int k = 0; k < 3; ++k) size[k] = std::fabs(float(normal[k]));
  }
  // The sort below puts first the largest size, the first in axis order
  // among equals; its plane is nearly always usable, and picking it without
  // the sort's branches spares the mispredictions of faces that lean
  // either way. Small faces only: the general loops stay as they were, for
  // the tests to hold the shortcut against.
  if (RING > 0) {
    int largest = size[1] > size[0] ? 1 : 0;
    largest = size[2] > size[largest] ? 2 : largest;
    if (plane_usable<RING>(pos, outer, largest)) return largest;
  }
  // Largest first, equal sizes in axis order (a stable insertion sort).
  int order[3] = {0, 1, 2};
  for (int i = 1; i < 3; ++i) {
    for (int j = i; j > 0 && size[order[j]] > size[order[j - 1]]; --j) {
      std::swap(order[j], order[j - 1]);
    }
  }
  for (int drop : order) {
    if (plane_usable<RING>(pos, outer, drop)) return drop;
  }
  return 1;
}

// In single precision, each step rounded: the far edge lands on exactly 1.
float generated_u(int64_t coordinate, const polygon_projection& p) {
  return float(coordinate - p.min_u) * p.inverse_size_u;
}
float generated_v(int64_t coordinate, const polygon_projection& p) {
  return 1.0f - float(coordinate - p.min_v) * p.inverse_size_v;
}


// Generated pairs grow with the coordinate (each step rounds monotonically,
// the inverse is positive and finite): on a box of positive sizes its
// edges give the extremes, the near one exactly 0 (1 mirrored).
[[gnu::always_inline]] inline void generated_extremes(float size_u, float size_v,
                                                      float inverse_u, float inverse_v,
                                                      bool swapped, float& lo_u, float& hi_u,
                                                      float& lo_v, float& hi_v) {
  float far_u = size_u * inverse_u, far_v = size_v * inverse_v;
  lo_u = swapped ? 1.0f - far_u : 0.0f, hi_u = swapped ? 1.0f : far_u;
  lo_v = 1.0f - far_v, hi_v = 1.0f;
}

// The texture scale's exponent from the pairs' extremes and the box sizes.
[[gnu::always_inline]] inline int32_t scale_of_extremes(float lo_u, float hi_u, float lo_v,
                                                        float hi_v, float size_u, float size_v) {
  float span_u = (hi_u - lo_u) * 100.0f, span_v = (hi_v - lo_v) * 100.0f;
  float ratio_u = span_u == 0 ? size_u : size_u / span_u;
  float ratio_v = span_v == 0 ? size_v : size_v / span_v;
  return float_binary_exponent(std::max(ratio_u, ratio_v));
}

wide cross(wide ax, wide ay, wide bx, wide by) { return ax * by - ay * bx; }

bool within(long double v, int32_t a, int32_t b) {
  return v >= (long double)std::min(a, b) - 0.125L && v <= (long double)std::max(a, b) + 0.125L;
}

// The closed bounding boxes of the two segments share a point. Always
// inline: the ear walk's diagonal test calls it for every edge of the ring
// and most fail here, which as a call was a fifth of the walk on faces
// with holes.
[[gnu::always_inline]] inline bool boxes_meet(projected_point a0, projected_point a1,
                                              projected_point b0, projected_point b1) {
  return std::max(std::min(a0.u, a1.u), std::min(b0.u, b1.u)) <=
             std::min(std::max(a0.u, a1.u), std::max(b0.u, b1.u)) &&
         std::max(std::min(a0.v, a1.v), std::min(b0.v, b1.v)) <=
             std::min(std::max(a0.v, a1.v), std::max(b0.v, b1.v));
}

// Two segments cross when their lines are not parallel and the crossing
// point lies in both boxes widened by 1/8; touching at an end counts.
bool segments_cross(projected_point a0, projected_point a1, projected_point b0,
                    projected_point b1) {
  // Integer boxes apart stay apart widened by 1/8 each: no products needed.
  if (!boxes_meet(a0, a1, b0, b1)) return false;
  wide dax = wide(a1.u) - a0.u, day = wide(a1.v) - a0.v;
  wide dbx = wide(b1.u) - b0.u, dby = wide(b1.v) - b0.v;
  wide den = cross(dax, day, dbx, dby);
  if (den == 0) return false;
  // a0 + s (a1 - a0), s from the cross product with b's direction.
  long double s = (long double)cross(wide(b0.u) - a0.u, wide(b0.v) - a0.v, dbx, dby) /
                  (long double)den;
  long double x = a0.u + s * (long double)dax;
  long double y = a0.v + s * (long double)day;
  return within(x, a0.u, a1.u) && within(y, a0.v, a1.v) && within(x, b0.u, b1.u) &&
         within(y, b0.v, b1.v);
}

int sign_of(wide v) { return (v > 0) - (v < 0); }

int orientation(projected_point o, projected_point a, projected_point b) {
  return sign_of(cross(wide(a.u) - o.u, wide(a.v) - o.v, wide(b.u) - o.u, wide(b.v) - o.v));
}

// segments_cross_properly past the box test.
bool lines_separate_ends(projected_point a0, projected_point a1, projected_point b0,
                         projected_point b1) {
  return orientation(a0, a1, b0) * orientation(a0, a1, b1) < 0 &&
         orientation(b0, b1, a0) * orientation(b0, b1, a1) < 0;
}

// The two segments cross at a point inside both (not at an end, not along).
[[gnu::always_inline]] inline bool segments_cross_properly(projected_point a0, projected_point a1,
                                                           projected_point b0, projected_point b1) {
  return boxes_meet(a0, a1, b0, b1) && lines_separate_ends(a0, a1, b0, b1);
}

struct ring_view {
  const uint32_t* points;
  int size;
};

// Does the bridge from merged entry a to hole point b (position b_at of
// hole `hole`) cross the merged ring or this or a later hole ring?
bool bridge_crosses(const uint32_t* merged, int length, int a, const ring_view* holes,
                    int hole_count, int hole, int b_at, std::span<const projected_point> pr) {
  projected_point pa = pr[merged[a]];
  projected_point pb = pr[holes[hole].points[b_at]];
  // Edges at entry a itself are skipped; those at another copy of its
  // vertex (a bridge end) touch the bridge and refuse it, so a hole is never
  // hung on the copy whose corner it does not lie in.
  for (int i = 0, j = length - 1; i < length; j = i++) {
    if (i == a || j == a) continue;
    if (segments_cross(pa, pb, pr[merged[j]], pr[merged[i]])) return true;
  }
  for (int h = hole; h < hole_count; ++h) {
    const ring_view& r = holes[h];
    for (int i = 0, j = r.size - 1; i < r.size; j = i++) {
      if (h == hole && (i == b_at || j == b_at)) continue;
      if (segments_cross(pa, pb, pr[r.points[j]], pr[r.points[i]])) return true;
    }
  }
  return false;
}

// Coordinates below 2^30 in magnitude make differences below 2^31 and
// each difference of two products below 2^63: 64 bits hold the turn
// products of points that all pass this.
bool fits_64_bit_turns(projected_point q) {
  return (q.u > -(1 << 30)) & (q.u < (1 << 30)) & (q.v > -(1 << 30)) & (q.v < (1 << 30));
}

// The ear walk below on a ring of four entries, which most faces are: the
// first pass tests the corners in order with nothing cut yet, so only the
// entry across from a corner can lie in its triangle; the first ear found
// is cut and the three entries left, in ring order, close the walk.
//
// With four different entries every test of that pass is the sign of one
// of the four corner products c[k] = turn(p[k], p[k - 1], p[k + 1]) (indices
// mod 4): corner k turns when c[k] > 0; the entry across lies in its closed
// triangle when c[k - 1] >= 0, c[k + 1] >= 0 and c[k + 2] <= 0 (the three
// edge products are those corners' triangles, two of them reversed); the
// three entries left after cutting k make a triangle unless c[k + 2] = 0.
// The bounding box the walk tests first only spares products: a closed
// triangle lies in its box. So the cut is a function of the eight sign
// bits, tabled here: 0 for no ear, else 1 + k, plus 8 when the second
// triangle is made.
struct four_cut_table {
  uint8_t entry[256];
};

constexpr four_cut_table make_four_cuts() {
  four_cut_table t{};
  for (int key = 0; key < 256; ++key) {
    int positive = key & 15, negative = key >> 4;
    auto bit = [](int mask, int k) { return (mask >> (k & 3)) & 1; };
    for (int k = 0; k < 4; ++k) {
      if (!bit(positive, k)) continue;
      if (!bit(negative, k + 3) && !bit(negative, k + 1) && !bit(positive, k + 2)) continue;
      t.entry[key] = uint8_t(1 + k + (bit(positive | negative, k + 2) ? 8 : 0));
      break;
    }
  }
  return t;
}

constexpr four_cut_table FOUR_CUTS = make_four_cuts();

// The triangles of table entry `cut` for the entries w[k].
[[gnu::always_inline]] inline int emit_four_cut(int cut, std::span<uint32_t> triangles,
                                                const uint32_t w[4]) {
  if (cut == 0) return 0;
  int k = (cut & 7) - 1;
  triangles[0] = w[(k + 3) & 3], triangles[1] = w[k], triangles[2] = w[(k + 1) & 3];
  if (!(cut & 8)) return 1;
  // The three entries left, in ring order.
  triangles[3] = w[k == 0 ? 1 : 0], triangles[4] = w[k <= 1 ? 2 : 1],
  triangles[5] = w[k <= 2 ? 3 : 2];
  return 2;
}

// The products in `integer`, which must hold them exactly.
template <typename integer>
void clip_four(int& triangle_count, std::span<uint32_t> triangles, const uint32_t w[4],
               const projected_point p[4]) {
  auto turn = [](projected_point o, projected_point a, projected_point b) {
    integer au = integer(a.u) - o.u, av = integer(a.v) - o.v;
    return au * (integer(b.v) - o.v) - av * (integer(b.u) - o.u);
  };
  // The walk's diagonal test is for corners at an entry standing twice in
  // the ring; a corner's triangle holds every entry but the one across, so
  // one of any two equal entries: with four, some corner entry repeats
  // exactly when any two entries are equal.
  bool at_bridge = (w[0] == w[1]) | (w[0] == w[2]) | (w[0] == w[3]) | (w[1] == w[2]) |
                   (w[1] == w[3]) | (w[2] == w[3]);
  if (!at_bridge) {
    int key = 0;
    for (int k = 0; k < 4; ++k) {
      integer c = turn(p[k], p[(k + 3) & 3], p[(k + 1) & 3]);
      key |= int(c > 0) << k | int(c < 0) << (k + 4);
    }
    triangle_count = emit_four_cut(FOUR_CUTS.entry[key], triangles, w);
    return;
  }
  for (int i = 0; i < 4; ++i) {
    int prev = (i + 3) & 3, next = (i + 1) & 3, across = (i + 2) & 3;
    projected_point pp = p[prev], pi = p[i], pn = p[next], pv = p[across];
    if (turn(pi, pp, pn) <= 0) continue;
    int32_t low_u = std::min({pp.u, pi.u, pn.u}), high_u = std::max({pp.u, pi.u, pn.u});
    int32_t low_v = std::min({pp.v, pi.v, pn.v}), high_v = std::max({pp.v, pi.v, pn.v});
    bool empty = true;
    if ((pv.u >= low_u) & (pv.u <= high_u) & (pv.v >= low_v) & (pv.v <= high_v) &
        (w[across] != w[prev]) & (w[across] != w[i]) & (w[across] != w[next])) {
      // (v - a) x (b - a) for the edges a b of the corner's triangle.
      empty = !(turn(pp, pv, pi) >= 0 && turn(pi, pv, pn) >= 0 && turn(pn, pv, pp) >= 0);
    }
    for (int e = 0, f = 3; e < 4 && empty; f = e++) {
      if (segments_cross_properly(pp, pn, p[f], p[e])) empty = false;
    }
    if (!empty) continue;
    triangles[0] = w[prev], triangles[1] = w[i], triangles[2] = w[next];
    triangle_count = 1;
    // The three entries left, in ring order.
    int l0 = i == 0 ? 1 : 0, l1 = i <= 1 ? 2 : 1, l2 = i <= 2 ? 3 : 2;
    if (turn(p[l0], p[l1], p[l2]) != 0) {
      triangles[3] = w[l0], triangles[4] = w[l1], triangles[5] = w[l2];
      triangle_count = 2;
    }
    return;
  }
}

// The points p[k] of the entries w[k] at hand.
void clip_four_points(int& triangle_count, std::span<uint32_t> triangles, const uint32_t w[4],
                      const projected_point p[4]) {
  bool small = true;
  for (int k = 0; k < 4; ++k) small &= fits_64_bit_turns(p[k]);
  if (small) {
    clip_four<int64_t>(triangle_count, triangles, w, p);
  } else {
    clip_four<wide>(triangle_count, triangles, w, p);
  }
}

void clip_four(int& triangle_count, std::span<uint32_t> triangles, const uint32_t w[4],
               std::span<const projected_point> projected) {
  projected_point p[4] = {projected[w[0]], projected[w[1]], projected[w[2]], projected[w[3]]};
  clip_four_points(triangle_count, triangles, w, p);
}

// project_polygon's work; with RING > 0 the face must be one ring of RING
// points, and ring_points gets their projected points in ring order.
template <int RING>
void project_face(std::span<const vertex_position> positions, const polygon_face& face,
                  std::span<projected_point> projected, std::span<texture_pair> texture,
                  bool want_scale, int32_t& scale_exponent, polygon_projection* projection,
                  projected_point* ring_points) {
  fatal_check(projected.size() >= positions.size() && texture.size() >= positions.size(),
              "project_polygon: point arrays shorter than the vertex array");
  size_t total = RING;
  if (RING == 0) {
    total = 0;
    for (uint8_t s : face.ring_sizes) total += s;
  }
  fatal_check(total <= face.points.size() && !face.ring_sizes.empty(),
              "project_polygon: ring sizes beyond the point list");
#pragma GCC unroll 4
  for (size_t i = 0; i < total; ++i) {
    fatal_check(face.points[i] < positions.size(), "project_polygon: vertex index");
  }
  std::span<const uint32_t> outer = face.points.first(RING ? RING : face.ring_sizes[0]);
  // A small face's points copied out once, numbered in ring order: the
  // steps below read them there, not through the index list and past the
  // stores into projected and texture, which the compiler must take as
  // maybe changing them.
  std::span<const vertex_position> at = positions;
  vertex_position ring_copy[RING ? RING : 1];
  uint32_t ring_order[RING ? RING : 1];
  if constexpr (RING > 0) {
#pragma GCC unroll 4
    for (int i = 0; i < RING; ++i) ring_copy[i] = positions[face.points[i]], ring_order[i] = i;
    at = ring_copy;
    outer = ring_order;
  }

  polygon_projection p{};
  int drop = choose_dropped_axis<RING>(at, outer);
  p.u_axis = axis_u_of_drop(drop);
  p.v_axis = axis_v_of_drop(drop);
  // The outer ring's box, and its orientation: it must run clockwise in
  // (u, v); each factor is a 32-bit integer as stored, the products and the
  // sum 64-bit.
  int32_t max_u = 0, max_v = 0;
  int64_t s = 0;
  size_t n = RING ? RING : outer.size();
#pragma GCC unroll 4
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const vertex_position& q = at[outer[i]];
    const vertex_position& r = at[outer[j]];
    int32_t u = q.c[p.u_axis], v = q.c[p.v_axis];
    if (i == 0 || u < p.min_u) p.min_u = u;
    if (i == 0 || v < p.min_v) p.min_v = v;
    if (i == 0 || u > max_u) max_u = u;
    if (i == 0 || v > max_v) max_v = v;
    int32_t dx = int32_t(uint32_t(u) - uint32_t(r.c[p.u_axis]));
    int32_t sy = int32_t(uint32_t(v) + uint32_t(r.c[p.v_axis]));
    s = int64_t(uint64_t(s) + uint64_t(int64_t(dx) * sy));
  }
  p.size_u = float(int64_t(max_u) - p.min_u);
  p.size_v = float(int64_t(max_v) - p.min_v);
  p.inverse_size_u = 1.0f / p.size_u;
  p.inverse_size_v = 1.0f / p.size_v;
  p.swapped = s <= 0;

  // Counter-clockwise rings take their axes exchanged and generated u
  // mirrored. A vertex standing twice gets the same values, or its last
  // stored pair.
  texture_pair ring_texture[RING ? RING : 1];
#pragma GCC unroll 4
  for (size_t i = 0; i < total; ++i) {
    uint32_t k = face.points[i];
    const vertex_position& q = RING ? at[i] : positions[k];
    int32_t u = q.c[p.u_axis], v = q.c[p.v_axis];
    projected_point point = p.swapped ? projected_point{v, u} : projected_point{u, v};
    projected[k] = point;
    if (RING) ring_points[i] = point;
    texture_pair t;
    if (i < face.stored_texture.size()) {
      t = face.stored_texture[i];
    } else {
      float generated = generated_u(u, p);
      t = {p.swapped ? 1.0f - generated : generated, generated_v(v, p)};
    }
    texture[k] = t;
    if (RING) ring_texture[i] = t;
  }

  scale_exponent = 0;
  if (want_scale) {
    // Generated pairs are the same for every copy of a vertex; stored ones
    // are read back, as the last copy's pair is the one kept.
    bool local = RING && face.stored_texture.empty();
    float lo_u = 1e9f, lo_v = 1e9f, hi_u = -1e9f, hi_v = -1e9f;
    if (local && p.size_u > 0 && p.size_v > 0) {
      generated_extremes(p.size_u, p.size_v, p.inverse_size_u, p.inverse_size_v, p.swapped, lo_u,
                         hi_u, lo_v, hi_v);
    } else {
#pragma GCC unroll 4
      for (size_t i = 0; i < total; ++i) {
        const texture_pair& t = local ? ring_texture[i] : texture[face.points[i]];
        lo_u = std::min(lo_u, t.u), hi_u = std::max(hi_u, t.u);
        lo_v = std::min(lo_v, t.v), hi_v = std::max(hi_v, t.v);
      }
    }
    scale_exponent = scale_of_extremes(lo_u, hi_u, lo_v, hi_v, p.size_u, p.size_v);
  }
  if (projection) *projection = p;
}

#if defined(__SSE2__)
namespace base_lanes {
constexpr bool WIDE_LANES = false;
#include "scene/triangulation_lanes.h"
}  // namespace base_lanes
#endif

#if defined(__x86_64__) && defined(__SSE2__) && !defined(KEROVA_PORTABLE)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace wide_lanes {
constexpr bool WIDE_LANES = true;
#include "scene/triangulation_lanes.h"

// A call of its own (it cannot be inlined into base code); pointers, not
// spans, so that nothing passed on the stack is read back wider than
// written.
[[gnu::noinline]] bool cut_quad(const vertex_position* positions, size_t position_count,
                                const uint32_t* w, projected_point* projected,
                                texture_pair* texture, uint32_t* triangles, bool want_scale,
                                int32_t* scale_exponent, int* count) {
  return cut_plain_quad(positions, position_count, w, projected, texture, triangles, want_scale,
                        *scale_exponent, *count);
}
}  // namespace wide_lanes
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

// True when this processor runs the wide lanes: the float sums' choice
// (AVX2 and FMA, never in portable builds).
bool have_wide_lanes() {
#if defined(__x86_64__) && defined(__SSE2__) && !defined(KEROVA_PORTABLE)
  return float_sum_detail::has_wide_units();
#else
  return false;
#endif
}

}  // namespace

void project_polygon(std::span<const vertex_position> positions, const polygon_face& face,
                     std::span<projected_point> projected, std::span<texture_pair> texture,
                     bool want_scale, int32_t& scale_exponent, polygon_projection* projection) {
  projected_point ring_points[4];
  if (face.ring_sizes.size() == 1 && face.ring_sizes[0] == 4) {
    project_face<4>(positions, face, projected, texture, want_scale, scale_exponent, projection,
                    ring_points);
  } else if (face.ring_sizes.size() == 1 && face.ring_sizes[0] == 3) {
    project_face<3>(positions, face, projected, texture, want_scale, scale_exponent, projection,
                    ring_points);
  } else {
    project_face<0>(positions, face, projected, texture, want_scale, scale_exponent, projection,
                    nullptr);
  }
}

void triangulation_detail::project_any_face(std::span<const vertex_position> positions,
                                            const polygon_face& face,
                                            std::span<projected_point> projected,
                                            std::span<texture_pair> texture, bool want_scale,
                                            int32_t& scale_exponent,
                                            polygon_projection* projection) {
  project_face<0>(positions, face, projected, texture, want_scale, scale_exponent, projection,
                  nullptr);
}

int merge_polygon_holes(int& length, std::span<uint32_t> merged, const polygon_face& face,
                        std::span<const projected_point> projected) {
  length = 0;
  int rings = int(face.ring_sizes.size());
  fatal_check(rings >= 1 && rings <= FACE_RINGS_MAX, "merge_polygon_holes: ring count");
  fatal_check(merged.size() >= size_t(MERGED_RING_MAX), "merge_polygon_holes: merged room");
  if (rings == 1) {
    // No holes (most faces): the outer ring as it is.
    int size = face.ring_sizes[0];
    fatal_check(size_t(size) <= face.points.size(), "merge_polygon_holes: ring sizes");
    std::copy(face.points.begin(), face.points.begin() + size, merged.begin());
    length = size;
    return 0;
  }
  ring_view holes[FACE_RINGS_MAX] = {};
  size_t at = 0;
  for (int r = 0; r < rings; ++r) {
    int size = face.ring_sizes[r];
    fatal_check(at + size <= face.points.size(), "merge_polygon_holes: ring sizes");
    holes[r] = {face.points.data() + at, size};
    at += size;
  }
  if (holes[0].size > MERGED_RING_MAX) return -1;
  int n = holes[0].size;
  std::copy(holes[0].points, holes[0].points + n, merged.begin());
  for (int h = 1; h < rings; ++h) {
    const ring_view& hole = holes[h];
    if (hole.size == 0) continue;
    if (n + hole.size + 2 > MERGED_RING_MAX) return -1;
    // The closest pair by Manhattan distance, the first found on ties.
    int best_a = 0, best_b = 0;
    int64_t best = -1;
    for (int a = 0; a < n; ++a) {
      projected_point pa = projected[merged[a]];
      for (int b = 0; b < hole.size; ++b) {
        projected_point pb = projected[hole.points[b]];
        int64_t d = std::llabs(int64_t(pa.u) - pb.u) + std::llabs(int64_t(pa.v) - pb.v);
        if (best < 0 || d < best) best = d, best_a = a, best_b = b;
      }
    }
    bool found = !bridge_crosses(merged.data(), n, best_a, holes, rings, h, best_b, projected);
    for (int a = 0; a < n && !found; ++a) {
      for (int b = 0; b < hole.size && !found; ++b) {
        if (!bridge_crosses(merged.data(), n, a, holes, rings, h, b, projected)) {
          found = true, best_a = a, best_b = b;
        }
      }
    }
    if (!found) continue;  // no bridge reaches this hole: it is left out
    // After entry a: b, b - 1, ... round the hole, b again, a again.
    uint32_t inserted[RING_POINTS_MAX + 2];
    int count = 0;
    for (int k = 0; k < hole.size; ++k) {
      inserted[count++] = hole.points[(best_b - k + hole.size) % hole.size];
    }
    inserted[count++] = hole.points[best_b];
    inserted[count++] = merged[best_a];
    std::copy_backward(merged.begin() + best_a + 1, merged.begin() + n,
                       merged.begin() + n + count);
    std::copy(inserted, inserted + count, merged.begin() + best_a + 1);
    n += count;
  }
  length = n;
  return 0;
}

void ear_clip_polygon(int& triangle_count, std::span<uint32_t> triangles,
                      std::span<const uint32_t> ring, std::span<const projected_point> projected) {
  if (ring.size() == 4 && triangles.size() >= 6) {
    triangle_count = 0;
    clip_four(triangle_count, triangles, ring.data(), projected);
    return;
  }
  triangulation_detail::ear_walk(triangle_count, triangles, ring, projected);
}

namespace {

// The ear walk with its corner and triangle products in `integer`, which
// must hold them exactly.
template <typename integer>
void walk_ears(int& triangle_count, std::span<uint32_t> triangles, std::span<const uint32_t> ring,
               std::span<const projected_point> projected) {
  uint32_t work[MERGED_RING_MAX];
  int n = int(ring.size());
  std::copy(ring.begin(), ring.end(), work);
  // Which entries hold a vertex that stands in the ring more than once (the
  // bridges' ends): only corners at those need the diagonal test below.
  bool repeated[MERGED_RING_MAX];
  if (n <= 16) {
    // Few entries (most faces): compare them pairwise.
    for (int k = 0; k < n; ++k) {
      repeated[k] = false;
      for (int j = 0; j < n && !repeated[k]; ++j) repeated[k] = j != k && work[j] == work[k];
    }
  } else {
    uint32_t sorted[MERGED_RING_MAX];
    std::copy(work, work + n, sorted);
    std::sort(sorted, sorted + n);
    for (int k = 0; k < n; ++k) {
      auto range = std::equal_range(sorted, sorted + n, work[k]);
      repeated[k] = range.second - range.first > 1;
    }
  }
  auto pt = [&](int i) { return projected[work[i]]; };
  auto corner = [](projected_point o, projected_point a, projected_point b) {
    integer au = integer(a.u) - o.u, av = integer(a.v) - o.v;
    return au * (integer(b.v) - o.v) - av * (integer(b.u) - o.u);
  };
  auto emit = [&](int a, int b, int c) {
    triangles[3 * triangle_count] = work[a];
    triangles[3 * triangle_count + 1] = work[b];
    triangles[3 * triangle_count + 2] = work[c];
    ++triangle_count;
  };
  // The walk starts again at entry 0 after every cut, yet most corners it
  // meets failed before for a reason the cut left alone. Each entry keeps
  // what stopped it (its own turn, a vertex in its triangle or a crossing
  // edge, named by the entries' places in the merged ring): a cut removes
  // one entry and changes the corners beside it, so any other corner whose
  // blocker is still there fails again exactly as before and is skipped.
  constexpr int16_t UNTESTED = -3, OWN_TURN = -2;
  int16_t place[MERGED_RING_MAX], blocker[MERGED_RING_MAX], blocker_end[MERGED_RING_MAX];
  for (int k = 0; k < n; ++k) place[k] = int16_t(k), blocker[k] = UNTESTED, blocker_end[k] = -1;
  while (n > 3) {
    int ear = -1;
    for (int i = 0; i < n && ear < 0; ++i) {
      if (blocker[i] != UNTESTED) continue;
      blocker_end[i] = -1;
      int prev = i == 0 ? n - 1 : i - 1;
      int next = i == n - 1 ? 0 : i + 1;
      projected_point pp = pt(prev), pi = pt(i), pn = pt(next);
      // (prev - i) x (next - i) > 0: a convex corner of the clockwise ring.
      if (corner(pi, pp, pn) <= 0) {
        blocker[i] = OWN_TURN;
        continue;
      }
      // The corner turns, so its closed triangle lies in its bounding box:
      // points outside the box need no products.
      int32_t low_u = std::min({pp.u, pi.u, pn.u}), high_u = std::max({pp.u, pi.u, pn.u});
      int32_t low_v = std::min({pp.v, pi.v, pn.v}), high_v = std::max({pp.v, pi.v, pn.v});
      bool empty = true;
      for (int v = 0; v < n && empty; ++v) {
        projected_point pv = pt(v);
        if (pv.u < low_u || pv.u > high_u || pv.v < low_v || pv.v > high_v) continue;
        if (work[v] == work[prev] || work[v] == work[i] || work[v] == work[next]) continue;
        integer e1 = corner(pp, pv, pi), e2 = corner(pi, pv, pn), e3 = corner(pn, pv, pp);
        if (e1 >= 0 && e2 >= 0 && e3 >= 0) empty = false, blocker[i] = place[v];
      }
      // A bridge vertex stands in the ring more than once, and its other
      // copies are not tested above: an edge leaving one of them can enter
      // the corner and cross the new diagonal. Such an ear would leave
      // overlapping triangles and a hole in the cover.
      bool at_bridge = repeated[prev] || repeated[i] || repeated[next];
      for (int e = 0, f = n - 1; at_bridge && e < n && empty; f = e++) {
        if (segments_cross_properly(pp, pn, pt(f), pt(e))) {
          empty = false, blocker[i] = place[f], blocker_end[i] = place[e];
        }
      }
      if (empty) ear = i;
    }
    if (ear < 0) return;  // no ear: what was cut so far is the result
    int prev = ear == 0 ? n - 1 : ear - 1;
    int next = ear == n - 1 ? 0 : ear + 1;
    emit(prev, ear, next);
    int16_t gone = place[ear];
    blocker[prev] = blocker[next] = UNTESTED;
    for (int k = 0; k < n; ++k) {
      if (blocker[k] == gone || blocker_end[k] == gone) blocker[k] = UNTESTED, blocker_end[k] = -1;
    }
    std::copy(work + ear + 1, work + n, work + ear);
    std::copy(repeated + ear + 1, repeated + n, repeated + ear);
    std::copy(place + ear + 1, place + n, place + ear);
    std::copy(blocker + ear + 1, blocker + n, blocker + ear);
    std::copy(blocker_end + ear + 1, blocker_end + n, blocker_end + ear);
    --n;
  }
  if (corner(pt(0), pt(1), pt(2)) != 0) emit(0, 1, 2);
}

}  // namespace

void triangulation_detail::ear_walk(int& triangle_count, std::span<uint32_t> triangles,
                                    std::span<const uint32_t> ring,
                                    std::span<const projected_point> projected) {
  triangle_count = 0;
  fatal_check(ring.size() >= 3 && ring.size() <= size_t(MERGED_RING_MAX),
              "ear_clip_polygon: ring length");
  fatal_check(triangles.size() >= 3 * (ring.size() - 2), "ear_clip_polygon: triangle room");
  bool small = true;
  for (uint32_t k : ring) small &= fits_64_bit_turns(projected[k]);
  if (small) {
    walk_ears<int64_t>(triangle_count, triangles, ring, projected);
  } else {
    walk_ears<wide>(triangle_count, triangles, ring, projected);
  }
}

namespace {

// The quad lanes for any face, with project_polygon's and ear_clip_polygon's
// checks; the wide ones unless told otherwise. Always inline: as a call,
// the spans passed on the stack were read back whole from the caller's two
// halves, a stall each face.
[[gnu::always_inline]] inline bool cut_plain_face(std::span<const vertex_position> positions,
                                                  const polygon_face& face,
                                                  std::span<projected_point> projected,
                                                  std::span<texture_pair> texture,
                                                  std::span<uint32_t> triangles, bool want_scale,
                                                  int32_t& scale_exponent, int& count,
                                                  bool base_only = false) {
  if (face.ring_sizes.size() != 1 || face.ring_sizes[0] != 4 || !face.stored_texture.empty()) {
    return false;
  }
  fatal_check(projected.size() >= positions.size() && texture.size() >= positions.size(),
              "project_polygon: point arrays shorter than the vertex array");
  fatal_check(face.points.size() >= 4, "project_polygon: ring sizes beyond the point list");
  fatal_check(triangles.size() >= 6, "ear_clip_polygon: triangle room");
#if defined(__x86_64__) && defined(__SSE2__) && !defined(KEROVA_PORTABLE)
  if (!base_only && have_wide_lanes()) {
    return wide_lanes::cut_quad(positions.data(), positions.size(), face.points.data(),
                                projected.data(), texture.data(), triangles.data(), want_scale,
                                &scale_exponent, &count);
  }
#endif
  (void)base_only;
#if defined(__SSE2__)
  return base_lanes::cut_plain_quad(positions.data(), positions.size(), face.points.data(),
                                    projected.data(), texture.data(), triangles.data(),
                                    want_scale, scale_exponent, count);
#else
  (void)want_scale, (void)scale_exponent, (void)count;
  return false;
#endif
}

}  // namespace

bool triangulation_detail::have_wide_lanes() { return ::have_wide_lanes(); }

bool triangulation_detail::cut_plain_quad(std::span<const vertex_position> positions,
                                          const polygon_face& face,
                                          std::span<projected_point> projected,
                                          std::span<texture_pair> texture,
                                          std::span<uint32_t> triangles, bool want_scale,
                                          int32_t& scale_exponent, int& count, bool wide) {
  return cut_plain_face(positions, face, projected, texture, triangles, want_scale,
                        scale_exponent, count, !wide);
}

int triangulate_polygon(std::span<const vertex_position> positions, const polygon_face& face,
                        std::span<projected_point> projected, std::span<texture_pair> texture,
                        std::span<uint32_t> triangles) {
  int32_t scale = 0;
  return triangulate_polygon(positions, face, projected, texture, triangles, false, scale);
}

int triangulate_polygon(std::span<const vertex_position> positions, const polygon_face& face,
                        std::span<projected_point> projected, std::span<texture_pair> texture,
                        std::span<uint32_t> triangles, bool want_scale, int32_t& scale_exponent) {
  fatal_check(triangles.size() >= 3 * (MERGED_RING_MAX - 2),
              "triangulate_polygon: no room for the triangles");
  // One ring of three or four points (most faces): no holes to merge, and
  // the projected points go straight to the cut. A triangle is what the
  // ear walk makes of three entries.
  if (face.ring_sizes.size() == 1 && (face.ring_sizes[0] == 3 || face.ring_sizes[0] == 4)) {
    projected_point p[4];
    const uint32_t* w = face.points.data();
    if (face.ring_sizes[0] == 4) {
      int count = 0;
      if (cut_plain_face(positions, face, projected, texture, triangles, want_scale,
                         scale_exponent, count)) {
        return count;
      }
      project_face<4>(positions, face, projected, texture, want_scale, scale_exponent, nullptr, p);
      clip_four_points(count, triangles, w, p);
      return count;
    }
    project_face<3>(positions, face, projected, texture, want_scale, scale_exponent, nullptr, p);
    if (orientation(p[0], p[1], p[2]) == 0) return 0;
    std::copy(w, w + 3, triangles.begin());
    return 1;
  }
  project_face<0>(positions, face, projected, texture, want_scale, scale_exponent, nullptr,
                  nullptr);
  uint32_t merged[MERGED_RING_MAX];
  int length = 0;
  if (merge_polygon_holes(length, merged, face, projected) < 0 || length < 3) return 0;
  int count = 0;
  ear_clip_polygon(count, triangles, {merged, size_t(length)}, projected);
  return count;
}

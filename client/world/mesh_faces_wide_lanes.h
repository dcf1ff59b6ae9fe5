// The lane steps of the face normals and tangents, written once over a lane
// type and compiled by each width's file for its own target: the four-lane
// file (AVX2) and the eight-lane one (AVX-512) each define MESH_LANES_TARGET
// and their lane type, then include this inside their unnamed namespace.
// Each step is the one-at-a-time code's double operation in the same order
// (no fused steps: the build keeps -ffp-contract=off), so a lane's floats
// are the same bits at either width wherever the margins below, the same
// as the inline vector functions', decide them.
//
// A lane type L has: doubles and floats (the lanes' vectors), mask (a bit a
// lane) with all_lanes; widen, narrow, root, magnitude, splat, zero,
// add/sub/mul/div/flip on doubles, subtract on floats; greater, at_most,
// below and equal on doubles, same_bits and equal_floats on floats, and
// numbers (the lanes that are not NaN).
#pragma once

#if !defined(MESH_LANES_TARGET)
#error "the width's file defines MESH_LANES_TARGET before including this"
#endif

// The small loops over axes below are unrolled by pragma: left as loops,
// their vectors went through the stack.

// Lanes where x - margin and x + margin round to the same float bits (a
// zero's sign included), as round_within asks.
template <typename L>
MESH_LANES_TARGET inline typename L::mask same_rounding(typename L::doubles x,
                                                        typename L::doubles margin) {
  return L::same_bits(L::narrow(L::sub(x, margin)), L::narrow(L::add(x, margin)));
}

// vector_normalize of the lanes' vectors: length_in_double, then
// divide_in_double. The lanes both decide.
template <typename L>
MESH_LANES_TARGET inline typename L::mask normalize_lanes(const typename L::doubles (&w)[3],
                                                          typename L::floats (&out)[3]) {
  using doubles = typename L::doubles;
  doubles sum = L::add(L::add(L::mul(w[0], w[0]), L::mul(w[1], w[1])), L::mul(w[2], w[2]));
  doubles root = L::root(sum);
  typename L::mask decided =
      L::greater(root, L::zero()) & L::at_most(root, L::splat(0x1.fffffep127));
  decided &= same_rounding<L>(root, L::mul(root, L::splat(0x1p-49)));
  doubles inverse = L::div(L::splat(1.0), L::widen(L::narrow(root)));
#pragma GCC unroll 4
  for (int k = 0; k < 3; ++k) {
    doubles q = L::mul(w[k], inverse);
    decided &= same_rounding<L>(q, L::mul(L::magnitude(q), L::splat(0x1p-50)));
    out[k] = L::narrow(q);
  }
  return decided;
}

// The face normals and tangents of the lanes' triangles from their corners'
// axes and texture pairs; the lanes decided.
template <typename L>
MESH_LANES_TARGET __attribute__((always_inline)) inline typename L::mask finish_lanes(
    const typename L::floats (&corner)[3][3], const typename L::floats (&texture)[3][2],
    typename L::floats (&normal)[3], typename L::floats (&tangent)[3]) {
  using doubles = typename L::doubles;
  typename L::mask decided = L::all_lanes;
  // vector_subtract: float differences; a NaN takes the extended form there.
  doubles u[3], v[3];
#pragma GCC unroll 4
  for (int k = 0; k < 3; ++k) {
    typename L::floats e1 = L::subtract(corner[1][k], corner[0][k]);
    typename L::floats e2 = L::subtract(corner[2][k], corner[0][k]);
    decided &= L::numbers(e1) & L::numbers(e2);
    u[k] = L::widen(e1), v[k] = L::widen(e2);
  }
  const doubles sign = L::splat(-0.0);
  // vector_cross by cross_term: exact products, one rounding, decided when
  // an interval of 2^-51 of the difference rounds to one float, or when the
  // difference is exact (its error by two-sum is 0): then the extended one
  // is the same number, and both round it once. Exact ties of grid-like
  // meshes are common and are the second kind.
  doubles w[3];
#pragma GCC unroll 4
  for (int k = 0; k < 3; ++k) {
    int i = (k + 1) % 3, j = (k + 2) % 3;
    doubles p = L::mul(u[i], v[j]), q = L::flip(L::mul(u[j], v[i]), sign);
    doubles cross = L::add(p, q);
    doubles margin = L::mul(L::magnitude(cross), L::splat(0x1p-51));
    typename L::floats low = L::narrow(L::sub(cross, margin));
    typename L::floats high = L::narrow(L::add(cross, margin));
    doubles q_part = L::sub(cross, p), p_part = L::sub(cross, q_part);
    doubles error = L::add(L::sub(p, p_part), L::sub(q, q_part));
    decided &= L::equal_floats(low, high) | L::equal(error, L::zero());
    w[k] = L::widen(L::narrow(cross));
  }
  decided &= normalize_lanes<L>(w, normal);
  // The tangent: the texture determinant's reciprocal in double; one that
  // is not finite turns the normal instead, which the other code does.
  doubles ds1 = L::widen(L::subtract(texture[1][0], texture[0][0]));
  doubles ds2 = L::widen(L::subtract(texture[2][0], texture[0][0]));
  doubles dt1 = L::widen(L::subtract(texture[1][1], texture[0][1]));
  doubles dt2 = L::widen(L::subtract(texture[2][1], texture[0][1]));
  doubles r = L::div(L::splat(1.0), L::sub(L::mul(ds1, dt2), L::mul(ds2, dt1)));
  decided &= L::below(L::magnitude(r), L::splat(__builtin_inf()));
  doubles d[3];
#pragma GCC unroll 4
  for (int k = 0; k < 3; ++k) d[k] = L::mul(r, L::sub(L::mul(dt2, u[k]), L::mul(dt1, v[k])));
  doubles squares = L::add(L::mul(d[0], d[0]), L::mul(d[1], d[1]));
  squares = L::add(squares, L::mul(d[2], d[2]));
  doubles scale = L::div(L::splat(1.0), L::root(squares));
#pragma GCC unroll 4
  for (int k = 0; k < 3; ++k) {
    tangent[k] = L::narrow(L::mul(d[k], scale));
    decided &= L::numbers(tangent[k]);
  }
  return decided;
}

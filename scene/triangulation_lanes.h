// The quad lanes of scene/triangulation.cpp, included there twice: for the
// base processor (SSE2), and under target("avx2") with WIDE_LANES true,
// where the lane minimum, maximum and select take their SSE4.1 forms, the
// normal estimate and each plane's corner products one 256-bit register
// of doubles each, and every step its three-operand encoding. Not a header
// of its own: it reads the includer's helpers and names.

// Signed 32-bit lane minimum and maximum (SSE2 has only 16-bit ones).
[[gnu::always_inline]] inline __m128i lane_min(__m128i a, __m128i b) {
  if constexpr (WIDE_LANES) {
    return _mm_min_epi32(a, b);
  } else {
    __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, b), _mm_andnot_si128(greater, a));
  }
}
[[gnu::always_inline]] inline __m128i lane_max(__m128i a, __m128i b) {
  if constexpr (WIDE_LANES) {
    return _mm_max_epi32(a, b);
  } else {
    __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
  }
}
// mask ? a : b, lane by lane (each mask lane all ones or all zeros).
[[gnu::always_inline]] inline __m128i lane_select(__m128i mask, __m128i a, __m128i b) {
  if constexpr (WIDE_LANES) {
    return _mm_blendv_epi8(b, a, mask);
  } else {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
  }
}
// Lane k gets lane k + 1 (mod 4).
[[gnu::always_inline]] inline __m128i next_lane(__m128i a) {
  return _mm_shuffle_epi32(a, _MM_SHUFFLE(0, 3, 2, 1));
}

// triangulate_polygon on one ring of four different points without stored
// pairs, each coordinate in [-2^23, 2^23), the four points one per lane
// (false, nothing written, for any other face; also when the chosen plane
// is unusable or the ring is flat along a kept axis, which the general
// steps sort out). The same numbers as project_face<4> and clip_four, by
// these arguments:
// - the normal estimate's deltas are below 2^24, so small_face_sizes takes
//   them; its products are below 2^48 and their differences below 2^49,
//   exact in double, and a double holding the integer rounds to the same
//   float;
// - the orientation sum, every term exact in 64 bits at these magnitudes,
//   is the shoelace sum of (u, v), which for a quad is the cross product of
//   the diagonals: the estimate's component on the dropped axis, negated
//   for z (x, y keep the order of a right-handed frame, the others do not);
// - box extents are below 2^24, so every coordinate less the minimum is its
//   own float and a generated pair is one rounded product as there;
// - with a positive size, far = size x (1 / size) lies within 2^-23 of 1,
//   so 1 - far and 1 - (1 - far) are exact: each span is far x 100 and not
//   0, and each axis's ratio is the same whichever role it takes;
// - the corner products of the projected ring are below 2^49 and exact in
//   double, so their signs are clip_four's.
// So the box, pairs and ratios are worked out for all three axes while the
// plane is still being chosen, and the plane only picks among them.
[[gnu::always_inline]] inline bool cut_plain_quad(const vertex_position* positions,
                                                  size_t position_count, const uint32_t* w,
                                                  projected_point* projected,
                                                  texture_pair* texture, uint32_t* triangles,
                                                  bool want_scale, int32_t& scale_exponent,
                                                  int& count) {
  const uint32_t w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
  if (std::max({w0, w1, w2, w3}) >= position_count) return false;  // the general check
  __m128i entries = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
  __m128i repeats =
      _mm_or_si128(_mm_cmpeq_epi32(entries, next_lane(entries)),
                   _mm_cmpeq_epi32(entries, _mm_shuffle_epi32(entries, _MM_SHUFFLE(1, 0, 3, 2))));
  if (_mm_movemask_epi8(repeats) != 0) return false;

  // Each point as (x, y, z, 0), and x, y, z one point per lane.
  auto xy = [&](uint32_t k) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(positions[k].c));
  };
  auto z = [&](uint32_t k) { return _mm_cvtsi32_si128(positions[k].c[2]); };
  __m128i xy0 = xy(w0), xy1 = xy(w1), xy2 = xy(w2), xy3 = xy(w3);
  __m128i z0 = z(w0), z1 = z(w1), z2 = z(w2), z3 = z(w3);
  __m128i xy01 = _mm_unpacklo_epi32(xy0, xy1), xy23 = _mm_unpacklo_epi32(xy2, xy3);
  __m128i x = _mm_unpacklo_epi64(xy01, xy23), y = _mm_unpackhi_epi64(xy01, xy23);
  __m128i zs = _mm_unpacklo_epi64(_mm_unpacklo_epi32(z0, z1), _mm_unpacklo_epi32(z2, z3));

  // The box on every axis (lane 3 is 0), which must lie in range, its sizes
  // and their inverses.
  __m128i p0 = _mm_unpacklo_epi64(xy0, z0), p1 = _mm_unpacklo_epi64(xy1, z1);
  __m128i p2 = _mm_unpacklo_epi64(xy2, z2), p3 = _mm_unpacklo_epi64(xy3, z3);
  __m128i above01 = _mm_cmpgt_epi32(p0, p1), above23 = _mm_cmpgt_epi32(p2, p3);
  __m128i least = lane_min(lane_select(above01, p1, p0), lane_select(above23, p3, p2));
  __m128i most = lane_max(lane_select(above01, p0, p1), lane_select(above23, p2, p3));
  __m128i in_range = _mm_and_si128(_mm_cmpgt_epi32(least, _mm_set1_epi32(-(1 << 23) - 1)),
                                   _mm_cmpgt_epi32(_mm_set1_epi32(1 << 23), most));
  if (_mm_movemask_epi8(in_range) != 0xFFFF) return false;
  __m128i extent = _mm_sub_epi32(most, least);
  int flat = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(extent, _mm_setzero_si128())));
  const __m128 one = _mm_set1_ps(1.0f);
  __m128 size = _mm_cvtepi32_ps(extent);
  __m128 inverse = _mm_div_ps(one, size);
  // Each axis's ratio, then lane d the larger of the two kept when axis d
  // is dropped, as the exponent.
  __m128 ratio = _mm_div_ps(size, _mm_mul_ps(_mm_mul_ps(size, inverse), _mm_set1_ps(100.0f)));
  __m128 kept = _mm_max_ps(_mm_shuffle_ps(ratio, ratio, _MM_SHUFFLE(3, 0, 0, 1)),
                           _mm_shuffle_ps(ratio, ratio, _MM_SHUFFLE(3, 1, 2, 2)));
  alignas(16) int32_t exponents[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(exponents),
                  _mm_sub_epi32(_mm_srli_epi32(_mm_castps_si128(kept), 23), _mm_set1_epi32(127)));
  // Every point's generated coordinate on each axis.
  auto generated = [&](__m128i c, __m128i low, __m128 scale) {
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(c, low)), scale);
  };
  __m128 gx = generated(x, _mm_shuffle_epi32(least, 0x00), _mm_shuffle_ps(inverse, inverse, 0x00));
  __m128 gy = generated(y, _mm_shuffle_epi32(least, 0x55), _mm_shuffle_ps(inverse, inverse, 0x55));
  __m128 gz = generated(zs, _mm_shuffle_epi32(least, 0xAA), _mm_shuffle_ps(inverse, inverse, 0xAA));

  // The wide lanes work out the corner products' signs of every plane here,
  // while the plane is still being chosen, off the path from the points to
  // the cut: in the plane dropping d, unexchanged, corner k's product is
  // e[k - 1].v e[k].u - e[k - 1].u e[k].v for the edges e[k] = p[k + 1] - p[k]
  // (below 2^24 apart, so the products are exact in double); bits 8d to
  // 8d + 7 hold its table key. Exchanging the axes negates every product.
  int plane_keys = 0;
  if constexpr (WIDE_LANES) {
    auto edges = [](__m128i c) { return _mm_sub_epi32(next_lane(c), c); };
    // Lane k gets e[k - 1].
    auto before = [](__m128i e) { return _mm_shuffle_epi32(e, _MM_SHUFFLE(2, 1, 0, 3)); };
    __m128i ex = edges(x), ey = edges(y), ez = edges(zs);
    __m256d ex_d = _mm256_cvtepi32_pd(ex), ey_d = _mm256_cvtepi32_pd(ey);
    __m256d ez_d = _mm256_cvtepi32_pd(ez);
    __m256d px_d = _mm256_cvtepi32_pd(before(ex)), py_d = _mm256_cvtepi32_pd(before(ey));
    __m256d pz_d = _mm256_cvtepi32_pd(before(ez));
    auto key_of = [](__m256d c) {
      return _mm256_movemask_pd(_mm256_cmp_pd(c, _mm256_setzero_pd(), _CMP_GT_OQ)) |
             _mm256_movemask_pd(_mm256_cmp_pd(c, _mm256_setzero_pd(), _CMP_LT_OQ)) << 4;
    };
    // u, v: z, y dropping x; x, z dropping y; x, y dropping z.
    plane_keys = key_of(_mm256_sub_pd(_mm256_mul_pd(py_d, ez_d), _mm256_mul_pd(pz_d, ey_d))) |
                 key_of(_mm256_sub_pd(_mm256_mul_pd(pz_d, ex_d), _mm256_mul_pd(px_d, ez_d))) << 8 |
                 key_of(_mm256_sub_pd(_mm256_mul_pd(py_d, ex_d), _mm256_mul_pd(px_d, ey_d))) << 16;
  }

  // The normal estimate (p2 - p0) x (p3 - p1); bit d of `against`: the ring
  // runs counter-clockwise in the plane dropping axis d.
  const __m128d zero = _mm_setzero_pd();
  int against;
  float size0, size1, size2;
  if constexpr (WIDE_LANES) {
    __m256d a = _mm256_cvtepi32_pd(_mm_sub_epi32(p2, p0));
    __m256d b = _mm256_cvtepi32_pd(_mm_sub_epi32(p3, p1));
    constexpr int YZX = _MM_SHUFFLE(3, 0, 2, 1), ZXY = _MM_SHUFFLE(3, 1, 0, 2);
    __m256d n = _mm256_sub_pd(
        _mm256_mul_pd(_mm256_permute4x64_pd(a, YZX), _mm256_permute4x64_pd(b, ZXY)),
        _mm256_mul_pd(_mm256_permute4x64_pd(a, ZXY), _mm256_permute4x64_pd(b, YZX)));
    // z's component negated: its sign bit flipped, zeros too.
    against = _mm256_movemask_pd(_mm256_cmp_pd(
                  _mm256_xor_pd(n, _mm256_setr_pd(0.0, 0.0, -0.0, 0.0)), _mm256_setzero_pd(),
                  _CMP_LE_OQ)) &
              7;
    __m128 sizes = _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm256_cvtpd_ps(n));
    size0 = _mm_cvtss_f32(sizes);
    size1 = _mm_cvtss_f32(_mm_movehdup_ps(sizes));
    size2 = _mm_cvtss_f32(_mm_movehl_ps(sizes, sizes));
  } else {
    // (d1, d2) per axis.
    auto diagonals = [](__m128i c) {
      return _mm_cvtepi32_pd(_mm_sub_epi32(_mm_shuffle_epi32(c, _MM_SHUFFLE(1, 0, 3, 2)), c));
    };
    auto swap = [](__m128d a) { return _mm_shuffle_pd(a, a, 1); };
    __m128d dx = diagonals(x), dy = diagonals(y), dz = diagonals(zs);
    __m128d m0 = _mm_mul_pd(dy, swap(dz)), m1 = _mm_mul_pd(dz, swap(dx));
    __m128d m2 = _mm_mul_pd(dx, swap(dy));
    __m128d n01 = _mm_sub_pd(_mm_unpacklo_pd(m0, m1), _mm_unpackhi_pd(m0, m1));
    __m128d n2 = _mm_sub_sd(m2, swap(m2));
    against = _mm_movemask_pd(_mm_cmple_pd(n01, zero)) |
              (_mm_movemask_pd(_mm_cmpge_sd(n2, zero)) & 1) << 2;
    size0 = std::fabs(float(_mm_cvtsd_f64(n01)));
    size1 = std::fabs(float(_mm_cvtsd_f64(swap(n01))));
    size2 = std::fabs(float(_mm_cvtsd_f64(n2)));
  }
  int drop = size1 > size0 ? 1 : 0;
  drop = size2 > (drop ? size1 : size0) ? 2 : drop;
  // Bits 4d to 4d + 3: two neighbours alike in both axes kept when
  // dropping d (the plane is unusable).
  __m128i same_x = _mm_cmpeq_epi32(x, next_lane(x)), same_y = _mm_cmpeq_epi32(y, next_lane(y));
  __m128i same_z = _mm_cmpeq_epi32(zs, next_lane(zs));
  int alike = _mm_movemask_epi8(_mm_packs_epi16(
      _mm_packs_epi32(_mm_and_si128(same_y, same_z), _mm_and_si128(same_x, same_z)),
      _mm_packs_epi32(_mm_and_si128(same_x, same_y), _mm_setzero_si128())));
  if (((alike >> (4 * drop)) & 15) != 0 || (flat & 7 & ~(1 << drop)) != 0) return false;
  bool swapped = (against >> drop) & 1;

  // u is z when x is dropped, else x; v is z when y is dropped, else y.
  // Counter-clockwise rings take their axes exchanged and generated u
  // mirrored.
  __m128i drop_x = _mm_set1_epi32(-(drop == 0)), drop_y = _mm_set1_epi32(-(drop == 1));
  __m128i swap_mask = _mm_set1_epi32(-int(swapped));
  __m128i u = lane_select(drop_x, zs, x), v = lane_select(drop_y, zs, y);
  __m128 generated_u = _mm_castsi128_ps(
      lane_select(drop_x, _mm_castps_si128(gz), _mm_castps_si128(gx)));
  __m128 generated_v = _mm_sub_ps(
      one, _mm_castsi128_ps(lane_select(drop_y, _mm_castps_si128(gz), _mm_castps_si128(gy))));
  __m128 texture_u = _mm_castsi128_ps(lane_select(
      swap_mask, _mm_castps_si128(_mm_sub_ps(one, generated_u)), _mm_castps_si128(generated_u)));
  __m128i point_u = lane_select(swap_mask, v, u), point_v = lane_select(swap_mask, u, v);
  __m128i points01 = _mm_unpacklo_epi32(point_u, point_v);
  __m128i points23 = _mm_unpackhi_epi32(point_u, point_v);
  __m128 pairs01 = _mm_unpacklo_ps(texture_u, generated_v);
  __m128 pairs23 = _mm_unpackhi_ps(texture_u, generated_v);
  auto point_at = [&](uint32_t k) { return reinterpret_cast<__m128i*>(&projected[k]); };
  auto pair_at = [&](uint32_t k) { return reinterpret_cast<__m64*>(&texture[k]); };
  _mm_storel_epi64(point_at(w0), points01);
  _mm_storel_pi(pair_at(w0), pairs01);
  _mm_storel_epi64(point_at(w1), _mm_unpackhi_epi64(points01, points01));
  _mm_storeh_pi(pair_at(w1), pairs01);
  _mm_storel_epi64(point_at(w2), points23);
  _mm_storel_pi(pair_at(w2), pairs23);
  _mm_storel_epi64(point_at(w3), _mm_unpackhi_epi64(points23, points23));
  _mm_storeh_pi(pair_at(w3), pairs23);
  scale_exponent = want_scale ? exponents[drop] : 0;

  int key;
  if constexpr (WIDE_LANES) {
    key = (plane_keys >> (8 * drop)) & 0xFF;
    if (swapped) key = (key >> 4) | (key & 15) << 4;
  } else {
    // Corner k's product (p[k - 1] - p[k]) x (p[k + 1] - p[k]) from the
    // edges e[k] = p[k + 1] - p[k]: e[k - 1].v e[k].u - e[k - 1].u e[k].v.
    __m128i edge_u = _mm_sub_epi32(next_lane(point_u), point_u);
    __m128i edge_v = _mm_sub_epi32(next_lane(point_v), point_v);
    __m128d eu01 = _mm_cvtepi32_pd(edge_u);
    __m128d eu23 = _mm_cvtepi32_pd(_mm_unpackhi_epi64(edge_u, edge_u));
    __m128d ev01 = _mm_cvtepi32_pd(edge_v);
    __m128d ev23 = _mm_cvtepi32_pd(_mm_unpackhi_epi64(edge_v, edge_v));
    // (e3, e0) and (e1, e2).
    __m128d pu01 = _mm_shuffle_pd(eu23, eu01, 1), pu23 = _mm_shuffle_pd(eu01, eu23, 1);
    __m128d pv01 = _mm_shuffle_pd(ev23, ev01, 1), pv23 = _mm_shuffle_pd(ev01, ev23, 1);
    __m128d c01 = _mm_sub_pd(_mm_mul_pd(pv01, eu01), _mm_mul_pd(pu01, ev01));
    __m128d c23 = _mm_sub_pd(_mm_mul_pd(pv23, eu23), _mm_mul_pd(pu23, ev23));
    key = _mm_movemask_pd(_mm_cmpgt_pd(c01, zero)) | _mm_movemask_pd(_mm_cmpgt_pd(c23, zero)) << 2 |
          _mm_movemask_pd(_mm_cmplt_pd(c01, zero)) << 4 |
          _mm_movemask_pd(_mm_cmplt_pd(c23, zero)) << 6;
  }
  count = emit_four_cut(FOUR_CUTS.entry[key], {triangles, 6}, w);
  return true;
}

// The webcam codec's AVX2 steps, each giving exactly what its plain loop
// gives: the DCT pair in eight 32-bit lanes (the islow steps of
// webcam_dct.cpp one lane per row or column, taken only when every partial
// sum provably fits 32 bits), the pixel conversions to and from Y, Cr and
// Cb, quantisation, dequantisation and the change distance of two blocks.
#include <immintrin.h>

#include "image/webcam_codec.h"

namespace {

constexpr int CONST_BITS = 13;
constexpr int PASS1_BITS = 2;

#define KEROVA_AVX2 __attribute__((target("avx2")))

KEROVA_AVX2 inline __m256i mul(__m256i a, int32_t k) {
  return _mm256_mullo_epi32(a, _mm256_set1_epi32(k));
}
KEROVA_AVX2 inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
KEROVA_AVX2 inline __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
// Rounding right shift.
template <int n>
KEROVA_AVX2 inline __m256i descale(__m256i x) {
  return _mm256_srai_epi32(_mm256_add_epi32(x, _mm256_set1_epi32(1 << (n - 1))), n);
}

KEROVA_AVX2 void transpose(__m256i r[8]) {
  __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

KEROVA_AVX2 void load(const dct_block& block, __m256i r[8]) {
  for (int i = 0; i < 8; i++)
    r[i] = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block.c + 8 * i)));
}

// Rows of values that fit 16 bits back into the block.
KEROVA_AVX2 void store(dct_block& block, const __m256i r[8]) {
  for (int i = 0; i < 8; i += 2) {
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(r[i], r[i + 1]), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block.c + 8 * i), packed);
  }
}

template <int even_shift, int odd_descale>
KEROVA_AVX2 void forward_lanes(__m256i d[8]) {
  __m256i tmp0 = add(d[0], d[7]), tmp7 = sub(d[0], d[7]);
  __m256i tmp1 = add(d[1], d[6]), tmp6 = sub(d[1], d[6]);
  __m256i tmp2 = add(d[2], d[5]), tmp5 = sub(d[2], d[5]);
  __m256i tmp3 = add(d[3], d[4]), tmp4 = sub(d[3], d[4]);
  __m256i tmp10 = add(tmp0, tmp3), tmp13 = sub(tmp0, tmp3);
  __m256i tmp11 = add(tmp1, tmp2), tmp12 = sub(tmp1, tmp2);
  if constexpr (even_shift >= 0) {
    d[0] = _mm256_slli_epi32(add(tmp10, tmp11), even_shift);
    d[4] = _mm256_slli_epi32(sub(tmp10, tmp11), even_shift);
  } else {
    d[0] = descale<-even_shift>(add(tmp10, tmp11));
    d[4] = descale<-even_shift>(sub(tmp10, tmp11));
  }
  __m256i z1 = mul(add(tmp12, tmp13), 4433);
  d[2] = descale<odd_descale>(add(z1, mul(tmp13, 6270)));
  d[6] = descale<odd_descale>(sub(z1, mul(tmp12, 15137)));
  z1 = add(tmp4, tmp7);
  __m256i z2 = add(tmp5, tmp6), z3 = add(tmp4, tmp6), z4 = add(tmp5, tmp7);
  __m256i z5 = mul(add(z3, z4), 9633);
  tmp4 = mul(tmp4, 2446);
  tmp5 = mul(tmp5, 16819);
  tmp6 = mul(tmp6, 25172);
  tmp7 = mul(tmp7, 12299);
  z1 = mul(z1, -7373);
  z2 = mul(z2, -20995);
  z3 = add(mul(z3, -16069), z5);
  z4 = add(mul(z4, -3196), z5);
  d[7] = descale<odd_descale>(add(tmp4, add(z1, z3)));
  d[5] = descale<odd_descale>(add(tmp5, add(z2, z4)));
  d[3] = descale<odd_descale>(add(tmp6, add(z2, z3)));
  d[1] = descale<odd_descale>(add(tmp7, add(z1, z4)));
}

// Unscaled inverse pass: in[k] to out[n], lane by lane.
KEROVA_AVX2 void inverse_lanes(const __m256i in[8], __m256i out[8]) {
  __m256i z2 = in[2], z3 = in[6];
  __m256i z1 = mul(add(z2, z3), 4433);
  __m256i tmp2 = sub(z1, mul(z3, 15137));
  __m256i tmp3 = add(z1, mul(z2, 6270));
  __m256i tmp0 = _mm256_slli_epi32(add(in[0], in[4]), CONST_BITS);
  __m256i tmp1 = _mm256_slli_epi32(sub(in[0], in[4]), CONST_BITS);
  __m256i tmp10 = add(tmp0, tmp3), tmp13 = sub(tmp0, tmp3);
  __m256i tmp11 = add(tmp1, tmp2), tmp12 = sub(tmp1, tmp2);
  tmp0 = in[7];
  tmp1 = in[5];
  tmp2 = in[3];
  tmp3 = in[1];
  z1 = add(tmp0, tmp3);
  z2 = add(tmp1, tmp2);
  z3 = add(tmp0, tmp2);
  __m256i z4 = add(tmp1, tmp3);
  __m256i z5 = mul(add(z3, z4), 9633);
  tmp0 = mul(tmp0, 2446);
  tmp1 = mul(tmp1, 16819);
  tmp2 = mul(tmp2, 25172);
  tmp3 = mul(tmp3, 12299);
  z1 = mul(z1, -7373);
  z2 = mul(z2, -20995);
  z3 = add(mul(z3, -16069), z5);
  z4 = add(mul(z4, -3196), z5);
  tmp0 = add(tmp0, add(z1, z3));
  tmp1 = add(tmp1, add(z2, z4));
  tmp2 = add(tmp2, add(z2, z3));
  tmp3 = add(tmp3, add(z1, z4));
  out[0] = add(tmp10, tmp3);
  out[7] = sub(tmp10, tmp3);
  out[1] = add(tmp11, tmp2);
  out[6] = sub(tmp11, tmp2);
  out[2] = add(tmp12, tmp1);
  out[5] = sub(tmp12, tmp1);
  out[3] = add(tmp13, tmp0);
  out[4] = sub(tmp13, tmp0);
}

// Whether an inverse pass over d[k] keeps every partial sum well inside 32
// bits. Input k meets constants whose magnitudes add up to at most 8192 for
// k = 0 and 4, 19570 for k = 2 and 6 and 71869 for odd k, so a partial sum
// is at most the weighted sum of the magnitudes, formed here per lane in
// floating point (exact enough against the margin to 2^31).
KEROVA_AVX2 bool inverse_fits_32(const __m256i d[8]) {
  static const float weights[8] = {8192, 71869, 19570, 71869, 8192, 71869, 19570, 71869};
  __m256 sum = _mm256_setzero_ps();
  for (int k = 0; k < 8; k++)
    sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_abs_epi32(d[k])),
                                           _mm256_set1_ps(weights[k])));
  __m256 limit = _mm256_set1_ps(float(1 << 30));
  return _mm256_movemask_ps(_mm256_cmp_ps(sum, limit, _CMP_LT_OQ)) == 0xFF;
}

}  // namespace

// Samples of at most 128 in magnitude (all that the pixel conversion makes)
// keep both passes inside 32 bits: the row pass's outputs are then at most
// 4096, and a partial sum of either pass is at most 275664 times the largest
// magnitude among its inputs (the sum of the constants' magnitudes on the
// longest path), so at most 1.13e9.
KEROVA_AVX2 bool forward_dct_islow_avx2(dct_block& block) {
  __m256i r[8];
  load(block, r);
  __m256i most = _mm256_abs_epi32(r[0]);
  for (int i = 1; i < 8; i++) most = _mm256_max_epi32(most, _mm256_abs_epi32(r[i]));
  if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(most, _mm256_set1_epi32(128)))) != 0)
    return false;
  transpose(r);  // lanes are rows: the row pass
  forward_lanes<PASS1_BITS, CONST_BITS - PASS1_BITS>(r);
  transpose(r);  // lanes are columns: the column pass
  forward_lanes<-PASS1_BITS, CONST_BITS + PASS1_BITS>(r);
  store(block, r);
  return true;
}

KEROVA_AVX2 bool inverse_dct_islow_avx2(dct_block& block) {
  __m256i in[8], out[8];
  load(block, in);  // lanes are columns: the column pass first
  if (!inverse_fits_32(in)) return false;
  inverse_lanes(in, out);
  for (int i = 0; i < 8; i++) out[i] = descale<CONST_BITS - PASS1_BITS>(out[i]);
  transpose(out);  // lanes are rows
  if (!inverse_fits_32(out)) return false;
  inverse_lanes(out, in);
  const __m256i centre = _mm256_set1_epi32(128), top = _mm256_set1_epi32(255);
  for (int i = 0; i < 8; i++) {
    __m256i v = add(descale<CONST_BITS + PASS1_BITS + 3>(in[i]), centre);
    in[i] = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), top);
  }
  transpose(in);  // back to rows of the block
  store(block, in);
  return true;
}

namespace {

struct colour_lanes {
  __m256i r, g, b;
};

// Eight R, G, B, A pixels as 32-bit lanes.
KEROVA_AVX2 inline colour_lanes unpack(const uint8_t* p) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i low = _mm256_set1_epi32(0xFF);
  return {_mm256_and_si256(v, low), _mm256_and_si256(_mm256_srli_epi32(v, 8), low),
          _mm256_and_si256(_mm256_srli_epi32(v, 16), low)};
}

// The encoder's table sums, formed by multiplication (the tables are linear).
KEROVA_AVX2 inline __m256i luma(const colour_lanes& c) {
  return _mm256_srai_epi32(
      add(add(mul(c.r, 19595), mul(c.g, 38470)), add(mul(c.b, 7471), _mm256_set1_epi32(32768 - 128 * 65536))),
      16);
}
KEROVA_AVX2 inline __m256i chroma_red(const colour_lanes& c) {
  return _mm256_srai_epi32(
      add(add(_mm256_slli_epi32(c.r, 15), _mm256_set1_epi32(32767)), add(mul(c.g, -27439), mul(c.b, -5329))), 16);
}
KEROVA_AVX2 inline __m256i chroma_blue(const colour_lanes& c) {
  return _mm256_srai_epi32(
      add(add(mul(c.r, -11059), mul(c.g, -21709)), add(_mm256_slli_epi32(c.b, 15), _mm256_set1_epi32(32767))), 16);
}

KEROVA_AVX2 inline void store_row(int16_t* out, __m256i v) {
  __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
}

// Cell sums of one pair of pixel rows, 16 pixels each: eight 2 x 2 sums >> 2.
KEROVA_AVX2 inline __m256i cells(__m256i top0, __m256i top1, __m256i bottom0, __m256i bottom1) {
  __m256i pairs = _mm256_hadd_epi32(add(top0, bottom0), add(top1, bottom1));
  return _mm256_srai_epi32(_mm256_permute4x64_epi64(pairs, 0xD8), 2);
}

}  // namespace

KEROVA_AVX2 void luma_block_avx2(const uint8_t* pixels, size_t stride, dct_block& block) {
  for (int j = 0; j < 8; j++) store_row(block.c + 8 * j, luma(unpack(pixels + j * stride)));
}

KEROVA_AVX2 void chroma_blocks_avx2(const uint8_t* pixels, size_t stride, dct_block& cr,
                                    dct_block& cb) {
  for (int cy = 0; cy < 8; cy++) {
    const uint8_t* top = pixels + 2 * cy * stride;
    const uint8_t* bottom = top + stride;
    colour_lanes t0 = unpack(top), t1 = unpack(top + 32), b0 = unpack(bottom), b1 = unpack(bottom + 32);
    store_row(cr.c + 8 * cy, cells(chroma_red(t0), chroma_red(t1), chroma_red(b0), chroma_red(b1)));
    store_row(cb.c + 8 * cy,
              cells(chroma_blue(t0), chroma_blue(t1), chroma_blue(b0), chroma_blue(b1)));
  }
}

KEROVA_AVX2 void ycc_to_rgba_avx2(const int16_t* y, const int16_t* cr, const int16_t* cb,
                                  uint8_t* out) {
  __m256i Y = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
  __m128i cr4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr));
  __m128i cb4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb));
  const __m256i centre = _mm256_set1_epi32(128), half = _mm256_set1_epi32(32768);
  __m256i r_ = sub(_mm256_cvtepi16_epi32(_mm_unpacklo_epi16(cr4, cr4)), centre);
  __m256i b_ = sub(_mm256_cvtepi16_epi32(_mm_unpacklo_epi16(cb4, cb4)), centre);
  __m256i r = add(Y, _mm256_srai_epi32(add(mul(r_, 91881), half), 16));
  __m256i g = add(Y, _mm256_srai_epi32(add(add(mul(r_, -46802), mul(b_, -22554)), half), 16));
  __m256i b = add(Y, _mm256_srai_epi32(add(mul(b_, 116130), half), 16));
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
  r = _mm256_min_epi32(_mm256_max_epi32(r, zero), top);
  g = _mm256_min_epi32(_mm256_max_epi32(g, zero), top);
  b = _mm256_min_epi32(_mm256_max_epi32(b, zero), top);
  __m256i pixels = _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi32(g, 8)),
                                   _mm256_or_si256(_mm256_slli_epi32(b, 16), _mm256_set1_epi32(int32_t(0xFF000000u))));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixels);
}

// Quantisation of one block: (|c| + d / 2) / d with c's sign, the division
// as a multiplication by m = ceil(2^32 / d) kept in 64 bits. For d up to
// 2^15 (the caller's condition), n is below 2^16 and m d - 2^32 below d, so
// n (m d - 2^32) stays below 2^32, which makes the high half of n m exactly
// floor(n / d).
KEROVA_AVX2 void quantize_block_avx2(dct_block& block, const uint32_t half[64],
                                     const uint32_t multiplier[64]) {
  for (int i = 0; i < 64; i += 8) {
    __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block.c + i)));
    __m256i n = add(_mm256_abs_epi32(c), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(half + i)));
    __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(multiplier + i));
    __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, m), 32);
    __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(n, 32), _mm256_srli_epi64(m, 32));
    __m256i q = _mm256_blend_epi32(even, odd, 0xAA);  // odd lanes: the high halves in place
    q = _mm256_sign_epi32(q, c);                      // c = 0 gives 0, as q is 0 then too
    store_row(block.c + i, q);
  }
}

// Dequantisation: the product's low 16 bits.
KEROVA_AVX2 void dequantize_block_avx2(dct_block& block, const uint16_t table[64]) {
  for (int i = 0; i < 64; i += 16) {
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block.c + i));
    __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block.c + i), _mm256_mullo_epi16(c, q));
  }
}

// The sum of squared differences of two blocks, or -1 when a difference
// reaches 2048 (then the sum may need more than 32 bits in lanes).
KEROVA_AVX2 int64_t block_distance_avx2(const dct_block& a, const dct_block& b) {
  __m256i total = _mm256_setzero_si256(), most = _mm256_setzero_si256();
  for (int i = 0; i < 64; i += 16) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.c + i));
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.c + i));
    // Widened so that the difference itself cannot wrap.
    __m256i xl = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(x));
    __m256i xh = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(x, 1));
    __m256i yl = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(y));
    __m256i yh = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(y, 1));
    __m256i dl = sub(xl, yl), dh = sub(xh, yh);
    most = _mm256_max_epi32(most, _mm256_max_epi32(_mm256_abs_epi32(dl), _mm256_abs_epi32(dh)));
    total = add(total, add(_mm256_mullo_epi32(dl, dl), _mm256_mullo_epi32(dh, dh)));
  }
  if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(most, _mm256_set1_epi32(2047)))) != 0)
    return -1;
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
}

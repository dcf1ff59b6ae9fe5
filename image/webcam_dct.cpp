// The accurate integer DCT pair of the webcam codec: the islow factorisation
// with 13-bit constants, two extra bits kept between the passes. Products are
// formed in 64 bits so that any received coefficients stay defined; on AVX2
// processors a block small enough for every partial sum to fit 32 bits takes
// the same steps in eight 32-bit lanes (webcam_wide.cpp), same result.
#include <algorithm>

#include "core/cpu_features.h"
#include "image/webcam_codec.h"

namespace {

constexpr int CONST_BITS = 13;
constexpr int PASS1_BITS = 2;

constexpr int64_t FIX_0_298631336 = 2446;
constexpr int64_t FIX_0_390180644 = 3196;
constexpr int64_t FIX_0_541196100 = 4433;
constexpr int64_t FIX_0_765366865 = 6270;
constexpr int64_t FIX_0_899976223 = 7373;
constexpr int64_t FIX_1_175875602 = 9633;
constexpr int64_t FIX_1_501321110 = 12299;
constexpr int64_t FIX_1_847759065 = 15137;
constexpr int64_t FIX_1_961570560 = 16069;
constexpr int64_t FIX_2_053119869 = 16819;
constexpr int64_t FIX_2_562915447 = 20995;
constexpr int64_t FIX_3_072711026 = 25172;

// Rounding right shift.
inline int64_t dct_descale(int64_t x, int n) { return (x + (int64_t(1) << (n - 1))) >> n; }

inline int16_t dct_range_limit(int64_t x) { return int16_t(std::clamp<int64_t>(x + 128, 0, 255)); }

// One forward 8-point pass over v[0], v[step] .. v[7 * step].
template <int even_shift, int odd_descale>
void forward_pass(int64_t* v, int step) {
  int64_t d0 = v[0], d1 = v[step], d2 = v[2 * step], d3 = v[3 * step];
  int64_t d4 = v[4 * step], d5 = v[5 * step], d6 = v[6 * step], d7 = v[7 * step];
  int64_t tmp0 = d0 + d7, tmp7 = d0 - d7, tmp1 = d1 + d6, tmp6 = d1 - d6;
  int64_t tmp2 = d2 + d5, tmp5 = d2 - d5, tmp3 = d3 + d4, tmp4 = d3 - d4;
  int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
  if (even_shift >= 0) {
    v[0] = (tmp10 + tmp11) << even_shift;
    v[4 * step] = (tmp10 - tmp11) << even_shift;
  } else {
    v[0] = dct_descale(tmp10 + tmp11, -even_shift);
    v[4 * step] = dct_descale(tmp10 - tmp11, -even_shift);
  }
  int64_t z1 = (tmp12 + tmp13) * FIX_0_541196100;
  v[2 * step] = dct_descale(z1 + tmp13 * FIX_0_765366865, odd_descale);
  v[6 * step] = dct_descale(z1 - tmp12 * FIX_1_847759065, odd_descale);
  z1 = tmp4 + tmp7;
  int64_t z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
  int64_t z5 = (z3 + z4) * FIX_1_175875602;
  tmp4 *= FIX_0_298631336;
  tmp5 *= FIX_2_053119869;
  tmp6 *= FIX_3_072711026;
  tmp7 *= FIX_1_501321110;
  z1 *= -FIX_0_899976223;
  z2 *= -FIX_2_562915447;
  z3 = z3 * -FIX_1_961570560 + z5;
  z4 = z4 * -FIX_0_390180644 + z5;
  v[7 * step] = dct_descale(tmp4 + z1 + z3, odd_descale);
  v[5 * step] = dct_descale(tmp5 + z2 + z4, odd_descale);
  v[3 * step] = dct_descale(tmp6 + z2 + z3, odd_descale);
  v[1 * step] = dct_descale(tmp7 + z1 + z4, odd_descale);
}

// One inverse 8-point pass from in[0], in[step] .. to out[0] .. out[7 * out_step], unscaled.
void inverse_pass(const int64_t* in, int step, int64_t out[8]) {
  int64_t z2 = in[2 * step], z3 = in[6 * step];
  int64_t z1 = (z2 + z3) * FIX_0_541196100;
  int64_t tmp2 = z1 - z3 * FIX_1_847759065;
  int64_t tmp3 = z1 + z2 * FIX_0_765366865;
  int64_t tmp0 = (in[0] + in[4 * step]) * (int64_t(1) << CONST_BITS);
  int64_t tmp1 = (in[0] - in[4 * step]) * (int64_t(1) << CONST_BITS);
  int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
  tmp0 = in[7 * step];
  tmp1 = in[5 * step];
  tmp2 = in[3 * step];
  tmp3 = in[1 * step];
  z1 = tmp0 + tmp3;
  z2 = tmp1 + tmp2;
  z3 = tmp0 + tmp2;
  int64_t z4 = tmp1 + tmp3;
  int64_t z5 = (z3 + z4) * FIX_1_175875602;
  tmp0 *= FIX_0_298631336;
  tmp1 *= FIX_2_053119869;
  tmp2 *= FIX_3_072711026;
  tmp3 *= FIX_1_501321110;
  z1 *= -FIX_0_899976223;
  z2 *= -FIX_2_562915447;
  z3 = z3 * -FIX_1_961570560 + z5;
  z4 = z4 * -FIX_0_390180644 + z5;
  tmp0 += z1 + z3;
  tmp1 += z2 + z4;
  tmp2 += z2 + z3;
  tmp3 += z1 + z4;
  out[0] = tmp10 + tmp3;
  out[7] = tmp10 - tmp3;
  out[1] = tmp11 + tmp2;
  out[6] = tmp11 - tmp2;
  out[2] = tmp12 + tmp1;
  out[5] = tmp12 - tmp1;
  out[3] = tmp13 + tmp0;
  out[4] = tmp13 - tmp0;
}

}  // namespace

void forward_dct_islow(dct_block& block) {
  if (cpu_has(cpu_feature::avx2) && forward_dct_islow_avx2(block)) return;
  forward_dct_wide(block);
}

void inverse_dct_islow(dct_block& block) {
  if (cpu_has(cpu_feature::avx2) && inverse_dct_islow_avx2(block)) return;
  inverse_dct_wide(block);
}

void forward_dct_wide(dct_block& block) {
  int64_t v[64];
  for (int i = 0; i < 64; i++) v[i] = block.c[i];
  for (int row = 0; row < 8; row++)
    forward_pass<PASS1_BITS, CONST_BITS - PASS1_BITS>(v + 8 * row, 1);
  for (int col = 0; col < 8; col++) forward_pass<-PASS1_BITS, CONST_BITS + PASS1_BITS>(v + col, 8);
  for (int i = 0; i < 64; i++) block.c[i] = int16_t(v[i]);
}

void inverse_dct_wide(dct_block& block) {
  int64_t in[64];
  int64_t work[64];
  for (int i = 0; i < 64; i++) in[i] = block.c[i];
  // Columns: a column without AC terms is its DC with the two extra bits.
  for (int col = 0; col < 8; col++) {
    bool flat = true;
    for (int r = 1; r < 8; r++) flat = flat && in[8 * r + col] == 0;
    int64_t out[8];
    if (flat) {
      for (int r = 0; r < 8; r++) out[r] = in[col] * (int64_t(1) << PASS1_BITS);
    } else {
      inverse_pass(in + col, 8, out);
      for (int r = 0; r < 8; r++) out[r] = dct_descale(out[r], CONST_BITS - PASS1_BITS);
    }
    for (int r = 0; r < 8; r++) work[8 * r + col] = out[r];
  }
  for (int row = 0; row < 8; row++) {
    int64_t out[8];
    inverse_pass(work + 8 * row, 1, out);
    for (int c = 0; c < 8; c++) {
      block.c[8 * row + c] = dct_range_limit(dct_descale(out[c], CONST_BITS + PASS1_BITS + 3));
    }
  }
}

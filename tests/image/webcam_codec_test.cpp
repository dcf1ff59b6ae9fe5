#include "image/webcam_codec.h"

#include <gtest/gtest.h>

#include "core/cpu_features.h"
#include "image/webcam_wide.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Bits appended most significant first, as the picture carries them.
struct bit_builder {
  std::vector<uint8_t> bytes;
  int used = 8;
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; i--) {
      if (used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      if (value >> i & 1) bytes.back() |= uint8_t(0x80 >> used);
      used++;
    }
  }
  // A header and the methods of the three planes; tables follow by hand.
  void header(uint32_t w, uint32_t h, uint32_t q) {
    put(w, 13);
    put(h, 13);
    put(q, 7);
  }
  void table(std::vector<int> counts, std::vector<int> symbols, int width) {
    counts.resize(16);
    for (int c : counts) put(c, width);
    for (int s : symbols) put(s, width);
  }
  byte_chunk_list list() const { return chunk_list_from_bytes(bytes); }
};

// Pixels of a synthetic camera frame: smooth gradients and a moving square.
std::vector<uint8_t> synthetic_frame(uint32_t w, uint32_t h, int t, uint32_t seed = 1) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 255 / std::max(1u, w - 1));
      p[1] = uint8_t(y * 255 / std::max(1u, h - 1));
      p[2] = uint8_t(128 + 60 * std::sin((x + y) * 0.1));
      p[3] = 255;
      int sx = 10 + 3 * t, sy = 20 + t;
      if (int(x) >= sx && int(x) < sx + 24 && int(y) >= sy && int(y) < sy + 24) {
        p[0] = 250, p[1] = 30, p[2] = 40;
      }
      if (rng() % 50 == 0) p[1] = uint8_t(rng());
    }
  }
  return px;
}

int encode_frame(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, int quality,
                 dct_codec_state& reference, byte_chunk_list& picture, int32_t luma = 200,
                 int32_t chroma = 200) {
  dct_codec_state scratch;
  int status = rgba_to_dct_planes(px, w, h, scratch);
  if (status < 0) return status;
  quantize_dct_planes(quality, scratch);
  return huff_encode_dct_image(scratch, reference, luma, chroma, picture);
}

std::vector<uint8_t> show(const dct_codec_state& state) {
  dct_codec_state copy;
  EXPECT_EQ(clone_dct_codec_state(copy, state), 0);
  dequantize_dct_planes(copy);
  std::vector<uint8_t> rgba;
  EXPECT_EQ(dct_planes_to_rgba(rgba, copy), 0);
  return rgba;
}

bool same_coefficients(const dct_codec_state& a, const dct_codec_state& b) {
  if (a.width != b.width || a.height != b.height || a.quality != b.quality) return false;
  if (a.planes.size() != b.planes.size()) return false;
  for (size_t p = 0; p < a.planes.size(); p++) {
    const auto& x = a.planes[p].blocks;
    const auto& y = b.planes[p].blocks;
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); i++) {
      for (int k = 0; k < 64; k++) {
        if (x[i].c[k] != y[i].c[k]) return false;
      }
    }
  }
  return true;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i++) {
    if (i % 4 == 3) continue;
    double d = double(a[i]) - b[i];
    se += d * d;
    n++;
  }
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / se);
}

TEST(WebcamTables, QuantisationFollowsQuality) {
  uint16_t t[2][64];
  build_quant_tables(50, t);
  EXPECT_EQ(t[0][0], 16);
  EXPECT_EQ(t[0][1], 11);
  EXPECT_EQ(t[0][63], 99);
  EXPECT_EQ(t[1][0], 17);
  EXPECT_EQ(t[1][3], 47);
  build_quant_tables(0, t);
  EXPECT_EQ(t[0][0], 32);
  EXPECT_EQ(t[1][4], 198);
  build_quant_tables(100, t);
  for (int i = 0; i < 64; i++) EXPECT_EQ(t[0][i] + t[1][i], 2);
  build_quant_tables(80, t);
  EXPECT_EQ(t[0][0], (16 * 40 + 50) / 100);
}

TEST(WebcamTables, ZigzagEndsOnTheLastCoefficient) {
  EXPECT_EQ(dct_zigzag[2], 8);
  EXPECT_EQ(dct_zigzag[63], 63);
  for (int i = 64; i < 80; i++) EXPECT_EQ(dct_zigzag[i], 63);
  bool seen[64] = {};
  for (int i = 0; i < 64; i++) seen[dct_zigzag[i]] = true;
  for (bool s : seen) EXPECT_TRUE(s);
}

TEST(WebcamTables, CanonicalCodesRefuseBadTables) {
  uint8_t lengths[256];
  uint16_t codes[256];
  uint32_t count;
  huff_table_spec spec{};
  // Two codes of length 1 are the whole tree, the last one all one bits.
  spec.counts[0] = 2;
  spec.symbols[0] = 4, spec.symbols[1] = 9;
  ASSERT_EQ(make_canonical_huff_codes(spec, 16, HUFF_TABLE_BAD_SYMBOL, lengths, codes, count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(codes[1], 1);
  spec.counts[0] = 3;  // three codes of one bit cannot exist
  spec.symbols[2] = 1;
  EXPECT_EQ(make_canonical_huff_codes(spec, 16, HUFF_TABLE_BAD_SYMBOL, lengths, codes, count),
            HUFF_TABLE_CODE_OVERFLOW);
  spec = {};
  spec.counts[3] = 17;  // more than the 16 DC symbols
  EXPECT_EQ(make_canonical_huff_codes(spec, 16, HUFF_TABLE_BAD_SYMBOL, lengths, codes, count),
            HUFF_TABLE_TOO_MANY);
  spec = {};
  spec.counts[1] = 2;
  spec.symbols[0] = 3, spec.symbols[1] = 16;
  EXPECT_EQ(make_canonical_huff_codes(spec, 16, HUFF_TABLE_BAD_SYMBOL, lengths, codes, count),
            HUFF_TABLE_BAD_SYMBOL);
  spec.symbols[1] = 3;
  EXPECT_EQ(make_canonical_huff_codes(spec, 16, HUFF_TABLE_BAD_SYMBOL, lengths, codes, count),
            HUFF_TABLE_REPEATED_SYMBOL);
}

TEST(WebcamTables, OptimalSpecOfOneSymbolHasTwoCodes) {
  int64_t freq[16] = {};
  freq[5] = 40;
  huff_table_spec spec;
  make_optimal_huff_spec(spec, freq, 16);
  EXPECT_EQ(spec.counts[0], 2);
  EXPECT_EQ(spec.symbols[0], 0);  // the lowest unused symbol joins it
  EXPECT_EQ(spec.symbols[1], 5);
  for (int l = 1; l < 16; l++) EXPECT_EQ(spec.counts[l], 0);
}

TEST(WebcamTables, OptimalSpecKeepsCodesWithinSixteenBits) {
  int64_t freq[256] = {};
  // Fibonacci frequencies make the deepest possible tree.
  int64_t a = 1, b = 1;
  for (int i = 0; i < 30; i++) {
    freq[i] = a;
    int64_t c = a + b;
    a = b;
    b = c;
  }
  huff_table_spec spec;
  make_optimal_huff_spec(spec, freq, 256);
  uint8_t lengths[256];
  uint16_t codes[256];
  uint32_t count;
  ASSERT_EQ(make_canonical_huff_codes(spec, 256, HUFF_TABLE_BAD_SYMBOL, lengths, codes, count), 0);
  EXPECT_EQ(count, 30u);
  // The most frequent symbol has the shortest code.
  EXPECT_EQ(spec.symbols[0], 29);
  double kraft = 0;
  for (int l = 0; l < 16; l++) kraft += spec.counts[l] / double(1 << (l + 1));
  EXPECT_LE(kraft, 1.0);
}

// The accurate DCT pair against the transform computed in double precision.
TEST(WebcamDct, ForwardAndInverseMatchTheExactTransform) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; trial++) {
    dct_block b;
    double s[64];
    for (int i = 0; i < 64; i++) {
      s[i] = int(rng() % 256) - 128;
      b.c[i] = int16_t(s[i]);
    }
    forward_dct_islow(b);
    double exact[64];
    for (int u = 0; u < 8; u++) {
      for (int v = 0; v < 8; v++) {
        double sum = 0;
        for (int y = 0; y < 8; y++) {
          for (int x = 0; x < 8; x++) {
            sum += s[y * 8 + x] * std::cos((2 * x + 1) * v * M_PI / 16) *
                   std::cos((2 * y + 1) * u * M_PI / 16);
          }
        }
        double cu = u == 0 ? M_SQRT1_2 : 1, cv = v == 0 ? M_SQRT1_2 : 1;
        exact[u * 8 + v] = 0.25 * cu * cv * sum;
        ASSERT_NEAR(b.c[u * 8 + v], 8 * exact[u * 8 + v], 4.0) << u << "," << v;
      }
    }
    // Inverse of the unscaled coefficients gives back the samples, shifted by 128.
    dct_block c;
    for (int i = 0; i < 64; i++) c.c[i] = int16_t(std::lround(exact[i]));
    inverse_dct_islow(c);
    for (int i = 0; i < 64; i++) ASSERT_NEAR(c.c[i], s[i] + 128, 1.0);
  }
}

// The 32-bit lane path gives the 64-bit path's blocks wherever it takes a
// block, and declines (block untouched) where the values are too large:
// samples at the limits, smooth and noisy blocks, dequantised coefficients
// of every size up to the whole 16-bit range.
TEST(WebcamDct, LanePathMatchesTheWidePath) {
  if (!cpu_has(cpu_feature::avx2)) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(5);
  int forward_taken = 0, inverse_taken = 0, inverse_declined = 0;
  for (int trial = 0; trial < 6000; trial++) {
    dct_block b;
    int kind = trial % 6;
    for (int i = 0; i < 64; i++) {
      int v;
      switch (kind) {
        case 0: v = int(rng() % 256) - 128; break;                   // samples
        case 1: v = rng() % 2 ? -128 : 127; break;                    // sample extremes
        case 2: v = int(rng() % 259) - 129; break;                    // just outside
        case 3: v = i == 0 ? int(rng() % 16385) - 8192 : int(rng() % 65) - 32; break;
        case 4: v = int(rng() % (1u << (rng() % 16 + 1))) - (1 << 14); break;
        default: v = int16_t(rng()); break;                           // anything
      }
      b.c[i] = int16_t(std::clamp(v, -32768, 32767));
    }
    dct_block wide = b, lanes = b;
    forward_dct_wide(wide);
    if (forward_dct_islow_avx2(lanes)) {
      forward_taken++;
      for (int i = 0; i < 64; i++) ASSERT_EQ(lanes.c[i], wide.c[i]) << "forward " << trial << " at " << i;
    } else {
      for (int i = 0; i < 64; i++) ASSERT_EQ(lanes.c[i], b.c[i]);
    }
    wide = b, lanes = b;
    inverse_dct_wide(wide);
    if (inverse_dct_islow_avx2(lanes)) {
      inverse_taken++;
      for (int i = 0; i < 64; i++) ASSERT_EQ(lanes.c[i], wide.c[i]) << "inverse " << trial << " at " << i;
    } else {
      inverse_declined++;
      for (int i = 0; i < 64; i++) ASSERT_EQ(lanes.c[i], b.c[i]);
    }
  }
  // Both outcomes were met: the table reaches the bounds from both sides.
  EXPECT_GT(forward_taken, 1000);
  EXPECT_GT(inverse_taken, 1000);
  EXPECT_GT(inverse_declined, 100);
}

// The AVX2 pixel steps against the colour tables' sums written out: Y of
// 8 x 8 pixels, Cr and Cb of 16 x 16 (2 x 2 sums >> 2), and the way back.
TEST(WebcamDct, LanePixelStepsMatchTheTables) {
  if (!cpu_has(cpu_feature::avx2)) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(9);
  for (int trial = 0; trial < 300; trial++) {
    std::vector<uint8_t> px(16 * 16 * 4);
    for (auto& v : px) v = trial % 3 == 0 ? (rng() % 2 ? 255 : 0) : uint8_t(rng());
    const uint8_t* at = px.data();
    dct_block y, cr, cb;
    luma_block_avx2(at, 64, y);
    chroma_blocks_avx2(at, 64, cr, cb);
    for (int j = 0; j < 8; j++)
      for (int i = 0; i < 8; i++) {
        const uint8_t* p = at + (j * 16 + i) * 4;
        ASSERT_EQ(y.c[8 * j + i], (19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 32768 - 128 * 65536) >> 16);
        int sum_cr = 0, sum_cb = 0;
        for (int k = 0; k < 4; k++) {
          const uint8_t* q = at + ((2 * j + k / 2) * 16 + 2 * i + k % 2) * 4;
          sum_cr += (32768 * q[0] + 32767 - 27439 * q[1] - 5329 * q[2]) >> 16;
          sum_cb += (-11059 * q[0] - 21709 * q[1] + 32768 * q[2] + 32767) >> 16;
        }
        ASSERT_EQ(cr.c[8 * j + i], sum_cr >> 2);
        ASSERT_EQ(cb.c[8 * j + i], sum_cb >> 2);
      }
    int16_t ys[8], crs[4], cbs[4];
    for (auto& v : ys) v = int16_t(rng() % 256);
    for (int k = 0; k < 4; k++) crs[k] = int16_t(rng() % 256), cbs[k] = int16_t(rng() % 256);
    if (trial % 5 == 0) crs[0] = 255, cbs[1] = 0, ys[0] = 255, ys[3] = 0;
    uint8_t out[32];
    ycc_to_rgba_avx2(ys, crs, cbs, out);
    for (int i = 0; i < 8; i++) {
      int32_t c_r = crs[i / 2] - 128, c_b = cbs[i / 2] - 128;
      int32_t r = ys[i] + ((91881 * c_r + 32768) >> 16);
      int32_t g = ys[i] + ((-46802 * c_r + -22554 * c_b + 32768) >> 16);
      int32_t b = ys[i] + ((116130 * c_b + 32768) >> 16);
      ASSERT_EQ(out[4 * i], std::clamp(r, 0, 255));
      ASSERT_EQ(out[4 * i + 1], std::clamp(g, 0, 255));
      ASSERT_EQ(out[4 * i + 2], std::clamp(b, 0, 255));
      ASSERT_EQ(out[4 * i + 3], 255);
    }
  }
}

// Quantisation, dequantisation and the block distance in lanes against
// their plain formulas, over every 16-bit coefficient size and divisors up
// to the lanes' limit of 8 x 4096.
TEST(WebcamDct, LaneQuantisationMatchesThePlainFormulas) {
  if (!cpu_has(cpu_feature::avx2)) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(13);
  for (int trial = 0; trial < 3000; trial++) {
    uint16_t table[64];
    uint32_t half[64], multiplier[64];
    dct_block b, other;
    for (int i = 0; i < 64; i++) {
      table[i] = uint16_t(trial % 4 == 0 ? 4096 - rng() % 3 : 1 + rng() % (1u << (rng() % 12 + 1)));
      uint64_t d = 8 * uint64_t(table[i]);
      half[i] = uint32_t(d >> 1);
      multiplier[i] = uint32_t(((uint64_t(1) << 32) + d - 1) / d);
      int bits = int(rng() % 16);
      b.c[i] = trial % 7 == 0 ? int16_t(i % 2 ? 32767 : -32768) : int16_t(int32_t(rng() % (2u << bits)) - (1 << bits));
      other.c[i] = int16_t(b.c[i] + int(rng() % (trial % 3 ? 64 : 8192)) - (trial % 3 ? 32 : 4096));
    }
    dct_block q = b;
    quantize_block_avx2(q, half, multiplier);
    for (int i = 0; i < 64; i++) {
      int32_t c = b.c[i], d = 8 * table[i];
      int32_t n = (c >= 0 ? c : -c) + (d >> 1);
      ASSERT_EQ(q.c[i], c >= 0 ? n / d : -(n / d)) << c << " / " << d;
    }
    dct_block m = b;
    dequantize_block_avx2(m, table);
    for (int i = 0; i < 64; i++) ASSERT_EQ(m.c[i], int16_t(uint16_t(int32_t(b.c[i]) * table[i])));
    int64_t sum = 0, most = 0;
    for (int i = 0; i < 64; i++) {
      int64_t e = int64_t(b.c[i]) - other.c[i];
      sum += e * e;
      most = std::max(most, e < 0 ? -e : e);
    }
    ASSERT_EQ(block_distance_avx2(b, other), most >= 2048 ? -1 : sum);
  }
}

TEST(WebcamDct, GreyMidpointIsGrey) {
  dct_codec_state state;
  ASSERT_EQ(dct_codec_state_init(state, 20, 10, 50), 0);
  std::vector<uint8_t> rgba;
  ASSERT_EQ(dct_planes_to_rgba(rgba, state), 0);
  ASSERT_EQ(rgba.size(), 20u * 10 * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    EXPECT_EQ(rgba[i], 128);
    EXPECT_EQ(rgba[i + 1], 128);
    EXPECT_EQ(rgba[i + 2], 128);
    EXPECT_EQ(rgba[i + 3], 255);
  }
}

TEST(WebcamState, PlaneSizes) {
  dct_codec_state state;
  ASSERT_EQ(dct_codec_state_init(state, 160, 90, 50), 0);
  EXPECT_EQ(state.planes[0].block_columns, 20u);
  EXPECT_EQ(state.planes[0].block_rows, 12u);
  EXPECT_EQ(state.planes[1].block_columns, 10u);
  EXPECT_EQ(state.planes[2].block_rows, 6u);
  EXPECT_EQ(dct_codec_state_init(state, 4097, 90, 50), DCT_STATE_BAD_SIZE);
  EXPECT_TRUE(dct_codec_state_empty(state));
  EXPECT_EQ(dct_codec_state_init(state, 10, 10, 101), DCT_STATE_BAD_SIZE);
}

TEST(WebcamEncode, QuantisationRoundsHalfAwayFromZero) {
  dct_codec_state scratch;
  ASSERT_EQ(dct_codec_state_init(scratch, 8, 8, 0), 0);
  scratch.planes[0].blocks[0].c[0] = -12;
  scratch.planes[0].blocks[0].c[1] = 3;
  scratch.planes[0].blocks[0].c[2] = 4;
  scratch.planes[0].blocks[0].c[3] = -4;
  quantize_dct_planes(140, scratch);  // clamped to 100: every divisor 8
  EXPECT_EQ(scratch.quality, 100u);
  EXPECT_EQ(scratch.planes[0].blocks[0].c[0], -2);
  EXPECT_EQ(scratch.planes[0].blocks[0].c[1], 0);
  EXPECT_EQ(scratch.planes[0].blocks[0].c[2], 1);
  EXPECT_EQ(scratch.planes[0].blocks[0].c[3], -1);
}

TEST(WebcamEncode, QuantisationEqualsTheDivisionAtEveryQuality) {
  std::mt19937 rng(4);
  for (int q = 0; q <= 100; q++) {
    dct_codec_state scratch;
    ASSERT_EQ(dct_codec_state_init(scratch, 16, 16, 0), 0);
    for (auto& plane : scratch.planes) {
      for (auto& b : plane.blocks) {
        for (auto& c : b.c) c = int16_t(rng());
      }
    }
    dct_codec_state before = scratch;
    quantize_dct_planes(q, scratch);
    uint16_t t[2][64];
    build_quant_tables(q, t);
    for (size_t p = 0; p < 3; p++) {
      for (size_t i = 0; i < scratch.planes[p].blocks.size(); i++) {
        for (int k = 0; k < 64; k++) {
          int32_t c = before.planes[p].blocks[i].c[k], d = 8 * t[p == 0 ? 0 : 1][k];
          int32_t want = c >= 0 ? (c + (d >> 1)) / d : -((-c + (d >> 1)) / d);
          ASSERT_EQ(scratch.planes[p].blocks[i].c[k], want) << q << " " << c << " " << d;
        }
      }
    }
  }
}

// The optimal code lengths against a plain rendering of the merging rule:
// scan every symbol for the two smallest frequencies, ties to the higher.
TEST(WebcamTables, OptimalSpecEqualsThePlainMerge) {
  std::mt19937 rng(6);
  for (int trial = 0; trial < 300; trial++) {
    uint32_t n = trial % 2 ? 256 : 16;
    int64_t freq[256] = {};
    for (uint32_t i = 0; i < n; i++) {
      if (rng() % 3 == 0) freq[i] = rng() % (trial % 5 == 0 ? 3 : 1000);
    }
    huff_table_spec spec;
    make_optimal_huff_spec(spec, freq, n);
    int64_t f[256];
    int size[256] = {}, others[256];
    std::copy(freq, freq + n, f);
    std::fill(others, others + n, -1);
    int used = 0;
    for (uint32_t i = 0; i < n; i++) used += f[i] != 0;
    for (uint32_t i = 0; i < n && used < 2; i++) {
      if (f[i] == 0) f[i] = 1, used++;
    }
    for (;;) {
      int c1 = -1, c2 = -1;
      int64_t v = INT64_MAX;
      for (uint32_t i = 0; i < n; i++) {
        if (f[i] && f[i] <= v) v = f[i], c1 = int(i);
      }
      v = INT64_MAX;
      for (uint32_t i = 0; i < n; i++) {
        if (f[i] && f[i] <= v && int(i) != c1) v = f[i], c2 = int(i);
      }
      if (c2 < 0) break;
      f[c1] += f[c2];
      f[c2] = 0;
      for (size[c1]++; others[c1] >= 0; size[c1]++) c1 = others[c1];
      others[c1] = c2;
      for (size[c2]++; others[c2] >= 0; size[c2]++) c2 = others[c2];
    }
    int count[40] = {};
    for (uint32_t i = 0; i < n; i++) {
      if (size[i]) count[size[i]]++;
    }
    bool long_codes = false;
    for (int l = 17; l < 40; l++) long_codes = long_codes || count[l];
    if (long_codes) continue;  // the shortening step is checked elsewhere
    for (int l = 1; l <= 16; l++) ASSERT_EQ(spec.counts[l - 1], count[l]) << trial;
    int k = 0;
    for (int l = 1; l <= 16; l++) {
      for (uint32_t s = 0; s < n; s++) {
        if (size[s] == l) ASSERT_EQ(spec.symbols[k++], s) << trial;
      }
    }
  }
}

TEST(WebcamEncode, EdgesRepeatTheLastSampleAndRow) {
  // A 5 x 5 image: its one Y block equals the block of the image padded by repetition.
  std::vector<uint8_t> small = synthetic_frame(5, 5, 0, 9);
  std::vector<uint8_t> padded(8 * 8 * 4);
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) {
      for (int k = 0; k < 4; k++)
        padded[(y * 8 + x) * 4 + k] = small[(std::min(y, 4) * 5 + std::min(x, 4)) * 4 + k];
    }
  }
  dct_codec_state a, b;
  ASSERT_EQ(rgba_to_dct_planes(small, 5, 5, a), 0);
  ASSERT_EQ(rgba_to_dct_planes(padded, 8, 8, b), 0);
  ASSERT_EQ(a.planes[0].blocks.size(), 1u);
  for (int k = 0; k < 64; k++) EXPECT_EQ(a.planes[0].blocks[0].c[k], b.planes[0].blocks[0].c[k]);
}

TEST(WebcamEncode, HolesAmongChangedBlocksAreFilled) {
  // 3 x 3: a block below threshold with 5 changed neighbours is sent, an identical one never.
  std::vector<int8_t> map = {5, 5, 5, 5, -3, 5, -99, -99, -99};
  fill_change_map_holes(map, 3, 3);
  EXPECT_EQ(map[4], 77);
  map = {5, 5, 5, 5, -99, 5, 5, 5, 5};
  fill_change_map_holes(map, 3, 3);
  EXPECT_EQ(map[4], -99);
  // Changes made earlier in a scan count, and the scan repeats until stable.
  // A block filled earlier in the scan counts for the next one.
  map = {0, 0, 0, 0, -5, -5, 0, 0, 0};
  fill_change_map_holes(map, 3, 3);
  EXPECT_EQ(map, (std::vector<int8_t>{0, 0, 0, 0, 77, 77, 0, 0, 0}));
  // The result is stable: no skipped, not identical block keeps 5 changed neighbours.
  std::mt19937 rng(2);
  for (int trial = 0; trial < 200; trial++) {
    const uint32_t cols = 7, rows = 5;
    std::vector<int8_t> m(cols * rows);
    for (auto& e : m) e = int8_t(rng() % 3 == 0 ? 10 : rng() % 4 == 0 ? -99 : -7);
    std::vector<int8_t> before = m;
    fill_change_map_holes(m, cols, rows);
    for (uint32_t y = 0; y < rows; y++) {
      for (uint32_t x = 0; x < cols; x++) {
        int8_t e = m[y * cols + x];
        if (before[y * cols + x] != e) EXPECT_EQ(e, 77);
        if (e >= 0 || e == -99) continue;
        int sent = 0;
        for (int dy = -1; dy <= 1; dy++) {
          for (int dx = -1; dx <= 1; dx++) {
            int nx = int(x) + dx, ny = int(y) + dy;
            if ((dx || dy) && nx >= 0 && ny >= 0 && nx < int(cols) && ny < int(rows)) {
              sent += m[ny * cols + nx] >= 0;
            }
          }
        }
        EXPECT_LT(sent, 5);
      }
    }
  }
  map = {-5, -5, -5, -5, 3, -5, -5, -5, -5};  // an isolated change stays alone
  fill_change_map_holes(map, 3, 3);
  EXPECT_EQ(map, (std::vector<int8_t>{-5, -5, -5, -5, 3, -5, -5, -5, -5}));
}

TEST(WebcamEncode, IdenticalFramesGiveThirtyNineBits) {
  std::vector<uint8_t> px = synthetic_frame(160, 90, 0);
  dct_codec_state reference, receiver;
  byte_chunk_list picture;
  int32_t changed;
  ASSERT_EQ(encode_frame(px, 160, 90, 50, reference, picture), 0);
  ASSERT_EQ(huff_decode_dct_image(picture, receiver, changed), 0);
  EXPECT_GT(changed, 0);
  ASSERT_EQ(encode_frame(px, 160, 90, 50, reference, picture), 0);
  std::vector<uint8_t> bytes = chunk_list_bytes(picture);
  ASSERT_EQ(bytes.size(), 5u);
  // 160, 90, 50 and three zero methods, then one zero padding bit.
  bit_builder expected;
  expected.header(160, 90, 50);
  expected.put(0, 6);
  EXPECT_EQ(bytes, expected.bytes);
  ASSERT_EQ(huff_decode_dct_image(picture, receiver, changed), 0);
  EXPECT_EQ(changed, 0);
  EXPECT_TRUE(same_coefficients(receiver, reference));
  // With thresholds of 0 every block is sent again.
  ASSERT_EQ(encode_frame(px, 160, 90, 50, reference, picture, 0, 0), 0);
  ASSERT_EQ(huff_decode_dct_image(picture, receiver, changed), 0);
  EXPECT_EQ(changed, 100);
}

TEST(WebcamEncode, SequenceDecodesToTheReferenceState) {
  struct param {
    uint32_t w, h;
    int quality;
  };
  for (param c : {param{160, 90, 50}, param{320, 180, 80}, param{37, 21, 10}, param{8, 8, 100}}) {
    dct_codec_state reference, receiver;
    for (int t = 0; t < 6; t++) {
      std::vector<uint8_t> px = synthetic_frame(c.w, c.h, t, 1 + t % 2);
      byte_chunk_list picture;
      // The first picture sends every block, later ones only the changed.
      int32_t threshold = t == 0 ? 0 : 20;
      ASSERT_EQ(encode_frame(px, c.w, c.h, c.quality, reference, picture, threshold, threshold), 0);
      int32_t changed;
      ASSERT_EQ(huff_decode_dct_image(picture, receiver, changed), 0);
      ASSERT_TRUE(same_coefficients(receiver, reference)) << c.w << " frame " << t;
      EXPECT_GE(changed, 0);
      EXPECT_LE(changed, 100);
      if (t == 0) {
        std::vector<uint8_t> back = show(receiver);
        EXPECT_GT(psnr(back, px), c.quality >= 50 ? 26.0 : 20.0) << c.w;
      }
    }
  }
}

TEST(WebcamEncode, FirstPictureUsesMethodOne) {
  std::vector<uint8_t> px = synthetic_frame(64, 48, 0);
  dct_codec_state reference;
  byte_chunk_list picture;
  ASSERT_EQ(encode_frame(px, 64, 48, 60, reference, picture), 0);
  std::vector<uint8_t> bytes = chunk_list_bytes(picture);
  ASSERT_GE(bytes.size(), 5u);
  // The method of plane Y sits at bits 33 and 34.
  EXPECT_EQ((bytes[4] >> 5) & 3, 1);
}

TEST(WebcamEncode, PicturesSpanSeveralChunks) {
  std::vector<uint8_t> px(640 * 480 * 4);
  std::mt19937 rng(5);
  for (auto& b : px) b = uint8_t(rng());
  dct_codec_state reference, receiver;
  byte_chunk_list picture;
  ASSERT_EQ(encode_frame(px, 640, 480, 100, reference, picture), 0);
  ASSERT_GT(picture.chunks.size(), 2u);
  for (size_t i = 0; i + 1 < picture.chunks.size(); i++) {
    EXPECT_EQ(picture.chunks[i].length, int32_t(BYTE_CHUNK_SIZE));
  }
  int32_t changed;
  ASSERT_EQ(huff_decode_dct_image(picture, receiver, changed), 0);
  EXPECT_TRUE(same_coefficients(receiver, reference));
  // Chunks of any size read the same.
  std::vector<uint8_t> bytes = chunk_list_bytes(picture);
  byte_chunk_list odd;
  for (size_t i = 0; i < bytes.size(); i += 777) {
    size_t n = std::min<size_t>(777, bytes.size() - i);
    odd.chunks.push_back({int32_t(n), {bytes.begin() + i, bytes.begin() + i + n}});
  }
  dct_codec_state again;
  ASSERT_EQ(huff_decode_dct_image(odd, again, changed), 0);
  EXPECT_TRUE(same_coefficients(again, reference));
}

TEST(WebcamEncode, LongSkipRunsAreSplit) {
  // 2048 x 1024 has 32,768 Y blocks: an unchanged plane-wide run needs two skip codes.
  const uint32_t w = 2048, h = 1024;
  std::vector<uint8_t> px(size_t(w) * h * 4, 90);
  dct_codec_state reference, receiver;
  byte_chunk_list picture;
  int32_t changed;
  ASSERT_EQ(encode_frame(px, w, h, 50, reference, picture), 0);
  ASSERT_EQ(huff_decode_dct_image(picture, receiver, changed), 0);
  for (uint32_t x = 0; x < 8; x++) px[((h - 1) * w + w - 1 - x) * 4] = 255;  // last block changes
  ASSERT_EQ(encode_frame(px, w, h, 50, reference, picture), 0);
  ASSERT_EQ(huff_decode_dct_image(picture, receiver, changed), 0);
  EXPECT_TRUE(same_coefficients(receiver, reference));
}

TEST(WebcamDecode, SkipThenBlocksCountsCodedShare) {
  dct_codec_state state;
  ASSERT_EQ(dct_codec_state_init(state, 160, 90, 50), 0);
  for (auto& b : state.planes[0].blocks) b.c[0] = 5;
  bit_builder s;
  s.header(160, 90, 50);
  s.put(1, 2);
  s.table({0, 3}, {0, 15, 7}, 4);  // codes 00, 01, 10
  s.table({1}, {0}, 8);            // EOB is "0"
  s.put(0, 2);
  s.put(0, 2);
  s.put(1, 2), s.put(2, 2), s.put(100, 7);  // skip 100
  for (int i = 0; i < 140; i++) s.put(0, 2), s.put(0, 1);
  int32_t changed;
  ASSERT_EQ(huff_decode_dct_image(s.list(), state, changed), 0);
  EXPECT_EQ(changed, 58);
  EXPECT_EQ(state.planes[0].blocks[99].c[0], 5);
  EXPECT_EQ(state.planes[0].blocks[100].c[0], 0);
  EXPECT_EQ(state.planes[0].blocks[239].c[0], 0);
}

// One block coded on top of the reference, then a skip over the rest.
byte_chunk_list first_block_picture(int method) {
  bit_builder s;
  s.header(160, 90, 50);
  s.put(method, 2);
  s.table({0, 3}, {2, 15, 8}, 4);  // codes 00 (size 2), 01 (skip), 10 (length 8)
  s.table({1}, {0}, 8);
  s.put(0, 2);
  s.put(0, 2);
  s.put(0, 2), s.put(0, 2), s.put(0, 1);  // DC -3 is size 2 with bits 00, then EOB
  s.put(1, 2), s.put(2, 2), s.put(239, 8);
  return s.list();
}

TEST(WebcamDecode, MethodTwoAddsToTheReference) {
  dct_codec_state state;
  ASSERT_EQ(dct_codec_state_init(state, 160, 90, 50), 0);
  state.planes[0].blocks[0].c[0] = 10;
  state.planes[0].blocks[1].c[0] = 4;
  int32_t changed;
  ASSERT_EQ(huff_decode_dct_image(first_block_picture(2), state, changed), 0);
  EXPECT_EQ(state.planes[0].blocks[0].c[0], 7);
  EXPECT_EQ(state.planes[0].blocks[1].c[0], 4);
  EXPECT_EQ(changed, 0);  // 1 of 240
  ASSERT_EQ(dct_codec_state_init(state, 160, 90, 50), 0);
  state.planes[0].blocks[0].c[0] = 10;
  ASSERT_EQ(huff_decode_dct_image(first_block_picture(1), state, changed), 0);
  EXPECT_EQ(state.planes[0].blocks[0].c[0], -3);
}

TEST(WebcamDecode, ZeroLengthSkipIsOneZeroBlock) {
  for (int method : {1, 2}) {
    dct_codec_state state;
    ASSERT_EQ(dct_codec_state_init(state, 16, 8, 50), 0);  // two Y blocks
    state.planes[0].blocks[0].c[0] = 10;
    state.planes[0].blocks[1].c[0] = 11;
    bit_builder s;
    s.header(16, 8, 50);
    s.put(method, 2);
    s.table({0, 2}, {15, 0}, 4);  // 15 -> 00, 0 -> 01
    s.table({1}, {0}, 8);
    s.put(0, 2);
    s.put(0, 2);
    s.put(0, 2), s.put(1, 2);  // skip of length 0: one coded zero block
    s.put(0, 2), s.put(1, 2);  // and again for the second block
    int32_t changed;
    ASSERT_EQ(huff_decode_dct_image(s.list(), state, changed), 0);
    EXPECT_EQ(changed, 100);
    EXPECT_EQ(state.planes[0].blocks[0].c[0], method == 1 ? 0 : 10);
    EXPECT_EQ(state.planes[0].blocks[1].c[0], method == 1 ? 0 : 11);
  }
}

TEST(WebcamDecode, HeaderChecksAndResets) {
  dct_codec_state state;
  ASSERT_EQ(dct_codec_state_init(state, 160, 90, 50), 0);
  state.planes[0].blocks[3].c[0] = 9;
  int32_t changed = 7;
  bit_builder big;
  big.header(4097, 90, 50);
  EXPECT_EQ(huff_decode_dct_image(big.list(), state, changed), DCT_PICTURE_BAD_HEADER);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(state.planes[0].blocks[3].c[0], 9);
  bit_builder q;
  q.header(160, 90, 101);
  EXPECT_EQ(huff_decode_dct_image(q.list(), state, changed), DCT_PICTURE_BAD_HEADER);
  // Same size, all methods 0: nothing changes.
  bit_builder same;
  same.header(160, 90, 50);
  same.put(0, 6);
  ASSERT_EQ(huff_decode_dct_image(same.list(), state, changed), 0);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(state.planes[0].blocks[3].c[0], 9);
  // Another width resets the state to zeros.
  bit_builder other;
  other.header(168, 90, 50);
  other.put(0, 6);
  ASSERT_EQ(huff_decode_dct_image(other.list(), state, changed), 0);
  EXPECT_EQ(state.width, 168u);
  EXPECT_EQ(state.planes[0].blocks[3].c[0], 0);
}

TEST(WebcamDecode, UnexpectedSizeRefusedBeforeAllocation) {
  dct_codec_state state;
  ASSERT_EQ(dct_codec_state_init(state, 160, 90, 50), 0);
  state.planes[0].blocks[0].c[0] = 3;
  int32_t changed;
  bit_builder huge;
  huge.header(4096, 4096, 50);
  huge.put(0, 6);
  EXPECT_EQ(huff_decode_dct_image_sized(huge.list(), state, 160, 90, changed),
            DCT_PICTURE_SIZE_REFUSED);
  EXPECT_EQ(state.width, 160u);
  EXPECT_EQ(state.planes[0].blocks[0].c[0], 3);
  bit_builder right;
  right.header(160, 90, 50);
  right.put(0, 6);
  EXPECT_EQ(huff_decode_dct_image_sized(right.list(), state, 160, 90, changed), 0);
}

TEST(WebcamDecode, BadStreamsGiveTheirCodes) {
  struct bad_case {
    const char* name;
    int expected;
    void (*build)(bit_builder&);
  };
  // clang-format off
  const bad_case cases[] = {
      {"method 3", DCT_PICTURE_BAD_METHOD, [](bit_builder& s) { s.put(3, 2); }},
      {"dc counts", HUFF_RECEIVE_TOO_MANY,
       [](bit_builder& s) { s.put(1, 2), s.table({15, 2}, {}, 4); }},
      {"ac counts", HUFF_RECEIVE_TOO_MANY,
       [](bit_builder& s) {
         s.put(1, 2), s.table({1}, {0}, 4), s.table({200, 57}, {}, 8);
       }},
      {"overfull", HUFF_TABLE_CODE_OVERFLOW,
       [](bit_builder& s) { s.put(1, 2), s.table({3}, {0, 1, 2}, 4), s.table({1}, {0}, 8); }},
      {"dc size", HUFF_DECODE_DC_SIZE,
       [](bit_builder& s) {
         s.put(1, 2), s.table({1}, {12}, 4), s.table({1}, {0}, 8), s.put(0, 4), s.put(0, 1);
       }},
      {"skip length", HUFF_DECODE_SKIP_LENGTH, nullptr},
      {"ac size", HUFF_DECODE_AC_SIZE,
       [](bit_builder& s) {
         s.put(1, 2), s.table({1}, {0}, 4), s.table({1}, {0x0C}, 8), s.put(0, 4), s.put(0, 2);
       }},
      {"run past end", HUFF_DECODE_RUN_PAST_END,
       [](bit_builder& s) {
         s.put(1, 2), s.table({1}, {0}, 4), s.table({2}, {0x01, 0xF1}, 8), s.put(0, 4);
         s.put(0, 1);                                     // DC size 0
         for (int i = 0; i < 49; i++) s.put(0, 1), s.put(1, 1);  // positions 1 .. 49
         s.put(1, 1), s.put(1, 1);                        // fifteen zeros would pass 64
       }},
      {"zrl past end", HUFF_DECODE_ZRL_PAST_END,
       [](bit_builder& s) {
         s.put(1, 2), s.table({1}, {0}, 4), s.table({1}, {0xF0}, 8), s.put(0, 4);
       }},
      {"bad ac symbol", HUFF_DECODE_BAD_AC_SYMBOL,
       [](bit_builder& s) {
         s.put(1, 2), s.table({1}, {0}, 4), s.table({1}, {0x30}, 8), s.put(0, 4);
       }},
  };
  // clang-format on
  for (const bad_case& c : cases) {
    if (!c.build) continue;
    bit_builder s;
    s.header(8, 8, 50);
    c.build(s);
    dct_codec_state state;
    int32_t changed;
    EXPECT_EQ(huff_decode_dct_image(s.list(), state, changed), c.expected) << c.name;
  }
}

TEST(WebcamDecode, RandomBytesNeverBreakTheDecoder) {
  std::mt19937 rng(11);
  int decoded = 0;
  for (int trial = 0; trial < 3000; trial++) {
    std::vector<uint8_t> bytes(4 + rng() % 300);
    for (auto& b : bytes) b = uint8_t(rng());
    // A small plausible size keeps most pictures going past the header.
    bytes[0] = 0x02, bytes[1] = 0x80 | (bytes[1] & 0x07);
    dct_codec_state state;
    int32_t changed;
    int status =
        huff_decode_dct_image_sized(chunk_list_from_bytes(bytes), state, 80,
                                    (bytes[1] & 7) << 10 | bytes[2] << 2 | bytes[3] >> 6, changed);
    if (status == 0) {
      decoded++;
      std::vector<uint8_t> rgba = show(state);
      EXPECT_EQ(rgba.size(), size_t(state.width) * state.height * 4);
    }
  }
  EXPECT_GT(decoded, 0);
}

}  // namespace

// Big numbers against GMP on random operands of many sizes.
#include "net/crypto/bignum.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct mpz {
  mpz_t v;
  mpz() { mpz_init(v); }
  ~mpz() { mpz_clear(v); }
  mpz(const mpz&) = delete;
  mpz& operator=(const mpz&) = delete;
};

void to_mpz(const big_number& a, mpz& out) { mpz_import(out.v, a.count, -1, 1, 0, 0, a.digits); }

void to_mpz(const big_number_wide& a, mpz& out) {
  mpz_import(out.v, a.count, -1, 1, 0, 0, a.digits);
}

std::string hex(const mpz& a) {
  char* s = mpz_get_str(nullptr, 16, a.v);
  std::string r(s);
  void (*free_fn)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &free_fn);
  free_fn(s, r.size() + 1);
  return r;
}

template <typename N>
std::string hex(const N& a) {
  mpz x;
  to_mpz(a, x);
  return hex(x);
}

template <typename N>
bool normalised(const N& a) {
  return a.count == 0 || a.digits[a.count - 1] != 0;
}

// Sizes that cross limb and record boundaries, and random ones.
std::vector<uint32_t> interesting_sizes() {
  return {0,   1,   2,   3,   4,   5,   7,   8,   9,   15,   16,   17,  31,  32,
          33,  49,  50,  51,  63,  64,  65,  96,  127, 128,  129,  191, 192, 193,
          255, 256, 257, 383, 384, 511, 512, 513, 767, 1000, 1023, 1024};
}

struct random_numbers {
  std::mt19937_64 rng{20240611};

  // A number of exactly `bytes` significant bytes; some runs of 0x00 / 0xff
  // limbs bring out carries and the division's rare corrections.
  void make(uint32_t bytes, big_number& out) {
    out.count = bytes;
    int style = int(rng() % 4);
    for (uint32_t i = 0; i < bytes; ++i) {
      uint8_t v = uint8_t(rng());
      if (style == 1 && (i / 8) % 3 == 0) v = 0xff;
      if (style == 2 && (i / 8) % 3 == 1) v = 0;
      out.digits[i] = v;
    }
    if (bytes) {
      while (out.digits[bytes - 1] == 0) out.digits[bytes - 1] = uint8_t(rng());
    }
  }

  uint32_t size(uint32_t max) { return uint32_t(rng() % (max + 1)); }
};

TEST(Bignum, AddSubtractMultiplyMatchGmp) {
  random_numbers r;
  auto sizes = interesting_sizes();
  big_number a, b, out;
  for (uint32_t sa : sizes) {
    for (int k = 0; k < 6; ++k) {
      uint32_t sb = k < 3 ? sizes[r.rng() % sizes.size()] : r.size(1024);
      r.make(sa, a);
      r.make(sb, b);
      mpz x, y, e;
      to_mpz(a, x);
      to_mpz(b, y);

      mpz_add(e.v, x.v, y.v);
      int rc = bignum_add(a, b, out);
      if (mpz_sizeinbase(e.v, 256) > 1024 && mpz_sgn(e.v) != 0) {
        EXPECT_EQ(rc, -1);
      } else {
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(hex(out), hex(e)) << "add " << sa << " " << sb;
        EXPECT_TRUE(normalised(out));
      }

      rc = bignum_subtract(a, b, out);
      if (mpz_cmp(x.v, y.v) < 0) {
        EXPECT_EQ(rc, -1);
      } else {
        mpz_sub(e.v, x.v, y.v);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(hex(out), hex(e)) << "subtract " << sa << " " << sb;
        EXPECT_TRUE(normalised(out));
      }

      mpz_mul(e.v, x.v, y.v);
      big_number_wide wide;
      bignum_multiply_wide(a, b, wide);
      EXPECT_EQ(hex(wide), hex(e)) << "multiply " << sa << " " << sb;
      EXPECT_TRUE(normalised(wide));
      rc = bignum_multiply(a, b, out);
      if (mpz_sgn(e.v) != 0 && mpz_sizeinbase(e.v, 256) > 1024) {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(out.count, 0u);
      } else {
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(hex(out), hex(e));
      }
    }
  }
}

TEST(Bignum, OutputMayBeAnInput) {
  random_numbers r;
  big_number a, b, expect;
  r.make(300, a);
  r.make(200, b);
  ASSERT_EQ(bignum_multiply(a, b, expect), 0);
  ASSERT_EQ(bignum_multiply(a, b, a), 0);
  EXPECT_EQ(bignum_compare_bounded(a, expect), 0);
  ASSERT_EQ(bignum_add(b, b, expect), 0);
  ASSERT_EQ(bignum_add(b, b, b), 0);
  EXPECT_EQ(bignum_compare_bounded(b, expect), 0);
  ASSERT_EQ(bignum_mod(a, b, expect), 0);
  ASSERT_EQ(bignum_mod(a, b, a), 0);
  EXPECT_EQ(bignum_compare_bounded(a, expect), 0);
}

TEST(Bignum, DivideMatchesGmp) {
  random_numbers r;
  big_number a_half, b_half, divisor, remainder;
  big_number_wide dividend, quotient;
  auto sizes = interesting_sizes();
  for (int k = 0; k < 600; ++k) {
    // Dividends up to the double width, built as products and plain values.
    r.make(r.size(1024), a_half);
    r.make(r.size(1024), b_half);
    bignum_multiply_wide(a_half, b_half, dividend);
    if (k % 3 == 0) {
      bignum_widen(a_half, dividend);
    }
    uint32_t ds = k < 200 ? sizes[size_t(k) % sizes.size()] : r.size(1024);
    if (ds == 0) ds = 1;
    r.make(ds, divisor);
    mpz x, y, q, m;
    to_mpz(dividend, x);
    to_mpz(divisor, y);
    mpz_tdiv_qr(q.v, m.v, x.v, y.v);
    ASSERT_EQ(bignum_divide(dividend, divisor, &quotient, &remainder), 0);
    EXPECT_EQ(hex(quotient), hex(q)) << k;
    EXPECT_EQ(hex(remainder), hex(m)) << k;
    EXPECT_TRUE(normalised(quotient) && normalised(remainder));

    big_number only;
    ASSERT_EQ(bignum_divide(dividend, divisor, nullptr, &only), 0);
    EXPECT_EQ(bignum_compare_bounded(only, remainder), 0);
    big_number_wide only_q;
    ASSERT_EQ(bignum_divide(dividend, divisor, &only_q, nullptr), 0);
    EXPECT_EQ(hex(only_q), hex(q));
  }
}

TEST(Bignum, DivideEdges) {
  big_number zero, seven, r;
  big_number_wide q, dividend;
  bignum_from_u32(0, zero);
  bignum_from_u32(7, seven);
  bignum_widen(seven, dividend);
  EXPECT_EQ(bignum_divide(dividend, zero, &q, &r), -1);
  EXPECT_EQ(bignum_mod(seven, zero, r), -1);
  EXPECT_EQ(bignum_mod_multiply(seven, seven, zero, r), -1);
  bignum_widen(zero, dividend);
  ASSERT_EQ(bignum_divide(dividend, seven, &q, &r), 0);
  EXPECT_EQ(q.count, 0u);
  EXPECT_EQ(r.count, 0u);
}

TEST(Bignum, ModMultiplyAndModExpMatchGmp) {
  random_numbers r;
  big_number a, b, m, e, out;
  for (int k = 0; k < 300; ++k) {
    uint32_t ms = k < 40 ? uint32_t(1 + k) : 1 + r.size(k < 280 ? 256 : 1023);
    r.make(ms, m);
    if (k % 5 == 0) m.digits[0] &= 0xfe;  // even moduli take the other path
    if (bignum_compare_u32(m, 0) == 0) continue;
    r.make(r.size(1024), a);
    r.make(r.size(1024), b);
    r.make(k < 280 ? r.size(64) : r.size(8), e);
    mpz x, y, z, ex, want;
    to_mpz(a, x);
    to_mpz(b, y);
    to_mpz(m, z);
    to_mpz(e, ex);

    mpz_mul(want.v, x.v, y.v);
    mpz_mod(want.v, want.v, z.v);
    ASSERT_EQ(bignum_mod_multiply(a, b, m, out), 0);
    EXPECT_EQ(hex(out), hex(want)) << k;

    mpz_powm(want.v, x.v, ex.v, z.v);
    ASSERT_EQ(bignum_mod_exp(a, e, m, out), 0);
    EXPECT_EQ(hex(out), hex(want)) << "mod_exp " << k << " m bytes " << ms;
    EXPECT_TRUE(normalised(out));
  }
}

// The processor's row path (where it has one) and the portable loops give
// GMP's values on odd moduli of every limb count up to 40.
TEST(Bignum, ModExpPathsAgreeWithGmp) {
  random_numbers r;
  big_number a, m, e, fast, portable;
  for (uint32_t limbs = 1; limbs <= 40; ++limbs) {
    for (int k = 0; k < 3; ++k) {
      r.make(8 * limbs - uint32_t(r.rng() % 8), m);
      m.digits[0] |= 1;
      r.make(1 + r.size(m.count - 1), a);
      r.make(1 + r.size(k == 0 ? 3 : m.count), e);
      mpz x, z, ex, want;
      to_mpz(a, x);
      to_mpz(m, z);
      to_mpz(e, ex);
      mpz_powm(want.v, x.v, ex.v, z.v);
      const bool was = bignum_force_portable(false);
      ASSERT_EQ(bignum_mod_exp(a, e, m, fast), 0);
      bignum_force_portable(true);
      ASSERT_EQ(bignum_mod_exp(a, e, m, portable), 0);
      bignum_force_portable(was);
      EXPECT_EQ(hex(fast), hex(want)) << "limbs " << limbs;
      EXPECT_EQ(hex(portable), hex(want)) << "limbs " << limbs;
    }
  }
}

// A u32 base gives the value of the same base as a number, on odd, even,
// one-limb and tiny moduli.
TEST(Bignum, ModExpOfU32BaseMatchesGmp) {
  random_numbers r;
  const uint32_t bases[] = {0, 1, 2, 3, 97, 547, 65537, 0xffffffffu};
  big_number m, e, out;
  for (int k = 0; k < 60; ++k) {
    uint32_t bytes = k < 10 ? 1 + uint32_t(k % 4) : 1 + r.size(200);
    if (k >= 10 && k % 3 == 2) bytes = (bytes + 7) / 8 * 8;  // whole limbs, top bit set below
    r.make(bytes, m);
    if (k >= 10 && k % 3 == 2) m.digits[bytes - 1] |= 0x80;
    if (k % 4 == 1) m.digits[0] &= 0xfe;
    if (k % 4 != 1) m.digits[0] |= 1;
    if (bignum_compare_u32(m, 0) == 0) continue;
    r.make(k % 7 == 0 ? 0 : 1 + r.size(128), e);
    for (uint32_t b : bases) {
      mpz z, ex, want;
      to_mpz(m, z);
      to_mpz(e, ex);
      mpz_set_ui(want.v, b);
      mpz_powm(want.v, want.v, ex.v, z.v);
      ASSERT_EQ(bignum_mod_exp_u32_base(b, e, m, out), 0);
      EXPECT_EQ(hex(out), hex(want)) << "base " << b << " m bytes " << bytes;
      EXPECT_TRUE(normalised(out));
    }
  }
  big_number zero;
  bignum_from_u32(0, zero);
  EXPECT_EQ(bignum_mod_exp_u32_base(3, e, zero, out), -1);
}

TEST(Bignum, ModExpEdges) {
  random_numbers r;
  big_number base, zero, one, m, out, reduced;
  r.make(200, base);
  r.make(64, m);
  m.digits[0] |= 1;
  bignum_from_u32(0, zero);
  bignum_from_u32(1, one);
  ASSERT_EQ(bignum_mod_exp(base, zero, m, out), 0);
  EXPECT_EQ(bignum_compare_u32(out, 1), 0);
  ASSERT_EQ(bignum_mod_exp(base, one, m, out), 0);
  ASSERT_EQ(bignum_mod(base, m, reduced), 0);
  EXPECT_EQ(bignum_compare_bounded(out, reduced), 0);
  EXPECT_EQ(bignum_mod_exp(base, one, zero, out), -1);
  ASSERT_EQ(bignum_mod_exp(base, one, one, out), 0);
  EXPECT_EQ(out.count, 0u);
  ASSERT_EQ(bignum_mod_exp(zero, one, m, out), 0);
  EXPECT_EQ(out.count, 0u);
}

TEST(Bignum, GcdAndInverseMatchGmp) {
  random_numbers r;
  big_number a, m, out;
  int inverses = 0;
  for (int k = 0; k < 300; ++k) {
    r.make(1 + r.size(k < 250 ? 200 : 1023), m);
    r.make(1 + r.size(m.count - 1), a);
    mpz x, y, g, inv;
    to_mpz(a, x);
    to_mpz(m, y);
    mpz_gcd(g.v, x.v, y.v);
    bignum_gcd(a, m, out);
    EXPECT_EQ(hex(out), hex(g)) << k;

    int rc = bignum_mod_inverse(a, m, out);
    if (mpz_cmp(x.v, y.v) >= 0 || mpz_cmp_ui(g.v, 1) != 0) {
      EXPECT_EQ(rc, -1) << k;
    } else {
      ASSERT_EQ(mpz_invert(inv.v, x.v, y.v), 1);
      ASSERT_EQ(rc, 0) << k;
      EXPECT_EQ(hex(out), hex(inv)) << k;
      ++inverses;
    }
  }
  EXPECT_GT(inverses, 100);
  big_number zero, five;
  bignum_from_u32(0, zero);
  bignum_from_u32(5, five);
  EXPECT_EQ(bignum_mod_inverse(zero, five, out), -1);
  EXPECT_EQ(bignum_mod_inverse(five, five, out), -1);
  bignum_from_u32(3, a);
  ASSERT_EQ(bignum_mod_inverse(a, five, out), 0);
  EXPECT_EQ(bignum_compare_u32(out, 2), 0);
}

TEST(Bignum, CompareAndBitLength) {
  random_numbers r;
  big_number a, b;
  for (int k = 0; k < 400; ++k) {
    r.make(r.size(40), a);
    if (k % 4 == 0) {
      bignum_copy(a, b);
      if (b.count) b.digits[r.rng() % b.count] ^= uint8_t(1 + r.rng() % 255);
      b.count = b.count;  // may now have a zero top digit: renormalise
      while (b.count && b.digits[b.count - 1] == 0) --b.count;
    } else {
      r.make(r.size(40), b);
    }
    mpz x, y;
    to_mpz(a, x);
    to_mpz(b, y);
    int c = mpz_cmp(x.v, y.v);
    EXPECT_EQ(bignum_compare_bounded(a, b), (c > 0) - (c < 0));
    EXPECT_EQ(bignum_bit_length(a), mpz_sgn(x.v) ? mpz_sizeinbase(x.v, 2) : 0u);
    uint32_t v = uint32_t(r.rng());
    int cu = mpz_cmp_ui(x.v, v);
    EXPECT_EQ(bignum_compare_u32(a, v), (cu > 0) - (cu < 0));
  }
  bignum_from_u32(0x01020304, a);
  EXPECT_EQ(a.count, 4u);
  EXPECT_EQ(bignum_to_u32(a), 0x01020304u);
  bignum_from_u32(0, a);
  EXPECT_EQ(a.count, 0u);
  EXPECT_EQ(bignum_to_u32(a), 0u);
  EXPECT_EQ(bignum_bit_length(a), 0u);
  EXPECT_TRUE(bignum_is_normalized(a));
  a.count = 2;
  a.digits[0] = 1;
  a.digits[1] = 0;
  EXPECT_FALSE(bignum_is_normalized(a));
  a.count = 1025;
  EXPECT_FALSE(bignum_is_normalized(a));
}

TEST(Bignum, BytesInAndOut) {
  std::vector<uint8_t> zeros(256, 0);
  big_number a;
  bignum_from_bytes(zeros, a);
  EXPECT_EQ(a.count, 0u);
  std::vector<uint8_t> out(300, 0xee);
  bignum_to_bytes_padded(a, out);
  for (uint8_t v : out) EXPECT_EQ(v, 0);

  std::vector<uint8_t> bytes = {1, 2, 3, 0, 0};
  bignum_from_bytes(bytes, a);
  EXPECT_EQ(a.count, 3u);
  std::vector<uint8_t> small(2, 0xee);
  bignum_to_bytes_padded(a, small);  // the top digit is dropped
  EXPECT_EQ(small, (std::vector<uint8_t>{1, 2}));
  std::vector<uint8_t> wide(6, 0xee);
  bignum_to_bytes_padded(a, wide);
  EXPECT_EQ(wide, (std::vector<uint8_t>{1, 2, 3, 0, 0, 0}));
}

TEST(Bignum, HexText) {
  struct hex_case {
    std::string text;
    int rc;
    const char* gmp;  // expected value in GMP's hex, for rc 0
  };
  const hex_case cases[] = {
      {"", 0, "0"},
      {"   ", 0, "0"},
      {"0", 0, "0"},
      {"  1aF  ", 0, "1af"},
      {"DEADbeef", 0, "deadbeef"},
      {std::string("00ff\0zz", 7), 0, "ff"},
      {"12 ", 0, "12"},
      {"12 x", -2, nullptr},
      {"12g", -2, nullptr},
      {"12 34", -2, nullptr},
      {"-1", -2, nullptr},
      {std::string(2048, 'f'), 0, nullptr},
      {"0000" + std::string(2048, 'f'), 0, nullptr},
      {"1" + std::string(2048, '0'), -1, nullptr},
  };
  for (const hex_case& c : cases) {
    big_number a;
    EXPECT_EQ(bignum_from_hex_text(c.text, a), c.rc) << c.text.substr(0, 20);
    if (c.rc == 0 && c.gmp) {
      EXPECT_EQ(hex(a), c.gmp) << c.text;
    }
    if (c.rc == 0) {
      EXPECT_TRUE(normalised(a));
    }
  }
  big_number a;
  ASSERT_EQ(bignum_from_hex_text(std::string(2048, 'f'), a), 0);
  EXPECT_EQ(a.count, 1024u);
  EXPECT_EQ(bignum_bit_length(a), 8192u);

  // Random values against GMP's own parser.
  random_numbers r;
  for (int k = 0; k < 100; ++k) {
    big_number n;
    r.make(r.size(1024), n);
    std::string text = hex(n);
    ASSERT_EQ(bignum_from_hex_text(text, a), 0);
    EXPECT_EQ(bignum_compare_bounded(a, n), 0);
  }
}

TEST(BignumDeathTest, CountsAboveTheRecordStopTheProcess) {
  big_number a, b, out;
  bignum_from_u32(5, b);
  a.count = 1025;
  EXPECT_DEATH(bignum_add(a, b, out), "byte count");
  EXPECT_DEATH(bignum_mod_exp(b, a, b, out), "byte count");
  bignum_from_u32(0x12345678, a);
  a.count = 5;
  a.digits[4] = 1;
  EXPECT_DEATH(bignum_to_u32(a), "more than 4");
  std::vector<uint8_t> big(1025, 1);
  EXPECT_DEATH(bignum_from_bytes(big, a), "1024");
  bignum_from_u32(0, a);
  EXPECT_DEATH(bignum_gcd(a, b, out), "zero");
}

}  // namespace

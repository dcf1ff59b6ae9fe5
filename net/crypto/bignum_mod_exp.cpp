// Modular exponentiation. Odd moduli (every RSA prime and modulus, every
// prime candidate) go through Montgomery multiplication with a 4-bit fixed
// window; even moduli take plain square-and-multiply with long division.
// Both give the exact value of base^exponent mod m.
#include <cstring>

#include "net/crypto/bignum_limbs.h"

namespace {

struct montgomery {
  const limb* m;
  size_t n;
  limb m_inverse;  // -m^-1 mod 2^64
};

limb negative_inverse(limb m0) {
  limb x = m0;  // correct to 3 bits for odd m0; each step doubles that
  for (int i = 0; i < 5; ++i) x *= 2 - m0 * x;
  return ~x + 1;
}

// r = a b / 2^(64 n) mod m for a, b < m of n limbs; r may alias a or b.
void montgomery_multiply(limb* r, const limb* a, const limb* b, const montgomery& mt) {
  const size_t n = mt.n;
  const limb* m = mt.m;
  limb t[LIMBS_MAX + 2];
  std::memset(t, 0, (n + 2) * sizeof(limb));
  for (size_t i = 0; i < n; ++i) {
    limb carry = 0;
    limb bi = b[i];
    for (size_t j = 0; j < n; ++j) {
      limb2 s = limb2(a[j]) * bi + t[j] + carry;
      t[j] = limb(s);
      carry = limb(s >> 64);
    }
    limb2 s = limb2(t[n]) + carry;
    t[n] = limb(s);
    t[n + 1] = limb(s >> 64);

    limb q = t[0] * mt.m_inverse;
    limb2 u = limb2(q) * m[0] + t[0];
    carry = limb(u >> 64);
    for (size_t j = 1; j < n; ++j) {
      u = limb2(q) * m[j] + t[j] + carry;
      t[j - 1] = limb(u);
      carry = limb(u >> 64);
    }
    u = limb2(t[n]) + carry;
    t[n - 1] = limb(u);
    t[n] = t[n + 1] + limb(u >> 64);
  }
  // t < 2m: one subtraction at most.
  if (t[n] != 0 || limbs_compare(t, limbs_trim(t, n), m, n) >= 0) {
    limbs_subtract(r, t, n, m, n);
  } else {
    std::memcpy(r, t, n * sizeof(limb));
  }
}

void pad_limbs(const limb_number& a, limb* out, size_t n) {
  std::memcpy(out, a.w, a.size * sizeof(limb));
  std::memset(out + a.size, 0, (n - a.size) * sizeof(limb));
}

void mod_exp_montgomery(const limb_number& base, const limb_number& exponent,
                        const limb_number& m, limb_number& out) {
  const size_t n = m.size;
  montgomery mt{m.w, n, negative_inverse(m.w[0])};

  // R^2 mod m, R = 2^(64 n).
  limb r_squared[LIMBS_MAX];
  {
    limb big[2 * LIMBS_MAX + 1] = {};
    big[2 * n] = 1;
    limbs_divide(nullptr, r_squared, big, 2 * n + 1, m.w, n);
  }
  limb one[LIMBS_MAX] = {};
  one[0] = 1;

  constexpr int WINDOW = 4;
  limb table[1 << WINDOW][LIMBS_MAX];
  montgomery_multiply(table[0], one, r_squared, mt);  // R mod m
  limb b[LIMBS_MAX];
  pad_limbs(base, b, n);
  montgomery_multiply(table[1], b, r_squared, mt);
  for (int i = 2; i < (1 << WINDOW); ++i) montgomery_multiply(table[i], table[i - 1], table[1], mt);

  size_t bits = 64 * (exponent.size - 1) + size_t(64 - __builtin_clzll(exponent.w[exponent.size - 1]));
  size_t windows = (bits + WINDOW - 1) / WINDOW;
  limb acc[LIMBS_MAX];
  std::memcpy(acc, table[0], n * sizeof(limb));
  for (size_t w = windows; w-- > 0;) {
    size_t bit = w * WINDOW;
    unsigned digit = unsigned((exponent.w[bit / 64] >> (bit % 64)) & ((1u << WINDOW) - 1));
    if (w != windows - 1) {
      for (int s = 0; s < WINDOW; ++s) montgomery_multiply(acc, acc, acc, mt);
    }
    if (digit != 0) montgomery_multiply(acc, acc, table[digit], mt);
  }
  montgomery_multiply(acc, acc, one, mt);
  std::memcpy(out.w, acc, n * sizeof(limb));
  out.size = limbs_trim(out.w, n);
}

void multiply_mod(const limb_number& a, const limb_number& b, const limb_number& m,
                  limb_number& out) {
  limb_number p;
  limbs_multiply(p.w, a.w, a.size, b.w, b.size);
  p.size = limbs_trim(p.w, a.size + b.size);
  limbs_mod(p, m, out);
}

void mod_exp_plain(const limb_number& base, const limb_number& exponent, const limb_number& m,
                   limb_number& out) {
  limb_number acc;
  acc.size = 1;
  acc.w[0] = 1;
  for (size_t i = exponent.size; i-- > 0;) {
    for (int bit = 63; bit >= 0; --bit) {
      multiply_mod(acc, acc, m, acc);
      if ((exponent.w[i] >> bit) & 1) multiply_mod(acc, base, m, acc);
    }
  }
  out = acc;
}

}  // namespace

void limbs_mod_exp(const limb_number& base, const limb_number& exponent, const limb_number& m,
                   limb_number& out) {
  if (m.size == 0 || m.size > LIMBS_MAX) bignum_fail("mod_exp modulus size");
  if (m.size == 1 && m.w[0] == 1) {
    out.size = 0;
    return;
  }
  if (exponent.size == 0) {
    out.size = 1;
    out.w[0] = 1;
    return;
  }
  limb_number b;
  limbs_mod(base, m, b);
  if (m.w[0] & 1) {
    mod_exp_montgomery(b, exponent, m, out);
  } else {
    mod_exp_plain(b, exponent, m, out);
  }
}

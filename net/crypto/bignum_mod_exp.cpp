// Modular exponentiation. Odd moduli (every RSA prime and modulus, every
// prime candidate) go through Montgomery multiplication with a 4-bit fixed
// window; even moduli take plain square-and-multiply with long division.
// Both give the exact value of base^exponent mod m.
#include <array>
#include <cstring>
#include <utility>

#include "net/crypto/bignum_limbs.h"

namespace {

// r = a b / 2^(64 n) mod m for a, b < m of n limbs; r may alias a or b.
// Operand-scanning form: one row of a x b[i], then one reduction step that
// clears the low limb.
template <size_t N>
void montgomery_multiply_n(limb* r, const limb* a, const limb* b, const limb* m, limb m_inverse,
                           size_t n_runtime) {
  const size_t n = N ? N : n_runtime;
  limb t[LIMBS_MAX + 2];
  for (size_t j = 0; j < n + 2; ++j) t[j] = 0;
  for (size_t i = 0; i < n; ++i) {
    limb carry = 0;
    const limb bi = b[i];
    for (size_t j = 0; j < n; ++j) {
      limb2 s = limb2(a[j]) * bi + t[j] + carry;
      t[j] = limb(s);
      carry = limb(s >> 64);
    }
    limb2 s = limb2(t[n]) + carry;
    t[n] = limb(s);
    t[n + 1] = limb(s >> 64);

    const limb q = t[0] * m_inverse;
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
    for (size_t j = 0; j < n; ++j) r[j] = t[j];
  }
}

// r = a^2 / 2^(64 n) mod m: the square with each cross product computed
// once and doubled, then n reduction steps on the double-length value.
template <size_t N>
void montgomery_square_n(limb* r, const limb* a, const limb* m, limb m_inverse, size_t n_runtime) {
  const size_t n = N ? N : n_runtime;
  limb t[2 * LIMBS_MAX + 1];
  for (size_t j = 0; j < 2 * n + 1; ++j) t[j] = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    limb carry = 0;
    const limb ai = a[i];
    for (size_t j = i + 1; j < n; ++j) {
      limb2 s = limb2(ai) * a[j] + t[i + j] + carry;
      t[i + j] = limb(s);
      carry = limb(s >> 64);
    }
    t[i + n] = carry;
  }
  t[2 * n - 1] = 0;
  for (size_t j = 2 * n - 1; j > 0; --j) t[j] = (t[j] << 1) | (t[j - 1] >> 63);
  t[0] <<= 1;
  limb carry = 0;
  for (size_t i = 0; i < n; ++i) {
    limb2 sq = limb2(a[i]) * a[i];
    limb2 s = limb2(t[2 * i]) + limb(sq) + carry;
    t[2 * i] = limb(s);
    s = limb2(t[2 * i + 1]) + limb(sq >> 64) + limb(s >> 64);
    t[2 * i + 1] = limb(s);
    carry = limb(s >> 64);
  }
  // The square is below 2^(128 n): no carry leaves the top.
  limb extra = 0;
  for (size_t i = 0; i < n; ++i) {
    const limb q = t[i] * m_inverse;
    limb c = 0;
    for (size_t j = 0; j < n; ++j) {
      limb2 u = limb2(q) * m[j] + t[i + j] + c;
      t[i + j] = limb(u);
      c = limb(u >> 64);
    }
    limb2 u = limb2(t[i + n]) + c + extra;
    t[i + n] = limb(u);
    extra = limb(u >> 64);
  }
  const limb* hi = t + n;
  if (extra != 0 || limbs_compare(hi, limbs_trim(hi, n), m, n) >= 0) {
    limbs_subtract(r, hi, n, m, n);
  } else {
    for (size_t j = 0; j < n; ++j) r[j] = hi[j];
  }
}

using montgomery_function = void (*)(limb*, const limb*, const limb*, const limb*, limb, size_t);
using montgomery_square_function = void (*)(limb*, const limb*, const limb*, limb, size_t);

// Fixed sizes up to 2048-bit moduli let the compiler unroll the rows;
// larger moduli take the general loop.
constexpr size_t FIXED_LIMBS = 32;

template <size_t... I>
constexpr std::array<montgomery_function, sizeof...(I)> make_montgomery_table(
    std::index_sequence<I...>) {
  return {&montgomery_multiply_n<I>...};
}

template <size_t... I>
constexpr std::array<montgomery_square_function, sizeof...(I)> make_square_table(
    std::index_sequence<I...>) {
  return {&montgomery_square_n<I>...};
}

constexpr auto montgomery_table =
    make_montgomery_table(std::make_index_sequence<FIXED_LIMBS + 1>());
constexpr auto square_table = make_square_table(std::make_index_sequence<FIXED_LIMBS + 1>());

struct montgomery {
  const limb* m;
  size_t n;
  limb m_inverse;  // -m^-1 mod 2^64
  montgomery_function multiply;
  montgomery_square_function square;
};

limb negative_inverse(limb m0) {
  limb x = m0;  // correct to 3 bits for odd m0; each step doubles that
  for (int i = 0; i < 5; ++i) x *= 2 - m0 * x;
  return ~x + 1;
}

montgomery make_montgomery(const limb* m, size_t n) {
  // Entry 0 is the general loop (its size comes at run time).
  size_t k = n <= FIXED_LIMBS ? n : 0;
  return {m, n, negative_inverse(m[0]), montgomery_table[k], square_table[k]};
}

inline void montgomery_multiply(limb* r, const limb* a, const limb* b, const montgomery& mt) {
  mt.multiply(r, a, b, mt.m, mt.m_inverse, mt.n);
}

inline void montgomery_square(limb* r, const limb* a, const montgomery& mt) {
  mt.square(r, a, mt.m, mt.m_inverse, mt.n);
}

void pad_limbs(const limb_number& a, limb* out, size_t n) {
  std::memcpy(out, a.w, a.size * sizeof(limb));
  std::memset(out + a.size, 0, (n - a.size) * sizeof(limb));
}

void mod_exp_montgomery(const limb_number& base, const limb_number& exponent, const limb_number& m,
                        limb_number& out) {
  const size_t n = m.size;
  const montgomery mt = make_montgomery(m.w, n);

  // R^2 mod m, R = 2^(64 n).
  limb r_squared[LIMBS_MAX];
  {
    limb big[2 * LIMBS_MAX + 1] = {};
    big[2 * n] = 1;
    limbs_divide(nullptr, r_squared, big, 2 * n + 1, m.w, n);
  }
  // Sliding window over the exponent: table[k] = base^(2k + 1). Short
  // exponents (the public 65537) take narrow windows and a small table.
  auto bit = [&](size_t i) { return (exponent.w[i / 64] >> (i % 64)) & 1; };
  const size_t bits =
      64 * (exponent.size - 1) + size_t(64 - __builtin_clzll(exponent.w[exponent.size - 1]));
  constexpr size_t MAX_WINDOW = 5;
  const size_t window = bits > 512 ? 5 : bits > 128 ? 4 : bits > 24 ? 3 : 1;
  limb table[1 << (MAX_WINDOW - 1)][LIMBS_MAX];
  limb b[LIMBS_MAX], b2[LIMBS_MAX];
  pad_limbs(base, b, n);
  montgomery_multiply(table[0], b, r_squared, mt);
  if (window > 1) {
    montgomery_square(b2, table[0], mt);
    for (size_t k = 1; k < (size_t(1) << (window - 1)); ++k)
      montgomery_multiply(table[k], table[k - 1], b2, mt);
  }

  limb acc[LIMBS_MAX];
  bool started = false;
  for (size_t i = bits; i-- > 0;) {
    if (!bit(i)) {
      montgomery_square(acc, acc, mt);  // the top bit is set, so acc is started here
      continue;
    }
    size_t low = i >= window - 1 ? i - (window - 1) : 0;
    while (!bit(low)) ++low;  // the window ends on a set bit
    size_t value = 0;
    for (size_t k = i + 1; k-- > low;) value = (value << 1) | bit(k);
    if (started) {
      for (size_t k = low; k <= i; ++k) montgomery_square(acc, acc, mt);
      montgomery_multiply(acc, acc, table[value >> 1], mt);
    } else {
      std::memcpy(acc, table[value >> 1], n * sizeof(limb));
      started = true;
    }
    i = low;
  }
  limb one[LIMBS_MAX] = {};
  one[0] = 1;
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

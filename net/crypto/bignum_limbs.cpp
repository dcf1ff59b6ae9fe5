// Limb arithmetic under the big numbers: conversion from and to the byte
// records, addition, subtraction, schoolbook and Karatsuba multiplication,
// and long division.
#include "net/crypto/bignum_limbs.h"

#include <bit>
#include <cstring>

#include "core/fatal.h"

void bignum_fail(const char* what) { fatal_check_failed(what); }

void check_bignum_count(const big_number& a) {
  if (a.count > BIGNUM_MAX_BYTES) bignum_fail("byte count above 1024");
}

void check_bignum_count(const big_number_wide& a) {
  if (a.count > BIGNUM_WIDE_MAX_BYTES) bignum_fail("byte count above 2048");
}

static limb load_limb(const uint8_t* p, size_t n) {
  limb v = 0;
  for (size_t i = 0; i < n; ++i) v |= limb(p[i]) << (8 * i);
  return v;
}

static void limbs_from_digits(const uint8_t* digits, uint32_t count, limb_number& out) {
  size_t whole = count / 8;
  for (size_t i = 0; i < whole; ++i) out.w[i] = load_limb(digits + 8 * i, 8);
  size_t n = whole;
  if (count % 8) out.w[n++] = load_limb(digits + 8 * whole, count % 8);
  out.size = limbs_trim(out.w, n);
}

static int limbs_to_digits(const limb_number& a, uint8_t* digits, uint32_t capacity,
                           uint32_t& count) {
  size_t n = limbs_trim(a.w, a.size);
  if (n == 0) {
    count = 0;
    return 0;
  }
  uint32_t bytes = uint32_t(8 * (n - 1)) + uint32_t((64 - std::countl_zero(a.w[n - 1]) + 7) / 8);
  if (bytes > capacity) return -1;
  for (uint32_t i = 0; i < bytes; ++i) digits[i] = uint8_t(a.w[i / 8] >> (8 * (i % 8)));
  count = bytes;
  return 0;
}

void limbs_from_record(const big_number& a, limb_number& out) {
  check_bignum_count(a);
  limbs_from_digits(a.digits, a.count, out);
}

void limbs_from_record(const big_number_wide& a, limb_number& out) {
  check_bignum_count(a);
  limbs_from_digits(a.digits, a.count, out);
}

int limbs_to_record(const limb_number& a, big_number& out) {
  return limbs_to_digits(a, out.digits, BIGNUM_MAX_BYTES, out.count);
}

int limbs_to_record(const limb_number& a, big_number_wide& out) {
  return limbs_to_digits(a, out.digits, BIGNUM_WIDE_MAX_BYTES, out.count);
}

size_t limbs_trim(const limb* a, size_t n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

int limbs_compare(const limb* a, size_t na, const limb* b, size_t nb) {
  if (na != nb) return na < nb ? -1 : 1;
  for (size_t i = na; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

limb limbs_add(limb* r, const limb* a, size_t na, const limb* b, size_t nb) {
  limb carry = 0;
  size_t i = 0;
  for (; i < nb; ++i) {
    limb2 s = limb2(a[i]) + b[i] + carry;
    r[i] = limb(s);
    carry = limb(s >> 64);
  }
  for (; i < na; ++i) {
    limb s = a[i] + carry;
    carry = s < carry;
    r[i] = s;
  }
  return carry;
}

limb limbs_subtract(limb* r, const limb* a, size_t na, const limb* b, size_t nb) {
  limb borrow = 0;
  size_t i = 0;
  for (; i < nb; ++i) {
    limb d = a[i] - b[i];
    limb out = (a[i] < b[i]) | (d < borrow);
    r[i] = d - borrow;
    borrow = out;
  }
  for (; i < na; ++i) {
    limb d = a[i] - borrow;
    borrow = a[i] < borrow;
    r[i] = d;
  }
  return borrow;
}

static void multiply_schoolbook(limb* r, const limb* a, size_t na, const limb* b, size_t nb) {
  std::memset(r, 0, (na + nb) * sizeof(limb));
  for (size_t i = 0; i < nb; ++i) {
    limb bi = b[i];
    limb carry = 0;
    for (size_t j = 0; j < na; ++j) {
      limb2 t = limb2(a[j]) * bi + r[i + j] + carry;
      r[i + j] = limb(t);
      carry = limb(t >> 64);
    }
    r[i + na] = carry;
  }
}

// Karatsuba on a split at half the shorter operand: a = a1 B^h + a0,
// b = b1 B^h + b0; z0 and z2 land side by side in r, the middle term
// (a0 + a1)(b0 + b1) - z0 - z2 is added in at limb h.
static void multiply_karatsuba(limb* r, const limb* a, size_t na, const limb* b, size_t nb) {
  if (na < nb) {
    multiply_karatsuba(r, b, nb, a, na);
    return;
  }
  if (nb < KARATSUBA_LIMBS) {
    multiply_schoolbook(r, a, na, b, nb);
    return;
  }
  size_t h = nb / 2;
  size_t na1 = na - h, nb1 = nb - h;
  multiply_karatsuba(r, a, h, b, h);                      // z0 -> r[0, 2h)
  multiply_karatsuba(r + 2 * h, a + h, na1, b + h, nb1);  // z2 -> r[2h, na + nb)

  limb sa[LIMBS_CAPACITY], sb[LIMBS_CAPACITY], z1[2 * LIMBS_CAPACITY];
  sa[na1] = limbs_add(sa, a + h, na1, a, h);
  sb[nb1] = limbs_add(sb, b + h, nb1, b, h);
  size_t nsa = limbs_trim(sa, na1 + 1), nsb = limbs_trim(sb, nb1 + 1);
  size_t nz1 = nsa + nsb;
  multiply_karatsuba(z1, sa, nsa, sb, nsb);
  // z1 >= z0 + z2, so neither subtraction borrows.
  limbs_subtract(z1, z1, nz1, r, limbs_trim(r, 2 * h));
  limbs_subtract(z1, z1, nz1, r + 2 * h, limbs_trim(r + 2 * h, na1 + nb1));
  nz1 = limbs_trim(z1, nz1);
  size_t room = na + nb - h;
  limb carry = limbs_add(r + h, r + h, room, z1, nz1);
  if (carry != 0) bignum_fail("karatsuba carry");
}

void limbs_multiply(limb* r, const limb* a, size_t na, const limb* b, size_t nb) {
  if (na == 0 || nb == 0) {
    std::memset(r, 0, (na + nb) * sizeof(limb));
    return;
  }
  if (na + nb > 2 * LIMBS_CAPACITY) bignum_fail("product too wide");
  multiply_karatsuba(r, a, na, b, nb);
}

// Long division, one quotient limb at a time from the top: each estimate
// comes from the top two limbs of the running remainder and the top limb of
// the normalised divisor, refined with its second limb, and corrected by one
// add-back in the rare case it is still too large.
void limbs_divide(limb* q, limb* r, const limb* a, size_t na, const limb* b, size_t nb) {
  if (nb == 0 || b[nb - 1] == 0 || na < nb || na + 1 > LIMBS_CAPACITY)
    bignum_fail("division operands");
  if (nb == 1) {
    limb d = b[0];
    limb rem = 0;
    for (size_t i = na; i-- > 0;) {
      limb2 cur = (limb2(rem) << 64) | a[i];
      limb qi = limb(cur / d);
      rem = limb(cur % d);
      if (q) q[i] = qi;
    }
    if (r) r[0] = rem;
    return;
  }
  int s = std::countl_zero(b[nb - 1]);
  limb bn[LIMBS_CAPACITY], an[LIMBS_CAPACITY + 1];
  for (size_t i = nb - 1; i > 0; --i) bn[i] = (b[i] << s) | (s ? b[i - 1] >> (64 - s) : 0);
  bn[0] = b[0] << s;
  an[na] = s ? a[na - 1] >> (64 - s) : 0;
  for (size_t i = na - 1; i > 0; --i) an[i] = (a[i] << s) | (s ? a[i - 1] >> (64 - s) : 0);
  an[0] = a[0] << s;

  const limb top = bn[nb - 1], second = bn[nb - 2];
  for (size_t j = na - nb + 1; j-- > 0;) {
    limb2 num = (limb2(an[j + nb]) << 64) | an[j + nb - 1];
    limb2 qhat = num / top;
    limb2 rhat = num % top;
    while ((qhat >> 64) != 0 || qhat * second > ((rhat << 64) | an[j + nb - 2])) {
      --qhat;
      rhat += top;
      if ((rhat >> 64) != 0) break;
    }
    limb qh = limb(qhat);
    limb mul_carry = 0, borrow = 0;
    for (size_t i = 0; i < nb; ++i) {
      limb2 p = limb2(qh) * bn[i] + mul_carry;
      mul_carry = limb(p >> 64);
      limb lo = limb(p);
      limb x = an[i + j];
      limb d = x - lo;
      limb out = (x < lo) | (d < borrow);
      an[i + j] = d - borrow;
      borrow = out;
    }
    limb x = an[j + nb];
    limb d = x - mul_carry;
    limb out = (x < mul_carry) | (d < borrow);
    an[j + nb] = d - borrow;
    if (out) {
      --qh;
      limb carry = 0;
      for (size_t i = 0; i < nb; ++i) {
        limb2 t = limb2(an[i + j]) + bn[i] + carry;
        an[i + j] = limb(t);
        carry = limb(t >> 64);
      }
      an[j + nb] += carry;
    }
    if (q) q[j] = qh;
  }
  if (r) {
    for (size_t i = 0; i < nb; ++i) r[i] = (an[i] >> s) | (s ? an[i + 1] << (64 - s) : 0);
  }
}

void limbs_mod(const limb_number& a, const limb_number& m, limb_number& out) {
  if (m.size == 0) bignum_fail("modulus zero");
  if (limbs_compare(a.w, a.size, m.w, m.size) < 0) {
    if (&out != &a) {
      std::memcpy(out.w, a.w, a.size * sizeof(limb));
      out.size = a.size;
    }
    return;
  }
  limb rem[LIMBS_CAPACITY];
  limbs_divide(nullptr, rem, a.w, a.size, m.w, m.size);
  std::memcpy(out.w, rem, m.size * sizeof(limb));
  out.size = limbs_trim(out.w, m.size);
}

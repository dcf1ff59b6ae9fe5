// The big-number operations on byte records: each loads its operands into
// limbs, computes there and writes the normalised result back, so an output
// may be one of the inputs. On failure the output is set to zero.
#include "net/crypto/bignum.h"

#include <bit>
#include <cstring>

#include "net/crypto/bignum_limbs.h"

static void set_zero(big_number& out) { out.count = 0; }

static uint32_t trimmed_count(const uint8_t* digits, uint32_t count) {
  while (count > 0 && digits[count - 1] == 0) --count;
  return count;
}

void bignum_from_u32(uint32_t value, big_number& out) {
  for (uint32_t i = 0; i < 4; ++i) out.digits[i] = uint8_t(value >> (8 * i));
  out.count = trimmed_count(out.digits, 4);
}

uint32_t bignum_to_u32(const big_number& a) {
  if (a.count > 4) bignum_fail("bignum_to_u32 of more than 4 bytes");
  uint32_t v = 0;
  for (uint32_t i = 0; i < a.count; ++i) v |= uint32_t(a.digits[i]) << (8 * i);
  return v;
}

void bignum_from_bytes(std::span<const uint8_t> bytes, big_number& out) {
  if (bytes.size() > BIGNUM_MAX_BYTES) bignum_fail("bignum_from_bytes of more than 1024 bytes");
  if (!bytes.empty()) std::memmove(out.digits, bytes.data(), bytes.size());
  out.count = trimmed_count(out.digits, uint32_t(bytes.size()));
}

void bignum_to_bytes_padded(const big_number& a, std::span<uint8_t> out) {
  check_bignum_count(a);
  if (out.empty()) return;
  size_t n = a.count < out.size() ? a.count : out.size();
  std::memset(out.data(), 0, out.size());
  std::memcpy(out.data(), a.digits, n);
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int bignum_from_hex_text(std::string_view text, big_number& out) {
  set_zero(out);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  size_t first = i;
  while (i < text.size() && hex_value(text[i]) >= 0) ++i;
  size_t end = i;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && text[i] != '\0') return -2;

  while (first < end && text[first] == '0') ++first;  // leading zeros add nothing
  size_t nibbles = end - first;
  if (nibbles > 2 * size_t(BIGNUM_MAX_BYTES)) return -1;
  uint32_t count = uint32_t((nibbles + 1) / 2);
  std::memset(out.digits, 0, count);
  for (size_t k = 0; k < nibbles; ++k) {  // k counts nibbles from the least significant
    int v = hex_value(text[end - 1 - k]);
    out.digits[k / 2] |= uint8_t(v << (4 * (k % 2)));
  }
  out.count = count;
  return 0;
}

void bignum_copy(const big_number& a, big_number& out) {
  check_bignum_count(a);
  if (&a == &out) return;
  out.count = a.count;
  std::memcpy(out.digits, a.digits, a.count);
}

void bignum_widen(const big_number& a, big_number_wide& out) {
  check_bignum_count(a);
  uint32_t n = trimmed_count(a.digits, a.count);
  std::memcpy(out.digits, a.digits, n);
  out.count = n;
}

int bignum_compare_bounded(const big_number& a, const big_number& b) {
  check_bignum_count(a);
  check_bignum_count(b);
  uint32_t na = trimmed_count(a.digits, a.count), nb = trimmed_count(b.digits, b.count);
  if (na != nb) return na < nb ? -1 : 1;
  for (uint32_t i = na; i-- > 0;) {
    if (a.digits[i] != b.digits[i]) return a.digits[i] < b.digits[i] ? -1 : 1;
  }
  return 0;
}

int bignum_compare_u32(const big_number& a, uint32_t value) {
  check_bignum_count(a);
  uint32_t n = trimmed_count(a.digits, a.count);
  if (n > 4) return 1;
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= uint32_t(a.digits[i]) << (8 * i);
  return v < value ? -1 : (v > value ? 1 : 0);
}

bool bignum_is_normalized(const big_number& a) {
  return a.count <= BIGNUM_MAX_BYTES && (a.count == 0 || a.digits[a.count - 1] != 0);
}

uint32_t bignum_bit_length(const big_number& a) {
  check_bignum_count(a);
  uint32_t n = trimmed_count(a.digits, a.count);
  if (n == 0) return 0;
  return 8 * n - uint32_t(std::countl_zero(a.digits[n - 1]));
}

int bignum_add(const big_number& a, const big_number& b, big_number& out) {
  limb_number x, y, s;
  limbs_from_record(a, x);
  limbs_from_record(b, y);
  const limb_number& big = x.size >= y.size ? x : y;
  const limb_number& small = x.size >= y.size ? y : x;
  s.w[big.size] = limbs_add(s.w, big.w, big.size, small.w, small.size);
  s.size = limbs_trim(s.w, big.size + 1);
  if (limbs_to_record(s, out) != 0) {
    set_zero(out);
    return -1;
  }
  return 0;
}

int bignum_subtract(const big_number& a, const big_number& b, big_number& out) {
  limb_number x, y, d;
  limbs_from_record(a, x);
  limbs_from_record(b, y);
  if (limbs_compare(x.w, x.size, y.w, y.size) < 0) {
    set_zero(out);
    return -1;
  }
  limbs_subtract(d.w, x.w, x.size, y.w, y.size);
  d.size = limbs_trim(d.w, x.size);
  limbs_to_record(d, out);
  return 0;
}

static void multiply_limbs(const big_number& a, const big_number& b, limb_number& p) {
  limb_number x, y;
  limbs_from_record(a, x);
  limbs_from_record(b, y);
  limbs_multiply(p.w, x.w, x.size, y.w, y.size);
  p.size = limbs_trim(p.w, x.size + y.size);
}

int bignum_multiply(const big_number& a, const big_number& b, big_number& out) {
  limb_number p;
  multiply_limbs(a, b, p);
  if (limbs_to_record(p, out) != 0) {
    set_zero(out);
    return -1;
  }
  return 0;
}

void bignum_multiply_wide(const big_number& a, const big_number& b, big_number_wide& out) {
  limb_number p;
  multiply_limbs(a, b, p);
  limbs_to_record(p, out);
}

// Quotient into q (optional), remainder into r (optional), in limbs.
static int divide_limbs(const limb_number& a, const limb_number& m, limb_number* q,
                        limb_number* r) {
  if (m.size == 0) return -1;
  if (limbs_compare(a.w, a.size, m.w, m.size) < 0) {
    if (r) *r = a;
    if (q) q->size = 0;
    return 0;
  }
  limb qw[LIMBS_CAPACITY], rw[LIMBS_CAPACITY];
  limbs_divide(q ? qw : nullptr, r ? rw : nullptr, a.w, a.size, m.w, m.size);
  if (q) {
    size_t nq = a.size - m.size + 1;
    std::memcpy(q->w, qw, nq * sizeof(limb));
    q->size = limbs_trim(q->w, nq);
  }
  if (r) {
    std::memcpy(r->w, rw, m.size * sizeof(limb));
    r->size = limbs_trim(r->w, m.size);
  }
  return 0;
}

int bignum_divide(const big_number_wide& dividend, const big_number& divisor,
                  big_number_wide* quotient, big_number* remainder) {
  limb_number a, m, q, r;
  limbs_from_record(dividend, a);
  limbs_from_record(divisor, m);
  if (divide_limbs(a, m, quotient ? &q : nullptr, remainder ? &r : nullptr) != 0) {
    if (quotient) quotient->count = 0;
    if (remainder) set_zero(*remainder);
    return -1;
  }
  if (quotient) limbs_to_record(q, *quotient);
  if (remainder) limbs_to_record(r, *remainder);
  return 0;
}

int bignum_mod(const big_number& a, const big_number& m, big_number& out) {
  limb_number x, y, r;
  limbs_from_record(a, x);
  limbs_from_record(m, y);
  if (divide_limbs(x, y, nullptr, &r) != 0) {
    set_zero(out);
    return -1;
  }
  limbs_to_record(r, out);
  return 0;
}

int bignum_mod_multiply(const big_number& a, const big_number& b, const big_number& m,
                        big_number& out) {
  limb_number p, y, r;
  multiply_limbs(a, b, p);
  limbs_from_record(m, y);
  if (divide_limbs(p, y, nullptr, &r) != 0) {
    set_zero(out);
    return -1;
  }
  limbs_to_record(r, out);
  return 0;
}

int bignum_mod_exp(const big_number& base, const big_number& exponent, const big_number& m,
                   big_number& out) {
  limb_number b, e, y, r;
  limbs_from_record(base, b);
  limbs_from_record(exponent, e);
  limbs_from_record(m, y);
  if (y.size == 0) {
    set_zero(out);
    return -1;
  }
  limbs_mod_exp(b, e, y, r);
  limbs_to_record(r, out);
  return 0;
}

int bignum_mod_exp_u32_base(uint32_t base, const big_number& exponent, const big_number& m,
                            big_number& out) {
  limb_number e, y, r;
  limbs_from_record(exponent, e);
  limbs_from_record(m, y);
  if (y.size == 0) {
    set_zero(out);
    return -1;
  }
  limbs_mod_exp_small_base(base, e, y, r);
  limbs_to_record(r, out);
  return 0;
}

void bignum_gcd(const big_number& a, const big_number& b, big_number& out) {
  limb_number x, y, r;
  limbs_from_record(a, x);
  limbs_from_record(b, y);
  if (x.size == 0 || y.size == 0) bignum_fail("bignum_gcd of zero");
  while (y.size != 0) {
    divide_limbs(x, y, nullptr, &r);
    x = y;
    y = r;
  }
  limbs_to_record(x, out);
}

// Extended Euclid on magnitudes: the coefficients of a alternate in sign, so
// only |t| is kept and the sign follows from the step count.
int bignum_mod_inverse(const big_number& a, const big_number& m, big_number& out) {
  limb_number r0, r1, t0, t1, q, rem, qt;
  limbs_from_record(a, r1);
  limbs_from_record(m, r0);
  if (r1.size == 0 || limbs_compare(r1.w, r1.size, r0.w, r0.size) >= 0) {
    set_zero(out);
    return -1;
  }
  const limb_number modulus = r0;
  t0.size = 0;
  t1.size = 1;
  t1.w[0] = 1;
  bool t0_positive = false;  // t0 = 0 at step 0; t_i > 0 exactly for odd i
  while (r1.size != 0) {
    divide_limbs(r0, r1, &q, &rem);
    r0 = r1;
    r1 = rem;
    // |t2| = |t0| + q |t1|: the signs of t0 and q t1 differ.
    limbs_multiply(qt.w, q.w, q.size, t1.w, t1.size);
    qt.size = limbs_trim(qt.w, q.size + t1.size);
    limb_number t2;
    const limb_number& big = qt.size >= t0.size ? qt : t0;
    const limb_number& small = qt.size >= t0.size ? t0 : qt;
    t2.w[big.size] = limbs_add(t2.w, big.w, big.size, small.w, small.size);
    t2.size = limbs_trim(t2.w, big.size + 1);
    t0 = t1;
    t1 = t2;
    t0_positive = !t0_positive;
  }
  if (!(r0.size == 1 && r0.w[0] == 1)) {
    set_zero(out);
    return -1;
  }
  limb_number inv = t0;
  if (!t0_positive && t0.size != 0) {
    limbs_subtract(inv.w, modulus.w, modulus.size, t0.w, t0.size);
    inv.size = limbs_trim(inv.w, modulus.size);
  }
  limbs_to_record(inv, out);
  return 0;
}

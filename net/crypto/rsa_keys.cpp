// Prime search and key pairs: random candidates screened by trial division
// and a Fermat test before the Miller-Rabin rounds; a rejected candidate is
// replaced by a fresh one, never incremented.
#include <cstring>
#include <utility>
#include <vector>

#include "core/fatal.h"
#include "net/crypto/random_source.h"
#include "net/crypto/rsa.h"
#include "net/crypto/wipe.h"

namespace {

constexpr uint32_t SMALL_ODD_PRIMES[16] = {3,  5,  7,  11, 13, 17, 19, 23,
                                           29, 31, 37, 41, 43, 47, 53, 59};
constexpr uint32_t FERMAT_BASES = 100;  // the odd primes 3 .. 547
constexpr uint32_t MILLER_RABIN_LAST_BASE = 99;
constexpr uint32_t PUBLIC_EXPONENT = 65537;

// Four digit bytes a step: r < divisor < 2^32 keeps (r << 32 | word) in 64 bits.
uint32_t remainder_u32(const big_number& n, uint32_t divisor) {
  uint64_t r = 0;
  uint32_t i = n.count;
  for (; i % 4 != 0; --i) r = ((r << 8) | n.digits[i - 1]) % divisor;
  for (; i > 0; i -= 4) {
    uint32_t word;
    std::memcpy(&word, n.digits + i - 4, 4);  // little endian, as the digits
    r = ((r << 32) | word) % divisor;
  }
  return uint32_t(r);
}

void shift_right(const big_number& a, uint32_t bits, big_number& out) {
  uint32_t bytes = bits / 8, rest = bits % 8;
  uint8_t tmp[BIGNUM_MAX_BYTES];
  uint32_t n = a.count > bytes ? a.count - bytes : 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t lo = a.digits[i + bytes] >> rest;
    uint32_t hi =
        (rest && i + bytes + 1 < a.count) ? uint32_t(a.digits[i + bytes + 1]) << (8 - rest) : 0;
    tmp[i] = uint8_t(lo | hi);
  }
  bignum_from_bytes(std::span<const uint8_t>(tmp, n), out);
}

uint32_t trailing_zero_bits(const big_number& a) {
  uint32_t bits = 0;
  for (uint32_t i = 0; i < a.count; ++i) {
    if (a.digits[i] != 0) return bits + uint32_t(__builtin_ctz(a.digits[i]));
    bits += 8;
  }
  return bits;
}

}  // namespace

bool is_small_prime(uint32_t value) {
  if (value < 2) return false;
  for (uint64_t d = 2; d * d <= value; ++d) {
    if (value % d == 0) return false;
  }
  return true;
}

void make_prime_candidate(big_number& out, uint32_t bytes) {
  if (bytes == 0 || bytes > BIGNUM_MAX_BYTES) fatal_check_failed("make_prime_candidate: size");
  crypto_random_bytes(out.digits, bytes);
  out.digits[0] |= 1;
  out.digits[bytes - 1] |= 0xc0;
  out.count = bytes;
}

bool has_small_prime_factor(const big_number& candidate) {
  for (uint32_t p : SMALL_ODD_PRIMES) {
    if (remainder_u32(candidate, p) == 0) return true;
  }
  return false;
}

bool fails_fermat_test(const big_number& candidate) {
  big_number n_minus_1, one, r;
  bignum_from_u32(1, one);
  if (bignum_compare_u32(candidate, 2) < 0) return true;
  bignum_subtract(candidate, one, n_minus_1);
  uint32_t found = 0;
  for (uint32_t b = 3; found < FERMAT_BASES; b += 2) {
    if (!is_small_prime(b)) continue;
    ++found;
    if (remainder_u32(candidate, b) == 0) {
      if (bignum_compare_u32(candidate, b) == 0) continue;  // n is this base
      return true;
    }
    bignum_mod_exp_u32_base(b, n_minus_1, candidate, r);
    if (bignum_compare_u32(r, 1) != 0) return true;
  }
  return false;
}

bool fails_miller_rabin_test(const big_number& candidate) {
  if (bignum_compare_u32(candidate, 2) < 0) return true;
  if (bignum_compare_u32(candidate, 2) == 0) return false;
  if ((candidate.digits[0] & 1) == 0) return true;
  big_number one, n_minus_1, d, x;
  bignum_from_u32(1, one);
  bignum_subtract(candidate, one, n_minus_1);
  const uint32_t s = trailing_zero_bits(n_minus_1);
  shift_right(n_minus_1, s, d);
  for (uint32_t a = 2; a <= MILLER_RABIN_LAST_BASE; ++a) {
    bignum_mod_exp_u32_base(a, d, candidate, x);
    if (x.count == 0) continue;  // a multiple of n: no witness either way
    if (bignum_compare_u32(x, 1) == 0 || bignum_compare_bounded(x, n_minus_1) == 0) continue;
    bool passed = false;
    for (uint32_t i = 1; i < s; ++i) {
      bignum_mod_multiply(x, x, candidate, x);
      if (bignum_compare_u32(x, 1) == 0) return true;
      if (bignum_compare_bounded(x, n_minus_1) == 0) {
        passed = true;
        break;
      }
    }
    if (!passed) return true;
  }
  return false;
}

namespace {

// The odd primes from 61 on up to SIEVE_LIMIT, in groups whose product fits
// 64 bits: one remainder of the candidate per group, then one per prime.
constexpr uint32_t SIEVE_LIMIT = 4096;

struct sieve_group {
  uint64_t product;
  uint32_t first, count;
};

struct sieve_table {
  std::vector<uint32_t> primes;
  std::vector<sieve_group> groups;
};

const sieve_table& sieve() {
  static const sieve_table table = [] {
    sieve_table t;
    for (uint32_t p = 61; p < SIEVE_LIMIT; p += 2) {
      if (is_small_prime(p)) t.primes.push_back(p);
    }
    for (uint32_t i = 0; i < t.primes.size();) {
      sieve_group g{1, i, 0};
      while (i < t.primes.size() && (static_cast<unsigned __int128>(g.product) * t.primes[i]) >> 64 == 0) {
        g.product *= t.primes[i++];
        g.count++;
      }
      t.groups.push_back(g);
    }
    return t;
  }();
  return table;
}

// True when one of the primes of the sieve divides the candidate (which is
// larger than all of them): such a candidate is composite, and the Fermat
// and Miller-Rabin tests would reject it at the cost of exponentiations.
bool has_sieve_factor(const big_number& candidate) {
  uint64_t limbs[BIGNUM_MAX_BYTES / 8] = {};
  std::memcpy(limbs, candidate.digits, candidate.count);
  const uint32_t n = (candidate.count + 7) / 8;
  const sieve_table& t = sieve();
  for (const sieve_group& g : t.groups) {
    unsigned __int128 r = 0;
    for (uint32_t i = n; i-- > 0;) r = ((r << 64) | limbs[i]) % g.product;
    const uint64_t rest = uint64_t(r);
    for (uint32_t k = 0; k < g.count; ++k) {
      if (rest % t.primes[g.first + k] == 0) return true;
    }
  }
  return false;
}

constexpr uint32_t SHARED_POWER_LIMIT = 97;  // the last prime below the Miller-Rabin bases' end

// For an odd candidate above every base, with fewer exponentiations: for
// the primes b up to 97, b^d (n - 1 = d 2^s) serves both tests (b^(n-1) is
// it squared s times), and every composite Miller-Rabin base a gives a^d as
// a product of those powers.
bool fails_tests_of_large_odd(const big_number& candidate) {
  big_number one, n_minus_1, d, x;
  wipe_on_exit wipe(n_minus_1, d, x);
  bignum_from_u32(1, one);
  bignum_subtract(candidate, one, n_minus_1);
  const uint32_t s = trailing_zero_bits(n_minus_1);
  shift_right(n_minus_1, s, d);
  big_number powers[SHARED_POWER_LIMIT + 1];  // powers[p] = p^d mod n for the primes p
  wipe_on_exit wipe_powers(powers);
  bool have[SHARED_POWER_LIMIT + 1] = {};
  auto power = [&](uint32_t p) -> const big_number& {
    if (!have[p]) {
      bignum_mod_exp_u32_base(p, d, candidate, powers[p]);
      have[p] = true;
    }
    return powers[p];
  };

  // The Fermat test: base 3 first, as there, so most composites cost one
  // exponentiation.
  uint32_t found = 0;
  for (uint32_t b = 3; found < FERMAT_BASES; b += 2) {
    if (!is_small_prime(b)) continue;
    ++found;
    if (remainder_u32(candidate, b) == 0) return true;
    if (b <= SHARED_POWER_LIMIT) {
      bignum_copy(power(b), x);
      for (uint32_t i = 0; i < s; ++i) bignum_mod_multiply(x, x, candidate, x);
    } else {
      bignum_mod_exp_u32_base(b, n_minus_1, candidate, x);
    }
    if (bignum_compare_u32(x, 1) != 0) return true;
  }

  // Miller-Rabin over the bases 2 .. 99.
  for (uint32_t a = 2; a <= MILLER_RABIN_LAST_BASE; ++a) {
    uint32_t rest = a;
    bool first = true;
    for (uint32_t p = 2; rest > 1; ++p) {
      while (rest % p == 0) {
        rest /= p;
        if (first) {
          bignum_copy(power(p), x);
          first = false;
        } else {
          bignum_mod_multiply(x, power(p), candidate, x);
        }
      }
    }
    if (x.count == 0) continue;
    if (bignum_compare_u32(x, 1) == 0 || bignum_compare_bounded(x, n_minus_1) == 0) continue;
    bool passed = false;
    for (uint32_t i = 1; i < s; ++i) {
      bignum_mod_multiply(x, x, candidate, x);
      if (bignum_compare_u32(x, 1) == 0) return true;
      if (bignum_compare_bounded(x, n_minus_1) == 0) {
        passed = true;
        break;
      }
    }
    if (!passed) return true;
  }
  return false;
}

}  // namespace

bool fails_fermat_or_miller_rabin_test(const big_number& candidate) {
  if (candidate.count < 3 || (candidate.digits[0] & 1) == 0)
    return fails_fermat_test(candidate) || fails_miller_rabin_test(candidate);
  return fails_tests_of_large_odd(candidate);
}

void search_prime(uint32_t bytes, big_number& out) {
  if (bytes < 2 || bytes > BIGNUM_MAX_BYTES / 2) fatal_check_failed("search_prime: size");
  // Candidates of 3 bytes and more lie above every sieve prime.
  for (;;) {
    make_prime_candidate(out, bytes);
    if (has_small_prime_factor(out)) continue;
    if (bytes >= 3 && has_sieve_factor(out)) continue;
    if (fails_fermat_or_miller_rabin_test(out)) continue;
    return;
  }
}

int check_rsa_key_pair(const rsa_public_key& public_key, const rsa_private_key& private_key) {
  big_number x, y, z;
  uint8_t bytes[BIGNUM_MAX_BYTES];
  uint8_t secret[RSA_SECRET_SIZE], back[RSA_SECRET_SIZE];
  wipe_on_exit wipe(x, y, z, bytes, secret, back);
  uint32_t size = public_key.modulus.count - 1;  // below the modulus
  crypto_random_bytes(bytes, size);
  bignum_from_bytes(std::span<const uint8_t>(bytes, size), x);
  if (rsa_public_operation(x, y, public_key) != 0 ||
      rsa_private_operation(y, z, private_key) != 0 || bignum_compare_bounded(x, z) != 0)
    return -1;
  if (rsa_private_operation(x, y, private_key) != 0 ||
      rsa_public_operation(y, z, public_key) != 0 || bignum_compare_bounded(x, z) != 0)
    return -1;

  crypto_random_bytes(secret, sizeof secret);
  if (rsa_make_random_secret(secret, y, public_key) != 0 ||
      rsa_recover_random_secret(y, back, private_key) != 0 ||
      std::memcmp(secret, back, sizeof secret) != 0)
    return -1;
  crypto_random_bytes(secret, sizeof secret);
  if (rsa_sign_secret(secret, y, private_key) != 0 || rsa_verify_secret(y, back, public_key) != 0 ||
      std::memcmp(secret, back, sizeof secret) != 0)
    return -1;
  return 0;
}

static int build_key_pair(uint32_t bits, rsa_public_key& pub, rsa_private_key& key) {
  const uint32_t half = bits / 16;
  big_number p, q, one, p1, q1, phi, e, g;
  wipe_on_exit wipe(p, q, p1, q1, phi);
  search_prime(half, p);
  do {
    search_prime(half, q);
  } while (bignum_compare_bounded(p, q) == 0);
  if (bignum_compare_bounded(p, q) < 0) std::swap(p, q);

  bignum_from_u32(1, one);
  bignum_subtract(p, one, p1);
  bignum_subtract(q, one, q1);
  if (bignum_multiply(p1, q1, phi) != 0) return -1;
  uint32_t exponent = PUBLIC_EXPONENT;
  for (;;) {
    bignum_from_u32(exponent, e);
    bignum_gcd(e, phi, g);
    if (bignum_compare_u32(g, 1) == 0) break;
    do {
      ++exponent;
    } while (!is_small_prime(exponent));
  }

  if (bignum_multiply(p, q, key.n) != 0 || bignum_mod_inverse(e, phi, key.d) != 0 ||
      bignum_mod(key.d, p1, key.dp) != 0 || bignum_mod(key.d, q1, key.dq) != 0 ||
      bignum_mod_inverse(q, p, key.qinv) != 0)
    return -1;
  bignum_copy(p, key.p);
  bignum_copy(q, key.q);
  bignum_copy(key.n, pub.modulus);
  pub.exponent = exponent;
  if (bignum_bit_length(key.n) != bits) return -1;
  return check_rsa_key_pair(pub, key);
}

int make_rsa_key_pair(uint32_t bits, rsa_public_key& public_key, rsa_private_key& private_key) {
  if (bits % 16 != 0 || bits < 1024 || bits > 8 * RSA_STORED_FIELD_SIZE) return -1;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (build_key_pair(bits, public_key, private_key) == 0) return 0;
  }
  return -1;
}

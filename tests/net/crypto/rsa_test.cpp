// RSA, the secret padding, stored keys and the prime search, checked
// against GMP (arithmetic, primality) and OpenSSL's SHA-512 (padding layout).
#include "net/crypto/rsa.h"

#include <gmp.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <random>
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

void from_mpz(const mpz& a, big_number& out) {
  size_t n = 0;
  mpz_export(out.digits, &n, -1, 1, 0, 0, a.v);
  out.count = uint32_t(n);
}

bool equal(const big_number& a, const mpz& b) {
  mpz x;
  to_mpz(a, x);
  return mpz_cmp(x.v, b.v) == 0;
}

struct key_pair {
  rsa_public_key pub;
  rsa_private_key priv;
};

// Key generation is the slow part: one pair of each size for the file.
const key_pair& key_of(uint32_t bits) {
  static key_pair k1024, k1536;
  static bool made1024 = false, made1536 = false;
  key_pair& k = bits == 1024 ? k1024 : k1536;
  bool& made = bits == 1024 ? made1024 : made1536;
  if (!made) {
    EXPECT_EQ(make_rsa_key_pair(bits, k.pub, k.priv), 0);
    made = true;
  }
  return k;
}

std::array<uint8_t, 32> random_secret(std::mt19937_64& rng) {
  std::array<uint8_t, 32> s;
  for (auto& b : s) b = uint8_t(rng());
  return s;
}

TEST(Rsa, GeneratedKeyOf1536BitsIsSound) {
  const key_pair& k = key_of(1536);
  const rsa_private_key& key = k.priv;
  EXPECT_EQ(bignum_bit_length(k.pub.modulus), 1536u);
  EXPECT_EQ(bignum_compare_bounded(k.pub.modulus, key.n), 0);
  EXPECT_TRUE(rsa_key_is_large_enough(k.pub));
  EXPECT_TRUE(rsa_private_key_is_valid(key));
  EXPECT_GE(k.pub.exponent, 65537u);

  mpz n, d, p, q, dp, dq, qinv, t, e, phi, p1, q1;
  to_mpz(key.n, n);
  to_mpz(key.d, d);
  to_mpz(key.p, p);
  to_mpz(key.q, q);
  to_mpz(key.dp, dp);
  to_mpz(key.dq, dq);
  to_mpz(key.qinv, qinv);
  EXPECT_EQ(key.p.count, 96u);
  EXPECT_EQ(key.q.count, 96u);
  EXPECT_EQ(key.p.digits[95] & 0xc0, 0xc0);
  EXPECT_EQ(key.q.digits[95] & 0xc0, 0xc0);
  EXPECT_GT(mpz_cmp(p.v, q.v), 0) << "p is the larger prime";
  EXPECT_GE(mpz_probab_prime_p(p.v, 40), 1);
  EXPECT_GE(mpz_probab_prime_p(q.v, 40), 1);
  mpz_mul(t.v, p.v, q.v);
  EXPECT_EQ(mpz_cmp(t.v, n.v), 0);
  mpz_sub_ui(p1.v, p.v, 1);
  mpz_sub_ui(q1.v, q.v, 1);
  mpz_mul(phi.v, p1.v, q1.v);
  mpz_set_ui(e.v, k.pub.exponent);
  mpz_mul(t.v, d.v, e.v);
  mpz_mod(t.v, t.v, phi.v);
  EXPECT_EQ(mpz_cmp_ui(t.v, 1), 0) << "d e = 1 mod phi";
  mpz_mod(t.v, d.v, p1.v);
  EXPECT_EQ(mpz_cmp(t.v, dp.v), 0);
  mpz_mod(t.v, d.v, q1.v);
  EXPECT_EQ(mpz_cmp(t.v, dq.v), 0);
  mpz_mul(t.v, q.v, qinv.v);
  mpz_mod(t.v, t.v, p.v);
  EXPECT_EQ(mpz_cmp_ui(t.v, 1), 0);
  EXPECT_EQ(check_rsa_key_pair(k.pub, key), 0);
}

TEST(Rsa, OperationsMatchGmp) {
  std::mt19937_64 rng(7);
  for (uint32_t bits : {1024u, 1536u}) {
    const key_pair& k = key_of(bits);
    mpz n, d, e, x, want;
    to_mpz(k.priv.n, n);
    to_mpz(k.priv.d, d);
    mpz_set_ui(e.v, k.pub.exponent);
    for (int i = 0; i < 20; ++i) {
      big_number in, out;
      uint32_t size = 1 + uint32_t(rng() % (k.priv.n.count - 1));
      std::vector<uint8_t> bytes(size);
      for (auto& b : bytes) b = uint8_t(rng());
      if (i == 0) bytes.assign(1, 0);  // zero
      if (i == 1) bytes.assign(1, 1);  // one
      bignum_from_bytes(bytes, in);
      to_mpz(in, x);
      ASSERT_EQ(rsa_public_operation(in, out, k.pub), 0);
      mpz_powm(want.v, x.v, e.v, n.v);
      EXPECT_TRUE(equal(out, want)) << bits << " public " << i;
      ASSERT_EQ(rsa_private_operation(in, out, k.priv), 0);
      mpz_powm(want.v, x.v, d.v, n.v);
      EXPECT_TRUE(equal(out, want)) << bits << " private " << i;
    }
    // n - 1 is the largest valid input.
    big_number top, out;
    mpz_sub_ui(x.v, n.v, 1);
    from_mpz(x, top);
    ASSERT_EQ(rsa_private_operation(top, out, k.priv), 0);
    mpz_powm(want.v, x.v, d.v, n.v);
    EXPECT_TRUE(equal(out, want));
  }
}

TEST(Rsa, RefusesBadInputsAndSmallKeys) {
  const key_pair& k = key_of(1024);
  big_number bad, out;
  bignum_from_u32(5, bad);
  bad.count = 3;  // zero top digits: not normalised
  bad.digits[1] = bad.digits[2] = 0;
  out.count = 7;
  EXPECT_EQ(rsa_public_operation(bad, out, k.pub), -1);
  EXPECT_EQ(out.count, 0u);
  out.count = 7;
  EXPECT_EQ(rsa_private_operation(bad, out, k.priv), -1);
  EXPECT_EQ(out.count, 0u);

  struct key_case {
    uint32_t modulus_bits;
    uint32_t exponent;
    bool large_enough;
  };
  const key_case cases[] = {
      {1024, 65537, true},  {1024, 3, true},     {1024, 2, false},  {1024, 1, false},
      {1023, 65537, false}, {2048, 65537, true}, {0, 65537, false},
  };
  for (const key_case& c : cases) {
    rsa_public_key key{};
    std::vector<uint8_t> bytes((c.modulus_bits + 7) / 8, 0x5b);
    if (!bytes.empty()) bytes.back() = uint8_t(1u << ((c.modulus_bits - 1) % 8));
    bignum_from_bytes(bytes, key.modulus);
    key.exponent = c.exponent;
    ASSERT_EQ(bignum_bit_length(key.modulus), c.modulus_bits);
    EXPECT_EQ(rsa_key_is_large_enough(key), c.large_enough) << c.modulus_bits << " " << c.exponent;
  }
  rsa_public_key small = k.pub;
  small.exponent = 1;
  big_number in;
  bignum_from_u32(12345, in);
  EXPECT_EQ(rsa_public_operation(in, out, small), -1);

  rsa_private_key weak = k.priv;
  weak.q.count = 63;  // below 512 bits
  EXPECT_FALSE(rsa_private_key_is_valid(weak));
  EXPECT_EQ(rsa_private_operation(in, out, weak), -1);
  weak = k.priv;
  weak.dq.digits[weak.dq.count++] = 0;
  EXPECT_FALSE(rsa_private_key_is_valid(weak));
}

// Unpads independently with OpenSSL's SHA-512 and checks the whole layout.
void expect_padding_layout(const big_number& padded, const big_number& modulus,
                           const std::array<uint8_t, 32>& secret) {
  uint32_t k = bignum_bit_length(modulus) / 8 - 1;
  EXPECT_EQ(padded.count, k) << "top byte of the block is never zero";
  EXPECT_LT(bignum_compare_bounded(padded, modulus), 0);
  std::vector<uint8_t> block(k);
  bignum_to_bytes_padded(padded, block);
  size_t body = k - 64;
  uint8_t digest[64], seed[64];
  SHA512(block.data(), body, digest);
  for (int i = 0; i < 64; ++i) seed[i] = block[body + i] ^ digest[i];
  SHA512(seed, 64, digest);
  for (size_t i = 0; i < body; ++i) block[i] ^= digest[i % 64];
  EXPECT_EQ(0, std::memcmp(block.data(), secret.data(), 32));
  for (size_t i = 32; i < body; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
}

TEST(Rsa, PaddingLayoutAndRoundTrip) {
  std::mt19937_64 rng(11);
  for (uint32_t bits : {1024u, 1536u}) {
    const key_pair& k = key_of(bits);
    for (int i = 0; i < 20; ++i) {
      auto secret = random_secret(rng);
      big_number padded;
      rsa_encode_secret(secret, k.pub.modulus, padded);
      expect_padding_layout(padded, k.pub.modulus, secret);
      std::array<uint8_t, 32> back{};
      rsa_decode_secret(padded, k.pub.modulus, back);
      EXPECT_EQ(back, secret);
    }
  }
  // A 2048-bit modulus gives blocks of 255 bytes.
  big_number m2048;
  std::vector<uint8_t> bytes(256, 0xff);
  bignum_from_bytes(bytes, m2048);
  auto secret = random_secret(rng);
  big_number padded;
  rsa_encode_secret(secret, m2048, padded);
  EXPECT_EQ(padded.count, 255u);
  expect_padding_layout(padded, m2048, secret);
}

TEST(Rsa, RandomSecretsAndSignaturesRoundTrip) {
  std::mt19937_64 rng(13);
  const key_pair& k = key_of(1536);
  for (int i = 0; i < 10; ++i) {
    auto secret = random_secret(rng);
    big_number c1, c2;
    ASSERT_EQ(rsa_make_random_secret(secret, c1, k.pub), 0);
    ASSERT_EQ(rsa_make_random_secret(secret, c2, k.pub), 0);
    EXPECT_NE(bignum_compare_bounded(c1, c2), 0) << "a fresh seed every time";
    std::array<uint8_t, 32> back{};
    ASSERT_EQ(rsa_recover_random_secret(c1, back, k.priv), 0);
    EXPECT_EQ(back, secret);
    ASSERT_EQ(rsa_recover_random_secret(c2, back, k.priv), 0);
    EXPECT_EQ(back, secret);

    big_number sig;
    ASSERT_EQ(rsa_sign_secret(secret, sig, k.priv), 0);
    ASSERT_EQ(rsa_verify_secret(sig, back, k.pub), 0);
    EXPECT_EQ(back, secret);
    // The other key yields meaningless bytes, not an error.
    ASSERT_EQ(rsa_verify_secret(sig, back, key_of(1024).pub), 0);
    EXPECT_NE(back, secret);
    sig.digits[0] ^= 1;
    ASSERT_EQ(rsa_verify_secret(sig, back, k.pub), 0);
    EXPECT_NE(back, secret);
  }
  // Failures zero the output.
  rsa_private_key bad = k.priv;
  bad.p.count = 10;
  big_number c;
  auto secret = random_secret(rng);
  ASSERT_EQ(rsa_make_random_secret(secret, c, k.pub), 0);
  std::array<uint8_t, 32> back;
  back.fill(0xaa);
  EXPECT_EQ(rsa_recover_random_secret(c, back, bad), -1);
  EXPECT_EQ(back, (std::array<uint8_t, 32>{}));
  EXPECT_EQ(rsa_sign_secret(secret, c, bad), -1);
  rsa_public_key weak = k.pub;
  weak.exponent = 2;
  back.fill(0xaa);
  EXPECT_EQ(rsa_verify_secret(c, back, weak), -1);
  EXPECT_EQ(back, (std::array<uint8_t, 32>{}));
  EXPECT_EQ(rsa_make_random_secret(secret, c, weak), -1);
}

TEST(Rsa, StoredFormsRoundTrip) {
  const key_pair& k = key_of(1536);
  std::vector<uint8_t> pub(RSA_STORED_PUBLIC_KEY_SIZE), priv(RSA_STORED_PRIVATE_KEY_SIZE);
  ASSERT_EQ(store_rsa_public_key(k.pub, pub), 0);
  // Layout: little-endian modulus zero-padded to 256 bytes, then the exponent.
  EXPECT_EQ(0, std::memcmp(pub.data(), k.pub.modulus.digits, k.pub.modulus.count));
  for (size_t i = k.pub.modulus.count; i < 256; ++i) EXPECT_EQ(pub[i], 0);
  uint32_t e = pub[256] | pub[257] << 8 | pub[258] << 16 | uint32_t(pub[259]) << 24;
  EXPECT_EQ(e, k.pub.exponent);

  ASSERT_EQ(store_rsa_private_key(k.pub, k.priv, priv), 0);
  EXPECT_EQ(0, std::memcmp(priv.data(), pub.data(), pub.size()));
  EXPECT_EQ(0, std::memcmp(priv.data() + 260, k.priv.d.digits, k.priv.d.count));
  EXPECT_EQ(0, std::memcmp(priv.data() + 260 + 5 * 256, k.priv.qinv.digits, k.priv.qinv.count));

  rsa_public_key pub2;
  rsa_private_key priv2;
  ASSERT_EQ(load_rsa_private_key(priv, pub2, priv2), 0);
  EXPECT_EQ(pub2.exponent, k.pub.exponent);
  EXPECT_EQ(bignum_compare_bounded(pub2.modulus, k.pub.modulus), 0);
  const big_number* a[] = {&priv2.n,  &priv2.d,  &priv2.p,   &priv2.q,
                           &priv2.dp, &priv2.dq, &priv2.qinv};
  const big_number* b[] = {&k.priv.n,  &k.priv.d,  &k.priv.p,   &k.priv.q,
                           &k.priv.dp, &k.priv.dq, &k.priv.qinv};
  for (int i = 0; i < 7; ++i) {
    EXPECT_TRUE(bignum_is_normalized(*a[i]));
    EXPECT_EQ(bignum_compare_bounded(*a[i], *b[i]), 0) << i;
  }
  EXPECT_EQ(check_rsa_key_pair(pub2, priv2), 0);
  ASSERT_EQ(load_rsa_public_key(pub, pub2), 0);
  EXPECT_EQ(bignum_compare_bounded(pub2.modulus, k.pub.modulus), 0);

  EXPECT_EQ(load_rsa_private_key(std::span(priv).first(1795), pub2, priv2), -1);
  EXPECT_EQ(load_rsa_public_key(std::span(pub).first(259), pub2), -1);
  std::vector<uint8_t> short_out(259);
  EXPECT_EQ(store_rsa_public_key(k.pub, short_out), -1);
  rsa_public_key huge = k.pub;
  huge.modulus.count = 257;
  huge.modulus.digits[256] = 1;
  EXPECT_EQ(store_rsa_public_key(huge, pub), -1) << "a modulus above 256 bytes does not fit";
}

TEST(RsaPrimes, TestsAgreeWithGmpOnRandomOddNumbers) {
  std::mt19937_64 rng(17);
  int primes = 0;
  for (int i = 0; i < 3000; ++i) {
    uint32_t bytes = 2 + uint32_t(rng() % 6);  // 2..7 bytes: primes are frequent
    std::vector<uint8_t> v(bytes);
    for (auto& b : v) b = uint8_t(rng());
    v[0] |= 1;
    v.back() |= 0x80;
    big_number n;
    bignum_from_bytes(v, n);
    mpz x;
    to_mpz(n, x);
    bool prime = mpz_probab_prime_p(x.v, 30) > 0;
    primes += prime;
    EXPECT_EQ(fails_miller_rabin_test(n), !prime) << mpz_get_ui(x.v);
    if (prime) {
      EXPECT_FALSE(fails_fermat_test(n)) << mpz_get_ui(x.v);
    }
  }
  EXPECT_GT(primes, 100);
}

// The prime search's combined test answers as the two tests do: on random
// odd numbers, on primes, on products of two primes and on strong
// pseudoprimes to many bases.
TEST(RsaPrimes, CombinedTestAnswersAsTheTwoTests) {
  std::mt19937_64 rng(23);
  std::vector<big_number> numbers;
  auto add_u64 = [&](uint64_t v) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(v >> (8 * i));
    big_number n;
    bignum_from_bytes(bytes, n);
    numbers.push_back(n);
  };
  auto add_mpz = [&](const mpz& x) {
    big_number n;
    from_mpz(x, n);
    numbers.push_back(n);
  };
  for (uint64_t v : {2047ull, 1373653ull, 25326001ull, 3215031751ull, 2152302898747ull,
                     3474749660383ull, 341550071728321ull, 3825123056546413051ull, 65537ull,
                     4294967291ull, 4294967297ull, 18446744073709551557ull})
    add_u64(v);
  {
    mpz x;  // strong pseudoprime to the prime bases up to 37
    mpz_set_str(x.v, "318665857834031151167461", 10);
    add_mpz(x);
  }
  for (int i = 0; i < 40; ++i) {
    mpz x, y;
    mpz_set_ui(x.v, rng());
    mpz_mul_2exp(x.v, x.v, 64 * (i % 3));
    mpz_add_ui(x.v, x.v, rng() | 1);
    mpz_nextprime(x.v, x.v);
    add_mpz(x);
    mpz_set_ui(y.v, 61 + rng() % 5000);
    mpz_nextprime(y.v, y.v);
    mpz_mul(y.v, y.v, x.v);
    add_mpz(y);  // a prime times a sieve-sized prime
    add_u64(rng() | 1);
  }
  int primes = 0;
  for (const big_number& n : numbers) {
    const bool both = fails_fermat_test(n) || fails_miller_rabin_test(n);
    primes += !both;
    mpz x;
    to_mpz(n, x);
    EXPECT_EQ(fails_fermat_or_miller_rabin_test(n), both) << mpz_get_str(nullptr, 10, x.v);
  }
  EXPECT_GE(primes, 40);
}

TEST(RsaPrimes, KnownNumbers) {
  struct prime_case {
    uint64_t value;
    bool prime;
    bool fermat_catches;  // for composites: does the Fermat screen alone reject it
  };
  const prime_case cases[] = {
      {3, true, false},          {5, true, false},
      {7, true, false},          {97, true, false},
      {101, true, false},        {257, true, false},
      {65537, true, false},      {4294967291, true, false},
      {9, false, true},          {15, false, true},
      {25, false, true},         {561, false, true},  // Carmichael, shares the factor 3 with a base
      {1729, false, true},                            // Carmichael 7 13 19
      {2047, false, true},                            // strong pseudoprime to base 2
      {3215031751, false, true},                      // strong pseudoprime to bases 2, 3, 5, 7
      {4294967297, false, true},                      // 641 x 6700417: 2^32 + 1
  };
  for (const prime_case& c : cases) {
    big_number n;
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(c.value >> (8 * i));
    bignum_from_bytes(bytes, n);
    EXPECT_EQ(fails_miller_rabin_test(n), !c.prime) << c.value;
    EXPECT_EQ(fails_fermat_test(n), c.fermat_catches) << c.value;
  }
  big_number even;
  bignum_from_u32(1 << 20, even);
  EXPECT_TRUE(fails_miller_rabin_test(even));
}

TEST(RsaPrimes, SmallPrimeHelpers) {
  mpz x;
  for (uint32_t v = 0; v < 3000; ++v) {
    mpz_set_ui(x.v, v);
    EXPECT_EQ(is_small_prime(v), mpz_probab_prime_p(x.v, 30) > 0) << v;
  }
  EXPECT_TRUE(is_small_prime(65537));
  EXPECT_FALSE(is_small_prime(65541));

  struct factor_case {
    uint32_t value;
    bool has;
  };
  const factor_case cases[] = {{3, true},        {59, true},      {61, false},
                               {61 * 67, false}, {59 * 61, true}, {3481, true},
                               {2, false},       {1, false},      {0, true}};
  for (const factor_case& c : cases) {
    big_number n;
    bignum_from_u32(c.value, n);
    EXPECT_EQ(has_small_prime_factor(n), c.has) << c.value;
  }
}

TEST(RsaPrimes, SearchAndCandidates) {
  for (uint32_t bytes : {2u, 3u, 8u, 64u, 96u}) {
    big_number c;
    make_prime_candidate(c, bytes);
    EXPECT_EQ(c.count, bytes);
    EXPECT_EQ(c.digits[0] & 1, 1);
    EXPECT_EQ(c.digits[bytes - 1] & 0xc0, 0xc0);

    big_number p;
    search_prime(bytes, p);
    EXPECT_EQ(p.count, bytes);
    EXPECT_EQ(p.digits[bytes - 1] & 0xc0, 0xc0);
    EXPECT_EQ(bignum_bit_length(p), 8 * bytes);
    mpz x;
    to_mpz(p, x);
    EXPECT_GE(mpz_probab_prime_p(x.v, 40), 1) << bytes;
  }
}

TEST(Rsa, KeyPairSizes) {
  rsa_public_key pub;
  rsa_private_key priv;
  EXPECT_EQ(make_rsa_key_pair(1000, pub, priv), -1);
  EXPECT_EQ(make_rsa_key_pair(1008, pub, priv), -1);
  EXPECT_EQ(make_rsa_key_pair(4096, pub, priv), -1) << "does not fit the stored form";
}

}  // namespace

// RSA on the big numbers, with the system's own padding of a 32-byte
// secret (SHA-512 mask and digest around a random seed), the stored key
// forms, and the prime search behind key generation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "net/crypto/bignum.h"

struct rsa_public_key {
  big_number modulus;
  uint32_t exponent;
};

// p is the larger prime; dp = d mod (p - 1), dq = d mod (q - 1), qinv = q^-1 mod p.
struct rsa_private_key {
  big_number n, d, p, q, dp, dq, qinv;
};

inline constexpr size_t RSA_SECRET_SIZE = 32;
inline constexpr size_t RSA_STORED_FIELD_SIZE = 256;
// 256-byte little-endian modulus, u32 public exponent.
inline constexpr size_t RSA_STORED_PUBLIC_KEY_SIZE = RSA_STORED_FIELD_SIZE + 4;
// The public form, then 256 bytes each of d, p, q, dp, dq, qinv.
inline constexpr size_t RSA_STORED_PRIVATE_KEY_SIZE =
    RSA_STORED_PUBLIC_KEY_SIZE + 6 * RSA_STORED_FIELD_SIZE;
static_assert(RSA_STORED_PUBLIC_KEY_SIZE == 260);
static_assert(RSA_STORED_PRIVATE_KEY_SIZE == 1796);

using rsa_secret = std::span<const uint8_t, RSA_SECRET_SIZE>;
using rsa_secret_out = std::span<uint8_t, RSA_SECRET_SIZE>;

// Exponent at least 3, modulus normalised and of at least 1024 bits.
bool rsa_key_is_large_enough(const rsa_public_key& key);
// All seven numbers normalised, n of at least 1024 bits, p and q of at least 512.
bool rsa_private_key_is_valid(const rsa_private_key& key);

// output = input^e mod n. -1 (output zero) for a non-normalised input or a
// key that is not large enough.
int rsa_public_operation(const big_number& input, big_number& output, const rsa_public_key& key);
// output = input^d mod n by the Chinese remainder theorem. -1 (output zero)
// for a non-normalised input, an invalid key or a failed step.
int rsa_private_operation(const big_number& input, big_number& output, const rsa_private_key& key);

// The padded number carrying a secret, for a modulus of at least 776 bits
// (less is a programming error); a fresh random seed every call.
void rsa_encode_secret(rsa_secret secret, const big_number& modulus, big_number& out);
// The 32 bytes a padded number carries; never fails (a wrong key or a
// forged number gives meaningless bytes, which callers' comparisons reject).
void rsa_decode_secret(const big_number& number, const big_number& modulus, rsa_secret_out out);

// Encode, then public operation. 0 or -1.
int rsa_make_random_secret(rsa_secret secret, big_number& out, const rsa_public_key& key);
// Private operation, then decode. 0, or -1 with the output zeroed.
int rsa_recover_random_secret(const big_number& number, rsa_secret_out out,
                              const rsa_private_key& key);
// Encode, then private operation. 0 or -1.
int rsa_sign_secret(rsa_secret secret, big_number& out, const rsa_private_key& key);
// Public operation, then decode. 0, or -1 with the output zeroed.
int rsa_verify_secret(const big_number& number, rsa_secret_out out, const rsa_public_key& key);

// Stored forms. The writers return -1 when a number does not fit its
// 256-byte field; the readers -1 when the input is not of the form's size.
int store_rsa_public_key(const rsa_public_key& key, std::span<uint8_t> out);
int load_rsa_public_key(std::span<const uint8_t> stored, rsa_public_key& key);
int store_rsa_private_key(const rsa_public_key& public_key, const rsa_private_key& private_key,
                          std::span<uint8_t> out);
int load_rsa_private_key(std::span<const uint8_t> stored, rsa_public_key& public_key,
                         rsa_private_key& private_key);

// Prime search: a probable prime of exactly `bytes` bytes (2..512) with its
// top two bits set, from fresh random candidates.
void search_prime(uint32_t bytes, big_number& out);
// Random bytes with bit 0 and the two top bits set.
void make_prime_candidate(big_number& out, uint32_t bytes);
// True when one of the odd primes 3 .. 59 divides the candidate.
bool has_small_prime_factor(const big_number& candidate);
// True when b^(n-1) mod n is not 1 for one of the odd primes 3 .. 547.
bool fails_fermat_test(const big_number& candidate);
// True when one of the bases 2 .. 99 proves the odd candidate composite.
bool fails_miller_rabin_test(const big_number& candidate);
bool is_small_prime(uint32_t value);
// fails_fermat_test || fails_miller_rabin_test, the same answer with about
// half the exponentiations: what the prime search runs.
bool fails_fermat_or_miller_rabin_test(const big_number& candidate);

// A key pair of `bits` bits (a multiple of 16, 1024..4096) from two primes
// of half the size each, public exponent 65537 (or the next prime above it
// coprime to (p-1)(q-1)), kept only when every round trip matches.
int make_rsa_key_pair(uint32_t bits, rsa_public_key& public_key, rsa_private_key& private_key);
// The round trips of key generation: public/private operation,
// random-secret encryption and signing. 0 when all agree, else -1.
int check_rsa_key_pair(const rsa_public_key& public_key, const rsa_private_key& private_key);

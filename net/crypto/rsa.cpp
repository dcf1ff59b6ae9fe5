// RSA operations, the padding of 32-byte secrets, and the stored key forms.
#include "net/crypto/rsa.h"

#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "net/crypto/random_source.h"
#include "net/crypto/sha2.h"
#include "net/crypto/wipe.h"

namespace {

constexpr size_t SEED_SIZE = 64;
constexpr uint32_t MIN_PAD_BYTES = 96;

// Padded block length k: one byte short of the modulus, so every block is
// below it.
uint32_t padded_size(const big_number& modulus) {
  uint32_t bits = bignum_bit_length(modulus);
  if (bits / 8 < MIN_PAD_BYTES + 1) fatal_check_failed("rsa padding: modulus too short");
  uint32_t k = bits / 8 - 1;
  if (k > BIGNUM_MAX_BYTES) fatal_check_failed("rsa padding: modulus too long");
  return k;
}

void xor_repeated(uint8_t* data, size_t size, const uint8_t mask[64]) {
  for (size_t i = 0; i < size; ++i) data[i] ^= mask[i % 64];
}

bool all_normalized(const rsa_private_key& key) {
  for (const big_number* n : {&key.n, &key.d, &key.p, &key.q, &key.dp, &key.dq, &key.qinv}) {
    if (!bignum_is_normalized(*n)) return false;
  }
  return true;
}

int store_field(const big_number& n, uint8_t* field) {
  if (!bignum_is_normalized(n) || n.count > RSA_STORED_FIELD_SIZE) return -1;
  bignum_to_bytes_padded(n, std::span<uint8_t>(field, RSA_STORED_FIELD_SIZE));
  return 0;
}

void load_field(const uint8_t* field, big_number& n) {
  bignum_from_bytes(std::span<const uint8_t>(field, RSA_STORED_FIELD_SIZE), n);
}

}  // namespace

bool rsa_key_is_large_enough(const rsa_public_key& key) {
  return key.exponent >= 3 && bignum_is_normalized(key.modulus) &&
         bignum_bit_length(key.modulus) >= 1024;
}

bool rsa_private_key_is_valid(const rsa_private_key& key) {
  return all_normalized(key) && bignum_bit_length(key.n) >= 1024 &&
         bignum_bit_length(key.p) >= 512 && bignum_bit_length(key.q) >= 512;
}

int rsa_public_operation(const big_number& input, big_number& output, const rsa_public_key& key) {
  if (!bignum_is_normalized(input) || !rsa_key_is_large_enough(key)) {
    output.count = 0;
    return -1;
  }
  big_number e;
  bignum_from_u32(key.exponent, e);
  return bignum_mod_exp(input, e, key.modulus, output);
}

int rsa_private_operation(const big_number& input, big_number& output, const rsa_private_key& key) {
  if (!bignum_is_normalized(input) || !rsa_private_key_is_valid(key)) {
    output.count = 0;
    return -1;
  }
  big_number m1, m2, h, t;
  wipe_on_exit wipe(m1, m2, h, t);
  if (bignum_mod_exp(input, key.dp, key.p, m1) != 0 ||
      bignum_mod_exp(input, key.dq, key.q, m2) != 0) {
    output.count = 0;
    return -1;
  }
  bignum_copy(m1, h);
  if (bignum_compare_bounded(m1, m2) < 0 && bignum_add(h, key.p, h) != 0) {
    output.count = 0;
    return -1;
  }
  if (bignum_subtract(h, m2, t) != 0 || bignum_mod_multiply(t, key.qinv, key.p, h) != 0 ||
      bignum_multiply(h, key.q, t) != 0 || bignum_add(m2, t, output) != 0) {
    output.count = 0;
    return -1;
  }
  return 0;
}

void rsa_encode_secret(rsa_secret secret, const big_number& modulus, big_number& out) {
  const uint32_t k = padded_size(modulus);
  const size_t body = k - SEED_SIZE;  // bytes 0 .. k - 65
  uint8_t block[BIGNUM_MAX_BYTES];
  uint8_t seed[SEED_SIZE], digest[64];
  wipe_on_exit wipe(block, seed, digest);
  for (;;) {
    std::memset(block, 0, k);
    std::memcpy(block, secret.data(), RSA_SECRET_SIZE);
    crypto_random_bytes(seed, sizeof seed);
    sha512_digest(std::span<const uint8_t>(seed, SEED_SIZE), digest);
    xor_repeated(block, body, digest);
    sha512_digest(std::span<const uint8_t>(block, body), digest);
    for (size_t i = 0; i < SEED_SIZE; ++i) block[body + i] = digest[i] ^ seed[i];
    if (block[k - 1] == 0) continue;
    bignum_from_bytes(std::span<const uint8_t>(block, k), out);
    if (bignum_compare_bounded(out, modulus) < 0) return;
  }
}

void rsa_decode_secret(const big_number& number, const big_number& modulus, rsa_secret_out out) {
  const uint32_t k = padded_size(modulus);
  const size_t body = k - SEED_SIZE;
  uint8_t block[BIGNUM_MAX_BYTES];
  uint8_t seed[SEED_SIZE], digest[64];
  wipe_on_exit wipe(block, seed, digest);
  bignum_to_bytes_padded(number, std::span<uint8_t>(block, k));
  sha512_digest(std::span<const uint8_t>(block, body), digest);
  for (size_t i = 0; i < SEED_SIZE; ++i) seed[i] = block[body + i] ^ digest[i];
  sha512_digest(std::span<const uint8_t>(seed, SEED_SIZE), digest);
  for (size_t i = 0; i < RSA_SECRET_SIZE; ++i) out[i] = block[i] ^ digest[i];
}

int rsa_make_random_secret(rsa_secret secret, big_number& out, const rsa_public_key& key) {
  if (!rsa_key_is_large_enough(key)) {
    out.count = 0;
    return -1;
  }
  big_number padded;
  wipe_on_exit wipe(padded);
  rsa_encode_secret(secret, key.modulus, padded);
  return rsa_public_operation(padded, out, key) == 0 ? 0 : -1;
}

int rsa_recover_random_secret(const big_number& number, rsa_secret_out out,
                              const rsa_private_key& key) {
  big_number padded;
  wipe_on_exit wipe(padded);
  if (rsa_private_operation(number, padded, key) != 0) {
    std::memset(out.data(), 0, out.size());
    return -1;
  }
  rsa_decode_secret(padded, key.n, out);
  return 0;
}

int rsa_sign_secret(rsa_secret secret, big_number& out, const rsa_private_key& key) {
  if (!rsa_private_key_is_valid(key)) {
    out.count = 0;
    return -1;
  }
  big_number padded;
  wipe_on_exit wipe(padded);
  rsa_encode_secret(secret, key.n, padded);
  return rsa_private_operation(padded, out, key) == 0 ? 0 : -1;
}

int rsa_verify_secret(const big_number& number, rsa_secret_out out, const rsa_public_key& key) {
  big_number padded;
  if (rsa_public_operation(number, padded, key) != 0) {
    std::memset(out.data(), 0, out.size());
    return -1;
  }
  rsa_decode_secret(padded, key.modulus, out);
  return 0;
}

int store_rsa_public_key(const rsa_public_key& key, std::span<uint8_t> out) {
  if (out.size() != RSA_STORED_PUBLIC_KEY_SIZE) return -1;
  if (store_field(key.modulus, out.data()) != 0) return -1;
  store_u32(out.data() + RSA_STORED_FIELD_SIZE, key.exponent);
  return 0;
}

int load_rsa_public_key(std::span<const uint8_t> stored, rsa_public_key& key) {
  if (stored.size() != RSA_STORED_PUBLIC_KEY_SIZE) return -1;
  load_field(stored.data(), key.modulus);
  key.exponent = load_u32(stored.data() + RSA_STORED_FIELD_SIZE);
  return 0;
}

int store_rsa_private_key(const rsa_public_key& public_key, const rsa_private_key& private_key,
                          std::span<uint8_t> out) {
  if (out.size() != RSA_STORED_PRIVATE_KEY_SIZE) return -1;
  if (store_rsa_public_key(public_key, out.first(RSA_STORED_PUBLIC_KEY_SIZE)) != 0) return -1;
  uint8_t* field = out.data() + RSA_STORED_PUBLIC_KEY_SIZE;
  for (const big_number* n : {&private_key.d, &private_key.p, &private_key.q, &private_key.dp,
                              &private_key.dq, &private_key.qinv}) {
    if (store_field(*n, field) != 0) return -1;
    field += RSA_STORED_FIELD_SIZE;
  }
  return 0;
}

int load_rsa_private_key(std::span<const uint8_t> stored, rsa_public_key& public_key,
                         rsa_private_key& private_key) {
  if (stored.size() != RSA_STORED_PRIVATE_KEY_SIZE) return -1;
  load_rsa_public_key(stored.first(RSA_STORED_PUBLIC_KEY_SIZE), public_key);
  bignum_copy(public_key.modulus, private_key.n);
  const uint8_t* field = stored.data() + RSA_STORED_PUBLIC_KEY_SIZE;
  for (big_number* n : {&private_key.d, &private_key.p, &private_key.q, &private_key.dp,
                        &private_key.dq, &private_key.qinv}) {
    load_field(field, *n);
    field += RSA_STORED_FIELD_SIZE;
  }
  return 0;
}

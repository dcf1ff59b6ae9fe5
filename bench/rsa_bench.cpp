// The 1536-bit RSA operations (the login's key size) beside OpenSSL's, on
// the same key and the same input.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "interleaved_rounds.h"
#include "net/crypto/rsa.h"

namespace {

struct shared_key {
  rsa_public_key pub;
  rsa_private_key priv;
  RSA* openssl = nullptr;
  big_number input;
  std::vector<uint8_t> input_be;  // OpenSSL's big-endian form, padded to the modulus size
};

BIGNUM* to_bn(const big_number& a) {
  std::vector<uint8_t> le(a.digits, a.digits + a.count);
  return BN_lebin2bn(le.data(), int(le.size()), nullptr);
}

const shared_key& key() {
  static shared_key k = [] {
    shared_key s;
    if (make_rsa_key_pair(1536, s.pub, s.priv) != 0) std::abort();
    s.openssl = RSA_new();
    BIGNUM* e = BN_new();
    BN_set_word(e, s.pub.exponent);
    RSA_set0_key(s.openssl, to_bn(s.priv.n), e, to_bn(s.priv.d));
    RSA_set0_factors(s.openssl, to_bn(s.priv.p), to_bn(s.priv.q));
    RSA_set0_crt_params(s.openssl, to_bn(s.priv.dp), to_bn(s.priv.dq), to_bn(s.priv.qinv));
    uint8_t secret[32] = {1, 2, 3};
    rsa_encode_secret(secret, s.pub.modulus, s.input);
    s.input_be.assign(192, 0);
    for (uint32_t i = 0; i < s.input.count; ++i) s.input_be[191 - i] = s.input.digits[i];

    // Both sides must compute the same number before we time them.
    big_number ours;
    uint8_t theirs[192];
    if (rsa_private_operation(s.input, ours, s.priv) != 0 ||
        RSA_private_decrypt(192, s.input_be.data(), theirs, s.openssl, RSA_NO_PADDING) != 192)
      std::abort();
    for (uint32_t i = 0; i < 192; ++i) {
      uint8_t mine = i < ours.count ? ours.digits[i] : 0;
      if (mine != theirs[191 - i]) {
        std::fputs("rsa bench: results differ\n", stderr);
        std::abort();
      }
    }
    return s;
  }();
  return k;
}

void BM_rsa1536_private_kerova(benchmark::State& state) {
  const shared_key& k = key();
  big_number out;
  for (auto _ : state) {
    rsa_private_operation(k.input, out, k.priv);
    benchmark::DoNotOptimize(out.digits[0]);
  }
}
BENCHMARK(BM_rsa1536_private_kerova);

void BM_rsa1536_private_openssl(benchmark::State& state) {
  const shared_key& k = key();
  uint8_t out[192];
  for (auto _ : state) {
    RSA_private_decrypt(192, k.input_be.data(), out, k.openssl, RSA_NO_PADDING);
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_rsa1536_private_openssl);

void BM_rsa1536_public_kerova(benchmark::State& state) {
  const shared_key& k = key();
  big_number out;
  for (auto _ : state) {
    rsa_public_operation(k.input, out, k.pub);
    benchmark::DoNotOptimize(out.digits[0]);
  }
}
BENCHMARK(BM_rsa1536_public_kerova);

void BM_rsa1536_public_openssl(benchmark::State& state) {
  const shared_key& k = key();
  uint8_t out[192];
  for (auto _ : state) {
    RSA_public_encrypt(192, k.input_be.data(), out, k.openssl, RSA_NO_PADDING);
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_rsa1536_public_openssl);

}  // namespace

namespace {

// Key-pair generation at the client's key size (prime search, key
// arithmetic and our round-trip checks) beside OpenSSL's RSA key generation.
// Both draw random primes, so the time per pair varies: run many.
void BM_rsa1536_key_pair_kerova(benchmark::State& state) {
  rsa_public_key pub;
  rsa_private_key priv;
  for (auto _ : state) {
    if (make_rsa_key_pair(1536, pub, priv) != 0) state.SkipWithError("key generation failed");
    benchmark::DoNotOptimize(pub.modulus.digits[0]);
  }
}
BENCHMARK(BM_rsa1536_key_pair_kerova)->Unit(benchmark::kMillisecond)->MinTime(5.0);

void BM_rsa1536_key_pair_openssl(benchmark::State& state) {
  for (auto _ : state) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 1536);
    EVP_PKEY* pair = nullptr;
    if (EVP_PKEY_keygen(ctx, &pair) != 1) state.SkipWithError("key generation failed");
    benchmark::DoNotOptimize(pair);
    EVP_PKEY_free(pair);
    EVP_PKEY_CTX_free(ctx);
  }
}
BENCHMARK(BM_rsa1536_key_pair_openssl)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace

// The same operations in interleaved rounds (see interleaved_rounds.h): on a
// loaded machine the ratio counters are the figures to read.
namespace {

template <class Op>
double time_ops(int count, Op op) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) op();
  return seconds_since(start);
}

void private_interleaved(benchmark::State& state, bool portable) {
  const shared_key& k = key();
  big_number out;
  uint8_t theirs[192];
  const bool was = bignum_force_portable(portable);
  run_interleaved(
      state,
      [&] {
        return time_ops(20, [&] {
          rsa_private_operation(k.input, out, k.priv);
          benchmark::DoNotOptimize(out.digits[0]);
        });
      },
      [&] {
        return time_ops(20, [&] {
          RSA_private_decrypt(192, k.input_be.data(), theirs, k.openssl, RSA_NO_PADDING);
          benchmark::DoNotOptimize(theirs[0]);
        });
      });
  bignum_force_portable(was);
}

void BM_rsa1536_private_interleaved(benchmark::State& state) { private_interleaved(state, false); }
BENCHMARK(BM_rsa1536_private_interleaved)->Iterations(41)->Unit(benchmark::kMillisecond);

void BM_rsa1536_private_portable_interleaved(benchmark::State& state) {
  private_interleaved(state, true);
}
BENCHMARK(BM_rsa1536_private_portable_interleaved)->Iterations(21)->Unit(benchmark::kMillisecond);

void BM_rsa1536_public_interleaved(benchmark::State& state) {
  const shared_key& k = key();
  big_number out;
  uint8_t theirs[192];
  run_interleaved(
      state,
      [&] {
        return time_ops(200, [&] {
          rsa_public_operation(k.input, out, k.pub);
          benchmark::DoNotOptimize(out.digits[0]);
        });
      },
      [&] {
        return time_ops(200, [&] {
          RSA_public_encrypt(192, k.input_be.data(), theirs, k.openssl, RSA_NO_PADDING);
          benchmark::DoNotOptimize(theirs[0]);
        });
      });
}
BENCHMARK(BM_rsa1536_public_interleaved)->Iterations(41)->Unit(benchmark::kMillisecond);

// A round is four key pairs on each side: single pairs vary too much.
void BM_rsa1536_key_pair_interleaved(benchmark::State& state) {
  rsa_public_key pub;
  rsa_private_key priv;
  run_interleaved(
      state,
      [&] {
        return time_ops(4, [&] {
          if (make_rsa_key_pair(1536, pub, priv) != 0) std::abort();
        });
      },
      [&] {
        return time_ops(4, [&] {
          EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
          EVP_PKEY_keygen_init(ctx);
          EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 1536);
          EVP_PKEY* pair = nullptr;
          if (EVP_PKEY_keygen(ctx, &pair) != 1) std::abort();
          EVP_PKEY_free(pair);
          EVP_PKEY_CTX_free(ctx);
        });
      });
}
BENCHMARK(BM_rsa1536_key_pair_interleaved)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

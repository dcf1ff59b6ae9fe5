// The user's key pair: our 1536-bit generation (with its round-trip check
// and the KEYS record) beside OpenSSL's RSA key generation of the same size.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <vector>

#include "client/session/key_pair.h"

static void BM_user_key_1536_kerova(benchmark::State& state) {
  std::vector<uint8_t> d(key_record_data_size);
  for (auto _ : state) {
    int rc = make_key_record(key_record_data(d.data(), key_record_data_size));
    benchmark::DoNotOptimize(rc);
  }
}
BENCHMARK(BM_user_key_1536_kerova)->Unit(benchmark::kMillisecond)->MinTime(5.0);

static void BM_user_key_1536_openssl(benchmark::State& state) {
  for (auto _ : state) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 1536);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen(ctx, &key);
    benchmark::DoNotOptimize(key);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
  }
}
BENCHMARK(BM_user_key_1536_openssl)->Unit(benchmark::kMillisecond)->MinTime(5.0);

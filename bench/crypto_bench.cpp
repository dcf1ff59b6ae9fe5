// Our digests, checksums and AES beside OpenSSL and zlib, in one run.
// Names read "<what>/<who>/<bytes>"; compare bytes_per_second.
#include "core/checksums.h"
#include "net/crypto/aes.h"
#include "net/crypto/scrambler.h"
#include "net/crypto/sha2.h"
#include "interleaved_rounds.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/aes.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

namespace {

const std::vector<uint8_t>& input() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(1 << 20);
    std::mt19937_64 rng(42);
    for (auto& b : v) b = uint8_t(rng());
    return v;
  }();
  return data;
}

const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void sizes(benchmark::internal::Benchmark* b) { b->Arg(64)->Arg(4096)->Arg(1 << 20); }

template <typename Run>
void run_sized(benchmark::State& state, Run run) {
  const size_t n = size_t(state.range(0));
  const uint8_t* data = input().data();
  for (auto _ : state) run(data, n);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// Restores the automatic choice when a portable benchmark ends.
struct portable_scope {
  bool sha, aes, sums;
  portable_scope()
      : sha(sha2_force_portable(true)),
        aes(aes_force_portable(true)),
        sums(checksums_force_portable(true)) {}
  ~portable_scope() {
    sha2_force_portable(sha);
    aes_force_portable(aes);
    checksums_force_portable(sums);
  }
};

// ---- AES-128 ----

void aes_block_ours(benchmark::State& state) {
  aes_key_schedule schedule;
  aes_expand_key(key, schedule);
  uint8_t block[16] = {};
  for (auto _ : state) {
    aes_encrypt(block, block, schedule, schedule.round_count);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 16);
}

void aes_block_ours_portable(benchmark::State& state) {
  portable_scope scope;
  aes_block_ours(state);
}

void aes_block_openssl(benchmark::State& state) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  uint8_t block[16] = {};
  int size = 0;
  for (auto _ : state) {
    EVP_EncryptUpdate(ctx, block, &size, block, 16);
    benchmark::DoNotOptimize(block);
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * 16);
}

// Key expansion plus one block, as the scrambler does per piece.
void aes_keyed_block_ours(benchmark::State& state) {
  uint8_t block[16] = {};
  for (auto _ : state) {
    aes_encrypt_block(block, block, block);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 16);
}

void aes_keyed_block_ours_portable(benchmark::State& state) {
  portable_scope scope;
  aes_keyed_block_ours(state);
}

void aes_keyed_block_openssl_evp(benchmark::State& state) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  uint8_t block[16] = {};
  int size = 0;
  for (auto _ : state) {
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, block, nullptr);
    EVP_EncryptUpdate(ctx, block, &size, block, 16);
    benchmark::DoNotOptimize(block);
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * 16);
}

void aes_keyed_block_openssl_low(benchmark::State& state) {
  uint8_t block[16] = {};
  AES_KEY k;
  for (auto _ : state) {
    AES_set_encrypt_key(block, 128, &k);
    AES_encrypt(block, block, &k);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 16);
}

// Output feedback key stream over a buffer (the job body cipher).
void aes_ofb_ours(benchmark::State& state) {
  std::vector<uint8_t> out(size_t(state.range(0)));
  aes_key_schedule schedule;
  aes_expand_key(key, schedule);
  run_sized(state, [&](const uint8_t* data, size_t n) {
    uint8_t stream[16] = {};
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      aes_encrypt(stream, stream, schedule, schedule.round_count);
      for (int j = 0; j < 16; ++j) out[i + j] = data[i + j] ^ stream[j];
    }
    benchmark::DoNotOptimize(out.data());
  });
}

void aes_ofb_openssl(benchmark::State& state) {
  std::vector<uint8_t> out(size_t(state.range(0)));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const uint8_t iv[16] = {};
  run_sized(state, [&](const uint8_t* data, size_t n) {
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ofb(), nullptr, key, iv);
    int size = 0;
    EVP_EncryptUpdate(ctx, out.data(), &size, data, int(n));
    benchmark::DoNotOptimize(out.data());
  });
  EVP_CIPHER_CTX_free(ctx);
}

void scramble_ours(benchmark::State& state) {
  uint8_t block[512];
  std::memcpy(block, input().data(), 512);
  uint64_t number = 0;
  for (auto _ : state) {
    scramble_block(number++, block);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 512);
}

void scramble_ours_portable(benchmark::State& state) {
  portable_scope scope;
  scramble_ours(state);
}

// ---- Digests ----

void sha256_ours(benchmark::State& state) {
  run_sized(state, [](const uint8_t* data, size_t n) {
    sha256_context c;
    sha256_init(c);
    sha256_update(c, {data, n});
    uint8_t d[32];
    sha256_final(c, d);
    benchmark::DoNotOptimize(d);
  });
}

void sha256_ours_portable(benchmark::State& state) {
  portable_scope scope;
  sha256_ours(state);
}

void sha256_openssl(benchmark::State& state) {
  run_sized(state, [](const uint8_t* data, size_t n) {
    SHA256_CTX c;
    SHA256_Init(&c);
    SHA256_Update(&c, data, n);
    uint8_t d[32];
    SHA256_Final(d, &c);
    benchmark::DoNotOptimize(d);
  });
}

void sha512_ours(benchmark::State& state) {
  run_sized(state, [](const uint8_t* data, size_t n) {
    uint8_t d[64];
    sha512_digest({data, n}, d);
    benchmark::DoNotOptimize(d);
  });
}

void sha512_ours_portable(benchmark::State& state) {
  portable_scope scope;
  sha512_ours(state);
}

void sha512_openssl(benchmark::State& state) {
  run_sized(state, [](const uint8_t* data, size_t n) {
    SHA512_CTX c;
    SHA512_Init(&c);
    SHA512_Update(&c, data, n);
    uint8_t d[64];
    SHA512_Final(d, &c);
    benchmark::DoNotOptimize(d);
  });
}

void md5_ours(benchmark::State& state) {
  run_sized(state, [](const uint8_t* data, size_t n) {
    md5_context c;
    md5_init(c);
    md5_update(c, {data, n});
    uint8_t d[16];
    md5_final(c, d);
    benchmark::DoNotOptimize(d);
  });
}

void md5_openssl(benchmark::State& state) {
  run_sized(state, [](const uint8_t* data, size_t n) {
    MD5_CTX c;
    MD5_Init(&c);
    MD5_Update(&c, data, n);
    uint8_t d[16];
    MD5_Final(d, &c);
    benchmark::DoNotOptimize(d);
  });
}

// ---- Checksums ----

void crc32_ours(benchmark::State& state) {
  run_sized(state, [](const uint8_t* data, size_t n) {
    uint32_t crc = 0;
    crc32_update(crc, {data, n});
    benchmark::DoNotOptimize(crc);
  });
}

void crc32_ours_portable(benchmark::State& state) {
  portable_scope scope;
  crc32_ours(state);
}

void crc32_zlib(benchmark::State& state) {
  run_sized(state, [](const uint8_t* data, size_t n) {
    uLong crc = crc32_z(0, data, n);
    benchmark::DoNotOptimize(crc);
  });
}

void adler32_ours(benchmark::State& state) {
  run_sized(state, [](const uint8_t* data, size_t n) {
    uint32_t adler = 1;
    adler32_update(adler, {data, n});
    benchmark::DoNotOptimize(adler);
  });
}

void adler32_ours_portable(benchmark::State& state) {
  portable_scope scope;
  adler32_ours(state);
}

void adler32_zlib(benchmark::State& state) {
  run_sized(state, [](const uint8_t* data, size_t n) {
    uLong adler = adler32_z(1, data, n);
    benchmark::DoNotOptimize(adler);
  });
}

// Digests in interleaved rounds (interleaved_rounds.h): ours and OpenSSL's
// meet the same machine; read the ratio counters on a loaded one.
template <class Run>
double time_calls(int count, Run run) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) run();
  return seconds_since(start);
}

void digest_interleaved(benchmark::State& state, bool sha512) {
  const size_t n = size_t(state.range(0));
  const int calls = int(std::max<size_t>(1, (4u << 20) / (n + 64)));
  const uint8_t* data = input().data();
  uint8_t d[64];
  run_interleaved(
      state,
      [&] {
        return time_calls(calls, [&] {
          if (sha512) {
            sha512_digest({data, n}, d);
          } else {
            sha256_context c;
            sha256_init(c);
            sha256_update(c, {data, n});
            sha256_final(c, d);
          }
          benchmark::DoNotOptimize(d);
        });
      },
      [&] {
        return time_calls(calls, [&] {
          if (sha512) {
            SHA512_CTX c;
            SHA512_Init(&c);
            SHA512_Update(&c, data, n);
            SHA512_Final(d, &c);
          } else {
            SHA256_CTX c;
            SHA256_Init(&c);
            SHA256_Update(&c, data, n);
            SHA256_Final(d, &c);
          }
          benchmark::DoNotOptimize(d);
        });
      });
}

void sha256_interleaved(benchmark::State& state) { digest_interleaved(state, false); }
void sha512_interleaved(benchmark::State& state) { digest_interleaved(state, true); }

}  // namespace

BENCHMARK(sha256_interleaved)->Name("sha256_interleaved/ours_vs_openssl")->Apply(sizes)->Iterations(31)->Unit(benchmark::kMillisecond);
BENCHMARK(sha512_interleaved)->Name("sha512_interleaved/ours_vs_openssl")->Apply(sizes)->Iterations(31)->Unit(benchmark::kMillisecond);
BENCHMARK(aes_block_ours)->Name("aes128_block/ours");
BENCHMARK(aes_block_ours_portable)->Name("aes128_block/ours_portable");
BENCHMARK(aes_block_openssl)->Name("aes128_block/openssl_evp");
BENCHMARK(aes_keyed_block_ours)->Name("aes128_key_and_block/ours");
BENCHMARK(aes_keyed_block_ours_portable)->Name("aes128_key_and_block/ours_portable");
BENCHMARK(aes_keyed_block_openssl_evp)->Name("aes128_key_and_block/openssl_evp");
BENCHMARK(aes_keyed_block_openssl_low)->Name("aes128_key_and_block/openssl_aes_key");
BENCHMARK(aes_ofb_ours)->Name("aes128_ofb/ours")->Apply(sizes);
BENCHMARK(aes_ofb_openssl)->Name("aes128_ofb/openssl_evp")->Apply(sizes);
BENCHMARK(scramble_ours)->Name("scramble_block/ours");
BENCHMARK(scramble_ours_portable)->Name("scramble_block/ours_portable");
BENCHMARK(sha256_ours)->Name("sha256/ours")->Apply(sizes);
BENCHMARK(sha256_ours_portable)->Name("sha256/ours_portable")->Apply(sizes);
BENCHMARK(sha256_openssl)->Name("sha256/openssl")->Apply(sizes);
BENCHMARK(sha512_ours)->Name("sha512/ours")->Apply(sizes);
BENCHMARK(sha512_ours_portable)->Name("sha512/ours_portable")->Apply(sizes);
BENCHMARK(sha512_openssl)->Name("sha512/openssl")->Apply(sizes);
BENCHMARK(md5_ours)->Name("md5/ours")->Apply(sizes);
BENCHMARK(md5_openssl)->Name("md5/openssl")->Apply(sizes);
BENCHMARK(crc32_ours)->Name("crc32/ours")->Apply(sizes);
BENCHMARK(crc32_ours_portable)->Name("crc32/ours_portable")->Apply(sizes);
BENCHMARK(crc32_zlib)->Name("crc32/zlib")->Apply(sizes);
BENCHMARK(adler32_ours)->Name("adler32/ours")->Apply(sizes);
BENCHMARK(adler32_ours_portable)->Name("adler32/ours_portable")->Apply(sizes);
BENCHMARK(adler32_zlib)->Name("adler32/zlib")->Apply(sizes);

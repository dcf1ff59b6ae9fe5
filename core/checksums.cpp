// MD5 (RFC 1321), CRC-32 (ISO 3309 / PNG) and Adler-32 (RFC 1950).
//
// CRC-32 runs on eight tables (slicing by eight) built once on first use, and
// on carry-less multiplication folding where the CPU has it; Adler-32 defers
// its modulo over the longest run that cannot overflow, 32 bytes a step in
// AVX2 where present. All give exactly the values of the byte-at-a-time
// definitions.
#include "core/checksums.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/cpu_features.h"
#include "core/little_endian.h"

#if defined(__x86_64__) && !defined(KEROVA_PORTABLE)
#include <immintrin.h>
#endif

namespace {

inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// ---- MD5 ----

#define MD5_STEP(f, a, b, c, d, x, t, s) \
  a += f(b, c, d) + (x) + (t);           \
  a = rotl32(a, s) + (b)

// G's two terms have no bits in common, so they may be added separately; the
// term without b does not wait for the previous step.
#define MD5_STEP_G(a, b, c, d, x, t, s) \
  a += ((c) & ~(d)) + (x) + (t);        \
  a += (b) & (d);                       \
  a = rotl32(a, s) + (b)

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

void md5_compress(uint32_t state[4], const uint8_t* data, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_u32(data + 4 * i);
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756u, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070dbu, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceeeu, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0fafu, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62au, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613u, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501u, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7afu, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1u, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7beu, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193u, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438eu, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821u, 22);

    MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562u, 5);
    MD5_STEP_G(d, a, b, c, x[6], 0xc040b340u, 9);
    MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51u, 14);
    MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aau, 20);
    MD5_STEP_G(a, b, c, d, x[5], 0xd62f105du, 5);
    MD5_STEP_G(d, a, b, c, x[10], 0x02441453u, 9);
    MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681u, 14);
    MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8u, 20);
    MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6u, 5);
    MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6u, 9);
    MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87u, 14);
    MD5_STEP_G(b, c, d, a, x[8], 0x455a14edu, 20);
    MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905u, 5);
    MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8u, 9);
    MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9u, 14);
    MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8au, 20);

    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380cu, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70u, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fau, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05u, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665u, 23);

    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7u, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47du, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4fu, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314u, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bbu, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391u, 21);

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef MD5_STEP
#undef MD5_STEP_G
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

// ---- CRC-32 tables ----

constexpr uint32_t crc32_polynomial = 0xEDB88320u;

// Table 0 is the classic byte table; table k advances a byte through k more
// zero bytes, so eight bytes are folded with eight lookups.
struct crc32_tables {
  uint32_t t[8][256];
};

crc32_tables crc32_storage;  // lives for the whole process, never freed
std::atomic<const crc32_tables*> crc32_published{nullptr};
std::atomic<bool> crc32_building{false};
std::atomic<uint32_t> crc32_builds{0};

void build_crc32_tables(crc32_tables& tables) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = i;
    for (int k = 0; k < 8; ++k) v = (v & 1) ? (v >> 1) ^ crc32_polynomial : v >> 1;
    tables.t[0][i] = v;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t prev = tables.t[k - 1][i];
      tables.t[k][i] = (prev >> 8) ^ tables.t[0][prev & 0xFF];
    }
}

// The first caller builds the tables; others that arrive meanwhile wait for
// the publication without taking a lock.
const crc32_tables& get_crc32_tables() {
  const crc32_tables* tables = crc32_published.load(std::memory_order_acquire);
  if (tables) return *tables;
  if (!crc32_building.exchange(true, std::memory_order_acq_rel)) {
    build_crc32_tables(crc32_storage);
    crc32_builds.fetch_add(1, std::memory_order_relaxed);
    crc32_published.store(&crc32_storage, std::memory_order_release);
    return crc32_storage;
  }
  while (!(tables = crc32_published.load(std::memory_order_acquire)))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return *tables;
}

// Register form (not complemented) over any bytes, eight at a time.
uint32_t crc32_tables_run(const crc32_tables& tables, uint32_t reg, const uint8_t* p, size_t n) {
  const auto& t = tables.t;
  while (n >= 8) {
    uint32_t lo = load_u32(p) ^ reg;
    uint32_t hi = load_u32(p + 4);
    reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) reg = t[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
  return reg;
}

#if defined(__x86_64__) && !defined(KEROVA_PORTABLE)

// Folding with carry-less multiplication: four 128-bit lanes are carried
// forward 64 bytes at a time, merged into one, then reduced to 32 bits by a
// Barrett step. The constants are x^k mod P for the reflected polynomial.
#define KEROVA_PCLMUL __attribute__((target("pclmul,sse4.1")))

KEROVA_PCLMUL inline __m128i load128(const uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// Carries a 128-bit lane forward by the distance that k encodes.
KEROVA_PCLMUL inline __m128i fold128(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

KEROVA_PCLMUL uint32_t crc32_fold_run(uint32_t reg, const uint8_t* p, size_t n) {
  // Precondition: n >= 64 and a multiple of 16.
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124LL);
  const __m128i poly_mu = _mm_set_epi64x(0x1f7011641LL, 0x1db710641LL);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);

  __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(int(reg)));
  __m128i x1 = load128(p + 16);
  __m128i x2 = load128(p + 32);
  __m128i x3 = load128(p + 48);
  p += 64;
  n -= 64;
  while (n >= 64) {
    x0 = _mm_xor_si128(fold128(x0, k1k2), load128(p));
    x1 = _mm_xor_si128(fold128(x1, k1k2), load128(p + 16));
    x2 = _mm_xor_si128(fold128(x2, k1k2), load128(p + 32));
    x3 = _mm_xor_si128(fold128(x3, k1k2), load128(p + 48));
    p += 64;
    n -= 64;
  }
  __m128i x = _mm_xor_si128(fold128(x0, k3k4), x1);
  x = _mm_xor_si128(fold128(x, k3k4), x2);
  x = _mm_xor_si128(fold128(x, k3k4), x3);
  while (n >= 16) {
    x = _mm_xor_si128(fold128(x, k3k4), load128(p));
    p += 16;
    n -= 16;
  }

  // 128 bits to 64.
  __m128i t = _mm_clmulepi64_si128(x, k3k4, 0x10);
  x = _mm_xor_si128(_mm_srli_si128(x, 8), t);
  // 64 bits to 32.
  t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), k5, 0x00);
  x = _mm_xor_si128(_mm_srli_si128(x, 4), t);
  // Barrett reduction.
  t = _mm_and_si128(x, mask32);
  t = _mm_clmulepi64_si128(t, poly_mu, 0x10);
  t = _mm_and_si128(t, mask32);
  t = _mm_clmulepi64_si128(t, poly_mu, 0x00);
  x = _mm_xor_si128(x, t);
  return uint32_t(_mm_extract_epi32(x, 1));
}

bool cpu_has_pclmul() {
  static const bool has = cpu_has(cpu_feature::pclmul) && cpu_has(cpu_feature::sse4_1);
  return has;
}

#endif

// ---- Adler-32 ----

constexpr uint32_t adler_modulus = 65521;
// Longest run for which the unreduced sums stay below 2^32.
constexpr size_t adler_max_run = 5552;

#if defined(__x86_64__) && !defined(KEROVA_PORTABLE)

#define KEROVA_AVX2 __attribute__((target("avx2")))

KEROVA_AVX2 inline uint32_t sum_lanes(__m256i v) {
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
  return uint32_t(_mm_cvtsi128_si32(x));
}

// 32 bytes a step: a grows by the byte sum, b by 32 times the a before the
// step plus the bytes weighted 32 down to 1. Runs stay within the overflow
// limit, so only the lane totals need the modulo. Leaves fewer than 32 bytes.
KEROVA_AVX2 void adler32_vector_run(uint32_t& a_io, uint32_t& b_io, const uint8_t*& p, size_t& n) {
  const __m256i weights =
      _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                       13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  uint32_t a = a_io, b = b_io;
  while (n >= 32) {
    size_t run = (n < adler_max_run ? n : adler_max_run) & ~size_t(31);
    n -= run;
    __m256i sum_a = _mm256_zextsi128_si256(_mm_cvtsi32_si128(int(a)));
    __m256i sum_b = _mm256_zextsi128_si256(_mm_cvtsi32_si128(int(b)));
    __m256i earlier_a = zero;  // sum of a before each step
    for (; run; run -= 32, p += 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      earlier_a = _mm256_add_epi32(earlier_a, sum_a);
      sum_a = _mm256_add_epi32(sum_a, _mm256_sad_epu8(bytes, zero));
      sum_b =
          _mm256_add_epi32(sum_b, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
    }
    sum_b = _mm256_add_epi32(sum_b, _mm256_slli_epi32(earlier_a, 5));
    a = sum_lanes(sum_a) % adler_modulus;
    b = sum_lanes(sum_b) % adler_modulus;
  }
  a_io = a;
  b_io = b;
}

bool cpu_has_avx2() {
  return cpu_has(cpu_feature::avx2);
}

#endif

std::atomic<bool> checksums_portable_forced{false};

inline bool use_vector_paths() {
  return !checksums_portable_forced.load(std::memory_order_relaxed);
}

}  // namespace

void md5_init(md5_context& context) {
  std::memset(&context, 0, sizeof context);
  context.state[0] = 0x67452301u;
  context.state[1] = 0xEFCDAB89u;
  context.state[2] = 0x98BADCFEu;
  context.state[3] = 0x10325476u;
}

void md5_update(md5_context& context, std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  size_t n = data.size();
  if (n == 0) return;
  uint32_t used = (context.bit_count[0] >> 3) & 63;
  uint64_t bits =
      (uint64_t(context.bit_count[1]) << 32 | context.bit_count[0]) + (uint64_t(n) << 3);
  context.bit_count[0] = uint32_t(bits);
  context.bit_count[1] = uint32_t(bits >> 32);

  if (used) {
    size_t take = 64 - used;
    if (n < take) {
      std::memcpy(context.buffer + used, p, n);
      return;
    }
    std::memcpy(context.buffer + used, p, take);
    md5_compress(context.state, context.buffer, 1);
    p += take;
    n -= take;
  }
  if (n >= 64) {
    md5_compress(context.state, p, n / 64);
    p += n & ~size_t(63);
    n &= 63;
  }
  if (n) std::memcpy(context.buffer, p, n);
}

void md5_final(md5_context& context, uint8_t digest[16]) {
  const uint32_t used = (context.bit_count[0] >> 3) & 63;
  // 0x80, zeros, and the bit count in the last 8 bytes of one or two blocks.
  context.buffer[used] = 0x80;
  if (used >= 56) {
    std::memset(context.buffer + used + 1, 0, 63 - used);
    md5_compress(context.state, context.buffer, 1);
    std::memset(context.buffer, 0, 56);
  } else {
    std::memset(context.buffer + used + 1, 0, 55 - used);
  }
  store_u32(context.buffer + 56, context.bit_count[0]);
  store_u32(context.buffer + 60, context.bit_count[1]);
  md5_compress(context.state, context.buffer, 1);
  for (int i = 0; i < 4; ++i) store_u32(digest + 4 * i, context.state[i]);
  // The context held the message's last bytes; leave nothing behind, and keep
  // the compiler from dropping the stores to a dead record.
  std::memset(&context, 0, sizeof context);
  asm volatile("" : : "r"(&context) : "memory");
}

void crc32_update(uint32_t& crc, std::span<const uint8_t> data) {
  const crc32_tables& tables = get_crc32_tables();
  const uint8_t* p = data.data();
  size_t n = data.size();
  uint32_t reg = ~crc;
#if defined(__x86_64__) && !defined(KEROVA_PORTABLE)
  if (n >= 128 && cpu_has_pclmul() && use_vector_paths()) {
    size_t whole = n & ~size_t(15);
    reg = crc32_fold_run(reg, p, whole);
    p += whole;
    n -= whole;
  }
#endif
  reg = crc32_tables_run(tables, reg, p, n);
  crc = ~reg;
}

uint32_t crc32_table_build_count() { return crc32_builds.load(std::memory_order_relaxed); }

bool checksums_force_portable(bool on) { return checksums_portable_forced.exchange(on); }

void adler32_update(uint32_t& adler, std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  size_t n = data.size();
  if (n == 0) return;
  // Reducing first keeps the deferred sums in range for any starting value
  // and gives what reducing after every byte would give.
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  if (a >= adler_modulus) a -= adler_modulus;
  if (b >= adler_modulus) b -= adler_modulus;
#if defined(__x86_64__) && !defined(KEROVA_PORTABLE)
  if (n >= 64 && cpu_has_avx2() && use_vector_paths()) adler32_vector_run(a, b, p, n);
#endif
  while (n > 0) {
    size_t run = n < adler_max_run ? n : adler_max_run;
    n -= run;
    while (run >= 16) {
      for (int i = 0; i < 16; ++i) {
        a += p[i];
        b += a;
      }
      p += 16;
      run -= 16;
    }
    while (run--) {
      a += *p++;
      b += a;
    }
    a %= adler_modulus;
    b %= adler_modulus;
  }
  adler = b << 16 | a;
}

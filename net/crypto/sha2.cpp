// SHA-256 and SHA-512 (FIPS 180-4). SHA-256 uses the CPU's SHA instructions
// where present; the portable compression gives the same state bit for bit.
#include "net/crypto/sha2.h"

#include <atomic>
#include <cstring>

#include "core/cpu_features.h"
#include "core/little_endian.h"

#if defined(__x86_64__) && !defined(KEROVA_PORTABLE)
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t sha256_initial[8] = {
    0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
    0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
};

alignas(16) constexpr uint32_t sha256_k[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u,
};

constexpr uint64_t sha512_initial[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};

alignas(16) constexpr uint64_t sha512_k[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// One round; the caller rotates the roles of the eight working variables.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                               \
  do {                                                                                        \
    uint32_t t1 = h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + (((f ^ g) & e) ^ g) +  \
                  sha256_k[i] + w[(i)&15];                                                    \
    uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) | (c & (a | b))); \
    d += t1;                                                                                  \
    h = t1 + t2;                                                                              \
  } while (0)

// Extends the schedule in place in a ring of 16 words.
#define SHA256_SCHEDULE(i)                                                            \
  do {                                                                                \
    uint32_t s0 = w[((i) + 1) & 15], s1 = w[((i) + 14) & 15];                         \
    w[(i)&15] += (rotr32(s1, 17) ^ rotr32(s1, 19) ^ (s1 >> 10)) + w[((i) + 9) & 15] + \
                 (rotr32(s0, 7) ^ rotr32(s0, 18) ^ (s0 >> 3));                        \
  } while (0)

#define SHA512_ROUND(a, b, c, d, e, f, g, h, i)                                                \
  do {                                                                                         \
    uint64_t t1 = h + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + (((f ^ g) & e) ^ g) +  \
                  sha512_k[i] + w[(i)&15];                                                     \
    uint64_t t2 = (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + ((a & b) | (c & (a | b))); \
    d += t1;                                                                                   \
    h = t1 + t2;                                                                               \
  } while (0)

#define SHA512_SCHEDULE(i)                                                           \
  do {                                                                               \
    uint64_t s0 = w[((i) + 1) & 15], s1 = w[((i) + 14) & 15];                        \
    w[(i)&15] += (rotr64(s1, 19) ^ rotr64(s1, 61) ^ (s1 >> 6)) + w[((i) + 9) & 15] + \
                 (rotr64(s0, 1) ^ rotr64(s0, 8) ^ (s0 >> 7));                        \
  } while (0)

#define EIGHT_ROUNDS(ROUND, i)            \
  ROUND(a, b, c, d, e, f, g, h, (i) + 0); \
  ROUND(h, a, b, c, d, e, f, g, (i) + 1); \
  ROUND(g, h, a, b, c, d, e, f, (i) + 2); \
  ROUND(f, g, h, a, b, c, d, e, (i) + 3); \
  ROUND(e, f, g, h, a, b, c, d, (i) + 4); \
  ROUND(d, e, f, g, h, a, b, c, (i) + 5); \
  ROUND(c, d, e, f, g, h, a, b, (i) + 6); \
  ROUND(b, c, d, e, f, g, h, a, (i) + 7)

#define EIGHT_SCHEDULED(ROUND, SCHEDULE, i) \
  SCHEDULE((i) + 0);                        \
  ROUND(a, b, c, d, e, f, g, h, (i) + 0);   \
  SCHEDULE((i) + 1);                        \
  ROUND(h, a, b, c, d, e, f, g, (i) + 1);   \
  SCHEDULE((i) + 2);                        \
  ROUND(g, h, a, b, c, d, e, f, (i) + 2);   \
  SCHEDULE((i) + 3);                        \
  ROUND(f, g, h, a, b, c, d, e, (i) + 3);   \
  SCHEDULE((i) + 4);                        \
  ROUND(e, f, g, h, a, b, c, d, (i) + 4);   \
  SCHEDULE((i) + 5);                        \
  ROUND(d, e, f, g, h, a, b, c, (i) + 5);   \
  SCHEDULE((i) + 6);                        \
  ROUND(c, d, e, f, g, h, a, b, (i) + 6);   \
  SCHEDULE((i) + 7);                        \
  ROUND(b, c, d, e, f, g, h, a, (i) + 7)

}  // namespace

void sha512_blocks_portable(uint64_t state[8], const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 128) {
    uint64_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_u64_be(data + 8 * i);
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    EIGHT_ROUNDS(SHA512_ROUND, 0);
    EIGHT_ROUNDS(SHA512_ROUND, 8);
    for (int i = 16; i < 80; i += 16) {
      EIGHT_SCHEDULED(SHA512_ROUND, SHA512_SCHEDULE, i);
      EIGHT_SCHEDULED(SHA512_ROUND, SHA512_SCHEDULE, i + 8);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#if defined(__x86_64__) && !defined(KEROVA_PORTABLE)

// A round whose message word already carries its constant. Maj(a, b, c) is
// b ^ ((a ^ b) & (b ^ c)), and b ^ c is the previous round's a ^ b, so the
// rounds hand that value on in x (written) and y (read).
#define SHA512_ROUND_WK(a, b, c, d, e, f, g, h, i, x, y)                                \
  do {                                                                                  \
    h += wk[i] + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + (((f ^ g) & e) ^ g); \
    d += h;                                                                             \
    x = a ^ b;                                                                          \
    h += (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + (b ^ (x & y));               \
  } while (0)

#define EIGHT_ROUNDS_WK(i)                                \
  SHA512_ROUND_WK(a, b, c, d, e, f, g, h, (i) + 0, x, y); \
  SHA512_ROUND_WK(h, a, b, c, d, e, f, g, (i) + 1, y, x); \
  SHA512_ROUND_WK(g, h, a, b, c, d, e, f, (i) + 2, x, y); \
  SHA512_ROUND_WK(f, g, h, a, b, c, d, e, (i) + 3, y, x); \
  SHA512_ROUND_WK(e, f, g, h, a, b, c, d, (i) + 4, x, y); \
  SHA512_ROUND_WK(d, e, f, g, h, a, b, c, (i) + 5, y, x); \
  SHA512_ROUND_WK(c, d, e, f, g, h, a, b, (i) + 6, x, y); \
  SHA512_ROUND_WK(b, c, d, e, f, g, h, a, (i) + 7, y, x)

#define KEROVA_SHA512_VECTOR __attribute__((target("ssse3,bmi2")))

KEROVA_SHA512_VECTOR static inline __m128i rotr64x2(__m128i x, int n) {
  return _mm_or_si128(_mm_srli_epi64(x, n), _mm_slli_epi64(x, 64 - n));
}

// Extends the schedule by two words (words i and i+1) in the vector unit,
// with their constants added for the rounds.
KEROVA_SHA512_VECTOR static inline void sha512_schedule_pair(uint64_t* w, uint64_t* wk, int i) {
  const __m128i w16 = _mm_load_si128(reinterpret_cast<const __m128i*>(&w[i - 16]));
  const __m128i w15 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&w[i - 15]));
  const __m128i w7 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&w[i - 7]));
  const __m128i w2 = _mm_load_si128(reinterpret_cast<const __m128i*>(&w[i - 2]));
  const __m128i s0 =
      _mm_xor_si128(_mm_xor_si128(rotr64x2(w15, 1), rotr64x2(w15, 8)), _mm_srli_epi64(w15, 7));
  const __m128i s1 =
      _mm_xor_si128(_mm_xor_si128(rotr64x2(w2, 19), rotr64x2(w2, 61)), _mm_srli_epi64(w2, 6));
  const __m128i x = _mm_add_epi64(_mm_add_epi64(w16, s0), _mm_add_epi64(w7, s1));
  _mm_store_si128(reinterpret_cast<__m128i*>(&w[i]), x);
  _mm_store_si128(reinterpret_cast<__m128i*>(&wk[i]),
                  _mm_add_epi64(x, _mm_load_si128(reinterpret_cast<const __m128i*>(&sha512_k[i]))));
}

// The message schedule runs in the vector unit two batches of rounds ahead,
// so it overlaps the scalar rounds instead of competing with them.
KEROVA_SHA512_VECTOR void sha512_blocks_vector(uint64_t state[8], const uint8_t* data,
                                               size_t blocks) {
  const __m128i byte_swap = _mm_set_epi64x(0x08090a0b0c0d0e0fLL, 0x0001020304050607LL);
  alignas(16) uint64_t w[80];
  alignas(16) uint64_t wk[80];
  for (; blocks > 0; --blocks, data += 128) {
    for (int i = 0; i < 16; i += 2) {
      __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 8 * i)),
                                   byte_swap);
      _mm_store_si128(reinterpret_cast<__m128i*>(&w[i]), x);
      _mm_store_si128(
          reinterpret_cast<__m128i*>(&wk[i]),
          _mm_add_epi64(x, _mm_load_si128(reinterpret_cast<const __m128i*>(&sha512_k[i]))));
    }
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint64_t x = 0, y = b ^ c;
    for (int i = 0; i < 80; i += 8) {
      if (i < 64)
        for (int j = i + 16; j < i + 24; j += 2) sha512_schedule_pair(w, wk, j);
      EIGHT_ROUNDS_WK(i);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

static bool detect_sha512_vector() {
  return cpu_has(cpu_feature::ssse3) && cpu_has(cpu_feature::bmi2);
}

#else

void sha512_blocks_vector(uint64_t state[8], const uint8_t* data, size_t blocks) {
  sha512_blocks_portable(state, data, blocks);
}
static bool detect_sha512_vector() { return false; }

#endif

namespace {

const bool sha512_has_vector = detect_sha512_vector();
std::atomic<bool> sha2_portable_forced{false};

inline void sha512_blocks(uint64_t state[8], const uint8_t* data, size_t blocks) {
  if (sha512_has_vector && !sha2_portable_forced.load(std::memory_order_relaxed))
    sha512_blocks_vector(state, data, blocks);
  else
    sha512_blocks_portable(state, data, blocks);
}

bool detect_sha256_hardware() {
#if defined(__x86_64__) && !defined(KEROVA_PORTABLE)
  return cpu_has(cpu_feature::sha) && cpu_has(cpu_feature::sse4_1) &&
         cpu_has(cpu_feature::ssse3);
#else
  return false;
#endif
}

const bool sha256_has_hardware = detect_sha256_hardware();

inline void sha256_blocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
  if (sha256_has_hardware && !sha2_portable_forced.load(std::memory_order_relaxed))
    sha256_blocks_hardware(state, data, blocks);
  else
    sha256_blocks_portable(state, data, blocks);
}

}  // namespace

void sha256_blocks_portable(uint32_t state[8], const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_u32_be(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    EIGHT_ROUNDS(SHA256_ROUND, 0);
    EIGHT_ROUNDS(SHA256_ROUND, 8);
    for (int i = 16; i < 64; i += 16) {
      EIGHT_SCHEDULED(SHA256_ROUND, SHA256_SCHEDULE, i);
      EIGHT_SCHEDULED(SHA256_ROUND, SHA256_SCHEDULE, i + 8);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#if defined(__x86_64__) && !defined(KEROVA_PORTABLE)

// The SHA instructions keep the state as two lanes, ABEF and CDGH, and take
// two rounds per sha256rnds2 with the message-plus-constant words in the low
// half of the third operand.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256_blocks_hardware(uint32_t state[8],
                                                                        const uint8_t* data,
                                                                        size_t blocks) {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef_start = abef, cdgh_start = cdgh;
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                              byte_swap);
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      __m128i wk = _mm_add_epi32(
          m[g & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(&sha256_k[4 * g])));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      if (g >= 3 && g <= 14) {
        // Words of group g+1 = msg1 part (done earlier) + w[t-7] + sigma1 part.
        __m128i w7 = _mm_alignr_epi8(m[g & 3], m[(g - 1) & 3], 4);
        m[(g + 1) & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(m[(g + 1) & 3], w7), m[g & 3]);
      }
      wk = _mm_shuffle_epi32(wk, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
      if (g >= 1 && g <= 12) m[(g - 1) & 3] = _mm_sha256msg1_epu32(m[(g - 1) & 3], m[g & 3]);
    }
    abef = _mm_add_epi32(abef, abef_start);
    cdgh = _mm_add_epi32(cdgh, cdgh_start);
  }

  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

#else

void sha256_blocks_hardware(uint32_t state[8], const uint8_t* data, size_t blocks) {
  sha256_blocks_portable(state, data, blocks);
}

#endif

bool sha256_hardware_available() { return sha256_has_hardware; }

bool sha512_vector_available() { return sha512_has_vector; }

bool sha2_force_portable(bool on) { return sha2_portable_forced.exchange(on); }

void sha256_init(sha256_context& context) {
  std::memset(&context, 0, sizeof context);
  std::memcpy(context.state, sha256_initial, sizeof context.state);
}

void sha256_update(sha256_context& context, std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  size_t n = data.size();
  if (context.buffered) {
    size_t take = 64 - context.buffered;
    if (n < take) {
      std::memcpy(context.buffer + context.buffered, p, n);
      context.buffered += uint32_t(n);
      return;
    }
    std::memcpy(context.buffer + context.buffered, p, take);
    sha256_blocks(context.state, context.buffer, 1);
    context.total += 64;
    context.buffered = 0;
    p += take;
    n -= take;
  }
  if (n >= 64) {
    sha256_blocks(context.state, p, n / 64);
    size_t whole = n & ~size_t(63);
    context.total += whole;
    p += whole;
    n -= whole;
  }
  if (n) std::memcpy(context.buffer, p, n);
  context.buffered = uint32_t(n);
}

void sha256_final(sha256_context& context, uint8_t digest[32]) {
  uint32_t n = context.buffered;
  uint64_t bits = (context.total + n) << 3;
  size_t padded = n <= 55 ? 64 : 128;
  context.buffer[n] = 0x80;
  std::memset(context.buffer + n + 1, 0, padded - 8 - n - 1);
  store_u64_be(context.buffer + padded - 8, bits);
  sha256_blocks(context.state, context.buffer, padded / 64);
  for (int i = 0; i < 8; ++i) store_u32_be(digest + 4 * i, context.state[i]);
}

void sha256_of_buffer(std::span<const uint8_t> data, uint8_t signature[16]) {
  sha256_context context;
  sha256_init(context);
  sha256_update(context, data);
  uint8_t digest[32];
  sha256_final(context, digest);
  std::memcpy(signature, digest, 16);
}

void sha512_init(sha512_context& context) {
  std::memset(&context, 0, sizeof context);
  std::memcpy(context.state, sha512_initial, sizeof context.state);
}

namespace {
inline void sha512_count(sha512_context& context, uint64_t bytes) {
  context.total_low += bytes;
  if (context.total_low < bytes) ++context.total_high;
}
}  // namespace

void sha512_update(sha512_context& context, std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  size_t n = data.size();
  if (context.buffered) {
    size_t take = 128 - context.buffered;
    if (n < take) {
      std::memcpy(context.buffer + context.buffered, p, n);
      context.buffered += uint32_t(n);
      return;
    }
    std::memcpy(context.buffer + context.buffered, p, take);
    sha512_blocks(context.state, context.buffer, 1);
    sha512_count(context, 128);
    context.buffered = 0;
    p += take;
    n -= take;
  }
  if (n >= 128) {
    sha512_blocks(context.state, p, n / 128);
    size_t whole = n & ~size_t(127);
    sha512_count(context, whole);
    p += whole;
    n -= whole;
  }
  if (n) std::memcpy(context.buffer, p, n);
  context.buffered = uint32_t(n);
}

void sha512_final(sha512_context& context, uint8_t digest[64]) {
  uint32_t n = context.buffered;
  uint64_t low = context.total_low + n;
  uint64_t high = context.total_high + (low < n ? 1 : 0);
  size_t padded = n <= 111 ? 128 : 256;
  context.buffer[n] = 0x80;
  std::memset(context.buffer + n + 1, 0, padded - 16 - n - 1);
  store_u64_be(context.buffer + padded - 16, high << 3 | low >> 61);
  store_u64_be(context.buffer + padded - 8, low << 3);
  sha512_blocks(context.state, context.buffer, padded / 128);
  for (int i = 0; i < 8; ++i) store_u64_be(digest + 8 * i, context.state[i]);
}

void sha512_digest(std::span<const uint8_t> data, uint8_t digest[64]) {
  sha512_context context;
  sha512_init(context);
  sha512_update(context, data);
  sha512_final(context, digest);
}

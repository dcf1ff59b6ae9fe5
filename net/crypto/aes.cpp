// AES (FIPS-197). The portable path is the classic four-table round function;
// where the CPU has the AES instructions the same schedule record feeds them,
// since its words already hold the round keys as bytes in order and the
// inverted schedule is the equivalent inverse cipher's, which they expect.
#include "net/crypto/aes.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_features.h"
#include "core/fatal.h"
#include "core/little_endian.h"

#if defined(__x86_64__) && !defined(KEROVA_PORTABLE)
#include <immintrin.h>
#endif

namespace {

// ---- Constant tables, derived from the field arithmetic at compile time ----

constexpr uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

constexpr uint8_t field_multiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b) {
    if (b & 1) product ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return product;
}

constexpr uint8_t field_inverse(uint8_t x) {
  // x^254 = x^-1 in GF(2^8); 0 maps to 0.
  uint8_t result = 1, power = x;
  for (int e = 254; e; e >>= 1) {
    if (e & 1) result = field_multiply(result, power);
    power = field_multiply(power, power);
  }
  return result;
}

constexpr uint8_t rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }

constexpr std::array<uint8_t, 256> make_sbox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    uint8_t v = field_inverse(uint8_t(x));
    s[x] = uint8_t(v ^ rotl8(v, 1) ^ rotl8(v, 2) ^ rotl8(v, 3) ^ rotl8(v, 4) ^ 0x63);
  }
  return s;
}

constexpr std::array<uint8_t, 256> sbox = make_sbox();

constexpr std::array<uint8_t, 256> make_inverse_sbox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) s[sbox[x]] = uint8_t(x);
  return s;
}

constexpr std::array<uint8_t, 256> inverse_sbox = make_inverse_sbox();

constexpr uint32_t column(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3) {
  return uint32_t(r0) | uint32_t(r1) << 8 | uint32_t(r2) << 16 | uint32_t(r3) << 24;
}

constexpr uint32_t rotl32(uint32_t x, int n) { return n ? (x << n) | (x >> (32 - n)) : x; }

// Table k holds the column that a byte in row k contributes: SubBytes and
// MixColumns (encryption), InvSubBytes and InvMixColumns (decryption), or
// InvMixColumns alone (the decryption schedule).
using round_tables = std::array<std::array<uint32_t, 256>, 4>;

template <typename Column>
constexpr round_tables make_tables(Column make) {
  round_tables t{};
  for (int x = 0; x < 256; ++x) {
    uint32_t c = make(uint8_t(x));
    for (int k = 0; k < 4; ++k) t[k][x] = rotl32(c, 8 * k);
  }
  return t;
}

constexpr round_tables encrypt_tables = make_tables([](uint8_t x) {
  uint8_t s = sbox[x];
  return column(field_multiply(s, 2), s, s, field_multiply(s, 3));
});

constexpr round_tables decrypt_tables = make_tables([](uint8_t x) {
  uint8_t s = inverse_sbox[x];
  return column(field_multiply(s, 14), field_multiply(s, 9), field_multiply(s, 13),
                field_multiply(s, 11));
});

constexpr round_tables inverse_mix_tables = make_tables([](uint8_t x) {
  return column(field_multiply(x, 14), field_multiply(x, 9), field_multiply(x, 13),
                field_multiply(x, 11));
});

constexpr uint8_t round_constants[10] = {0x01, 0x02, 0x04, 0x08, 0x10,
                                         0x20, 0x40, 0x80, 0x1B, 0x36};

static_assert(sbox[0x00] == 0x63 && sbox[0x53] == 0xED && inverse_sbox[0x63] == 0x00);

inline uint32_t substitute_word(uint32_t w) {
  return column(sbox[w & 0xFF], sbox[(w >> 8) & 0xFF], sbox[(w >> 16) & 0xFF], sbox[w >> 24]);
}

[[noreturn]] void aes_misuse(const char* what, size_t value) {
  char text[64];
  std::snprintf(text, sizeof text, "aes: %s %zu", what, value);
  fatal_check_failed(text);
}

inline void check_round_count(uint32_t round_count) {
  if (round_count != 10 && round_count != 12 && round_count != 14)
    aes_misuse("round count", round_count);
}

// ---- Portable path ----

void expand_key_portable(const uint8_t* key, size_t key_words, aes_key_schedule& schedule) {
  const size_t total = 4 * (schedule.round_count + 1);
  uint32_t w[60];
  for (size_t i = 0; i < key_words; ++i) w[i] = load_u32(key + 4 * i);
  for (size_t i = key_words; i < total; ++i) {
    uint32_t t = w[i - 1];
    if (i % key_words == 0)
      t = substitute_word((t >> 8) | (t << 24)) ^ round_constants[i / key_words - 1];
    else if (key_words == 8 && i % key_words == 4)
      t = substitute_word(t);
    w[i] = w[i - key_words] ^ t;
  }
  std::memcpy(schedule.round_keys, w, total * 4);
}

void encrypt_portable(const uint8_t* in, uint8_t* out, const aes_key_schedule& schedule,
                      uint32_t nr) {
  const auto& rk = schedule.round_keys;
  const auto& t0 = encrypt_tables[0];
  const auto& t1 = encrypt_tables[1];
  const auto& t2 = encrypt_tables[2];
  const auto& t3 = encrypt_tables[3];
  uint32_t s0 = load_u32(in) ^ rk[0][0];
  uint32_t s1 = load_u32(in + 4) ^ rk[0][1];
  uint32_t s2 = load_u32(in + 8) ^ rk[0][2];
  uint32_t s3 = load_u32(in + 12) ^ rk[0][3];
  for (uint32_t r = 1; r < nr; ++r) {
    // Row k of output column c comes from column c + k (ShiftRows).
    uint32_t u0 =
        t0[s0 & 0xFF] ^ t1[(s1 >> 8) & 0xFF] ^ t2[(s2 >> 16) & 0xFF] ^ t3[s3 >> 24] ^ rk[r][0];
    uint32_t u1 =
        t0[s1 & 0xFF] ^ t1[(s2 >> 8) & 0xFF] ^ t2[(s3 >> 16) & 0xFF] ^ t3[s0 >> 24] ^ rk[r][1];
    uint32_t u2 =
        t0[s2 & 0xFF] ^ t1[(s3 >> 8) & 0xFF] ^ t2[(s0 >> 16) & 0xFF] ^ t3[s1 >> 24] ^ rk[r][2];
    uint32_t u3 =
        t0[s3 & 0xFF] ^ t1[(s0 >> 8) & 0xFF] ^ t2[(s1 >> 16) & 0xFF] ^ t3[s2 >> 24] ^ rk[r][3];
    s0 = u0;
    s1 = u1;
    s2 = u2;
    s3 = u3;
  }
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return column(sbox[a & 0xFF], sbox[(b >> 8) & 0xFF], sbox[(c >> 16) & 0xFF], sbox[d >> 24]) ^ k;
  };
  uint32_t o0 = last(s0, s1, s2, s3, rk[nr][0]);
  uint32_t o1 = last(s1, s2, s3, s0, rk[nr][1]);
  uint32_t o2 = last(s2, s3, s0, s1, rk[nr][2]);
  uint32_t o3 = last(s3, s0, s1, s2, rk[nr][3]);
  store_u32(out, o0);
  store_u32(out + 4, o1);
  store_u32(out + 8, o2);
  store_u32(out + 12, o3);
}

void decrypt_portable(const uint8_t* in, uint8_t* out, const aes_key_schedule& schedule,
                      uint32_t nr) {
  const auto& rk = schedule.round_keys;
  const auto& t0 = decrypt_tables[0];
  const auto& t1 = decrypt_tables[1];
  const auto& t2 = decrypt_tables[2];
  const auto& t3 = decrypt_tables[3];
  uint32_t s0 = load_u32(in) ^ rk[nr][0];
  uint32_t s1 = load_u32(in + 4) ^ rk[nr][1];
  uint32_t s2 = load_u32(in + 8) ^ rk[nr][2];
  uint32_t s3 = load_u32(in + 12) ^ rk[nr][3];
  for (uint32_t r = nr - 1; r >= 1; --r) {
    // Row k of output column c comes from column c - k (InvShiftRows).
    uint32_t u0 =
        t0[s0 & 0xFF] ^ t1[(s3 >> 8) & 0xFF] ^ t2[(s2 >> 16) & 0xFF] ^ t3[s1 >> 24] ^ rk[r][0];
    uint32_t u1 =
        t0[s1 & 0xFF] ^ t1[(s0 >> 8) & 0xFF] ^ t2[(s3 >> 16) & 0xFF] ^ t3[s2 >> 24] ^ rk[r][1];
    uint32_t u2 =
        t0[s2 & 0xFF] ^ t1[(s1 >> 8) & 0xFF] ^ t2[(s0 >> 16) & 0xFF] ^ t3[s3 >> 24] ^ rk[r][2];
    uint32_t u3 =
        t0[s3 & 0xFF] ^ t1[(s2 >> 8) & 0xFF] ^ t2[(s1 >> 16) & 0xFF] ^ t3[s0 >> 24] ^ rk[r][3];
    s0 = u0;
    s1 = u1;
    s2 = u2;
    s3 = u3;
  }
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return column(inverse_sbox[a & 0xFF], inverse_sbox[(b >> 8) & 0xFF],
                  inverse_sbox[(c >> 16) & 0xFF], inverse_sbox[d >> 24]) ^
           k;
  };
  uint32_t o0 = last(s0, s3, s2, s1, rk[0][0]);
  uint32_t o1 = last(s1, s0, s3, s2, rk[0][1]);
  uint32_t o2 = last(s2, s1, s0, s3, rk[0][2]);
  uint32_t o3 = last(s3, s2, s1, s0, rk[0][3]);
  store_u32(out, o0);
  store_u32(out + 4, o1);
  store_u32(out + 8, o2);
  store_u32(out + 12, o3);
}

// ---- AES instructions ----

#if defined(__x86_64__) && !defined(KEROVA_PORTABLE)

#define KEROVA_AESNI __attribute__((target("aes,sse2")))

KEROVA_AESNI inline __m128i round_key(const aes_key_schedule& schedule, uint32_t r) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(schedule.round_keys[r]));
}

KEROVA_AESNI inline __m128i expand_128_step(__m128i key, __m128i assist) {
  assist = _mm_shuffle_epi32(assist, 0xFF);
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, assist);
}

// The 16-byte key is the one every caller uses, the scrambler once per piece.
KEROVA_AESNI void expand_key_128_hardware(const uint8_t* key, aes_key_schedule& schedule) {
  auto* out = reinterpret_cast<__m128i*>(schedule.round_keys);
  __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  _mm_store_si128(out + 0, k);
#define KEROVA_EXPAND(i, rcon)                                \
  k = expand_128_step(k, _mm_aeskeygenassist_si128(k, rcon)); \
  _mm_store_si128(out + i, k)
  KEROVA_EXPAND(1, 0x01);
  KEROVA_EXPAND(2, 0x02);
  KEROVA_EXPAND(3, 0x04);
  KEROVA_EXPAND(4, 0x08);
  KEROVA_EXPAND(5, 0x10);
  KEROVA_EXPAND(6, 0x20);
  KEROVA_EXPAND(7, 0x40);
  KEROVA_EXPAND(8, 0x80);
  KEROVA_EXPAND(9, 0x1B);
  KEROVA_EXPAND(10, 0x36);
#undef KEROVA_EXPAND
}

KEROVA_AESNI void encrypt_hardware(const uint8_t* in, uint8_t* out,
                                   const aes_key_schedule& schedule, uint32_t nr) {
  __m128i s =
      _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), round_key(schedule, 0));
  for (uint32_t r = 1; r < nr; ++r) s = _mm_aesenc_si128(s, round_key(schedule, r));
  s = _mm_aesenclast_si128(s, round_key(schedule, nr));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
}

KEROVA_AESNI void decrypt_hardware(const uint8_t* in, uint8_t* out,
                                   const aes_key_schedule& schedule, uint32_t nr) {
  __m128i s =
      _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), round_key(schedule, nr));
  for (uint32_t r = nr - 1; r >= 1; --r) s = _mm_aesdec_si128(s, round_key(schedule, r));
  s = _mm_aesdeclast_si128(s, round_key(schedule, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
}

bool detect_aes_hardware() {
  return cpu_has(cpu_feature::aes) && cpu_has(cpu_feature::sse2);
}

#else

bool detect_aes_hardware() { return false; }
void expand_key_128_hardware(const uint8_t*, aes_key_schedule&) {}
void encrypt_hardware(const uint8_t*, uint8_t*, const aes_key_schedule&, uint32_t) {}
void decrypt_hardware(const uint8_t*, uint8_t*, const aes_key_schedule&, uint32_t) {}

#endif

const bool aes_has_hardware = detect_aes_hardware();
std::atomic<bool> aes_portable_forced{false};

inline bool use_hardware() {
  return aes_has_hardware && !aes_portable_forced.load(std::memory_order_relaxed);
}

}  // namespace

void aes_expand_key(std::span<const uint8_t> key, aes_key_schedule& schedule) {
  const size_t n = key.size();
  if (n != 16 && n != 24 && n != 32) aes_misuse("key length", n);
  std::memset(&schedule, 0, sizeof schedule);
  schedule.round_count = uint32_t(n / 4 + 6);
  if (n == 16 && use_hardware())
    expand_key_128_hardware(key.data(), schedule);
  else
    expand_key_portable(key.data(), n / 4, schedule);
}

void aes_encrypt(const uint8_t input[16], uint8_t output[16], const aes_key_schedule& schedule,
                 uint32_t round_count) {
  check_round_count(round_count);
  if (use_hardware())
    encrypt_hardware(input, output, schedule, round_count);
  else
    encrypt_portable(input, output, schedule, round_count);
}

void aes_invert_key_schedule(aes_key_schedule& schedule) {
  check_round_count(schedule.round_count);
  const auto& t = inverse_mix_tables;
  for (uint32_t r = 1; r < schedule.round_count; ++r)
    for (uint32_t& w : schedule.round_keys[r])
      w = t[0][w & 0xFF] ^ t[1][(w >> 8) & 0xFF] ^ t[2][(w >> 16) & 0xFF] ^ t[3][w >> 24];
}

void aes_decrypt(const uint8_t input[16], uint8_t output[16], const aes_key_schedule& schedule,
                 uint32_t round_count) {
  check_round_count(round_count);
  if (use_hardware())
    decrypt_hardware(input, output, schedule, round_count);
  else
    decrypt_portable(input, output, schedule, round_count);
}

void aes_encrypt_block(uint8_t output[16], const uint8_t input[16], std::span<const uint8_t> key) {
  aes_key_schedule schedule;
  aes_expand_key(key, schedule);
  aes_encrypt(input, output, schedule, schedule.round_count);
}

void aes_decrypt_block(uint8_t output[16], const uint8_t input[16], std::span<const uint8_t> key) {
  aes_key_schedule schedule;
  aes_expand_key(key, schedule);
  aes_invert_key_schedule(schedule);
  aes_decrypt(input, output, schedule, schedule.round_count);
}

bool aes_hardware_available() { return aes_has_hardware; }

bool aes_force_portable(bool on) { return aes_portable_forced.exchange(on); }

bool aes_hardware_in_use() { return use_hardware(); }

// Block scrambler: 32 pieces of 16 bytes, each combined with AES-128 of a
// running value under itself; the running value's middle eight bytes advance
// by (block number + addend) per piece.
#include "net/crypto/scrambler.h"

#include "core/cpu_features.h"
#include "core/little_endian.h"
#include "net/crypto/aes.h"

#include <atomic>
#include <charconv>
#include <cstring>

#if defined(__x86_64__) && !defined(KEROVA_PORTABLE)
#include <immintrin.h>
#endif

namespace {

constexpr uint8_t built_in_base[16] = {0xa1, 0x91, 0xca, 0x32, 0x9b, 0xd6, 0x24, 0x45,
                                       0x31, 0x9c, 0x08, 0xcd, 0xd2, 0xdb, 0xc4, 0xa8};
constexpr uint32_t built_in_addend = 0xbcb452f0u;

// Held as atomics so that scrambling threads never race with a change; the
// mains change them only before any file is opened.
std::atomic<uint64_t> base_low{load_u64(built_in_base)};
std::atomic<uint64_t> base_high{load_u64(built_in_base + 8)};
std::atomic<uint32_t> addend_value{built_in_addend};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int parse_base(std::string_view text, uint8_t base[16]) {
  if (text.size() != 32) return -1;
  for (int i = 0; i < 16; ++i) {
    int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return -1;
    base[i] = uint8_t(high << 4 | low);
  }
  return 0;
}

int parse_addend(std::string_view text, uint32_t& addend) {
  int radix = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), addend, radix);
  return error == std::errc() && end == text.data() + text.size() ? 0 : -1;
}

// One piece at a time through the one-call AES: the reference form, and the
// path on processors without the AES instructions.
void scramble_block_portable(uint8_t value[16], uint64_t step, uint8_t* block) {
  uint64_t middle = load_u64(value + 4);
  for (int piece = 0; piece < scrambler_block_size / 16; ++piece) {
    middle += step;
    store_u64(value + 4, middle);
    uint8_t stream[16];
    aes_encrypt_block(stream, value, std::span<const uint8_t>(value, 16));
    uint8_t* p = block + 16 * piece;
    for (int i = 0; i < 16; ++i) p[i] ^= stream[i];
  }
}

#if defined(__x86_64__) && !defined(KEROVA_PORTABLE)

#define KEROVA_SCRAMBLER_VECTOR __attribute__((target("aes,ssse3,sse2")))

// Every piece has its own key, so the cost is the key expansion. The pieces
// are independent, so eight of them go through expansion and cipher side by
// side, and each round key is used as soon as it is made. SubWord(RotWord)
// of the last word comes from aesenclast on that rotated word copied into all
// four columns (ShiftRows then moves nothing), which pipelines where
// aeskeygenassist does not.
constexpr int lanes = 8;

KEROVA_SCRAMBLER_VECTOR void scramble_block_vector(uint8_t value[16], uint64_t step,
                                                   uint8_t* block) {
  const __m128i rotate_last_word =
      _mm_setr_epi8(13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12);
  static constexpr uint8_t rcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};
  uint64_t middle = load_u64(value + 4);
  for (int first = 0; first < scrambler_block_size / 16; first += lanes) {
    __m128i key[lanes], state[lanes];
#pragma GCC unroll 8
    for (int j = 0; j < lanes; ++j) {
      middle += step;
      store_u64(value + 4, middle);
      key[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value));
      // The plain text is the key itself, so the first AddRoundKey gives zero.
      state[j] = _mm_setzero_si128();
    }
#pragma GCC unroll 10
    for (int round = 1; round <= 10; ++round) {
      const __m128i constant = _mm_set1_epi32(rcon[round - 1]);
#pragma GCC unroll 8
      for (int j = 0; j < lanes; ++j) {
        __m128i k = key[j];
        __m128i t = _mm_aesenclast_si128(_mm_shuffle_epi8(k, rotate_last_word), constant);
        k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
        k = _mm_xor_si128(k, _mm_slli_si128(k, 8));
        key[j] = k = _mm_xor_si128(k, t);
        state[j] = round < 10 ? _mm_aesenc_si128(state[j], k) : _mm_aesenclast_si128(state[j], k);
      }
    }
#pragma GCC unroll 8
    for (int j = 0; j < lanes; ++j) {
      auto* p = reinterpret_cast<__m128i*>(block + 16 * (first + j));
      _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), state[j]));
    }
  }
}

bool detect_vector_support() {
  return cpu_has(cpu_feature::aes) && cpu_has(cpu_feature::ssse3);
}

#else

void scramble_block_vector(uint8_t value[16], uint64_t step, uint8_t* block) {
  scramble_block_portable(value, step, block);
}
bool detect_vector_support() { return false; }

#endif

const bool vector_supported = detect_vector_support();

}  // namespace

void scramble_block(uint64_t block_number, uint8_t block[512]) {
  uint8_t value[16];
  store_u64(value, base_low.load(std::memory_order_relaxed));
  store_u64(value + 8, base_high.load(std::memory_order_relaxed));
  const uint64_t step = block_number + addend_value.load(std::memory_order_relaxed);  // modulo 2^64
  if (vector_supported && aes_hardware_in_use())
    scramble_block_vector(value, step, block);
  else
    scramble_block_portable(value, step, block);
}

void set_scrambler_constants(const uint8_t base[16], uint32_t addend) {
  base_low.store(load_u64(base), std::memory_order_relaxed);
  base_high.store(load_u64(base + 8), std::memory_order_relaxed);
  addend_value.store(addend, std::memory_order_relaxed);
}

int set_scrambler_constants_from_text(std::string_view base_hex, std::string_view addend_text) {
  uint8_t base[16];
  uint32_t addend = built_in_addend;
  if (base_hex.empty())
    std::memcpy(base, built_in_base, 16);
  else if (parse_base(base_hex, base) < 0)
    return -1;
  if (!addend_text.empty() && parse_addend(addend_text, addend) < 0) return -1;
  set_scrambler_constants(base, addend);
  return 0;
}

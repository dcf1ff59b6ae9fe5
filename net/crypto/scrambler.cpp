// Block scrambler: 32 pieces of 16 bytes, each combined with AES-128 of a
// running value under itself; the running value's middle eight bytes advance
// by (block number + addend) per piece.
#include "net/crypto/scrambler.h"

#include "net/crypto/aes.h"

#include <atomic>
#include <charconv>
#include <cstring>

namespace {

constexpr uint8_t built_in_base[16] = {0xa1, 0x91, 0xca, 0x32, 0x9b, 0xd6, 0x24, 0x45,
                                       0x31, 0x9c, 0x08, 0xcd, 0xd2, 0xdb, 0xc4, 0xa8};
constexpr uint32_t built_in_addend = 0xbcb452f0u;

inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

inline void store_le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Held as atomics so that scrambling threads never race with a change; the
// mains change them only before any file is opened.
std::atomic<uint64_t> base_low{load_le64(built_in_base)};
std::atomic<uint64_t> base_high{load_le64(built_in_base + 8)};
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

}  // namespace

void scramble_block(uint64_t block_number, uint8_t block[512]) {
  uint8_t value[16];
  store_le64(value, base_low.load(std::memory_order_relaxed));
  store_le64(value + 8, base_high.load(std::memory_order_relaxed));
  const uint64_t step = block_number + addend_value.load(std::memory_order_relaxed);  // modulo 2^64
  uint64_t middle = load_le64(value + 4);
  for (int piece = 0; piece < scrambler_block_size / 16; ++piece) {
    middle += step;
    store_le64(value + 4, middle);
    uint8_t stream[16];
    aes_encrypt_block(stream, value, value);
    uint8_t* p = block + 16 * piece;
    for (int i = 0; i < 16; ++i) p[i] ^= stream[i];
  }
}

void set_scrambler_constants(const uint8_t base[16], uint32_t addend) {
  base_low.store(load_le64(base), std::memory_order_relaxed);
  base_high.store(load_le64(base + 8), std::memory_order_relaxed);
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

#include "net/crypto/scrambler.h"

#include "net/crypto/aes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace {

using block = std::array<uint8_t, 512>;

// The built-in defaults, as documented for the settings.
constexpr uint8_t default_base[16] = {0xa1, 0x91, 0xca, 0x32, 0x9b, 0xd6, 0x24, 0x45,
                                      0x31, 0x9c, 0x08, 0xcd, 0xd2, 0xdb, 0xc4, 0xa8};
constexpr uint32_t default_addend = 0xbcb452f0u;

// The scheme written out independently, with OpenSSL doing the AES.
block reference_scramble(uint64_t number, block data, const uint8_t base[16], uint32_t addend) {
  uint8_t value[16];
  std::memcpy(value, base, 16);
  uint64_t step = number + addend;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (int piece = 0; piece < 32; ++piece) {
    uint64_t middle = 0;
    for (int i = 0; i < 8; ++i) middle |= uint64_t(value[4 + i]) << (8 * i);
    middle += step;
    for (int i = 0; i < 8; ++i) value[4 + i] = uint8_t(middle >> (8 * i));
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, value, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    uint8_t stream[32];
    int size = 0;
    EVP_EncryptUpdate(ctx, stream, &size, value, 16);
    for (int i = 0; i < 16; ++i) data[16 * piece + i] ^= stream[i];
  }
  EVP_CIPHER_CTX_free(ctx);
  return data;
}

block random_block(std::mt19937_64& rng) {
  block b;
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

block scrambled(uint64_t number, block data) {
  scramble_block(number, data.data());
  return data;
}

const uint64_t edge_numbers[] = {
    0,
    1,
    2,
    511,
    0xFFFFFFFFull,
    0x100000000ull,
    UINT64_MAX,
    UINT64_MAX - 1,
    0ull - default_addend,      // step wraps to exactly 0
    0ull - default_addend - 1,  // step is 2^64 - 1
    0ull - default_addend + 1,
};

class ScramblerTest : public testing::Test {
 protected:
  void TearDown() override { ASSERT_EQ(set_scrambler_constants_from_text("", ""), 0); }
};

}  // namespace

TEST_F(ScramblerTest, MatchesTheSchemeWithBuiltInConstants) {
  std::mt19937_64 rng(116);
  std::vector<uint64_t> numbers(std::begin(edge_numbers), std::end(edge_numbers));
  for (int i = 0; i < 20; ++i) numbers.push_back(rng());
  for (uint64_t number : numbers) {
    block data = random_block(rng);
    EXPECT_EQ(scrambled(number, data),
              reference_scramble(number, data, default_base, default_addend))
        << "block " << number;
  }
}

TEST_F(ScramblerTest, ConstantsFromSettingsAreUsed) {
  const uint8_t base[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  ASSERT_EQ(set_scrambler_constants_from_text("000102030405060708090A0b0c0d0e0f", "0x12345678"), 0);
  std::mt19937_64 rng(3);
  block data = random_block(rng);
  EXPECT_EQ(scrambled(77, data), reference_scramble(77, data, base, 0x12345678u));

  ASSERT_EQ(set_scrambler_constants_from_text("", "305419896"), 0);  // decimal 0x12345678
  EXPECT_EQ(scrambled(77, data), reference_scramble(77, data, default_base, 0x12345678u));

  set_scrambler_constants(base, 9);
  EXPECT_EQ(scrambled(5, data), reference_scramble(5, data, base, 9));
}

TEST_F(ScramblerTest, MalformedSettingsAreRefusedAndChangeNothing) {
  std::mt19937_64 rng(4);
  block data = random_block(rng);
  const block before = scrambled(10, data);
  const struct {
    const char* base;
    const char* addend;
  } bad[] = {
      {"000102030405060708090a0b0c0d0e0", ""},    // 31 digits
      {"000102030405060708090a0b0c0d0e0f0", ""},  // 33 digits
      {"000102030405060708090a0b0c0d0e0g", ""},
      {" 00102030405060708090a0b0c0d0e0f", ""},
      {"", "12x"},
      {"", "0x"},
      {"", "-1"},
      {"", "4294967296"},
      {"", "0x1ffffffff"},
      {"", " 5"},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(set_scrambler_constants_from_text(b.base, b.addend), -1)
        << b.base << " / " << b.addend;
    EXPECT_EQ(scrambled(10, data), before);
  }
}

TEST_F(ScramblerTest, TwiceWithTheSameNumberIsTheIdentity) {
  std::mt19937_64 rng(2);
  for (uint64_t number : edge_numbers) {
    block data = random_block(rng);
    block once = scrambled(number, data);
    EXPECT_NE(once, data);
    EXPECT_EQ(scrambled(number, once), data) << "block " << number;
    EXPECT_NE(scrambled(number + 1, once), data) << "block " << number;
  }
}

TEST_F(ScramblerTest, SameContentUnderDifferentNumbersDiffers) {
  block zeros{};
  std::vector<block> seen;
  for (uint64_t number : edge_numbers) {
    block out = scrambled(number, zeros);
    for (const block& other : seen) EXPECT_NE(out, other) << "block " << number;
    seen.push_back(out);
  }
}

TEST_F(ScramblerTest, PortableAndHardwareAesAgree) {
  // The hardware path runs eight pieces side by side with its own key
  // expansion; it must give the portable path's bytes for any constants.
  std::mt19937_64 rng(5);
  std::vector<uint64_t> numbers(std::begin(edge_numbers), std::end(edge_numbers));
  for (int i = 0; i < 200; ++i) numbers.push_back(rng());
  for (size_t i = 0; i < numbers.size(); ++i) {
    uint8_t base[16];
    for (auto& x : base) x = uint8_t(rng());
    const uint32_t addend = i % 3 == 0 ? default_addend : uint32_t(rng());
    if (i % 3 == 0) std::memcpy(base, default_base, 16);
    set_scrambler_constants(base, addend);
    block data = random_block(rng);
    bool previous = aes_force_portable(true);
    EXPECT_FALSE(aes_hardware_in_use());
    block portable = scrambled(numbers[i], data);
    aes_force_portable(false);
    block hardware = scrambled(numbers[i], data);
    aes_force_portable(previous);
    EXPECT_EQ(portable, hardware) << "block " << numbers[i];
    if (i % 20 == 0) {
      EXPECT_EQ(hardware, reference_scramble(numbers[i], data, base, addend));
    }
  }
}

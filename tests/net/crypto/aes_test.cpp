#include "net/crypto/aes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/core/byte_test_util.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/aes.h>

namespace {

std::vector<uint8_t> from_hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

const EVP_CIPHER* openssl_ecb(size_t key_size) {
  return key_size == 16   ? EVP_aes_128_ecb()
         : key_size == 24 ? EVP_aes_192_ecb()
                          : EVP_aes_256_ecb();
}

// One block through OpenSSL, for comparison.
std::string openssl_block(bool encrypt, const std::vector<uint8_t>& key, const uint8_t* in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, openssl_ecb(key.size()), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  uint8_t out[32];
  int size = 0;
  EVP_CipherUpdate(ctx, out, &size, in, 16);
  EVP_CIPHER_CTX_free(ctx);
  return hex(out, 16);
}

struct fips_case {
  const char* key;
  const char* plain;
  const char* cipher;
};

const fips_case fips_vectors[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

// Every test runs once on the portable tables and once on the AES instructions.
class AesPathTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !aes_hardware_available()) GTEST_SKIP() << "no AES instructions";
    previous_ = aes_force_portable(!GetParam());
  }
  void TearDown() override { aes_force_portable(previous_); }
  bool previous_ = false;
};

}  // namespace

TEST_P(AesPathTest, FipsVectorsBothDirections) {
  for (const auto& v : fips_vectors) {
    auto key = from_hex(v.key), plain = from_hex(v.plain), cipher = from_hex(v.cipher);
    uint8_t out[16];
    aes_encrypt_block(out, plain.data(), key);
    EXPECT_EQ(hex(out, 16), v.cipher) << "key " << v.key;
    aes_decrypt_block(out, cipher.data(), key);
    EXPECT_EQ(hex(out, 16), v.plain) << "key " << v.key;

    aes_key_schedule schedule;
    aes_expand_key(key, schedule);
    EXPECT_EQ(schedule.round_count, key.size() / 4 + 6);
    aes_encrypt(plain.data(), out, schedule, schedule.round_count);
    EXPECT_EQ(hex(out, 16), v.cipher);
    aes_invert_key_schedule(schedule);
    aes_decrypt(cipher.data(), out, schedule, schedule.round_count);
    EXPECT_EQ(hex(out, 16), v.plain);
  }
}

TEST_P(AesPathTest, KeyScheduleMatchesTheStandard) {
  // Last round keys of the key expansion examples, and OpenSSL's schedules
  // (kept as key bytes in order on this machine) for random keys.
  const struct {
    const char* key;
    const char* last_round_key;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "d014f9a8c9ee2589e13f0cc8b6630ca6"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "e98ba06f448c773c8ecc720401002202"},
  };
  for (const auto& c : cases) {
    aes_key_schedule schedule;
    aes_expand_key(from_hex(c.key), schedule);
    EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(schedule.round_keys[schedule.round_count]), 16),
              c.last_round_key);
  }
  std::mt19937_64 rng(197);
  for (size_t key_size : {16, 24, 32}) {
    for (int round = 0; round < 20; ++round) {
      auto key = random_bytes(rng, key_size);
      aes_key_schedule ours;
      aes_expand_key(key, ours);
      AES_KEY theirs;
      AES_set_encrypt_key(key.data(), int(key_size * 8), &theirs);
      ASSERT_EQ(int(ours.round_count), theirs.rounds);
      for (uint32_t r = 0; r <= ours.round_count; ++r)
        for (int c = 0; c < 4; ++c) {
          ASSERT_EQ(hex(reinterpret_cast<const uint8_t*>(&ours.round_keys[r][c]), 4),
                    hex(reinterpret_cast<const uint8_t*>(&theirs.rd_key[4 * r + c]), 4))
              << "round " << r << " word " << c;
        }
      // The inverted schedule is OpenSSL's decryption schedule in reverse order.
      aes_invert_key_schedule(ours);
      AES_set_decrypt_key(key.data(), int(key_size * 8), &theirs);
      for (uint32_t r = 0; r <= ours.round_count; ++r)
        for (int c = 0; c < 4; ++c) {
          ASSERT_EQ(
              hex(reinterpret_cast<const uint8_t*>(&ours.round_keys[r][c]), 4),
              hex(reinterpret_cast<const uint8_t*>(&theirs.rd_key[4 * (ours.round_count - r) + c]),
                  4))
              << "inverted round " << r << " word " << c;
        }
    }
  }
}

TEST_P(AesPathTest, RandomBlocksMatchOpenSsl) {
  std::mt19937_64 rng(GetParam() ? 109 : 1090);
  for (size_t key_size : {16, 24, 32}) {
    for (int round = 0; round < 200; ++round) {
      auto key = random_bytes(rng, key_size);
      auto block = random_bytes(rng, 16);
      uint8_t encrypted[16], decrypted[16];
      aes_encrypt_block(encrypted, block.data(), key);
      ASSERT_EQ(hex(encrypted, 16), openssl_block(true, key, block.data()));
      aes_decrypt_block(decrypted, encrypted, key);
      ASSERT_EQ(hex(decrypted, 16), hex(block.data(), 16));
      // A schedule inverted once serves decryption like the one-call form.
      aes_key_schedule schedule;
      aes_expand_key(key, schedule);
      aes_invert_key_schedule(schedule);
      aes_decrypt(block.data(), decrypted, schedule, schedule.round_count);
      uint8_t one_call[16];
      aes_decrypt_block(one_call, block.data(), key);
      ASSERT_EQ(hex(decrypted, 16), hex(one_call, 16));
      ASSERT_EQ(hex(decrypted, 16), openssl_block(false, key, block.data()));
    }
  }
}

TEST_P(AesPathTest, InPlaceEqualsSeparateBuffers) {
  std::mt19937_64 rng(16);
  for (size_t key_size : {16, 24, 32}) {
    auto key = random_bytes(rng, key_size);
    auto block = random_bytes(rng, 16);
    uint8_t separate[16], in_place[16];
    aes_encrypt_block(separate, block.data(), key);
    std::memcpy(in_place, block.data(), 16);
    aes_encrypt_block(in_place, in_place, key);
    EXPECT_EQ(hex(in_place, 16), hex(separate, 16));

    aes_key_schedule schedule;
    aes_expand_key(key, schedule);
    aes_invert_key_schedule(schedule);
    aes_decrypt(separate, separate, schedule, schedule.round_count);
    EXPECT_EQ(hex(separate, 16), hex(block.data(), 16));
    aes_decrypt_block(in_place, in_place, key);
    EXPECT_EQ(hex(in_place, 16), hex(block.data(), 16));
  }
}

TEST_P(AesPathTest, KeyStreamOfRandomLengthMatchesOpenSslOfb) {
  // The job body cipher: each key-stream block encrypts the one before.
  std::mt19937_64 rng(128);
  for (int round = 0; round < 100; ++round) {
    auto key = random_bytes(rng, 16), nonce = random_bytes(rng, 16);
    auto data = random_bytes(rng, rng() % 5000);
    std::vector<uint8_t> ours(data.size());
    aes_key_schedule schedule;
    aes_expand_key(key, schedule);
    uint8_t stream[16];
    std::memcpy(stream, nonce.data(), 16);
    for (size_t i = 0; i < data.size(); ++i) {
      if (i % 16 == 0) aes_encrypt(stream, stream, schedule, schedule.round_count);
      ours[i] = data[i] ^ stream[i % 16];
    }
    std::vector<uint8_t> theirs(data.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ofb(), nullptr, key.data(), nonce.data());
    int size = 0;
    EVP_EncryptUpdate(ctx, theirs.data(), &size, data.data(), int(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    ASSERT_EQ(size_t(size), data.size());
    ASSERT_EQ(hex(ours.data(), ours.size()), hex(theirs.data(), data.size()))
        << "length " << data.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, AesPathTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hardware" : "Portable"; });

TEST(AesTest, HardwareAndPortableSchedulesAgree) {
  if (!aes_hardware_available()) GTEST_SKIP() << "no AES instructions";
  std::mt19937_64 rng(11);
  for (int round = 0; round < 100; ++round) {
    auto key = random_bytes(rng, 16);
    aes_key_schedule hardware, portable;
    bool previous = aes_force_portable(false);
    aes_expand_key(key, hardware);
    aes_force_portable(true);
    aes_expand_key(key, portable);
    aes_force_portable(previous);
    ASSERT_EQ(std::memcmp(&hardware, &portable, sizeof hardware), 0);
  }
}

TEST(AesDeathTest, BadKeyLengthStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (size_t bad : {0, 8, 15, 17, 20, 33}) {
    std::vector<uint8_t> key(bad, 1);
    aes_key_schedule schedule;
    EXPECT_DEATH(aes_expand_key(key, schedule), "key length") << bad;
  }
}

#pragma GCC diagnostic pop

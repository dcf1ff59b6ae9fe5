#include "net/crypto/sha2.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/core/byte_test_util.h"

namespace {

std::string openssl_hex(const EVP_MD* md, std::span<const uint8_t> data) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, md, nullptr);
  return hex(digest, size);
}

std::string sha256_hex(std::span<const uint8_t> data) {
  sha256_context context;
  sha256_init(context);
  sha256_update(context, data);
  uint8_t digest[32];
  sha256_final(context, digest);
  return hex(digest, 32);
}

std::string sha512_hex(std::span<const uint8_t> data) {
  uint8_t digest[64];
  sha512_digest(data, digest);
  return hex(digest, 64);
}

const std::string million_a(1000000, 'a');

struct vector_case {
  std::string_view message;
  const char* sha256;
  const char* sha512;
};

// clang-format off
const vector_case standard_vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
     "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
     "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {million_a, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
     "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};
// clang-format on

// Runs every SHA-256 test once on the portable compression and once on the
// CPU's instructions.
class Sha256PathTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !sha256_hardware_available()) GTEST_SKIP() << "no SHA instructions";
    previous_ = sha2_force_portable(!GetParam());
  }
  void TearDown() override { sha2_force_portable(previous_); }
  bool previous_ = false;
};

// The same for SHA-512: portable rounds, and the vector message schedule.
class Sha512PathTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !sha512_vector_available()) GTEST_SKIP() << "no SSSE3 and BMI2";
    previous_ = sha2_force_portable(!GetParam());
  }
  void TearDown() override { sha2_force_portable(previous_); }
  bool previous_ = false;
};

}  // namespace

TEST_P(Sha256PathTest, StandardVectors) {
  for (const auto& v : standard_vectors)
    EXPECT_EQ(sha256_hex(bytes_of(v.message)), v.sha256) << "length " << v.message.size();
}

TEST_P(Sha256PathTest, EveryShortLengthMatchesOpenSsl) {
  // Covers the one/two padding block boundary at 55/56 bytes.
  std::mt19937_64 rng(55);
  auto data = random_bytes(rng, 300);
  for (size_t n = 0; n <= data.size(); ++n) {
    std::span<const uint8_t> piece(data.data(), n);
    ASSERT_EQ(sha256_hex(piece), openssl_hex(EVP_sha256(), piece)) << "length " << n;
  }
}

TEST_P(Sha256PathTest, RandomPiecesMatchOpenSsl) {
  std::mt19937_64 rng(GetParam() ? 256 : 2560);
  for (int round = 0; round < 200; ++round) {
    auto data = random_bytes(rng, rng() % (round % 10 == 0 ? 200000 : 3000));
    sha256_context context;
    sha256_init(context);
    feed_in_pieces(rng, data,
                   [&](std::span<const uint8_t> piece) { sha256_update(context, piece); });
    uint8_t digest[32];
    sha256_final(context, digest);
    ASSERT_EQ(hex(digest, 32), openssl_hex(EVP_sha256(), data)) << "length " << data.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha256PathTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hardware" : "Portable"; });

TEST(Sha256Test, HardwareAndPortableCompressionAgree) {
  if (!sha256_hardware_available()) GTEST_SKIP() << "no SHA instructions";
  std::mt19937_64 rng(64);
  for (int round = 0; round < 100; ++round) {
    auto data = random_bytes(rng, 64 * (1 + rng() % 20));
    uint32_t portable[8], hardware[8];
    for (int i = 0; i < 8; ++i) portable[i] = hardware[i] = uint32_t(rng());
    sha256_blocks_portable(portable, data.data(), data.size() / 64);
    sha256_blocks_hardware(hardware, data.data(), data.size() / 64);
    ASSERT_EQ(hex(reinterpret_cast<uint8_t*>(portable), 32),
              hex(reinterpret_cast<uint8_t*>(hardware), 32));
  }
}

TEST(Sha256Test, LengthFieldIsSixtyFourBitsWide) {
  // Past 512 MiB the bit count no longer fits in 32 bits.
  std::vector<uint8_t> chunk(1 << 20);
  std::mt19937_64 rng(512);
  for (auto& b : chunk) b = uint8_t(rng());
  const size_t chunks = 512, tail = 1000;
  sha256_context ours;
  sha256_init(ours);
  EVP_MD_CTX* theirs = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestInit_ex(theirs, EVP_sha256(), nullptr), 1);
  for (size_t i = 0; i < chunks; ++i) {
    sha256_update(ours, chunk);
    EVP_DigestUpdate(theirs, chunk.data(), chunk.size());
  }
  sha256_update(ours, std::span(chunk).first(tail));
  EVP_DigestUpdate(theirs, chunk.data(), tail);
  uint8_t a[32], b[32];
  unsigned int size = 0;
  sha256_final(ours, a);
  EVP_DigestFinal_ex(theirs, b, &size);
  EVP_MD_CTX_free(theirs);
  EXPECT_EQ(hex(a, 32), hex(b, 32));
}

TEST(Sha256Test, BufferSignatureIsTheDigestPrefix) {
  uint8_t signature[16];
  sha256_of_buffer(bytes_of("abc"), signature);
  EXPECT_EQ(hex(signature, 16), "ba7816bf8f01cfea414140de5dae2223");
  sha256_of_buffer({}, signature);
  EXPECT_EQ(hex(signature, 16), "e3b0c44298fc1c149afbf4c8996fb924");
}

TEST_P(Sha512PathTest, StandardVectors) {
  for (const auto& v : standard_vectors)
    EXPECT_EQ(sha512_hex(bytes_of(v.message)), v.sha512) << "length " << v.message.size();
}

TEST_P(Sha512PathTest, EveryShortLengthMatchesOpenSsl) {
  // Covers the one/two padding block boundary at 111/112 bytes.
  std::mt19937_64 rng(111);
  auto data = random_bytes(rng, 400);
  for (size_t n = 0; n <= data.size(); ++n) {
    std::span<const uint8_t> piece(data.data(), n);
    ASSERT_EQ(sha512_hex(piece), openssl_hex(EVP_sha512(), piece)) << "length " << n;
  }
}

TEST_P(Sha512PathTest, RandomPiecesMatchOpenSsl) {
  std::mt19937_64 rng(512);
  for (int round = 0; round < 200; ++round) {
    auto data = random_bytes(rng, rng() % (round % 10 == 0 ? 200000 : 3000));
    sha512_context context;
    sha512_init(context);
    feed_in_pieces(rng, data,
                   [&](std::span<const uint8_t> piece) { sha512_update(context, piece); });
    uint8_t digest[64];
    sha512_final(context, digest);
    ASSERT_EQ(hex(digest, 64), openssl_hex(EVP_sha512(), data)) << "length " << data.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha512PathTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Vector" : "Portable"; });

TEST(Sha512Test, VectorAndPortableCompressionAgree) {
  if (!sha512_vector_available()) GTEST_SKIP() << "no SSSE3 and BMI2";
  std::mt19937_64 rng(80);
  for (int round = 0; round < 100; ++round) {
    auto data = random_bytes(rng, 128 * (1 + rng() % 10));
    uint64_t portable[8], vector[8];
    for (int i = 0; i < 8; ++i) portable[i] = vector[i] = rng();
    sha512_blocks_portable(portable, data.data(), data.size() / 128);
    sha512_blocks_vector(vector, data.data(), data.size() / 128);
    ASSERT_EQ(hex(reinterpret_cast<uint8_t*>(portable), 64),
              hex(reinterpret_cast<uint8_t*>(vector), 64));
  }
}

#include "core/checksums.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/core/byte_test_util.h"

namespace {

std::string md5_hex(std::string_view text) {
  md5_context context;
  md5_init(context);
  md5_update(context, bytes_of(text));
  uint8_t digest[16];
  md5_final(context, digest);
  return hex(digest, 16);
}

size_t random_length(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0:
      return rng() % 70;
    case 1:
      return rng() % 300;
    case 2:
      return rng() % 5000;
    default:
      return rng() % 100000;
  }
}

// Runs first in a fresh process (death-test re-execution), so the tables do
// not exist yet when the threads start.
void race_first_crc32_use() {
  constexpr int thread_count = 8;
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t)
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < thread_count) {
      }
      uint32_t crc = 0;
      crc32_update(crc, bytes_of("123456789"));
      if (crc != 0xCBF43926u) wrong.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  std::exit(wrong.load() == 0 && crc32_table_build_count() == 1 ? 0 : 1);
}

}  // namespace

TEST(Crc32Test, ConcurrentFirstUseBuildsOneTable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(race_first_crc32_use(), testing::ExitedWithCode(0), "");
}

TEST(Md5Test, Rfc1321Suite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(md5_hex(c.text), c.digest) << '"' << c.text << '"';
}

TEST(Md5Test, FinalWipesTheContext) {
  md5_context context;
  md5_init(context);
  md5_update(context, bytes_of("some secret value"));
  uint8_t digest[16];
  md5_final(context, digest);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&context);
  for (size_t i = 0; i < sizeof context; ++i) ASSERT_EQ(raw[i], 0) << "byte " << i;
}

TEST(Md5Test, RandomPiecesMatchOpenSsl) {
  std::mt19937_64 rng(1109);
  for (int round = 0; round < 300; ++round) {
    auto data = random_bytes(rng, random_length(rng));
    md5_context context;
    md5_init(context);
    feed_in_pieces(rng, data, [&](std::span<const uint8_t> piece) { md5_update(context, piece); });
    uint8_t ours[16];
    md5_final(context, ours);

    uint8_t theirs[16];
    unsigned int size = 0;
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), theirs, &size, EVP_md5(), nullptr), 1);
    ASSERT_EQ(hex(ours, 16), hex(theirs, 16)) << "length " << data.size();
  }
}

TEST(Crc32Test, CheckValueInOneOrTwoPieces) {
  for (size_t split = 0; split <= 9; ++split) {
    uint32_t crc = 0;
    std::span<const uint8_t> digits = bytes_of("123456789");
    crc32_update(crc, digits.first(split));
    crc32_update(crc, digits.subspan(split));
    EXPECT_EQ(crc, 0xCBF43926u) << "split " << split;
  }
}

TEST(Crc32Test, EmptyInputKeepsTheValue) {
  for (uint32_t start : {0u, 1u, 0xCBF43926u, 0xFFFFFFFFu}) {
    uint32_t crc = start;
    crc32_update(crc, {});
    EXPECT_EQ(crc, start);
  }
}

// Runs a test body on the vector paths and again on the portable loops.
class ChecksumPathTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { previous_ = checksums_force_portable(GetParam()); }
  void TearDown() override { checksums_force_portable(previous_); }
  bool previous_ = false;
};

INSTANTIATE_TEST_SUITE_P(Paths, ChecksumPathTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "Vector"; });

TEST_P(ChecksumPathTest, Crc32RandomPiecesAndAlignmentsMatchZlib) {
  std::mt19937_64 rng(GetParam() ? 32 : 320);
  for (int round = 0; round < 400; ++round) {
    size_t offset = rng() % 16;  // the folding path must not care about alignment
    auto buffer = random_bytes(rng, random_length(rng) + offset);
    std::span<const uint8_t> data = std::span(buffer).subspan(offset);
    uint32_t start = round % 3 == 0 ? uint32_t(rng()) : 0;
    uint32_t ours = start;
    feed_in_pieces(rng, data, [&](std::span<const uint8_t> piece) { crc32_update(ours, piece); });
    // zlib answers a null buffer with 0, not the running value.
    uLong theirs = data.empty() ? start : crc32_z(start, data.data(), data.size());
    ASSERT_EQ(ours, theirs) << "length " << data.size() << " offset " << offset;
  }
}

TEST_P(ChecksumPathTest, Crc32LongInputMatchesZlib) {
  std::mt19937_64 rng(7);
  auto data = random_bytes(rng, 3 * 1024 * 1024 + 77);
  uint32_t ours = 0;
  crc32_update(ours, data);
  EXPECT_EQ(ours, crc32_z(0, data.data(), data.size()));
}

TEST(Adler32Test, AbcInOneOrTwoPieces) {
  // a = 1 + 97 + 98 + 99 = 0x127, b = 98 + 196 + 295 = 0x24d.
  for (size_t split = 0; split <= 3; ++split) {
    uint32_t adler = 1;
    std::span<const uint8_t> abc = bytes_of("abc");
    adler32_update(adler, abc.first(split));
    adler32_update(adler, abc.subspan(split));
    EXPECT_EQ(adler, 0x024d0127u) << "split " << split;
  }
}

TEST_P(ChecksumPathTest, Adler32RandomPiecesMatchZlib) {
  std::mt19937_64 rng(GetParam() ? 1950 : 19500);
  for (int round = 0; round < 400; ++round) {
    auto data = random_bytes(rng, random_length(rng));
    uint32_t start = round % 3 == 0 ? uint32_t((rng() % 65521) << 16 | (rng() % 65521)) : 1;
    uint32_t ours = start;
    feed_in_pieces(rng, data, [&](std::span<const uint8_t> piece) { adler32_update(ours, piece); });
    // zlib answers a null buffer with the initial value 1, not the running one.
    uLong theirs = data.empty() ? start : adler32_z(start, data.data(), data.size());
    ASSERT_EQ(ours, theirs) << "length " << data.size();
  }
}

TEST_P(ChecksumPathTest, Adler32WorstCaseSumsDoNotOverflow) {
  // All-0xFF bytes grow both sums fastest; compare with the byte-at-a-time form.
  std::vector<uint8_t> data(1 << 20, 0xFF);
  uint32_t ours = 0xFFF0FFF0u;
  adler32_update(ours, data);
  uint32_t a = 0xFFF0 % 65521, b = 0xFFF0 % 65521;
  for (uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(ours, b << 16 | a);
  uint32_t from_one = 1;
  adler32_update(from_one, data);
  EXPECT_EQ(from_one, adler32_z(1, data.data(), data.size()));
}

TEST(Adler32Test, UnreducedStartMatchesPerByteReduction) {
  for (uint32_t start : {0xFFFFFFFFu, 0xFFF1FFF1u, 0x0000FFFFu}) {
    uint32_t ours = start;
    adler32_update(ours, bytes_of("x"));
    uint32_t a = ((start & 0xFFFF) + 'x') % 65521;
    uint32_t b = ((start >> 16) + a) % 65521;
    EXPECT_EQ(ours, b << 16 | a) << std::hex << start;
  }
}

TEST(Adler32Test, EmptyInputKeepsTheValue) {
  uint32_t adler = 0x12345678u;
  adler32_update(adler, {});
  EXPECT_EQ(adler, 0x12345678u);
}

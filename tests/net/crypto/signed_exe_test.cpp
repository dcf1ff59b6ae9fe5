// Signed program files: signing, the checks that follow from the digest
// layout, and the built-in key.
#include "net/crypto/signed_exe.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

struct signing_key {
  rsa_public_key pub;
  rsa_private_key priv;
};

// One 2048-bit key per test process (generation is the slow part).
const signing_key& test_key() {
  static signing_key key;
  static bool made = false;
  if (!made) {
    do {
      EXPECT_EQ(make_rsa_key_pair(2048, key.pub, key.priv), 0);
    } while (key.pub.exponent != EXECUTABLE_KEY_EXPONENT);
    made = true;
  }
  return key;
}

std::span<const uint8_t> marker() {
  return {reinterpret_cast<const uint8_t*>(EXECUTABLE_SIGNATURE_MARKER.data()), 8};
}

// A program-like file: random bytes with the marker text also early on
// (as a program holds it among its constants), then the block, then a tail.
std::vector<uint8_t> make_file(std::mt19937_64& rng, size_t before, size_t after) {
  std::vector<uint8_t> f(before);
  for (auto& b : f) b = uint8_t(rng());
  if (before > 600) std::memcpy(f.data() + 100, "Htdt4za7", 8);
  f.insert(f.end(), marker().begin(), marker().end());
  f.insert(f.end(), EXECUTABLE_SIGNATURE_SIZE, 0);
  for (size_t i = 0; i < after; ++i) f.push_back(uint8_t(rng()));
  return f;
}

std::vector<uint8_t> signed_file(std::mt19937_64& rng, size_t before, size_t after) {
  auto f = make_file(rng, before, after);
  EXPECT_EQ(sign_executable(f, marker(), test_key().priv), 0);
  return f;
}

bool verifies(const std::vector<uint8_t>& f) {
  return verify_executable_signature(f, marker(), test_key().pub);
}

TEST(SignedExe, DigestLayout) {
  // Length, bytes up to the marker's end, length, bytes after the
  // signature, length: checked against OpenSSL on one buffer.
  std::mt19937_64 rng(3);
  auto f = make_file(rng, 1000, 77);
  long long pos = find_signature_marker(f, marker());
  ASSERT_EQ(pos, 1000);
  uint8_t ours[32], theirs[32];
  compute_executable_digest(f, 1008, ours);
  std::vector<uint8_t> joined;
  uint8_t len[4] = {uint8_t(f.size()), uint8_t(f.size() >> 8), uint8_t(f.size() >> 16),
                    uint8_t(f.size() >> 24)};
  joined.insert(joined.end(), len, len + 4);
  joined.insert(joined.end(), f.begin(), f.begin() + 1008);
  joined.insert(joined.end(), len, len + 4);
  joined.insert(joined.end(), f.begin() + 1008 + 256, f.end());
  joined.insert(joined.end(), len, len + 4);
  SHA256(joined.data(), joined.size(), theirs);
  EXPECT_EQ(0, std::memcmp(ours, theirs, 32));
}

TEST(SignedExe, SignedFilePassesAndEveryChangeFails) {
  std::mt19937_64 rng(5);
  for (size_t after : {size_t(0), size_t(1), size_t(3000)}) {
    auto f = signed_file(rng, 5000, after);
    ASSERT_TRUE(verifies(f)) << after;
    const size_t sig_begin = 5008, sig_end = 5008 + 256;

    // Any single byte outside the signature: first, last, the marker, and a sample.
    std::vector<size_t> positions = {0, 1, 4999, 5000, 5007, f.size() - 1};
    for (int i = 0; i < 40; ++i) positions.push_back(rng() % f.size());
    for (size_t p : positions) {
      if (p >= sig_begin && p < sig_end) continue;
      auto g = f;
      g[p] ^= uint8_t(1 + rng() % 255);
      EXPECT_FALSE(verifies(g)) << "changed byte " << p;
    }
    // One byte more or less, at either end or in the middle.
    auto g = f;
    g.push_back(0);
    EXPECT_FALSE(verifies(g));
    g = f;
    g.insert(g.begin(), 0);
    EXPECT_FALSE(verifies(g));
    g = f;
    g.erase(g.begin() + 2000);
    EXPECT_FALSE(verifies(g));
    if (after > 0) {
      g = f;
      g.pop_back();
      EXPECT_FALSE(verifies(g));
    }
  }
}

TEST(SignedExe, SignatureBytes) {
  std::mt19937_64 rng(9);
  auto f = signed_file(rng, 2000, 100);
  // Another valid signature of the same content (fresh seed): still true.
  auto g = f;
  ASSERT_EQ(sign_executable(g, marker(), test_key().priv), 0);
  EXPECT_NE(0, std::memcmp(f.data() + 2008, g.data() + 2008, 256));
  EXPECT_TRUE(verifies(g));
  // Any other 256 bytes: false.
  for (int k = 0; k < 20; ++k) {
    g = f;
    if (k == 0) {
      std::memset(g.data() + 2008, 0, 256);
    } else if (k == 1) {
      std::memset(g.data() + 2008, 0xff, 256);  // above the modulus
    } else if (k < 10) {
      g[2008 + rng() % 256] ^= uint8_t(1 << (rng() % 8));
    } else {
      for (int i = 0; i < 256; ++i) g[2008 + i] = uint8_t(rng());
    }
    EXPECT_FALSE(verifies(g)) << k;
  }
  // A signature made with another key fails.
  rsa_public_key other_pub;
  rsa_private_key other_priv;
  do {
    ASSERT_EQ(make_rsa_key_pair(2048, other_pub, other_priv), 0);
  } while (other_pub.exponent != EXECUTABLE_KEY_EXPONENT);
  g = f;
  ASSERT_EQ(sign_executable(g, marker(), other_priv), 0);
  EXPECT_FALSE(verifies(g));
  EXPECT_TRUE(verify_executable_signature(g, marker(), other_pub));
}

TEST(SignedExe, MarkerSearch) {
  std::mt19937_64 rng(21);
  struct search_case {
    size_t size;
    long long marker_at;  // -1: no marker
    long long found;
  };
  const search_case cases[] = {
      {263, 0, -1},      // too short for a block
      {264, 0, 0},       // the smallest file with a block
      {1000, 736, 736},  // block exactly at the end
      {1000, 737, -1},   // only marker starts 263 bytes before the end
      {1000, 990, -1},  {1000, -1, -1}, {0, -1, -1},
  };
  for (const search_case& c : cases) {
    std::vector<uint8_t> f(c.size);
    for (auto& b : f) b = uint8_t('a' + rng() % 26);  // never forms the marker
    if (c.marker_at >= 0)
      std::memcpy(f.data() + c.marker_at, "Htdt4za7",
                  std::min<size_t>(8, c.size - size_t(c.marker_at)));
    EXPECT_EQ(find_signature_marker(f, marker()), c.found) << c.size << " " << c.marker_at;
    EXPECT_FALSE(verifies(f));
  }
  // The highest of several markers wins; a late one without room is skipped.
  auto f = make_file(rng, 3000, 500);
  std::memcpy(f.data() + f.size() - 100, "Htdt4za7", 8);
  EXPECT_EQ(find_signature_marker(f, marker()), 3000);
  ASSERT_EQ(sign_executable(f, marker(), test_key().priv), 0);
  EXPECT_TRUE(verifies(f));
  // Signing needs a block.
  std::vector<uint8_t> none(500, 'x');
  EXPECT_EQ(sign_executable(none, marker(), test_key().priv), -1);
  // A key that is not 2048 bits cannot sign.
  rsa_public_key pub;
  rsa_private_key priv;
  ASSERT_EQ(make_rsa_key_pair(1024, pub, priv), 0);
  auto g = make_file(rng, 400, 0);
  EXPECT_EQ(sign_executable(g, marker(), priv), -2);
}

TEST(SignedExe, BuiltInKeyIsA2048BitKey) {
  rsa_public_key key;
  ASSERT_EQ(load_executable_public_key(key), 0);
  EXPECT_EQ(bignum_bit_length(key.modulus), 2048u);
  EXPECT_EQ(key.exponent, 65537u);
  EXPECT_TRUE(rsa_key_is_large_enough(key));
  ASSERT_NE(executable_public_key_text(), nullptr);
  EXPECT_EQ(std::strlen(executable_public_key_text()), 512u);
  // A file signed with some other key does not pass the built-in check.
  std::mt19937_64 rng(1);
  auto f = signed_file(rng, 1000, 10);
  EXPECT_FALSE(executable_authentication_successful(f, EXECUTABLE_SIGNATURE_MARKER));
}

}  // namespace

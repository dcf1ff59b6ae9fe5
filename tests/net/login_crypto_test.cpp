#include "net/login_crypto.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <array>
#include <atomic>
#include <thread>
#include <cstring>
#include <vector>

#include "net/crypto/aes.h"
#include "net/crypto/bignum.h"
#include "net/crypto/rsa.h"
#include "jobs_link_util.h"

namespace {

// A key pair made by OpenSSL, in our stored forms.
struct stored_pair {
  std::vector<uint8_t> public_key = std::vector<uint8_t>(RSA_STORED_PUBLIC_KEY_SIZE);
  std::vector<uint8_t> private_key = std::vector<uint8_t>(RSA_STORED_PRIVATE_KEY_SIZE);
  BIGNUM* n = nullptr;
  BIGNUM* d = nullptr;
  ~stored_pair() {
    BN_free(n);
    BN_free(d);
  }
};

void to_field(const BIGNUM* value, uint8_t* field) {
  memset(field, 0, RSA_STORED_FIELD_SIZE);
  ASSERT_LE(BN_num_bytes(value), int(RSA_STORED_FIELD_SIZE));
  BN_bn2lebinpad(value, field, RSA_STORED_FIELD_SIZE);
}

void make_pair(int bits, stored_pair& pair) {
  EVP_PKEY* pkey = EVP_RSA_gen(bits);
  ASSERT_NE(pkey, nullptr);
  BIGNUM *e = nullptr, *p = nullptr, *q = nullptr, *dp = nullptr, *dq = nullptr, *qinv = nullptr;
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &pair.n);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &pair.d);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, &p);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, &q);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1, &dp);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2, &dq);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &qinv);
  // Our private form wants p the larger prime and qinv = q^-1 mod p.
  if (BN_cmp(p, q) < 0) {
    std::swap(p, q);
    std::swap(dp, dq);
    BN_CTX* ctx = BN_CTX_new();
    BN_mod_inverse(qinv, q, p, ctx);
    BN_CTX_free(ctx);
  }
  to_field(pair.n, pair.public_key.data());
  uint32_t exponent = uint32_t(BN_get_word(e));
  for (int i = 0; i < 4; i++) pair.public_key[256 + i] = uint8_t(exponent >> (8 * i));
  memcpy(pair.private_key.data(), pair.public_key.data(), RSA_STORED_PUBLIC_KEY_SIZE);
  uint8_t* field = pair.private_key.data() + RSA_STORED_PUBLIC_KEY_SIZE;
  for (BIGNUM* v : {pair.d, p, q, dp, dq, qinv}) {
    to_field(v, field);
    field += RSA_STORED_FIELD_SIZE;
  }
  for (BIGNUM* v : {e, p, q, dp, dq, qinv}) BN_free(v);
  EVP_PKEY_free(pkey);
}

struct login_result {
  std::array<uint8_t, 32> server_secret, client_secret;
  std::array<uint8_t, 256> challenge;
};

void run_login(const stored_pair& pair, login_result& r) {
  uint8_t signature[16];
  for (int i = 0; i < 16; i++) signature[i] = uint8_t(i * 13);
  make_login_secret(signature, r.server_secret);
  ASSERT_EQ(make_login_challenge(pair.public_key, r.server_secret, r.challenge), 0);
  ASSERT_EQ(recover_login_secret(pair.private_key, r.challenge, r.client_secret), 0);
}

class LoginCrypto : public ::testing::TestWithParam<int> {};

// Server and client hold byte-identical job keys; OpenSSL's own modular
// exponentiation with d opens the challenge to a number that carries the
// server's secret.
TEST_P(LoginCrypto, BothEndsInstallTheSameKeys) {
  stored_pair pair;
  make_pair(GetParam(), pair);
  login_result r;
  run_login(pair, r);
  EXPECT_EQ(r.server_secret, r.client_secret);
  uint8_t server_keys[2][16], client_keys[2][16];
  split_login_secret(r.server_secret, server_keys[0], server_keys[1]);
  split_login_secret(r.client_secret, client_keys[0], client_keys[1]);
  EXPECT_EQ(memcmp(server_keys, client_keys, 32), 0);
  EXPECT_EQ(memcmp(server_keys[0], r.server_secret.data(), 16), 0);
  EXPECT_EQ(memcmp(server_keys[1], r.server_secret.data() + 16, 16), 0);

  BIGNUM* c = BN_lebin2bn(r.challenge.data(), 256, nullptr);
  EXPECT_LT(BN_cmp(c, pair.n), 0);
  BIGNUM* m = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  ASSERT_EQ(BN_mod_exp(m, c, pair.d, pair.n, ctx), 1);
  std::vector<uint8_t> m_bytes(256);
  BN_bn2lebinpad(m, m_bytes.data(), 256);
  big_number number, modulus;
  bignum_from_bytes(m_bytes, number);
  rsa_public_key key;
  ASSERT_EQ(load_rsa_public_key(pair.public_key, key), 0);
  bignum_copy(key.modulus, modulus);
  std::array<uint8_t, 32> decoded;
  rsa_decode_secret(number, modulus, decoded);
  EXPECT_EQ(decoded, r.server_secret);
  BN_free(c);
  BN_free(m);
  BN_CTX_free(ctx);
}

INSTANTIATE_TEST_SUITE_P(KeySizes, LoginCrypto, ::testing::Values(1024, 1536, 2048));

TEST(LoginCryptoRules, TwoLoginsDiffer) {
  stored_pair pair;
  make_pair(1536, pair);
  login_result a, b;
  run_login(pair, a);
  run_login(pair, b);
  EXPECT_NE(a.server_secret, b.server_secret);
  EXPECT_NE(a.challenge, b.challenge);
  EXPECT_EQ(b.server_secret, b.client_secret);
}

// The second half is the signature under a key nobody keeps: not the
// signature itself, and different every time.
TEST(LoginCryptoRules, SecretHidesTheSignature) {
  uint8_t signature[16] = {1, 2, 3};
  std::array<uint8_t, 32> s1, s2;
  make_login_secret(signature, s1);
  make_login_secret(signature, s2);
  EXPECT_NE(memcmp(s1.data() + 16, signature, 16), 0);
  EXPECT_NE(memcmp(s1.data() + 16, s2.data() + 16, 16), 0);
  EXPECT_NE(memcmp(s1.data(), s2.data(), 16), 0);
}

TEST(LoginCryptoRules, WeakOrMalformedKeysGetNoChallenge) {
  stored_pair pair;
  make_pair(1024, pair);
  std::array<uint8_t, 32> secret{};
  std::array<uint8_t, 256> challenge;
  // A 1023-bit modulus: the 1024-bit one shifted down by a bit.
  auto short_key = pair.public_key;
  for (int i = 0; i < 128; i++)
    short_key[i] = uint8_t(short_key[i] >> 1 | (i + 1 < 128 ? short_key[i + 1] << 7 : 0));
  ASSERT_EQ(short_key[127] & 0x80, 0);
  challenge.fill(0xAA);
  EXPECT_EQ(make_login_challenge(short_key, secret, challenge), -1);
  EXPECT_EQ(challenge, (std::array<uint8_t, 256>{}));
  for (uint32_t exponent : {0u, 1u, 2u}) {
    auto key = pair.public_key;
    for (int i = 0; i < 4; i++) key[256 + i] = uint8_t(exponent >> (8 * i));
    EXPECT_EQ(make_login_challenge(key, secret, challenge), -1) << exponent;
  }
  EXPECT_EQ(make_login_challenge(std::span(pair.public_key).first(259), secret, challenge), -1);
  EXPECT_EQ(make_login_challenge(std::span<const uint8_t>(), secret, challenge), -1);
  // Exponent 3 is large enough.
  auto e3 = pair.public_key;
  e3[256] = 3;
  e3[257] = e3[258] = e3[259] = 0;
  EXPECT_EQ(make_login_challenge(e3, secret, challenge), 0);
}

TEST(LoginCryptoRules, WrongPrivateKeyGivesOtherBytes) {
  stored_pair server_side, other;
  make_pair(1536, server_side);
  make_pair(1536, other);
  login_result r;
  run_login(server_side, r);
  std::array<uint8_t, 32> wrong;
  // The RSA step succeeds but opens nothing: the tags will tell.
  int rc = recover_login_secret(other.private_key, r.challenge, wrong);
  if (rc == 0) {
    EXPECT_NE(wrong, r.server_secret);
  }
  std::array<uint8_t, 32> out;
  out.fill(1);
  EXPECT_EQ(recover_login_secret(std::span(other.private_key).first(100), r.challenge, out), -1);
  EXPECT_EQ(out, (std::array<uint8_t, 32>{}));
}

class LoginOverTheLink : public ::testing::TestWithParam<int> {};

// The login's exchange between two transports: the challenge travels under
// the zero keys, both connections end with byte-identical job keys, and the
// jobs of every encrypting channel pass under them afterwards.
TEST_P(LoginOverTheLink, BothConnectionsHoldTheSameKeys) {
  stored_pair pair;
  make_pair(GetParam(), pair);
  linked_transports link(false);
  int32_t server_session = -1;
  std::vector<uint8_t> job;
  put_job(link.c(), 2, 0, make_test_job(2, 0, 40, true));
  ASSERT_EQ(get_job(link.s(), 2, server_session, job, 5000), GET_JOB_JOB);
  ASSERT_EQ(server_session, 0);
  uint8_t signature[16] = {9, 8, 7};
  std::array<uint8_t, 32> secret;
  make_login_secret(signature, secret);
  std::vector<uint8_t> challenge_job(4 + 256);
  store_u32(challenge_job.data(), 2000040);
  ASSERT_EQ(make_login_challenge(pair.public_key, secret,
                                 std::span<uint8_t, 256>(challenge_job.data() + 4, 256)),
            0);
  put_job(link.s(), 2, 0, challenge_job);  // queued first, under the keys before
  set_session_keys(link.s(), 0, secret);
  int32_t client_session = -1;
  ASSERT_EQ(get_job(link.c(), 2, client_session, job, 5000), GET_JOB_JOB);
  ASSERT_EQ(job, challenge_job);
  std::array<uint8_t, 32> recovered;
  ASSERT_EQ(recover_login_secret(pair.private_key,
                                 std::span<const uint8_t, 256>(job.data() + 4, 256), recovered),
            0);
  set_session_keys(link.c(), 0, recovered);
  uint8_t s_cipher[16], s_tag[16], c_cipher[16], c_tag[16];
  link.s().connections[0].job_keys.load(s_cipher, s_tag);
  link.c().connections[0].job_keys.load(c_cipher, c_tag);
  EXPECT_EQ(memcmp(s_cipher, c_cipher, 16), 0);
  EXPECT_EQ(memcmp(s_tag, c_tag, 16), 0);
  EXPECT_EQ(memcmp(s_cipher, secret.data(), 16), 0);
  EXPECT_EQ(memcmp(s_tag, secret.data() + 16, 16), 0);
  for (uint32_t ch : {1u, 2u, 4u, 7u}) {
    const std::vector<uint8_t> answer = make_test_job(ch, 1, 200, false);
    put_job(link.c(), ch, 0, answer);
    ASSERT_EQ(get_job(link.s(), ch, server_session, job, 5000), GET_JOB_JOB) << ch;
    EXPECT_EQ(job, answer);
    put_job(link.s(), ch, 0, answer);
    ASSERT_EQ(get_job(link.c(), ch, client_session, job, 5000), GET_JOB_JOB) << ch;
    EXPECT_EQ(job, answer);
  }
}

INSTANTIATE_TEST_SUITE_P(ClientKeys, LoginOverTheLink, ::testing::Values(1024, 1536));

// The login installs the keys on the channel-2 thread while channel 6 of the
// same session is sending: every job must see one whole pair (the
// ThreadSanitizer build also sees any unguarded access).
TEST(LoginKeysPublished, SendingOnAnotherChannelSeesWholePairs) {
  linked_transports link(false);
  int32_t server_session = -1;
  std::vector<uint8_t> job;
  put_job(link.c(), 2, 0, make_test_job(2, 0, 40, true));
  ASSERT_EQ(get_job(link.s(), 2, server_session, job, 5000), GET_JOB_JOB);
  ASSERT_EQ(server_session, 0);
  constexpr int installs = 200;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread sender([&] {
    const std::vector<uint8_t> answer = make_test_job(6, 1, 64, false);
    for (int i = 0; i < 4000 && !done; ++i) put_job(link.s(), 6, 0, answer);
  });
  std::thread reader([&] {
    while (!done) {
      uint8_t cipher[16], tag[16];
      link.s().connections[0].job_keys.load(cipher, tag);
      for (int i = 0; i < 16; ++i)
        if (cipher[i] != cipher[0] || tag[i] != cipher[0]) ++torn;
    }
  });
  std::array<uint8_t, 32> secret;
  for (int k = 1; k <= installs; ++k) {
    secret.fill(uint8_t(k));
    set_session_keys(link.s(), 0, secret);
  }
  done = true;
  sender.join();
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  uint8_t cipher[16], tag[16];
  link.s().connections[0].job_keys.load(cipher, tag);
  EXPECT_EQ(memcmp(cipher, secret.data(), 16), 0);
  EXPECT_EQ(memcmp(tag, secret.data() + 16, 16), 0);
}

}  // namespace

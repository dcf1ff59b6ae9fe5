// The user's key pair, rebuilt and checked with OpenSSL, and the KEYS record
// stored only after the profile names the user.
#include "client/session/key_pair.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <chrono>
#include <cstring>
#include <thread>

#include "client/app/client_settings.h"
#include "client/app/client_start.h"
#include "client/app/user_port.h"
#include "core/os_services.h"
#include "net/crypto/rsa.h"
#include "tables/inventory_keys_table.h"
#include "tables/inventory_profile_table.h"
#include "tables/schema_client.h"
#include "tests/client/started_client_test.h"
#include "tests/db/schema_test_util.h"

namespace {

// One key for the whole suite: making one takes a while.
std::vector<uint8_t>& shared_record() {
  static std::vector<uint8_t> record = [] {
    std::vector<uint8_t> d(key_record_data_size);
    EXPECT_EQ(make_key_record(key_record_data(d.data(), key_record_data_size)), 0);
    return d;
  }();
  return record;
}

struct bn_ptr {
  BIGNUM* p;
  explicit bn_ptr(BIGNUM* b = BN_new()) : p(b) {}
  ~bn_ptr() { BN_clear_free(p); }
  operator BIGNUM*() const { return p; }
};

BIGNUM* field(const std::vector<uint8_t>& d, size_t at, size_t size = 256) {
  return BN_lebin2bn(d.data() + at, int(size), nullptr);
}

void set_profile_name(std::u16string_view name) {
  std::array<uint8_t, user_profile_size> p{};
  for (size_t i = 0; i < name.size() && i < user_name_length; ++i)
    store_u16(p.data() + 12 + 2 * i, name[i]);
  ASSERT_EQ(db_begin_transaction(inventory_database), 0);
  ASSERT_EQ(write_user_profile(p), 0);
  ASSERT_EQ(db_end_transaction(inventory_database), 0);
}

class key_record_test : public started_client_test {};

// The record's numbers in OpenSSL's order of the private key's parameters.
constexpr const char* rsa_params[] = {
    OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
    OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
    OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
constexpr size_t record_at[] = {0, 260, 516, 772, 1028, 1284, 1540};

// The private key OpenSSL builds from a record's n, e, d, p, q, dp, dq, qinv.
EVP_PKEY* openssl_key_of(const std::vector<uint8_t>& d) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  std::vector<bn_ptr> numbers;
  numbers.reserve(8);
  for (size_t i = 0; i < 7; ++i) {
    numbers.emplace_back(field(d, record_at[i]));
    OSSL_PARAM_BLD_push_BN(bld, rsa_params[i], numbers.back());
    if (i == 0) {
      numbers.emplace_back();
      BN_set_word(numbers.back(), load_u32(d.data() + 256));
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, numbers.back());
    }
  }
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params) != 1)
    key = nullptr;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return key;
}

// 1 when OpenSSL's full check accepts the key.
int openssl_check(EVP_PKEY* key) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  int rc = EVP_PKEY_check(ctx);
  EVP_PKEY_CTX_free(ctx);
  return rc;
}

// A record written from a key OpenSSL made: little-endian numbers of 256
// bytes, p the larger prime with qinv = q^-1 mod p, signed over modulus and
// exponent.
std::vector<uint8_t> record_of_openssl_key(int bits) {
  EVP_PKEY* key = EVP_RSA_gen(unsigned(bits));
  EXPECT_NE(key, nullptr);
  std::vector<bn_ptr> n(7, bn_ptr(nullptr));
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(EVP_PKEY_get_bn_param(key, rsa_params[i], &n[i].p), 1);
  BIGNUM* e = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e), 1);
  if (BN_cmp(n[2], n[3]) < 0) {  // p < q: swap the primes and their exponents, new qinv
    std::swap(n[2].p, n[3].p);
    std::swap(n[4].p, n[5].p);
    BN_CTX* ctx = BN_CTX_new();
    EXPECT_NE(BN_mod_inverse(n[6], n[3], n[2], ctx), nullptr);
    BN_CTX_free(ctx);
  }
  std::vector<uint8_t> d(key_record_data_size, 0);
  for (size_t i = 0; i < 7; ++i) EXPECT_GT(BN_bn2lebinpad(n[i], d.data() + record_at[i], 256), 0);
  store_u32(d.data() + 256, uint32_t(BN_get_word(e)));
  uint8_t digest[32];
  SHA256(d.data(), key_record_public_size, digest);
  std::memcpy(d.data() + key_record_signature_at, digest, 16);
  BN_free(e);
  EVP_PKEY_free(key);
  return d;
}

bool check(const std::vector<uint8_t>& d) {
  return check_key_record(const_key_record_data(d.data(), key_record_data_size));
}

}  // namespace

TEST(key_pair_test, sizes_off_the_steps_or_past_the_record_are_refused_without_a_key) {
  for (uint32_t bits : {0u, 512u, 1000u, 1023u, 1600u, 2047u, 2560u, 8192u, 8704u}) {
    wiped<rsa_public_key> pub;
    wiped<rsa_private_key> priv;
    pub.value.modulus.count = 77;  // untouched: no key was made
    priv.value.n.count = 77;
    EXPECT_EQ(generate_key_pair(bits, pub.value, priv.value), -1) << bits;
    EXPECT_EQ(pub.value.modulus.count, 77u) << bits;
    EXPECT_EQ(priv.value.n.count, 77u) << bits;
  }
}

TEST(key_pair_test, keys_of_1024_and_1536_bits_are_made_and_pass_every_round_trip) {
  for (uint32_t bits : {1024u, 1536u}) {
    wiped<rsa_public_key> pub;
    wiped<rsa_private_key> priv;
    ASSERT_EQ(generate_key_pair(bits, pub.value, priv.value), 0) << bits;
    EXPECT_EQ(bignum_bit_length(pub.value.modulus), bits);
    EXPECT_EQ(check_rsa_key_pair(pub.value, priv.value), 0);
  }
}

TEST(key_pair_test, openssl_accepts_our_record_and_we_accept_one_made_by_openssl) {
  // Ours, rebuilt by OpenSSL from its eight numbers and checked whole.
  const std::vector<uint8_t>& ours = shared_record();
  EVP_PKEY* key = openssl_key_of(ours);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(openssl_check(key), 1);
  EXPECT_EQ(EVP_PKEY_get_bits(key), int(user_key_bits));
  EVP_PKEY_free(key);
  EXPECT_TRUE(check(ours));

  // OpenSSL's, written as our record: it passes our check, and OpenSSL
  // rebuilds and accepts it from the record as well.
  for (int bits : {1024, 1536, 2048}) {
    std::vector<uint8_t> theirs = record_of_openssl_key(bits);
    EXPECT_TRUE(check(theirs)) << bits;
    EVP_PKEY* rebuilt = openssl_key_of(theirs);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(openssl_check(rebuilt), 1) << bits;
    EVP_PKEY_free(rebuilt);
  }
}

TEST(key_pair_test, a_changed_signature_or_a_short_modulus_fails_the_check) {
  std::vector<uint8_t> d = shared_record();
  ASSERT_TRUE(check(d));
  for (size_t at = key_record_signature_at; at < key_record_data_size; at += 5) {
    std::vector<uint8_t> bad = d;
    bad[at] ^= 0x01;
    EXPECT_FALSE(check(bad)) << at;
  }
  // A sound key, signed as it should be, below 1024 bits. OpenSSL agrees
  // the key itself is whole: only its size fails.
  std::vector<uint8_t> short_key = record_of_openssl_key(1008);
  EVP_PKEY* key = openssl_key_of(short_key);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(openssl_check(key), 1);
  EVP_PKEY_free(key);
  EXPECT_FALSE(check(short_key));
  // The start's check is the same one.
  EXPECT_FALSE(hash_user_public_key(const_key_record_data(short_key.data(), key_record_data_size)));
}

TEST(key_pair_test, key_material_is_wiped_when_it_leaves_scope) {
  alignas(wiped<rsa_private_key>) uint8_t place[sizeof(wiped<rsa_private_key>)];
  auto* key = new (place) wiped<rsa_private_key>;
  std::memset(&key->value, 0x5A, sizeof key->value);
  key->~wiped<rsa_private_key>();
  EXPECT_EQ(std::count(place, place + sizeof place, 0), long(sizeof place));
  // A scope guard wipes what it names on every way out, nothing else.
  big_number a, b;
  uint8_t secret[32];
  std::memset(&a, 0x11, sizeof a);
  std::memset(&b, 0x22, sizeof b);
  for (bool thrown : {false, true}) {
    std::memset(secret, 0x33, sizeof secret);
    std::memset(&a, 0x11, sizeof a);
    try {
      wipe_on_exit wipe(a, secret);
      if (thrown) throw 1;
    } catch (int) {
    }
    EXPECT_EQ(std::count(secret, secret + 32, 0), 32) << thrown;
    const uint8_t* pa = reinterpret_cast<const uint8_t*>(&a);
    EXPECT_EQ(std::count(pa, pa + sizeof a, 0), long(sizeof a)) << thrown;
  }
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(&b);
  EXPECT_EQ(std::count(pb, pb + sizeof b, 0x22), long(sizeof b));
}

TEST(key_pair_test, openssl_rebuilds_the_key_and_agrees_on_every_number) {
  const std::vector<uint8_t>& d = shared_record();
  bn_ptr n(field(d, 0)), d_(field(d, 260)), p(field(d, 516)), q(field(d, 772)), dp(field(d, 1028)),
      dq(field(d, 1284)), qinv(field(d, 1540));
  uint32_t e_value = load_u32(d.data() + 256);
  bn_ptr e;
  BN_set_word(e, e_value);
  EXPECT_EQ(BN_num_bits(n), int(user_key_bits));
  EXPECT_GE(e_value, 65537u);
  BN_CTX* ctx = BN_CTX_new();
  bn_ptr t, one, p1, q1, phi;
  BN_one(one);
  EXPECT_EQ(BN_mul(t, p, q, ctx), 1);
  EXPECT_EQ(BN_cmp(t, n), 0) << "n = p q";
  EXPECT_EQ(BN_check_prime(p, ctx, nullptr), 1);
  EXPECT_EQ(BN_check_prime(q, ctx, nullptr), 1);
  BN_sub(p1, p, one);
  BN_sub(q1, q, one);
  BN_mul(phi, p1, q1, ctx);
  BN_mod_mul(t, e, d_, phi, ctx);
  // e d = 1 modulo both p-1 and q-1 (the private exponent may be taken modulo the lcm).
  bn_ptr r;
  BN_mod_mul(r, e, d_, p1, ctx);
  EXPECT_TRUE(BN_is_one(r));
  BN_mod_mul(r, e, d_, q1, ctx);
  EXPECT_TRUE(BN_is_one(r));
  BN_nnmod(r, d_, p1, ctx);
  EXPECT_EQ(BN_cmp(r, dp), 0);
  BN_nnmod(r, d_, q1, ctx);
  EXPECT_EQ(BN_cmp(r, dq), 0);
  BN_mod_mul(r, qinv, q, p, ctx);
  EXPECT_TRUE(BN_is_one(r));

  // The user signature is SHA-256 of modulus and exponent.
  uint8_t digest[32];
  SHA256(d.data(), key_record_public_size, digest);
  EXPECT_EQ(std::memcmp(digest, d.data() + key_record_signature_at, 16), 0);

  // OpenSSL encrypts with the public key, our private operation decrypts.
  rsa_public_key pub;
  rsa_private_key priv;
  ASSERT_EQ(load_rsa_private_key(std::span<const uint8_t>(d.data(), RSA_STORED_PRIVATE_KEY_SIZE),
                                 pub, priv),
            0);
  for (int round = 0; round < 4; ++round) {
    uint8_t message[180];
    random_bytes(message, sizeof message);
    bn_ptr m(BN_lebin2bn(message, sizeof message, nullptr)), c;
    ASSERT_EQ(BN_mod_exp(c, m, e, n, ctx), 1);
    uint8_t c_bytes[256] = {};
    BN_bn2lebinpad(c, c_bytes, sizeof c_bytes);
    big_number ours_c, ours_m;
    bignum_from_bytes(c_bytes, ours_c);
    ASSERT_EQ(rsa_private_operation(ours_c, ours_m, priv), 0);
    uint8_t back[256] = {};
    bignum_to_bytes_padded(ours_m, back);
    EXPECT_EQ(std::memcmp(back, message, sizeof message), 0);
    EXPECT_EQ(std::count(back + sizeof message, back + 256, 0), long(256 - sizeof message));
  }
  // And our secret encryption decrypts with OpenSSL's exponentiation.
  uint8_t secret[RSA_SECRET_SIZE], recovered[RSA_SECRET_SIZE];
  random_bytes(secret, sizeof secret);
  big_number sealed;
  ASSERT_EQ(rsa_make_random_secret(secret, sealed, pub), 0);
  uint8_t sealed_bytes[256] = {};
  bignum_to_bytes_padded(sealed, sealed_bytes);
  bn_ptr s(BN_lebin2bn(sealed_bytes, 256, nullptr)), plain;
  ASSERT_EQ(BN_mod_exp(plain, s, d_, n, ctx), 1);
  uint8_t plain_bytes[256] = {};
  BN_bn2lebinpad(plain, plain_bytes, 256);
  big_number padded;
  bignum_from_bytes(plain_bytes, padded);
  rsa_decode_secret(padded, pub.modulus, recovered);
  EXPECT_EQ(std::memcmp(secret, recovered, sizeof secret), 0);
  BN_CTX_free(ctx);
}

TEST(key_pair_test, damaged_records_fail_their_check) {
  std::vector<uint8_t> d = shared_record();
  EXPECT_TRUE(hash_user_public_key(const_key_record_data(d.data(), key_record_data_size)));
  // (The private exponent itself is not used: the operations go by the remainders.)
  for (size_t at : {size_t(5), size_t(256), size_t(600), size_t(900), size_t(1100), size_t(1797)}) {
    std::vector<uint8_t> bad = d;
    bad[at] ^= 0x40;
    EXPECT_FALSE(hash_user_public_key(const_key_record_data(bad.data(), key_record_data_size)))
        << at;
  }
  std::vector<uint8_t> zero(key_record_data_size, 0);
  EXPECT_FALSE(hash_user_public_key(const_key_record_data(zero.data(), key_record_data_size)));
}

TEST_F(key_record_test, stored_only_after_a_valid_profile_name) {
  EXPECT_FALSE(key_pair_exists());
  set_profile_name(u"Anna-");  // not yet a valid name
  std::atomic<int> result{1};
  std::thread generator([&] { result = generate_key_pair(profile_name_is_valid); });
  // The key is made at once but nothing is stored while the name is invalid.
  for (int i = 0; i < 3 && result == 1; ++i) {
    std::this_thread::yield();
    EXPECT_FALSE(key_pair_exists());
  }
  set_profile_name(u"Anna");
  generator.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_TRUE(key_pair_exists());
  std::vector<uint8_t> d(key_record_data_size);
  ASSERT_EQ(read_key_record(key_record_data(d.data(), key_record_data_size)), 0);
  EXPECT_TRUE(hash_user_public_key(const_key_record_data(d.data(), key_record_data_size)));
  // A second generation finds record 0 and keeps it.
  EXPECT_EQ(generate_key_pair(profile_name_is_valid), 0);
  std::vector<uint8_t> again(key_record_data_size);
  ASSERT_EQ(read_key_record(key_record_data(again.data(), key_record_data_size)), 0);
  EXPECT_EQ(again, d);
  EXPECT_EQ(permission_bits("INVENTORY.DB") & 0777, 0600u);
  // The private numbers never reach the trace: no 16-byte run of d's
  // private part appears in it as hex.
  std::string tra = trace_text();
  char hex[40];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[300 + i]);
  EXPECT_EQ(tra.find(hex), std::string::npos);
}

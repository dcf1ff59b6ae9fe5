// The user's key pair, rebuilt and checked with OpenSSL, and the KEYS record
// stored only after the profile names the user.
#include "client/session/key_pair.h"

#include <openssl/bn.h>
#include <openssl/sha.h>

#include <atomic>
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

}  // namespace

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

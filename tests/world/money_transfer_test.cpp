// Money transfer over a real server database: the refusals, the balances in
// hundredths with and without commission, the stored record and the slot
// summaries, whose digests are checked against values that Python's
// hashlib gives for SHA-256 of the little-endian dtf.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "platform/clock.h"
#include "tables/schema_server.h"
#include "tables/signature2_table.h"
#include "tables/srv_trans_table.h"
#include "tables/srv_tri_table.h"
#include "world/money_transfer.h"
#include "world_test_util.h"

namespace {

constexpr int64_t T0 = 131000000000000000LL;  // a 2016 system time

struct sig {
  uint8_t b[16] = {};
};
sig user(uint8_t n) {
  sig s;
  for (int i = 0; i < 16; i++) s.b[i] = uint8_t(n * 16 + i + 1);
  return s;
}
const sig nobody{};

std::vector<std::vector<uint8_t>> told;

class Money : public ::testing::Test {
 protected:
  scratch_server_world w{"money-transfer"};
  void SetUp() override {
    use_manual_clock(T0, 1000, 0);
    told.clear();
    set_pay_money_notifier([](const uint8_t*, const uint8_t*,
                              std::span<const uint8_t, PAY_MONEY_EVENT_SIZE> e) {
      told.emplace_back(e.begin(), e.end());
    });
    ASSERT_EQ(db_begin_transaction(server_database), 0);
  }
  void TearDown() override {
    (void)db_end_transaction(server_database);
    set_pay_money_notifier(nullptr);
    set_clock_source(nullptr);
  }
  void add_user(const sig& s, int64_t balance) {
    uint8_t row[signature2_table::row_size] = {};
    std::memcpy(row, s.b, 16);
    store_i64(row + signature2_table::balance.offset, balance);
    ASSERT_EQ(db_insert(server_tables[server_row::SIGNATURE2], row), 0);
  }
  int64_t balance(const sig& s) {
    uint8_t row[signature2_table::row_size] = {};
    std::memcpy(row, s.b, 16);
    if (db_retrieve(server_tables[server_row::SIGNATURE2], row, db_equal, "signature") < 0)
      return -999;
    return load_i64(row + signature2_table::balance.offset);
  }
  std::vector<uint8_t> summary(const sig& s, int32_t slot) {
    std::vector<uint8_t> row(srv_tri_table::row_size, 0);
    std::memcpy(row.data(), s.b, 16);
    srv_tri_table::set_tri(row.data(), slot);
    if (db_retrieve(server_tables[server_row::SRV_TRI], row, db_equal, "PRIMARY") < 0)
      row.clear();
    return row;
  }
  size_t transactions() {
    std::vector<uint8_t> row(80);
    size_t n = 0;
    int t = server_tables[server_row::SRV_TRANS];
    for (int r = db_retrieve(t, row, db_first, "dtf"); r >= 0;
         r = db_retrieve(t, row, db_greater, "dtf"))
      n++;
    return n;
  }
  int pay(const sig& from, const sig& to, int32_t amount, uint8_t kind,
          std::vector<uint8_t>* out = nullptr) {
    std::vector<uint8_t> r(MONEY_RECORD_SIZE, 0);
    std::memcpy(r.data() + 8, from.b, 16);
    std::memcpy(r.data() + 24, to.b, 16);
    std::memcpy(r.data() + 40, "a payment", 9);
    store_i32(r.data() + 72, amount);
    r[76] = kind;
    r[78] = 7;
    r[79] = 9;
    int rc = transfer_money(std::span<uint8_t, MONEY_RECORD_SIZE>(r.data(), MONEY_RECORD_SIZE));
    if (out) *out = r;
    return rc;
  }
};

TEST_F(Money, DigestIsSha256OfTheLittleEndianDtf) {
  struct {
    int64_t dtf;
    uint64_t a, b;
  } cases[] = {{0, 0x7a0b81a1f57055afULL, 0x0f660ac74baf8cf7ULL},
               {1, 0xa63f41d436a19f7cULL, 0x8d99b683e8373617ULL},
               {T0, 0xbeef55d0b516f71eULL, 0xb557a00443c8cbb6ULL},
               {-5, 0x13c1f26d64544f5eULL, 0x060877f8272069c3ULL}};
  for (auto& c : cases) {
    money_digest d = money_dtf_digest(c.dtf);
    EXPECT_EQ(d.a, c.a) << c.dtf;
    EXPECT_EQ(d.b, c.b) << c.dtf;
  }
  EXPECT_EQ(money_slot_of(T0), int32_t(T0 >> 46));
  EXPECT_EQ(money_slot_of(-1), -1) << "arithmetic shift";
}

TEST_F(Money, RefusalsWriteNothing) {
  add_user(user(1), 99);
  add_user(user(2), 100000000);
  struct {
    sig from, to;
    int32_t amount;
    int rc;
  } cases[] = {
      {user(2), user(1), 0, MONEY_BAD_AMOUNT},
      {user(2), user(1), 1000000, MONEY_BAD_AMOUNT},
      {user(2), user(1), -5, MONEY_BAD_AMOUNT},
      {user(1), user(2), 1, MONEY_BALANCE_TOO_SMALL},
      {user(9), user(2), 1, MONEY_NO_PAYER_ACCOUNT},
      {nobody, nobody, 1, MONEY_NO_PARTY},
      {nobody, user(9), 1, MONEY_NO_PARTY},
  };
  for (auto& c : cases) EXPECT_EQ(pay(c.from, c.to, c.amount, 1), c.rc) << c.amount;
  EXPECT_EQ(transactions(), 0u);
  EXPECT_EQ(balance(user(1)), 99);
  EXPECT_EQ(balance(user(2)), 100000000);
  EXPECT_TRUE(told.empty());
  EXPECT_TRUE(summary(user(1), money_slot_of(T0)).empty());
}

TEST_F(Money, SaleAndPlainPaymentInHundredths) {
  add_user(user(1), 1000000);
  add_user(user(2), 0);
  std::vector<uint8_t> r;
  ASSERT_EQ(pay(user(1), user(2), 100, 1, &r), 0);
  EXPECT_EQ(balance(user(1)), 1000000 - 10000);
  EXPECT_EQ(balance(user(2)), 9500) << "95 % reach the seller";
  EXPECT_EQ(srv_trans_table::dtf_of(r.data()), T0);
  ASSERT_EQ(pay(user(1), user(2), 100, 0), 0);
  EXPECT_EQ(balance(user(1)), 1000000 - 20000);
  EXPECT_EQ(balance(user(2)), 19500);
  ASSERT_EQ(pay(user(1), user(2), 999999, 0), MONEY_BALANCE_TOO_SMALL);
  ASSERT_EQ(pay(user(1), nobody, 9800, 0), 0) << "money to the system";
  EXPECT_EQ(balance(user(1)), 0);
  EXPECT_EQ(transactions(), 3u);
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(load_u32(told[0].data()), 6950407u);
  EXPECT_EQ(std::memcmp(told[0].data() + 4, r.data(), 80), 0) << "the record as stored";
  std::vector<uint8_t> stored(80);
  srv_trans_table::set_dtf(stored.data(), T0);
  ASSERT_EQ(db_retrieve(server_tables[server_row::SRV_TRANS], stored, db_equal, "dtf"), 0);
  EXPECT_EQ(stored, r);
  EXPECT_EQ(stored[78], 7);
  EXPECT_EQ(stored[79], 9);
}

// Money meant for a user nobody knows would leave circulation unnoticed:
// the payment is refused and the payer keeps it.
TEST_F(Money, PayeeWithoutAccountIsRefused) {
  add_user(user(1), 5000);
  EXPECT_EQ(pay(user(1), user(5), 20, 1), MONEY_NO_PAYEE_ACCOUNT);
  EXPECT_EQ(pay(user(1), user(5), 20, 0), MONEY_NO_PAYEE_ACCOUNT);
  EXPECT_EQ(balance(user(1)), 5000);
  EXPECT_EQ(transactions(), 0u);
  EXPECT_TRUE(told.empty());
  EXPECT_TRUE(summary(user(1), money_slot_of(T0)).empty());
  EXPECT_TRUE(summary(user(5), money_slot_of(T0)).empty());
  // Paying nobody (the all-zero payee) still takes the money out.
  ASSERT_EQ(pay(user(1), nobody, 20, 0), 0);
  EXPECT_EQ(balance(user(1)), 3000);
}

TEST_F(Money, PayingOneselfMovesNothingAndCountsOnce) {
  add_user(user(1), 5000);
  ASSERT_EQ(pay(user(1), user(1), 20, 1), 0);
  EXPECT_EQ(balance(user(1)), 5000) << "minus amount, plus amount: no commission";
  std::vector<uint8_t> s = summary(user(1), money_slot_of(T0));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(load_u64(s.data() + 20), 1u);
  EXPECT_EQ(told.size(), 1u);
}

TEST_F(Money, SameInstantGivesConsecutiveDtfAndSummariesAddAndRemove) {
  add_user(user(1), 100000);
  add_user(user(2), 0);
  std::vector<uint8_t> a, b;
  ASSERT_EQ(pay(user(1), user(2), 1, 0, &a), 0);
  ASSERT_EQ(pay(user(1), user(2), 1, 0, &b), 0);
  EXPECT_EQ(srv_trans_table::dtf_of(a.data()), T0);
  EXPECT_EQ(srv_trans_table::dtf_of(b.data()), T0 + 1);
  money_digest d0 = money_dtf_digest(T0), d1 = money_dtf_digest(T0 + 1);
  for (uint8_t u : {1, 2}) {
    std::vector<uint8_t> row = summary(user(u), money_slot_of(T0));
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(load_u64(row.data() + 20), 2u);
    EXPECT_EQ(load_u64(row.data() + 28), d0.a + d1.a);
    EXPECT_EQ(load_u64(row.data() + 36), d0.b + d1.b);
  }
  unrecord_transaction_digest(user(1).b, std::span<const uint8_t, 80>(a.data(), 80));
  std::vector<uint8_t> row = summary(user(1), money_slot_of(T0));
  EXPECT_EQ(load_u64(row.data() + 20), 1u);
  EXPECT_EQ(load_u64(row.data() + 28), d1.a);
  unrecord_transaction_digest(user(1).b, std::span<const uint8_t, 80>(b.data(), 80));
  EXPECT_TRUE(summary(user(1), money_slot_of(T0)).empty()) << "the row goes at count 0";
  EXPECT_TRUE(user_has_account(user(2).b));
  EXPECT_FALSE(user_has_account(user(3).b));
  EXPECT_FALSE(user_has_account(nobody.b));
}

}  // namespace

// Payments and the money reconciliation on channel 7, over a real server
// database and the fake transport: balances in hundredths, the events to
// both users, summaries that skip equal slots, batches of 10,000 records
// each sent after an acknowledgement, the client's balance never taken
// over, and records from clients only from their own logged-in sessions.
#include <map>

#include "land_money_fixture.h"
#include "net/job_types.h"
#include "server/money.h"
#include "tables/object4_table.h"
#include "tables/srv_trans_table.h"
#include "tables/srv_tri_table.h"
#include "world/money_transfer.h"

namespace {

std::vector<uint8_t> pays(uint32_t object, int32_t amount, const char* text = "thanks") {
  std::vector<uint8_t> j(48, 0);
  store_u32(j.data(), REQUEST_TYPE_USER_PAYS);
  store_u32(j.data() + 4, object);
  store_u32(j.data() + 8, 3);
  store_i32(j.data() + 12, amount);
  std::memcpy(j.data() + 16, text, std::strlen(text));
  return j;
}
std::vector<uint8_t> trim1(const std::vector<std::vector<uint8_t>>& entries) {
  std::vector<uint8_t> j(8);
  store_u32(j.data(), REQUEST_TYPE_MONEY_TRIM1);
  store_u32(j.data() + 4, uint32_t(entries.size()));
  for (auto& e : entries) j.insert(j.end(), e.begin(), e.end());
  return j;
}
std::vector<uint8_t> ack1(int64_t balance) {
  std::vector<uint8_t> j(12);
  store_u32(j.data(), REQUEST_TYPE_MONEY_TRANS_ACK1);
  store_i64(j.data() + 4, balance);
  return j;
}
std::vector<uint8_t> trans2(const std::vector<std::vector<uint8_t>>& records) {
  std::vector<uint8_t> j(8);
  store_u32(j.data(), REQUEST_TYPE_MONEY_TRANS2);
  store_u32(j.data() + 4, uint32_t(records.size()));
  for (auto& r : records) j.insert(j.end(), r.begin(), r.end());
  return j;
}
std::vector<uint8_t> record(int64_t dtf, const user_key& from, const user_key& to,
                            int32_t amount) {
  std::vector<uint8_t> r(80, 0);
  srv_trans_table::set_dtf(r.data(), dtf);
  std::memcpy(r.data() + 8, from.b, 16);
  std::memcpy(r.data() + 24, to.b, 16);
  srv_trans_table::set_amount(r.data(), amount);
  return r;
}

class MoneyServer : public land_money_test {
 protected:
  void SetUp() override {
    land_money_test::SetUp();
    install_money_services();
  }
  void TearDown() override {
    for (int s = 0; s < 16; s++) release_money_resend_list(s);
    set_pay_money_notifier(nullptr);
    land_money_test::TearDown();
  }
  void add_object(uint32_t id, int owner, uint8_t exists = 1) {
    std::vector<uint8_t> o(object4_table::row_size, 0);
    object4_table::set_x(o.data(), 12);
    object4_table::set_y(o.data(), 13);
    object4_table::set_exists(o.data(), exists);
    object4_table::set_id(o.data(), id);
    user_key u = user_sig(owner);
    std::memcpy(o.data() + object4_table::owner.offset, u.b, 16);
    insert(server_row::OBJECT4, o);
  }
  std::vector<std::vector<uint8_t>> summaries_of(int n) {
    std::vector<std::vector<uint8_t>> out;
    user_key u = user_sig(n);
    std::vector<uint8_t> r(srv_tri_table::row_size, 0);
    std::memcpy(r.data(), u.b, 16);
    srv_tri_table::set_tri(r.data(), INT32_MIN);
    begin();
    int t = tbl(server_row::SRV_TRI);
    for (int rc = db_retrieve(t, r, db_greater_or_equal, "PRIMARY");
         rc >= 0 && std::memcmp(r.data(), u.b, 16) == 0; rc = db_retrieve(t, r, db_greater, "PRIMARY"))
      out.emplace_back(r.begin() + 16, r.end());
    end();
    return out;
  }
};

TEST_F(MoneyServer, PaymentsInHundredthsWithCommissionAndEvents) {
  log_in(1, 1, 1, 4, 1000000);
  log_in(2, 2, 2, 4, 0);
  log_in(3, 2, 2, 4, 0);  // the payee's second session (same user)
  add_object(500, 2);
  add_object(501, 2, 0);  // deleted
  ASSERT_EQ(dispatch(6, 1, pays(500, 100)), 0);
  EXPECT_EQ(balance(1), 1000000 - 10000);
  EXPECT_EQ(balance(2), 9500) << "the payee gets 95 %";
  EXPECT_EQ(sent(6, 1, EVENT_TYPE_PAY_MONEY).size(), 1u);
  EXPECT_EQ(sent(6, 2, EVENT_TYPE_PAY_MONEY).size(), 1u);
  ASSERT_EQ(sent(6, 3, EVENT_TYPE_PAY_MONEY).size(), 1u);
  auto ev = sent(6, 3, EVENT_TYPE_PAY_MONEY)[0];
  ASSERT_EQ(ev.size(), 84u);
  EXPECT_EQ(load_i32(ev.data() + 4 + 72), 100);
  EXPECT_EQ(ev[4 + 76], 1) << "commission";
  EXPECT_EQ(ev[4 + 78], 12);
  EXPECT_EQ(ev[4 + 79], 13);
  EXPECT_EQ(std::memcmp(ev.data() + 4 + 40, "thanks", 6), 0);
  EXPECT_TRUE(session_records[1].activity_bits.load() & 2u);

  // Paying the system: the money leaves; the area is the caller's.
  fake().put.clear();
  ASSERT_EQ(dispatch(6, 1, pays(0, 50)), 0);
  EXPECT_EQ(balance(1), 1000000 - 15000);
  auto own = sent(6, 1, EVENT_TYPE_PAY_MONEY);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0][4 + 78], 3);
  EXPECT_EQ(own[0][4 + 79], 4);
  EXPECT_TRUE(sent(6, 2, EVENT_TYPE_PAY_MONEY).empty());

  // Refusals change nothing and answer nothing.
  fake().put.clear();
  for (auto& j : {pays(500, 0), pays(500, 1000000), pays(500, 999999), pays(501, 5),
                  pays(777, 5)})
    EXPECT_EQ(dispatch(6, 1, j), 0);
  EXPECT_TRUE(fake().put.empty());
  EXPECT_EQ(balance(1), 1000000 - 15000);
  EXPECT_NE(tr.read().find("info: transaction failed rc = -3\r\n"), std::string::npos);
  EXPECT_NE(tr.read().find("info: transaction failed rc = -4\r\n"), std::string::npos);

  // A silent observer's payment is ignored; one not logged in is dropped.
  session_records[1].privileged_flags[PRIVILEGE_OBSERVER] = 1;
  EXPECT_EQ(dispatch(6, 1, pays(500, 5)), 0);
  session_records[1].privileged_flags[PRIVILEGE_OBSERVER] = 0;
  fake().in_use[9] = true;
  EXPECT_LT(dispatch(6, 9, pays(500, 5)), 0);
  std::vector<uint8_t> short_pay = pays(500, 5);
  short_pay.pop_back();
  EXPECT_LT(dispatch(6, 1, short_pay), 0);
  EXPECT_EQ(balance(1), 1000000 - 15000);
  EXPECT_EQ(count_rows(server_row::SRV_TRANS, "dtf"), 2u);
}

TEST_F(MoneyServer, TwentyFiveThousandRecordsLeaveInThreeBatches) {
  log_in(1, 1, 1, 4, 777);
  user_key me = user_sig(1), other = user_sig(9);
  begin();
  int64_t base = LAND_MONEY_NOON & ~((int64_t(1) << 46) - 1);  // the start of this slot
  for (int i = 0; i < 25000; i++) {
    auto r = i % 2 ? record(base + 2 * i, me, other, 1) : record(base + 2 * i, other, me, 1);
    ASSERT_TRUE(restore_money_transaction(r));
  }
  // An older slot that the client has already.
  ASSERT_TRUE(restore_money_transaction(record(base - 5, me, other, 2)));
  end();
  auto entries = summaries_of(1);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(load_u64(entries[1].data() + 4), 25000u);

  fake().put.clear();
  ASSERT_EQ(dispatch(7, 1, trim1({entries[0]})), 0);
  std::vector<size_t> batches;
  int64_t last = INT64_MIN;
  for (int round = 0; round < 5; round++) {
    auto got = sent(7, 1, EVENT_TYPE_MONEY_TRANS1);
    if (got.size() != 1) break;
    uint32_t n = load_u32(got[0].data() + 4);
    ASSERT_EQ(got[0].size(), 8 + 80 * size_t(n));
    for (uint32_t i = 0; i < n; i++) {
      int64_t dtf = load_i64(got[0].data() + 8 + 80 * i);
      ASSERT_GT(dtf, last) << "ascending, each once";
      last = dtf;
    }
    batches.push_back(n);
    if (round == 0) {
      auto trim2 = sent(7, 1, EVENT_TYPE_MONEY_TRIM2);
      ASSERT_EQ(trim2.size(), 1u);
      ASSERT_EQ(load_u32(trim2[0].data() + 4), 2u);
      EXPECT_EQ(std::vector<uint8_t>(trim2[0].begin() + 8, trim2[0].begin() + 36), entries[1])
          << "most recent slot first";
    }
    fake().put.clear();
    ASSERT_EQ(dispatch(7, 1, ack1(123456)), 0);
  }
  EXPECT_EQ(batches, (std::vector<size_t>{10000, 10000, 5000}));
  EXPECT_FALSE(has_money_resend_list(1));
  EXPECT_TRUE(fake().put.empty()) << "nothing after the last batch";
  EXPECT_EQ(balance(1), 777) << "the client's balance is never taken over";
  EXPECT_NE(tr.read().find("client balance 123456 differs from the server's 777"),
            std::string::npos);
}

TEST_F(MoneyServer, EqualHistoriesSendNoRecords) {
  log_in(1, 1, 1, 4, 100000);
  log_in(2, 2, 2, 4, 0);
  add_object(600, 2);
  for (int i = 0; i < 3; i++) ASSERT_EQ(dispatch(6, 1, pays(600, 7)), 0);
  fake().put.clear();
  ASSERT_EQ(dispatch(7, 1, trim1(summaries_of(1))), 0);
  auto got = sent(7, 1, EVENT_TYPE_MONEY_TRANS1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 8u);
  EXPECT_EQ(load_u32(got[0].data() + 4), 0u);
  EXPECT_FALSE(has_money_resend_list(1));
  // No summaries from the client: the whole slot comes.
  fake().put.clear();
  ASSERT_EQ(dispatch(7, 2, trim1({})), 0);
  got = sent(7, 2, EVENT_TYPE_MONEY_TRANS1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(load_u32(got[0].data() + 4), 3u);
  // A closed connection releases a list still open.
  ASSERT_EQ(dispatch(7, 2, trim1({})), 0);
  release_money_resend_list(2);
  EXPECT_FALSE(has_money_resend_list(2));
}

TEST_F(MoneyServer, RecordsFromTheClientAreOnlyItsOwnAndMoveNoMoney) {
  log_in(1, 1, 1, 4, 5000);
  log_in(2, 2, 2, 4, 6000);
  user_key me = user_sig(1), her = user_sig(2), stranger = user_sig(7), nobody{};
  int64_t t = LAND_MONEY_NOON;
  auto mine = record(t, me, her, 40), theirs = record(t + 1, her, stranger, 50),
       from_system = record(t + 2, nobody, me, 60);
  fake().put.clear();
  ASSERT_EQ(dispatch(7, 1, trans2({mine, theirs, from_system})), 0);
  ASSERT_EQ(sent(7, 1, EVENT_TYPE_MONEY_TRANS_ACK2).size(), 1u);
  EXPECT_EQ(count_rows(server_row::SRV_TRANS, "dtf"), 2u) << "the stranger's record is refused";
  EXPECT_NE(tr.read().find("1 money records of other users ignored"), std::string::npos);
  EXPECT_EQ(balance(1), 5000);
  EXPECT_EQ(balance(2), 6000);
  auto mine_s = summaries_of(1), hers = summaries_of(2);
  ASSERT_EQ(mine_s.size(), 1u);
  EXPECT_EQ(load_u64(mine_s[0].data() + 4), 2u);
  ASSERT_EQ(hers.size(), 1u);
  EXPECT_EQ(load_u64(hers[0].data() + 4), 1u);
  EXPECT_TRUE(summaries_of(7).empty());
  // A record whose dtf is there already leaves both summaries as they were.
  ASSERT_EQ(dispatch(7, 2, trans2({mine})), 0);
  EXPECT_EQ(summaries_of(1), mine_s);
  EXPECT_EQ(summaries_of(2), hers);

  // Malformed exchanges and sessions that did not log in: dropped, no rows.
  fake().in_use[9] = true;
  auto good = trans2({record(t + 9, me, her, 1)});
  auto past = good;
  store_u32(past.data() + 4, 2);
  auto lying = trim1({mine_s[0]});
  store_u32(lying.data() + 4, 5);
  auto too_many = trim1({});
  store_u32(too_many.data() + 4, 101);
  auto ragged = good;
  ragged.push_back(0);
  struct {
    int32_t session;
    std::vector<uint8_t> job;
    const char* why;
  } bad[] = {{9, good, "records before login"},
             {9, trim1({}), "summaries before login"},
             {9, ack1(0), "acknowledgement before login"},
             {1, past, "a count past the job"},
             {1, ragged, "a partial record"},
             {1, lying, "summaries past the job"},
             {1, too_many, "more than 100 summaries"},
             {1, std::vector<uint8_t>(good.begin(), good.begin() + 6), "shorter than its count"}};
  for (auto& b : bad) EXPECT_LT(dispatch(7, b.session, b.job), 0) << b.why;
  EXPECT_EQ(count_rows(server_row::SRV_TRANS, "dtf"), 2u);
  EXPECT_EQ(balance(1), 5000);
  EXPECT_FALSE(has_money_resend_list(1));
}

}  // namespace

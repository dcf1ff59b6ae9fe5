// Money: balances as text, the activity bonus, payments from the owner,
// payment requests, the money window and the area weight bonus. Scripts
// compiled by our compiler run through the server's scheduler on a scratch
// database; balances, transactions and jobs are read back.
#include "net/job_types.h"
#include "server/handlers.h"
#include "script_world_builtins_fixture.h"
#include "tables/area_quotas_table.h"
#include "tables/schema_server.h"
#include "tables/signature2_table.h"
#include "tables/srv_trans_table.h"

namespace {

namespace si = script_item;

constexpr uint8_t owner = 0xAA;
constexpr uint32_t parent_id_offset = 106, options_offset = 206;

std::vector<std::vector<uint8_t>> transactions() {
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> row(srv_trans_table::row_size, 0);
  uint16_t mode = db_greater_or_equal;
  while (db_retrieve(server_tables[server_row::SRV_TRANS], row, mode, "dtf") == 0) {
    mode = db_greater;
    out.push_back(row);
  }
  return out;
}

std::string text_of(const std::vector<uint8_t>& record) {
  const char* t = reinterpret_cast<const char*>(record.data() + srv_trans_table::text.offset);
  return std::string(t, strnlen(t, 32));
}

std::vector<uint8_t> timer(int32_t nr) {
  std::vector<uint8_t> d(4, 0);
  store_u32(d.data(), uint32_t(nr));
  return d;
}

class Money : public WorldBuiltins {
 protected:
  void user(uint8_t k0, int64_t hundredths, int32_t language = 1, float remainder = 0) {
    put_user(k0, u"user");
    uint8_t* row = user_row(k0);
    store_i64(row + signature2_table::balance.offset, hundredths);
    store_u32(row + signature2_table::language.offset, uint32_t(language));
    store_f32(row + signature2_table::activity_score.offset, remainder);
    write_user(k0);
  }
  std::vector<uint8_t> stored_user(uint8_t k0) {
    std::vector<uint8_t> row(signature2_table::row_size, 0);
    std::vector<uint8_t> k = key_of(k0);
    std::memcpy(row.data(), k.data(), 16);
    EXPECT_EQ(db_retrieve(server_tables[server_row::SIGNATURE2], row, db_equal, "signature"), 0);
    return row;
  }
  int64_t balance(uint8_t k0) {
    return load_i64(stored_user(k0).data() + signature2_table::balance.offset);
  }
  void set_object(uint32_t offset, uint32_t value, int bytes) {
    std::vector<uint8_t> row = object_row(100);
    ASSERT_FALSE(row.empty());
    if (bytes == 2) store_u16(row.data() + offset, uint16_t(value));
    else store_u32(row.data() + offset, value);
    write_object_row(row);
  }
  void quota(uint8_t enabled, uint32_t limit) {
    std::vector<uint8_t> q(area_quotas_table::row_size, 0);
    q[0] = 3;
    q[1] = 4;
    q[11] = enabled;
    store_u32(q.data() + 21, limit);
    std::vector<uint8_t> old = q;
    if (db_retrieve(server_tables[server_row::AREA_QUOTAS], old, db_equal, "area") == 0)
      ASSERT_EQ(db_update(server_tables[server_row::AREA_QUOTAS], q, "area"), 0);
    else
      ASSERT_EQ(db_insert(server_tables[server_row::AREA_QUOTAS], q), 0);
  }
  uint32_t weight_limit() {
    std::vector<uint8_t> q(area_quotas_table::row_size, 0);
    q[0] = 3;
    q[1] = 4;
    EXPECT_EQ(db_retrieve(server_tables[server_row::AREA_QUOTAS], q, db_equal, "area"), 0);
    return load_u32(q.data() + 21);
  }
  int32_t on_timer(int32_t nr) {
    queue(100, 1, SCRIPT_EVENT_TIMER, 0x41, timer(nr));
    run_all();
    EXPECT_EQ(state(), si::running) << report();
    return global(0);
  }
};

TEST_F(Money, BalancesAreWrittenAsSignedTextsWithTwoDecimals) {
  struct {
    uint8_t k0;
    int64_t hundredths;
    std::u16string text;
  } cases[] = {{0x51, 5, u"+0.05"},     {0x52, 12345, u"+123.45"}, {0x53, -250, u"-2.50"},
               {0x54, 0, u"+0.00"},     {0x55, 100, u"+1.00"},     {0x56, -7, u"-0.07"},
               {0x57, 9223372036854775807LL, u"+92233720368547758.07"}};
  std::string source = "string(32) t[8]; key k; event touch() {\n";
  for (const auto& c : cases) {
    user(c.k0, c.hundredths);
    source += "  k[0] = " + std::to_string(c.k0) + "; t[" + std::to_string(c.k0 - 0x51) +
              "] = money_balance(k);\n";
  }
  source += "  k[0] = 0x77; t[7] = money_balance(k); }\n";
  add({.source = source});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  for (const auto& c : cases) EXPECT_EQ(global_text(66 * uint32_t(c.k0 - 0x51)), c.text);
  EXPECT_EQ(global_text(66 * 7), u"");  // nobody has that key
}

TEST_F(Money, ActivityBonusPaysWholeUnitsFromTwelveAndKeepsTheRest) {
  user(0x41, 100, 1, 11.9f);
  user(0x42, 0, 0, 30.5f);
  user(0x43, 0, 2, 12.0f);
  add({.source = "int r; key k; event timer(int nr) { k[0] = nr; r = give_activity_money(k); }\n"});
  std::vector<uint8_t> before = stored_user(0x41);
  EXPECT_EQ(on_timer(0x41), 0);
  EXPECT_EQ(stored_user(0x41), before);  // below twelve: nothing stored
  EXPECT_TRUE(transactions().empty());
  EXPECT_EQ(on_timer(0x77), 0);  // nobody
  // 12.3 units: 12 paid, 0.3 kept.
  store_f32(user_row(0x41) + signature2_table::activity_score.offset, 12.3f);
  write_user(0x41);
  EXPECT_EQ(on_timer(0x41), 12);
  std::vector<uint8_t> after = stored_user(0x41);
  EXPECT_NEAR(load_f32(after.data() + signature2_table::activity_score.offset), 0.3f, 1e-5);
  EXPECT_EQ(load_i64(after.data() + signature2_table::balance.offset), 100 + 1200);
  EXPECT_EQ(on_timer(0x42), 30);
  EXPECT_EQ(on_timer(0x43), 12);
  EXPECT_EQ(balance(0x42), 3000);
  std::vector<std::vector<uint8_t>> t = transactions();
  ASSERT_EQ(t.size(), 3u);
  const char* texts[] = {"kerova activity bonus", "prime d'activit\xE9 kerova",
                         "Kerova Aktivit\xE4tsbonus"};
  const uint8_t payees[] = {0x41, 0x42, 0x43};
  const int32_t amounts[] = {12, 30, 12};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(text_of(t[i]), texts[i]);
    EXPECT_EQ(std::vector<uint8_t>(t[i].begin() + 8, t[i].begin() + 24), std::vector<uint8_t>(16));
    EXPECT_EQ(std::vector<uint8_t>(t[i].begin() + 24, t[i].begin() + 40), key_of(payees[i]));
    EXPECT_EQ(srv_trans_table::amount_of(t[i].data()), amounts[i]);
    EXPECT_EQ(t[i][78], 3);
    EXPECT_EQ(t[i][79], 4);
  }
}

TEST_F(Money, GiveMoneyChecksTheObjectTheAmountAndTheBalance) {
  user(owner, 50000);
  user(0x41, 0);
  add({.source = "int r; key k; event timer(int nr) { k[0] = 0x41; r = give_money(k, nr, "
                 "\"th\xC3\xA9 \xE4\xB8\x80\"); }\n"});
  set_object(options_offset, 0x3F0, 2);
  EXPECT_EQ(on_timer(10), -6);  // the object may not pay
  set_object(options_offset, 0x3F8, 2);
  struct {
    int32_t amount;
    int32_t result;
  } cases[] = {{0, -3}, {1000000, -3}, {-4, -3}, {501, -4}, {200, 0}, {300, 0}, {1, -4}};
  for (const auto& c : cases) EXPECT_EQ(on_timer(c.amount), c.result) << c.amount;
  EXPECT_EQ(balance(owner), 0);
  EXPECT_EQ(balance(0x41), 50000);
  std::vector<std::vector<uint8_t>> t = transactions();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(text_of(t[0]), "th\xE9 ?");
  EXPECT_EQ(std::vector<uint8_t>(t[0].begin() + 8, t[0].begin() + 24), key_of(owner));
  // A child object pays nothing.
  store_i64(user_row(owner) + signature2_table::balance.offset, 50000);
  write_user(owner);
  set_object(parent_id_offset, 101, 4);
  EXPECT_EQ(on_timer(10), -5);
  EXPECT_EQ(transactions().size(), 2u);
}

TEST_F(Money, AreaBonusBuysWeightForTheOwnerOnTouchOrMenu) {
  user(owner, 100000);
  add({.source = "int r; int n; event timer(int nr) { if (nr < 0) r = area_bonus(25); else n "
                 "= nr; }\n"
                 "event touch() { r = area_bonus(n); }\n"});
  auto touch = [&](uint8_t k0) {
    queue(100, 1, SCRIPT_EVENT_TOUCH, k0);
    run_all();
    EXPECT_EQ(state(), si::running) << report();
    return global(0);
  };
  on_timer(25);
  EXPECT_EQ(touch(owner), -6);  // no quota row
  quota(0, 7000);
  EXPECT_EQ(touch(owner), -6);  // not enabled
  quota(1, 7000);
  EXPECT_EQ(on_timer(-1), -8);   // not a touch
  EXPECT_EQ(touch(0x41), -9);    // not the owner
  EXPECT_EQ(touch(owner), 0);    // 25: 2 units for 20
  EXPECT_EQ(weight_limit(), 7002u);
  EXPECT_EQ(balance(owner), 100000 - 2000);
  std::vector<std::vector<uint8_t>> t = transactions();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(text_of(t[0]), "buy land cost 2");
  EXPECT_EQ(srv_trans_table::amount_of(t[0].data()), 20);
  EXPECT_EQ(std::vector<uint8_t>(t[0].begin() + 24, t[0].begin() + 40), std::vector<uint8_t>(16));
  on_timer(9);
  EXPECT_EQ(touch(owner), -3);
  on_timer(1000000);
  EXPECT_EQ(touch(owner), -3);
  quota(1, 7995);
  on_timer(999);  // 99 units asked, 5 of room
  EXPECT_EQ(touch(owner), 0);
  EXPECT_EQ(weight_limit(), 8000u);
  EXPECT_EQ(balance(owner), 100000 - 2000 - 5000);
  EXPECT_EQ(touch(owner), -7);
  quota(1, 0);
  on_timer(999990);  // 8000 units cost 80000: more than the balance
  EXPECT_EQ(touch(owner), -4);
  EXPECT_EQ(weight_limit(), 0u);
  set_object(parent_id_offset, 101, 4);
  on_timer(25);
  EXPECT_EQ(touch(owner), -5);
}

TEST_F(Money, PaymentRequestsAndTheMoneyWindowGoToOnlineAvatarsOnly) {
  log_in(4, 0x41);
  log_in(5, 0x42);
  add({.source = "key k; event timer(int nr) { k[0] = nr >> 24; if ((nr & 1) != 0) "
                 "show_money_dialog(k); else ask_money_payment(k, nr & 0xFFFFFF, \"pour \xC3\xA9\"); "
                 "}\n"});
  auto fire = [&](uint8_t k0, int32_t low) {
    queue(100, 1, SCRIPT_EVENT_TIMER, 0x41, timer(int32_t(uint32_t(k0) << 24 | uint32_t(low))));
    run_all();
    ASSERT_EQ(state(), si::running) << report();
  };
  fire(0x41, 1000);
  fire(0x77, 1000);  // offline: nothing, no failure
  fire(0x41, 0);
  std::vector<fake_transport::sent> asks = jobs_of(EVENT_TYPE_ASK_PAY);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].channel, 6);
  EXPECT_EQ(asks[0].session, 4u);
  std::vector<uint8_t> want(64, 0);
  store_u32(want.data(), EVENT_TYPE_ASK_PAY);
  want[4] = owner;
  store_u32(want.data() + 20, 100);
  store_u32(want.data() + 24, 1);
  store_u32(want.data() + 28, 1000);
  std::memcpy(want.data() + 32, "pour \xE9", 6);
  EXPECT_EQ(asks[0].job, want);
  // The window: the event's avatar yes, another avatar without rights no.
  fire(0x41, 1);
  fire(0x42, 1);
  std::vector<fake_transport::sent> shown = jobs_of(EVENT_TYPE_SHOW_MONEY_DIALOG);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].session, 4u);
  EXPECT_EQ(shown[0].channel, 6);
  std::vector<uint8_t> dialog(4, 0);
  store_u32(dialog.data(), EVENT_TYPE_SHOW_MONEY_DIALOG);
  EXPECT_EQ(shown[0].job, dialog);
}

// A payment to an object reaches the script item the request names as
// MONEY_RECEIVED with the payer's key, the amount and the text; a payment
// that fails, or one to the system, reaches no script.
TEST_F(Money, APaidScriptHearsWhoPaidHowMuchAndWhy) {
  user(owner, 0);
  user(0x41, 100000);
  log_in(4, 0x41);
  add({.source = "int n, amount, from; string(32) why;\n"
                 "event money_received(key k, int i, string s) { n = n + 1; amount = i; "
                 "from = k[0]; why = s; }\n"});
  auto pay = [&](uint32_t object, int32_t amount, const char* text) {
    std::vector<uint8_t> j(48, 0);
    store_u32(j.data(), REQUEST_TYPE_USER_PAYS);
    store_u32(j.data() + 4, object);
    store_u32(j.data() + 8, 1);
    store_i32(j.data() + 12, amount);
    std::memcpy(j.data() + 16, text, std::strlen(text));
    end();
    EXPECT_EQ(treat_request_user_pays(j, 4, 6), 0);
    begin();
    run_all();
    ASSERT_EQ(state(), si::running) << report();
  };
  pay(100, 250, "for the lamp \xE9");
  EXPECT_EQ(balance(0x41), 100000 - 25000);
  EXPECT_EQ(global(0), 1);
  EXPECT_EQ(global(4), 250);
  EXPECT_EQ(global(8), 0x41);
  EXPECT_EQ(global_text(12), u"for the lamp \u00E9");
  pay(100, 5000, "too much");  // above the balance: no transaction, no event
  pay(0, 10, "to the system");
  EXPECT_EQ(global(0), 1);
  EXPECT_EQ(balance(0x41), 100000 - 25000 - 1000);
}

}  // namespace

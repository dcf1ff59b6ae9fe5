// The money events and the local money records: the journal's sequence
// numbers, a transaction sent twice, the period totals against Python's
// hashlib, the balance with the 95 % credit, the purchase windows, and the
// My Money window's balance line and list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "client/app/client_settings.h"
#include "client/app/user_port.h"
#include "client/cache/inventory_check.h"
#include "client/cache/money_journal.h"
#include "client/session/server_connection.h"
#include "client/ui/basic_info_cache.h"
#include "client/ui/money_windows.h"
#include "core/little_endian.h"
#include "core/os_services.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "tables/inventory_cl_trans_table.h"
#include "tables/inventory_cli_tri_table.h"
#include "tables/inventory_keys_table.h"
#include "tables/schema_client.h"
#include "tests/db/schema_test_util.h"

namespace {

namespace mt = money_transaction;
using id16 = std::array<uint8_t, 16>;

const id16 me = {0xAA, 0xBB, 0xCC, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
const id16 other = {0x11, 0x22, 0x33, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
const id16 third = {0x44, 0x55, 0x66, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
const id16 bank = {};
const uint8_t server_pid[8] = {1, 2, 3, 4, 5, 6, 7, 8};

std::vector<uint8_t> pay_event(int64_t dtf, const id16& payer, const id16& payee, int32_t amount,
                               uint8_t fee, const char* text = "coffee") {
  std::vector<uint8_t> j(84, 0);
  store_u32(j.data(), EVENT_TYPE_PAY_MONEY);
  uint8_t* t = j.data() + 4;
  store_i64(t + mt::dtf, dtf);
  std::memcpy(t + mt::payer, payer.data(), 16);
  std::memcpy(t + mt::payee, payee.data(), 16);
  std::memcpy(t + mt::text, text, std::strlen(text));
  store_i32(t + mt::amount, amount);
  t[mt::fee] = fee;
  t[78] = 0x5A;  // bytes the journal keeps unread
  return j;
}

// A name block pair of 104 bytes: "name" + number, and a second name.
basic_info info_of(const std::u16string& name, uint32_t number, const std::u16string& second = u"") {
  basic_info b{};
  for (size_t i = 0; i < name.size(); ++i) store_u16(b.data() + 2 * i, name[i]);
  store_u32(b.data() + 48, number);
  for (size_t i = 0; i < second.size(); ++i) store_u16(b.data() + 52 + 2 * i, second[i]);
  return b;
}

std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 128 ? char(c) : '?');
  return out;
}

class money_journal : public scratch_folder_test {
 protected:
  recording_user_port port;
  int saved_language = 1;

  void SetUp() override {
    scratch_folder_test::SetUp();
    ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
    std::vector<uint8_t> keys(inventory_keys_table::row_size, 0);
    std::memcpy(keys.data() + keys.size() - 16, me.data(), 16);
    in_inventory([&] { ASSERT_EQ(db_insert(inventory_tables[inventory_row::KEYS], keys), 0); });
    std::memcpy(server_connection.pid, server_pid, 8);
    set_user_port(&port);
    saved_language = interface_language;
    interface_language = 1;
    clear_basic_info_caches();
    clear_my_money_window();
    my_money_window_names_handled();
    my_money_window_closed();
    for (uint32_t s = 0; s < 3; ++s) purchase_window_closed(s);
  }
  void TearDown() override {
    EXPECT_EQ(check_inventory_database(), "");
    interface_language = saved_language;
    set_user_port(nullptr);
    std::memset(server_connection.pid, 0, 8);
    (void)close_inventory_database();
    scratch_folder_test::TearDown();
  }

  template <class F>
  static void in_inventory(F f) {
    db_transaction t;
    ASSERT_EQ(t.begin(inventory_database), 0);
    f();
    ASSERT_EQ(t.commit(), 0);
  }

  static void pay(const std::vector<uint8_t>& j) {
    ASSERT_EQ(treat_event_pay_money(6, 5, j), 0);
  }

  // Every CL_TRANS row on index "seq".
  static std::vector<std::vector<uint8_t>> journal() {
    std::vector<std::vector<uint8_t>> rows;
    in_inventory([&] {
      std::vector<uint8_t> row(inventory_cl_trans_table::row_size, 0);
      int rc = db_retrieve(inventory_tables[inventory_row::CL_TRANS], row, db_first, "seq");
      while (rc == 0) {
        rows.push_back(row);
        rc = db_retrieve(inventory_tables[inventory_row::CL_TRANS], row, db_greater, "seq");
      }
      EXPECT_EQ(rc, db_err_no_record);
    });
    return rows;
  }
  // Every CLI_TRI row: tri -> the 24 data bytes.
  static std::map<int32_t, std::vector<uint8_t>> totals() {
    std::map<int32_t, std::vector<uint8_t>> out;
    in_inventory([&] {
      std::vector<uint8_t> row(inventory_cli_tri_table::row_size, 0);
      int rc = db_retrieve(inventory_tables[inventory_row::CLI_TRI], row, db_first, "PRIMARY");
      while (rc == 0) {
        EXPECT_EQ(std::memcmp(row.data(), server_pid, 8), 0);
        out[inventory_cli_tri_table::tri_of(row.data())] =
            std::vector<uint8_t>(row.begin() + 12, row.end());
        rc = db_retrieve(inventory_tables[inventory_row::CLI_TRI], row, db_greater, "PRIMARY");
      }
      EXPECT_EQ(rc, db_err_no_record);
    });
    return out;
  }
  static bool balance_record_exists() {
    bool found = false;
    in_inventory([&] {
      uint8_t d[8];
      int rc = read_parameters_record(money_balance_record, d);
      found = rc == 8;
    });
    return found;
  }
};

TEST_F(money_journal, SequenceNumbersFromOneAndATransactionSentTwiceCountsOnce) {
  EXPECT_FALSE(balance_record_exists());
  EXPECT_EQ(read_balance(), 0);
  auto first = pay_event(int64_t(1) << 56, me, other, 10, 1);
  pay(first);
  EXPECT_TRUE(balance_record_exists());
  EXPECT_EQ(totals().size(), 1u);
  pay(pay_event((int64_t(1) << 56) + 7, other, me, 3, 0));
  pay(pay_event((int64_t(1) << 56) + 9, third, me, 20, 1));
  auto rows = journal();
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(inventory_cl_trans_table::seq_of(rows[i].data()), int64_t(i + 1));
    EXPECT_EQ(std::memcmp(rows[i].data(), server_pid, 8), 0);
  }
  EXPECT_EQ(std::memcmp(rows[0].data() + 16, first.data() + 4, 80), 0);  // the 80 bytes as received
  int64_t balance = read_balance();
  EXPECT_EQ(balance, -1000 + 300 + 1900);
  auto sums = totals();

  // The server sends the first one again: journal, totals and balance stay.
  pay(first);
  EXPECT_EQ(journal(), rows);
  EXPECT_EQ(totals(), sums);
  EXPECT_EQ(read_balance(), balance);
  EXPECT_NE(trace_text().find("channel=6  session=5 : money transaction 72057594037927936 already in "
                              "the journal"),
            std::string::npos);
  // Each event, the repeated one too, tells the My Money window.
  EXPECT_EQ(port.posted_to(MY_MONEY_DIALOG), (std::vector<int32_t>{100, 100, 100, 100}));

  // The same time stamp from another server is another transaction.
  server_connection.pid[0] = 9;
  pay(first);
  EXPECT_EQ(journal().size(), 4u);
  EXPECT_EQ(inventory_cl_trans_table::seq_of(journal().back().data()), 4);
}

TEST_F(money_journal, BalanceMovesByTheUsersShare) {
  struct step {
    id16 payer, payee;
    int32_t amount;
    uint8_t fee;
    int64_t change;
  } steps[] = {
      {me, other, 10, 0, -1000},   // paid
      {me, other, 10, 1, -1000},   // paid with the fee: the payer pays it all
      {other, me, 10, 1, 950},     // a sale: 95 %
      {other, me, 10, 0, 1000},    // a gift
      {me, me, 10, 1, 0},          // to oneself
      {me, me, 10, 0, 0},
      {bank, me, 7, 0, 700},       // from the bank
      {me, bank, 7, 0, -700},      // to the bank
      {other, third, 50, 1, 0},    // none of ours
      {other, me, 999999, 0, 99999900},
      {me, other, 2147483647, 0, -214748364700},  // kept in 64 bits
  };
  int64_t expected = 0;
  int64_t dtf = int64_t(5) << 46;
  for (const step& s : steps) {
    pay(pay_event(dtf++, s.payer, s.payee, s.amount, s.fee));
    expected += s.change;
    EXPECT_EQ(read_balance(), expected) << s.amount << " fee " << int(s.fee);
  }
}

TEST_F(money_journal, WithoutAKeyTheBanksZeroIdIsNotTheUser) {
  in_inventory([&] {
    std::vector<uint8_t> keys(inventory_keys_table::row_size, 0);
    ASSERT_EQ(db_retrieve(inventory_tables[inventory_row::KEYS], keys, db_first, "PRIMARY"), 0);
    ASSERT_EQ(db_delete(inventory_tables[inventory_row::KEYS], keys, "PRIMARY"), 0);
  });
  pay(pay_event(100, bank, other, 5, 0));
  EXPECT_EQ(read_balance(), 0);
}

// The period totals against Python: tri = dtf >> 46, count, and the two
// wrapping sums of the SHA-256 digest of the 8 dtf bytes.
TEST_F(money_journal, PeriodTotalsAgreeWithHashlib) {
  std::vector<int64_t> stamps = {
      0,
      1,
      (int64_t(1) << 46) - 1,
      int64_t(1) << 46,
      133475328000000000,  // 2023
      133475328000000001,
      133475328000000002,
      -1,
      -(int64_t(1) << 46),
      -(int64_t(1) << 46) - 1,
      INT64_MAX,
      INT64_MIN,
  };
  for (int i = 0; i < 40; ++i) stamps.push_back(133900000000000000 + int64_t(i) * 7919 * 10000000);
  std::string list;
  for (size_t i = 0; i < stamps.size(); ++i) {
    // Half of them paid by the user, half received: the totals do not care.
    pay(pay_event(stamps[i], i % 2 ? me : other, i % 2 ? other : me, int32_t(i + 1), 1));
    list += (i ? "," : "") + std::to_string(stamps[i]);
  }
  std::string script =
      "import hashlib,struct\n"
      "t={}\n"
      "for d in [" + list + "]:\n"
      " h=hashlib.sha256(struct.pack('<q',d)).digest()\n"
      " k=(d>>46)&0xffffffff\n"
      " k=k-(1<<32) if k>=(1<<31) else k\n"
      " c,a,b=t.get(k,(0,0,0))\n"
      " t[k]=(c+1,(a+int.from_bytes(h[0:8],'little'))%(1<<64),(b+int.from_bytes(h[8:16],'little'))%(1<<64))\n"
      "for k in sorted(t):\n"
      " c,a,b=t[k]\n"
      " print(k,struct.pack('<QQQ',c,a,b).hex())\n";
  std::string name = (folder / "totals.py").string();
  FILE* f = std::fopen(name.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(script.c_str(), f);
  std::fclose(f);
  FILE* p = popen(("python3 " + name).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string expected;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p)) expected += buffer;
  ASSERT_EQ(pclose(p), 0);
  std::string got;
  for (auto& [tri, data] : totals()) {
    got += std::to_string(tri) + " ";
    char hex[3];
    for (uint8_t b : data) {
      std::snprintf(hex, sizeof hex, "%02x", b);
      got += hex;
    }
    got += "\n";
  }
  EXPECT_EQ(got, expected);
  EXPECT_GE(totals().size(), 8u);
}

TEST_F(money_journal, MoneyFormatsAndTheBalanceLineInThreeLanguages) {
  struct {
    int64_t hundredths;
    const char* text;
  } cases[] = {{0, "+0.00"},       {5, "+0.05"},         {-5, "-0.05"},   {100, "+1.00"},
               {-12345, "-123.45"}, {99999900, "+999999.00"},
               {INT64_MIN, "-92233720368547758.08"}, {INT64_MAX, "+92233720368547758.07"}};
  for (auto& c : cases) EXPECT_EQ(format_money(c.hundredths), c.text) << c.hundredths;

  const char* labels[] = {"Mon Solde : -0.05", "my balance : -0.05", "mein Saldo : -0.05"};
  pay(pay_event(1000, me, other, 1, 0));
  pay(pay_event(1001, other, me, 1, 1));
  EXPECT_EQ(read_balance(), -5);
  for (int language = 0; language < 3; ++language) {
    interface_language = language;
    show_balance();
    EXPECT_EQ(my_money_window().balance_text, labels[language]);
  }
  interface_language = 7;  // English for any other value
  show_balance();
  EXPECT_EQ(my_money_window().balance_text, labels[1]);
}

TEST_F(money_journal, ShowMoneyDialogOpensTheWindowOnlyWhenItIsClosed) {
  std::vector<uint8_t> j(4, 0);
  store_u32(j.data(), EVENT_TYPE_SHOW_MONEY_DIALOG);
  ASSERT_EQ(treat_event_show_money_dialog(6, 5, j), 0);
  ASSERT_EQ(treat_event_show_money_dialog(6, 5, j), 0);
  using call = recording_user_port::window_call;
  EXPECT_EQ(port.window_calls(), (std::vector<call>{{recording_user_port::OPENED, 40, 0}}));
  // Opened by the user, not by the event: still nothing.
  port.close_dialog(40);
  my_money_window_closed();
  port.open_dialog(40);
  size_t calls = port.window_calls().size();  // the port knows it open from them
  ASSERT_EQ(treat_event_show_money_dialog(6, 5, j), 0);
  EXPECT_EQ(port.window_calls().size(), calls);
  // Closed: the next one opens it again.
  port.close_dialog(40);
  my_money_window_closed();
  port.clear_window_calls();
  ASSERT_EQ(treat_event_show_money_dialog(6, 5, j), 0);
  EXPECT_EQ(port.window_calls(), (std::vector<call>{{recording_user_port::OPENED, 40, 0}}));
}

std::vector<uint8_t> ask_pay(const id16& payee, uint64_t reference, uint32_t amount, const char* text) {
  std::vector<uint8_t> j(64, 0);
  store_u32(j.data(), EVENT_TYPE_ASK_PAY);
  std::memcpy(j.data() + 4, payee.data(), 16);
  store_u64(j.data() + 20, reference);
  store_u32(j.data() + 28, amount);
  std::memcpy(j.data() + 32, text, std::strlen(text));
  return j;
}

std::vector<uint8_t> ask_buy(const id16& vendor, uint16_t area, uint16_t object, uint32_t price) {
  std::vector<uint8_t> j(60, 0);
  store_u32(j.data(), EVENT_TYPE_ASK_MONEY_TO_BUY_OBJECT);
  std::memcpy(j.data() + 4, vendor.data(), 16);
  std::memcpy(j.data() + 20, "a red chair", 11);
  store_u32(j.data() + 52, price);
  store_u16(j.data() + 56, area);
  store_u16(j.data() + 58, object);
  return j;
}

TEST_F(money_journal, PurchaseRequestsFillTheWindowsAndAnOldOneOfTheSameThingCloses) {
  using call = recording_user_port::window_call;
  ASSERT_EQ(treat_event_ask_pay(6, 5, ask_pay(bank, 77, 12, "rent")), 0);
  purchase_record r = purchase_window_record(0);
  EXPECT_EQ(r.window_state, PURCHASE_SHOWN);
  EXPECT_EQ(r.kind, PURCHASE_PAY);
  EXPECT_EQ(r.price, 12u);
  EXPECT_EQ(load_u64(r.reference), 77u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.text)), "rent");
  // The bank's name without a request.
  EXPECT_EQ(narrow(purchase_vendor_text(0)), "Kerova Central Bank");
  EXPECT_FALSE(find_user_info(bank.data()));

  ASSERT_EQ(treat_event_ask_money_to_buy_object(6, 5, ask_buy(other, 0x0203, 9, 250)), 0);
  r = purchase_window_record(1);
  EXPECT_EQ(r.kind, PURCHASE_BUY_OBJECT);
  EXPECT_EQ(r.area_key, 0x0203);
  EXPECT_EQ(r.object_number, 9);
  EXPECT_EQ(r.price, 250u);
  EXPECT_EQ(std::memcmp(r.counterpart, other.data(), 16), 0);
  // An unknown vendor: "..." and a name request for the purchase windows.
  EXPECT_EQ(narrow(purchase_vendor_text(1)), "...");
  auto wanted = find_user_info(other.data());
  ASSERT_TRUE(wanted);
  EXPECT_EQ(wanted->pending_windows & PURCHASE_NAME_FLAG, PURCHASE_NAME_FLAG);
  EXPECT_EQ(port.window_calls(), (std::vector<call>{{recording_user_port::OPENED, 4100, 0},
                                                     {recording_user_port::OPENED, 4101, 0}}));

  // The name arrives: the windows are woken and show it.
  basic_info name = info_of(u"Vendor", 12, u"Shop");
  update_user_info_cache(name.data(), other.data());
  port.clear_window_calls();
  wake_purchase_windows(1000);
  EXPECT_EQ(port.window_calls(), (std::vector<call>{{recording_user_port::POSTED, 4100, 1000},
                                                     {recording_user_port::POSTED, 4101, 1000}}));
  show_purchase_vendor(1, false);
  EXPECT_EQ(narrow(purchase_vendor_text(1)), "Vendor12 (Shop)");

  // The same payment asked again: its old window closes first.
  port.clear_window_calls();
  ASSERT_EQ(treat_event_ask_pay(6, 5, ask_pay(bank, 77, 13, "rent")), 0);
  EXPECT_EQ(port.window_calls(), (std::vector<call>{{recording_user_port::CLOSED, 4100, 0},
                                                     {recording_user_port::OPENED, 4100, 0}}));
  EXPECT_EQ(purchase_window_record(0).price, 13u);
  // The same object again.
  port.clear_window_calls();
  ASSERT_EQ(treat_event_ask_money_to_buy_object(6, 5, ask_buy(other, 0x0203, 9, 260)), 0);
  EXPECT_EQ(port.window_calls(), (std::vector<call>{{recording_user_port::CLOSED, 4101, 0},
                                                     {recording_user_port::OPENED, 4101, 0}}));
  EXPECT_EQ(narrow(purchase_vendor_text(1)), "Vendor12 (Shop)");  // known: at once
  // Another object of the same area, then a fourth request: dropped.
  ASSERT_EQ(treat_event_ask_money_to_buy_object(6, 5, ask_buy(third, 0x0203, 10, 5)), 0);
  EXPECT_EQ(purchase_window_record(2).object_number, 10);
  port.clear_window_calls();
  ASSERT_EQ(treat_event_ask_pay(6, 5, ask_pay(third, 78, 1, "tip")), 0);
  EXPECT_TRUE(port.window_calls().empty());
  EXPECT_EQ(load_u64(purchase_window_record(0).reference), 77u);
  // A window waiting for the server is still woken; a closed one is free.
  set_purchase_window_waiting(2);
  purchase_window_closed(0);
  port.clear_window_calls();
  wake_purchase_windows(1000);
  EXPECT_EQ(port.window_calls(), (std::vector<call>{{recording_user_port::POSTED, 4101, 1000},
                                                     {recording_user_port::POSTED, 4102, 1000}}));
  ASSERT_EQ(treat_event_ask_pay(6, 5, ask_pay(third, 78, 1, "tip")), 0);
  EXPECT_EQ(load_u64(purchase_window_record(0).reference), 78u);

  // The bank in the other languages; a name of number 0 has no number.
  interface_language = 0;
  ASSERT_EQ(treat_event_ask_pay(6, 5, ask_pay(bank, 78, 1, "tip")), 0);
  EXPECT_EQ(narrow(purchase_vendor_text(0)), "Banque Centrale Kerova");
  interface_language = 2;
  show_purchase_vendor(0, false);
  EXPECT_EQ(narrow(purchase_vendor_text(0)), "Kerova Zentralbank");
  basic_info plain = info_of(u"Plain", 0);
  update_user_info_cache(plain.data(), third.data());
  show_purchase_vendor(2, false);
  EXPECT_EQ(narrow(purchase_vendor_text(2)), "Plain");
}

TEST_F(money_journal, NamesWakeTheMyMoneyWindowOnceUntilItHandlesThem) {
  wake_my_money_window_for_names();
  wake_my_money_window_for_names();
  EXPECT_EQ(port.posted_to(40), (std::vector<int32_t>{200}));
  my_money_window_names_handled();
  wake_my_money_window_for_names();
  EXPECT_EQ(port.posted_to(40), (std::vector<int32_t>{200, 200}));
}

TEST_F(money_journal, TheListGrowsByTheNewRowsAndPendingNamesAreFilledIn) {
  // 2024-01-01 00:00:00 UTC in 100-ns units since 1601.
  const int64_t new_year = (int64_t(1704067200) + 11644473600) * 10000000;
  pay(pay_event(new_year, me, other, 10, 0, "lunch"));
  pay(pay_event(new_year + 10000000, bank, me, 3, 0, "refund"));
  append_new_transactions();
  auto view = my_money_window();
  ASSERT_EQ(view.lines.size(), 2u);
  EXPECT_EQ(view.last_listed_seq, 2);
  EXPECT_EQ(view.lines[0].key, 1);
  EXPECT_EQ(narrow(view.lines[0].text), "       1 2024-01-01 00:00:00          -10.00  ...  lunch");
  EXPECT_EQ(narrow(view.lines[1].text), "       2 2024-01-01 00:00:01           +3.00  Kerova Central Bank  refund");
  EXPECT_EQ(view.lines[0].text[money_line_name_at], u'.');
  auto wanted = find_user_info(other.data());
  ASSERT_TRUE(wanted);
  EXPECT_EQ(wanted->pending_windows & 0x100u, 0x100u);

  // Nothing new: nothing added.
  append_new_transactions();
  EXPECT_EQ(my_money_window().lines.size(), 2u);
  pay(pay_event(new_year + 20000000, other, me, 10, 1, "sale"));
  append_new_transactions();
  view = my_money_window();
  ASSERT_EQ(view.lines.size(), 3u);
  EXPECT_EQ(narrow(view.lines[2].text), "       3 2024-01-01 00:00:02           +9.50  ...  sale");

  basic_info name = info_of(u"Olga", 0, u"Bakery");
  update_user_info_cache(name.data(), other.data());
  refresh_pending_lines();
  view = my_money_window();
  EXPECT_EQ(narrow(view.lines[0].text), "       1 2024-01-01 00:00:00          -10.00  Olga (Bakery)  lunch");
  EXPECT_EQ(narrow(view.lines[1].text), "       2 2024-01-01 00:00:01           +3.00  Kerova Central Bank  refund");
  EXPECT_EQ(narrow(view.lines[2].text), "       3 2024-01-01 00:00:02           +9.50  Olga (Bakery)  sale");
}

TEST_F(money_journal, ResetListsOnlyTheNewestThousandAndOneRows) {
  reset_transaction_listing();
  EXPECT_EQ(my_money_window().last_listed_seq, 1 - 1001);  // an empty journal counts as 1
  in_inventory([&] {
    for (int i = 0; i < 1100; ++i)
      ASSERT_TRUE(journal_money_transaction(money_transaction_bytes(
          pay_event(int64_t(i) * 1000, other, me, 1, 0).data() + 4, money_transaction_size)));
  });
  clear_my_money_window();
  reset_transaction_listing();
  EXPECT_EQ(my_money_window().last_listed_seq, 1100 - 1001);
  append_new_transactions();
  auto view = my_money_window();
  ASSERT_EQ(view.lines.size(), 1001u);
  EXPECT_EQ(view.lines.front().key, 100);
  EXPECT_EQ(view.lines.back().key, 1100);
  EXPECT_EQ(read_balance(), 110000);
}

TEST_F(money_journal, LayoutKeepsTheSizeInRangeAndInTheSettings) {
  struct {
    int32_t w, h, want_w, want_h;
  } cases[] = {{100, 10, 250, 56}, {600, 400, 600, 400}, {5000, 56, 1000, 56}, {250, -3, 250, 56}};
  for (auto& c : cases) {
    layout_money_window(c.w, c.h);
    auto v = my_money_window();
    EXPECT_EQ(v.width, c.want_w);
    EXPECT_EQ(v.height, c.want_h);
    EXPECT_EQ(setting_u32(388), uint32_t(c.want_w));
    EXPECT_EQ(setting_u32(392), uint32_t(c.want_h));
    int32_t bottom = 0;
    for (auto& p : v.pictures) {
      EXPECT_EQ(p.width, c.want_w);
      EXPECT_EQ(p.y, bottom);  // one under the other, to the window's bottom
      bottom = p.y + p.height;
    }
    EXPECT_EQ(bottom, c.want_h);
  }
  client_settings = initial_client_settings();
}

// The channel-6 thread journals and asks while the window's thread lists,
// shows and closes: every row is listed once, in order.
TEST_F(money_journal, TheEventsAndTheWindowRunSideBySide) {
  constexpr int events = 150;
  std::thread channel([] {
    for (int i = 0; i < events; ++i) {
      pay(pay_event(int64_t(1000 + i), i % 2 ? me : other, i % 2 ? other : me, 2, 1));
      ASSERT_EQ(treat_event_ask_pay(6, 5, ask_pay(i % 3 ? other : bank, uint64_t(i % 5), 1, "x")), 0);
      wake_my_money_window_for_names();
    }
  });
  for (int i = 0; i < 60; ++i) {
    append_new_transactions();
    show_balance();
    wake_purchase_windows(1000);
    purchase_window_closed(uint32_t(i % 3));
    my_money_window_names_handled();
  }
  channel.join();
  append_new_transactions();
  auto view = my_money_window();
  ASSERT_EQ(view.lines.size(), size_t(events));
  for (size_t i = 0; i < view.lines.size(); ++i) EXPECT_EQ(view.lines[i].key, int64_t(i + 1));
  EXPECT_EQ(read_balance(), (events / 2) * (190 - 200));
}

TEST_F(money_journal, ALineKeepsItsColumnsForAnyTimeAndText) {
  std::vector<uint8_t> row(inventory_cl_trans_table::row_size, 0);
  inventory_cl_trans_table::set_seq(row.data(), 123456789012);  // wider than its column
  auto event = pay_event(-1, other, me, 1, 0, "a\nb\x01" "c");
  std::memcpy(row.data() + 16, event.data() + 4, 80);
  std::u16string line;
  in_inventory([&] { line = format_transaction_line(row.data(), false); });
  std::string unknown_time(19, '?');  // "YYYY-MM-DD HH:MM:SS" with every digit unknown
  unknown_time[4] = unknown_time[7] = '-';
  unknown_time[10] = ' ';
  unknown_time[13] = unknown_time[16] = ':';
  EXPECT_EQ(narrow(line), "56789012 " + unknown_time + "           +1.00  ...  a?b?c");
  EXPECT_EQ(line[money_line_name_at], u'.');
}

}  // namespace

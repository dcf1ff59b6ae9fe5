// The money events of channel 6 and the local money records.
#include "client/cache/money_journal.h"

#include <atomic>
#include <cstring>

#include "client/app/client_settings.h"
#include "client/app/user_port.h"
#include "client/cache/inventory_items.h"
#include "client/session/server_connection.h"
#include "client/ui/money_windows.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "net/crypto/sha2.h"
#include "tables/inventory_cl_trans_table.h"
#include "tables/inventory_cli_tri_table.h"
#include "tables/schema_client.h"

namespace {

namespace ct = inventory_cl_trans_table;
namespace tt = inventory_cli_tri_table;
namespace mt = money_transaction;

constexpr int32_t code_new_transaction = 100;

// Set when SHOW_MONEY_DIALOG opened the window, until the window closes.
std::atomic<bool> my_money_window_shown{false};

purchase_record purchase_to_buy(std::span<const uint8_t> job) {
  purchase_record r;
  std::memcpy(r.counterpart, job.data() + 4, 16);
  std::memcpy(r.text, job.data() + 20, 32);
  r.price = load_u32(job.data() + 52);
  r.kind = PURCHASE_BUY_OBJECT;
  r.area_key = load_u16(job.data() + 56);
  r.object_number = load_u16(job.data() + 58);
  return r;
}

purchase_record purchase_to_pay(std::span<const uint8_t> job) {
  purchase_record r;
  std::memcpy(r.counterpart, job.data() + 4, 16);
  std::memcpy(r.reference, job.data() + 20, 8);
  r.price = load_u32(job.data() + 28);
  std::memcpy(r.text, job.data() + 32, 32);
  r.kind = PURCHASE_PAY;
  return r;
}

bool same_user(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 16) == 0; }

}  // namespace

int treat_event_ask_money_to_buy_object(uint8_t, int32_t, std::span<const uint8_t> job) {
  open_purchase_dialog(purchase_to_buy(job));
  return 0;
}

int treat_event_ask_pay(uint8_t, int32_t, std::span<const uint8_t> job) {
  open_purchase_dialog(purchase_to_pay(job));
  return 0;
}

int treat_event_show_money_dialog(uint8_t, int32_t, std::span<const uint8_t>) {
  user_port& port = current_user_port();
  if (port.is_dialog_open(MY_MONEY_DIALOG)) return 0;
  if (my_money_window_shown.exchange(true)) return 0;
  port.open_dialog(MY_MONEY_DIALOG);
  return 0;
}

void my_money_window_closed() { my_money_window_shown.store(false); }

bool journal_money_transaction(money_transaction_bytes transaction) {
  row_of<ct::layout> row{};
  int rc = db_expect(db_retrieve(row, db_last, "seq"), "treat_event_pay_money() : db_retrieve()",
                     db_err_no_record);
  int64_t seq = rc == db_err_no_record ? 1 : ct::seq_of(row) + 1;
  row.fill(0);
  std::memcpy(row.data() + ct::pid.offset, server_connection.pid, 8);
  ct::set_seq(row, seq);
  std::memcpy(row.data() + ct::dtf.offset, transaction.data(), money_transaction_size);
  // The same server's transaction of the same time stamp is in the journal
  // already: the server sent it again.
  if (db_expect(db_insert(row), "treat_event_pay_money() : db_insert()", db_err_duplicate) ==
      db_err_duplicate)
    return false;
  record_period_totals(transaction);
  record_balance(transaction);
  return true;
}

int treat_event_pay_money(uint8_t ch, int32_t session, std::span<const uint8_t> job) {
  money_transaction_bytes transaction(job.data() + 4, money_transaction_size);
  bool added;
  {
    db_transaction t;
    t.begin_or_stop(inventory_database, "treat_event_pay_money()");
    added = journal_money_transaction(transaction);
    t.commit_or_stop("treat_event_pay_money()");
  }
  if (!added)
    trace_printf("channel=%u  session=%d : money transaction %lld already in the journal\n",
                 unsigned(ch), int(session), static_cast<long long>(load_i64(transaction.data())));
  current_user_port().post_to_dialog(MY_MONEY_DIALOG, code_new_transaction);
  return 0;
}

void record_period_totals(money_transaction_bytes transaction) {
  int64_t dtf = load_i64(transaction.data() + mt::dtf);
  uint8_t stamp[8], digest[32];
  store_i64(stamp, dtf);
  sha256_context c;
  sha256_init(c);
  sha256_update(c, std::span<const uint8_t>(stamp, 8));
  sha256_final(c, digest);

  row_of<tt::layout> row{};
  std::memcpy(row.data() + tt::pid.offset, server_connection.pid, 8);
  tt::set_tri(row, money_period_of(dtf));
  bool found = db_found(db_retrieve(row, db_equal, "PRIMARY"), "record_period_totals() : db_retrieve()");
  uint8_t* data = row.data() + tt::data.offset;
  if (!found) std::memset(data, 0, tt::data.size);
  // Wrapping sums: the order of the transactions does not matter.
  store_u64(data, load_u64(data) + 1);
  store_u64(data + 8, load_u64(data + 8) + load_u64(digest));
  store_u64(data + 16, load_u64(data + 16) + load_u64(digest + 8));
  if (found)
    db_expect(db_update(row, "PRIMARY"), "record_period_totals() : db_update()");
  else
    db_expect(db_insert(row), "record_period_totals() : db_insert()");
}

void record_balance(money_transaction_bytes transaction) {
  uint8_t data[8] = {};
  int rc = read_parameters_record(money_balance_record, std::span<uint8_t>(data, 8));
  db_expect(rc, "record_balance() : db_retrieve()", db_err_no_record);
  // Unsigned arithmetic: the i64 wraps instead of overflowing.
  uint64_t balance = rc == db_err_no_record ? 0 : load_u64(data);
  // Without a key the user is nobody: the bank's zero id is not the user.
  uint8_t me[16];
  bool known = get_my_user_id(me);
  const uint8_t* payer = transaction.data() + mt::payer;
  const uint8_t* payee = transaction.data() + mt::payee;
  int64_t amount = load_i32(transaction.data() + mt::amount);
  if (known && same_user(payer, me)) balance -= uint64_t(amount * 100);
  if (known && same_user(payee, me)) {
    bool fee = transaction[mt::fee] != 0 && !same_user(payer, payee);
    balance += uint64_t(amount * (fee ? 95 : 100));
  }
  store_u64(data, balance);
  db_expect(write_parameters_record(money_balance_record, std::span<const uint8_t>(data, 8)),
            "record_balance() : db_update()");
}

int64_t read_balance() {
  db_transaction t;
  t.begin_or_join(inventory_database, "read_balance()");
  uint8_t data[8] = {};
  int rc = read_parameters_record(money_balance_record, data);
  db_expect(rc, "read_balance() : db_retrieve()", db_err_no_record);
  t.commit_or_stop("read_balance()");
  return rc == db_err_no_record ? 0 : load_i64(data);
}

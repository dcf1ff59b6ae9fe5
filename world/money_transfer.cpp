// Money transfer and the slot summaries of each user's transactions.
#include "world/money_transfer.h"

#include "world/stored_containers.h"

#include <atomic>
#include <cstring>

#include "db/db.h"
#include "db/db_expect.h"
#include "core/fatal.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "tables/schema_server.h"
#include "tables/signature2_table.h"
#include "tables/srv_tri_table.h"

namespace {

std::atomic<pay_money_notifier> notifier{nullptr};

int users_table() { return server_tables[server_row::SIGNATURE2]; }

// The user's record into row; false when the user has none.
bool read_user(const uint8_t signature[16], uint8_t row[signature2_table::row_size]) {
  std::memset(row, 0, signature2_table::row_size);
  std::memcpy(row, signature, 16);
  return db_found(db_retrieve(users_table(), {row, signature2_table::row_size}, db_equal,
                              "signature"),
                  "transfer_money() : db_retrieve(SIGNATURE2)");
}

void change_balance(uint8_t* user, int64_t hundredths) {
  store_i64(user + signature2_table::balance.offset,
            load_i64(user + signature2_table::balance.offset) + hundredths);
  db_expect(db_update(users_table(), {user, signature2_table::row_size}, "signature"),
            "transfer_money() : db_update(SIGNATURE2)");
}

// Adds (sign 1) or removes (sign -1) the record in the user's slot row.
void change_digest(const uint8_t signature[16], const uint8_t* record, int sign) {
  if (signature_is_zero(signature)) return;
  int64_t dtf = srv_trans_table::dtf_of(record);
  money_digest d = money_dtf_digest(dtf);
  uint8_t row[srv_tri_table::row_size] = {};
  std::memcpy(row, signature, 16);
  srv_tri_table::set_tri(row, money_slot_of(dtf));
  int table = server_tables[server_row::SRV_TRI];
  bool found = db_found(db_retrieve(table, row, db_equal, "PRIMARY"),
                        "record_transaction_digest() : db_retrieve(SRV_TRI)");
  if (!found && sign < 0) fatal_check_failed("unrecord_transaction_digest: no summary row");
  uint64_t step = sign > 0 ? 1 : ~uint64_t(0);  // +1 or -1, wrapping
  uint64_t count = load_u64(row + srv_tri_table::count.offset) + step;
  store_u64(row + srv_tri_table::count.offset, count);
  store_u64(row + srv_tri_table::sum_a.offset,
            load_u64(row + srv_tri_table::sum_a.offset) + (sign > 0 ? d.a : 0 - d.a));
  store_u64(row + srv_tri_table::sum_b.offset,
            load_u64(row + srv_tri_table::sum_b.offset) + (sign > 0 ? d.b : 0 - d.b));
  if (!found)
    db_expect(db_insert(table, row), "record_transaction_digest() : db_insert(SRV_TRI)");
  else if (count == 0)
    db_expect(db_delete(table, row, "PRIMARY"), "unrecord_transaction_digest() : db_delete()");
  else
    db_expect(db_update(table, row, "PRIMARY"), "record_transaction_digest() : db_update()");
}

}  // namespace

money_digest money_dtf_digest(int64_t dtf) {
  uint8_t bytes[8], digest[32];
  store_i64(bytes, dtf);
  sha256_context c;
  sha256_init(c);
  sha256_update(c, {bytes, 8});
  sha256_final(c, digest);
  return {load_u64(digest), load_u64(digest + 8)};
}

void set_pay_money_notifier(pay_money_notifier notify) { notifier = notify; }

bool user_has_account(const uint8_t signature[16]) {
  if (signature_is_zero(signature)) return false;
  uint8_t row[signature2_table::row_size];
  return read_user(signature, row);
}

void record_transaction_digest(const uint8_t signature[16],
                               std::span<const uint8_t, MONEY_RECORD_SIZE> record) {
  change_digest(signature, record.data(), 1);
}

void unrecord_transaction_digest(const uint8_t signature[16],
                                 std::span<const uint8_t, MONEY_RECORD_SIZE> record) {
  change_digest(signature, record.data(), -1);
}

int transfer_money(std::span<uint8_t, MONEY_RECORD_SIZE> record) {
  uint8_t* r = record.data();
  uint8_t* debit = r + srv_trans_table::debit.offset;
  uint8_t* credit = r + srv_trans_table::credit.offset;
  uint8_t payer[signature2_table::row_size], payee[signature2_table::row_size];
  bool has_payer = !signature_is_zero(debit);
  if (has_payer && !read_user(debit, payer)) return MONEY_NO_PAYER_ACCOUNT;
  bool has_payee = !signature_is_zero(credit);
  if (has_payee && !read_user(credit, payee)) {
    // A payee nobody knows would burn the money: refused, unless there is
    // no payer either (the answer for neither party).
    if (has_payer) return MONEY_NO_PAYEE_ACCOUNT;
    has_payee = false;
  }
  if (!has_payer && !has_payee) return MONEY_NO_PARTY;
  int32_t amount = srv_trans_table::amount_of(r);
  if (amount < 1 || amount > MONEY_AMOUNT_MAX) return MONEY_BAD_AMOUNT;
  int64_t hundredths = int64_t(amount) * 100;
  if (has_payer && load_i64(payer + signature2_table::balance.offset) < hundredths)
    return MONEY_BALANCE_TOO_SMALL;

  int transactions = server_tables[server_row::SRV_TRANS];
  int64_t dtf = clock_read_stamp();
  for (;;) {
    srv_trans_table::set_dtf(r, dtf);
    int rc = db_expect(db_insert(transactions, record), "transfer_money() : db_insert(SRV_TRANS)",
                       db_err_duplicate);
    if (rc >= 0) break;
    dtf++;
  }
  bool same = has_payer && has_payee && std::memcmp(debit, credit, 16) == 0;
  record_transaction_digest(debit, record);
  if (!same) record_transaction_digest(credit, record);

  if (pay_money_notifier notify = notifier.load()) {
    uint8_t event[PAY_MONEY_EVENT_SIZE];
    store_u32(event, EVENT_TYPE_PAY_MONEY);
    std::memcpy(event + 4, r, MONEY_RECORD_SIZE);
    notify(debit, credit, std::span<const uint8_t, PAY_MONEY_EVENT_SIZE>(event, sizeof event));
  }

  if (has_payer) change_balance(payer, -hundredths);
  if (has_payee) {
    if (same) std::memcpy(payee, payer, signature2_table::row_size);
    int64_t gain = srv_trans_table::kind_of(r) != 0 && !same ? int64_t(amount) * 95 : hundredths;
    change_balance(payee, gain);
  }
  return 0;
}

// The user's local money journal, balance and period totals, and the
// server's purchase and payment requests.
//
// Every EVENT_TYPE_PAY_MONEY of the server goes into CL_TRANS (INVENTORY.DB)
// once: a transaction already there (same server, same dtf) is a duplicate
// key and changes nothing. A new one adds to its period's CLI_TRI row and
// moves the balance of PARAMETERS record 98. The period totals are the
// server's slot summaries of this user, byte for byte: the login sends them
// back for the reconciliation.
#pragma once

#include <cstdint>
#include <span>

inline constexpr uint32_t money_transaction_size = 80;
inline constexpr uint32_t money_balance_record = 98;  // PARAMETERS nr
inline constexpr int money_period_shift = 46;

// Fields of the 80-byte transaction (the body of EVENT_TYPE_PAY_MONEY).
namespace money_transaction {
enum : uint32_t {
  dtf = 0,     // i64: the server's time stamp, 100 ns since 1601
  payer = 8,   // 16 bytes
  payee = 24,  // 16 bytes
  text = 40,   // 32 bytes of 8-bit text
  amount = 72,  // i32: whole units
  fee = 76,     // u8: non-zero: the payee gets 95 %
};
}  // namespace money_transaction

using money_transaction_bytes = std::span<const uint8_t, money_transaction_size>;

int treat_event_ask_money_to_buy_object(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_ask_pay(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_pay_money(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_show_money_dialog(uint8_t ch, int32_t session, std::span<const uint8_t> job);

// The period of a time stamp: dtf >> 46 (arithmetic), its low 32 bits.
inline int32_t money_period_of(int64_t dtf) { return int32_t(dtf >> money_period_shift); }

// The journal work of one transaction in the caller's INVENTORY.DB
// transaction: its CL_TRANS row (the next sequence number), then its totals
// and the balance. False for a transaction already in the journal.
bool journal_money_transaction(money_transaction_bytes transaction);

// In the caller's INVENTORY.DB transaction. Database failures stop the
// process.
void record_period_totals(money_transaction_bytes transaction);
void record_balance(money_transaction_bytes transaction);
// The balance in hundredths (0 without record 98); in its own transaction,
// or the caller's when one is open.
int64_t read_balance();

// The My Money window was closed (SHOW_MONEY_DIALOG may open it again).
void my_money_window_closed();

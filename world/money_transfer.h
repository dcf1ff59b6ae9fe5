// Money transfer: every movement of money between users. It checks the
// accounts, stores the transaction (an SRV_TRANS row), keeps each user's
// slot summaries (SRV_TRI rows), tells the sessions of both users and moves
// the amount between the balances. It runs inside the caller's database
// transaction; a refusal writes nothing.
//
// Balances are i64 hundredths of a unit in the user record; amounts are
// whole units. A slot is 2^46 units of 100 ns (about 81.4 days): the slot of
// a transaction is its dtf >> 46. A user's summary of a slot is the count of
// its transactions there and two wrapping sums of the SHA-256 digest of each
// dtf (bytes 0..7 and 8..15, little-endian), so two histories with the same
// dtf values in a slot have byte-equal summaries.
#pragma once

#include <cstdint>
#include <span>

#include "tables/srv_trans_table.h"

constexpr size_t MONEY_RECORD_SIZE = srv_trans_table::row_size;
constexpr int32_t MONEY_AMOUNT_MAX = 999999;
constexpr int MONEY_SLOT_SHIFT = 46;
// EVENT_TYPE_PAY_MONEY: u32 type and the stored record.
constexpr size_t PAY_MONEY_EVENT_SIZE = 4 + MONEY_RECORD_SIZE;

enum : int {
  MONEY_NO_PAYER_ACCOUNT = -1,
  MONEY_NO_PARTY = -2,
  MONEY_BAD_AMOUNT = -3,
  MONEY_BALANCE_TOO_SMALL = -4,
  MONEY_NO_PAYEE_ACCOUNT = -5,  // a non-zero payee names no user
};

struct money_digest {
  uint64_t a, b;  // digest bytes 0..7 and 8..15 as little-endian numbers
};
money_digest money_dtf_digest(int64_t dtf);
inline int32_t money_slot_of(int64_t dtf) { return int32_t(dtf >> MONEY_SLOT_SHIFT); }

// How the world reaches the users' sessions: called once per logged-in
// session whose user is the payer or the payee, with the 84-byte event.
// The server installs it at start; without one nobody is told.
using pay_money_notifier = void (*)(const uint8_t payer[16], const uint8_t payee[16],
                                    std::span<const uint8_t, PAY_MONEY_EVENT_SIZE> event);
void set_pay_money_notifier(pay_money_notifier notify);

// The caller fills debit, credit, text, amount, kind and the area bytes;
// the routine sets dtf (the system time, one more per taken value). 0, or
// MONEY_NO_PAYER_ACCOUNT, MONEY_NO_PARTY, MONEY_BAD_AMOUNT,
// MONEY_BALANCE_TOO_SMALL, MONEY_NO_PAYEE_ACCOUNT before anything is
// written. Only the all-zero payee takes money out of circulation.
[[nodiscard]] int transfer_money(std::span<uint8_t, MONEY_RECORD_SIZE> record);

// Adds the record's dtf to the user's summary of its slot (creating the
// row); nothing for the all-zero signature.
void record_transaction_digest(const uint8_t signature[16],
                               std::span<const uint8_t, MONEY_RECORD_SIZE> record);
// The inverse: the row must exist; it goes when its count reaches 0.
void unrecord_transaction_digest(const uint8_t signature[16],
                                 std::span<const uint8_t, MONEY_RECORD_SIZE> record);

// The signature is not all zero and names a user record.
bool user_has_account(const uint8_t signature[16]);

// Money on the server: the payment request and the reconciliation of each
// user's transaction history with the copy its client keeps, by slot
// summaries and batches of records on channel 7.
//
// The server's balance is the only one: the balance a client reports in its
// acknowledgement is compared and a difference traced, never stored.
// Records a client sends back are taken only from a logged-in session whose
// user is their payer or payee, and they never move money.
#pragma once

#include <cstdint>
#include <span>

constexpr uint32_t MONEY_SUMMARY_ENTRY_SIZE = 28;
constexpr uint32_t MONEY_SUMMARIES_MAX = 100;
constexpr uint32_t MONEY_BATCH_MAX = 10000;
constexpr uint32_t MONEY_RESEND_RANGES_MAX = 100;
// The script event of an object that was paid.
constexpr uint32_t SCRIPT_EVENT_MONEY_RECEIVED = 13;

// Installs the world's way of telling sessions about payments.
void install_money_services();

// The sessions of the payer and of the payee get EVENT_TYPE_PAY_MONEY on
// channel 6, once each.
void send_pay_money_events(const uint8_t payer[16], const uint8_t payee[16],
                           std::span<const uint8_t> event);

// The next EVENT_TYPE_MONEY_TRANS1 of the session's resend list (channel 7
// thread, inside a transaction); nothing without a list.
void send_money_transactions_batch(int32_t session);
// EVENT_TYPE_MONEY_TRIM2: the user's summaries, most recent slot first.
void send_money_summaries(int32_t session);
// Inserts a record when its dtf is new and counts it in both summaries;
// false for a duplicate. Balances stay.
bool restore_money_transaction(std::span<const uint8_t> record);
// Releases the session's resend list (its connection ended).
void release_money_resend_list(int32_t session);
// Tests: whether the session has a list.
bool has_money_resend_list(int32_t session);

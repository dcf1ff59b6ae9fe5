// The user's local money journal, balance and period totals, and the
// server's purchase and payment requests.
#pragma once

#include <cstdint>
#include <span>

int treat_event_ask_money_to_buy_object(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_ask_pay(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_pay_money(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_show_money_dialog(uint8_t ch, int32_t session, std::span<const uint8_t> job);

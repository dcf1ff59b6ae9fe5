// The money windows: up to three purchase windows (dialogs 4100..4102), in
// which the user accepts a payment or a purchase the server asks for, and
// the My Money window (dialog 40) with the local journal and balance.
#pragma once

#include <cstdint>

struct purchase_record {
  uint32_t window_state = 0;  // 0 free, 1 shown, 2 waiting for the server
  uint32_t second = 0;
  uint8_t counterpart[16] = {};  // the vendor or the payee
  uint32_t price = 0;
  uint8_t text[32] = {};  // what is paid for
  uint32_t kind = 0;      // 1 pay, 2 buy an object
  uint8_t reference[8] = {};  // kind 1: the request reference of the event
  uint16_t area_key = 0;      // kind 2
  uint16_t object_number = 0;
};

inline constexpr int32_t PURCHASE_DIALOG_FIRST = 4100;
inline constexpr int32_t PURCHASE_DIALOG_COUNT = 3;
inline constexpr int32_t MY_MONEY_DIALOG = 40;

// Shows the request in a free purchase window; a window of the same request
// is closed first; a fourth request while three are shown is dropped.
void open_purchase_dialog(const purchase_record& record);
// Posts the code to every purchase window in state 1 or 2 (user names arrived).
void wake_purchase_windows(int32_t code);
// Fills the vendor line of purchase window slot (0..2); asks the server
// for an unknown vendor's name when ask is set.
void show_purchase_vendor(uint32_t slot, bool ask);
// User names arrived for the My Money window: it is posted 200 once, until
// it has redrawn.
void wake_my_money_window_for_names();

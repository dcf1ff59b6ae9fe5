// The money windows: up to three purchase windows (dialogs 4100..4102), in
// which the user accepts a payment or a purchase the server asks for, and
// the My Money window (dialog 40) with the local journal and balance.
//
// The windows themselves draw nothing of this yet: what they show (the
// vendor line, the balance text, the transaction lines, the sizes) is kept
// here in records that the windows and the tests read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
inline constexpr uint32_t PURCHASE_PAY = 1;
inline constexpr uint32_t PURCHASE_BUY_OBJECT = 2;
inline constexpr uint32_t PURCHASE_SHOWN = 1;
inline constexpr uint32_t PURCHASE_WAITING = 2;
// The window flag of the purchase windows' name requests.
inline constexpr uint32_t PURCHASE_NAME_FLAG = 0x200;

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

// What the purchase window of a slot shows: its record (state 0 when the
// slot is free) and its vendor line (control 102).
purchase_record purchase_window_record(uint32_t slot);
std::u16string purchase_vendor_text(uint32_t slot);
// The window of the slot asked the server (state 2), or was closed (freed).
void set_purchase_window_waiting(uint32_t slot);
void purchase_window_closed(uint32_t slot);

// The My Money window's operations, on the user interface thread.
// The balance line "label : money" (control 100).
void show_balance();
// The CL_TRANS rows after the last listed one, a line each (list 1000).
void append_new_transactions();
// Lines made while their user's name was unknown, made again.
void refresh_pending_lines();
// Lists only the newest thousand rows or so from the next append on.
void reset_transaction_listing();
// The window's size (width 250..1000, height from 56) and its three
// picture controls; the size goes into the settings (offsets 388, 392).
void layout_money_window(int32_t width, int32_t height);
// The window handled the names code 200: the next names may post again.
void my_money_window_names_handled();
// The window opens empty: nothing listed, no balance line.
void clear_my_money_window();

// Money in hundredths as the windows write it: "+0.05", "-123.45".
std::string format_money(int64_t hundredths);

struct money_picture_control {
  int32_t x = 0, y = 0, width = 0, height = 0;
};
struct money_list_line {
  int64_t key = -1;     // the CL_TRANS sequence number, -1 for none
  std::u16string text;  // at most 200 characters
};
// What the My Money window shows.
struct my_money_window_view {
  std::string balance_text;  // at most 128 characters
  std::vector<money_list_line> lines;
  int64_t last_listed_seq = 0;
  int32_t width = 0, height = 0;
  std::array<money_picture_control, 3> pictures{};
};
my_money_window_view my_money_window();

// The character of a list line that is '.' while its user's name is unknown.
inline constexpr size_t money_line_name_at = 46;
// One line of the list for a CL_TRANS row (96 bytes): the sequence number,
// the time (UTC), the change of the balance and the other party's name
// ("..." while unknown; ask sends the name request), then the text. In
// the caller's INVENTORY.DB transaction (the user's id is read from it).
std::u16string format_transaction_line(const uint8_t* row, bool ask);

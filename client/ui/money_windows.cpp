// The purchase windows' records and the My Money window's operations.
#include "client/ui/money_windows.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "client/app/client_settings.h"
#include "client/app/user_port.h"
#include "client/cache/inventory_items.h"
#include "client/cache/money_journal.h"
#include "client/ui/basic_info_cache.h"
#include "core/little_endian.h"
#include "core/os_services.h"
#include "core/thread_owner.h"
#include "core/user_name.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "tables/inventory_cl_trans_table.h"
#include "tables/schema_client.h"

namespace {

namespace ct = inventory_cl_trans_table;
namespace mt = money_transaction;

constexpr uint32_t my_money_names_flag = 0x100;
constexpr int32_t code_names_arrived = 200;
constexpr size_t balance_text_max = 128;
constexpr size_t list_line_max = 200;
constexpr uint32_t window_width_setting = 388, window_height_setting = 392;
constexpr int32_t window_width_min = 250, window_width_max = 1000, window_height_min = 56;
constexpr int64_t listing_window = 1001;

const char16_t* const bank_names[3] = {u"Banque Centrale Kerova", u"Kerova Central Bank",
                                       u"Kerova Zentralbank"};
const char* const balance_labels[3] = {"Mon Solde", "my balance", "mein Saldo"};

int language() { return interface_language >= 0 && interface_language <= 2 ? interface_language : 1; }

checked_mutex purchase_lock;
std::array<purchase_record, PURCHASE_DIALOG_COUNT> purchases KEROVA_GUARDED_BY(purchase_lock);
std::array<std::u16string, PURCHASE_DIALOG_COUNT> vendor_lines KEROVA_GUARDED_BY(purchase_lock);

checked_mutex money_window_lock;
my_money_window_view money_view KEROVA_GUARDED_BY(money_window_lock);

// Posted 200 and not yet handled.
std::atomic<bool> names_posted{false};

bool is_zero_id(const uint8_t* id) {
  return std::all_of(id, id + 16, [](uint8_t b) { return b == 0; });
}

// "%S" or "%S (%S)" of the two name blocks.
std::u16string user_name_text(const uint8_t info[basic_info_size]) {
  char16_t out[user_name_max + 1];
  size_t n = format_user_name(out, std::span<const uint8_t, user_names_block_size>(info, user_names_block_size));
  return std::u16string(out, n);
}

// The name of a user, or of the bank for the zero id; nothing while unknown.
std::optional<std::u16string> known_name(const uint8_t* id) {
  if (is_zero_id(id)) return std::u16string(bank_names[language()]);
  uint8_t info[basic_info_size];
  if (!get_cached_user_info(id, info)) return std::nullopt;
  return user_name_text(info);
}

bool same_request(const purchase_record& a, const purchase_record& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == PURCHASE_PAY) return std::memcmp(a.reference, b.reference, 8) == 0;
  if (a.kind == PURCHASE_BUY_OBJECT)
    return a.area_key == b.area_key && a.object_number == b.object_number;
  return false;
}

void append_ascii(std::u16string& out, const std::string& s) {
  for (char c : s) out.push_back(char16_t(static_cast<unsigned char>(c)));
}

std::string right_aligned(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// 100-ns units since 1601 as "YYYY-MM-DD HH:MM:SS" (UTC), 19 characters.
std::string transaction_time(int64_t dtf) {
  constexpr int64_t seconds_1601_to_1970 = 11644473600;
  time_t t = time_t(dtf / 10000000 - seconds_1601_to_1970);
  std::tm tm{};
  if (dtf < 0 || gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 > 9999) {
    std::string unknown(19, '?');
    unknown[4] = unknown[7] = '-';
    unknown[10] = ' ';
    unknown[13] = unknown[16] = ':';
    return unknown;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// The change of the user's balance that a transaction made.
int64_t balance_change(const uint8_t* t, const uint8_t* me, bool known) {
  bool paid = known && std::memcmp(t + mt::payer, me, 16) == 0;
  bool received = known && std::memcmp(t + mt::payee, me, 16) == 0;
  int64_t amount = load_i32(t + mt::amount);
  if (!paid && !received) return amount * 100;
  int64_t change = 0;
  if (paid) change -= amount * 100;
  if (received) change += amount * (t[mt::fee] != 0 && !paid ? 95 : 100);
  return change;
}

}  // namespace

// Purchase windows.

void open_purchase_dialog(const purchase_record& record) {
  std::vector<int32_t> closed;
  int32_t slot = -1;
  {
    checked_lock g(purchase_lock);
    for (int32_t i = 0; i < PURCHASE_DIALOG_COUNT; ++i)
      if (purchases[size_t(i)].window_state != 0 && same_request(purchases[size_t(i)], record)) {
        purchases[size_t(i)] = purchase_record{};
        vendor_lines[size_t(i)].clear();
        closed.push_back(i);
      }
    for (int32_t i = 0; i < PURCHASE_DIALOG_COUNT && slot < 0; ++i)
      if (purchases[size_t(i)].window_state == 0) slot = i;
    if (slot >= 0) {
      purchases[size_t(slot)] = record;
      purchases[size_t(slot)].window_state = PURCHASE_SHOWN;
      purchases[size_t(slot)].second = 0;
      vendor_lines[size_t(slot)].clear();
    }
  }
  user_port& port = current_user_port();
  for (int32_t i : closed) port.close_dialog(PURCHASE_DIALOG_FIRST + i);
  if (slot < 0) {
    trace_printf("info: open_purchase_dialog() : three purchase windows shown - request dropped\n");
    return;
  }
  port.open_dialog(PURCHASE_DIALOG_FIRST + slot);
  show_purchase_vendor(uint32_t(slot), true);
}

void wake_purchase_windows(int32_t code) {
  std::vector<int32_t> shown;
  {
    checked_lock g(purchase_lock);
    for (int32_t i = 0; i < PURCHASE_DIALOG_COUNT; ++i) {
      uint32_t state = purchases[size_t(i)].window_state;
      if (state == PURCHASE_SHOWN || state == PURCHASE_WAITING) shown.push_back(i);
    }
  }
  for (int32_t i : shown) current_user_port().post_to_dialog(PURCHASE_DIALOG_FIRST + i, code);
}

void show_purchase_vendor(uint32_t slot, bool ask) {
  if (slot >= uint32_t(PURCHASE_DIALOG_COUNT)) return;
  uint8_t vendor[16];
  {
    checked_lock g(purchase_lock);
    if (purchases[slot].window_state == 0) return;
    std::memcpy(vendor, purchases[slot].counterpart, 16);
  }
  // The cache takes its own lock: not under ours.
  std::optional<std::u16string> name = known_name(vendor);
  {
    checked_lock g(purchase_lock);
    if (purchases[slot].window_state == 0 || std::memcmp(purchases[slot].counterpart, vendor, 16) != 0)
      return;  // closed or reused meanwhile
    vendor_lines[slot] = name ? *name : u"...";
  }
  if (!name && ask) request_user_basic_info(vendor, PURCHASE_NAME_FLAG);
}

purchase_record purchase_window_record(uint32_t slot) {
  if (slot >= uint32_t(PURCHASE_DIALOG_COUNT)) return {};
  checked_lock g(purchase_lock);
  return purchases[slot];
}

std::u16string purchase_vendor_text(uint32_t slot) {
  if (slot >= uint32_t(PURCHASE_DIALOG_COUNT)) return {};
  checked_lock g(purchase_lock);
  return vendor_lines[slot];
}

void set_purchase_window_waiting(uint32_t slot) {
  if (slot >= uint32_t(PURCHASE_DIALOG_COUNT)) return;
  checked_lock g(purchase_lock);
  if (purchases[slot].window_state != 0) purchases[slot].window_state = PURCHASE_WAITING;
}

void purchase_window_closed(uint32_t slot) {
  if (slot >= uint32_t(PURCHASE_DIALOG_COUNT)) return;
  checked_lock g(purchase_lock);
  purchases[slot] = purchase_record{};
  vendor_lines[slot].clear();
}

// My Money window.

void wake_my_money_window_for_names() {
  if (!names_posted.exchange(true))
    current_user_port().post_to_dialog(MY_MONEY_DIALOG, code_names_arrived);
}

void my_money_window_names_handled() { names_posted.store(false); }

std::string format_money(int64_t hundredths) {
  // The magnitude as unsigned: the smallest i64 has no positive twin.
  uint64_t magnitude = hundredths < 0 ? 0 - uint64_t(hundredths) : uint64_t(hundredths);
  std::string digits = std::to_string(magnitude);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  digits.insert(digits.size() - 2, 1, '.');
  return (hundredths < 0 ? "-" : "+") + digits;
}

void show_balance() {
  std::string text = std::string(balance_labels[language()]) + " : " + format_money(read_balance());
  if (text.size() > balance_text_max) text.resize(balance_text_max);
  checked_lock g(money_window_lock);
  money_view.balance_text = text;
}

std::u16string format_transaction_line(const uint8_t* row, bool ask) {
  const uint8_t* t = row + ct::dtf.offset;
  uint8_t me[16];
  bool known = get_my_user_id(me);
  const uint8_t* other =
      known && std::memcmp(t + mt::payer, me, 16) == 0 ? t + mt::payee : t + mt::payer;
  // Fixed columns, so that the name starts at money_line_name_at: the
  // sequence number's last 8 digits, the time, the change (at most 14
  // characters: an i32 amount in hundredths with its sign).
  std::string seq = std::to_string(ct::seq_of(row));
  if (seq.size() > 8) seq.erase(0, seq.size() - 8);
  std::u16string line;
  append_ascii(line, right_aligned(seq, 8) + " ");
  append_ascii(line, transaction_time(load_i64(t + mt::dtf)) + "  ");
  append_ascii(line, right_aligned(format_money(balance_change(t, me, known)), 14) + "  ");
  line.resize(money_line_name_at, u' ');
  std::optional<std::u16string> name = known_name(other);
  if (!name && ask) request_user_basic_info(other, my_money_names_flag);
  line += name ? *name : u"...";
  line += u"  ";
  for (size_t i = 0; i < 32 && t[mt::text + i] != 0; ++i) {
    uint8_t c = t[mt::text + i];
    line.push_back(c < 32 ? u'?' : char16_t(c));
  }
  if (line.size() > list_line_max) line.resize(list_line_max);
  return line;
}

void append_new_transactions() {
  int64_t last;
  {
    checked_lock g(money_window_lock);
    last = money_view.last_listed_seq;
  }
  std::vector<money_list_line> added;
  {
    db_transaction t;
    t.begin_or_stop(inventory_database, "append_new_transactions()");
    row_of<ct::layout> row{};
    for (;;) {
      row.fill(0);
      ct::set_seq(row, last);
      int rc = db_retrieve(row, db_greater, "seq");
      if (db_expect(rc, "append_new_transactions() : db_retrieve()", db_err_no_record) ==
          db_err_no_record)
        break;
      last = ct::seq_of(row);
      added.push_back({last, format_transaction_line(row, true)});
    }
    t.commit_or_stop("append_new_transactions()");
  }
  checked_lock g(money_window_lock);
  for (auto& l : added) money_view.lines.push_back(std::move(l));
  money_view.last_listed_seq = last;
}

void refresh_pending_lines() {
  std::vector<money_list_line> lines;
  {
    checked_lock g(money_window_lock);
    lines = money_view.lines;
  }
  std::vector<std::pair<size_t, std::u16string>> changed;
  {
    db_transaction t;
    t.begin_or_stop(inventory_database, "refresh_pending_lines()");
    for (size_t i = 0; i < lines.size(); ++i) {
      const money_list_line& l = lines[i];
      if (l.key == -1 || l.text.size() <= money_line_name_at || l.text[money_line_name_at] != u'.')
        continue;
      row_of<ct::layout> row{};
      ct::set_seq(row, l.key);
      if (!db_found(db_retrieve(row, db_equal, "seq"), "refresh_pending_lines() : db_retrieve()"))
        continue;
      changed.emplace_back(i, format_transaction_line(row, false));
    }
    t.commit_or_stop("refresh_pending_lines()");
  }
  checked_lock g(money_window_lock);
  for (auto& [i, text] : changed)
    if (i < money_view.lines.size() && money_view.lines[i].key == lines[i].key)
      money_view.lines[i].text = std::move(text);
}

void reset_transaction_listing() {
  int64_t seq;
  {
    db_transaction t;
    t.begin_or_stop(inventory_database, "reset_transaction_listing()");
    row_of<ct::layout> row{};
    int rc = db_expect(db_retrieve(row, db_last, "seq"), "reset_transaction_listing() : db_retrieve()",
                       db_err_no_record);
    seq = rc == db_err_no_record ? 1 : ct::seq_of(row);
    t.commit_or_stop("reset_transaction_listing()");
  }
  checked_lock g(money_window_lock);
  money_view.last_listed_seq = seq - listing_window;
}

void layout_money_window(int32_t width, int32_t height) {
  width = std::clamp(width, window_width_min, window_width_max);
  height = std::max(height, window_height_min);
  set_setting_u32(window_width_setting, uint32_t(width));
  set_setting_u32(window_height_setting, uint32_t(height));
  // A plain layout: the balance band and the button band on top, the
  // list under them to the bottom.
  checked_lock g(money_window_lock);
  money_view.width = width;
  money_view.height = height;
  money_view.pictures[0] = {0, 0, width, 28};
  money_view.pictures[1] = {0, 28, width, 28};
  money_view.pictures[2] = {0, window_height_min, width, height - window_height_min};
}

void clear_my_money_window() {
  checked_lock g(money_window_lock);
  money_view.balance_text.clear();
  money_view.lines.clear();
  money_view.last_listed_seq = 0;
}

my_money_window_view my_money_window() {
  checked_lock g(money_window_lock);
  return money_view;
}

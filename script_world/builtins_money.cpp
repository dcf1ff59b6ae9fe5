// Money: an avatar's balance, the activity bonus, payments from the
// object's owner, payment requests, the money window and extra weight
// allowance of the object's area. Every payment goes through the server's
// money transfer inside the run's transaction.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "net/job_types.h"
#include "script_world/world_builtins.h"
#include "tables/area_quotas_table.h"
#include "tables/object4_table.h"
#include "tables/signature2_table.h"
#include "tables/srv_trans_table.h"

using namespace world_builtins;

namespace {

constexpr uint32_t user_language = 1096;            // i32: 0 French, 1 English, 2 German
constexpr uint32_t user_balance = 1170;             // i64 hundredths
constexpr uint32_t user_activity_counter = 1217;    // i32: activity not yet credited
constexpr uint32_t user_activity_remainder = 1221;  // f32: units credited, not yet paid
constexpr uint32_t object_parent_id = 106;
constexpr uint32_t object_options = 206;
constexpr uint16_t option_may_pay = 8;
constexpr uint32_t quota_enabled = 11;
constexpr uint32_t quota_weight_limit = 21;
constexpr int32_t area_weight_ceiling = 8000;
constexpr int32_t amount_max = 999999;
constexpr int32_t activity_minimum = 12;

constexpr int32_t event_touch = 2, event_menu_selected = 8;

bool read_user(pcode_machine& m, const uint8_t key[16], row_of<signature2_table::layout>& row) {
  std::memset(row, 0, signature2_table::row_size);
  std::memcpy(row, key, 16);
  return read_record(m, row, RECORD_EQUAL, "signature");
}

// +123.45, +0.05, -2.50.
std::u16string format_money_amount(int64_t hundredths) {
  uint64_t magnitude = hundredths < 0 ? 0 - uint64_t(hundredths) : uint64_t(hundredths);
  std::string digits = std::to_string(magnitude);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  digits.insert(digits.size() - 2, 1, '.');
  std::u16string text(1, hundredths < 0 ? u'-' : u'+');
  for (char c : digits) text.push_back(char16_t(c));
  return text;
}

// Worn objects and objects made by another object's script may not pay.
bool is_mover_object(pcode_machine& m, row_of<object4_table::layout>& row) {
  if (is_worn(m)) return false;
  if (!read_current_object(m, row)) return false;
  return load_u32(row + object_parent_id) == 0;
}

int transfer(pcode_machine& m, const uint8_t* payer, const uint8_t* payee, const uint8_t text[32],
             int32_t amount, const uint8_t area[2]) {
  // The transfer is the stored transaction row.
  row_of<srv_trans_table::layout> record{};
  if (payer != nullptr) std::memcpy(record + srv_trans_table::debit, payer, 16);
  if (payee != nullptr) std::memcpy(record + srv_trans_table::credit, payee, 16);
  std::memcpy(record + srv_trans_table::text, text, 32);
  store_u32(record + srv_trans_table::amount, uint32_t(amount));
  record[srv_trans_table::area] = area[0];
  record[srv_trans_table::area + 1] = area[1];
  return port_of(m)->transfer_money(record);
}

void latin1_text(uint8_t out[32], const char* text) {
  std::memset(out, 0, 32);
  std::memcpy(out, text, std::min<size_t>(std::strlen(text), 32));
}

int cmd_money_balance(pcode_machine& m) {
  uint8_t key[16];
  pop_key(m, key);
  string_destination d = pop_string_destination(m);
  if (m.fault != nullptr) return 0;
  row_of<signature2_table::layout> row;
  if (!read_user(m, key, row)) return m.fault ? 0 : m.write_string(d.address, d.capacity, u"");
  return m.write_string(d.address, d.capacity, format_money_amount(load_i64(row + user_balance)));
}

int cmd_give_activity_money(pcode_machine& m) {
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr) return 0;
  row_of<object4_table::layout> object;
  row_of<signature2_table::layout> user;
  if (is_worn(m) || !read_current_object(m, object) || !read_user(m, key, user)) {
    if (m.fault == nullptr) m.push_int(0);
    return 0;
  }
  float remainder = load_f32(user + user_activity_remainder) +
                    float(int32_t(load_u32(user + user_activity_counter)));
  store_u32(user + user_activity_counter, 0);
  float whole = std::trunc(remainder);
  if (!(whole >= float(activity_minimum))) {
    m.push_int(0);
    return 0;
  }
  // A transfer carries at most the largest amount; the rest stays credited.
  int32_t n = whole >= float(amount_max) ? amount_max : int32_t(whole);
  store_f32(user + user_activity_remainder, remainder - float(n));
  if (port_of(m)->update(user, "signature") < 0) {
    m.fail("user record not written");
    return 0;
  }
  uint8_t text[32];
  switch (int32_t(load_u32(user + user_language))) {
    case 0:
      latin1_text(text, "prime d'activit\xE9 kerova");
      break;
    case 2:
      latin1_text(text, "Kerova Aktivit\xE4tsbonus");
      break;
    default:
      latin1_text(text, "kerova activity bonus");
      break;
  }
  m.push_int(transfer(m, nullptr, key, text, n, object) == 0 ? n : 0);
  return 0;
}

int cmd_give_money(pcode_machine& m) {
  std::u16string comment;
  pop_string(m, comment);
  int32_t amount = m.pop_int();
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr) return 0;
  row_of<object4_table::layout> object;
  bool mover = is_mover_object(m, object);
  if (m.fault != nullptr) return 0;
  if (!mover) {
    m.push_int(-5);
    return 0;
  }
  if ((load_u16(object + object_options) & option_may_pay) == 0) {
    m.push_int(-6);
    return 0;
  }
  uint8_t text[32];
  (void)make_item_name(text, comment);
  m.push_int(transfer(m, object + object4_table::owner, key, text, amount, object));
  return 0;
}

int cmd_ask_money_payment(pcode_machine& m) {
  std::u16string comment;
  pop_string(m, comment);
  int32_t amount = m.pop_int();
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr || is_worn(m) || amount < 1 || amount > amount_max) return 0;
  int32_t s = find_avatar_session(m, key);
  if (s < 0) return 0;
  row_of<object4_table::layout> object;
  if (!read_current_object(m, object)) return 0;
  uint8_t job[64] = {};
  store_u32(job, EVENT_TYPE_ASK_PAY);
  std::memcpy(job + 4, object + object4_table::owner, 16);
  store_u32(job + 20, m.context->object_id);
  store_u32(job + 24, m.context->item_nr);
  store_u32(job + 28, uint32_t(amount));
  (void)make_item_name(job + 32, comment);
  port_of(m)->put_job(6, s, job);
  return 0;
}

int cmd_show_money_dialog(pcode_machine& m) {
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr || !may_act_on_avatar(*m.context, key)) return 0;
  int32_t s = find_avatar_session(m, key);
  if (s < 0) return 0;
  uint8_t job[4];
  store_u32(job, EVENT_TYPE_SHOW_MONEY_DIALOG);
  port_of(m)->put_job(6, s, job);
  return 0;
}

int area_bonus(pcode_machine& m, int32_t amount) {
  if (amount < 10 || amount > amount_max) return -3;
  row_of<object4_table::layout> object;
  if (!is_mover_object(m, object)) return -5;
  int32_t e = m.context->event_number;
  if (e != event_touch && e != event_menu_selected) return -8;
  if (std::memcmp(object + object4_table::owner, m.context->event_data.data(), 16) != 0) return -9;
  row_of<area_quotas_table::layout> quota{};
  quota[area_quotas_table::x] = object[object4_table::x];
  quota[area_quotas_table::y] = object[object4_table::y];
  if (!read_record(m, quota, RECORD_EQUAL, "area") || quota[quota_enabled] == 0) return -6;
  int32_t limit = int32_t(load_u32(quota + quota_weight_limit));
  int64_t room = int64_t(area_weight_ceiling) - limit;
  if (room <= 0) return -7;
  int32_t units = int32_t(std::min<int64_t>(amount / 10, room));
  char comment[33];
  std::snprintf(comment, sizeof comment, "buy land cost %d", units);
  uint8_t text[32];
  latin1_text(text, comment);
  int rc = transfer(m, object + object4_table::owner, nullptr, text, units * 10, object);
  if (rc < 0) return rc;
  store_u32(quota + quota_weight_limit, uint32_t(limit + units));
  if (port_of(m)->update(quota, "area") < 0) m.fail("area quota record not written");
  return 0;
}

int cmd_area_bonus(pcode_machine& m) {
  int32_t amount = m.pop_int();
  if (m.fault != nullptr) return 0;
  int rc = area_bonus(m, amount);
  if (m.fault == nullptr) m.push_int(rc);
  return 0;
}

const builtin_binding money[] = {
    {u"money_balance", with_port<cmd_money_balance>},
    {u"give_activity_money", with_port<cmd_give_activity_money>},
    {u"give_money", with_port<cmd_give_money>},
    {u"ask_money_payment", with_port<cmd_ask_money_payment>},
    {u"show_money_dialog", with_port<cmd_show_money_dialog>},
    {u"area_bonus", with_port<cmd_area_bonus>},
};

}  // namespace

std::span<const builtin_binding> money_builtin_bindings() { return money; }

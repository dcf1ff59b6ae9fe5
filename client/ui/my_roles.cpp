// The roles records and the My Roles window's selection.
#include "client/ui/my_roles.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/app/client_settings.h"
#include "client/app/user_port.h"
#include "client/cache/cache_store.h"
#include "client/ui/window_results.h"
#include "core/little_endian.h"
#include "core/text_compare.h"
#include "core/time.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "tables/client_db.h"
#include "tables/schema_client.h"
#include "tables/inventory_my_rls_table.h"

checked_mutex roles_window_lock;
roles_window_state roles_window;

namespace {

using namespace inventory_my_rls_table;
// The entry from its rank byte on fills the start of the row's data.
constexpr size_t role_entry_copied_from = 12;
static_assert(role_entry_size - role_entry_copied_from <= data.size);
constexpr uint8_t photo_container_kind = 11;

int roles_table() { return inventory_tables[row_number]; }

uint32_t expiry_of(const uint8_t* row) {
  return load_u32(row + data.offset + my_role_data::expiry);
}
const uint8_t* picture_of(const uint8_t* row) { return row + data.offset + my_role_data::picture; }

void delete_roles_of(const uint8_t pid_bytes[8]) {
  my_role_row row{};
  std::memcpy(row.data() + pid.offset, pid_bytes, 8);
  int rc = db_expect(db_retrieve(roles_table(), row, db_greater_or_equal, "PRIMARY"),
                     "store_my_roles() : db_retrieve()", db_err_no_record);
  while (rc == 0 && std::memcmp(row.data() + pid.offset, pid_bytes, 8) == 0) {
    db_expect(db_delete(roles_table(), row, "PRIMARY"), "store_my_roles() : db_delete()");
    rc = db_expect(db_retrieve(roles_table(), row, db_greater, "PRIMARY"),
                   "store_my_roles() : db_retrieve()", db_err_no_record);
  }
}

void put_role(const uint8_t* entry, const uint8_t pid_bytes[8]) {
  my_role_row row{};
  std::memcpy(row.data() + pid.offset, pid_bytes, 8);
  std::memcpy(row.data() + did.offset, entry + 8, 4);
  set_rank(row.data(), int8_t(120 - int(int8_t(entry[12]))));
  std::memcpy(row.data() + data.offset, entry + role_entry_copied_from, role_entry_size - role_entry_copied_from);
  my_role_row found = row;
  int rc = db_expect(db_retrieve(roles_table(), found, db_equal, "PRIMARY"),
                     "store_my_roles() : db_retrieve()", db_err_no_record);
  if (rc == 0)
    db_expect(db_update(roles_table(), row, "PRIMARY"), "store_my_roles() : db_update()");
  else
    db_expect(db_insert(roles_table(), row), "store_my_roles() : db_insert()");
}

void keep_picture(const uint8_t sign[16]) {
  if (is_zero_signature(sign)) return;
  if (is_container_cached(photo_container_kind, sign, false))
    touch_cached_container(photo_container_kind, sign);
  else
    request_photo(PHOTO_FOR_ROLES, sign);
}

// Every role's record, in PRIMARY order.
std::vector<my_role_row> all_roles() {
  std::vector<my_role_row> out;
  my_role_row row{};
  int rc = db_expect(db_retrieve(roles_table(), row, db_first, "PRIMARY"),
                     "store_my_roles() : db_retrieve()", db_err_no_record);
  while (rc == 0) {
    out.push_back(row);
    rc = db_expect(db_retrieve(roles_table(), row, db_greater, "PRIMARY"),
                   "store_my_roles() : db_retrieve()", db_err_no_record);
  }
  return out;
}

// The smallest time left of the roles that stay; the expired ones deleted.
uint32_t expire_roles(uint32_t now) {
  uint32_t least = UINT32_MAX;
  for (const my_role_row& row : all_roles()) {
    uint32_t end = expiry_of(row.data());
    if (end <= now)
      db_expect(db_delete(roles_table(), row, "PRIMARY"), "store_my_roles() : db_delete()");
    else
      least = std::min(least, end - now);
  }
  return least;
}

uint32_t local_day_number() {
  date_time_record t{};
  get_local_date_time(t);
  return uint32_t(date_to_day_number(t.day, t.month, t.year));
}

bool is_zero_row(const my_role_row& r) {
  return std::all_of(r.begin(), r.end(), [](uint8_t b) { return b == 0; });
}

std::u16string name_of(const my_role_row& r) {
  std::u16string s;
  for (size_t i = 0; i < role_filter_units; ++i) {
    char16_t c = char16_t(load_u16(r.data() + data.offset + my_role_data::name + 2 * i));
    if (c == 0) break;
    s.push_back(to_upper_wide(fold_accented_letter(c)));
  }
  return s;
}

}  // namespace

uint32_t utc_five_minute_units() {
  date_time_record t{};
  get_utc_date_time(t);
  return uint32_t(date_to_day_number(t.day, t.month, t.year)) * 288 + uint32_t(t.hour) * 12 +
         uint32_t(t.minute) / 5;
}

int find_wide_substring(std::u16string_view haystack, std::u16string_view needle) {
  haystack = haystack.substr(0, std::min(haystack.size(), haystack.find(u'\0')));
  needle = needle.substr(0, std::min(needle.size(), needle.find(u'\0')));
  size_t at = haystack.find(needle);
  return at == std::u16string_view::npos ? -1 : int(at);
}

bool role_matches_filter(const my_role_row& record) {
  std::u16string name = name_of(record);
  std::array<char16_t, role_filter_units> filters[3];
  {
    checked_lock g(roles_window_lock);
    for (int i = 0; i < 3; ++i) filters[i] = roles_window.filters[i];
  }
  for (const auto& f : filters) {
    std::u16string folded;
    for (char16_t c : f) {
      if (c == 0) break;
      folded.push_back(to_upper_wide(fold_accented_letter(c)));
    }
    if (find_wide_substring(name, folded) < 0) return false;
  }
  return true;
}

bool step_role_selection(int steps, my_role_row& record) {
  const my_role_row start = record;
  my_role_row row = record;
  if (is_zero_row(row)) set_rank(row.data(), steps > 0 ? int8_t(-128) : int8_t(127));
  const uint16_t mode = steps > 0 ? db_greater : db_less;
  int left = steps > 0 ? steps : -steps;
  while (left > 0) {
    int rc = db_expect(db_retrieve(roles_table(), row, mode, "RANK"),
                       "step_role_selection() : db_retrieve()", db_err_no_record);
    if (rc != 0) {
      record = start;
      return false;
    }
    if (role_matches_filter(row)) --left;
  }
  record = row;
  return true;
}

void store_my_roles(uint32_t mode, std::span<const uint8_t> entries, uint32_t n,
                    const uint8_t pid_bytes[8]) {
  if (n > my_roles_max || entries.size() < size_t(n) * role_entry_size) return;
  {
    db_transaction transaction;
    transaction.begin_or_stop(inventory_database, "store_my_roles()");
    if (mode == 0 || mode == 1) delete_roles_of(pid_bytes);
    for (uint32_t i = 0; i < n; ++i)
      put_role(entries.data() + size_t(i) * role_entry_size, pid_bytes);
    transaction.commit_or_stop("store_my_roles()");
  }
  if (cache_database >= 0) {
    std::vector<my_role_row> rows;
    if (mode == 0) {
      db_transaction reading;
      reading.begin_or_stop(inventory_database, "store_my_roles()");
      rows = all_roles();
      reading.commit_or_stop("store_my_roles()");
    }
    cache_transaction transaction;
    transaction.begin_or_stop(cache_database, "store_my_roles()");
    for (uint32_t i = 0; i < n; ++i)
      keep_picture(entries.data() + size_t(i) * role_entry_size + 336);
    for (const my_role_row& r : rows) {
      const uint8_t* sign = picture_of(r.data());
      if (!is_zero_signature(sign) && is_container_cached(photo_container_kind, sign, false))
        touch_cached_container(photo_container_kind, sign);
    }
    transaction.commit_or_stop("store_my_roles()");
  }
  if (mode == 0) {
    uint32_t least;
    {
      db_transaction transaction;
      transaction.begin_or_stop(inventory_database, "store_my_roles()");
      least = expire_roles(utc_five_minute_units());
      transaction.commit_or_stop("store_my_roles()");
    }
    int64_t since = int64_t(local_day_number()) - int64_t(setting_u32(land_reminder_day_setting));
    if (least <= role_reminder_units && (since >= 7 || since <= -7))
      current_user_port().wake_main_window(210);
  }
  bool open;
  {
    db_transaction transaction;
    transaction.begin_or_stop(inventory_database, "store_my_roles()");
    my_role_row selected;
    bool has;
    {
      checked_lock g(roles_window_lock);
      if (mode == 1) roles_window.selected = false;
      has = roles_window.selected;
      selected = roles_window.selected_role;
    }
    if (!has) {
      selected.fill(0);
      has = step_role_selection(1, selected);
    }
    my_role_row current{};
    if (has) {
      current = selected;
      if (db_expect(db_retrieve(roles_table(), current, db_equal, "PRIMARY"),
                    "store_my_roles() : db_retrieve()", db_err_no_record) != 0)
        current.fill(0);
    }
    transaction.commit_or_stop("store_my_roles()");
    checked_lock g(roles_window_lock);
    roles_window.selected = has;
    roles_window.selected_role = selected;
    roles_window.current = current;
    if (has) std::memcpy(roles_window.picture.data(), picture_of(current.data()), 16);
    open = roles_window.window_open;
  }
  if (open) current_user_port().post_to_dialog(window_dialog::my_roles, 100);
}

void photo_arrived_for_roles(const uint8_t sign[16]) {
  bool shown;
  {
    checked_lock g(roles_window_lock);
    shown = std::memcmp(roles_window.picture.data(), sign, 16) == 0;
  }
  if (shown) current_user_port().post_to_dialog(window_dialog::my_roles, 900);
}

// What the login keeps about users: unique names, the addresses they come
// from, and aliases (users seen from the same address).
#include <cstring>

#include "core/time.h"
#include "db/db.h"
#include "net/address.h"
#include "server/db_util.h"
#include "server/login.h"
#include "server/server_database_link.h"
#include "server/sessions.h"

namespace {

int user_table() { return server_tables[server_row::SIGNATURE2]; }

bool index_holds_name(const uint8_t name[signature2_table::name_size], size_t field,
                      const char* index) {
  // The index is (name, signature): the first row at or after (name, 0)
  // holds the name when its field equals it.
  uint8_t row[signature2_table::row_size] = {};
  std::memcpy(row + field, name, signature2_table::name_size);
  int r = db_expect(db_retrieve(user_table(), row, db_greater_or_equal, index),
                    "user_name_in_use() : db_retrieve()", db_err_no_record);
  return r >= 0 && std::memcmp(row + field, name, signature2_table::name_size) == 0;
}

bool user_record_exists(const uint8_t signature[16]) {
  static const uint8_t zero[16] = {};
  if (std::memcmp(signature, zero, 16) == 0) return false;
  uint8_t row[signature2_table::row_size] = {};
  std::memcpy(row, signature, 16);
  return db_expect(db_retrieve(user_table(), row, db_equal, "signature"),
                   "record_alias() : db_retrieve()", db_err_no_record) >= 0;
}

uint32_t last_login_server_day(const uint8_t signature[16]) {
  uint8_t row[signature2_table::row_size] = {};
  std::memcpy(row, signature, 16);
  int r = db_expect(db_retrieve(user_table(), row, db_equal, "signature"),
                    "record_alias() : db_retrieve()", db_err_no_record);
  return r < 0 ? 0 : load_u32(row + signature2_table::day_number_last_login);
}

}  // namespace

bool user_name_in_use(const uint8_t name[signature2_table::name_size]) {
  uint8_t key[signature2_table::name_size] = {};
  for (size_t i = 0; i < 24; i++) {
    uint16_t c = load_u16(name + 2 * i);
    if (c == 0) break;
    store_u16(key + 2 * i, c);
  }
  std::memcpy(key + 48, name + 48, 4);
  return index_holds_name(key, signature2_table::current, "current") ||
         index_holds_name(key, signature2_table::previous, "previous");
}

void choose_user_name(uint8_t record[signature2_table::row_size], const uint8_t wanted[48]) {
  std::memcpy(record + signature2_table::previous, record + signature2_table::current,
              signature2_table::name_size);
  uint8_t name[signature2_table::name_size] = {};
  for (size_t i = 0; i < 24; i++) {
    uint16_t c = load_u16(wanted + 2 * i);
    if (c == 0) break;
    store_u16(name + 2 * i, c);
  }
  uint32_t n = 0;
  for (;; n++) {
    store_u32(name + 48, n);
    if (!user_name_in_use(name)) break;
  }
  std::memcpy(record + signature2_table::current, name, signature2_table::name_size);
  date_time_record now{};
  get_utc_date_time(now);
  store_u16(record + signature2_table::name_month, uint16_t(now.year * 12 + now.month));
}

void note_user_address(uint8_t record[signature2_table::row_size], const uint8_t address[16]) {
  std::memcpy(record + signature2_table::last_address, address, 16);
  if (is_loopback_address(address) || is_private_address(address)) return;
  if (is_ipv4_address(address)) {
    const uint8_t* v4 = address + 12;
    uint8_t* lowest = record + signature2_table::lowest_ipv4;
    uint8_t* highest = record + signature2_table::highest_ipv4;
    if (load_u32(lowest) == 0) {
      std::memcpy(lowest, v4, 4);
      std::memcpy(highest, v4, 4);
    } else if (std::memcmp(v4, lowest, 4) < 0) {
      std::memcpy(lowest, v4, 4);
    } else if (std::memcmp(v4, highest, 4) > 0) {
      std::memcpy(highest, v4, 4);
    }
    return;
  }
  static const uint8_t zero[16] = {};
  uint8_t* lowest = record + signature2_table::lowest_ipv6;
  uint8_t* highest = record + signature2_table::highest_ipv6;
  if (std::memcmp(lowest, zero, 16) == 0) {
    std::memcpy(lowest, address, 16);
    std::memcpy(highest, address, 16);
  } else if (std::memcmp(address, lowest, 16) < 0) {
    std::memcpy(lowest, address, 16);
  } else if (std::memcmp(address, highest, 16) > 0) {
    std::memcpy(highest, address, 16);
  }
}

void record_alias(const uint8_t user[16], int32_t other) {
  uint8_t row[signature2_table::row_size] = {};
  std::memcpy(row, session_at(other).user_signature, 16);
  if (db_expect(db_retrieve(user_table(), row, db_equal, "signature"),
                "record_alias() : db_retrieve()", db_err_no_record) < 0)
    return;
  uint8_t* slot[2] = {row + signature2_table::aliases, row + signature2_table::aliases + 16};
  for (uint8_t* s : slot)
    if (!user_record_exists(s)) std::memset(s, 0, 16);
  if (std::memcmp(slot[0], user, 16) != 0 && std::memcmp(slot[1], user, 16) != 0) {
    static const uint8_t zero[16] = {};
    uint32_t day0 = std::memcmp(slot[0], zero, 16) == 0 ? 0 : last_login_server_day(slot[0]);
    uint32_t day1 = std::memcmp(slot[1], zero, 16) == 0 ? 0 : last_login_server_day(slot[1]);
    std::memcpy(day1 < day0 ? slot[1] : slot[0], user, 16);
  }
  db_expect(db_update(user_table(), row, "signature"), "record_alias() : db_update()");
}

// Who a web visitor is: the visitor record of each handler number, filled
// by the pre-handler before the reply header leaves (peer address, an
// in-world identity proved by a login link or a login code, the browser's
// language, and the web user kept in GROUPUSER2 under a 30-day cookie), and
// the one-time login codes that let a second browser take the identity of
// the first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "web/http.h"

struct web_visitor {
  char extension[9];
  uint8_t address[16];
  uint16_t port;
  int64_t group_user;
  uint8_t cookie[16];
  int32_t gender;  // 0 male, 1 female, 2 not given
  uint8_t adult_ok;
  uint32_t language;  // 0 French, 1 English, 2 German
  uint8_t identified;
  uint8_t signature[16];
  char16_t display_name[34];
  uint8_t has_avatar;
  uint8_t logged_in;
  uint8_t observer;
  uint8_t forum_banned;
  uint32_t trust_level;
  uint8_t serial[16];
  uint8_t banned;
  uint8_t filled;
  char tz_date[9];
  int32_t tz_offset;
};

// The record of a handler number; 512 or more stops the process.
web_visitor& visitor_of(uint32_t handler);
void clear_web_visitor(uint32_t handler);

// GROUPUSER2 data fields beyond the keys.
namespace web_user_row {
constexpr uint32_t ref_count = 48, logged_in = 52, has_avatar = 53, forum_banned = 54, gender = 55,
                   language = 56, signature = 60, display_name = 76, trust_level = 144,
                   observer = 148, serial = 149, adult_ok = 165, tz_date = 166, tz_offset = 174;
}

void web_prehandler(uint32_t handler, connection_context& c, std::string_view path,
                    http_request& request, std::string& extra);
// Fills the visitor record from GROUPUSER2 in its own transaction.
void check_web_cookie(uint32_t handler);
// "\r\n" + name + ":" searched without regard to case; the value up to "\r\n".
std::string get_header_field(const http_request& request, std::string_view name,
                             std::string_view default_value);
// Adds delta to the row's reference count; at 0 the row is queued in
// GROUP_USER_TO_DEL. Inside the caller's transaction.
void adjust_web_user_references(uint8_t* row, int32_t delta);
void copy_user_info_to_web_user(const uint8_t* account, uint8_t* row);

// Guest rows (web users never logged in): a new one is made for an
// address only while it holds fewer than WEB_GUEST_ROWS_PER_ADDRESS, and
// while the table holds fewer than the setting "web_guest_rows" (at the
// bound the oldest guest without a name and without references makes room).
// When neither allows it the visitor is shown the site without a row: no
// cookie, group_user 0 and `banned`, so that it may not act. A guest
// without a chosen name expires WEB_UNNAMED_GUEST_DAYS after its last
// visit, other rows after 30 days.
constexpr uint32_t WEB_GUEST_ROWS_PER_ADDRESS = 16;
constexpr uint32_t WEB_UNNAMED_GUEST_DAYS = 1;
// Tests: the bound of the table (0: from the settings); the rows are
// counted again.
void set_web_guest_rows_for_tests(uint64_t bound);

// Login codes: 3 entries under their own lock, 180 s each.
constexpr uint32_t LOGIN_CODE_LIFETIME_MS = 180000;
bool issue_login_code(char code[6], const uint8_t signature[16]);
bool redeem_login_code(const char code[6], uint8_t signature[16]);
void clear_login_codes_for_tests();

// Login codes and link numbers tried per address: this many a minute,
// counted in a table of LOGIN_FAILURE_ADDRESSES addresses. An entry gives
// way to a new address only once its minute is over (the oldest such
// first); while every entry is within its minute, new addresses are
// refused, so fillers cannot flush the table.
constexpr uint32_t LOGIN_FAILURES_PER_MINUTE = 5;
constexpr uint32_t LOGIN_FAILURE_WINDOW_MS = 60000;
constexpr uint32_t LOGIN_FAILURE_ADDRESSES = 64;
// Wrong codes a live code survives, whatever the addresses: at most this
// many guesses are made at it, each of which hits it with a chance of at
// most (2/34)^6 (the doubled P), so that a code is guessed with a chance
// under 10 x 4.2e-8 = 4.2e-7 in its life.
constexpr uint32_t LOGIN_CODE_WRONG_GUESSES = 10;
// Counts an attempt of the address; false when it is refused (its
// attempts are used up, or the table holds no room for it).
bool take_login_attempt(const uint8_t address[16]);
// A successful attempt does not count.
void give_back_login_attempt(const uint8_t address[16]);
// A login code posted from the address: counted, then redeemed. True with
// the code's signature.
bool try_login_code(const uint8_t address[16], const char* code, uint8_t signature[16]);
void clear_login_failures_for_tests();

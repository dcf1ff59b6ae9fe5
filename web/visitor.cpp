// The pre-handler, cookies, web users and login codes.
#include "web/visitor.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/fatal.h"
#include "core/settings.h"
#include "core/thread_owner.h"
#include "core/time.h"
#include "core/trace.h"
#include "core/user_name.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "platform/random.h"
#include "tables/ban_table.h"
#include "tables/group_user_to_del_table.h"
#include "tables/groupuser2_table.h"
#include "tables/schema_server.h"
#include "tables/signature2_table.h"
#include "web/http_handler.h"
#include "web/parameters.h"
#include "web/reply.h"
#include "web/tcp_service.h"
#include "web/web.h"
#include "web/web_text.h"

namespace {

web_visitor visitors[WEB_SLOTS];

namespace row = web_user_row;
namespace g2 = groupuser2_table;

struct login_challenge {
  uint8_t active;
  uint32_t deadline;
  char code[6];
  uint8_t signature[16];
  uint32_t wrong_guesses;  // wrong codes tried while this one was live
};
checked_mutex challenge_lock;
login_challenge challenges[3] KEROVA_GUARDED_BY(challenge_lock);

struct login_failures {
  uint8_t address[16];
  uint32_t since;  // tick of the first failure counted
  uint32_t count;
};
checked_mutex failure_lock;
login_failures failures[LOGIN_FAILURE_ADDRESSES] KEROVA_GUARDED_BY(failure_lock);

uint32_t now_ms() {
  tick_deadline d;
  deadline_after_seconds(d, 0);
  return d;
}

void random_or_stop(uint8_t* out, size_t n) {
  if (random_fill({out, n}) != 0) fatal_check_failed("random_fill() failed");
}

std::string date_text(const date_time_record& d) {
  char t[16];
  std::snprintf(t, sizeof t, "%04d%02d%02d", d.year, d.month, d.day);
  return t;
}

int groupuser_table() { return server_tables[server_row::GROUPUSER2]; }

bool is_today_before(const std::string& today, const uint8_t* expire) {
  return std::memcmp(today.data(), expire, 8) < 0;
}

bool read_account(const uint8_t signature[16], uint8_t* account) {
  std::memset(account, 0, signature2_table::row_size);
  std::memcpy(account + signature2_table::signature.offset, signature, 16);
  return db_found(db_retrieve(server_tables[server_row::SIGNATURE2],
                              {account, signature2_table::row_size}, db_equal, "signature"),
                  "check_web_cookie() : db_retrieve(SIGNATURE2)");
}

// Guest rows (never logged in) in the table: counted once by a walk, then
// kept by the inserts and deletes below, all inside transactions.
std::atomic<int64_t> guest_rows{-1};
std::atomic<uint64_t> guest_rows_bound{0};  // 0 until read from the settings

int64_t count_guest_rows() {
  int64_t known = guest_rows.load();
  if (known >= 0) return known;
  uint8_t r[g2::row_size] = {};
  int64_t n = 0;
  for (uint16_t mode = db_first;
       db_found(db_retrieve(groupuser_table(), r, mode, "user"), "check_web_cookie() : db_retrieve(GROUPUSER2)");
       mode = db_greater)
    if (r[row::logged_in] == 0) n++;
  guest_rows = n;
  return n;
}

uint64_t guest_rows_limit() {
  uint64_t bound = guest_rows_bound.load();
  if (bound == 0) {
    std::string text;
    read_setting(settings_keys::server_web_guest_rows, text);
    bound = std::strtoull(text.c_str(), nullptr, 10);
    if (bound == 0) bound = std::strtoull(settings_keys::server_web_guest_rows.default_value, nullptr, 10);
    guest_rows_bound = bound;
  }
  return bound;
}

// The expiry a row gets at a visit: a guest without a chosen name holds
// nothing of a person and goes after a day of absence, others after 30.
std::string expiry_of(const uint8_t* r, const date_time_record& now) {
  date_time_record later = now;
  bool unnamed_guest = r[row::logged_in] == 0 && r[row::has_avatar] == 0 && load_i32(r + row::ref_count) == 0;
  add_days_to_date(later, unnamed_guest ? int32_t(WEB_UNNAMED_GUEST_DAYS) : 30);
  return date_text(later);
}

void delete_web_user(const uint8_t* queue_row, const uint8_t* r) {
  int queue = server_tables[server_row::GROUP_USER_TO_DEL];
  uint8_t q[group_user_to_del_table::row_size];
  std::memcpy(q, queue_row, sizeof q);
  db_expect(db_delete(queue, q, "user"), "check_web_cookie() : db_delete(GROUP_USER_TO_DEL)");
  uint8_t copy[g2::row_size];
  std::memcpy(copy, r, sizeof copy);
  db_expect(db_delete(groupuser_table(), copy, "user"), "check_web_cookie() : db_delete(GROUPUSER2)");
  if (r[row::logged_in] == 0 && guest_rows.load() > 0) guest_rows--;
}

// With the guest rows at their bound, the oldest guest without a name and
// without references in the purge queue makes room (a few queue rows are
// looked at). False when none is found there.
bool recycle_unnamed_guest() {
  int queue = server_tables[server_row::GROUP_USER_TO_DEL];
  uint8_t q[group_user_to_del_table::row_size] = {};
  uint16_t mode = db_first;
  for (int looked = 0; looked < 64; looked++, mode = db_greater) {
    if (!db_found(db_retrieve(queue, q, mode, "expire"), "check_web_cookie() : db_retrieve(GROUP_USER_TO_DEL)"))
      return false;
    uint8_t r[g2::row_size] = {};
    std::memcpy(r + g2::user.offset, q + group_user_to_del_table::user.offset, 8);
    if (!db_found(db_retrieve(groupuser_table(), r, db_equal, "user"), "check_web_cookie() : db_retrieve(GROUPUSER2)"))
      continue;
    if (r[row::logged_in] || r[row::has_avatar] || load_i32(r + row::ref_count) != 0) continue;
    delete_web_user(q, r);
    return true;
  }
  return false;
}

void purge_step(const std::string& today) {
  int queue = server_tables[server_row::GROUP_USER_TO_DEL];
  uint8_t q[group_user_to_del_table::row_size] = {};
  if (!db_found(db_retrieve(queue, q, db_first, "expire"),
                "check_web_cookie() : db_retrieve(GROUP_USER_TO_DEL)"))
    return;
  uint8_t r[g2::row_size] = {};
  std::memcpy(r + g2::user.offset, q + group_user_to_del_table::user.offset, 8);
  if (!db_found(db_retrieve(groupuser_table(), r, db_equal, "user"),
                "check_web_cookie() : db_retrieve(GROUPUSER2)")) {
    // A queue row without its user: it has nothing left to keep.
    db_expect(db_delete(queue, q, "user"), "check_web_cookie() : db_delete(GROUP_USER_TO_DEL)");
    return;
  }
  if (load_i32(r + row::ref_count) != 0) {
    db_expect(db_delete(queue, q, "user"), "check_web_cookie() : db_delete(GROUP_USER_TO_DEL)");
  } else if (std::memcmp(today.data(), r + g2::expire.offset, 8) > 0) {
    delete_web_user(q, r);
  } else if (std::memcmp(q + group_user_to_del_table::expire.offset, r + g2::expire.offset, 8) !=
             0) {
    std::memcpy(q + group_user_to_del_table::expire.offset, r + g2::expire.offset, 8);
    db_expect(db_update(queue, q, "user"), "check_web_cookie() : db_update(GROUP_USER_TO_DEL)");
  }
}

// A guest row of the address that holds nothing of a person: never logged
// in, no chosen name, no forum rows naming it.
// guests receives the number of guest rows of the address seen before the
// answer (all of them when there is none).
bool find_reusable_guest_row(const uint8_t address[16], uint8_t* r, uint32_t& guests) {
  guests = 0;
  std::memset(r, 0, g2::row_size);
  std::memcpy(r + g2::ip.offset, address, 16);
  g2::set_user(r, INT64_MAX);
  int t = groupuser_table();
  for (;;) {
    if (!db_found(db_retrieve(t, {r, g2::row_size}, db_less, "ip"),
                  "check_web_cookie() : db_retrieve(GROUPUSER2 ip)"))
      return false;
    if (std::memcmp(r + g2::ip.offset, address, 16) != 0) return false;
    if (r[row::logged_in] == 0 && r[row::has_avatar] == 0 && load_i32(r + row::ref_count) == 0)
      return true;
    if (r[row::logged_in] == 0) guests++;
  }
}

int64_t highest_user() {
  uint8_t r[g2::row_size] = {};
  if (!db_found(db_retrieve(groupuser_table(), r, db_last, "user"),
                "check_web_cookie() : db_retrieve(GROUPUSER2 last)"))
    return 0;
  return g2::user_of(r);
}

void guest_name(char16_t out[34], uint32_t language, int64_t user) {
  const char16_t* word = language == 0 ? u"Invit\u00e9" : language == 2 ? u"Gast" : u"Guest";
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05d", int(user % 100000));
  std::u16string name = word;
  name += u'_';
  for (const char* p = digits; *p; p++) name += char16_t(*p);
  std::memset(out, 0, 34 * sizeof(char16_t));
  for (size_t i = 0; i < 34 && i < name.size(); i++) out[i] = name[i];
}

// Whether a new guest row may be made for an address that holds
// address_guests guest rows and no reusable one: fewer than
// WEB_GUEST_ROWS_PER_ADDRESS, and the table below its bound or an unnamed
// guest makes room.
bool room_for_guest_row(uint32_t address_guests) {
  if (address_guests >= WEB_GUEST_ROWS_PER_ADDRESS) return false;
  if (uint64_t(count_guest_rows()) < guest_rows_limit()) return true;
  return recycle_unnamed_guest();
}

void fill_rowless_visitor(web_visitor& v) {
  std::memset(v.cookie, 0, 16);
  v.group_user = 0;
  const char16_t* word = v.language == 0 ? u"Invit\u00e9" : v.language == 2 ? u"Gast" : u"Guest";
  std::memset(v.display_name, 0, sizeof v.display_name);
  for (int i = 0; i < 33 && word[i]; i++) v.display_name[i] = word[i];
  v.has_avatar = 0;
  v.gender = 2;
  v.adult_ok = 0;
  v.logged_in = 0;
  v.forum_banned = 0;
  v.trust_level = 0;
  v.observer = 0;
  std::memset(v.signature, 0, 16);
  std::memset(v.serial, 0, 16);
  v.tz_date[0] = 0;
  v.tz_offset = 0;
  // No row to act for: the POST router does nothing for it.
  v.banned = 1;
  v.filled = 0;
}

}  // namespace

web_visitor& visitor_of(uint32_t handler) {
  if (handler >= WEB_SLOTS) fatal_check_failed("visitor_of() : handler number out of range");
  return visitors[handler];
}

void clear_web_visitor(uint32_t handler) { std::memset(&visitor_of(handler), 0, sizeof(web_visitor)); }

std::string get_header_field(const http_request& request, std::string_view name,
                             std::string_view default_value) {
  if (!request.header) return std::string(default_value);
  std::string_view h(request.header, strnlen(request.header, request.header_size < 8192 ? request.header_size : 8192));
  // Field names are case-insensitive on the wire.
  std::string key = "\r\n" + std::string(name) + ":";
  long found = find_in_block_no_case(h.data(), h.size(), key);
  if (found < 0) return std::string(default_value);
  size_t at = size_t(found);
  at += key.size();
  while (at < h.size() && (h[at] == ' ' || h[at] == '\t')) at++;
  size_t end = h.find("\r\n", at);
  if (end == std::string_view::npos) return std::string(default_value);
  return std::string(h.substr(at, end - at));
}

void adjust_web_user_references(uint8_t* r, int32_t delta) {
  int32_t total = load_i32(r + row::ref_count) + delta;
  if (total < 0) fatal_check_failed("adjust_web_user_references() : negative reference count");
  store_i32(r + row::ref_count, total);
  if (total != 0) return;
  int queue = server_tables[server_row::GROUP_USER_TO_DEL];
  uint8_t q[group_user_to_del_table::row_size] = {};
  std::memcpy(q + group_user_to_del_table::expire.offset, r + g2::expire.offset, 8);
  std::memcpy(q + group_user_to_del_table::user.offset, r + g2::user.offset, 8);
  // A queue row that already says the same is left alone: a page visit
  // that changes nothing must leave nothing to commit.
  uint8_t stored[group_user_to_del_table::row_size];
  std::memcpy(stored, q, sizeof stored);
  if (db_found(db_retrieve(queue, stored, db_equal, "user"),
               "adjust_web_user_references() : db_retrieve") &&
      std::memcmp(stored, q, sizeof stored) == 0)
    return;
  int u = db_expect(db_update(queue, q, "user"), "adjust_web_user_references() : db_update",
                    db_err_no_record);
  if (u == db_err_no_record)
    db_expect(db_insert(queue, q), "adjust_web_user_references() : db_insert");
}

void copy_user_info_to_web_user(const uint8_t* account, uint8_t* r) {
  namespace s2 = signature2_table;
  r[row::gender] = account[540];
  r[row::adult_ok] = account[s2::over_21.offset];
  store_u32(r + row::language, load_u32(account + 1096));
  // The current name with its number.
  uint8_t names[user_names_block_size] = {};
  std::memcpy(names, account + s2::current.offset, 52);
  char16_t formatted[user_name_max + 1] = {};
  format_user_name(formatted, std::span<const uint8_t, user_names_block_size>(names, user_names_block_size));
  char16_t name[34] = {};
  for (size_t i = 0; i < 34 && formatted[i]; i++) name[i] = formatted[i];
  for (int i = 0; i < 34; i++) store_u16(r + row::display_name + 2 * i, name[i]);
  store_u32(r + row::trust_level, load_u32(account + s2::experience.offset));
  std::memcpy(r + row::serial, account + s2::machine_identifier.offset, 16);
  store_i32(r + row::tz_offset, int8_t(account[126]));
}

void check_web_cookie(uint32_t handler) {
  web_visitor& v = visitor_of(handler);
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "check_web_cookie()");
  date_time_record now{};
  get_utc_date_time(now);
  std::string today = date_text(now);

  purge_step(today);

  int t = groupuser_table();
  uint8_t r[g2::row_size] = {};
  std::memcpy(r + g2::cookie.offset, v.cookie, 16);
  bool found = db_found(db_retrieve(t, r, db_equal, "cookie"),
                        "check_web_cookie() : db_retrieve(GROUPUSER2 cookie)");
  uint32_t address_guests = 0;
  if (!found && !v.identified) {
    found = find_reusable_guest_row(v.address, r, address_guests);
    if (found) std::memcpy(v.cookie, r + g2::cookie.offset, 16);
  }
  if (found && v.identified) {
    bool same = r[row::logged_in] && std::memcmp(r + row::signature, v.signature, 16) == 0 &&
                std::memcmp(r + g2::ip.offset, v.address, 16) == 0;
    if (!same) {
      std::memcpy(r + g2::expire.offset, today.data(), 8);
      db_expect(db_update(t, r, "cookie"), "check_web_cookie() : db_update(GROUPUSER2)");
      found = false;
    }
  }
  uint8_t account[signature2_table::row_size];
  if (found && is_today_before(today, r + g2::expire.offset)) {
    uint8_t stored[g2::row_size];
    std::memcpy(stored, r, sizeof stored);
    std::memcpy(r + g2::ip.offset, v.address, 16);
    if (v.identified) {
      if (!read_account(v.signature, account)) {
        v.identified = 0;
      } else {
        copy_user_info_to_web_user(account, r);
        r[row::has_avatar] = 1;
        r[row::observer] = v.observer;
      }
    }
    if (!v.identified) {
      if (r[row::logged_in]) {
        if (read_account(r + row::signature, account)) copy_user_info_to_web_user(account, r);
      } else {
        store_u32(r + row::language, v.language);
      }
    }
    std::memcpy(r + g2::expire.offset, expiry_of(r, now).data(), 8);
    adjust_web_user_references(r, 0);
    // Renewed on the same day, a visit mostly writes back what is stored.
    if (std::memcmp(stored, r, sizeof stored) != 0)
      db_expect(db_update(t, r, "cookie"), "check_web_cookie() : db_update(GROUPUSER2)");
  } else if (!v.identified && !room_for_guest_row(address_guests)) {
    // The store of guests is full (for the address, or in all): the visitor
    // is shown the site without a row of its own, so it has no cookie and
    // may not act, and nothing stored is given up for it.
    fill_rowless_visitor(v);
    transaction.commit_or_stop("check_web_cookie()");
    return;
  } else {
    std::memset(r, 0, sizeof r);
    for (;;) {
      random_or_stop(v.cookie, 16);
      uint8_t probe[g2::row_size] = {};
      std::memcpy(probe + g2::cookie.offset, v.cookie, 16);
      if (!db_found(db_retrieve(t, probe, db_equal, "cookie"),
                    "check_web_cookie() : db_retrieve(GROUPUSER2 cookie)"))
        break;
    }
    std::memcpy(r + g2::cookie.offset, v.cookie, 16);
    int64_t user = highest_user() + 1;
    g2::set_user(r, user);
    std::memcpy(r + g2::ip.offset, v.address, 16);
    if (v.identified && !read_account(v.signature, account)) v.identified = 0;
    if (v.identified) {
      r[row::logged_in] = 1;
      std::memcpy(r + row::signature, v.signature, 16);
      copy_user_info_to_web_user(account, r);
      r[row::has_avatar] = 1;
      r[row::observer] = v.observer;
    } else {
      r[row::logged_in] = 0;
      r[row::gender] = 2;
      r[row::adult_ok] = 0;
      store_u32(r + row::language, v.language);
      char16_t name[34];
      guest_name(name, v.language, user);
      for (int i = 0; i < 34; i++) store_u16(r + row::display_name + 2 * i, name[i]);
    }
    std::memcpy(r + g2::expire.offset, expiry_of(r, now).data(), 8);
    adjust_web_user_references(r, 0);
    db_expect(db_insert(t, r), "check_web_cookie() : db_insert(GROUPUSER2)");
    if (!v.identified && guest_rows.load() >= 0) guest_rows++;
  }

  v.group_user = g2::user_of(r);
  for (int i = 0; i < 34; i++) v.display_name[i] = load_u16(r + row::display_name + 2 * i);
  v.has_avatar = r[row::has_avatar];
  v.language = load_u32(r + row::language);
  v.gender = int8_t(r[row::gender]);
  v.adult_ok = r[row::adult_ok];
  std::memcpy(v.signature, r + row::signature, 16);
  v.logged_in = r[row::logged_in];
  v.forum_banned = r[row::forum_banned];
  v.trust_level = load_u32(r + row::trust_level);
  v.observer = r[row::observer];
  std::memcpy(v.serial, r + row::serial, 16);
  std::memcpy(v.tz_date, r + row::tz_date, 8);
  v.tz_date[8] = 0;
  v.tz_offset = load_i32(r + row::tz_offset);
  v.filled = 1;

  v.banned = 0;
  if (v.logged_in) {
    uint8_t ban[ban_table::row_size] = {};
    std::memcpy(ban, v.serial, 16);
    if (db_found(db_retrieve(server_tables[server_row::Ban], ban, db_equal, "PRIMARY"),
                 "check_web_cookie() : db_retrieve(Ban)") &&
        get_unique_time_stamp() < load_i64(ban + ban_table::expiry) &&
        (load_u32(ban + ban_table::flags) & 0x80))
      v.banned = 1;
  }
  transaction.commit_or_stop("check_web_cookie()");
}

void web_prehandler(uint32_t handler, connection_context& c, std::string_view path,
                    http_request& request, std::string& extra) {
  web_visitor& v = visitor_of(handler);
  extra.clear();
  if (path.substr(0, 8) == "/kerova/") {
    extra = "Cache-Control: max-age=86400\r\n";
    return;
  }
  size_t dot = path.rfind('.');
  std::memset(v.extension, 0, sizeof v.extension);
  if (dot != std::string_view::npos) {
    std::string_view e = path.substr(dot + 1, 8);
    std::memcpy(v.extension, e.data(), e.size());
  }
  std::string_view ext(v.extension);
  if (ext != "html" && ext != "jpg") {
    int n = 0;
    std::string p(path);
    if (p == "/favicon.ico" || p == "/kerova3.css" ||
        (std::sscanf(p.c_str(), "/icon%*d.g%n", &n), n > 0 && p.substr(size_t(n)) == "if"))
      extra = "Cache-Control: max-age=32000000\r\n";
    return;
  }
  if (TCP_query_remote_address(c.connection, v.address, v.port) != 0) {
    trace_printf("error: TCP_query_remote_address() failed\n");
    return;
  }

  // A login link or a login code proves an in-world identity; wrong ones
  // count against the address, so that numbers cannot be tried in bulk.
  v.identified = 0;
  std::memset(v.signature, 0, 16);
  char link[13];
  if (get_query_parameter(request, "login", link, sizeof link, "") == 0 && link[0]) {
    unsigned n = 0;
    bool valid = false;
    bool allowed = take_login_attempt(v.address);
    if (allowed && std::sscanf(link, "%u", &n) == 1 && web_hooks().session_link) {
      uint8_t observer = 0;
      valid = web_hooks().session_link(n, v.address, v.signature, observer);
      if (valid) {
        v.identified = 1;
        v.observer = observer;
      } else {
        std::memset(v.signature, 0, 16);
      }
    }
    if (valid) give_back_login_attempt(v.address);
  }
  if (path == "/login2.html") {
    char code[7];
    get_post_parameter(request, "code", code, sizeof code, "");
    if (code[0]) {
      uint8_t signature[16];
      if (try_login_code(v.address, code, signature)) {
        v.identified = 1;
        std::memcpy(v.signature, signature, 16);
      }
    }
  }
  std::string language = get_header_field(request, "Accept-Language", "").substr(0, 2);
  v.language = language == "fr" ? 0 : language == "de" ? 2 : 1;

  std::memset(v.cookie, 0, 16);
  std::string cookie = get_header_field(request, "Cookie", "");
  if (cookie.size() > 39) cookie.resize(39);  // the 40-byte buffer
  if (cookie.size() == 39) {
    bool ok = true;
    uint8_t bytes[16];
    for (int i = 0; i < 16 && ok; i++) {
      unsigned b = 0;
      char pair[3] = {cookie[7 + 2 * i], cookie[8 + 2 * i], 0};
      ok = std::sscanf(pair, "%x", &b) == 1;
      bytes[i] = uint8_t(b);
    }
    if (ok) std::memcpy(v.cookie, bytes, 16);
  }
  check_web_cookie(handler);

  int minutes = 0;
  int used = 0;
  std::string p(path);
  if (p.substr(0, 4) == "/tz/" && std::sscanf(p.c_str(), "/tz/%d.html%n", &minutes, &used) >= 1 &&
      used == int(p.size()) && minutes >= -720 && minutes <= 720) {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "web_prehandler()");
    uint8_t r[g2::row_size] = {};
    std::memcpy(r + g2::cookie.offset, v.cookie, 16);
    if (db_found(db_retrieve(groupuser_table(), r, db_equal, "cookie"),
                 "web_prehandler() : db_retrieve(GROUPUSER2)")) {
      std::string today = utc_date_text();
      std::memcpy(r + row::tz_date, today.data(), 8);
      store_i32(r + row::tz_offset, -(minutes / 60));
      db_expect(db_update(groupuser_table(), r, "cookie"), "web_prehandler() : db_update(GROUPUSER2)");
    }
    transaction.commit_or_stop("web_prehandler()");
  }

  char hex[33];
  for (int i = 0; i < 16; i++) std::snprintf(hex + 2 * i, 3, "%02x", v.cookie[i]);
  // A visitor shown the site without a row (the store of guests is full)
  // gets no cookie.
  if (v.group_user != 0)
    extra = std::string("Set-Cookie: kerova=") + hex + "; path=/; SameSite=Strict; Max-Age=2592000\r\n";
  if (p.substr(0, 5) == "/img/")
    extra += "Cache-Control: max-age=32000000\r\n";
  else if (p == "/emoticons.html")
    extra += "Cache-Control: max-age=86400\r\n";
  else
    extra += "Cache-Control: no-cache, no-store\r\n";
}

// ---- Login codes -----------------------------------------------------------

bool issue_login_code(char code[6], const uint8_t signature[16]) {
  uint32_t now = now_ms();
  checked_lock lock(challenge_lock);
  for (auto& e : challenges) {
    if (uint32_t(e.deadline - now) > LOGIN_CODE_LIFETIME_MS) {
      e.active = 0;
    } else if (e.active && std::memcmp(e.signature, signature, 16) == 0) {
      std::memcpy(code, e.code, 6);
      return true;
    }
  }
  for (auto& e : challenges) {
    if (e.active) continue;
    for (int i = 0; i < 6; i++) {
      // An unbiased draw of 0..33 from the random source.
      uint8_t b;
      do random_or_stop(&b, 1);
      while (b >= 238);
      int r = b % 34;
      char c = r < 9 ? char('1' + r) : char('A' + (r - 9));
      if (c == 'O') c = 'P';
      e.code[i] = c;
    }
    e.active = 1;
    e.wrong_guesses = 0;
    e.deadline = now + LOGIN_CODE_LIFETIME_MS;
    std::memcpy(e.signature, signature, 16);
    std::memcpy(code, e.code, 6);
    return true;
  }
  std::memset(code, 0, 6);
  return false;
}

bool redeem_login_code(const char code[6], uint8_t signature[16]) {
  uint32_t now = now_ms();
  checked_lock lock(challenge_lock);
  std::memset(signature, 0, 16);
  for (auto& e : challenges)
    if (uint32_t(e.deadline - now) > LOGIN_CODE_LIFETIME_MS) e.active = 0;
  for (auto& e : challenges) {
    if (!e.active) continue;
    bool same = true;
    for (int i = 0; i < 6 && same; i++) {
      char a = code[i], b = e.code[i];
      if (a >= 'a' && a <= 'z') a = char(a - 32);
      same = a == b;
    }
    if (!same) continue;
    e.active = 0;
    std::memcpy(signature, e.signature, 16);
    return true;
  }
  // A wrong code was a guess at every live one: after a few, whatever the
  // addresses they came from, a code is withdrawn and its owner reloads the
  // page for a new one.
  for (auto& e : challenges)
    if (e.active && ++e.wrong_guesses >= LOGIN_CODE_WRONG_GUESSES) e.active = 0;
  return false;
}

void clear_login_codes_for_tests() {
  checked_lock lock(challenge_lock);
  std::memset(challenges, 0, sizeof challenges);
}

namespace {

// The address's entry, or a new one for it: a free entry, else the oldest
// that has served its minute. Null when every entry is within its minute:
// addresses that fail once each cannot push the others out. Under the lock.
login_failures* failure_entry(const uint8_t address[16], uint32_t now) {
  login_failures* served = nullptr;
  login_failures* empty = nullptr;
  for (auto& f : failures) {
    if (f.count && now - f.since >= LOGIN_FAILURE_WINDOW_MS) f.count = 0;  // its minute is over
    if (f.count == 0) {
      // Of the entries whose minute is over, the one that began first.
      if (!empty || int32_t(f.since - empty->since) < 0) empty = &f;
      continue;
    }
    if (std::memcmp(f.address, address, 16) == 0) return &f;
  }
  served = empty;
  if (!served) return nullptr;
  std::memcpy(served->address, address, 16);
  served->since = now;
  served->count = 0;
  return served;
}

}  // namespace

bool take_login_attempt(const uint8_t address[16]) {
  uint32_t now = now_ms();
  checked_lock lock(failure_lock);
  login_failures* f = failure_entry(address, now);
  if (!f || f->count >= LOGIN_FAILURES_PER_MINUTE) return false;
  f->count++;
  return true;
}

void give_back_login_attempt(const uint8_t address[16]) {
  checked_lock lock(failure_lock);
  for (auto& f : failures)
    if (f.count && std::memcmp(f.address, address, 16) == 0) {
      f.count--;
      return;
    }
}

bool try_login_code(const uint8_t address[16], const char* code, uint8_t signature[16]) {
  std::memset(signature, 0, 16);
  // The attempt is counted before the code is looked at, so that calls
  // racing from one address cannot all pass the check.
  if (!take_login_attempt(address)) return false;
  if (std::strlen(code) != 6 || !redeem_login_code(code, signature)) return false;
  give_back_login_attempt(address);
  return true;
}

void clear_login_failures_for_tests() {
  checked_lock lock(failure_lock);
  std::memset(failures, 0, sizeof failures);
}

void set_web_guest_rows_for_tests(uint64_t bound) {
  guest_rows_bound = bound;
  guest_rows = -1;  // counted again at the next visit
}

// Cookies, web users, guest names and login codes, through the in-process
// web service and the server database they change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "core/time.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "tables/groupuser2_table.h"
#include "tables/schema_server.h"
#include "tables/signature2_table.h"
#include "web/visitor.h"
#include "web/web_text.h"
#include "web_test_util.h"

namespace {

namespace g2 = groupuser2_table;

std::string cookie_of(const std::string& reply) {
  std::smatch m;
  static const std::regex set("Set-Cookie: kerova=([0-9a-f]{32}); path=/; SameSite=Strict; Max-Age=2592000\r\n");
  return std::regex_search(reply, m, set) ? m[1].str() : "";
}

std::string get(const std::string& path, const std::string& headers = "") {
  return exchange(web_service_port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
}

std::string post_form(const std::string& path, const std::string& body, const std::string& headers = "") {
  return exchange(web_service_port(), "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body);
}

int count_web_users() {
  int n = 0;
  uint8_t r[g2::row_size] = {};
  int mode = db_first;
  while (db_retrieve(server_tables[server_row::GROUPUSER2], {r, sizeof r}, uint16_t(mode), "user") == 0) {
    n++;
    mode = db_greater;
  }
  return n;
}

class WebVisitor : public ::testing::Test {
 protected:
  scratch_web_database db;
  void SetUp() override {
    clear_login_codes_for_tests();
    clear_login_failures_for_tests();
    set_web_guest_rows_for_tests(0);  // the count of this scratch database
  }
};

TEST_F(WebVisitor, FirstVisitMakesGuestOneAndTheCookieKeepsIt) {
  std::string first = get("/default.html", "Accept-Language: en-GB\r\n");
  std::string cookie = cookie_of(first);
  ASSERT_EQ(cookie.size(), 32u) << first;
  EXPECT_NE(first.find("Cache-Control: no-cache, no-store\r\n\r\n"), std::string::npos);
  EXPECT_NE(first.find("Guest_00001"), std::string::npos);
  std::string second = get("/default.html", "Cookie: kerova=" + cookie + "\r\n");
  EXPECT_EQ(cookie_of(second), cookie);
  EXPECT_EQ(count_web_users(), 1);
  // An unknown cookie from the same address finds the guest row again, and
  // a guest row takes the browser's language.
  std::string german = get("/default.html", "Accept-Language: de-DE\r\nCookie: kerova=" + std::string(32, '0') + "\r\n");
  EXPECT_EQ(cookie_of(german), cookie);
  EXPECT_NE(german.find("Willkommen auf unserem 3D Server !"), std::string::npos);
  EXPECT_NE(get("/default.html", "Accept-Language: FR\r\nCookie: kerova=" + cookie + "\r\n").find("Welcome on our"),
            std::string::npos)
      << "the language test is case-sensitive";
}

TEST_F(WebVisitor, CachePathsGetNoCookie) {
  struct {
    const char* path;
    const char* header;
  } cases[] = {{"/kerova/en.html", "Cache-Control: max-age=86400\r\n"},
               {"/favicon.ico", "Cache-Control: max-age=32000000\r\n"},
               {"/icon12.gif", "Cache-Control: max-age=32000000\r\n"},
               {"/kerova3.css", "Cache-Control: max-age=32000000\r\n"},
               {"/other.gif", nullptr}};
  for (const auto& c : cases) {
    std::string reply = get(c.path);
    EXPECT_EQ(reply.find("Set-Cookie"), std::string::npos) << c.path;
    if (c.header)
      EXPECT_NE(reply.find(c.header), std::string::npos) << c.path;
    else
      EXPECT_EQ(reply.find("Cache-Control"), std::string::npos) << c.path;
  }
  EXPECT_EQ(count_web_users(), 0);
}

TEST_F(WebVisitor, GuestRowOfTheAddressIsReusedOnlyWhileItCarriesNoPerson) {
  std::string cookie = cookie_of(get("/default.html"));
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(cookie_of(get("/default.html")), cookie) << "same address, no cookie: the guest row";
  // Once a name was chosen the row belongs to someone.
  std::string reply = post_form("/login1.html", "userid=Dupont&gender=f", "Cookie: kerova=" + cookie + "\r\n");
  EXPECT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos);
  std::string named = get("/default.html", "Cookie: kerova=" + cookie + "\r\n");
  EXPECT_NE(named.find("Guest_Dupont"), std::string::npos);
  EXPECT_NE(named.find("/icon53.gif"), std::string::npos) << "female icon";
  std::string stranger = cookie_of(get("/default.html"));
  EXPECT_NE(stranger, cookie);
  EXPECT_FALSE(stranger.empty());
}

TEST_F(WebVisitor, GuestNameIsHtmlEscapedInPages) {
  std::string cookie = cookie_of(get("/default.html"));
  post_form("/login1.html", "userid=%3Cb%3Ex&gender=h", "Cookie: kerova=" + cookie + "\r\n");
  std::string page = get("/default.html", "Cookie: kerova=" + cookie + "\r\n");
  EXPECT_NE(page.find("Guest_&lt;b&gt;x"), std::string::npos);
  EXPECT_EQ(page.find("Guest_<b>"), std::string::npos);
}

TEST_F(WebVisitor, TimeZoneReport) {
  std::string cookie = cookie_of(get("/default.html"));
  struct {
    int minutes;
    int stored;
  } cases[] = {{-60, 1}, {-90, 1}, {120, -2}, {800, -2}};
  for (const auto& c : cases) {
    std::string reply = get("/tz/" + std::to_string(c.minutes) + ".html", "Cookie: kerova=" + cookie + "\r\n");
    EXPECT_TRUE(reply.size() > 4 && reply.substr(reply.size() - 4) == "\r\n\r\n") << "header alone";
    uint8_t r[g2::row_size] = {};
    for (int i = 0; i < 16; i++) r[g2::cookie.offset + i] = uint8_t(std::stoi(cookie.substr(2 * i, 2), nullptr, 16));
    ASSERT_EQ(db_retrieve(server_tables[server_row::GROUPUSER2], {r, sizeof r}, db_equal, "cookie"), 0);
    EXPECT_EQ(load_i32(r + web_user_row::tz_offset), c.stored) << c.minutes;
  }
  // Reported today: the page no longer asks.
  EXPECT_EQ(get("/default.html", "Cookie: kerova=" + cookie + "\r\n").find("getTimezoneOffset"), std::string::npos);
}

// A count the soak run makes larger (scripts/soak), else the short form's.
uint32_t soak_count(const char* name, uint32_t short_form) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? uint32_t(std::atoi(v)) : short_form;
}

std::string get_from(uint32_t host, const std::string& path, const std::string& headers = "") {
  return exchange_from(web_service_port(), host, "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
}

std::string name_guest_from(uint32_t host, const std::string& cookie, const std::string& name) {
  std::string body = "userid=" + name + "&gender=h";
  return exchange_from(web_service_port(), host,
                       "POST /login1.html HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       "Cookie: kerova=" + cookie + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

struct web_user_counts {
  int guests = 0, named = 0;
  std::vector<std::u16string> names;
};

web_user_counts count_guests() {
  web_user_counts c;
  uint8_t r[g2::row_size] = {};
  for (int mode = db_first; db_retrieve(server_tables[server_row::GROUPUSER2], {r, sizeof r}, uint16_t(mode), "user") == 0;
       mode = db_greater) {
    if (r[web_user_row::logged_in]) continue;
    c.guests++;
    if (r[web_user_row::has_avatar]) {
      c.named++;
      std::u16string name;
      for (int i = 0; i < 34 && load_u16(r + web_user_row::display_name + 2 * i); i++)
        name += char16_t(load_u16(r + web_user_row::display_name + 2 * i));
      c.names.push_back(name);
    }
  }
  return c;
}

// Naming a guest and coming back without a cookie, again and again from one
// address: the rows of the address stop at their bound, the visitor past it
// is shown the site without a row or cookie, and every name given before
// stays.
TEST_F(WebVisitor, OneAddressNamingGuestsStopsAtItsBound) {
  const uint32_t host = 0x001401;
  const int cycles = int(soak_count("KEROVA_GUEST_CYCLES", 40));
  int refused = 0;
  for (int i = 0; i < cycles; i++) {
    std::string page = get_from(host, "/default.html");
    ASSERT_NE(page.find("HTTP/1.1 200 OK"), std::string::npos);
    std::string cookie = cookie_of(page);
    if (cookie.empty()) {
      refused++;
      EXPECT_NE(page.find("Welcome on our"), std::string::npos) << "the site is still shown";
      // Naming without a row changes nothing.
      EXPECT_NE(name_guest_from(host, std::string(32, '0'), "X" + std::to_string(i)).find("HTTP/1.1 200 OK"),
                std::string::npos);
      continue;
    }
    name_guest_from(host, cookie, "N" + std::to_string(i));
  }
  web_user_counts c = count_guests();
  EXPECT_EQ(c.guests, int(WEB_GUEST_ROWS_PER_ADDRESS));
  EXPECT_EQ(c.named, int(WEB_GUEST_ROWS_PER_ADDRESS));
  EXPECT_EQ(refused, cycles - int(WEB_GUEST_ROWS_PER_ADDRESS));
  for (uint32_t i = 0; i < WEB_GUEST_ROWS_PER_ADDRESS; i++)
    EXPECT_NE(std::find(c.names.begin(), c.names.end(), u"Guest_N" + utf8_to_utf16_string(std::to_string(i))),
              c.names.end())
        << i;
  // Another address is not held to this one's bound.
  EXPECT_FALSE(cookie_of(get_from(0x001402, "/default.html")).empty());
}

// Guests on many addresses: the table holds at most its bound of guest
// rows; an unnamed guest makes room for a new one, a named one never does,
// and once all are named a newcomer is shown the site without a row.
TEST_F(WebVisitor, GuestRowsInAllStopAtTheBound) {
  // KEROVA_GUEST_ADDRESSES (scripts/soak: 8000) newcomers against a bound
  // of a quarter of them.
  const uint32_t newcomers = soak_count("KEROVA_GUEST_ADDRESSES", 60);
  const int bound = int(newcomers / 4 > 20 ? newcomers / 4 : 20);
  set_web_guest_rows_for_tests(uint64_t(bound));
  std::vector<std::string> named;
  for (uint32_t n = 0; n < 5; n++) {
    std::string cookie = cookie_of(get_from(0x001500 + n, "/default.html"));
    ASSERT_FALSE(cookie.empty());
    name_guest_from(0x001500 + n, cookie, "Kept" + std::to_string(n));
    named.push_back(cookie);
  }
  for (uint32_t n = 0; n < newcomers; n++)
    EXPECT_FALSE(cookie_of(get_from(0x010000 + n, "/default.html")).empty()) << n;
  web_user_counts c = count_guests();
  EXPECT_EQ(c.guests, bound);
  EXPECT_EQ(c.named, 5);
  std::printf("  %u newcomers on as many addresses: %d guest rows kept (bound %d), %d named\n", newcomers,
              c.guests, bound, c.named);
  for (size_t i = 0; i < named.size(); i++)
    EXPECT_NE(get_from(0x001500 + uint32_t(i), "/default.html", "Cookie: kerova=" + named[i] + "\r\n")
                  .find("Guest_Kept" + std::to_string(i)),
              std::string::npos)
        << "a named guest is never given up";
  // The newest unnamed guests are still known by their cookies.
  const uint32_t last = 0x010000 + newcomers - 1;
  std::string recent = cookie_of(get_from(last, "/default.html"));
  EXPECT_EQ(cookie_of(get_from(last, "/default.html", "Cookie: kerova=" + recent + "\r\n")), recent);

  // All named: no room.
  for (int n = 0; n < bound; n++) {
    uint32_t host = 0x020000 + uint32_t(n);
    std::string cookie = cookie_of(get_from(host, "/default.html"));
    if (!cookie.empty()) name_guest_from(host, cookie, "Late" + std::to_string(n));
  }
  c = count_guests();
  EXPECT_EQ(c.guests, bound);
  EXPECT_EQ(c.named, bound);
  std::string stranger = get_from(0x030000, "/default.html");
  EXPECT_NE(stranger.find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_EQ(cookie_of(stranger), "");
  EXPECT_EQ(count_guests().guests, bound);
  set_web_guest_rows_for_tests(0);
}

// A guest without a name is kept a day past its last visit, a named one 30.
TEST_F(WebVisitor, UnnamedGuestsExpireSooner) {
  std::string cookie = cookie_of(get_from(0x001801, "/default.html"));
  auto expire_of = [&](const std::string& c) {
    uint8_t r[g2::row_size] = {};
    for (int i = 0; i < 16; i++) r[g2::cookie.offset + i] = uint8_t(std::stoi(c.substr(2 * i, 2), nullptr, 16));
    EXPECT_EQ(db_retrieve(server_tables[server_row::GROUPUSER2], {r, sizeof r}, db_equal, "cookie"), 0);
    return std::string(reinterpret_cast<const char*>(r + g2::expire.offset), 8);
  };
  auto in_days = [](int days) {
    date_time_record d{};
    get_utc_date_time(d);
    add_days_to_date(d, days);
    char t[16];
    std::snprintf(t, sizeof t, "%04d%02d%02d", d.year, d.month, d.day);
    return std::string(t);
  };
  EXPECT_EQ(expire_of(cookie), in_days(int(WEB_UNNAMED_GUEST_DAYS)));
  name_guest_from(0x001801, cookie, "Dupont");
  EXPECT_EQ(expire_of(cookie), in_days(30));
  get_from(0x001801, "/default.html", "Cookie: kerova=" + cookie + "\r\n");
  EXPECT_EQ(expire_of(cookie), in_days(30));
}

TEST(WebLoginCodes, CodesAreOneUseAlphabetAndTable) {
  clear_login_codes_for_tests();
  uint8_t a[16] = {1}, b[16] = {2}, c[16] = {3}, d[16] = {4};
  char code[6], again[6];
  ASSERT_TRUE(issue_login_code(code, a));
  ASSERT_TRUE(issue_login_code(again, a));
  EXPECT_EQ(std::memcmp(code, again, 6), 0) << "the same user sees the same code";
  ASSERT_TRUE(issue_login_code(again, b));
  ASSERT_TRUE(issue_login_code(again, c));
  EXPECT_FALSE(issue_login_code(again, d)) << "three live codes fill the table";
  uint8_t sig[16];
  char lower[6];
  for (int i = 0; i < 6; i++) lower[i] = char(std::tolower(code[i]));
  EXPECT_TRUE(redeem_login_code(lower, sig));
  EXPECT_EQ(sig[0], 1);
  EXPECT_FALSE(redeem_login_code(code, sig)) << "one use";
  // Many draws never show 0, O or Z.
  for (int round = 0; round < 200; round++) {
    clear_login_codes_for_tests();
    ASSERT_TRUE(issue_login_code(code, a));
    for (char ch : std::string(code, 6)) {
      EXPECT_TRUE((ch >= '1' && ch <= '9') || (ch >= 'A' && ch <= 'Y')) << ch;
      EXPECT_NE(ch, 'O');
    }
  }
}

TEST_F(WebVisitor, LoginCodeRedeemedOnceAndWrongOnesAreRateLimited) {
  uint8_t signature[16];
  for (int i = 0; i < 16; i++) signature[i] = uint8_t(0x40 + i);
  {
    uint8_t account[signature2_table::row_size] = {};
    std::memcpy(account, signature, 16);
    store_u16(account + signature2_table::current.offset, u'A');
    store_u16(account + signature2_table::current.offset + 2, u'n');
    store_u32(account + signature2_table::current.offset + 48, 7);
    ASSERT_EQ(db_insert(server_tables[server_row::SIGNATURE2], {account, sizeof account}), 0);
  }
  char code[6];
  ASSERT_TRUE(issue_login_code(code, signature));
  std::string body = "code=" + std::string(code, 6);
  std::string reply = post_form("/login2.html", body);
  std::string cookie = cookie_of(reply);
  std::string page = get("/default.html", "Cookie: kerova=" + cookie + "\r\n");
  EXPECT_NE(page.find("An7"), std::string::npos) << "the account's name with its number";

  // Five wrong codes from the address, then even a right one is refused.
  ASSERT_TRUE(issue_login_code(code, signature) || true);
  clear_login_codes_for_tests();
  ASSERT_TRUE(issue_login_code(code, signature));
  for (int i = 0; i < int(LOGIN_FAILURES_PER_MINUTE); i++) post_form("/login2.html", "code=ZZZZZZ");
  std::string refused = cookie_of(post_form("/login2.html", "code=" + std::string(code, 6)));
  std::string refused_page = get("/default.html", "Cookie: kerova=" + refused + "\r\n");
  EXPECT_EQ(refused_page.find("An7"), std::string::npos);
  uint8_t sig[16];
  EXPECT_TRUE(redeem_login_code(code, sig)) << "the refused request did not use the code up";
}

// The account a login code stands for, with the name An and number 7.
void insert_code_account(const uint8_t signature[16]) {
  uint8_t account[signature2_table::row_size] = {};
  std::memcpy(account, signature, 16);
  store_u16(account + signature2_table::current.offset, u'A');
  store_u16(account + signature2_table::current.offset + 2, u'n');
  store_u32(account + signature2_table::current.offset + 48, 7);
  ASSERT_EQ(db_insert(server_tables[server_row::SIGNATURE2], {account, sizeof account}), 0);
}

// A code posted from 127.0.x.y: true when the reply's cookie stands for the
// account (the code was taken).
bool code_accepted_from(uint32_t host, const std::string& code) {
  uint16_t port = web_service_port();
  std::string body = "code=" + code;
  std::string reply = exchange_from(port, host,
                                    "POST /login2.html HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                    "application/x-www-form-urlencoded\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string cookie = cookie_of(reply);
  if (cookie.empty()) return false;
  return exchange_from(port, host, "GET /default.html HTTP/1.1\r\nHost: x\r\nCookie: kerova=" + cookie +
                                       "\r\n\r\n")
             .find("An7") != std::string::npos;
}

// 64 addresses failing once each, then two alternating: they no longer
// push each other out of entry 0, and the code is withdrawn long before 59
// wrong guesses have been made at it.
TEST_F(WebVisitor, FillerAddressesDoNotFlushTheFailureTable) {
  uint8_t signature[16];
  for (int i = 0; i < 16; i++) signature[i] = uint8_t(0x20 + i);
  insert_code_account(signature);
  char code[6];
  ASSERT_TRUE(issue_login_code(code, signature));
  const std::string right(code, 6);
  const std::string wrong = right[0] == 'A' ? "BBBBBB" : "AAAAAA";
  for (uint32_t n = 0; n < LOGIN_FAILURE_ADDRESSES; n++)
    EXPECT_FALSE(code_accepted_from(0x000100 + n, wrong)) << n;
  for (int i = 0; i < 59; i++) EXPECT_FALSE(code_accepted_from(0x000200 + uint32_t(i % 2), wrong));
  EXPECT_FALSE(code_accepted_from(0x000200, right)) << "the right code after the attack";
  EXPECT_FALSE(code_accepted_from(0x000201, right));
  uint8_t sig[16];
  EXPECT_FALSE(redeem_login_code(code, sig)) << "withdrawn after its wrong guesses";

  // A new code in calm times is taken at once from an address in the table.
  clear_login_failures_for_tests();
  ASSERT_TRUE(issue_login_code(code, signature));
  EXPECT_TRUE(code_accepted_from(0x000300, std::string(code, 6)));
}

// Guessers on many addresses over HTTP (KEROVA_LOGIN_GUESS_ADDRESSES,
// scripts/soak: 10000), each posting its five most likely codes: the right
// code, posted after them from an address in the table, is no longer taken.
TEST_F(WebVisitor, ManyAddressesGuessingOverHttp) {
  uint8_t signature[16];
  for (int i = 0; i < 16; i++) signature[i] = uint8_t(0x30 + i);
  insert_code_account(signature);
  char code[6];
  ASSERT_TRUE(issue_login_code(code, signature));
  const std::string right(code, 6);
  const uint32_t addresses = soak_count("KEROVA_LOGIN_GUESS_ADDRESSES", 100);
  uint32_t taken = 0;
  for (uint32_t n = 0; n < addresses; n++)
    for (uint32_t g = 0; g < LOGIN_FAILURES_PER_MINUTE; g++) {
      std::string guess = "PPPP" + std::string(1, char('1' + g)) + std::string(1, char('1' + n % 9));
      if (guess == right) guess[0] = 'Q';
      if (code_accepted_from(0x040000 + n, guess)) taken++;
    }
  EXPECT_EQ(taken, 0u);
  clear_login_failures_for_tests();
  EXPECT_FALSE(code_accepted_from(0x050000, right)) << "withdrawn after its wrong guesses";
  std::printf("  %u addresses x %u guesses over HTTP: none taken, the code withdrawn\n", addresses,
              LOGIN_FAILURES_PER_MINUTE);
}

// Guessers on 10,000 addresses, one guess each: the table lets the first
// 64 try and refuses the rest for the minute, and the code takes at most
// LOGIN_CODE_WRONG_GUESSES wrong guesses however they are spread.
TEST(WebLoginCodes, TenThousandAddressesGuessing) {
  clear_login_codes_for_tests();
  clear_login_failures_for_tests();
  uint8_t owner[16] = {9};
  char code[6];
  ASSERT_TRUE(issue_login_code(code, owner));
  const std::string right(code, 6);
  uint32_t taken = 0;
  for (uint32_t n = 0; n < 10000; n++) {
    uint8_t address[16] = {};
    address[10] = address[11] = 0xFF;
    address[12] = 10;
    address[13] = uint8_t(n >> 16);
    address[14] = uint8_t(n >> 8);
    address[15] = uint8_t(n);
    // The most likely codes (P is drawn twice as often), never the right
    // one, until the guess after the code's limit, which is the right one.
    std::string guess = "PPPPP" + std::string(1, char('1' + n % 9));
    if (guess == right) guess[0] = 'Q';
    if (n == LOGIN_CODE_WRONG_GUESSES) guess = right;
    uint8_t sig[16];
    if (try_login_code(address, guess.c_str(), sig)) taken++;
  }
  EXPECT_EQ(taken, 0u) << "the right code came after the code's wrong guesses";
  // Addresses beyond the table are refused for the minute, also with the
  // right code; those in it have their five.
  uint8_t late[16] = {};
  late[10] = late[11] = 0xFF;
  late[12] = 11;
  EXPECT_FALSE(take_login_attempt(late));
  uint8_t first[16] = {};
  first[10] = first[11] = 0xFF;
  first[12] = 10;
  for (uint32_t i = 1; i < LOGIN_FAILURES_PER_MINUTE; i++) EXPECT_TRUE(take_login_attempt(first)) << i;
  EXPECT_FALSE(take_login_attempt(first));

  // The bound per code: the right code as the 10th guess is still taken
  // (nine wrong ones before it); as the 11th it is gone.
  for (uint32_t position : {LOGIN_CODE_WRONG_GUESSES, LOGIN_CODE_WRONG_GUESSES + 1}) {
    clear_login_codes_for_tests();
    clear_login_failures_for_tests();
    ASSERT_TRUE(issue_login_code(code, owner));
    std::string r(code, 6), w = r[0] == 'A' ? "BBBBBB" : "AAAAAA";
    uint8_t sig[16];
    for (uint32_t g = 1; g < position; g++) {
      uint8_t address[16] = {0xFE, uint8_t(g)};
      EXPECT_FALSE(try_login_code(address, w.c_str(), sig));
    }
    uint8_t address[16] = {0xFD};
    EXPECT_EQ(try_login_code(address, r.c_str(), sig), position <= LOGIN_CODE_WRONG_GUESSES) << position;
  }
}

}  // namespace

namespace {

// The login page's own scripts, run by node: their FormData posts are the
// road a browser takes for guest names and login codes.
std::string run_login_page(const std::string& cookie, const std::string& function, const std::string& fields) {
  std::string command = "node " + std::string(KEROVA_SOURCE_DIR) + "/tests/web/login_page.js http://127.0.0.1:" +
                        std::to_string(web_service_port()) + " '" + cookie + "' " + function + " '" + fields + "'";
  std::string output;
  FILE* p = popen(command.c_str(), "r");
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p)) output += buf;
  if (p) pclose(p);
  return output;
}

TEST_F(WebVisitor, LoginPageScriptsNameAGuestAndRedeemACode) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  std::string cookie = cookie_of(get("/default.html"));
  std::string out = run_login_page(cookie, "sendRequest1", R"({"id_userid":"Dupont","id_gender":"f"})");
  ASSERT_EQ(out.substr(0, 5), "DONE ") << out;
  std::string page = get("/default.html", "Cookie: kerova=" + cookie + "\r\n");
  EXPECT_NE(page.find("Guest_Dupont"), std::string::npos);

  uint8_t signature[16];
  for (int i = 0; i < 16; i++) signature[i] = uint8_t(0x70 + i);
  uint8_t account[signature2_table::row_size] = {};
  std::memcpy(account, signature, 16);
  store_u16(account + signature2_table::current.offset, u'Z');
  store_u16(account + signature2_table::current.offset + 2, u'o');
  ASSERT_EQ(db_insert(server_tables[server_row::SIGNATURE2], {account, sizeof account}), 0);
  char code[6];
  ASSERT_TRUE(issue_login_code(code, signature));
  std::string fields = R"({"id_code":")" + std::string(code, 6) + R"("})";
  out = run_login_page(cookie, "sendRequest2", fields);
  ASSERT_EQ(out.substr(0, 5), "DONE ") << out;
  std::string linked = out.substr(5, 32);
  EXPECT_NE(linked, cookie) << "the identity takes a row of its own";
  EXPECT_NE(get("/default.html", "Cookie: kerova=" + linked + "\r\n").find(">Zo</a>"), std::string::npos);
  uint8_t sig[16];
  EXPECT_FALSE(redeem_login_code(code, sig)) << "the page used the code";
}

}  // namespace

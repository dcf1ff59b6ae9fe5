// The login against the real kerova_server process on loopback, through the
// headless test client: byte-exact jobs of every step, the login number,
// token rotation, name numbering, the arrival rules, a double session
// forced out, ban and sandbox refusals, the event-log line, and malformed
// login jobs that end only their own session.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "core/checksums.h"
#include "core/time.h"
#include "db/db.h"
#include "net/crypto/aes.h"
#include "net/job_types.h"
#include "server/db_util.h"
#include "server/server_database_link.h"
#include "test_client.h"

namespace {

constexpr uint32_t DEFAULT_X = 8388608, DEFAULT_Z = 8388608, DEFAULT_Y = 2097152;

// Now in 100-ns units since 1601, from the system clock (other tests of
// this program move the process's own clock).
int64_t system_now() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100 +
         116444736000000000LL;
}

std::u16string name_at(const uint8_t* p) {
  std::u16string s;
  for (int i = 0; i < 24; i++) {
    char16_t c = char16_t(load_u16(p + 2 * i));
    if (!c) break;
    s += c;
  }
  return s;
}

bool contains_line(const std::vector<std::u16string>& lines, const std::u16string& text) {
  for (const auto& l : lines)
    if (l == text) return true;
  return false;
}

bool contains_prefix(const std::vector<std::u16string>& lines, const std::u16string& text) {
  for (const auto& l : lines)
    if (l.rfind(text, 0) == 0) return true;
  return false;
}

std::string dump(const std::vector<std::u16string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    for (char16_t c : l) out += c < 128 ? char(c) : '?';
    out += '\n';
  }
  return out;
}

login_answer answer_with(uint8_t token_seed, const std::u16string& name = u"Tester") {
  login_answer a;
  a.wanted_name = name;
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(token_seed * 17 + i + 1);
  for (int i = 0; i < 16; i++) a.machine_identifier[i] = uint8_t(0xA0 + i);
  return a;
}

std::vector<uint8_t> read_user(const uint8_t signature[16]) {
  std::vector<uint8_t> row(2000, 0);
  std::memcpy(row.data(), signature, 16);
  if (db_retrieve(server_tables[server_row::SIGNATURE2], row, db_equal, "signature") < 0)
    row.clear();
  return row;
}

size_t count_rows(int row_number, const char* index) {
  int table = server_tables[row_number];
  std::vector<uint8_t> row(size_t(db_query_record_length(table)), 0);
  size_t n = 0;
  int r = db_retrieve(table, row, db_first, index);
  while (r >= 0) {
    n++;
    r = db_retrieve(table, row, db_greater, index);
  }
  return n;
}

TEST(Login, NewUserThreeStepsByteExact) {
  server_world w;
  ASSERT_TRUE(w.start()) << w.trace();
  const test_user_key& key = test_key(0);
  test_client c;
  ASSERT_TRUE(c.connect(w.port));

  c.send(2, make_client_login(305, key.signature));
  std::vector<uint8_t> need = c.receive(2);
  ASSERT_EQ(need.size(), 4u);
  EXPECT_EQ(load_u32(need.data()), REPLY_TYPE_PUBLIC_KEY_NEEDED);

  c.send(2, make_public_key_request(key, 0x01020304, 2));
  std::vector<uint8_t> challenge = c.receive(2);
  ASSERT_EQ(challenge.size(), 318u);
  EXPECT_EQ(load_u32(challenge.data()), REPLY_TYPE_CHALLENGE);
  uint16_t number = load_u16(challenge.data() + 260);
  EXPECT_EQ(number >> 10, 1) << "first login on its session number";
  for (int i = 262; i < 310; i++) ASSERT_EQ(challenge[i], 0) << "a new user has no tokens";
  int64_t stamp = int64_t(load_u64(challenge.data() + 310));
  int64_t now = system_now();
  EXPECT_LT(std::llabs(now - stamp), 600000000LL) << "within a minute";
  ASSERT_TRUE(c.accept_challenge(key, challenge));

  login_answer a = answer_with(1, u"Ann");
  c.send(2, make_login_response(a));
  std::vector<uint8_t> proceed = c.receive_type(2, REPLY_TYPE_PROCEED);
  ASSERT_EQ(proceed.size(), 604u);
  EXPECT_EQ(name_at(proceed.data() + 4), u"Ann");
  EXPECT_EQ(load_u32(proceed.data() + 4 + 48), 0u) << "name number";
  EXPECT_EQ(load_u32(proceed.data() + 108), DEFAULT_X);
  EXPECT_EQ(load_u32(proceed.data() + 112), DEFAULT_Z);
  EXPECT_EQ(load_u32(proceed.data() + 116), DEFAULT_Y);
  EXPECT_EQ(load_u32(proceed.data() + 120), 0u);
  EXPECT_EQ(load_u32(proceed.data() + 124), 0u)
      << "area (0,0) is land of the new world, owned by nobody";
  for (int i = 128; i < 144; i++) EXPECT_EQ(proceed[i], 0);
  uint8_t zero8[8] = {};
  EXPECT_NE(std::memcmp(proceed.data() + 144, zero8, 8), 0) << "server identifier";
  for (int i = 152; i < 258; i++) ASSERT_EQ(proceed[i], 0) << i;
  EXPECT_EQ(load_u32(proceed.data() + 258), 0xFFFFFFFFu) << "no crash reports kept";
  for (int i = 262; i < 604; i++) ASSERT_EQ(proceed[i], 0) << i;

  std::vector<uint8_t> list = c.receive_type(7, EVENT_TYPE_URL_LIST);
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(load_u32(list.data() + 4), 0u);
  std::vector<uint8_t> colours = c.receive_type(6, EVENT_TYPE_GET_KEROVA_COLORS);
  EXPECT_EQ(colours.size(), 168u);
  EXPECT_FALSE(c.ended());

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  std::vector<uint8_t> user = read_user(key.signature);
  ASSERT_EQ(user.size(), 2000u);
  EXPECT_EQ(std::memcmp(user.data() + 140, key.public_key, 260), 0);
  EXPECT_EQ(std::memcmp(user.data() + 400, a.new_token, 16), 0);
  EXPECT_EQ(load_u32(user.data() + 536), 0x01020304u);
  EXPECT_EQ(user[540], 2);
  EXPECT_EQ(load_u32(user.data() + 136), 1u) << "one day with a login";
  EXPECT_EQ(std::memcmp(user.data() + 1138, a.machine_identifier, 16), 0);
  EXPECT_EQ(count_rows(server_row::SN, "sn"), 1u);
  std::vector<uint8_t> nlq(68, 0);
  std::memcpy(nlq.data(), a.machine_identifier, 16);
  ASSERT_EQ(db_retrieve(server_tables[server_row::NLQ], nlq, db_equal, "PRIMARY"), 0);
  EXPECT_EQ(load_u32(nlq.data() + 20), 4u);
  auto lines = stored_event_log_lines();

  bool found = false;
  for (const auto& l : lines)
    if (l.rfind(u"Ann ENTERS (IP=127.0.0.1:", 0) == 0 &&
        l.find(u" DOMAIN=unowned land ACCOUNT=tester COMPUTER=testbox APP=3D VERSION=305.76)") !=
            std::u16string::npos)
      found = true;
  EXPECT_TRUE(found) << dump(lines);
  EXPECT_NE(w.trace().find("info: session "), std::string::npos);
}

// A world whose database holds rows before the first login: the server is
// started once to make the file, stopped, given the rows, and started again.
struct prepared_world {
  server_world w;
  explicit prepared_world(const std::string& settings = "") {
    w.write_settings(settings);
    EXPECT_TRUE(w.start()) << w.trace();
    w.kill_now();
    EXPECT_TRUE(w.open_database());
  }
  void go() {
    w.close_database();
    EXPECT_TRUE(w.start()) << w.trace();
  }
  void stop_and_open() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    w.kill_now();
    EXPECT_TRUE(w.open_database());
  }
};

void insert_row(int row_number, const std::vector<uint8_t>& row) {
  ASSERT_EQ(db_insert(server_tables[row_number], row), 0);
}

// The new world has land rows already: an area row is changed, or made.
void put_area_row(const std::vector<uint8_t>& row) {
  std::vector<uint8_t> old = row;
  int table = server_tables[server_row::AREA_QUOTAS];
  if (db_retrieve(table, old, db_equal, "area") == 0)
    ASSERT_EQ(db_update(table, row, "area"), 0);
  else
    ASSERT_EQ(db_insert(table, row), 0);
}

std::vector<uint8_t> domain_row(uint32_t id, const std::u16string& name, uint32_t x, uint32_t z,
                                uint32_t y, uint16_t heading) {
  std::vector<uint8_t> d(732, 0);
  store_u32(d.data(), id);
  for (size_t i = 0; i < name.size(); i++) store_u16(d.data() + 8 + 2 * i, name[i]);
  d[328] = 1;
  d[329] = 1;
  store_u32(d.data() + 330, x);
  store_u32(d.data() + 334, z);
  store_u32(d.data() + 338, y);
  store_u16(d.data() + 342, heading);
  for (int i = 0; i < 16; i++) d[376 + i] = uint8_t(0x50 + i);  // photo
  return d;
}

std::vector<uint8_t> area_row(uint8_t x, uint8_t y, uint32_t domain) {
  std::vector<uint8_t> a(456, 0);
  a[0] = x;
  a[1] = y;
  store_u32(a.data() + 2, domain);
  a[10] = 1;
  return a;
}

TEST(Login, KnownUserTokensRotateAndNumbersCount) {
  server_world w;
  ASSERT_TRUE(w.start()) << w.trace();
  const test_user_key& key = test_key(0);
  std::vector<uint8_t> challenge, proceed;
  uint8_t t[5][16];
  for (int k = 0; k < 5; k++) std::memcpy(t[k], answer_with(uint8_t(k + 1)).new_token, 16);
  {
    test_client c;
    ASSERT_TRUE(c.connect(w.port));
    ASSERT_TRUE(c.log_in(key, answer_with(1), &challenge, &proceed));
    EXPECT_TRUE(c.leave(w));
  }
  // Known now: the challenge comes at once with the stored tokens.
  struct step {
    uint8_t token_seed, token_number;
    const uint8_t* expect[3];
  } steps[] = {
      {2, 255, {t[0], nullptr, nullptr}},  // stored T1: all move down
      {3, 1, {t[1], t[0], nullptr}},       // stored T2 T1: the used one (index 1) drops out
      {4, 0, {t[2], t[1], nullptr}},       // stored T3 T2: index 0 replaced
  };
  for (const step& st : steps) {
    test_client c;
    ASSERT_TRUE(c.connect(w.port));
    c.send(2, make_client_login(305, key.signature));
    challenge = c.receive(2);
    ASSERT_EQ(challenge.size(), 318u);
    EXPECT_GE(load_u16(challenge.data() + 260) >> 10, 1);
    for (int i = 0; i < 3; i++) {
      const uint8_t zero[16] = {};
      const uint8_t* want = st.expect[i] ? st.expect[i] : zero;
      EXPECT_EQ(std::memcmp(challenge.data() + 262 + 16 * i, want, 16), 0)
          << "token " << i << " before seed " << int(st.token_seed);
    }
    ASSERT_TRUE(c.accept_challenge(key, challenge));
    login_answer a = answer_with(st.token_seed);
    a.token_number = st.token_number;
    c.send(2, make_login_response(a));
    ASSERT_EQ(c.receive_type(2, REPLY_TYPE_PROCEED).size(), 604u);
    EXPECT_TRUE(c.leave(w));
  }
  // After T4 with number 0 the tokens are T4, T2 (T3 dropped out).
  {
    test_client c;
    ASSERT_TRUE(c.connect(w.port));
    c.send(2, make_client_login(305, key.signature));
    challenge = c.receive(2);
    ASSERT_EQ(challenge.size(), 318u);
    EXPECT_EQ(std::memcmp(challenge.data() + 262, t[3], 16), 0);
    EXPECT_EQ(std::memcmp(challenge.data() + 278, t[1], 16), 0);
    ASSERT_TRUE(c.accept_challenge(key, challenge));
    login_answer a = answer_with(9);
    a.token_number = 3;  // no such token
    c.send(2, make_login_response(a));
    EXPECT_TRUE(c.confirm_ended(w));
  }
  {
    test_client c;
    ASSERT_TRUE(c.connect(w.port));
    c.send(2, make_client_login(305, key.signature));
    challenge = c.receive(2);
    ASSERT_TRUE(c.accept_challenge(key, challenge));
    login_answer a = answer_with(4);  // T4 is stored already
    c.send(2, make_login_response(a));
    EXPECT_TRUE(c.confirm_ended(w));
  }
  EXPECT_TRUE(w.wait_for_trace("error: request.token_nr has bad value 3\r\n"));
  EXPECT_TRUE(w.wait_for_trace("error: request.new_token already exists\r\n"));
}

TEST(Login, NamesGetTheLowestFreeNumber) {
  server_world w;
  ASSERT_TRUE(w.start()) << w.trace();
  for (int k = 0; k < 3; k++) {
    test_client c;
    ASSERT_TRUE(c.connect(w.port));
    std::vector<uint8_t> proceed;
    ASSERT_TRUE(c.log_in(test_key(k), answer_with(uint8_t(10 + k), u"Bob"), nullptr, &proceed));
    EXPECT_EQ(name_at(proceed.data() + 4), u"Bob");
    EXPECT_EQ(load_u32(proceed.data() + 52), uint32_t(k));
    for (int i = 56; i < 108; i++) ASSERT_EQ(proceed[i], 0) << "no previous name";
  }
}

TEST(Login, DoubleSessionIsForcedOutAndTheNewAvatarTakesItsPlace) {
  server_world w;
  ASSERT_TRUE(w.start()) << w.trace();
  const test_user_key& key = test_key(0);
  test_client first, second, other;
  ASSERT_TRUE(first.connect(w.port));
  ASSERT_TRUE(first.log_in(key, answer_with(1, u"Ann")));
  ASSERT_TRUE(other.connect(w.port));
  ASSERT_TRUE(other.log_in(test_key(1), answer_with(2, u"Cid")));
  ASSERT_TRUE(second.connect(w.port));
  std::vector<uint8_t> proceed;
  login_answer a = answer_with(3, u"Ann");
  ASSERT_TRUE(second.log_in(key, a, nullptr, &proceed));
  EXPECT_EQ(load_u32(proceed.data() + 108), DEFAULT_X);
  std::vector<uint8_t> force = first.receive_type(0, EVENT_TYPE_FORCE_DISCONNECT_CLIENT, 10000);
  ASSERT_EQ(force.size(), 4u);
  EXPECT_TRUE(first.confirm_ended(w))
      << w.trace().substr(w.trace().size() > 2500 ? w.trace().size() - 2500 : 0);
  EXPECT_FALSE(second.ended());
  EXPECT_FALSE(other.ended());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  auto lines = stored_event_log_lines();
  EXPECT_TRUE(contains_line(lines, u"Ann LEAVES (FORCE DISCONNECT DOUBLE SESSION)")) << dump(lines);
  EXPECT_TRUE(contains_prefix(lines, u"Ann [ALIAS=Cid] ENTERS ("))
      << "seen from the same address as Cid";
  size_t enters = 0;
  for (const auto& l : lines)
    enters += l.rfind(u"Ann", 0) == 0 && l.find(u" ENTERS (") != std::u16string::npos;
  EXPECT_EQ(enters, 2u);
  EXPECT_EQ(count_rows(server_row::SIGNATURE2, "signature"), 2u);
}

TEST(Login, BansAndSandboxesAreRefused) {
  const test_user_key& key = test_key(0);
  uint8_t banned[16], expired[16], sandboxed[16];
  for (int i = 0; i < 16; i++) {
    banned[i] = uint8_t(0x10 + i);
    expired[i] = uint8_t(0x30 + i);
    sandboxed[i] = uint8_t(0x70 + i);
  }
  // The administrator's token: a value of the setting is AES of the token under itself.
  uint8_t token[16], value[16];
  for (int i = 0; i < 16; i++) token[i] = uint8_t(0xC0 + i);
  aes_encrypt_block(value, token, {token, 16});
  std::string hex;
  const uint8_t other_value[16] = {1};
  for (const uint8_t* v : std::initializer_list<const uint8_t*>{other_value, other_value,
                                                                other_value, other_value, value})
    for (int i = 0; i < 16; i++) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", v[i]);
      hex += b;
    }
  for (size_t k = 4; k > 0; k--) hex.insert(32 * k, ",");
  prepared_world p("privileged_tokens=" + hex + "\n");
  int64_t now = system_now();
  for (auto [machine, expiry] :
       {std::pair<const uint8_t*, int64_t>{banned, now + 36000000000LL * 24},
        std::pair<const uint8_t*, int64_t>{expired, now - 10000000}}) {
    std::vector<uint8_t> row(48, 0);
    std::memcpy(row.data(), machine, 16);
    store_u64(row.data() + 24, uint64_t(expiry));
    store_u32(row.data() + 32, 1);
    insert_row(server_row::Ban, row);
  }
  p.go();
  {
    test_client c;
    ASSERT_TRUE(c.connect(p.w.port));
    login_answer a = answer_with(1, u"Ann");
    std::memcpy(a.machine_identifier, banned, 16);
    EXPECT_FALSE(c.log_in(key, a, nullptr, nullptr, 2, 2000));
    EXPECT_TRUE(c.confirm_ended(p.w));
  }
  {
    test_client c;
    ASSERT_TRUE(c.connect(p.w.port));
    login_answer a = answer_with(2, u"Ann");
    std::memcpy(a.machine_identifier, expired, 16);
    EXPECT_TRUE(c.log_in(key, a)) << "an expired ban lets in";
    EXPECT_TRUE(c.leave(p.w));
  }
  {
    test_client c;
    ASSERT_TRUE(c.connect(p.w.port));
    login_answer a = answer_with(3, u"Ann");
    std::memcpy(a.machine_identifier, sandboxed, 16);
    a.sandbox = 1;
    EXPECT_FALSE(c.log_in(key, a, nullptr, nullptr, 2, 2000));
    EXPECT_TRUE(c.confirm_ended(p.w));
  }
  {
    test_client c;
    ASSERT_TRUE(c.connect(p.w.port));
    login_answer a = answer_with(4, u"Ann");
    std::memcpy(a.machine_identifier, banned, 16);
    std::memcpy(a.privileged_tokens[4], token, 16);
    std::vector<uint8_t> proceed;
    ASSERT_TRUE(c.log_in(key, a, nullptr, &proceed)) << "administrators are never refused by a ban";
    for (int j = 0; j < 8; j++) EXPECT_EQ(proceed[216 + j], j == 4 ? 1 : 0) << j;
    EXPECT_EQ(proceed[603], 1);
  }
  std::string trace = p.w.trace();
  EXPECT_NE(trace.find("info: session "), std::string::npos);
  EXPECT_NE(trace.find(" : Ann BANNED\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" : Ann RUNS IN SANDBOX\r\n"), std::string::npos);
  p.stop_and_open();
  auto lines = stored_event_log_lines();
  EXPECT_TRUE(contains_line(lines, u"Ann BANNED")) << dump(lines);
  EXPECT_TRUE(contains_line(lines, u"Ann RUNS IN SANDBOX"));
  // The refusals come after the record was written: the tokens moved on.
  std::vector<uint8_t> user = read_user(key.signature);
  ASSERT_EQ(user.size(), 2000u);
  EXPECT_EQ(std::memcmp(user.data() + 400, answer_with(4).new_token, 16), 0);
}

TEST(Login, PrivilegedTokensNeedTheSetting) {
  server_world w;
  ASSERT_TRUE(w.start());
  test_client c;
  ASSERT_TRUE(c.connect(w.port));
  login_answer a = answer_with(1);
  for (int j = 0; j < 8; j++)
    for (int i = 0; i < 16; i++) a.privileged_tokens[j][i] = uint8_t(j * 16 + i);
  std::vector<uint8_t> proceed;
  ASSERT_TRUE(c.log_in(test_key(0), a, nullptr, &proceed));
  for (int j = 0; j < 8; j++) EXPECT_EQ(proceed[216 + j], 0);
  EXPECT_EQ(proceed[603], 0);
}

TEST(Login, ArrivalRules) {
  prepared_world p("arrival_3d=42\nadmin=Nobody\nadmin_2=Eve\n");
  const uint32_t lx = 5u << 24 | 1000, lz = 6u << 24 | 2000, ly = 3000;
  insert_row(server_row::DOMAIN5, domain_row(42, u"Harbour", lx, lz, ly, 77));
  put_area_row(area_row(5, 6, 42));
  put_area_row(area_row(7, 9, 43));
  std::vector<uint8_t> d43 = domain_row(43, u"Keep", 0, 0, 0, 0);
  d43[329] = 0;  // no landing point: a member arrives in its first area
  insert_row(server_row::DOMAIN5, d43);
  // Eve is a member of 43 with her own arrival point inside it.
  const test_user_key& eve = test_key(2);
  std::vector<uint8_t> m(228, 0);
  store_u32(m.data(), 43);
  std::memcpy(m.data() + 4, eve.signature, 16);
  m[20] = 1;
  m[25] = 1;
  store_u32(m.data() + 26, 7u << 24 | 55);
  store_u32(m.data() + 30, 9u << 24 | 66);
  store_u32(m.data() + 34, 77);
  store_u16(m.data() + 38, 99);
  insert_row(server_row::MEMBERS2, m);
  p.go();

  // A new 3D client arrives at the domain of "arrival_3d".
  std::vector<uint8_t> proceed;
  {
    test_client c;
    ASSERT_TRUE(c.connect(p.w.port));
    ASSERT_TRUE(c.log_in(test_key(0), answer_with(1, u"Ann"), nullptr, &proceed));
    EXPECT_EQ(load_u32(proceed.data() + 108), lx);
    EXPECT_EQ(load_u32(proceed.data() + 112), lz);
    EXPECT_EQ(load_u32(proceed.data() + 116), ly);
    EXPECT_EQ(load_u16(proceed.data() + 120), 77);
    EXPECT_EQ(load_u32(proceed.data() + 124), 42u);
    EXPECT_EQ(proceed[128], 0x50) << "the photo, the wallpaper being empty";
    EXPECT_EQ(proceed[603], 0);
    EXPECT_TRUE(c.leave(p.w));
  }
  // A new 2D client (kind 2, no key set) through "/domain42": the link block is filled.
  {
    test_client c;
    ASSERT_TRUE(c.connect(p.w.port));
    login_answer a = answer_with(2, u"Bob");
    a.client_kind = 2;
    a.link_path = "/domain42";
    ASSERT_TRUE(c.log_in(test_key(1), a, nullptr, &proceed));
    EXPECT_EQ(load_u32(proceed.data() + 108), lx);
    EXPECT_EQ(proceed[262], 1);
    EXPECT_EQ(name_at(proceed.data() + 263), u"Harbour");
    EXPECT_EQ(proceed[262 + 321], 0x50);
    EXPECT_TRUE(c.leave(p.w));
  }
  // Eve through "/role43": her own point; she is named by "admin_2".
  {
    test_client c;
    ASSERT_TRUE(c.connect(p.w.port));
    login_answer a = answer_with(3, u"Eve");
    a.client_kind = 0;
    a.link_path = "/role43";
    ASSERT_TRUE(c.log_in(eve, a, nullptr, &proceed));
    EXPECT_EQ(load_u32(proceed.data() + 108), 7u << 24 | 55);
    EXPECT_EQ(load_u32(proceed.data() + 112), 9u << 24 | 66);
    EXPECT_EQ(load_u16(proceed.data() + 120), 99);
    EXPECT_EQ(load_u32(proceed.data() + 124), 43u);
    EXPECT_EQ(proceed[603], 1) << "admin_2 names her";
    for (int i = 262; i < 603; i++) ASSERT_EQ(proceed[i], 0) << "no link block for /role";
    EXPECT_TRUE(c.leave(p.w));
  }
  // Bob is no member of 43: "/role43" leaves him where he left.
  {
    test_client c;
    ASSERT_TRUE(c.connect(p.w.port));
    login_answer a = answer_with(4, u"Bob");
    a.link_path = "/role43";
    ASSERT_TRUE(c.log_in(test_key(1), a, nullptr, &proceed));
    EXPECT_EQ(load_u32(proceed.data() + 124), 42u);
    EXPECT_TRUE(c.leave(p.w));
  }
  p.stop_and_open();
  auto lines = stored_event_log_lines();
  bool harbour = false, keep = false;
  for (const auto& l : lines) {
    harbour = harbour || (l.rfind(u"Ann ENTERS", 0) == 0 &&
                          l.find(u"DOMAIN=Harbour ") != std::u16string::npos);
    keep = keep || (l.rfind(u"Eve ENTERS", 0) == 0 && l.find(u"APP=S ") != std::u16string::npos &&
                    l.find(u"DOMAIN=Keep ") != std::u16string::npos);
  }
  EXPECT_TRUE(harbour) << dump(lines);
  EXPECT_TRUE(keep) << dump(lines);
}

TEST(Login, VersionReplies) {
  server_world w;
  ASSERT_TRUE(w.start());
  const test_user_key& key = test_key(0);
  struct stat st {};
  ASSERT_EQ(stat((std::string(KEROVA_BINARY_DIR) + "/kerova").c_str(), &st), 0);
  {
    test_client c;
    ASSERT_TRUE(c.connect(w.port));
    c.send(2, make_client_login(304, key.signature));
    std::vector<uint8_t> r = c.receive(2);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(load_u32(r.data()), REPLY_TYPE_CLIENT_UPGRADE_NEEDED);
    EXPECT_EQ(load_u32(r.data() + 4), uint32_t(st.st_size));
    // The session stays at its start: a login of the right version goes on.
    c.send(2, make_client_login(304, key.signature, true));
    r = c.receive(2);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(load_u32(r.data() + 4), 0u) << "the 32-bit variant gets no size";
    c.send(2, make_client_login(305, key.signature));
    r = c.receive(2);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(load_u32(r.data()), REPLY_TYPE_PUBLIC_KEY_NEEDED);
  }
  test_client logged;
  ASSERT_TRUE(logged.connect(w.port));
  ASSERT_TRUE(logged.log_in(test_key(1), answer_with(1)));
  test_client newer, second;
  ASSERT_TRUE(newer.connect(w.port));
  newer.send(2, make_client_login(306, key.signature));
  std::vector<uint8_t> r = newer.receive(2);
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(load_u32(r.data()), REPLY_TYPE_SERVER_UPGRADE_NEEDED);
  EXPECT_EQ(load_u16(r.data() + 4), 305);
  // Users hear of the upgrade only once a signed program has arrived
  // (tests/server/upgrade_process_test.cpp).
  EXPECT_TRUE(logged.receive_type(3, EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, 1000).empty());
  ASSERT_TRUE(second.connect(w.port));
  second.send(2, make_client_login(306, test_key(1).signature));
  EXPECT_TRUE(second.confirm_ended(w)) << "only one supplier at a time";
  EXPECT_FALSE(newer.ended());
  EXPECT_FALSE(logged.ended());
}

TEST(Login, UpgradeOnlyServerEchoes) {
  server_world w;
  w.write_settings("upgrade-only=yes\n");
  ASSERT_TRUE(w.start());
  test_client c;
  ASSERT_TRUE(c.connect(w.port));
  std::vector<uint8_t> job = make_client_login(305, test_key(0).signature);
  c.send(2, job);
  EXPECT_EQ(c.receive(2), job);
}

TEST(Login, ServerAddressIsRecordedOnlyWhenItsTextNamesIt) {
  server_world w;
  ASSERT_TRUE(w.start());
  struct claim {
    const char* text;
    net_address address;
    bool recorded;
  } claims[] = {
      {"203.0.113.7", make_ipv4_address(203, 0, 113, 7, w.port), true},
      {"198.51.100.1", make_ipv4_address(203, 0, 113, 8, w.port), false},  // names another address
      {"127.0.0.1", make_ipv4_address(127, 0, 0, 1, w.port), false},       // loopback
      {"192.168.1.9", make_ipv4_address(192, 168, 1, 9, w.port), false},   // private
  };
  int k = 0;
  for (const claim& cl : claims) {
    test_client c;
    ASSERT_TRUE(c.connect(w.port));
    login_answer a = answer_with(uint8_t(k + 1));
    a.address_text = cl.text;
    a.address_port = w.port;
    a.server_address = cl.address;
    ASSERT_TRUE(c.log_in(test_key(k), a)) << cl.text;
    EXPECT_TRUE(c.leave(w));
    k++;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  ASSERT_EQ(count_rows(server_row::SERVER_URL2, "PRIMARY"), 1u);
  std::vector<uint8_t> row(902, 0);
  ASSERT_EQ(db_retrieve(server_tables[server_row::SERVER_URL2], row, db_first, "PRIMARY"), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(row.data() + 24)), "203.0.113.7");
  EXPECT_EQ(load_u16(row.data() + 280), w.port);
  EXPECT_EQ(row[610], 1);
  // The key is the MD5 of the 256-byte text and the port.
  uint8_t text[258] = {};
  std::memcpy(text, "203.0.113.7", 11);
  store_u16(text + 256, w.port);
  md5_context m;
  md5_init(m);
  md5_update(m, {text, 258});
  uint8_t digest[16];
  md5_final(m, digest);
  EXPECT_EQ(std::memcmp(row.data(), digest, 16), 0);
}

TEST(Login, MalformedLoginJobsEndOnlyTheirSession) {
  server_world w;
  ASSERT_TRUE(w.start());
  test_client good;
  ASSERT_TRUE(good.connect(w.port));
  ASSERT_TRUE(good.log_in(test_key(0), answer_with(1, u"Ann")));
  std::mt19937 random(7);
  auto random_job = [&](uint32_t type, size_t size) {
    std::vector<uint8_t> job(size);
    for (auto& b : job) b = uint8_t(random());
    store_u32(job.data(), type);
    return job;
  };
  const test_user_key& key = test_key(1);
  // clang-format off
  std::vector<std::function<void(test_client&)>> attacks = {
      [&](test_client& c) { c.send(2, random_job(REQUEST_TYPE_CLIENT_LOGIN, 21)); },
      [&](test_client& c) { c.send(2, random_job(REQUEST_TYPE_CLIENT_LOGIN, 23)); },
      [&](test_client& c) { c.send(2, random_job(REQUEST_TYPE_PUBLIC_KEY, 269)); },    // not asked for
      [&](test_client& c) { c.send(2, random_job(REQUEST_TYPE_RESPONSE, 592)); },      // before the login
      [&](test_client& c) { c.send(2, random_job(REQUEST_TYPE_RESPONSE, 591)); },
      [&](test_client& c) { c.send(2, random_job(2000099, 40)); },                      // no such type
      [&](test_client& c) {  // a public key of someone else
        c.send(2, make_client_login(305, key.signature));
        c.receive(2);
        c.send(2, make_public_key_request(test_key(2), 0, 0));
      },
      [&](test_client& c) {  // a public key job of a wrong size
        c.send(2, make_client_login(305, key.signature));
        c.receive(2);
        c.send(2, random_job(REQUEST_TYPE_PUBLIC_KEY, 268));
      },
      [&](test_client& c) {  // a key below 1024 bits
        c.send(2, make_client_login(305, key.signature));
        c.receive(2);
        std::vector<uint8_t> job = make_public_key_request(key, 0, 0);
        std::memset(job.data() + 4 + 100, 0, 156);
        c.send(2, job);
      },
      [&](test_client& c) {  // the response without the private key: its tag fails
        c.send(2, make_client_login(305, key.signature));
        c.receive(2);
        c.send(2, make_public_key_request(key, 0, 0));
        c.receive(2);
        c.send(2, make_login_response(answer_with(5)));
      },
      [&](test_client& c) {  // a second login after the challenge
        c.send(2, make_client_login(305, key.signature));
        c.receive(2);
        c.send(2, make_public_key_request(key, 0, 0));
        c.receive(2);
        c.send(2, make_client_login(305, key.signature));
      },
  };
  // clang-format on
  // All at once: each client gives up its connection on its own clock.
  std::vector<std::unique_ptr<test_client>> clients;
  for (auto& attack : attacks) {
    clients.push_back(std::make_unique<test_client>());
    ASSERT_TRUE(clients.back()->connect(w.port));
    attack(*clients.back());
  }
  for (size_t n = 0; n < clients.size(); n++)
    EXPECT_TRUE(clients[n]->confirm_ended(w, 20000)) << "attack " << n;
  EXPECT_FALSE(good.ended());
  // The server still serves: another user logs in.
  test_client late;
  ASSERT_TRUE(late.connect(w.port));
  ASSERT_TRUE(late.log_in(test_key(3), answer_with(9, u"Dan")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  EXPECT_EQ(count_rows(server_row::SIGNATURE2, "signature"), 2u)
      << "no record from the refused sessions";
  EXPECT_EQ(count_rows(server_row::SN, "sn"), 2u);
  EXPECT_TRUE(read_user(key.signature).empty());
}

}  // namespace

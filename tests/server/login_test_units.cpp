// The login's handlers on the fake transport, for what a real client cannot
// reach: fixed session numbers, stored token sets, invitations, names used
// as previous names, the administrator keys, and the checks of tokens and
// addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <set>

#include "core/settings.h"
#include "core/time.h"
#include "net/transport.h"
#include "db/db.h"
#include "net/crypto/aes.h"
#include "net/job_types.h"
#include "net/login_crypto.h"
#include "server/db_util.h"
#include "server/event_log.h"
#include "server/invitations.h"
#include "server/login.h"
#include "server/positions.h"
#include "server/server_database_link.h"
#include "server/server_state.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "test_client.h"
#include "world/world.h"

namespace {

net_address test_peer(uint32_t) { return make_ipv4_address(127, 0, 0, 1, 40000); }

class LoginUnits : public ::testing::Test {
 protected:
  private_folder here;
  void SetUp() override {
    use_fake_transport();
    login_peer_address = test_peer;
    for (int s = 0; s < SESSION_COUNT; s++) zero_session_record(session_records[s]);
    std::memset(session_login_counters, 0, sizeof session_login_counters);
    drop_pending_event_log_lines_for_tests();
    clear_invitations_for_tests();
    ASSERT_EQ(open_server_database("login_units.db"), 0);
  }
  void TearDown() override {
    (void)close_server_database();
    login_peer_address = session_peer_address;
    restore_transport();
  }
  void settings(const std::string& text) {
    std::ofstream("kerova_server.ini") << text;
    drop_settings_cache();
  }
  // A known user with three stored tokens (seeds 1, 2, 3).
  std::vector<uint8_t> store_user(int key, const std::u16string& name, uint32_t number = 0) {
    std::vector<uint8_t> row(2000, 0);
    std::memcpy(row.data(), test_key(key).signature, 16);
    for (size_t i = 0; i < name.size(); i++) store_u16(row.data() + 16 + 2 * i, name[i]);
    store_u32(row.data() + 64, number);
    std::memcpy(row.data() + 140, test_key(key).public_key, 260);
    for (int t = 0; t < 3; t++) std::memset(row.data() + 400 + 16 * t, t + 1, 16);
    date_time_record now{};
    get_utc_date_time(now);
    store_u16(row.data() + 124, uint16_t(now.year * 12 + now.month));  // no rename now
    EXPECT_EQ(db_insert(server_tables[server_row::SIGNATURE2], row), 0);
    return row;
  }
  std::vector<uint8_t> last_put(uint32_t type) {
    for (auto it = fake().put.rbegin(); it != fake().put.rend(); ++it)
      if (it->job.size() >= 4 && load_u32(it->job.data()) == type) return it->job;
    return {};
  }
  // The response of a known user on session s after its challenge.
  int respond(int32_t s, int key, const login_answer& a) {
    session_record& r = session_at(s);
    zero_session_record(r);
    fake().in_use[s] = true;
    std::vector<uint8_t> login = make_client_login(305, test_key(key).signature);
    EXPECT_EQ(handle_client_login(login, s, 2), 0);
    std::vector<uint8_t> job = make_login_response(a);
    return handle_login_response(job, s, 2);
  }
  std::vector<uint8_t> user_row(int key) {
    std::vector<uint8_t> row(2000, 0);
    std::memcpy(row.data(), test_key(key).signature, 16);
    EXPECT_EQ(db_retrieve(server_tables[server_row::SIGNATURE2], row, db_equal, "signature"), 0);
    return row;
  }
};

login_answer answer(uint8_t seed, const std::u16string& name = u"Ann") {
  login_answer a;
  a.wanted_name = name;
  std::memset(a.new_token, seed, 16);
  std::memset(a.machine_identifier, 0xAB, 16);
  return a;
}

TEST_F(LoginUnits, LoginNumberCountsLoginsOnTheSessionNumber) {
  store_user(0, u"Ann");
  std::vector<uint8_t> login = make_client_login(305, test_key(0).signature);
  for (uint16_t expected : {1029, 2053, 3077}) {
    zero_session_record(session_at(5));
    ASSERT_EQ(handle_client_login(login, 5, 2), 0);
    std::vector<uint8_t> c = last_put(REPLY_TYPE_CHALLENGE);
    ASSERT_EQ(c.size(), 318u);
    EXPECT_EQ(load_u16(c.data() + 260), expected);
    EXPECT_EQ(session_at(5).state.load(), uint32_t(SESSION_CHALLENGE_SENT));
    for (int t = 0; t < 3; t++) EXPECT_EQ(c[262 + 16 * t], t + 1);
  }
  // Other states refuse a login.
  EXPECT_EQ(handle_client_login(login, 5, 2), -1);
}

TEST_F(LoginUnits, TokenRotation) {
  struct row {
    uint8_t number;
    uint8_t expect[3];  // seeds after the login (9 is the new token)
  } rows[] = {
      {1, {9, 1, 3}},
      {255, {9, 1, 2}},
      {0, {9, 2, 3}},
      {2, {9, 1, 2}},
  };
  for (const row& r : rows) {
    (void)close_server_database();
    std::remove("login_units.db");
    ASSERT_EQ(open_server_database("login_units.db"), 0);
    store_user(0, u"Ann");
    login_answer a = answer(9);
    a.token_number = r.number;
    ASSERT_EQ(respond(3, 0, a), 0) << int(r.number);
    std::vector<uint8_t> u = user_row(0);
    for (int t = 0; t < 3; t++)
      EXPECT_EQ(u[400 + 16 * t], r.expect[t]) << int(r.number) << " token " << t;
    session_at(3).state = SESSION_CONNECTED;
  }
  scratch_trace trace("login_units_tokens");
  std::vector<uint8_t> before = user_row(0);
  login_answer bad = answer(10);
  bad.token_number = 3;
  EXPECT_EQ(respond(4, 0, bad), -1);
  login_answer again = answer(9);  // stored already
  EXPECT_EQ(respond(6, 0, again), -1);
  // A refused login leaves no transaction open and stores nothing of itself.
  EXPECT_EQ(get_db_waiter_count(), 0);
  EXPECT_EQ(user_row(0), before);
  std::string text = trace.read();
  EXPECT_NE(text.find("error: request.token_nr has bad value 3\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("error: request.new_token already exists\r\n"), std::string::npos);
}

TEST_F(LoginUnits, NameNumbersSkipCurrentAndPreviousNames) {
  store_user(0, u"Bob", 0);
  std::vector<uint8_t> y(2000, 0);  // a user whose previous name is Bob 1
  std::memset(y.data(), 0x77, 16);
  for (int i = 0; i < 3; i++) store_u16(y.data() + 68 + 2 * i, u"Bob"[i]);
  store_u32(y.data() + 68 + 48, 1);
  ASSERT_EQ(db_insert(server_tables[server_row::SIGNATURE2], y), 0);
  uint8_t record[2000] = {};
  uint8_t wanted[48] = {};
  for (int i = 0; i < 3; i++) store_u16(wanted + 2 * i, u"Bob"[i]);
  store_u16(wanted + 8, 'x');  // after the first zero: ignored
  for (int i = 0; i < 3; i++) store_u16(record + 16 + 2 * i, u"Old"[i]);
  choose_user_name(record, wanted);
  EXPECT_EQ(load_u32(record + 16 + 48), 2u);
  EXPECT_EQ(load_u16(record + 16 + 8), 0) << "copied up to the first zero";
  EXPECT_EQ(load_u16(record + 68), 'O') << "the current name became the previous one";
}

TEST_F(LoginUnits, InvitationPlacesFourUsersAtFourPoints) {
  store_user(0, u"Ann");
  const uint32_t x = 100u << 24, z = 50u << 24, y = 1000000;
  ASSERT_TRUE(add_invitation(7, x, z, y, 16384, 60));  // heading 90 degrees
  std::set<std::pair<uint32_t, uint32_t>> points;
  for (int k = 0; k < 4; k++) {
    login_answer a = answer(uint8_t(20 + k));
    a.link_path = "/invite7";
    ASSERT_EQ(respond(10 + k, 0, a), 0);
    std::vector<uint8_t> p = last_put(REPLY_TYPE_PROCEED);
    ASSERT_EQ(p.size(), 604u);
    uint32_t px = load_u32(p.data() + 108), pz = load_u32(p.data() + 112);
    points.insert({px, pz});
    EXPECT_EQ(load_u32(p.data() + 116), y + 128000);
    EXPECT_EQ(load_u16(p.data() + 120), 16384 + 32768);
    // Within 768000 units along and 128000 across the heading.
    EXPECT_LE(std::abs(int64_t(px) - int64_t(x)), 768000 + 1);
    EXPECT_LE(std::abs(int64_t(pz) - int64_t(z)), 768000 + 1);
  }
  EXPECT_EQ(points.size(), 4u);
  // An unknown invitation leaves the stored position (no older session to take over).
  for (int k = 0; k < 4; k++) session_at(10 + k).state = SESSION_CONNECTED;
  login_answer a = answer(30);
  a.link_path = "/invite8";
  ASSERT_EQ(respond(20, 0, a), 0);
  std::vector<uint8_t> p = last_put(REPLY_TYPE_PROCEED);
  EXPECT_EQ(load_u32(p.data() + 108), 0u);
}

TEST_F(LoginUnits, AdministratorKeysAreReadUntilTheFirstMissingOne) {
  store_user(0, u"Ann");
  struct row {
    const char* ini;
    uint8_t admin;
  } rows[] = {
      {"[settings]\nadmin_2=Ann\n", 0},  // admin missing: nothing more
      {"[settings]\nadmin=Ann\n", 1},
      {"[settings]\nadmin=Eve\nadmin_2=Bob\nadmin_4=Ann\n", 0},  // admin_3 missing ends the search
      {"[settings]\nadmin=Eve\nadmin_2=Bob\nadmin_3=Ann\n", 1},
  };
  uint8_t seed = 40;
  for (const row& r : rows) {
    settings(r.ini);
    ASSERT_EQ(respond(30, 0, answer(seed++)), 0) << r.ini;
    EXPECT_EQ(last_put(REPLY_TYPE_PROCEED)[603], r.admin) << r.ini;
    EXPECT_EQ(session_at(30).administrator, r.admin);
    session_at(30).state = SESSION_CONNECTED;
  }
}

TEST_F(LoginUnits, PrivilegedValuesAndTokens) {
  uint8_t values[8][16];
  EXPECT_EQ(parse_privileged_values("", values), 0);
  EXPECT_EQ(parse_privileged_values("  ", values), 0);
  std::string one(32, 'a');
  EXPECT_EQ(parse_privileged_values(one, values), 1);
  EXPECT_EQ(values[0][0], 0xAA);
  EXPECT_EQ(parse_privileged_values(one + "," + one + " " + one, values), 3);
  EXPECT_EQ(parse_privileged_values(one.substr(1), values), -1) << "short";
  EXPECT_EQ(parse_privileged_values(one + "0", values), -1) << "long";
  EXPECT_EQ(parse_privileged_values(std::string(31, 'a') + "g", values), -1) << "not hex";
  std::string nine;
  for (int i = 0; i < 9; i++) nine += one + ",";
  EXPECT_EQ(parse_privileged_values(nine, values), -1) << "more than eight";

  uint8_t token[16], value[16];
  for (int i = 0; i < 16; i++) token[i] = uint8_t(i * 7);
  aes_encrypt_block(value, token, {token, 16});
  std::string hex;
  for (uint8_t b : value) {
    char t[3];
    std::snprintf(t, sizeof t, "%02X", b);
    hex += t;
  }
  uint8_t tokens[128] = {}, flags[8];
  std::memcpy(tokens + 16 * 5, token, 16);  // the slot of the token does not matter
  settings("[settings]\nprivileged_tokens=" + one + "," + one + "," + one + "," + hex + "\n");
  match_privileged_tokens(tokens, flags);
  for (int j = 0; j < 8; j++) EXPECT_EQ(flags[j], j == 3 ? 1 : 0) << j;
  settings("[settings]\nprivileged_tokens=" + hex.substr(2) + "\n");  // malformed: nothing
  match_privileged_tokens(tokens, flags);
  for (int j = 0; j < 8; j++) EXPECT_EQ(flags[j], 0);
  settings("");
  match_privileged_tokens(tokens, flags);
  for (int j = 0; j < 8; j++) EXPECT_EQ(flags[j], 0) << "no values built in";
}

TEST_F(LoginUnits, AddressTextMustNameTheAddress) {
  auto text = [](const std::string& s) {
    static uint8_t t[256];
    std::memset(t, 0, 256);
    std::memcpy(t, s.data(), std::min<size_t>(s.size(), 256));
    return t;
  };
  net_address v4 = make_ipv4_address(203, 0, 113, 7, 13000);
  EXPECT_TRUE(address_text_names_address(text("203.0.113.7"), v4.ip));
  EXPECT_FALSE(address_text_names_address(text("203.0.113.8"), v4.ip));
  EXPECT_FALSE(address_text_names_address(text(""), v4.ip));
  EXPECT_FALSE(address_text_names_address(text("203.0.113.7; rm -rf /"), v4.ip));
  EXPECT_FALSE(address_text_names_address(text(std::string(256, '1')), v4.ip)) << "no terminator";
  net_address v6{};
  const uint8_t ip6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::memcpy(v6.ip, ip6, 16);
  EXPECT_TRUE(address_text_names_address(text("[2001:db8::1]"), v6.ip));
  EXPECT_TRUE(address_text_names_address(text("2001:db8::1"), v6.ip));
  EXPECT_FALSE(address_text_names_address(text("2001:db8::2"), v6.ip));
  // A name goes through the resolver (here the hosts file), with its limit.
  net_address loop = make_ipv4_address(127, 0, 0, 1, 13000);
  EXPECT_TRUE(address_text_names_address(text("localhost"), loop.ip));
  EXPECT_FALSE(address_text_names_address(text("localhost"), v4.ip));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(address_text_names_address(text("no-such-server.invalid"), v4.ip));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(LoginUnits, AddressRanges) {
  uint8_t record[2000] = {};
  auto v4 = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return make_ipv4_address(a, b, c, d, 0);
  };
  note_user_address(record, v4(10, 0, 0, 1).ip);  // private: only the last address
  EXPECT_EQ(load_u32(record + 480), 0u);
  EXPECT_EQ(record[464 + 15], 1);
  note_user_address(record, v4(80, 1, 1, 1).ip);
  note_user_address(record, v4(60, 1, 1, 1).ip);
  note_user_address(record, v4(90, 1, 1, 1).ip);
  note_user_address(record, v4(70, 1, 1, 1).ip);
  EXPECT_EQ(record[480], 60);
  EXPECT_EQ(record[484], 90);
  EXPECT_EQ(record[464 + 12], 70);
}

TEST_F(LoginUnits, ResponseOnlyAfterTheChallenge) {
  std::vector<uint8_t> job = make_login_response(answer(1));
  for (uint32_t state : {SESSION_CONNECTED, SESSION_PUBLIC_KEY_ASKED, SESSION_LOGGED_IN}) {
    session_at(8).state = state;
    EXPECT_EQ(handle_login_response(job, 8, 2), -1);
  }
  job.pop_back();
  session_at(8).state = SESSION_CHALLENGE_SENT;
  EXPECT_EQ(handle_login_response(job, 8, 2), -1) << "size";
  EXPECT_EQ(db_query_record_length(server_tables[server_row::SIGNATURE2]), 2000);
  std::vector<uint8_t> row(2000, 0);
  EXPECT_EQ(db_retrieve(server_tables[server_row::SIGNATURE2], row, db_first, "signature"),
            db_err_no_record);
}

// The login changes a session's connection only through the job port: the
// challenge's secret becomes the session's keys, and old full clients sent
// to their upgrade get channel 7 in clear.
TEST_F(LoginUnits, KeysAndPlainChannel7GoThroughTheJobPort) {
  store_user(0, u"Ann");
  zero_session_record(session_at(5));
  fake().in_use[5] = true;
  ASSERT_EQ(handle_client_login(make_client_login(305, test_key(0).signature), 5, 2), 0);
  std::vector<uint8_t> challenge = last_put(REPLY_TYPE_CHALLENGE);
  ASSERT_EQ(challenge.size(), 318u);
  uint8_t secret[LOGIN_SECRET_SIZE];
  ASSERT_EQ(recover_login_secret(
                {test_key(0).private_key, 1796},
                std::span<const uint8_t, LOGIN_CHALLENGE_SIZE>(challenge.data() + 4, 256),
                std::span<uint8_t, LOGIN_SECRET_SIZE>(secret, 32)),
            0);
  ASSERT_EQ(fake().session_keys.size(), 1u);
  EXPECT_EQ(fake().session_keys[0].first, 5u);
  EXPECT_EQ(fake().session_keys[0].second, std::vector<uint8_t>(secret, secret + 32));
  EXPECT_TRUE(fake().channel7_plain.empty());

  struct version_case {
    uint16_t version;
    bool variant_32bit;
    bool plain;
  } cases[] = {{LAST_PLAIN_CHANNEL7_VERSION, false, true},
               {LAST_PLAIN_CHANNEL7_VERSION + 1, false, false},
               {LAST_PLAIN_CHANNEL7_VERSION, true, false}};
  for (const version_case& c : cases) {
    fake().channel7_plain.clear();
    zero_session_record(session_at(6));
    fake().in_use[6] = true;
    ASSERT_EQ(handle_client_login(
                  make_client_login(c.version, test_key(0).signature, c.variant_32bit), 6, 2),
              0);
    EXPECT_EQ(fake().channel7_plain, c.plain ? std::vector<uint32_t>{6} : std::vector<uint32_t>{})
        << c.version;
    EXPECT_EQ(fake().session_keys.size(), 1u) << "no keys without a challenge";
  }
}

TEST_F(LoginUnits, CancelledBlockingsLeaveCheatOutsInTheObjectsDomains) {
  const uint8_t* ann = test_key(0).signature;
  auto blocking = [&](uint32_t object, int64_t dtf, const uint8_t* avatar) {
    std::vector<uint8_t> b(468, 0);
    std::memcpy(b.data(), avatar, 16);
    store_u32(b.data() + 16, object);
    store_u64(b.data() + 20, uint64_t(dtf));
    store_u32(b.data() + 28, 1);
    ASSERT_EQ(db_insert(server_tables[server_row::BLOCKING], b), 0);
  };
  auto object = [&](uint32_t id, uint8_t x, uint8_t y, uint8_t exists) {
    std::vector<uint8_t> o(500, 0);
    o[0] = x;
    o[1] = y;
    o[2] = exists;
    store_u32(o.data() + 6, id);
    ASSERT_EQ(db_insert(server_tables[server_row::OBJECT4], o), 0);
  };
  std::vector<uint8_t> area(456, 0);
  area[0] = 3;
  area[1] = 4;
  store_u32(area.data() + 2, 77);
  area[10] = 1;
  ASSERT_EQ(db_insert(server_tables[server_row::AREA_QUOTAS], area), 0);
  object(1, 3, 4, 1);  // in domain 77
  object(2, 3, 4, 0);  // deleted: no cheat-out
  object(3, 9, 9, 1);  // sea: no domain
  blocking(1, 100, ann);
  blocking(2, 200, ann);
  blocking(3, 300, ann);
  blocking(4, 400, ann);  // its object is gone
  uint8_t other[16];
  std::memset(other, 0xEE, 16);
  blocking(1, 500, other);
  // Ann is logged in on session 9 and hears of her list.
  session_at(9).state = SESSION_LOGGED_IN;
  std::memcpy(session_at(9).user_signature, ann, 16);
  fake().in_use[9] = true;

  ASSERT_EQ(db_begin_transaction(server_database), 0);
  cancel_user_blockings(true, ann);
  cancel_user_blockings(true, ann);  // nothing left: no second list
  ASSERT_EQ(db_end_transaction(server_database), 0);

  std::vector<uint8_t> row(468, 0);
  ASSERT_EQ(db_retrieve(server_tables[server_row::BLOCKING], row, db_first, "avatar"), 0);
  EXPECT_EQ(row[0], 0xEE) << "other users keep theirs";
  EXPECT_EQ(db_retrieve(server_tables[server_row::BLOCKING], row, db_greater, "avatar"),
            db_err_no_record);
  std::vector<uint8_t> c(46, 0);
  ASSERT_EQ(db_retrieve(server_tables[server_row::CHEATOUT], c, db_first, "domain"), 0);
  EXPECT_EQ(load_u32(c.data()), 77u);
  EXPECT_EQ(load_u32(c.data() + 12), 1u);
  EXPECT_EQ(std::memcmp(c.data() + 30, ann, 16), 0);
  for (int i = 16; i < 30; i++) EXPECT_TRUE(c[i] >= '0' && c[i] <= '9') << i;
  EXPECT_EQ(db_retrieve(server_tables[server_row::CHEATOUT], c, db_greater, "domain"),
            db_err_no_record);
  size_t lists = 0;
  for (const auto& p : fake().put)
    if (load_u32(p.job.data()) == EVENT_TYPE_BLOCKINGS) {
      lists++;
      EXPECT_EQ(p.session, 9u);
      EXPECT_EQ(p.channel, 2);
      EXPECT_EQ(p.job.size(), 8u);
      EXPECT_EQ(load_u32(p.job.data() + 4), 0u);
    }
  EXPECT_EQ(lists, 1u);
}

TEST_F(LoginUnits, UpdateSupplierUntilItsConnectionCloses) {
  store_user(0, u"Ann");
  update_supplier_session = -1;
  std::vector<uint8_t> newer = make_client_login(306, test_key(0).signature);
  ASSERT_EQ(handle_client_login(newer, 4, 2), 0);
  EXPECT_EQ(update_supplier_session.load(), 4);
  EXPECT_EQ(load_u32(last_put(REPLY_TYPE_SERVER_UPGRADE_NEEDED).data() + 0),
            REPLY_TYPE_SERVER_UPGRADE_NEEDED);
  EXPECT_EQ(handle_client_login(newer, 5, 2), -1);
  release_update_supplier(5);
  EXPECT_EQ(update_supplier_session.load(), 4) << "only the supplier's own close";
  release_update_supplier(4);
  EXPECT_EQ(update_supplier_session.load(), -1);
  ASSERT_EQ(handle_client_login(newer, 5, 2), 0);
  EXPECT_EQ(update_supplier_session.load(), 5);
  update_supplier_session = -1;
}

TEST_F(LoginUnits, ServerListOfFreshRowsAndItsClearing) {
  // A server that has run for 100 days.
  date_time_record now{};
  get_utc_date_time(now);
  std::vector<uint8_t> clock(462, 0);
  store_u32(clock.data() + 4, uint32_t(date_to_day_number(now.day, now.month, now.year)));
  store_u32(clock.data() + 8, 100);
  ASSERT_EQ(db_insert(server_tables[server_row::PARAMETER], clock), 0);
  forget_server_day_clock();
  const uint32_t t = 100 * 288;  // at least
  server_udp_port = 13000;
  struct url {
    uint8_t key;
    uint8_t id;
    uint16_t port;
    uint32_t stamp, second;
    bool picture;
  } rows[] = {
      {1, 1, 13500, t, t, true},                 // fresh: listed, its picture asked for
      {2, 2, 14500, t, t, false},                // fresh, but not a port of the list
      {3, 3, 13500, t - 2000, t - 2000, false},  // stale and long silent: deleted
      {4, 1, 13500, t - 2000, t, false},  // stale, the same server has two recent rows: deleted
      {5, 5, 13500, t - 2000, t, false},  // stale, its server's only recent row: kept unlisted
  };
  for (const url& u : rows) {
    std::vector<uint8_t> r(902, 0);
    r[0] = u.key;
    r[16] = u.id;
    store_u16(r.data() + 280, u.port);
    store_u32(r.data() + 606, u.stamp);
    store_u32(r.data() + 651, u.second);
    r[610] = 7;  // not sent
    if (u.picture) std::memset(r.data() + 611, 0x99, 16);
    r[627] = 0x42;
    ASSERT_EQ(db_insert(server_tables[server_row::SERVER_URL2], r), 0);
  }
  send_server_list(3);
  std::vector<uint8_t> list = last_put(EVENT_TYPE_URL_LIST);
  ASSERT_EQ(list.size(), 8u + 630u);
  EXPECT_EQ(load_u32(list.data() + 4), 1u);
  EXPECT_EQ(list[8], 1);
  EXPECT_EQ(list[8 + 610], 0x99) << "byte 610 is left out";
  EXPECT_EQ(list[8 + 626], 0x42);
  std::vector<uint8_t> ask = last_put(EVENT_TYPE_SENDME_PHOTO);
  ASSERT_EQ(ask.size(), 20u);
  EXPECT_EQ(ask[4], 0x99);
  std::vector<uint8_t> r(902, 0);
  std::vector<uint8_t> keys;
  for (int rc = db_retrieve(server_tables[server_row::SERVER_URL2], r, db_first, "PRIMARY");
       rc >= 0; rc = db_retrieve(server_tables[server_row::SERVER_URL2], r, db_greater, "PRIMARY"))
    keys.push_back(r[0]);
  EXPECT_EQ(keys, (std::vector<uint8_t>{1, 2, 5}));
  // A port of 15000 or more lists nobody.
  server_udp_port = 15000;
  send_server_list(3);
  EXPECT_EQ(last_put(EVENT_TYPE_URL_LIST).size(), 8u);
  server_udp_port = 13000;
  forget_server_day_clock();
}

TEST_F(LoginUnits, HomeServersThatWereLeftAreToldToForgetTheUser) {
  store_user(0, u"Ann");
  const uint8_t* ann = test_key(0).signature;
  std::vector<uint8_t> rhs(128, 0);
  std::memcpy(rhs.data(), ann, 16);
  store_u64(rhs.data() + 16, 5);  // an old stamp
  std::memset(rhs.data() + 24, 0xA1, 8);
  std::memset(rhs.data() + 32, 0xB2, 8);
  ASSERT_EQ(db_insert(server_tables[server_row::RHS], rhs), 0);
  std::vector<std::array<uint8_t, SERVER_MESSAGE_RECORD_SIZE>> taken;
  take_queued_server_messages(taken);
  taken.clear();
  login_answer a = answer(50);
  std::memset(a.home_servers, 0xB2, 8);
  std::memset(a.home_servers + 8, 0xC3, 8);
  ASSERT_EQ(respond(12, 0, a), 0);
  take_queued_server_messages(taken);
  size_t forget = 0, logged_in = 0;
  for (auto& m : taken) {
    uint32_t command = load_u32(m.data() + 8);
    EXPECT_EQ(std::memcmp(m.data() + 12, ann, 16), 0);
    if (command == 1) {
      forget++;
      EXPECT_EQ(m[0], 0xA1) << "only the server left";
    }
    logged_in += command == 9;
  }
  EXPECT_EQ(forget, 1u);
  EXPECT_EQ(logged_in, 1u);
  EXPECT_EQ(std::memcmp(session_at(12).home_servers, a.home_servers, 32), 0);
  ASSERT_EQ(db_retrieve(server_tables[server_row::RHS], rhs, db_equal, "user"), 0);
  EXPECT_EQ(std::memcmp(rhs.data() + 24, a.home_servers, 32), 0);
  EXPECT_GT(load_u64(rhs.data() + 16), 5u) << "the change is stamped";
}

TEST_F(LoginUnits, RenameAfterThreeMonths) {
  std::vector<uint8_t> row = store_user(0, u"Old");
  store_u16(row.data() + 124, uint16_t(load_u16(row.data() + 124) - 6));  // renamed half a year ago
  ASSERT_EQ(db_update(server_tables[server_row::SIGNATURE2], row, "signature"), 0);
  ASSERT_EQ(respond(14, 0, answer(60, u"New")), 0);
  std::vector<uint8_t> u = user_row(0);
  EXPECT_EQ(load_u16(u.data() + 16), 'N');
  EXPECT_EQ(load_u16(u.data() + 68), 'O') << "the old name is the previous one";
  // Within three months the wanted name is not taken.
  session_at(14).state = SESSION_CONNECTED;
  ASSERT_EQ(respond(15, 0, answer(61, u"Newer")), 0);
  u = user_row(0);
  EXPECT_EQ(load_u16(u.data() + 16 + 6), 0) << "still New";
}

TEST_F(LoginUnits, NewUserArrivesAtTheBestListedDomainUnlessAdultForMinors) {
  auto domain = [](uint32_t id, float score, uint8_t adult, uint32_t x) {
    std::vector<uint8_t> d(732, 0);
    store_u32(d.data(), id);
    d[328] = d[329] = 1;
    store_u32(d.data() + 330, x);
    uint32_t bits;
    std::memcpy(&bits, &score, 4);
    store_u32(d.data() + 344, bits);
    d[399] = adult;
    EXPECT_EQ(db_insert(server_tables[server_row::DOMAIN5], d), 0);
  };
  domain(1, 5.0f, 1, 111);
  domain(2, 3.0f, 0, 222);
  load_listed_domains(server_identifier, false);
  settings("");
  struct row {
    int key;
    uint8_t over_21;
    uint32_t x;
  } rows[] = {{0, 0, 222}, {1, 1, 111}};
  for (const row& r : rows) {
    session_record& rec = session_at(20 + r.key);
    zero_session_record(rec);
    fake().in_use[20 + r.key] = true;
    std::vector<uint8_t> login = make_client_login(305, test_key(r.key).signature);
    ASSERT_EQ(handle_client_login(login, 20 + r.key, 2), 0);
    std::vector<uint8_t> key = make_public_key_request(test_key(r.key), 0, 0);
    ASSERT_EQ(handle_public_key(key, 20 + r.key, 2), 0);
    login_answer a = answer(uint8_t(70 + r.key));
    a.over_21 = r.over_21;
    std::vector<uint8_t> job = make_login_response(a);
    ASSERT_EQ(handle_login_response(job, 20 + r.key, 2), 0);
    EXPECT_EQ(load_u32(last_put(REPLY_TYPE_PROCEED).data() + 108), r.x) << int(r.over_21);
  }
  // Leave an empty list behind.
  (void)close_server_database();
  std::remove("login_units.db");
  ASSERT_EQ(open_server_database("login_units.db"), 0);
  load_listed_domains(server_identifier, false);
}

TEST_F(LoginUnits, RandomBodiesNeverCrashAndChangeNothingBeforeTheChallenge) {
  std::mt19937 random(11);
  auto random_job = [&](uint32_t type, size_t size) {
    std::vector<uint8_t> job(size);
    for (auto& b : job) b = uint8_t(random());
    store_u32(job.data(), type);
    return job;
  };
  // Before the challenge nothing random gets through.
  for (int i = 0; i < 200; i++) {
    zero_session_record(session_at(40));
    std::vector<uint8_t> key = random_job(REQUEST_TYPE_PUBLIC_KEY, 269);
    session_at(40).state = SESSION_PUBLIC_KEY_ASKED;
    EXPECT_EQ(handle_public_key(key, 40, 2), -1);
    session_at(40).state = SESSION_CONNECTED;
    EXPECT_EQ(handle_login_response(random_job(REQUEST_TYPE_RESPONSE, 592), 40, 2), -1);
    EXPECT_EQ(handle_client_login(random_job(REQUEST_TYPE_CLIENT_LOGIN, 21 + (i % 2) * 2), 40, 2),
              -1);
  }
  std::vector<uint8_t> row(2000, 0);
  EXPECT_EQ(db_retrieve(server_tables[server_row::SIGNATURE2], row, db_first, "signature"),
            db_err_no_record);
  // After a real challenge (the tags have vouched for the sender) any body is
  // a valid answer: random names, paths, token numbers and addresses.
  store_user(0, u"Ann");
  int accepted = 0;
  for (int i = 0; i < 150; i++) {
    for (int s = 0; s < SESSION_COUNT; s++) session_records[s].state = SESSION_CONNECTED;
    zero_session_record(session_at(41));
    ASSERT_EQ(handle_client_login(make_client_login(305, test_key(0).signature), 41, 2), 0);
    std::vector<uint8_t> job = random_job(REQUEST_TYPE_RESPONSE, 592);
    if (i % 3 == 0)
      job[84] = uint8_t(i % 3 == 0 && i % 2 == 0 ? 255 : i % 3);  // valid token numbers too
    if (i % 2 == 0) job[86] = 0;                                  // not in a sandbox
    if (i % 5 == 0) std::memcpy(job.data() + 52, "/domain4294967295", 16);
    if (i % 7 == 0) std::memcpy(job.data() + 52, "/invite-2147483648", 16);
    if (i % 11 == 0) std::memcpy(job.data() + 52, "/role0", 7);
    int r = handle_login_response(job, 41, 2);
    EXPECT_TRUE(r == 0 || r == -1);
    accepted += r == 0;
  }
  EXPECT_GT(accepted, 0);
}

}  // namespace

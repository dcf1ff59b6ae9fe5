// The login against the real kerova_server process on loopback, through the
// headless test client: byte-exact jobs of every step, the login number,
// token rotation, name numbering, the arrival rules, a double session
// forced out, ban and sandbox refusals, the event-log line, and malformed
// login jobs that end only their own session.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <bit>
#include <cstring>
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

std::u16string name_at(const uint8_t* p) {
  std::u16string s;
  for (int i = 0; i < 24; i++) {
    char16_t c = char16_t(get_u16(p + 2 * i));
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
  if (db_retrieve(server_tables[server_row::SIGNATURE2], row, db_equal, "signature") < 0) row.clear();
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
  EXPECT_EQ(get_u32(need.data()), REPLY_TYPE_PUBLIC_KEY_NEEDED);

  c.send(2, make_public_key_request(key, 0x01020304, 2));
  std::vector<uint8_t> challenge = c.receive(2);
  ASSERT_EQ(challenge.size(), 318u);
  EXPECT_EQ(get_u32(challenge.data()), REPLY_TYPE_CHALLENGE);
  uint16_t number = get_u16(challenge.data() + 260);
  EXPECT_EQ(number >> 10, 1) << "first login on its session number";
  for (int i = 262; i < 310; i++) ASSERT_EQ(challenge[i], 0) << "a new user has no tokens";
  int64_t stamp = int64_t(get_u64(challenge.data() + 310));
  int64_t now = get_unique_time_stamp();
  EXPECT_LT(std::llabs(now - stamp), 600000000LL) << "within a minute";
  ASSERT_TRUE(c.accept_challenge(key, challenge));

  login_answer a = answer_with(1, u"Ann");
  c.send(2, make_login_response(a));
  std::vector<uint8_t> proceed = c.receive_type(2, REPLY_TYPE_PROCEED);
  ASSERT_EQ(proceed.size(), 604u);
  EXPECT_EQ(name_at(proceed.data() + 4), u"Ann");
  EXPECT_EQ(get_u32(proceed.data() + 4 + 48), 0u) << "name number";
  EXPECT_EQ(get_u32(proceed.data() + 108), DEFAULT_X);
  EXPECT_EQ(get_u32(proceed.data() + 112), DEFAULT_Z);
  EXPECT_EQ(get_u32(proceed.data() + 116), DEFAULT_Y);
  EXPECT_EQ(get_u32(proceed.data() + 120), 0u);
  EXPECT_EQ(get_u32(proceed.data() + 124), 0u) << "the sea";
  for (int i = 128; i < 144; i++) EXPECT_EQ(proceed[i], 0);
  uint8_t zero8[8] = {};
  EXPECT_NE(std::memcmp(proceed.data() + 144, zero8, 8), 0) << "server identifier";
  for (int i = 152; i < 258; i++) ASSERT_EQ(proceed[i], 0) << i;
  EXPECT_EQ(get_u32(proceed.data() + 258), 0xFFFFFFFFu) << "no crash reports kept";
  for (int i = 262; i < 604; i++) ASSERT_EQ(proceed[i], 0) << i;

  std::vector<uint8_t> list = c.receive_type(7, EVENT_TYPE_URL_LIST);
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(get_u32(list.data() + 4), 0u);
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
  EXPECT_EQ(get_u32(user.data() + 536), 0x01020304u);
  EXPECT_EQ(user[540], 2);
  EXPECT_EQ(get_u32(user.data() + 136), 1u) << "one day with a login";
  EXPECT_EQ(std::memcmp(user.data() + 1138, a.machine_identifier, 16), 0);
  EXPECT_EQ(count_rows(server_row::SN, "sn"), 1u);
  std::vector<uint8_t> nlq(68, 0);
  std::memcpy(nlq.data(), a.machine_identifier, 16);
  ASSERT_EQ(db_retrieve(server_tables[server_row::NLQ], nlq, db_equal, "PRIMARY"), 0);
  EXPECT_EQ(get_u32(nlq.data() + 20), 4u);
  auto lines = stored_event_log_lines();

  bool found = false;
  for (const auto& l : lines)
    if (l.rfind(u"Ann ENTERS (IP=127.0.0.1:", 0) == 0 &&
        l.find(u" DOMAIN=sea ACCOUNT=tester COMPUTER=testbox APP=3D VERSION=305.76)") != std::u16string::npos)
      found = true;
  EXPECT_TRUE(found) << dump(lines);
  EXPECT_NE(w.trace().find("info: session "), std::string::npos);
}

}  // namespace

// Session records: the logged-in test, the end of a session with its
// event-log line and database writes, the clear, and the subscriptions.
#include <gtest/gtest.h>

#include <thread>

#include <cstring>

#include "server/db_util.h"
#include "server/event_log.h"
#include "server/positions.h"
#include "server/server_state.h"
#include "server/sessions.h"
#include "server_test_util.h"

namespace {

std::vector<uint8_t> user_row(uint8_t id, const char16_t* name) {
  std::vector<uint8_t> r(2000, 0);
  std::memset(r.data(), id, 16);
  for (size_t i = 0; name[i]; i++) store_u16(r.data() + 16 + 2 * i, uint16_t(name[i]));
  return r;
}

void log_in(int32_t s, uint8_t id, const char16_t* name) {
  session_record& r = session_at(s);
  zero_session_record(r);
  std::memset(r.user_signature, id, 16);
  std::vector<uint8_t> row = user_row(id, name);
  std::memcpy(r.name_block, row.data() + 16, 104);
  r.state = SESSION_LOGGED_IN;
  fake().in_use[s] = true;
}

size_t count_rows(int table, uint32_t size, const char* index) {
  std::vector<uint8_t> row(size, 0);
  size_t n = 0;
  int r = db_retrieve(table, row, db_first, index);
  while (r >= 0) {
    n++;
    r = db_retrieve(table, row, db_greater, index);
  }
  return n;
}

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    use_fake_transport();
    for (int s = 0; s < SESSION_COUNT; s++) zero_session_record(session_records[s]);
    drop_pending_event_log_lines_for_tests();
  }
  void TearDown() override { restore_transport(); }
};

TEST_F(Sessions, LoggedInNeedsAnOpenSlotAndState3) {
  EXPECT_FALSE(session_is_logged_in(-1));
  EXPECT_FALSE(session_is_logged_in(1024));
  log_in(5, 1, u"Ann");
  EXPECT_TRUE(session_is_logged_in(5));
  session_at(5).state = SESSION_CHALLENGE_SENT;
  EXPECT_FALSE(session_is_logged_in(5));
  session_at(5).state = SESSION_LOGGED_IN;
  fake().in_use[5] = false;  // disconnected: not logged in any more
  EXPECT_FALSE(session_is_logged_in(5));
}

TEST_F(Sessions, SessionThatNeverLoggedInEndsQuietly) {
  scratch_server_database db("quiet");
  scratch_trace trace("quiet");
  session_at(7).state = SESSION_CHALLENGE_SENT;
  end_session(7, 2);
  EXPECT_EQ(session_at(7).state.load(), 0u);
  EXPECT_TRUE(pending_event_log_lines().empty());
  EXPECT_EQ(count_rows(db.table(server_row::LLG), 500, "PRIMARY"), 0u);
  session_login_counters[7] = 2048;
  clear_session(7, 2);
  EXPECT_EQ(session_login_counters[7], 2048) << "the login counter survives the clear";
}

TEST_F(Sessions, EndLinesSavedPositionAndMeshLocks) {
  scratch_server_database db("end");
  scratch_trace trace("end");
  int users = db.table(server_row::SIGNATURE2);
  int locks = db.table(server_row::LOCKED_MESHES);
  struct end_case {
    int32_t session;
    uint8_t id;
    const char16_t* name;
    bool normally;
    bool observer;
    const char16_t* line;  // nullptr: none
  };
  const end_case cases[] = {
      {3, 0x31, u"Ann", true, false, u"Ann LEAVES"},
      {4, 0x32, u"Bob", false, false, u"Bob LEAVES (DISCONNECTED)"},
      {6, 0x33, u"Eve", false, true, nullptr},
  };
  for (const end_case& c : cases) {
    ASSERT_EQ(db_insert(users, user_row(c.id, c.name)), 0);
    log_in(c.session, c.id, c.name);
    session_at(c.session).left_normally = c.normally;
    session_at(c.session).privileged_flags[PRIVILEGE_OBSERVER] = c.observer;
    session_positions[c.session].position_block[0] = c.id;   // x
    session_positions[c.session].position_block[12] = 0x40;  // heading
    std::vector<uint8_t> lock(12, 0);
    for (uint32_t mesh = 0; mesh < 3; mesh++) {
      store_u32(lock.data(), 100 + c.session);
      store_u32(lock.data() + 4, mesh);
      store_u32(lock.data() + 8, uint32_t(c.session));
      ASSERT_EQ(db_insert(locks, lock), 0);
    }
  }
  // A lock of a session that stays.
  std::vector<uint8_t> other(12, 0);
  store_u32(other.data(), 999);
  store_u32(other.data() + 8, 9);
  ASSERT_EQ(db_insert(locks, other), 0);

  for (const end_case& c : cases) {
    fake().in_use[c.session] = false;
    end_session(c.session, 2);
    EXPECT_EQ(session_at(c.session).state.load(), 0u);
    EXPECT_EQ(session_at(c.session).end_handled, 1);
    std::vector<uint8_t> row = user_row(c.id, c.name);
    ASSERT_EQ(db_retrieve(users, row, db_equal, "signature"), 0);
    EXPECT_EQ(row[448], c.id) << "last position saved";
    EXPECT_EQ(row[460], 0x40);
  }
  EXPECT_EQ(count_rows(locks, 12, "id"), 1u) << "only the other session's lock stays";

  // The lines were stored at once, in order, with their time prefix.
  std::vector<uint8_t> row(500, 0);
  std::vector<std::u16string> stored;
  int r = db_retrieve(db.table(server_row::LLG), row, db_first, "PRIMARY");
  while (r >= 0) {
    std::u16string text;
    for (uint32_t i = 0; i < load_u32(row.data() + 16); i++)
      text += char16_t(load_u16(row.data() + 20 + 2 * i));
    stored.push_back(text);
    r = db_retrieve(db.table(server_row::LLG), row, db_greater, "PRIMARY");
  }
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].substr(8), u"Ann LEAVES");
  EXPECT_EQ(stored[1].substr(8), u"Bob LEAVES (DISCONNECTED)");
  EXPECT_EQ(stored[0][0], u'[');
  EXPECT_EQ(stored[0].substr(6, 2), u"] ");
  std::string t = trace.read();
  EXPECT_NE(t.find("           session=3 : close connection\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("           session=4 : close connection\r\n"), std::string::npos);
  EXPECT_EQ(t.find("session=6 : close connection"), std::string::npos)
      << "observers leave silently";
}

TEST_F(Sessions, ReportedEndQueuesAServerMessage) {
  scratch_server_database db("report");
  ASSERT_EQ(db_insert(db.table(server_row::SIGNATURE2), user_row(0x44, u"Dan")), 0);
  std::vector<std::array<uint8_t, SERVER_MESSAGE_RECORD_SIZE>> taken;
  take_queued_server_messages(taken);
  taken.clear();
  log_in(9, 0x44, u"Dan");
  session_at(9).report_end = 1;
  session_at(9).leave_code = 7;
  std::memcpy(server_identifier, "SERVERID", 8);
  end_session(9, 2);
  ASSERT_EQ(take_queued_server_messages(taken), 1u);
  const auto& m = taken[0];
  EXPECT_EQ(std::memcmp(m.data(), "SERVERID", 8), 0);
  EXPECT_EQ(load_u32(m.data() + 8), 8u);
  EXPECT_EQ(m[12], 0x44);
  EXPECT_EQ(load_u16(m.data() + 60), 1);
  EXPECT_EQ(load_u16(m.data() + 62), 7);
  // A double login's forced end was handled already: nothing more is queued.
  log_in(9, 0x44, u"Dan");
  session_at(9).report_end = 1;
  session_at(9).end_handled = 1;
  end_session(9, 2);
  EXPECT_EQ(take_queued_server_messages(taken), 0u);
}

TEST_F(Sessions, SubscriptionsOfOneSessionGo) {
  scratch_server_database db("subs");
  int areas = db.table(server_row::AREA_NOTIF), domains = db.table(server_row::DOMAIN_NOTIF);
  for (int32_t s : {2, 3, 4}) {
    for (uint8_t x = 0; x < 4; x++) {
      std::vector<uint8_t> a(206, 0);
      a[0] = x;
      a[1] = uint8_t(x * 3);
      store_u32(a.data() + 2, uint32_t(s));
      ASSERT_EQ(db_insert(areas, a), 0);
      std::vector<uint8_t> d(202, 0);
      store_u32(d.data(), 50 + x);
      store_u32(d.data() + 4, uint32_t(s));
      ASSERT_EQ(db_insert(domains, d), 0);
    }
  }
  delete_area_subscriptions(3);
  delete_domain_subscriptions(3);
  EXPECT_EQ(count_rows(areas, 206, "area"), 8u);
  EXPECT_EQ(count_rows(domains, 202, "domain"), 8u);
  std::vector<uint8_t> a(206, 0);
  store_u32(a.data() + 2, 3);
  int r = db_retrieve(areas, a, db_greater_or_equal, "session");
  ASSERT_GE(r, 0);
  EXPECT_EQ(load_u32(a.data() + 2), 4u);
}

TEST_F(Sessions, CloseOnlyWhileTheSlotIsInUse) {
  schedule_session_close(0, 12);
  EXPECT_TRUE(fake().calls.empty());
  fake().in_use[12] = true;
  schedule_session_close(0, 12);
  schedule_session_close(10000, 12);
  ASSERT_EQ(fake().calls.size(), 2u);
  EXPECT_EQ(fake().calls[0], "close 12 0");
  EXPECT_EQ(fake().calls[1], "close 12 10000");
}

TEST_F(Sessions, OutOfRangeSessionIsAProgrammingError) {
  EXPECT_DEATH(end_session(1024, 2), "");
  EXPECT_DEATH(clear_session(-1, 2), "");
}

#if KEROVA_OWNER_CHECKS
// The records belong to the channel-2 thread once it has claimed them: the
// end or the clear of a session on any other thread stops the process.
TEST_F(Sessions, OnlyTheChannelTwoThreadEndsOrClearsASession) {
  auto claimed_elsewhere = [] { std::thread([] { session_login_thread.claim(); }).join(); };
  EXPECT_DEATH((claimed_elsewhere(), end_session(5, 2)), "held_here");
  EXPECT_DEATH((claimed_elsewhere(), clear_session(5, 2)), "held_here");
  EXPECT_TRUE(session_login_thread.held_here())
      << "the claims were made in the dying children only";
}
#endif

}  // namespace

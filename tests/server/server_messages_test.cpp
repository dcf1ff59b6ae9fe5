// Messages between servers over a real server database: delivery to this
// server itself, the receive handler's repeat filter and refusals, and the
// application protocol's registrations, partners, questions and withdrawals.
#include <array>

#include "community_fixture.h"
#include "db/transaction_guard.h"
#include "server/server_messages.h"
#include "server/server_state.h"
#include "server/server_steps.h"
#include "tables/appfo_table.h"
#include "tables/appif_table.h"
#include "tables/rhs_table.h"
#include "tables/server_url2_table.h"

namespace {

const uint8_t SELF[8] = {0xA1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t PEER[8] = {0xB2, 2, 3, 4, 5, 6, 7, 8};
constexpr int32_t PEER_SESSION = 900;  // a connection that never logs in

std::array<uint8_t, 16> user_of(uint8_t b) {
  std::array<uint8_t, 16> u{};
  u[0] = b;
  u[15] = 0x77;
  return u;
}
std::array<uint8_t, 32> app_name(const char* s) {
  std::array<uint8_t, 32> a{};
  std::memcpy(a.data(), s, std::strlen(s));
  return a;
}

// ::ffff:127.0.0.last, the form the transport gives IPv4 peers.
net_address loopback_peer(uint8_t last) {
  net_address a{};
  a.ip[10] = 0xFF;
  a.ip[11] = 0xFF;
  a.ip[12] = 127;
  a.ip[15] = last;
  a.port = 40000;
  return a;
}

class ServerMessages : public Community {
 protected:
  uint8_t saved_id[8];
  void SetUp() override {
    Community::SetUp();
    std::memcpy(saved_id, server_identifier, 8);
    std::memcpy(server_identifier, SELF, 8);
    reset_app_table();
    fake().peer_of[PEER_SESSION] = loopback_peer(1);
    std::vector<std::array<uint8_t, SERVER_MESSAGE_RECORD_SIZE>> old;
    take_queued_server_messages(old);
  }
  void TearDown() override {
    reset_app_table();
    std::memcpy(server_identifier, saved_id, 8);
    Community::TearDown();
  }
  void add_server(const uint8_t id[8], uint16_t port) {
    std::vector<uint8_t> row(server_url2_table::row_size, 0);
    row[0] = id[0];
    row[1] = uint8_t(port);
    std::memcpy(row.data() + server_url2_table::id, id, 8);
    std::memcpy(row.data() + server_url2_table::host, "127.0.0.1", 9);
    server_url2_table::set_port(row.data(), port);
    insert(server_row::SERVER_URL2, row);
  }
  std::vector<uint8_t> server_record(const uint8_t id[8]) {
    std::vector<uint8_t> row(server_url2_table::row_size, 0);
    std::memcpy(row.data() + server_url2_table::id, id, 8);
    EXPECT_GE(db_begin_transaction(server_database), 0);
    EXPECT_GE(db_retrieve(server_tables[server_row::SERVER_URL2], row, db_greater_or_equal, "ID"),
              0);
    EXPECT_GE(db_end_transaction(server_database), 0);
    return row;
  }
  // Within one transaction, as the world tick and the handler run them.
  template <class F>
  void in_transaction(F f) {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    f();
    ASSERT_EQ(t.commit(), 0);
  }
  void app(const uint8_t sender[8], uint32_t command, const std::array<uint8_t, 16>& user,
           const std::array<uint8_t, 32>& name, std::vector<uint8_t> payload) {
    in_transaction([&] {
      treat_app_message(sender, command, user.data(), name.data(), uint32_t(payload.size() / 2),
                        payload.data());
    });
  }
  std::vector<uint8_t> registration(uint32_t object, uint32_t status,
                                    std::vector<std::array<uint8_t, 16>> list) {
    std::vector<uint8_t> p(328, 0);
    store_u32(p.data(), object);
    store_u32(p.data() + 4, status);
    for (size_t i = 0; i < list.size(); i++) std::memcpy(p.data() + 8 + 16 * i, list[i].data(), 16);
    return p;
  }
  bool appif(const std::array<uint8_t, 16>& user, const std::array<uint8_t, 32>& name,
             std::vector<uint8_t>& row) {
    row.assign(appif_table::row_size, 0);
    std::memcpy(row.data(), user.data(), 16);
    std::memcpy(row.data() + 16, name.data(), 32);
    return read(server_row::APPIF, row, "user");
  }
  bool appfo(const std::array<uint8_t, 16>& user, const std::array<uint8_t, 16>& par,
             const std::array<uint8_t, 32>& name, std::vector<uint8_t>& row) {
    row.assign(appfo_table::row_size, 0);
    std::memcpy(row.data(), user.data(), 16);
    std::memcpy(row.data() + 16, par.data(), 16);
    std::memcpy(row.data() + 32, name.data(), 32);
    return read(server_row::APPFO, row, "user");
  }
  std::vector<uint8_t> message_job(uint32_t sequence, const uint8_t sender[8],
                                   const uint8_t target[8], uint32_t command,
                                   const std::array<uint8_t, 16>& user,
                                   const std::array<uint8_t, 32>& name,
                                   const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> j(82 + payload.size(), 0);
    store_u32(j.data(), REQUEST_TYPE_INTERKEROVA_MESSAGE);
    store_u32(j.data() + 4, sequence);
    std::memcpy(j.data() + 8, sender, 8);
    std::memcpy(j.data() + 20, user.data(), 16);
    std::memcpy(j.data() + 36, target, 8);
    store_u32(j.data() + 44, command);
    std::memcpy(j.data() + 48, name.data(), 32);
    store_u16(j.data() + 80, uint16_t(payload.size() / 2));
    std::copy(payload.begin(), payload.end(), j.begin() + 82);
    return j;
  }
};

TEST_F(ServerMessages, LoginMessagesToThisServerAreDeliveredAtOnceAndEndTheGrace) {
  scratch_trace trace("server_messages_login");
  const auto u = user_of(1);
  const auto none = app_name("");
  // The user followed a link: a grace entry; its next login (command 9) ends it.
  app(SELF, APP_SESSION_ENDED, u, none, {1, 0});
  ASSERT_EQ(app_table_count, 1);
  EXPECT_EQ(app_table[0].kind, uint32_t(APP_ENTRY_GRACE));
  std::array<uint8_t, SERVER_MESSAGE_RECORD_SIZE> m{};
  std::memcpy(m.data(), SELF, 8);
  store_u32(m.data() + 8, APP_LOGGED_IN);
  std::memcpy(m.data() + 12, u.data(), 16);
  queue_server_message(m);
  in_transaction([] { post_queued_server_messages(); });
  EXPECT_EQ(app_table_count, 0);
  EXPECT_EQ(trace.read().find("not sent"), std::string::npos);
  EXPECT_TRUE(fake().opened.empty());
}

TEST_F(ServerMessages, RegistrationListsPartnersAndAcceptanceComesBack) {
  const auto a = user_of(1), b = user_of(2), c = user_of(3);
  const auto game = app_name("chess");
  // a lists b and c; both live here (no RHS row), so command 5 arrives at once.
  app(SELF, APP_REGISTER, a, game, registration(77, 2, {b, c}));
  std::vector<uint8_t> row;
  ASSERT_TRUE(appif(a, game, row));
  EXPECT_EQ(load_u32(row.data() + 64), 77u);
  EXPECT_EQ(std::memcmp(row.data() + 56, SELF, 8), 0);
  ASSERT_TRUE(appfo(b, a, game, row));
  EXPECT_EQ(row[84], 0);  // b has no registration: accepts nobody
  EXPECT_EQ(load_u32(row.data() + 80), 77u);
  ASSERT_TRUE(appfo(c, a, game, row));
  EXPECT_EQ(app_table_count, 0);
  // b registers accepting everyone: its APPFO row for a flips, command 6
  // reaches this server (where a's script runs) as an acceptance entry.
  app(SELF, APP_REGISTER, b, game, registration(88, 1, {}));
  ASSERT_TRUE(appfo(b, a, game, row));
  EXPECT_EQ(row[84], 1);
  ASSERT_EQ(app_table_count, 1);
  EXPECT_EQ(app_table[0].kind, uint32_t(APP_ENTRY_ACCEPTANCE));
  EXPECT_EQ(app_table[0].object_id, 77u);
  EXPECT_EQ(std::memcmp(app_table[0].user, b.data(), 16), 0);
  EXPECT_EQ(std::memcmp(app_table[0].partner, a.data(), 16), 0);
  EXPECT_EQ(app_table[0].accepted, 1);
  // a drops c: c's row is emptied, and the age limit at the end of the
  // registration takes it; b's stays.
  app(SELF, APP_REGISTER, a, game, registration(77, 2, {b}));
  EXPECT_FALSE(appfo(c, a, game, row));
  EXPECT_TRUE(appfo(b, a, game, row));
  // Withdrawal from another server leaves a's registration; from ours removes
  // it and b forgets a (command 7).
  app(PEER, APP_WITHDRAWAL, a, app_name(""), {});
  EXPECT_TRUE(appif(a, game, row));
  app(SELF, APP_WITHDRAWAL, a, app_name(""), {});
  EXPECT_FALSE(appif(a, game, row));
  EXPECT_FALSE(appfo(b, a, game, row));
  // Command 1 forgets everything of b.
  app(SELF, APP_FORGET_USER, b, app_name(""), {});
  EXPECT_FALSE(appif(b, game, row));
}

TEST_F(ServerMessages, WrongLengthsAndUnknownCommandsDoNothing) {
  const auto a = user_of(1);
  const auto game = app_name("chess");
  std::vector<uint8_t> p = registration(5, 1, {});
  p.resize(326);
  app(SELF, APP_REGISTER, a, game, p);
  app(SELF, 11, a, game, {});
  app(SELF, 0, a, game, {});
  std::vector<uint8_t> row;
  EXPECT_FALSE(appif(a, game, row));
  EXPECT_EQ(count_rows(server_row::APPIF, "user"), 0u);
}

TEST_F(ServerMessages, QuestionsAreAnsweredOverAConnectionToTheSenderNumberedInOrder) {
  add_server(PEER, 13001);
  fake().open_result = PEER_SESSION;
  fake().in_use[PEER_SESSION] = true;
  const auto a = user_of(1);
  const auto game = app_name("chess");
  app(SELF, APP_REGISTER, a, game, registration(42, 1, {}));
  std::vector<uint8_t> q(4);
  store_u32(q.data(), 9);
  app(PEER, APP_QUESTION, a, game, q);
  store_u32(q.data(), 10);
  app(PEER, APP_QUESTION, a, game, q);
  ASSERT_EQ(fake().opened.size(), 1u);  // the open connection is reused
  EXPECT_EQ(fake().opened[0].port, 13001);
  EXPECT_EQ(fake().opened[0].ip[15], 1);
  EXPECT_EQ(fake().opened[0].ip[12], 127);
  auto sent = jobs_to(PEER_SESSION, REQUEST_TYPE_INTERKEROVA_MESSAGE);
  ASSERT_EQ(sent.size(), 2u);
  for (uint32_t i = 0; i < 2; i++) {
    const auto& j = sent[i];
    ASSERT_EQ(j.size(), 82u + 24u);
    EXPECT_EQ(load_u32(j.data() + 4), i + 1);  // sequence
    EXPECT_EQ(std::memcmp(j.data() + 8, SELF, 8), 0);
    EXPECT_EQ(load_u32(j.data() + 16), 0u);
    EXPECT_EQ(std::memcmp(j.data() + 36, PEER, 8), 0);
    EXPECT_EQ(load_u32(j.data() + 44), uint32_t(APP_ANSWER));
    EXPECT_EQ(load_u16(j.data() + 80), 12);
    EXPECT_EQ(load_u32(j.data() + 82), 9 + i);
    EXPECT_EQ(std::memcmp(j.data() + 86, SELF, 8), 0);
    EXPECT_EQ(load_u32(j.data() + 94), 42u);
  }
  EXPECT_EQ(load_u32(server_record(PEER).data() + 647), 2u);
  // Unknown targets and over-long texts are refused.
  const uint8_t stranger[8] = {9, 9};
  in_transaction([&] {
    EXPECT_EQ(post_interkerova_message(a.data(), 0, stranger, 4, game.data(), 0, nullptr), -1);
    EXPECT_EQ(post_interkerova_message(a.data(), 0, PEER, 4, game.data(), 1025, nullptr), -1);
  });
}

TEST_F(ServerMessages, TheHandlerDropsRepeatsStrangersAndClientSessions) {
  scratch_trace trace("server_messages_handler");
  add_server(PEER, 13001);
  const auto game = app_name("chess");
  auto registered = [&](uint8_t b) {
    std::vector<uint8_t> row;
    return appif(user_of(b), game, row);
  };
  // Accepted, then the same sequence again is dropped: removal not applied.
  EXPECT_EQ(send(6, PEER_SESSION,
                 message_job(5, PEER, SELF, APP_REGISTER, user_of(1), game,
                             registration(1, 1, {}))),
            0);
  EXPECT_TRUE(registered(1));
  EXPECT_EQ(load_u32(server_record(PEER).data() + 643), 5u);
  EXPECT_EQ(send(6, PEER_SESSION,
                 message_job(5, PEER, SELF, APP_FORGET_USER, user_of(1), app_name(""), {})),
            0);
  EXPECT_TRUE(registered(1));
  // An older number after a newer one is taken again.
  EXPECT_EQ(send(6, PEER_SESSION,
                 message_job(4, PEER, SELF, APP_FORGET_USER, user_of(1), app_name(""), {})),
            0);
  EXPECT_FALSE(registered(1));
  // Unknown sender, other target, a logged-in client, a wrong length.
  const uint8_t stranger[8] = {9, 9};
  const auto reg = registration(1, 1, {});
  EXPECT_EQ(send(6, PEER_SESSION, message_job(6, stranger, SELF, APP_REGISTER, user_of(2), game, reg)), 0);
  EXPECT_EQ(send(6, PEER_SESSION, message_job(7, PEER, stranger, APP_REGISTER, user_of(3), game, reg)), 0);
  log_in(3, u"client");
  EXPECT_EQ(send(6, 3, message_job(8, PEER, SELF, APP_REGISTER, user_of(4), game, reg)), 0);
  auto shortened = message_job(9, PEER, SELF, APP_REGISTER, user_of(5), game, reg);
  shortened.pop_back();
  EXPECT_EQ(send(6, PEER_SESSION, shortened), 0);
  auto longer = message_job(10, PEER, SELF, APP_REGISTER, user_of(6), game, reg);
  store_u16(longer.data() + 80, 1025);
  EXPECT_EQ(send(6, PEER_SESSION, longer), 0);
  for (uint8_t b = 2; b <= 6; b++) EXPECT_FALSE(registered(b)) << int(b);
  EXPECT_EQ(load_u32(server_record(PEER).data() + 643), 7u);  // client and bad lengths untouched
  const std::string t = trace.read();
  EXPECT_NE(t.find("from client session 3 - refused"), std::string::npos);
  EXPECT_NE(t.find("bad length"), std::string::npos);
}

// The sender id is the peer's claim: from another address than the
// sender's record the message is dropped and its number not taken.
TEST_F(ServerMessages, AMessageCountsOnlyFromTheSendersAddress) {
  scratch_trace trace("server_messages_address");
  add_server(PEER, 13001);
  const auto game = app_name("chess");
  std::vector<uint8_t> row;
  fake().peer_of[PEER_SESSION] = loopback_peer(2);
  EXPECT_EQ(send(6, PEER_SESSION,
                 message_job(5, PEER, SELF, APP_REGISTER, user_of(1), game, registration(1, 1, {}))),
            0);
  EXPECT_FALSE(appif(user_of(1), game, row));
  EXPECT_EQ(load_u32(server_record(PEER).data() + 643), 0u);
  EXPECT_NE(trace.read().find("is not at the address of its sender - dropped"), std::string::npos);
  fake().peer_of[PEER_SESSION] = loopback_peer(1);
  EXPECT_EQ(send(6, PEER_SESSION,
                 message_job(5, PEER, SELF, APP_REGISTER, user_of(1), game, registration(1, 1, {}))),
            0);
  EXPECT_TRUE(appif(user_of(1), game, row));
  EXPECT_EQ(load_u32(server_record(PEER).data() + 643), 5u);
}

TEST_F(ServerMessages, QuestionEntriesEndWithTheBestAnswerAndGraceEndsWithAWithdrawal) {
  const auto a = user_of(1);
  const auto game = app_name("chess");
  app_table[0].start = get_unique_time_stamp();
  app_table[0].kind = APP_ENTRY_QUERY;
  app_table[0].request = 3;
  app_table[0].outstanding = 3;
  app_table_count = 1;
  auto answer = [&](uint32_t object, int64_t time, uint8_t server) {
    std::vector<uint8_t> p(24, 0);
    store_u32(p.data(), 3);
    p[4] = server;
    store_u32(p.data() + 12, object);
    store_i64(p.data() + 16, time);
    app(PEER, APP_ANSWER, a, game, p);
  };
  answer(5, 100, 1);
  answer(0, 900, 2);  // object 0 never wins
  EXPECT_EQ(app_table[0].best_object, 5u);
  EXPECT_EQ(app_table[0].best_server[0], 1);
  EXPECT_EQ(app_table[0].outstanding, 1u);
  answer(6, 50, 3);  // older: not better
  EXPECT_EQ(app_table_count, 0);
  // A grace entry older than 90 s ends with the registrations withdrawn.
  app(SELF, APP_REGISTER, a, game, registration(1, 1, {}));
  app(SELF, APP_SESSION_ENDED, a, app_name(""), {1, 0});
  ASSERT_EQ(app_table_count, 1);
  std::vector<uint8_t> row;
  in_transaction([] { sweep_app_table(get_unique_time_stamp() + 800000000); });
  EXPECT_TRUE(appif(a, game, row));
  in_transaction([] { sweep_app_table(get_unique_time_stamp() + 900000001); });
  EXPECT_EQ(app_table_count, 0);
  EXPECT_FALSE(appif(a, game, row));
  // Leave code 0: withdrawn at once.
  app(SELF, APP_REGISTER, a, game, registration(1, 1, {}));
  app(SELF, APP_SESSION_ENDED, a, app_name(""), {0, 0});
  EXPECT_FALSE(appif(a, game, row));
}

}  // namespace

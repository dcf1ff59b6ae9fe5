// Ban lists and home-server changes between servers over a real server
// database: the list sent (old bans dropped, digest checked against
// Python's MD5), merged only from known servers by the newer time, and the
// home-server changes answered in pages and merged from the exchange.
#include <cstdio>

#include "community_fixture.h"
#include "core/checksums.h"
#include "server/ban_lists.h"
#include "server/domain_lists.h"
#include "server/server_lists.h"
#include "server/server_state.h"
#include "tables/ban_table.h"
#include "tables/rhs_table.h"
#include "tables/server_url2_table.h"

namespace {

constexpr int64_t DAY = 864000000000LL;
const uint8_t PEER_CHECKSUM[16] = {0xC0, 1};
constexpr int32_t PEER = 900;

class BanLists : public Community {
 protected:
  void SetUp() override {
    Community::SetUp();
    reset_domain_list_round();
  }
  void TearDown() override {
    reset_domain_list_round();
    Community::TearDown();
  }
  void add_ban(uint8_t serial0, int64_t set, uint32_t flags) {
    std::vector<uint8_t> b(ban_table::row_size, 0);
    b[0] = serial0;
    ban_table::set_set_time(b.data(), set);
    ban_table::set_expiry(b.data(), set + 30 * DAY);
    ban_table::set_flags(b.data(), flags);
    insert(server_row::Ban, b);
  }
  void add_peer_record() {
    std::vector<uint8_t> r(server_url2_table::row_size, 0);
    std::memcpy(r.data(), PEER_CHECKSUM, 16);
    r[16] = 0xB2;
    std::memcpy(r.data() + server_url2_table::host, "127.0.0.1", 9);
    server_url2_table::set_port(r.data(), 13001);
    insert(server_row::SERVER_URL2, r);
  }
  std::vector<uint8_t> sent_ban_list() {
    clear_sent();
    EXPECT_GE(db_begin_transaction(server_database), 0);
    send_ban_list(PEER);
    EXPECT_GE(db_end_transaction(server_database), 0);
    auto lists = jobs_to(PEER, REQUEST_TYPE_SEND_BAN_LIST);
    return lists.empty() ? std::vector<uint8_t>{} : lists[0];
  }
  bool ban(uint8_t serial0, std::vector<uint8_t>& row) {
    row.assign(ban_table::row_size, 0);
    row[0] = serial0;
    return read(server_row::Ban, row, "PRIMARY");
  }
};

TEST_F(BanLists, OldBansAreDroppedAndTheDigestIsTheMd5OfTheEntries) {
  const int64_t now = get_unique_time_stamp();
  EXPECT_TRUE(sent_ban_list().empty());  // no ban: nothing sent
  add_ban(1, now - 367 * DAY, 4);
  add_ban(2, now - 365 * DAY, 5);
  add_ban(3, now - DAY, 6);
  auto j = sent_ban_list();
  ASSERT_EQ(j.size(), 24u + 2 * 36u);
  EXPECT_EQ(load_u32(j.data() + 20), 2u);
  EXPECT_EQ(j[24], 2);
  EXPECT_EQ(j[60], 3);
  EXPECT_EQ(load_u32(j.data() + 24 + 32), 5u);
  std::vector<uint8_t> row;
  EXPECT_FALSE(ban(1, row));
  std::string hex;
  for (size_t i = 24; i < j.size(); i++) {
    char b[3];
    std::snprintf(b, 3, "%02x", j[i]);
    hex += b;
  }
  FILE* p = popen(("python3 -c \"import hashlib;print(hashlib.md5(bytes.fromhex('" + hex +
                   "')).hexdigest())\"")
                      .c_str(),
                  "r");
  ASSERT_NE(p, nullptr);
  char text[64] = {};
  ASSERT_NE(fgets(text, sizeof text, p), nullptr);
  pclose(p);
  char mine[33];
  for (int i = 0; i < 16; i++) std::snprintf(mine + 2 * i, 3, "%02x", j[4 + i]);
  EXPECT_EQ(std::string(text, 32), std::string(mine, 32));
}

TEST_F(BanLists, ListsAreTakenOnlyFromKnownServersWithTheirDigestAndNewerTimes) {
  const int64_t now = get_unique_time_stamp();
  add_ban(2, now - 10 * DAY, 5);
  add_ban(3, now - 10 * DAY, 6);
  auto list = sent_ban_list();
  // The sender's copy: ban 2 newer with other flags, ban 3 older, ban 4 new.
  std::vector<uint8_t> entries;
  auto entry = [&](uint8_t s, int64_t set, uint32_t flags) {
    std::vector<uint8_t> e(36, 0);
    e[0] = s;
    store_i64(e.data() + 16, set);
    store_i64(e.data() + 24, set + DAY);
    store_u32(e.data() + 32, flags);
    entries.insert(entries.end(), e.begin(), e.end());
  };
  entry(2, now - DAY, 9);
  entry(3, now - 20 * DAY, 9);
  entry(4, now - DAY, 7);
  std::vector<uint8_t> j(24, 0);
  store_u32(j.data(), REQUEST_TYPE_SEND_BAN_LIST);
  md5_context m;
  md5_init(m);
  md5_update(m, entries);
  md5_final(m, j.data() + 4);
  store_u32(j.data() + 20, 3);
  j.insert(j.end(), entries.begin(), entries.end());
  // An unknown address, a wrong digest, a logged-in client: refused.
  fake().peer_of[PEER] = make_ipv4_address(127, 0, 0, 1, 13001);
  EXPECT_LT(send(7, PEER, j), 0);
  add_peer_record();
  auto forged = j;
  forged[30] ^= 1;
  EXPECT_LT(send(7, PEER, forged), 0);
  log_in(5, u"Client");
  fake().peer_of[5] = fake().peer_of[PEER];
  EXPECT_LT(send(7, 5, j), 0);
  fake().peer_of[PEER].port = 13002;
  EXPECT_LT(send(7, PEER, j), 0);
  std::vector<uint8_t> row;
  EXPECT_FALSE(ban(4, row));
  fake().peer_of[PEER].port = 13001;
  ASSERT_EQ(send(7, PEER, j), 0);
  ASSERT_TRUE(ban(2, row));
  EXPECT_EQ(ban_table::flags_of(row.data()), 9u);
  ASSERT_TRUE(ban(3, row));
  EXPECT_EQ(ban_table::flags_of(row.data()), 6u);
  ASSERT_TRUE(ban(4, row));
  EXPECT_EQ(ban_table::flags_of(row.data()), 7u);
}

TEST_F(BanLists, HomeServerChangesTravelInPagesAndFutureDatesBecomeNow) {
  const int64_t now = get_unique_time_stamp();
  for (int i = 0; i < 1500; i++) {
    std::vector<uint8_t> r(rhs_table::row_size, 0);
    store_u32(r.data(), uint32_t(i + 1));
    rhs_table::set_dtf(r.data(), now - 1000 * DAY + 1000000LL * i);
    r[24] = uint8_t(i);
    insert(server_row::RHS, r);
  }
  std::vector<uint8_t> q(12, 0);
  store_u32(q.data(), REQUEST_TYPE_ASK_CHANGED_HOME_SERVERS);
  ASSERT_EQ(send(7, PEER, q), 0);
  auto pages = jobs_to(PEER, REPLY_TYPE_CHANGED_HOME_SERVERS);
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(load_u32(pages[0].data() + 4), 1000u);
  const int64_t last = load_i64(pages[0].data() + 8 + 999 * 56 + 16);
  clear_sent();
  store_i64(q.data() + 4, last);
  ASSERT_EQ(send(7, PEER, q), 0);
  pages = jobs_to(PEER, REPLY_TYPE_CHANGED_HOME_SERVERS);
  ASSERT_EQ(pages.size(), 1u);
  // From (since, zero user) on: the last change of the first page comes again.
  EXPECT_EQ(load_u32(pages[0].data() + 4), 501u);
  EXPECT_EQ(load_u32(pages[0].data() + 8), 1000u);
  EXPECT_EQ(load_u32(pages[0].data() + 8 + 56), 1001u);

  // The merge: only from the exchange, newer wins, the future is now, and
  // the server's stamp moves to the newest.
  add_peer_record();
  std::vector<uint8_t> recent(rhs_table::row_size, 0);
  store_u32(recent.data(), 5000);
  rhs_table::set_dtf(recent.data(), now - DAY);
  recent[24] = 0x55;
  insert(server_row::RHS, recent);
  std::vector<uint8_t> reply(8, 0);
  store_u32(reply.data(), REPLY_TYPE_CHANGED_HOME_SERVERS);
  store_u32(reply.data() + 4, 3);
  auto change = [&](uint32_t user, int64_t dtf, uint8_t home) {
    std::vector<uint8_t> e(56, 0);
    store_u32(e.data(), user);
    store_i64(e.data() + 16, dtf);
    e[24] = home;
    reply.insert(reply.end(), e.begin(), e.end());
  };
  change(1, now, 0xEE);                // newer than the stored one
  change(5000, now - 2 * DAY, 0xDD);  // older: kept
  change(9000, now + 100 * DAY, 0xCC);  // new user, dated ahead
  EXPECT_LT(send(7, PEER, reply), 0);
  set_domain_exchange(PEER, PEER_CHECKSUM);
  ASSERT_EQ(send(7, PEER, reply), 0);
  auto user_row = [&](uint32_t user) {
    std::vector<uint8_t> r(rhs_table::row_size, 0);
    store_u32(r.data(), user);
    EXPECT_TRUE(read(server_row::RHS, r, "user"));
    return r;
  };
  EXPECT_EQ(user_row(1)[24], 0xEE);
  EXPECT_EQ(user_row(5000)[24], 0x55);
  auto ahead = user_row(9000);
  EXPECT_EQ(ahead[24], 0xCC);
  EXPECT_LE(rhs_table::dtf_of(ahead.data()), get_unique_time_stamp());
  std::vector<uint8_t> rec(server_url2_table::row_size, 0);
  std::memcpy(rec.data(), PEER_CHECKSUM, 16);
  ASSERT_TRUE(read(server_row::SERVER_URL2, rec, "PRIMARY"));
  EXPECT_EQ(load_i64(rec.data() + server_url2_table::home_change_stamp),
            rhs_table::dtf_of(ahead.data()));
  // Rows older than a year went with the merge (the first 1000-odd rows
  // were dated 1000 days back).
  EXPECT_LT(count_rows(server_row::RHS, "user"), 100u);
}

}  // namespace

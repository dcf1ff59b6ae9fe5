// The domain settings change as the server handles it: the enter info to the
// sessions that entered the domain leaves only after the commit, the new
// wallpaper reaches the conversation clients, and an administrator's block
// is written to the event log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/job_types.h"
#include "platform/files.h"
#include "server/handlers.h"
#include "server/server_database_link.h"
#include "server/sessions.h"
#include "server_test_util.h"
#include "tables/container2_table.h"
#include "tables/domain5_table.h"
#include "tables/llg_table.h"
#include "tables/members2_table.h"
#include "tables/schema_server.h"
#include "world/world.h"

namespace {

const uint8_t owner[16] = {0x0A, 1};
const uint8_t watcher[16] = {0x0B, 2};
const uint8_t boss[16] = {0x0C, 3};

class LandDomainHandlers : public ::testing::Test {
 protected:
  std::string name = "land_domain_handlers_" + std::to_string(getpid()) + ".db";
  void SetUp() override {
    file_delete(name);
    ASSERT_EQ(open_server_database(name.c_str()), 0);
    use_fake_transport();
    for (auto& r : session_records) zero_session_record(r);
    std::vector<uint8_t> d(domain5_table::row_size, 0);
    domain5_table::set_domain_id(d.data(), 40);
    const char16_t* n = u"Meadow";
    for (int i = 0; n[i]; i++) store_u16(d.data() + domain5_table::name + 2 * i, n[i]);
    ASSERT_EQ(db_insert(server_tables[server_row::DOMAIN5], d), 0);
    std::vector<uint8_t> m(members2_table::row_size, 0);
    members2_table::set_domain_id(m.data(), 40);
    std::memcpy(m.data() + members2_table::signature, owner, 16);
    members2_table::set_rank(m.data(), 6);
    ASSERT_EQ(db_insert(server_tables[server_row::MEMBERS2], m), 0);
    std::vector<uint8_t> c(container2_table::row_size, 0);
    container2_table::set_typ(c.data(), 11);
    c[container2_table::sign.offset] = 0x77;
    ASSERT_EQ(db_insert(server_tables[server_row::CONTAINER2], c), 0);
    fake().slots_used = 6;
  }
  void TearDown() override {
    for (auto& r : session_records) zero_session_record(r);
    restore_transport();
    (void)close_server_database();
    file_delete(name);
  }
  void log_in(int32_t s, const uint8_t sig[16], uint8_t kind, bool admin = false) {
    fake().in_use[s] = true;
    session_records[s].state = SESSION_LOGGED_IN;
    std::memcpy(session_records[s].user_signature, sig, 16);
    session_records[s].client_kind = kind;
    session_records[s].administrator = admin;
    store_u16(session_records[s].name_block, u'B');
    store_u16(session_records[s].name_block + 2, u'o');
    store_u16(session_records[s].name_block + 4, u's');
    store_u16(session_records[s].name_block + 6, u's');
  }
  std::vector<uint8_t> put_job(uint32_t mask) {
    std::vector<uint8_t> j(376, 0);
    store_u32(j.data(), REQUEST_TYPE_PUT_DOMAIN_INFO);
    store_u32(j.data() + 4, 40);
    store_u32(j.data() + 8, mask);
    store_u16(j.data() + 12, u'N');
    j[348] = 0x77;  // the stored picture as wallpaper
    j[374] = 1;     // block
    return j;
  }
  std::vector<fake_transport::sent> sent_of(uint32_t type) {
    std::vector<fake_transport::sent> out;
    for (const auto& s : fake().put)
      if (load_u32(s.job.data()) == type) out.push_back(s);
    return out;
  }
};

TEST_F(LandDomainHandlers, ChangeTellsEnteredSessionsAfterTheCommitAndConversationClients) {
  log_in(1, owner, 1);
  log_in(2, watcher, 2);
  log_in(3, watcher, 1);
  log_in(4, watcher, 2);
  session_records[4].state = 0;  // no longer logged in
  std::vector<uint8_t> enter(8, 0);
  store_u32(enter.data(), REQUEST_TYPE_ENTER_DOMAIN);
  store_u32(enter.data() + 4, 40);
  ASSERT_EQ(treat_request_enter_domain(enter, 3, 6), 0);
  ASSERT_EQ(sent_of(EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED).size(), 1u);
  fake().put.clear();
  fake().calls.clear();

  ASSERT_EQ(treat_request_put_domain_info(put_job(0x05), 1, 2), 0);
  auto infos = sent_of(EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].session, 3u);
  EXPECT_EQ(infos[0].channel, 6);
  EXPECT_EQ(infos[0].job.size(), 251u);
  EXPECT_EQ(load_u16(infos[0].job.data() + 4 + 183), u'N') << "the new name";
  EXPECT_EQ(fake().calls,
            (std::vector<std::string>{"hold 6", "hold 4", "release 4", "release 6"}));
  for (const auto& role : sent_of(EVENT_TYPE_GET_MY_ROLES)) {
    EXPECT_EQ(role.session, 1u) << "the changed role goes to the requester";
    EXPECT_EQ(role.channel, 4);
  }
  auto papers = sent_of(EVENT_TYPE_WALLPAPER_CHANGED);
  ASSERT_EQ(papers.size(), 1u) << "only the logged-in conversation client";
  EXPECT_EQ(papers[0].session, 2u);
  EXPECT_EQ(papers[0].channel, 4);
  ASSERT_EQ(papers[0].job.size(), 24u);
  EXPECT_EQ(load_u32(papers[0].job.data() + 4), 40u);
  EXPECT_EQ(papers[0].job[8], 0x77);
  EXPECT_EQ(session_records[1].activity_bits.load(), 0x40000u);

  // The same wallpaper again: nobody is told.
  fake().put.clear();
  ASSERT_EQ(treat_request_put_domain_info(put_job(0x04), 1, 2), 0);
  EXPECT_TRUE(sent_of(EVENT_TYPE_WALLPAPER_CHANGED).empty());
  EXPECT_TRUE(sent_of(EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED).empty()) << "mask without 0x61";

  // A wallpaper never stored: refused, nothing changes, nobody is told.
  fake().put.clear();
  std::vector<uint8_t> bad = put_job(0x05);
  bad[348] = 0x78;
  std::vector<uint8_t> before(domain5_table::row_size, 0);
  store_u32(before.data(), 40);
  ASSERT_EQ(db_retrieve(server_tables[server_row::DOMAIN5], before, db_equal, "primary"), 0);
  ASSERT_EQ(treat_request_put_domain_info(bad, 1, 2), 0);
  std::vector<uint8_t> after = before;
  ASSERT_EQ(db_retrieve(server_tables[server_row::DOMAIN5], after, db_equal, "primary"), 0);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(fake().put.empty());

  // Not logged in: the session goes.
  EXPECT_EQ(treat_request_put_domain_info(put_job(0x01), 5, 2), -1);
}

TEST_F(LandDomainHandlers, AnAdministratorsBlockIsLogged) {
  log_in(5, boss, 1, true);
  ASSERT_EQ(treat_request_put_domain_info(put_job(0x40), 5, 2), 0);
  std::vector<uint8_t> d(domain5_table::row_size, 0);
  store_u32(d.data(), 40);
  ASSERT_EQ(db_retrieve(server_tables[server_row::DOMAIN5], d, db_equal, "primary"), 0);
  EXPECT_EQ(domain5_table::blocked_of(d.data()), 1);
  EXPECT_EQ(std::memcmp(d.data() + domain5_table::admin_signature, boss, 16), 0);
  EXPECT_EQ(load_u16(d.data() + domain5_table::name), u'M') << "no rank: the name stays";
  std::vector<uint8_t> row(llg_table::row_size, 0);
  std::u16string text;
  for (int r = db_retrieve(server_tables[server_row::LLG], row, db_first, "PRIMARY"); r >= 0;
       r = db_retrieve(server_tables[server_row::LLG], row, db_greater, "PRIMARY")) {
    uint32_t n = load_u32(row.data() + llg_table::length);
    for (uint32_t i = 0; i < n && i < 240; i++)
      text += char16_t(load_u16(row.data() + llg_table::text + 2 * i));
  }
  EXPECT_NE(text.find(u"SERVER_ADMIN Boss blocks domain 'Meadow' (domain_id=40)"),
            std::u16string::npos)
      << std::string(text.begin(), text.end());
}

}  // namespace

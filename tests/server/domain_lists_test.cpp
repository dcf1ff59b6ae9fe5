// Domain lists between servers over a real server database: the export a
// peer asks for (full or incremental), the merge of an answer into
// EXT2_DOM with the server's record, pictures fetched over the exchange
// connection, and the clean-up of servers that stopped answering.
#include "community_fixture.h"
#include "server/domain_lists.h"
#include "server/photos.h"
#include "server/server_lists.h"
#include "server/server_steps.h"
#include "server/server_state.h"
#include "tables/domain5_table.h"
#include "tables/ext2_dom_table.h"
#include "tables/server_url2_table.h"
#include "world/domain_search.h"

namespace {

const uint8_t SELF[8] = {0xA1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t PEER[8] = {0xB2, 2, 3, 4, 5, 6, 7, 8};
const uint8_t PEER_CHECKSUM[16] = {0xC0, 1};
constexpr int32_t ASKER = 900;     // the peer's connection at the responder
constexpr int32_t EXCHANGE = 901;  // our exchange connection to the peer

class DomainLists : public Community {
 protected:
  uint8_t saved_id[8];
  void SetUp() override {
    Community::SetUp();
    std::memcpy(saved_id, server_identifier, 8);
    std::memcpy(server_identifier, SELF, 8);
    reset_domain_list_round();
    server_list_round = 3;
    search_index() = {};
  }
  void TearDown() override {
    reset_domain_list_round();
    search_index() = {};
    server_list_round = 0;
    std::memcpy(server_identifier, saved_id, 8);
    Community::TearDown();
  }
  void add_domain(uint32_t id, bool exported, bool hidden, uint64_t changed, float traffic,
                  uint8_t photo0 = 0) {
    std::vector<uint8_t> d(domain5_table::row_size, 0);
    store_u32(d.data(), id);
    store_u16(d.data() + 8, u'D');
    store_u16(d.data() + 10, char16_t(u'0' + id));
    d[328] = exported;
    d[329] = exported;
    d[401] = hidden;
    store_f32(d.data() + 344, traffic);
    store_u32(d.data() + 348, get_server_day_clock(288));
    store_u64(d.data() + 352, changed);
    d[376] = photo0;
    d[399] = 5;
    insert(server_row::DOMAIN5, d);
  }
  std::vector<uint8_t> ask(uint64_t version, const uint8_t* id) {
    std::vector<uint8_t> j(24, 0);
    store_u32(j.data(), REQUEST_TYPE_OBTAIN_EXPORT_DOMAIN_LIST);
    store_u64(j.data() + 4, version);
    store_u32(j.data() + 12, 305);
    std::memcpy(j.data() + 16, id, 8);
    return j;
  }
  // The list this server sends for the request (the last one put).
  std::vector<uint8_t> export_list(uint64_t version, const uint8_t* id) {
    clear_sent();
    EXPECT_EQ(send(7, ASKER, ask(version, id)), 0);
    auto lists = jobs_to(ASKER, EVENT_TYPE_OBTAIN_EXPORT_DOMAIN_LIST);
    EXPECT_EQ(lists.size(), 1u);
    return lists.empty() ? std::vector<uint8_t>{} : lists.back();
  }
  void add_peer_record(uint32_t round) {
    std::vector<uint8_t> r(server_url2_table::row_size, 0);
    std::memcpy(r.data(), PEER_CHECKSUM, 16);
    std::memcpy(r.data() + 16, PEER, 8);
    std::memcpy(r.data() + server_url2_table::host, "127.0.0.1", 9);
    server_url2_table::set_port(r.data(), 13001);
    store_u32(r.data() + server_url2_table::answer_round, round);
    insert(server_row::SERVER_URL2, r);
  }
  std::vector<uint8_t> peer_record() {
    std::vector<uint8_t> r(server_url2_table::row_size, 0);
    std::memcpy(r.data(), PEER_CHECKSUM, 16);
    EXPECT_TRUE(read(server_row::SERVER_URL2, r, "PRIMARY"));
    return r;
  }
  bool foreign(uint32_t did, std::vector<uint8_t>& row) {
    row.assign(ext2_dom_table::row_size, 0);
    std::memcpy(row.data(), PEER, 8);
    store_u32(row.data() + 8, did);
    return read(server_row::EXT2_DOM, row, "PRIMARY");
  }
  // The peer's domains a search for the words finds.
  std::vector<uint32_t> found(const std::u16string& words) {
    std::vector<uint32_t> out;
    EXPECT_GE(db_begin_transaction(server_database), 0);
    for (const domain_search_result& r : search_domains(search_index(), words, true, false, SELF))
      if (std::memcmp(r.kerova_id, PEER, 8) == 0) out.push_back(r.domain);
    EXPECT_GE(db_end_transaction(server_database), 0);
    return out;
  }
};

TEST_F(DomainLists, TheExportIsFullForAnotherIdentifierAndIncrementalOtherwise) {
  add_domain(1, true, false, 1000, 4.0f, 0x51);
  add_domain(2, true, true, 1000, 1.0f);    // hidden
  add_domain(3, false, false, 1000, 1.0f);  // not exported
  add_domain(4, true, false, 5000, 2.0f);
  auto full = export_list(0, SELF);
  ASSERT_EQ(full.size(), 28u + 2 * 356u);
  EXPECT_EQ(std::memcmp(full.data() + 4, SELF, 8), 0);
  EXPECT_EQ(load_u32(full.data() + 20), 305u);
  EXPECT_EQ(load_u32(full.data() + 24), 2u);
  const uint8_t* e = full.data() + 28;
  EXPECT_EQ(load_u32(e), 1u);
  EXPECT_FLOAT_EQ(load_f32(e + 4), 4.0f);
  EXPECT_EQ(load_u64(e + 8), 1000u);
  EXPECT_EQ(e[16], 1);
  EXPECT_EQ(load_u16(e + 20), u'D');
  EXPECT_EQ(e[340], 0x51);
  EXPECT_EQ(e[19], 5);
  EXPECT_EQ(load_u32(e + 356), 4u);
  // Since 2000: only domain 4 in full; with another identifier, all in full.
  auto inc = export_list(2000, SELF);
  ASSERT_EQ(inc.size(), 28u + 2 * 356u);
  EXPECT_EQ(inc[28 + 16], 0);
  EXPECT_EQ(load_u16(inc.data() + 28 + 20), 0);
  EXPECT_EQ(inc[28 + 356 + 16], 1);
  auto other = export_list(2000, PEER);
  EXPECT_EQ(other[28 + 16], 1);
  EXPECT_NE(std::find(fake().calls.begin(), fake().calls.end(),
                      "close " + std::to_string(ASKER) + " 60000"),
            fake().calls.end());
}

TEST_F(DomainLists, AnAnswerIsMergedAndItsPicturesAskedOverTheExchange) {
  scratch_trace trace("domain_lists_merge");
  add_domain(1, true, false, 1000, 4.0f, 0x51);
  add_domain(4, true, false, 5000, 2.0f);
  // The peer builds its list.
  std::memcpy(server_identifier, PEER, 8);
  auto list = export_list(0, PEER);
  std::memcpy(server_identifier, SELF, 8);
  add_peer_record(0);
  // Only the exchange connection may answer, and not with our own identifier.
  EXPECT_LT(send(7, EXCHANGE, list), 0);
  set_domain_exchange(EXCHANGE, PEER_CHECKSUM);
  auto mine = list;
  std::memcpy(mine.data() + 4, SELF, 8);
  EXPECT_LT(send(7, EXCHANGE, mine), 0);
  auto bad = list;
  bad.pop_back();
  EXPECT_LT(send(7, EXCHANGE, bad), 0);
  EXPECT_EQ(count_rows(server_row::EXT2_DOM, "PRIMARY"), 0u);

  ASSERT_EQ(send(7, EXCHANGE, list), 0);
  std::vector<uint8_t> row;
  ASSERT_TRUE(foreign(1, row));
  EXPECT_EQ(std::memcmp(row.data() + 12, PEER_CHECKSUM, 16), 0);
  EXPECT_EQ(load_u16(row.data() + 28), u'D');
  EXPECT_FLOAT_EQ(load_f32(row.data() + 348), 4.0f);
  EXPECT_EQ(row[356], 0x51);
  ASSERT_TRUE(foreign(4, row));
  auto rec = peer_record();
  EXPECT_EQ(load_u64(rec.data() + server_url2_table::list_version), load_u64(list.data() + 12));
  EXPECT_EQ(load_u32(rec.data() + server_url2_table::answer_round), 3u);
  EXPECT_EQ(load_u16(rec.data() + server_url2_table::domain_name), u'D');
  EXPECT_EQ(load_u16(rec.data() + server_url2_table::domain_name + 2), u'1');  // the busiest
  EXPECT_EQ(rec[server_url2_table::photo.offset], 0x51);
  auto asks = jobs_to(EXCHANGE, REQUEST_TYPE_GET_PHOTO);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].size(), 24u);
  EXPECT_EQ(load_u32(asks[0].data() + 4), 4u);
  EXPECT_EQ(asks[0][8], 0x51);
  EXPECT_NE(trace.read().find("info: insert domain_id=       1 name=D1"), std::string::npos);
  EXPECT_EQ(found(u"d1"), std::vector<uint32_t>{1}) << "the merge indexes the peer's domains";
  EXPECT_EQ(found(u"d4"), std::vector<uint32_t>{4});

  // A list without domain 1 deletes it; a short entry for a domain we do
  // not hold makes the next request a full one.
  auto next = list;
  next.erase(next.begin() + 28, next.begin() + 28 + 356);
  store_u32(next.data() + 24, 1);
  std::vector<uint8_t> short_entry(356, 0);
  store_u32(short_entry.data(), 9);
  next.insert(next.end(), short_entry.begin(), short_entry.end());
  store_u32(next.data() + 24, 2);
  ASSERT_EQ(send(7, EXCHANGE, next), 0);
  EXPECT_FALSE(foreign(1, row));
  EXPECT_TRUE(foreign(4, row));
  EXPECT_TRUE(foreign(9, row));
  EXPECT_NE(trace.read().find("info: delete domain_id=       1 name=D1"), std::string::npos);
  EXPECT_TRUE(found(u"d1").empty()) << "a deleted row leaves the index";
  EXPECT_EQ(found(u"d4"), std::vector<uint32_t>{4});
  EXPECT_EQ(load_u64(peer_record().data() + server_url2_table::list_version), 0u);
}

TEST_F(DomainLists, ThePeerThatAskedForTheListMayFetchItsPicturesWithoutLoggingIn) {
  std::vector<uint8_t> bytes(300, 0x42);
  uint8_t sig[16] = {0x77, 1};
  ASSERT_GE(db_begin_transaction(server_database), 0);
  ASSERT_TRUE(store_photo_container(sig, bytes));
  ASSERT_GE(db_end_transaction(server_database), 0);
  std::vector<uint8_t> get(24, 0);
  store_u32(get.data(), REQUEST_TYPE_GET_PHOTO);
  std::memcpy(get.data() + 8, sig, 16);
  EXPECT_LT(send(4, ASKER, get), 0);
  (void)export_list(0, SELF);
  EXPECT_EQ(send(4, ASKER, get), 0);
  EXPECT_EQ(jobs_to(ASKER, REPLY_TYPE_GET_PHOTO).size(), 1u);
  end_domain_list_request(ASKER);  // its connection ended
  EXPECT_LT(send(4, ASKER, get), 0);
}

TEST_F(DomainLists, RowsOfServersSilentForTwoRoundsAreCleanedUp) {
  add_domain(1, true, false, 1000, 4.0f);
  std::memcpy(server_identifier, PEER, 8);
  auto list = export_list(0, PEER);
  std::memcpy(server_identifier, SELF, 8);
  add_peer_record(0);
  set_domain_exchange(EXCHANGE, PEER_CHECKSUM);
  ASSERT_EQ(send(7, EXCHANGE, list), 0);  // answered in round 3
  std::vector<uint8_t> row;
  EXPECT_EQ(found(u"d1"), std::vector<uint32_t>{1});
  server_list_round = 4;
  cleanup_foreign_domains();
  EXPECT_TRUE(foreign(1, row));
  server_list_round = 5;
  cleanup_foreign_domains();
  cleanup_foreign_domains();  // the cursor wrapped once
  EXPECT_FALSE(foreign(1, row));
  EXPECT_TRUE(found(u"d1").empty());
  EXPECT_EQ(load_u64(peer_record().data() + server_url2_table::list_version), 0u);
}

TEST_F(DomainLists, TheStepAsksEachKnownServerInTurnAndCountsTheRounds) {
  const uint16_t saved_port = server_udp_port.load();
  server_udp_port = 13000;
  fake().open_result = EXCHANGE;
  add_peer_record(0);
  std::vector<uint8_t> own(server_url2_table::row_size, 0);
  own[0] = 0xC1;
  std::memcpy(own.data() + 16, SELF, 8);
  server_url2_table::set_own_address(own.data(), 1);
  insert(server_row::SERVER_URL2, own);
  auto r = peer_record();
  store_u64(r.data() + server_url2_table::list_version, 1234);
  ASSERT_GE(db_begin_transaction(server_database), 0);
  ASSERT_EQ(db_update(server_tables[server_row::SERVER_URL2], r, "PRIMARY"), 0);
  ASSERT_GE(db_end_transaction(server_database), 0);

  domain_list_step();
  ASSERT_EQ(fake().opened.size(), 1u);
  EXPECT_EQ(fake().opened[0].port, 13001);
  auto asks = jobs_to(EXCHANGE, REQUEST_TYPE_OBTAIN_EXPORT_DOMAIN_LIST);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(load_u64(asks[0].data() + 4), 1234u);
  EXPECT_EQ(std::memcmp(asks[0].data() + 16, PEER, 8), 0);
  // Not again before 15 minutes; then the list's end starts a new round
  // (our own record is never asked).
  manual_clock_advance_ms(900000);
  domain_list_step();
  EXPECT_EQ(server_list_round, 3u);
  manual_clock_advance_ms(1);
  domain_list_step();
  EXPECT_EQ(fake().opened.size(), 1u);
  EXPECT_EQ(server_list_round, 4u);
  manual_clock_advance_ms(900001);
  domain_list_step();
  EXPECT_EQ(fake().opened.size(), 2u);
  server_udp_port = saved_port;
}

}  // namespace

// Server lists over a real server database: the lists logged-in clients
// send are merged entry by entry (checksums checked against Python's MD5),
// and the keep-alive round pings the world servers one at a time.
#include <cstdio>

#include "community_fixture.h"
#include "core/checksums.h"
#include "server/server_lists.h"
#include "server/server_state.h"
#include "server/server_steps.h"
#include "tables/server_url2_table.h"

namespace {

using namespace server_url2_table;

const uint8_t SELF[8] = {0xA1, 2, 3, 4, 5, 6, 7, 8};

// An entry of a list as clients send it, with its checksum.
std::vector<uint8_t> entry(const char* host_text, uint16_t p, uint8_t id0, uint32_t time,
                           uint8_t photo0 = 0) {
  std::vector<uint8_t> e(URL_LIST_ENTRY_SIZE, 0);
  std::memcpy(e.data() + host.offset, host_text, std::strlen(host_text));
  store_u16(e.data() + port.offset, p);
  e[id.offset] = id0;
  e[id.offset + 7] = 0x3C;
  store_u16(e.data() + domain_name.offset, u'W');
  store_f32(e.data() + traffic.offset, 2.5f);
  store_u32(e.data() + information_time.offset, time);
  e[610] = photo0;  // the picture signature comes right after the time
  e[626] = 7;
  e[627] = 8;
  store_u16(e.data() + 628, 0x0909);
  md5_context m;
  md5_init(m);
  md5_update(m, {e.data() + host.offset, 258});
  md5_final(m, e.data());
  return e;
}

std::vector<uint8_t> list_job(const std::vector<std::vector<uint8_t>>& entries) {
  std::vector<uint8_t> j(8);
  store_u32(j.data(), REQUEST_TYPE_URL_LIST);
  store_u32(j.data() + 4, uint32_t(entries.size()));
  for (const auto& e : entries) j.insert(j.end(), e.begin(), e.end());
  return j;
}

class ServerLists : public Community {
 protected:
  uint8_t saved_id[8];
  uint16_t saved_port;
  void SetUp() override {
    Community::SetUp();
    std::memcpy(saved_id, server_identifier, 8);
    std::memcpy(server_identifier, SELF, 8);
    saved_port = server_udp_port.load();
    server_list_round = 0;
    reset_keep_alive_round();
  }
  void TearDown() override {
    std::memcpy(server_identifier, saved_id, 8);
    server_udp_port = saved_port;
    reset_keep_alive_round();
    Community::TearDown();
  }
  bool record(const std::vector<uint8_t>& e, std::vector<uint8_t>& row) {
    row.assign(row_size, 0);
    std::memcpy(row.data(), e.data(), 16);
    return read(server_row::SERVER_URL2, row, "PRIMARY");
  }
};

TEST_F(ServerLists, TheChecksumIsTheMd5OfHostAndPortAsPythonComputesIt) {
  auto e = entry("world.example", 13002, 1, 10);
  FILE* p = popen(
      "python3 -c \"import hashlib;print(hashlib.md5(b'world.example'+bytes(243)+"
      "(13002).to_bytes(2,'little')).hexdigest())\"",
      "r");
  ASSERT_NE(p, nullptr);
  char text[64] = {};
  ASSERT_NE(fgets(text, sizeof text, p), nullptr);
  pclose(p);
  char mine[33];
  for (int i = 0; i < 16; i++) std::snprintf(mine + 2 * i, 3, "%02x", e[i]);
  EXPECT_EQ(std::string(text, 32), std::string(mine, 32));
}

TEST_F(ServerLists, EntriesAreMergedWhenNewerAndSkippedWhenForgedOrAboutThisServer) {
  scratch_trace trace("server_lists_merge");
  log_in(1, u"Ann");
  auto a = entry("10.1.1.1", 13001, 0x11, 100, 0x44);
  auto forged = entry("10.1.1.2", 13002, 0x12, 100);
  forged[3] ^= 1;
  auto self = entry("10.1.1.3", 13003, 0, 100);
  std::memcpy(self.data() + id.offset, SELF, 8);
  ASSERT_EQ(send(7, 1, list_job({a, forged, self})), 0);
  std::vector<uint8_t> row;
  ASSERT_TRUE(record(a, row));
  EXPECT_EQ(port_of(row.data()), 13001);
  EXPECT_EQ(information_time_of(row.data()), 100u);
  EXPECT_EQ(row[photo.offset], 0x44);
  EXPECT_EQ(row[domain_attribute.offset], 7);
  EXPECT_EQ(row[attribute.offset], 8);
  EXPECT_EQ(own_address_of(row.data()), 0);
  EXPECT_FALSE(record(forged, row));
  EXPECT_FALSE(record(self, row));
  EXPECT_NE(trace.read().find("checksum does not match host 10.1.1.2 - skipped"),
            std::string::npos);
  EXPECT_NE(trace.read().find("treat_request_url_list() : receive host 10.1.1.1 port 13001 "
                              "domain W traffic 100 2.5"),
            std::string::npos);
  // The unknown picture is asked of the sender.
  EXPECT_EQ(jobs_to(1, EVENT_TYPE_SENDME_PHOTO).size(), 1u);

  // Older or equal: kept as it was; newer: taken.
  auto older = entry("10.1.1.1", 13001, 0x11, 100);
  store_f32(older.data() + traffic.offset, 9.0f);
  ASSERT_EQ(send(7, 1, list_job({older})), 0);
  ASSERT_TRUE(record(a, row));
  EXPECT_EQ(traffic_of(row.data()), 2.5f);
  auto newer = entry("10.1.1.1", 13001, 0x11, 101);
  store_f32(newer.data() + traffic.offset, 9.0f);
  ASSERT_EQ(send(7, 1, list_job({newer})), 0);
  ASSERT_TRUE(record(a, row));
  EXPECT_EQ(traffic_of(row.data()), 9.0f);

  // Another identifier for the checksum: refused while the known server
  // answered recently, taken with version 0 otherwise.
  store_u64(row.data() + list_version.offset, 77);
  store_u32(row.data() + answer_round.offset, 4);
  ASSERT_GE(db_begin_transaction(server_database), 0);
  ASSERT_EQ(db_update(server_tables[server_row::SERVER_URL2], row, "PRIMARY"), 0);
  ASSERT_GE(db_end_transaction(server_database), 0);
  server_list_round = 5;
  auto moved = entry("10.1.1.1", 13001, 0x99, 200);
  ASSERT_EQ(send(7, 1, list_job({moved})), 0);
  ASSERT_TRUE(record(a, row));
  EXPECT_EQ(row[id.offset], 0x11);
  server_list_round = 6;
  ASSERT_EQ(send(7, 1, list_job({moved})), 0);
  ASSERT_TRUE(record(a, row));
  EXPECT_EQ(row[id.offset], 0x99);
  EXPECT_EQ(load_u64(row.data() + list_version.offset), 0u);
}

TEST_F(ServerLists, MalformedListsAndSessionsNotLoggedInAreRefused) {
  log_in(1, u"Ann");
  auto a = entry("10.1.1.1", 13001, 0x11, 100);
  auto j = list_job({a});
  j.pop_back();
  EXPECT_LT(send(7, 1, j), 0);
  j = list_job({a});
  store_u32(j.data() + 4, 2);
  EXPECT_LT(send(7, 1, j), 0);
  std::vector<uint8_t> big(8);
  store_u32(big.data(), REQUEST_TYPE_URL_LIST);
  store_u32(big.data() + 4, 2001);
  big.resize(8 + 2001 * size_t(URL_LIST_ENTRY_SIZE));
  EXPECT_LT(send(7, 1, big), 0);
  EXPECT_LT(send(7, 5, list_job({a})), 0);  // session 5 never logged in
  EXPECT_EQ(count_rows(server_row::SERVER_URL2, "PRIMARY"), 0u);
  // The largest list is taken whole.
  std::vector<std::vector<uint8_t>> many;
  for (int i = 0; i < 2000; i++) {
    std::string h = "10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    many.push_back(entry(h.c_str(), 13001, uint8_t(i), 5));
  }
  EXPECT_EQ(send(7, 1, list_job(many)), 0);
  EXPECT_EQ(count_rows(server_row::SERVER_URL2, "PRIMARY"), 2000u);
}

TEST_F(ServerLists, KeepAlivePingsEachWorldServerEveryFiveSecondsThenRests) {
  server_udp_port = 13000;
  fake().open_result = 800;
  for (int i = 0; i < 3; i++) {
    auto e = entry(("127.0.0." + std::to_string(i + 2)).c_str(), uint16_t(13001 + i), 1, 1);
    std::vector<uint8_t> row(row_size, 0);
    std::memcpy(row.data(), e.data(), 290);
    insert(server_row::SERVER_URL2, row);
  }
  // Our own address and a web server are never pinged.
  auto own = entry("127.0.0.9", 13009, 1, 1);
  std::vector<uint8_t> row(row_size, 0);
  std::memcpy(row.data(), own.data(), 290);
  set_own_address(row.data(), 1);
  insert(server_row::SERVER_URL2, row);
  auto web = entry("127.0.0.8", 14008, 1, 1);
  std::fill(row.begin(), row.end(), 0);
  std::memcpy(row.data(), web.data(), 290);
  insert(server_row::SERVER_URL2, row);

  keep_alive_step();
  ASSERT_EQ(fake().opened.size(), 1u);
  manual_clock_advance_ms(4999);
  keep_alive_step();
  EXPECT_EQ(fake().opened.size(), 1u);
  manual_clock_advance_ms(1);
  keep_alive_step();
  manual_clock_advance_ms(5000);
  keep_alive_step();
  ASSERT_EQ(fake().opened.size(), 3u);
  for (const auto& a : fake().opened) {
    EXPECT_GE(a.port, 13001);
    EXPECT_LE(a.port, 13003);
  }
  auto pings = jobs_to(800, REQUEST_TYPE_STATISTICS_KEEP_ALIVE);
  ASSERT_EQ(pings.size(), 3u);
  EXPECT_EQ(pings[0].size(), 12u);
  EXPECT_EQ(std::count(fake().calls.begin(), fake().calls.end(), "close 800 0"), 3);
  // The list ends: the next round begins 50 minutes after the first ping.
  for (int i = 0; i < 10; i++) {
    manual_clock_advance_ms(5000);
    keep_alive_step();
  }
  EXPECT_EQ(fake().opened.size(), 3u);
  manual_clock_advance_ms(3000000 - 10000 - 50000);
  keep_alive_step();
  EXPECT_EQ(fake().opened.size(), 4u);
  // A server on 15000 or above runs no round.
  server_udp_port = 15000;
  manual_clock_advance_ms(100000);
  keep_alive_step();
  EXPECT_EQ(fake().opened.size(), 4u);
}

}  // namespace

// The land and domain requests against a real kerova_server: a logged-in
// test client reads area and domain information, searches, enters a domain
// and renames it, and a malformed request ends its session without a change
// to the database.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/job_types.h"
#include "tables/area_quotas_table.h"
#include "tables/domain5_table.h"
#include "tables/members2_table.h"
#include "tables/schema_server.h"
#include "tables/server_url2_table.h"
#include "test_client.h"
#include "tests/net/job_builder.h"

namespace {

constexpr uint32_t DOMAIN = 40;

void put_text(uint8_t* at, std::u16string_view t) {
  for (size_t i = 0; i < t.size(); i++) store_u16(at + 2 * i, uint16_t(t[i]));
}

std::vector<uint8_t> read_row(int row_number, uint32_t size, const char* index,
                              const std::vector<uint8_t>& key) {
  std::vector<uint8_t> r = key;
  r.resize(size);
  EXPECT_EQ(db_retrieve(server_tables[row_number], r, db_equal, index), 0);
  return r;
}

std::vector<uint8_t> domain_key() {
  std::vector<uint8_t> k(domain5_table::row_size, 0);
  store_u32(k.data(), DOMAIN);
  return k;
}

// A world whose area (1, 1) is rented by the domain the first test user owns.
struct land_domain_server {
  server_world w;
  land_domain_server() {
    w.write_settings();
    EXPECT_TRUE(w.start()) << w.trace();
    w.kill_now();
    EXPECT_TRUE(w.open_database());
    std::vector<uint8_t> a(area_quotas_table::row_size, 0);
    a[0] = 1;
    a[1] = 1;
    int areas = server_tables[server_row::AREA_QUOTAS];
    EXPECT_EQ(db_retrieve(areas, a, db_equal, "area"), 0) << "land of the new world";
    area_quotas_table::set_domain_id(a.data(), DOMAIN);
    EXPECT_EQ(db_update(areas, a, "area"), 0);
    std::vector<uint8_t> d = domain_key();
    put_text(d.data() + domain5_table::name, u"Meadow Hill");
    domain5_table::set_rent(d.data(), 0xFFFFFF00u);
    domain5_table::set_listed(d.data(), 1);
    domain5_table::set_has_landing(d.data(), 1);
    store_u32(d.data() + domain5_table::landing, 1u << 24);
    store_u32(d.data() + domain5_table::landing + 4, 1u << 24);
    EXPECT_EQ(db_insert(server_tables[server_row::DOMAIN5], d), 0);
    std::vector<uint8_t> m(members2_table::row_size, 0);
    members2_table::set_domain_id(m.data(), DOMAIN);
    std::memcpy(m.data() + members2_table::signature, test_key(0).signature, 16);
    members2_table::set_rank(m.data(), 6);
    EXPECT_EQ(db_insert(server_tables[server_row::MEMBERS2], m), 0);
    std::vector<uint8_t> u(server_url2_table::row_size, 0);
    u[0] = 0x5A;
    std::memset(u.data() + server_url2_table::id, 9, 8);
    std::memcpy(u.data() + server_url2_table::host, "far.example", 11);
    store_u16(u.data() + server_url2_table::port, 13002);
    EXPECT_EQ(db_insert(server_tables[server_row::SERVER_URL2], u), 0);
    w.close_database();
    EXPECT_TRUE(w.start()) << w.trace();
  }
};

login_answer answer(uint8_t seed) {
  login_answer a;
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(seed * 31 + i + 1);
  return a;
}

TEST(LandDomainRequests, InformationSearchEnterAndRenameOnARealServer) {
  land_domain_server s;
  test_client c;
  ASSERT_TRUE(c.connect(s.w.port));
  std::vector<uint8_t> proceed;
  ASSERT_TRUE(c.log_in(test_key(0), answer(1), nullptr, &proceed)) << s.w.trace();
  uint8_t own_id[8];
  std::memcpy(own_id, proceed.data() + 144, 8);

  std::vector<uint8_t> ask = job_of(REQUEST_TYPE_GET_AREA_INFO, 6);
  ask[4] = 1;
  ask[5] = 1;
  c.send(2, ask);
  std::vector<uint8_t> info = c.receive_type(2, EVENT_TYPE_GET_AREA_INFO);
  ASSERT_EQ(info.size(), 93u);
  EXPECT_EQ(info[4], 1);
  EXPECT_EQ(load_u32(info.data() + 6), DOMAIN);
  EXPECT_EQ(load_u16(info.data() + 10), u'M');
  EXPECT_EQ(load_u32(info.data() + 78), 1000u);
  EXPECT_EQ(info[82], 1);

  std::vector<uint8_t> mine = job_of(REQUEST_TYPE_GET_MY_DOMAINS, 12);
  store_u32(mine.data() + 4, 5);
  c.send(2, mine);
  std::vector<uint8_t> my = c.receive_type(2, EVENT_TYPE_GET_MY_DOMAINS);
  ASSERT_EQ(my.size(), 4624u);
  EXPECT_EQ(load_u32(my.data() + 4), 5u);
  EXPECT_EQ(load_u32(my.data() + 12), 1u);
  EXPECT_EQ(load_u32(my.data() + 16), DOMAIN);

  std::vector<uint8_t> dom = job_of(REQUEST_TYPE_GET_DOMAIN_INFO, 12);
  store_u32(dom.data() + 4, DOMAIN);
  store_u32(dom.data() + 8, 0xCAFE);
  c.send(2, dom);
  std::vector<uint8_t> di = c.receive_type(2, EVENT_TYPE_GET_DOMAIN_INFO);
  ASSERT_EQ(di.size(), 449u);
  EXPECT_EQ(di[392], 6);
  EXPECT_EQ(load_u32(di.data() + 380), 1u) << "one area";
  EXPECT_EQ(load_u32(di.data() + 409), 732u);
  EXPECT_EQ(load_u32(di.data() + 445), 0xCAFEu);

  std::vector<uint8_t> search = job_of(REQUEST_TYPE_SEARCH_DOMAINS, 6);
  search[4] = 1;
  for (char16_t ch : std::u16string(u"m\u00e9ado hi")) {
    search.push_back(uint8_t(ch));
    search.push_back(uint8_t(ch >> 8));
  }
  c.send(4, search);
  std::vector<uint8_t> found = c.receive_type(4, EVENT_TYPE_SEARCH_DOMAINS);
  ASSERT_EQ(found.size(), 20u);
  EXPECT_EQ(std::memcmp(found.data() + 8, own_id, 8), 0);
  EXPECT_EQ(load_u32(found.data() + 16), DOMAIN);

  c.send(4, job_of(REQUEST_TYPE_GET_FREE_AREA_LIST, 4));
  std::vector<uint8_t> free_list = c.receive_type(4, EVENT_TYPE_GET_FREE_AREA_LIST);
  ASSERT_GE(free_list.size(), 8u);
  EXPECT_EQ(free_list.size(), 8u + 10u * load_u32(free_list.data() + 4));
  EXPECT_GT(load_u32(free_list.data() + 4), 0u);

  std::vector<uint8_t> areas = job_of(REQUEST_TYPE_GET_AREAS, 14);
  store_u32(areas.data() + 4, DOMAIN);
  store_u32(areas.data() + 10, 3);
  c.send(4, areas);
  std::vector<uint8_t> al = c.receive_type(4, EVENT_TYPE_GET_AREAS);
  ASSERT_EQ(al.size(), 31u);
  EXPECT_EQ(al[16], 1);
  EXPECT_EQ(al[17], 1);

  std::vector<uint8_t> enter = job_of(REQUEST_TYPE_ENTER_DOMAIN, 8);
  store_u32(enter.data() + 4, DOMAIN);
  c.send(6, enter);
  std::vector<uint8_t> ei = c.receive_type(6, EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED);
  ASSERT_EQ(ei.size(), 251u);
  EXPECT_EQ(load_u32(ei.data() + 4), DOMAIN);
  EXPECT_EQ(ei[8], 6) << "the owner's rank";
  EXPECT_TRUE(s.w.wait_for_trace("info: enter domain id=40 rank=6 name=Meadow Hill"));

  // The owner renames it: the entered session is told.
  std::vector<uint8_t> put = job_of(REQUEST_TYPE_PUT_DOMAIN_INFO, 376);
  store_u32(put.data() + 4, DOMAIN);
  store_u32(put.data() + 8, 0x01);
  put_text(put.data() + 12, u"Meadow Vale");
  c.send(2, put);
  ei = c.receive_type(6, EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED);
  ASSERT_EQ(ei.size(), 251u);
  EXPECT_EQ(load_u16(ei.data() + 4 + 183 + 2 * 7), u'V');

  std::vector<uint8_t> shorts = job_of(REQUEST_TYPE_GET_DOMAINS_SHORT_INFO, 24);
  store_u32(shorts.data() + 8, 1);
  std::memcpy(shorts.data() + 12, own_id, 8);
  store_u32(shorts.data() + 20, DOMAIN);
  c.send(4, shorts);
  std::vector<uint8_t> si = c.receive_type(4, EVENT_TYPE_GET_DOMAINS_SHORT_INFO);
  ASSERT_EQ(si.size(), 92u);
  EXPECT_EQ(load_u16(si.data() + 24 + 14), u'V');

  // The address of another server, for a client on IPv4.
  std::vector<uint8_t> ext = job_of(REQUEST_TYPE_EXTERN_ACTION, 20);
  store_u32(ext.data() + 4, 1);
  std::memset(ext.data() + 8, 9, 8);
  store_u32(ext.data() + 16, 2);
  c.send(4, ext);
  std::vector<uint8_t> ea = c.receive_type(4, EVENT_TYPE_EXTERN_ACTION);
  ASSERT_EQ(ea.size(), 278u);
  EXPECT_EQ(std::memcmp(ea.data() + 20, "far.example", 12), 0);
  EXPECT_EQ(load_u16(ea.data() + 276), 13002);
  EXPECT_EQ(load_u32(ea.data() + 16), 2u);
  EXPECT_FALSE(c.ended());
}

// Each malformed request ends its session; the stored domain stays as it was.
TEST(LandDomainRequests, MalformedRequestsEndTheSessionAndChangeNothing) {
  land_domain_server s;
  struct {
    const char* what;
    uint8_t channel;
    std::vector<uint8_t> job;
  } cases[] = {
      {"area info one byte long", 2, job_of(REQUEST_TYPE_GET_AREA_INFO, 7)},
      {"domain change one byte short", 2, job_of(REQUEST_TYPE_PUT_DOMAIN_INFO, 375)},
      {"129 domains of short info", 4, job_of(REQUEST_TYPE_GET_DOMAINS_SHORT_INFO, 12)},
      {"a search longer than its query", 4, job_of(REQUEST_TYPE_SEARCH_DOMAINS, 167)},
      {"enter domain with no id", 6, job_of(REQUEST_TYPE_ENTER_DOMAIN, 4)},
  };
  store_u32(cases[1].job.data() + 4, DOMAIN);
  store_u32(cases[1].job.data() + 8, 0x7F);
  store_u32(cases[2].job.data() + 8, 129);
  uint8_t seed = 10;
  for (auto& c : cases) {
    test_client t;
    ASSERT_TRUE(t.connect(s.w.port));
    ASSERT_TRUE(t.log_in(test_key(0), answer(seed++))) << c.what;
    t.send(c.channel, c.job);
    EXPECT_TRUE(t.confirm_ended(s.w)) << c.what;
  }
  s.w.kill_now();
  ASSERT_TRUE(s.w.open_database());
  std::vector<uint8_t> d = read_row(server_row::DOMAIN5, domain5_table::row_size, "primary",
                                    domain_key());
  EXPECT_EQ(load_u16(d.data() + domain5_table::name + 2 * 7), u'H') << "the name as it was";
  EXPECT_EQ(load_u64(d.data() + domain5_table::change_time), 0u) << "never written";
  s.w.close_database();
}

}  // namespace

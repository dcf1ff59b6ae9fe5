// The Domain Info lists against a real server on loopback: a domain of 250
// members and 205 areas, paged through the client's requests on channel 4
// and the client's reply handlers. Every member and every area arrives
// once, in the server's order, in two pages each, with the echoed tag; a
// reply to a tag of an older listing is dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "client/app/user_port.h"
#include "client/channels/client_channels.h"
#include "client/session/server_connection.h"
#include "client/ui/domain_info_lists.h"
#include "client/ui/window_results.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "net/job_types.h"
#include "tables/area_quotas_table.h"
#include "tables/members2_table.h"
#include "tables/schema_server.h"
#include "test_client.h"
#include "tests/client/world_builder.h"

namespace {

constexpr int32_t our_session = 5;
constexpr uint32_t domain = 42;
constexpr int member_count = 250, area_count = 205;
test_client* our_connection = nullptr;
std::vector<std::vector<uint8_t>> requests;

std::array<uint8_t, 16> member_signature(int i) {
  std::array<uint8_t, 16> s{};
  // Not in insertion order: the server's index orders them.
  s[0] = uint8_t(0x10 + (i * 37) % 251);
  s[1] = uint8_t(i);
  s[15] = 0x5A;
  return s;
}

bool add_domain_rows(server_world& w) {
  if (!w.open_database()) return false;
  bool stored = true;
  for (int i = 0; i < member_count && stored; ++i) {
    uint8_t m[members2_table::row_size] = {};
    store_u32(m + members2_table::domain_id.offset, domain);
    std::memcpy(m + members2_table::signature.offset, member_signature(i).data(), 16);
    m[members2_table::rank.offset] = 1;
    const int rc = db_insert(server_tables[server_row::MEMBERS2], m);
    stored = rc == 0;
    EXPECT_EQ(rc, 0) << "member " << i;
  }
  for (int i = 0; i < area_count && stored; ++i) {
    uint8_t a[area_quotas_table::row_size] = {};
    a[area_quotas_table::x.offset] = uint8_t(200 + i % 20);
    a[area_quotas_table::y.offset] = uint8_t(200 + i / 20);
    store_u32(a + area_quotas_table::domain_id.offset, domain);
    a[area_quotas_table::state.offset] = 1;
    // The server's first start may have made the area already (of no domain).
    const int t = server_tables[server_row::AREA_QUOTAS];
    uint8_t old[area_quotas_table::row_size];
    std::memcpy(old, a, sizeof old);
    const int rc =
        db_retrieve(t, old, db_equal, "area") == 0 ? db_update(t, a, "area") : db_insert(t, a);
    stored = rc == 0;
    EXPECT_EQ(rc, 0) << "area " << i;
  }
  w.close_database();
  return stored;
}

TEST(DomainInfoListsProcess, MembersAndAreasPageThroughAFullPageWithTheirTags) {
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  w.kill_now();
  ASSERT_TRUE(add_domain_rows(w));
  ASSERT_TRUE(w.start()) << w.trace();
  test_client connection;
  ASSERT_TRUE(connection.connect(w.port));
  ASSERT_TRUE(connection.log_in(test_key(2), answer(2)));
  our_connection = &connection;
  server_connection.connection_id = our_session;
  auto saved_put_job = window_put_job;
  requests.clear();
  window_put_job = [](uint8_t ch, int32_t session, std::span<const uint8_t> j) {
    EXPECT_EQ(ch, 4);
    EXPECT_EQ(session, our_session);
    requests.emplace_back(j.begin(), j.end());
    our_connection->send(ch, j);
  };
  recording_user_port port;
  set_user_port(&port);
  {
    checked_lock g(domain_window_lock);
    domain_window = {};
    domain_window.current_domain = domain;
  }

  start_domain_lists();
  uint32_t member_tag, area_tag;
  {
    checked_lock g(domain_window_lock);
    member_tag = domain_window.pending_members;
    area_tag = domain_window.pending_areas;
  }
  std::vector<std::array<uint8_t, 16>> members;
  std::vector<uint16_t> areas;
  int member_pages = 0, area_pages = 0;
  auto complete = [] {
    checked_lock g(domain_window_lock);
    return domain_lists.members_complete && domain_lists.areas_complete;
  };
  for (int replies = 0; !complete() && replies < 10; ++replies) {
    std::vector<uint8_t> reply = connection.receive(4, 30000);
    ASSERT_GE(reply.size(), 16u) << w.trace();
    const uint32_t type = load_u32(reply.data());
    ASSERT_TRUE(type == EVENT_TYPE_GET_MEMBERS || type == EVENT_TYPE_GET_AREAS) << type;
    EXPECT_EQ(load_u32(reply.data() + 8), type == EVENT_TYPE_GET_MEMBERS ? member_tag : area_tag)
        << "the tag comes back";
    const size_t posted = port.posted_to(12).size();
    ASSERT_EQ(dispatch_client_job(4, our_session, reply), 0);
    ASSERT_EQ(port.posted_to(12).size(), posted + 1);
    if (port.posted_to(12).back() == 300) {
      ASSERT_EQ(type, EVENT_TYPE_GET_MEMBERS);
      domain_list_page page = take_members_page();
      ASSERT_TRUE(page.entries);
      ++member_pages;
      for (uint32_t i = page.first; i < page.first + page.count; ++i) {
        std::array<uint8_t, 16> s;
        std::memcpy(s.data(), page.entries->data() + size_t(i) * member_list_entry_size, 16);
        members.push_back(s);
      }
    } else {
      ASSERT_EQ(port.posted_to(12).back(), 600);
      domain_list_page page = take_areas_page();
      ASSERT_TRUE(page.entries);
      ++area_pages;
      for (uint32_t i = page.first; i < page.first + page.count; ++i)
        areas.push_back(load_u16(page.entries->data() + size_t(i) * area_list_entry_size));
    }
  }
  ASSERT_TRUE(complete());
  EXPECT_EQ(member_pages, 2);
  EXPECT_EQ(area_pages, 2);

  // Every member once, in signature order.
  std::vector<std::array<uint8_t, 16>> expected;
  for (int i = 0; i < member_count; ++i) expected.push_back(member_signature(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(members, expected);
  // Every area once.
  EXPECT_EQ(areas.size(), size_t(area_count));
  EXPECT_EQ(std::set<uint16_t>(areas.begin(), areas.end()).size(), size_t(area_count));

  // Four requests: the first pages from zero, the next from entry 200.
  ASSERT_EQ(requests.size(), 4u);
  std::vector<std::vector<uint8_t>> member_requests, area_requests;
  for (auto& r : requests)
    (load_u32(r.data()) == REQUEST_TYPE_GET_MEMBERS ? member_requests : area_requests).push_back(r);
  ASSERT_EQ(member_requests.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(member_requests[0].begin() + 8, member_requests[0].begin() + 24),
            std::vector<uint8_t>(16, 0));
  EXPECT_EQ(std::vector<uint8_t>(member_requests[1].begin() + 8, member_requests[1].begin() + 24),
            std::vector<uint8_t>(expected[199].begin(), expected[199].end()));
  ASSERT_EQ(area_requests.size(), 2u);
  EXPECT_EQ(load_u16(area_requests[0].data() + 8), 0u);
  EXPECT_EQ(load_u16(area_requests[1].data() + 8), areas[199]);

  // A page asked for under the old tag after a fresh start is dropped.
  start_domain_lists();
  request_members_page(int32_t(domain), std::array<uint8_t, 16>{}, int32_t(member_tag));
  std::vector<uint8_t> stale;
  for (int i = 0; i < 6 && stale.empty(); ++i) {
    std::vector<uint8_t> reply = connection.receive(4, 30000);
    ASSERT_GE(reply.size(), 16u);
    if (load_u32(reply.data()) == EVENT_TYPE_GET_MEMBERS &&
        load_u32(reply.data() + 8) == member_tag)
      stale = reply;
  }
  ASSERT_FALSE(stale.empty());
  const size_t posted = port.posted_to(12).size();
  ASSERT_EQ(dispatch_client_job(4, our_session, stale), 0);
  EXPECT_EQ(port.posted_to(12).size(), posted);

  set_user_port(nullptr);
  window_put_job = saved_put_job;
  (void)connection.leave(w);
  server_connection.connection_id = -1;
}

}  // namespace

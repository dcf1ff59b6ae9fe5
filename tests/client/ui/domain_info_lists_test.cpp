// The Domain Info lists: the request bytes, the paging by tag and start
// key through the reply handlers, and the nearby members' heap sort
// against std::sort.
#include "client/ui/domain_info_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "client/channels/window_handlers.h"
#include "client/session/server_connection.h"
#include "core/little_endian.h"
#include "net/job_types.h"
#include "tests/client/ui/window_test_util.h"

namespace {

using domain_info_lists = window_scratch_test;

constexpr int32_t server_session = 5;

// EVENT_TYPE_GET_MEMBERS with n entries, entry i's signature {tag byte, i}.
std::vector<uint8_t> members_reply(uint32_t tag, uint32_t first, uint32_t n) {
  std::vector<uint8_t> job(16 + size_t(n) * 129, 0);
  store_u32(job.data(), EVENT_TYPE_GET_MEMBERS);
  store_u32(job.data() + 4, 77);
  store_u32(job.data() + 8, tag);
  store_u32(job.data() + 12, n);
  for (uint32_t i = 0; i < n; ++i) store_u32(job.data() + 16 + size_t(i) * 129, first + i);
  return job;
}

// EVENT_TYPE_GET_AREAS with the areas keys[..].
std::vector<uint8_t> areas_reply(uint32_t tag, const std::vector<uint16_t>& keys) {
  std::vector<uint8_t> job(16 + keys.size() * 15, 0);
  store_u32(job.data(), EVENT_TYPE_GET_AREAS);
  store_u32(job.data() + 8, tag);
  store_u32(job.data() + 12, uint32_t(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) store_u16(job.data() + 16 + i * 15, keys[i]);
  return job;
}

uint32_t tag_of_members() {
  checked_lock g(domain_window_lock);
  return domain_window.pending_members;
}
uint32_t tag_of_areas() {
  checked_lock g(domain_window_lock);
  return domain_window.pending_areas;
}

class domain_lists_paging_test : public domain_info_lists {
 protected:
  void SetUp() override {
    domain_info_lists::SetUp();
    server_connection.connection_id = server_session;
    checked_lock g(domain_window_lock);
    domain_window = {};
    domain_window.current_domain = 77;
    domain_lists = {};
  }
  void TearDown() override {
    server_connection.connection_id = -1;
    domain_info_lists::TearDown();
  }
  std::vector<sent_job> of_type(uint32_t type) {
    std::vector<sent_job> out;
    for (const sent_job& j : sent)
      if (j.bytes.size() >= 4 && load_u32(j.bytes.data()) == type) out.push_back(j);
    return out;
  }
};

TEST(domain_info_requests, the_two_requests_byte_for_byte) {
  std::vector<sent_job> got;
  static std::vector<sent_job>* into;
  into = &got;
  auto* const saved = window_put_job;
  window_put_job = [](uint8_t ch, int32_t s, std::span<const uint8_t> j) {
    into->push_back({ch, s, {j.begin(), j.end()}});
  };
  server_connection.connection_id = 9;
  std::array<uint8_t, 16> start;
  for (int i = 0; i < 16; ++i) start[size_t(i)] = uint8_t(0xA0 + i);
  request_members_page(-2, start, 0x01020304);
  const uint16_t key = 0x1234;
  request_areas_page(300, key, -1);
  server_connection.connection_id = -1;
  window_put_job = saved;
  ASSERT_EQ(got.size(), 2u);
  const std::vector<uint8_t> members = {0x64, 0x09, 0x3D, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0xA0, 0xA1,
                                        0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,
                                        0xAC, 0xAD, 0xAE, 0xAF, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(got[0].channel, 4);
  EXPECT_EQ(got[0].session, 9);
  EXPECT_EQ(got[0].bytes, members);
  EXPECT_EQ(load_u32(members.data()), 4000100u);
  const std::vector<uint8_t> areas = {0xC8, 0x09, 0x3D, 0x00, 0x2C, 0x01, 0x00,
                                      0x00, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(got[1].channel, 4);
  EXPECT_EQ(got[1].bytes, areas);
  EXPECT_EQ(load_u32(areas.data()), 4000200u);
}

TEST_F(domain_lists_paging_test,
       the_first_members_page_starts_from_zero_and_the_next_from_entry_200) {
  start_domain_lists();
  const uint32_t tag = tag_of_members();
  auto first = of_type(REQUEST_TYPE_GET_MEMBERS);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].channel, 4);
  EXPECT_EQ(first[0].session, server_session);
  EXPECT_EQ(first[0].bytes.size(), 28u);
  EXPECT_EQ(load_u32(first[0].bytes.data() + 4), 77u);
  EXPECT_EQ(std::vector<uint8_t>(first[0].bytes.begin() + 8, first[0].bytes.begin() + 24),
            std::vector<uint8_t>(16, 0));
  EXPECT_EQ(load_u32(first[0].bytes.data() + 24), tag);

  // While the page is awaited no second request goes out.
  {
    checked_lock g(domain_window_lock);
    request_next_members_page();
  }
  EXPECT_EQ(of_type(REQUEST_TYPE_GET_MEMBERS).size(), 1u);

  // A page of exactly 200: the next request carries entry 200's signature.
  auto page = members_reply(tag, 1000, 200);
  ASSERT_EQ(treat_event_get_members(4, server_session, page), 0);
  EXPECT_EQ(port.posted_to(12), (std::vector<int32_t>{300}));
  domain_list_page got = take_members_page();
  ASSERT_TRUE(got.entries);
  EXPECT_EQ(got.count, 200u);
  EXPECT_EQ(got.first, 0u);
  auto next = of_type(REQUEST_TYPE_GET_MEMBERS);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(
      std::vector<uint8_t>(next[1].bytes.begin() + 8, next[1].bytes.begin() + 24),
      std::vector<uint8_t>(page.begin() + 16 + 199 * 129, page.begin() + 16 + 199 * 129 + 16));
  EXPECT_EQ(load_u32(next[1].bytes.data() + 8), 1199u);

  // A short page completes the listing: nothing more is asked for.
  ASSERT_EQ(treat_event_get_members(4, server_session, members_reply(tag, 1200, 5)), 0);
  got = take_members_page();
  EXPECT_EQ(got.count, 5u);
  EXPECT_EQ(of_type(REQUEST_TYPE_GET_MEMBERS).size(), 2u);
  checked_lock g(domain_window_lock);
  EXPECT_TRUE(domain_lists.members_complete);
  EXPECT_FALSE(domain_lists.members_waiting);
}

TEST_F(domain_lists_paging_test, a_page_of_the_old_listing_is_dropped_after_a_restart) {
  start_domain_lists();
  const uint32_t old_tag = tag_of_members(), old_areas_tag = tag_of_areas();
  start_domain_lists();
  const uint32_t tag = tag_of_members();
  EXPECT_EQ(tag, old_tag + 1);
  EXPECT_EQ(tag_of_areas(), old_areas_tag + 1);
  ASSERT_EQ(treat_event_get_members(4, server_session, members_reply(old_tag, 1, 200)), 0);
  EXPECT_TRUE(port.posted_to(12).empty());
  EXPECT_FALSE(take_members_page().entries);
  // The restart's request is still awaited; its page is kept.
  ASSERT_EQ(treat_event_get_members(4, server_session, members_reply(tag, 1, 3)), 0);
  EXPECT_EQ(take_members_page().count, 3u);
  // Both starts asked for a first page of each list.
  EXPECT_EQ(of_type(REQUEST_TYPE_GET_MEMBERS).size(), 2u);
  EXPECT_EQ(of_type(REQUEST_TYPE_GET_AREAS).size(), 2u);
}

TEST_F(domain_lists_paging_test, an_area_page_after_a_full_one_leaves_out_the_repeated_area) {
  start_domain_lists();
  const uint32_t tag = tag_of_areas();
  auto first = of_type(REQUEST_TYPE_GET_AREAS);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].bytes.size(), 14u);
  EXPECT_EQ(load_u16(first[0].bytes.data() + 8), 0u);
  EXPECT_EQ(load_u32(first[0].bytes.data() + 10), tag);
  // The first page starts with area (0, 0): key 0 is a real area there.
  std::vector<uint16_t> keys(200);
  for (uint16_t i = 0; i < 200; ++i) keys[i] = i;
  ASSERT_EQ(treat_event_get_areas(4, server_session, areas_reply(tag, keys)), 0);
  domain_list_page page = take_areas_page();
  EXPECT_EQ(page.first, 0u);
  EXPECT_EQ(page.count, 200u);
  auto next = of_type(REQUEST_TYPE_GET_AREAS);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(load_u16(next[1].bytes.data() + 8), 199u);
  // The server starts from the key it was given: area 199 comes again.
  ASSERT_EQ(treat_event_get_areas(4, server_session, areas_reply(tag, {199, 300, 301})), 0);
  page = take_areas_page();
  EXPECT_EQ(page.first, 1u);
  EXPECT_EQ(page.count, 2u);
  EXPECT_EQ(load_u16(page.entries->data() + 15 * page.first), 300u);
  EXPECT_EQ(port.posted_to(12), (std::vector<int32_t>{600, 600}));
  EXPECT_EQ(of_type(REQUEST_TYPE_GET_AREAS).size(), 2u);
}

nearby_member_entry entry_with(int32_t distance, uint32_t serial) {
  nearby_member_entry e;
  store_u32(e.bytes.data() + 120, uint32_t(distance));
  store_u32(e.bytes.data(), serial);
  return e;
}

TEST(nearby_members, compare_is_signed) {
  EXPECT_EQ(compare_member_distance(entry_with(-5, 0), entry_with(3, 0)), -1);
  EXPECT_EQ(compare_member_distance(entry_with(3, 0), entry_with(-5, 0)), 1);
  EXPECT_EQ(compare_member_distance(entry_with(7, 1), entry_with(7, 2)), 0);
}

TEST(nearby_members, the_heap_sort_orders_as_std_sort_does) {
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    const int32_t count = int32_t(rng() % 130);
    // Few distinct distances in half the rounds: many equal ones.
    const int32_t spread = round % 2 ? 5 : 1000000;
    std::uniform_int_distribution<int32_t> distance(-spread, spread);
    std::vector<nearby_member_entry> entries;
    for (int32_t i = 0; i < count; ++i) entries.push_back(entry_with(distance(rng), uint32_t(i)));
    std::vector<nearby_member_entry> expected = entries;
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
      return nearby_member_distance(a) < nearby_member_distance(b);
    });
    // One more entry past count stays where it is.
    entries.push_back(entry_with(-spread - 1, 999));
    sort_nearby_members(entries, count);
    for (int32_t i = 0; i < count; ++i)
      ASSERT_EQ(nearby_member_distance(entries[size_t(i)]),
                nearby_member_distance(expected[size_t(i)]))
          << "round " << round << " at " << i;
    EXPECT_EQ(load_u32(entries.back().bytes.data()), 999u);
    // The same entries, none lost or doubled.
    std::vector<uint32_t> serials;
    for (int32_t i = 0; i < count; ++i)
      serials.push_back(load_u32(entries[size_t(i)].bytes.data()));
    std::sort(serials.begin(), serials.end());
    for (int32_t i = 0; i < count; ++i) ASSERT_EQ(serials[size_t(i)], uint32_t(i));
  }
}

TEST(nearby_members, one_sift_down_moves_the_root_below_its_larger_child) {
  // Heap positions 1..5 with distances: root 1, children 9 and 7, then 4, 8.
  std::vector<nearby_member_entry> e = {entry_with(1, 0), entry_with(9, 1), entry_with(7, 2),
                                        entry_with(4, 3), entry_with(8, 4)};
  nearby_members_sift_down(e, 0, 5);
  std::vector<int32_t> d;
  for (auto& x : e) d.push_back(nearby_member_distance(x));
  EXPECT_EQ(d, (std::vector<int32_t>{9, 8, 7, 4, 1}));
}

}  // namespace

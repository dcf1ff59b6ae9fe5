// The basic-info caches: who is told when a reply comes, by the mask.
#include "client/ui/basic_info_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/little_endian.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "tests/client/ui/window_test_util.h"

namespace {

using basic_info_caches = window_scratch_test;

basic_info info_of(uint8_t b) {
  basic_info i;
  i.fill(b);
  return i;
}

TEST_F(basic_info_caches, an_unasked_entry_is_kept_without_telling_anyone) {
  uint8_t user[16] = {1};
  store_avatar_basic_info(40, 1, user, info_of(5).data());
  EXPECT_TRUE(people_queue().empty());
  EXPECT_TRUE(port.window_calls().empty());
  EXPECT_TRUE(avatar_messages().empty());
  ASSERT_TRUE(find_avatar_info(40));
  EXPECT_EQ(find_avatar_info(40)->info[0], 5);
}

TEST_F(basic_info_caches, each_mask_bit_tells_its_holder) {
  struct row {
    uint32_t mask;
    bool people, conversation, world;
  };
  const row rows[] = {{1, true, false, false},
                      {2, false, true, false},
                      {4, false, false, true},
                      {0, true, true, true},  // a present entry nobody named: everyone
                      {6, false, true, true}};
  uint16_t avatar = 100;
  for (const row& r : rows) {
    ++avatar;
    uint8_t user[16] = {uint8_t(avatar)};
    store_avatar_basic_info(avatar, 0, user, info_of(1).data());  // present now, mask 0
    if (r.mask) mark_avatar_info_wanted(avatar, r.mask);
    port.clear_window_calls();
    people_queue().clear();
    (void)avatar_messages();
    store_avatar_basic_info(avatar, 2, user, info_of(9).data());
    std::vector<people_message> p = people_queue().take_all();
    EXPECT_EQ(p.size(), r.people ? 1u : 0u) << r.mask;
    if (!p.empty()) {
      EXPECT_EQ(p[0].kind, 3u);
      EXPECT_EQ(p[0].avatar_id, avatar);
      EXPECT_EQ(p[0].info[0], 9);
      EXPECT_EQ(p[0].user_id[0], uint8_t(avatar));
    }
    EXPECT_EQ(port.posted_to(1000),
              r.conversation ? std::vector<int32_t>{1000000 + avatar} : std::vector<int32_t>{})
        << r.mask;
    std::vector<avatar_message> m = avatar_messages();
    EXPECT_EQ(m.size(), r.world ? 1u : 0u) << r.mask;
    if (!m.empty()) {
      EXPECT_EQ(m[0].kind, 2u);
      EXPECT_EQ(m[0].flag, 2);
    }
    EXPECT_EQ(find_avatar_info(avatar)->mask, 0u) << "the mask is cleared";
    EXPECT_EQ(find_avatar_info(avatar)->gender, 2);
  }
}

TEST_F(basic_info_caches, user_entries_take_stamps_and_wake_who_waited) {
  uint8_t a[16] = {1}, b[16] = {2};
  update_user_info_cache(info_of(1).data(), a);
  update_user_info_cache(info_of(1).data(), b);
  EXPECT_TRUE(port.window_calls().empty()) << "new entries tell nobody";
  uint32_t sa = find_user_info(a)->stamp, sb = find_user_info(b)->stamp;
  EXPECT_EQ(sb, sa + 1);
  mark_user_info_wanted(a, USER_INFO_LIST_OBJECTS);
  EXPECT_EQ(find_user_info(a)->stamp, sa + 1);
  update_user_info_cache(info_of(7).data(), a);
  EXPECT_EQ(port.window_calls(),
            (std::vector<recording_user_port::window_call>{{recording_user_port::POSTED, 9, 200}}));
  EXPECT_EQ(find_user_info(a)->stamp, sa + 2);
  EXPECT_EQ(find_user_info(a)->info[0], 7);
  EXPECT_EQ(find_user_info(a)->pending_windows, 0u);
  port.clear_window_calls();
  update_user_info_cache(info_of(8).data(), a);  // nobody waited: every window
  EXPECT_EQ(port.posted_to(7), std::vector<int32_t>{200});
  EXPECT_EQ(port.posted_to(9), std::vector<int32_t>{200});
  EXPECT_EQ(port.posted_to(32), std::vector<int32_t>{200});
  EXPECT_EQ(port.posted_to(35), std::vector<int32_t>{200});
  EXPECT_EQ(port.posted_to(36), std::vector<int32_t>{200});
}

std::vector<sent_job> user_requests(const std::vector<sent_job>& jobs) {
  std::vector<sent_job> out;
  for (const sent_job& j : jobs)
    if (j.bytes.size() >= 4 && load_u32(j.bytes.data()) == REQUEST_TYPE_GET_USER_BASIC_INFO)
      out.push_back(j);
  return out;
}

TEST_F(basic_info_caches, two_windows_asking_for_an_unknown_user_send_one_request) {
  uint8_t user[16];
  for (int i = 0; i < 16; ++i) user[i] = uint8_t(0xA0 + i);
  uint8_t out[basic_info_size];
  request_user_basic_info(user, USER_INFO_EDIT_OBJECT);
  request_user_basic_info(user, USER_INFO_LIGHTS);
  request_user_basic_info(user, USER_INFO_EDIT_OBJECT);
  std::vector<sent_job> asked = user_requests(sent);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].channel, 4);
  EXPECT_EQ(asked[0].session, server_session);
  ASSERT_EQ(asked[0].bytes.size(), 20u);
  EXPECT_EQ(0, std::memcmp(asked[0].bytes.data() + 4, user, 16));
  EXPECT_TRUE(port.window_calls().empty()) << "nobody is woken before the answer";
  EXPECT_FALSE(get_cached_user_info(user, out));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(find_user_info(user)->pending_windows, USER_INFO_EDIT_OBJECT | USER_INFO_LIGHTS);

  // The answer through the channel-4 handler wakes both windows, once each.
  std::vector<uint8_t> reply(124, 0);
  store_u32(reply.data(), REPLY_TYPE_USER_BASIC_INFO);
  std::memcpy(reply.data() + 4, user, 16);
  std::memset(reply.data() + 20, 'N', basic_info_size);
  update_user_info_cache(reply.data() + 20, reply.data() + 4);
  EXPECT_EQ(port.posted_to(7), std::vector<int32_t>{200});
  EXPECT_EQ(port.posted_to(32), std::vector<int32_t>{200});
  EXPECT_TRUE(port.posted_to(9).empty());
  EXPECT_TRUE(get_cached_user_info(user, out));
  EXPECT_EQ(out[103], 'N');

  // A known user: nothing sent, the window woken at once.
  sent.clear();
  port.clear_window_calls();
  request_user_basic_info(user, USER_INFO_LIST_OBJECTS);
  EXPECT_TRUE(user_requests(sent).empty());
  EXPECT_EQ(port.window_calls(),
            (std::vector<recording_user_port::window_call>{{recording_user_port::POSTED, 9, 200}}));
  request_user_basic_info(user, 0);  // no window: nothing at all
  EXPECT_EQ(port.window_calls().size(), 1u);
}

std::vector<sent_job> avatar_requests(const std::vector<sent_job>& jobs) {
  std::vector<sent_job> out;
  for (const sent_job& j : jobs)
    if (j.bytes.size() >= 4 && load_u32(j.bytes.data()) == REQUEST_TYPE_GET_AVATAR_BASIC_INFO)
      out.push_back(j);
  return out;
}

TEST_F(basic_info_caches, two_windows_and_the_avatar_table_send_one_request_and_the_reply_serves_all) {
  avatar_info_entry known;
  EXPECT_FALSE(request_avatar_info(321, INFO_FOR_PEOPLE, &known));
  EXPECT_FALSE(request_avatar_info(321, INFO_FOR_CONVERSATION, &known));
  EXPECT_FALSE(request_avatar_info(321, INFO_FOR_WORLD, &known));
  std::vector<sent_job> asked = avatar_requests(sent);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].channel, 4);
  EXPECT_EQ(asked[0].session, server_session);
  ASSERT_EQ(asked[0].bytes.size(), 6u);
  EXPECT_EQ(load_u16(asked[0].bytes.data() + 4), 321);
  EXPECT_EQ(find_avatar_info(321)->mask, uint32_t(INFO_FOR_ALL));

  uint8_t user[16] = {7, 7};
  store_avatar_basic_info(321, 1, user, info_of(3).data());
  std::vector<people_message> p = people_queue().take_all();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].avatar_id, 321);
  EXPECT_EQ(port.posted_to(1000), std::vector<int32_t>{1000000 + 321});
  std::vector<avatar_message> m = avatar_messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].kind, 2u);
  EXPECT_EQ(m[0].avatar_id, 321);

  // Known now: handed over at once, nothing sent.
  sent.clear();
  ASSERT_TRUE(request_avatar_info(321, INFO_FOR_WORLD, &known));
  EXPECT_EQ(known.gender, 1);
  EXPECT_EQ(known.user_id[0], 7);
  EXPECT_EQ(known.info[0], 3);
  EXPECT_TRUE(avatar_requests(sent).empty());
  EXPECT_FALSE(request_avatar_info(322, 0, &known)) << "no purpose asks nothing";
  EXPECT_TRUE(avatar_requests(sent).empty());
  EXPECT_FALSE(find_avatar_info(322));
}

// Askers on several threads at once: one of them sends.
TEST_F(basic_info_caches, concurrent_askers_send_one_request) {
  static std::atomic<int> requests{0};
  requests = 0;
  window_put_job = [](uint8_t, int32_t, std::span<const uint8_t> j) {
    if (j.size() == 6 && load_u32(j.data()) == REQUEST_TYPE_GET_AVATAR_BASIC_INFO) ++requests;
  };
  constexpr int AVATARS = 200;
  std::atomic<bool> go{false};
  std::vector<std::thread> askers;
  for (uint32_t bit : {uint32_t(INFO_FOR_PEOPLE), uint32_t(INFO_FOR_CONVERSATION), uint32_t(INFO_FOR_WORLD)}) {
    askers.emplace_back([bit, &go] {
      while (!go.load()) std::this_thread::yield();
      for (uint16_t id = 1; id <= AVATARS; ++id) (void)request_avatar_info(id, bit);
    });
  }
  go = true;
  for (std::thread& t : askers) t.join();
  EXPECT_EQ(requests.load(), AVATARS);
  for (uint16_t id = 1; id <= AVATARS; ++id) EXPECT_EQ(find_avatar_info(id)->mask, uint32_t(INFO_FOR_ALL)) << id;
}

TEST_F(basic_info_caches, each_window_flag_has_its_action) {
  struct row {
    uint32_t flag;
    int32_t dialog;  // 0: a window of another share, told without a post here
  };
  const row rows[] = {{USER_INFO_EDIT_OBJECT, 7}, {USER_INFO_LIST_OBJECTS, 9},
                      {USER_INFO_LIGHTS, 32},     {USER_INFO_PARTICLES, 35},
                      {USER_INFO_SOUNDS, 36}};
  uint8_t user[16] = {9};
  for (const row& r : rows) {
    port.clear_window_calls();
    notify_user_info_windows(r.flag, user, info_of(1).data());
    EXPECT_EQ(port.window_calls(),
              (std::vector<recording_user_port::window_call>{
                  {recording_user_port::POSTED, r.dialog, 200}}))
        << r.flag;
  }
  // In flag order.
  port.clear_window_calls();
  notify_user_info_windows(USER_INFO_SOUNDS | USER_INFO_EDIT_OBJECT, user, info_of(1).data());
  std::vector<recording_user_port::window_call> calls = port.window_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].dialog, 7);
  EXPECT_EQ(calls[1].dialog, 36);
}

// A 52-byte name block of the text and number.
std::array<uint8_t, 52> name_block(const std::u16string& name, uint32_t number) {
  std::array<uint8_t, 52> b{};
  for (size_t i = 0; i < name.size() && i < 24; ++i) {
    b[2 * i] = uint8_t(name[i]);
    b[2 * i + 1] = uint8_t(name[i] >> 8);
  }
  store_u32(b.data() + 48, number);
  return b;
}

TEST_F(basic_info_caches, names_show_with_their_numbers) {
  struct row {
    std::u16string name;
    uint32_t number;
    std::u16string shown;
  };
  const std::u16string full(24, u'x');
  const row rows[] = {{u"Anna", 0, u"Anna"},
                      {u"Anna", 12, u"Anna12"},
                      {u"\u00c9lo\u00efse", 7, u"\u00c9lo\u00efse7"},
                      {full, 4294967295u, full + u"4294967295"},
                      {u"", 5, u"5"}};
  for (const row& r : rows) {
    std::array<uint8_t, 52> b = name_block(r.name, r.number);
    char16_t out[name_with_number_max + 1];
    size_t n = format_name_with_number(out, b.data());
    EXPECT_EQ(std::u16string(out, n), r.shown);
    EXPECT_EQ(out[n], 0);
  }
  // The display name: "%S (%S)" when the previous name is there.
  basic_info info{};
  std::array<uint8_t, 52> now = name_block(u"Anna", 12), before = name_block(u"Bob", 0);
  std::memcpy(info.data(), now.data(), 52);
  char16_t out[user_name_max + 1];
  size_t n = format_user_name(out, info);
  EXPECT_EQ(std::u16string(out, n), u"Anna12");
  std::memcpy(info.data() + 52, before.data(), 52);
  n = format_user_name(out, info);
  EXPECT_EQ(std::u16string(out, n), u"Anna12 (Bob)");
}

// Two hours after the last change, with the tick wrapping meanwhile.
TEST_F(basic_info_caches, entries_expire_two_hours_after_their_last_change) {
  const uint32_t start = 0xFFFFFFFFu - 3600000u;  // the tick wraps an hour in
  use_manual_clock(1000000, start, 0);
  reset_basic_info_caches();
  uint8_t a[16] = {0xA}, b[16] = {0xB};
  update_user_info_cache(info_of(1).data(), a);  // kept unasked, never changed
  request_user_basic_info(b, USER_INFO_EDIT_OBJECT);
  store_avatar_basic_info(40, 1, a, info_of(2).data());
  EXPECT_EQ(user_info_queue_length(), 2u);
  EXPECT_EQ(avatar_info_queue_length(), 1u);

  manual_clock_set_tick(start + 3000000);
  update_user_info_cache(info_of(3).data(), b);  // b changes an hour in
  manual_clock_set_tick(start + basic_info_lifetime_ms - 1);
  expire_user_info_entries(start + basic_info_lifetime_ms - 1);
  expire_avatar_info_entries(start + basic_info_lifetime_ms - 1);
  EXPECT_TRUE(find_user_info(a));
  EXPECT_TRUE(find_user_info(b));
  EXPECT_TRUE(find_avatar_info(40));

  const uint32_t due = start + basic_info_lifetime_ms;  // past the wrap
  ASSERT_LT(due, start);
  manual_clock_set_tick(due);
  expire_user_info_entries(due);
  expire_avatar_info_entries(due);
  EXPECT_FALSE(find_user_info(a)) << "unchanged: gone";
  EXPECT_FALSE(find_avatar_info(40));
  ASSERT_TRUE(find_user_info(b)) << "changed since it was queued: kept";
  EXPECT_EQ(user_info_queue_length(), 1u);
  expire_user_info_entries(due + basic_info_lifetime_ms - 1);
  EXPECT_TRUE(find_user_info(b));
  expire_user_info_entries(due + basic_info_lifetime_ms);
  EXPECT_FALSE(find_user_info(b));
  EXPECT_EQ(user_info_queue_length(), 0u);

  // A later request asks the server again.
  sent.clear();
  request_user_basic_info(a, USER_INFO_LIST_OBJECTS);
  EXPECT_EQ(user_requests(sent).size(), 1u);
  set_clock_source(nullptr);
}

TEST_F(basic_info_caches, a_returning_avatar_keeps_its_first_deadline) {
  use_manual_clock(1000000, 5000, 0);
  reset_basic_info_caches();
  uint8_t user[16] = {1};
  store_avatar_basic_info(7, 1, user, info_of(1).data());
  manual_clock_set_tick(5000 + 1000000);
  store_avatar_basic_info(7, 2, user, info_of(9).data());  // back with new data
  EXPECT_EQ(find_avatar_info(7)->info[0], 9);
  EXPECT_EQ(avatar_info_queue_length(), 1u);
  expire_avatar_info_entries(5000 + basic_info_lifetime_ms);
  EXPECT_FALSE(find_avatar_info(7));
  set_clock_source(nullptr);
}

TEST_F(basic_info_caches, nothing_expires_before_the_caches_are_enabled) {
  use_manual_clock(1000000, 5000, 0);
  clear_basic_info_caches();
  uint8_t user[16] = {1};
  update_user_info_cache(info_of(1).data(), user);
  EXPECT_FALSE(basic_info_caches_enabled());
  expire_user_info_entries(5000 + basic_info_lifetime_ms);
  EXPECT_TRUE(find_user_info(user));
  reset_basic_info_caches();
  EXPECT_TRUE(basic_info_caches_enabled());
  EXPECT_FALSE(find_user_info(user)) << "the world start empties the caches";
  EXPECT_EQ(user_info_queue_length(), 0u);
  set_clock_source(nullptr);
}

TEST_F(basic_info_caches, the_own_record_enters_both) {
  uint8_t me[16] = {0x42};
  store_my_basic_info(7, 1, me, info_of(3).data());
  ASSERT_TRUE(find_avatar_info(7));
  ASSERT_TRUE(find_user_info(me));
  EXPECT_EQ(find_user_info(me)->info[0], 3);
  EXPECT_EQ(find_avatar_info(7)->user_id[0], 0x42);
}

}  // namespace

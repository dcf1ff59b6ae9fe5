// The basic-info caches: who is told when a reply comes, by the mask.
#include "client/ui/basic_info_cache.h"

#include <gtest/gtest.h>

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

TEST_F(basic_info_caches, user_entries_take_versions) {
  static uint32_t told_mask = 0;
  static int told = 0;
  notify_user_info_windows = [](uint32_t mask, const uint8_t*, const uint8_t*) {
    told_mask = mask;
    ++told;
  };
  uint8_t a[16] = {1}, b[16] = {2};
  update_user_info_cache(info_of(1).data(), a);
  update_user_info_cache(info_of(1).data(), b);
  EXPECT_EQ(told, 0);
  uint32_t va = find_user_info(a)->version, vb = find_user_info(b)->version;
  EXPECT_EQ(vb, va + 1);
  mark_user_info_wanted(a, 2);
  update_user_info_cache(info_of(7).data(), a);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(told_mask, 2u);
  EXPECT_EQ(find_user_info(a)->version, va + 1);
  EXPECT_EQ(find_user_info(a)->info[0], 7);
  update_user_info_cache(info_of(8).data(), a);
  EXPECT_EQ(told_mask, 7u) << "nobody named: all";
  notify_user_info_windows = nullptr;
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

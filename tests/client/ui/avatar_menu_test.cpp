// The avatar menu: its items by the block state in three languages, and
// what each choice does (camera target, profile asked or opened, block and
// unblock with their kind-3 records).
#include "client/ui/avatar_menu.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/app/client_utilities.h"
#include "client/session/server_connection.h"
#include "client/ui/basic_info_cache.h"
#include "client/ui/chat_lines.h"
#include "client/ui/window_results.h"
#include "client/world/camera_state.h"
#include "core/little_endian.h"
#include "core/os_services.h"
#include "net/job_types.h"

namespace {

struct put { uint8_t channel; std::vector<uint8_t> bytes; };
std::vector<put> jobs;

struct avatar_menu_test : ::testing::Test {
  int saved_language = interface_language;
  void SetUp() override {
    replace_blocked_avatars({});
    clear_chat_line_queues();
    clear_basic_info_caches();
    reset_camera_values();
    jobs.clear();
    window_put_job = [](uint8_t ch, int32_t, std::span<const uint8_t> j) {
      jobs.push_back({ch, {j.begin(), j.end()}});
    };
    server_connection.connection_id = 3;
  }
  void TearDown() override {
    server_connection.connection_id = -1;
    replace_blocked_avatars({});
    clear_chat_line_queues();
    clear_basic_info_caches();
    reset_camera_values();
    interface_language = saved_language;
  }
};

std::vector<std::u16string> texts(const menu_items& items) {
  std::vector<std::u16string> out;
  for (const menu_item& i : items) out.push_back(i.text);
  return out;
}

TEST_F(avatar_menu_test, the_items_follow_the_block_state_in_each_language) {
  struct row { int language; std::vector<std::u16string> free, blocked; };
  const row rows[] = {
      {0, {u"Regarder", u"Profil", u"Bloquer"}, {u"Regarder", u"Profil", u"Débloquer"}},
      {1, {u"View", u"Profile", u"Block"}, {u"View", u"Profile", u"Unblock"}},
      {2, {u"Ansehen", u"Profil", u"Blockieren"}, {u"Ansehen", u"Profil", u"Freigeben"}},
  };
  for (const row& r : rows) {
    interface_language = r.language;
    replace_blocked_avatars({});
    menu_items items = avatar_menu_items(12);
    EXPECT_EQ(texts(items), r.free) << r.language;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].code, AVATAR_MENU_VIEW);
    EXPECT_EQ(items[1].code, AVATAR_MENU_PROFILE);
    EXPECT_EQ(items[2].code, AVATAR_MENU_BLOCK);
    add_blocked_avatar(12);
    items = avatar_menu_items(12);
    EXPECT_EQ(texts(items), r.blocked) << r.language;
    EXPECT_EQ(items[2].code, AVATAR_MENU_UNBLOCK);
    EXPECT_EQ(texts(avatar_menu_items(13)), r.free) << "another avatar is not blocked";
  }
}

TEST_F(avatar_menu_test, block_and_unblock_change_the_list_and_queue_a_redraw) {
  treat_avatar_menu_choice(21, AVATAR_MENU_BLOCK);
  EXPECT_TRUE(is_avatar_blocked(21));
  treat_avatar_menu_choice(21, AVATAR_MENU_BLOCK);
  ASSERT_NE(blocked_avatar_list(), nullptr);
  EXPECT_EQ(blocked_avatar_list()->size(), 1u) << "blocked twice, listed once";
  std::vector<chat_line_record> pending = take_pending_chat_lines();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].kind, CHAT_LINE_BLOCK_CHANGE);
  EXPECT_EQ(pending[0].avatar_id, 21);
  treat_avatar_menu_choice(21, AVATAR_MENU_UNBLOCK);
  EXPECT_FALSE(is_avatar_blocked(21));
  EXPECT_EQ(blocked_avatar_list(), nullptr) << "the emptied list is released";
  pending = take_pending_chat_lines();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].kind, CHAT_LINE_BLOCK_CHANGE);
}

TEST_F(avatar_menu_test, view_makes_the_camera_follow_the_avatar) {
  treat_avatar_menu_choice(33, AVATAR_MENU_VIEW);
  EXPECT_EQ(camera_values_snapshot().followed_avatar, 33);
  EXPECT_FALSE(camera_values_snapshot().follow_reached);
  EXPECT_TRUE(jobs.empty());
}

TEST_F(avatar_menu_test, profile_of_an_unknown_avatar_asks_once_and_waits_for_its_info) {
  treat_avatar_menu_choice(44, AVATAR_MENU_PROFILE);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].channel, 4);
  EXPECT_EQ(load_u32(jobs[0].bytes.data()), REQUEST_TYPE_GET_AVATAR_BASIC_INFO);
  EXPECT_EQ(load_u16(jobs[0].bytes.data() + 4), 44);
  EXPECT_EQ(avatar_menu_waiting_profile(), 44);
  treat_avatar_menu_choice(44, AVATAR_MENU_PROFILE);
  EXPECT_EQ(jobs.size(), 1u) << "asked once";
  // Another avatar's info does not end the wait; its own does.
  avatar_menu_info_known(45);
  EXPECT_EQ(avatar_menu_waiting_profile(), 44);
  const uint8_t user[16] = {9, 9, 9};
  const basic_info info{};
  store_avatar_basic_info(44, 0, user, info.data());
  avatar_menu_info_known(44);
  EXPECT_EQ(avatar_menu_waiting_profile(), CHAT_NO_AVATAR);
  // Known now: the profile opens at once, nothing is asked.
  treat_avatar_menu_choice(44, AVATAR_MENU_PROFILE);
  EXPECT_EQ(avatar_menu_waiting_profile(), CHAT_NO_AVATAR);
}

}  // namespace

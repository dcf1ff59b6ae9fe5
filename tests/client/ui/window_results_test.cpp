// The windows' result stores: request numbers, the codes posted after the
// lock, the search results filled in order, the queues' wake-ups and the
// small records of the render thread.
#include "client/ui/window_results.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "client/app/client_settings.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "tests/client/ui/window_test_util.h"

namespace {

using window_results = window_scratch_test;

shared_list list_with(uint8_t b) { return std::make_shared<const std::vector<uint8_t>>(10, b); }

TEST_F(window_results, a_list_for_another_request_is_dropped_without_a_post) {
  {
    checked_lock g(domain_window_lock);
    domain_window = {};
    domain_window.pending_members = 7;
    domain_window.pending_areas = 8;
    domain_window.pending_nearby = 9;
  }
  store_member_list(6, list_with(1), 1);  // an older request
  EXPECT_TRUE(port.posted_to(12).empty());
  store_member_list(7, list_with(2), 2);
  store_area_list(8, list_with(3), 3);
  store_nearby_member_list(8, list_with(4), 4);  // the nearby list waits for 9
  store_nearby_member_list(9, list_with(5), 5);
  EXPECT_EQ(port.posted_to(12), (std::vector<int32_t>{300, 600, 400}));
  checked_lock g(domain_window_lock);
  EXPECT_EQ((*domain_window.members)[0], 2);
  EXPECT_EQ(domain_window.member_count, 2u);
  EXPECT_EQ((*domain_window.areas)[0], 3);
  EXPECT_EQ((*domain_window.nearby)[0], 5);
}

TEST_F(window_results, my_domains_leave_out_the_current_one) {
  std::vector<uint8_t> entries(64 * 72, 0);
  for (uint32_t i = 0; i < 3; ++i) {
    store_u32(entries.data() + 72 * i, 100 + i);
    entries[72 * i + 4] = uint8_t('a' + i);
  }
  {
    checked_lock g(domain_window_lock);
    domain_window = {};
    domain_window.current_domain = 101;
    domain_window.pending_my_domains = 4;
  }
  store_my_domains(3, entries, 3);
  EXPECT_TRUE(port.posted_to(12).empty());
  store_my_domains(4, entries, 3);
  EXPECT_EQ(port.posted_to(12), (std::vector<int32_t>{800}));
  checked_lock g(domain_window_lock);
  ASSERT_EQ(domain_window.my_domain_count, 2u);
  EXPECT_EQ(load_u32(domain_window.my_domains.data()), 100u);
  EXPECT_EQ(load_u32(domain_window.my_domains.data() + 72), 102u);
}

TEST_F(window_results, search_results_fill_only_up_to_the_first_mismatch) {
  std::vector<uint8_t> keys(12 * 3);
  for (int i = 0; i < 3; ++i) keys[12 * i] = uint8_t(10 + i);
  {
    checked_lock g(land_search_lock);
    land_search = {};
  }
  store_domain_search_results(keys, 3);
  EXPECT_TRUE(port.posted_to(13).empty()) << "the search window is not active";
  {
    checked_lock g(land_search_lock);
    land_search.active = true;
  }
  store_domain_search_results(keys, 3);
  // Short infos for 10, 12, 11: the first fills, 12 is out of order.
  std::vector<uint8_t> infos(80 * 3, 0);
  uint8_t order[] = {10, 12, 11};
  for (int i = 0; i < 3; ++i) {
    infos[80 * i] = order[i];
    infos[80 * i + 12] = uint8_t(0xE0 + i);
  }
  fill_domain_search_results(infos, 3);
  {
    checked_lock g(land_search_lock);
    EXPECT_EQ(land_search.result_count, 3u);
    EXPECT_EQ(land_search.filled_count, 1u);
    EXPECT_EQ(land_search.results[12], 0xE0);
    EXPECT_EQ(land_search.results[80 + 12], 0) << "11 stays unfilled";
  }
  // The rest in order fills the rest.
  std::vector<uint8_t> rest(80 * 2, 0);
  rest[0] = 11;
  rest[80] = 12;
  fill_domain_search_results(rest, 2);
  EXPECT_EQ(port.posted_to(13), (std::vector<int32_t>{100, 100, 100}));
  checked_lock g(land_search_lock);
  EXPECT_EQ(land_search.filled_count, 3u);
}

TEST_F(window_results, active_lists_name_the_first_entry_of_a_domain) {
  {
    checked_lock g(active_lights.lock);
    active_lights.entries.assign(3, {});
    store_u32(active_lights.entries[0].data(), 5);
    store_u32(active_lights.entries[1].data(), 6);
    store_u32(active_lights.entries[2].data(), 6);
    active_lights.changes = 0;
  }
  std::vector<uint8_t> info(80, 0);
  store_u32(info.data() + 8, 6);
  info[12] = 'N';
  name_light_domains(info, 1);
  EXPECT_EQ(port.posted_to(32), (std::vector<int32_t>{200}));
  checked_lock g(active_lights.lock);
  EXPECT_EQ(active_lights.entries[0][active_entry::resolved], 0);
  EXPECT_EQ(active_lights.entries[1][active_entry::resolved], 1);
  EXPECT_EQ(active_lights.entries[1][active_entry::name], 'N');
  EXPECT_EQ(active_lights.entries[2][active_entry::resolved], 0) << "later entries keep theirs";
  EXPECT_EQ(active_lights.changes, 1u);
  active_lights.entries.clear();
}

TEST_F(window_results, a_display_profile_asks_for_its_picture_when_not_cached) {
  std::array<uint8_t, display_profile_size> profile{};
  profile[0] = 0x77;  // the user id
  profile[display_profile_picture] = 0x99;
  {
    checked_lock g(profile_windows_lock);
    profile_windows = {};
    profile_windows[3].open = true;
    profile_windows[3].user_id[0] = 0x77;
  }
  store_display_profile(profile);
  EXPECT_EQ(port.posted_to(133), (std::vector<int32_t>{100}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, 4);
  EXPECT_EQ(load_u32(sent[0].bytes.data()), REQUEST_TYPE_GET_PHOTO);
  EXPECT_EQ(load_u32(sent[0].bytes.data() + 4), 0u);
  EXPECT_EQ(sent[0].bytes[8], 0x99);
  photo_arrived_for_profiles(profile.data() + display_profile_picture);
  EXPECT_EQ(port.posted_to(133), (std::vector<int32_t>{100, 200}));
  // A profile nobody shows goes nowhere.
  profile[0] = 0x78;
  store_display_profile(profile);
  EXPECT_EQ(port.posted_to(133).size(), 2u);
  checked_lock g(profile_windows_lock);
  profile_windows = {};
}

TEST_F(window_results, the_1024th_push_posts_the_wake_up_and_the_ones_before_do_not) {
  for (int i = 0; i < 1023; ++i) push_people_flag(1, uint16_t(i));
  EXPECT_TRUE(port.posted_to(5).empty());
  push_people_flag(1, 1023);
  EXPECT_EQ(port.posted_to(5), (std::vector<int32_t>{100}));
  EXPECT_EQ(people_queue().size(), 1024u);
  for (int i = 0; i < 1023; ++i) post_webcam_message(uint16_t(i));
  EXPECT_TRUE(port.posted_to(38).empty());
  post_webcam_message(1);
  EXPECT_EQ(port.posted_to(38), (std::vector<int32_t>{10000}));
}

TEST_F(window_results, the_webcam_window_opens_once_with_an_empty_queue) {
  post_webcam_message(3);  // a frame left from before
  open_webcam_window(4);
  open_webcam_window(5);
  std::vector<webcam_message> q = webcam_queue().take_all();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].kind, 0u);
  EXPECT_EQ(q[0].avatar_id, 4);
  EXPECT_EQ(q[1].avatar_id, 5);
  int opened = 0;
  for (const auto& c : port.window_calls())
    if (c.kind == recording_user_port::OPENED && c.dialog == 38) ++opened;
  EXPECT_EQ(opened, 1);
  webcams_switched_on = false;
  open_webcam_window(6);
  post_webcam_message(6);
  webcams_switched_on = true;
  EXPECT_TRUE(webcam_queue().empty());
}

TEST_F(window_results, the_clock_offset_only_rises) {
  use_manual_clock(1000000, 0, 0);
  server_connection.clock_offset = 50;
  raise_clock_offset(1000000 + 40);
  EXPECT_EQ(server_connection.clock_offset, 50);
  raise_clock_offset(1000000 + 70);
  EXPECT_EQ(server_connection.clock_offset, 70);
  raise_clock_offset(1000000 - 500);
  EXPECT_EQ(server_connection.clock_offset, 70);
  set_clock_source(nullptr);
  std::string t = trace_text();
  EXPECT_NE(t.find("info: clock_delta is 70\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("clock_delta is 40"), std::string::npos);
}

TEST_F(window_results, the_clock_offset_is_traced_whole) {
  use_manual_clock(1000000, 0, 0);
  server_connection.clock_offset = 0;
  const int64_t ahead = 0x123456789ALL;  // past 32 bits
  raise_clock_offset(1000000 + ahead);
  EXPECT_EQ(int64_t(server_connection.clock_offset), ahead);
  raise_clock_offset(1000000 - 0x7FFFFFFFFFLL);  // far behind: kept
  EXPECT_EQ(int64_t(server_connection.clock_offset), ahead);
  set_clock_source(nullptr);
  std::string t = trace_text();
  EXPECT_NE(t.find("info: clock_delta is 78187493530\n"), std::string::npos) << t;
}

TEST_F(window_results, the_clock_offset_is_raised_while_another_thread_reads_it) {
  use_manual_clock(1000000, 0, 0);
  server_connection.clock_offset = 0;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    int64_t last = 0;
    while (!stop.load()) {
      int64_t now = server_connection.clock_offset;
      EXPECT_GE(now, last) << "never lowered";
      last = now;
    }
  });
  for (int64_t i = 1; i <= 2000; ++i) raise_clock_offset(1000000 + (i % 3 == 0 ? i - 10 : i));
  stop = true;
  reader.join();
  EXPECT_EQ(int64_t(server_connection.clock_offset), 2000);
  set_clock_source(nullptr);
}

TEST_F(window_results, experience_grows_by_one_in_the_profile) {
  std::array<uint8_t, user_profile_size> p{};
  store_u32(p.data() + 63, 41);
  ASSERT_EQ(db_begin_transaction(inventory_database), 0);
  ASSERT_EQ(write_user_profile(p), 0);
  ASSERT_EQ(db_end_transaction(inventory_database), 0);
  add_experience_to_profile();
  add_experience_to_profile();
  ASSERT_EQ(read_user_profile(p), 0);
  EXPECT_EQ(load_u32(p.data() + 63), 43u);
}

TEST_F(window_results, departed_avatars_are_remembered_for_60_seconds) {
  use_manual_clock(1000000, 1000, 0);
  forget_departed_avatars();
  remember_departed_avatar(12);
  manual_clock_set_tick(1000 + 59999);
  EXPECT_TRUE(is_recently_departed(12));
  manual_clock_set_tick(1000 + 60000);
  EXPECT_FALSE(is_recently_departed(12));
  EXPECT_FALSE(is_recently_departed(13));
  set_clock_source(nullptr);
}

TEST_F(window_results, blocked_avatars_need_the_set) {
  clear_blocked_avatars();
  EXPECT_FALSE(is_avatar_blocked(3));
  uint16_t ids[] = {3, 9};
  set_blocked_avatars(ids);
  EXPECT_TRUE(is_avatar_blocked(3));
  EXPECT_FALSE(is_avatar_blocked(4));
  clear_blocked_avatars();
  EXPECT_FALSE(is_avatar_blocked(3));
}

TEST_F(window_results, the_domain_info_request_carries_the_pending_number) {
  {
    checked_lock g(domain_window_lock);
    domain_window = {};
    domain_window.current_domain = 33;
    domain_window.pending_info = 5;
  }
  request_domain_info();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, 2);
  EXPECT_EQ(sent[0].session, server_session);
  EXPECT_EQ(load_u32(sent[0].bytes.data()), 2000190u);
  EXPECT_EQ(load_u32(sent[0].bytes.data() + 4), 33u);
  EXPECT_EQ(load_u32(sent[0].bytes.data() + 8), 5u);
}

}  // namespace

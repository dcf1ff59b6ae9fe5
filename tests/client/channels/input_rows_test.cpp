// The server's input events into the client's stores: the combat mode's
// arm range, the object control keys go to (cleared when the avatar stands
// up and when the connection ends) and whether the stop menu is shown, which
// turns an avatar click from a job into the avatar menu.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "client/channels/channel6.h"
#include "client/channels/client_channels.h"
#include "core/little_endian.h"
#include "gui/client_input.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "tests/client/cache_test_util.h"
#include "tests/net/job_builder.h"

namespace {

class input_rows_test : public cache_scratch_test {
 protected:
  void SetUp() override {
    cache_scratch_test::SetUp();
    reset_client_input_for_tests();
    clear_control_keys();
  }
  void TearDown() override {
    reset_client_input_for_tests();
    clear_control_keys();
    cache_scratch_test::TearDown();
  }
};

TEST_F(input_rows_test, arm_range_sets_the_shooting_range_and_refuses_what_is_no_number) {
  EXPECT_EQ(arm_range(), 1024.0f);
  std::vector<uint8_t> job = job_of(EVENT_TYPE_ARM_RANGE, 8);
  store_f32(job.data() + 4, 250.5f);
  cnet6_treat_job(server_session, std::vector<uint8_t>(job));
  EXPECT_EQ(arm_range(), 250.5f);
  store_f32(job.data() + 4, NAN);
  cnet6_treat_job(server_session, std::vector<uint8_t>(job));
  EXPECT_EQ(arm_range(), 250.5f);
  // A wrong length is refused before the handler sees it.
  std::vector<uint8_t> longer = job_of(EVENT_TYPE_ARM_RANGE, 9);
  store_f32(longer.data() + 4, 1.0f);
  cnet6_treat_job(server_session, std::move(longer));
  EXPECT_EQ(arm_range(), 250.5f);
  EXPECT_FALSE(disconnects.empty());
}

TEST_F(input_rows_test, control_keys_are_enabled_for_the_object_until_it_stands_up_or_the_link_ends) {
  uint8_t target[8];
  EXPECT_FALSE(control_keys_target(target));
  std::vector<uint8_t> job = job_of(EVENT_TYPE_ENABLE_CONTROL_KEYS, 12);
  store_u32(job.data() + 4, 100);
  store_u32(job.data() + 8, 3);
  cnet6_treat_job(server_session, std::vector<uint8_t>(job));
  ASSERT_TRUE(control_keys_target(target));
  EXPECT_EQ(load_u32(target), 100u);
  EXPECT_EQ(load_u32(target + 4), 3u);
  // Standing up ends them.
  EXPECT_EQ(dispatch_client_job(2, server_session, job_of(EVENT_TYPE_UNSIT, 4)), 0);
  EXPECT_FALSE(control_keys_target(target));
  // So does the end of the connection.
  cnet6_treat_job(server_session, std::vector<uint8_t>(job));
  EXPECT_TRUE(control_keys_enabled);
  cnet6_treat_notice(GET_JOB_DISCONNECTING, server_session);
  EXPECT_FALSE(control_keys_enabled);
}

TEST_F(input_rows_test, the_stop_menu_byte_turns_an_avatar_click_into_the_menu) {
  static std::vector<uint16_t> posts;
  static std::vector<std::vector<uint8_t>> jobs;
  posts.clear();
  jobs.clear();
  client_input_hooks h;
  h.may_act_on_world = [] { return true; };
  h.avatar_sits = [] { return true; };
  h.find_camera_target = [](const picking_ray&, camera_target& t) {
    t.kind = TARGET_AVATAR;
    t.session = 9;
    return 0;
  };
  h.avatar_distances = [](uint16_t, const picking_ray&, float&, float&, bool&) { return true; };
  h.post_main_code = [](uint16_t c) { posts.push_back(c); };
  h.send_job = [](uint8_t, std::span<const uint8_t> j) { jobs.emplace_back(j.begin(), j.end()); };
  set_client_input_hooks(h);
  auto click = [] {
    const uint8_t down[5] = {1, 0, 0, 0, 0}, up[5] = {};
    treat_mouse_frame(1, 1, down);
    treat_mouse_frame(1, 1, up);
  };
  std::vector<uint8_t> shown = job_of(EVENT_TYPE_SHOW_STOP_MENU, 5);
  shown[4] = 1;
  EXPECT_EQ(dispatch_client_job(2, server_session, shown), 0);
  click();
  EXPECT_EQ(posts, (std::vector<uint16_t>{CODE_AVATAR_MENU}));
  EXPECT_TRUE(jobs.empty());
  shown[4] = 0;
  EXPECT_EQ(dispatch_client_job(2, server_session, shown), 0);
  click();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(load_u32(jobs[0].data()), REQUEST_TYPE_EVENT_CLICK_AVATAR);
  // Another session's stop menu is refused.
  shown[4] = 1;
  EXPECT_LT(dispatch_client_job(2, server_session + 1, shown), 0);
  click();
  EXPECT_EQ(jobs.size(), 2u);
}

}  // namespace

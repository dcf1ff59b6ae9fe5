// The state timer's housekeeping: the notification slots' phases, the
// cache expiry and the world start's resets as the state steps call them,
// push to talk and hands-free over a recording microphone, and the voice
// capture's stop.
#include "client/app/periodic_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "client/app/client_settings.h"
#include "client/app/client_states.h"
#include "client/app/user_port.h"
#include "client/session/capture_seams.h"
#include "client/ui/basic_info_cache.h"
#include "core/process_role.h"
#include "platform/clock.h"

namespace {

// The microphone as the capture seams drive it.
std::atomic<int> opens{0}, closes{0}, encoder_ends{0};

class periodic_tasks : public ::testing::Test {
 protected:
  recording_user_port port;
  capture_device_hooks saved_devices;

  void SetUp() override {
    set_user_port(&port);
    use_manual_clock(1000000, 100000, 0);
    saved_devices = capture_devices;
    capture_devices.open_microphone = [] {
      ++opens;
      return true;
    };
    capture_devices.close_microphone = [] { ++closes; };
    capture_devices.destroy_voice_encoder = [] { ++encoder_ends; };
    opens = closes = encoder_ends = 0;
    micro_stop_and_close();
    opens = closes = 0;
    reset_push_to_talk_for_tests();
    reset_notification_slots();
    set_setting_byte(client_setting::mic_free_hands, 0);
  }
  void TearDown() override {
    micro_stop_and_close();
    set_voice_encoder_present(false);
    capture_devices = saved_devices;
    set_setting_byte(client_setting::mic_free_hands, 0);
    reset_notification_slots();
    clear_basic_info_caches();
    set_clock_source(nullptr);
    set_user_port(nullptr);
  }
  void at(uint32_t ms) { manual_clock_set_tick(100000 + ms); }
};

TEST_F(periodic_tasks, a_notification_runs_through_phases_2_30_3_seconds) {
  const uint8_t text[4] = {'h', 'i', 0, 0};
  ASSERT_TRUE(start_notification_slot(1, text));
  EXPECT_FALSE(start_notification_slot(3, text));
  EXPECT_EQ(notification_slot_state(1).phase, 1u);
  EXPECT_EQ(notification_slot_state(1).content[0], 'h');
  // One step a second; the phase a slot shows after each.
  std::vector<uint32_t> phases;
  for (int second = 1; second <= 36; ++second) {
    step_notification_slots();
    phases.push_back(notification_slot_state(1).phase);
  }
  std::vector<uint32_t> expected(36, 0);
  for (int s = 1; s <= 36; ++s) {
    uint32_t p = s < 2 ? 1 : s < 32 ? 2 : s < 35 ? 3 : 0;
    expected[s - 1] = p;
  }
  EXPECT_EQ(phases, expected);
  EXPECT_EQ(port.posted_to(4101), (std::vector<int32_t>{2, 3}));
  EXPECT_TRUE(port.posted_to(4100).empty());
  EXPECT_TRUE(port.posted_to(4102).empty());
  // Idle slots: a step does nothing at all.
  port.clear_window_calls();
  for (int i = 0; i < 5; ++i) step_notification_slots();
  EXPECT_TRUE(port.window_calls().empty());
  // The world start idles a started slot.
  ASSERT_TRUE(start_notification_slot(0, text));
  reset_notification_slots();
  for (int i = 0; i < 3; ++i) step_notification_slots();
  EXPECT_EQ(notification_slot_state(0).phase, 0u);
  EXPECT_TRUE(port.window_calls().empty());
}

TEST_F(periodic_tasks, the_state_timer_in_the_world_expires_and_steps) {
  uint8_t saved_role = process_role;
  process_role = PROCESS_ROLE_CLIENT;
  reset_timed_caches();
  uint8_t user[16] = {3}, info[104] = {'X'};
  update_user_info_cache(info, user);
  const uint8_t text[1] = {1};
  ASSERT_TRUE(start_notification_slot(2, text));
  client_state = STATE_RUNNING;
  step_client_state();
  step_client_state();
  EXPECT_EQ(port.posted_to(4102), std::vector<int32_t>{2}) << "two seconds: phase 2";
  EXPECT_TRUE(find_user_info(user));
  at(basic_info_lifetime_ms);
  step_client_state();
  EXPECT_FALSE(find_user_info(user)) << "two hours later it is gone";
  reset_client_states_for_tests();
  process_role = saved_role;
}

TEST_F(periodic_tasks, the_avatar_info_is_answered_only_when_complete) {
  reset_timed_caches();
  uint8_t user[16] = {4}, info[104] = {'Y'}, got_user[16], got_info[104];
  std::memset(got_user, 0xEE, 16);
  EXPECT_FALSE(get_avatar_basic_info(12, got_user, got_info));
  EXPECT_EQ(got_user[0], 0);
  mark_avatar_info_wanted(12, INFO_FOR_WORLD);
  EXPECT_FALSE(get_avatar_basic_info(12, got_user, got_info)) << "pending";
  store_avatar_basic_info(12, 1, user, info);
  ASSERT_TRUE(get_avatar_basic_info(12, got_user, got_info));
  EXPECT_EQ(got_user[0], 4);
  EXPECT_EQ(got_info[0], 'Y');
}

TEST_F(periodic_tasks, push_to_talk_holds_and_release_stops) {
  handle_push_to_talk(true);
  EXPECT_TRUE(microphone_running());
  EXPECT_EQ(push_to_talk_auto_stop(), 100000u + 300000u);
  // The key's repeat: no second start, the stop time stays.
  at(100);
  handle_push_to_talk(true);
  at(200);
  handle_push_to_talk(true);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(push_to_talk_auto_stop(), 100000u + 300000u);
  at(300);
  handle_push_to_talk(false);
  EXPECT_FALSE(microphone_running());
  EXPECT_EQ(closes, 1);
  handle_push_to_talk(false);
  EXPECT_EQ(closes, 1) << "already off";
  // A press more than 250 ms after the last one sets a new stop time.
  at(600);
  handle_push_to_talk(true);
  EXPECT_EQ(push_to_talk_auto_stop(), 100000u + 600u + 300000u);
  EXPECT_EQ(opens, 2);
}

TEST_F(periodic_tasks, hands_free_toggles_at_most_once_a_second) {
  set_setting_byte(client_setting::mic_free_hands, 1);
  handle_push_to_talk(true);
  EXPECT_TRUE(microphone_running());
  EXPECT_EQ(push_to_talk_auto_stop(), 100000u + 1800000u);
  // Held: the repeats within a second of each other toggle nothing.
  for (uint32_t t = 300; t <= 3000; t += 300) {
    at(t);
    handle_push_to_talk(true);
  }
  EXPECT_TRUE(microphone_running());
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(closes, 0);
  // Released and pressed again: the second toggle stops it.
  at(3100);
  handle_push_to_talk(false);
  EXPECT_TRUE(microphone_running()) << "a release changes nothing";
  at(3200);
  handle_push_to_talk(true);
  EXPECT_FALSE(microphone_running());
  EXPECT_EQ(push_to_talk_auto_stop(), 100000u + 3200u + 1800000u);
  // A repeat 900 ms later: held, no toggle; 1001 ms after that one: toggles.
  at(4100);
  handle_push_to_talk(true);
  EXPECT_FALSE(microphone_running());
  at(5101);
  handle_push_to_talk(true);
  EXPECT_TRUE(microphone_running());
}

TEST_F(periodic_tasks, the_voice_capture_stops_once_with_its_encoder) {
  set_voice_encoder_present(true);
  ASSERT_TRUE(micro_open_and_start());
  stop_voice_capture();
  EXPECT_FALSE(microphone_running());
  EXPECT_FALSE(voice_encoder_present());
  EXPECT_EQ(encoder_ends, 1);
  EXPECT_EQ(closes, 1);
  stop_voice_capture();  // no encoder: nothing more
  EXPECT_EQ(encoder_ends, 1);
  // Leaving the world stops it.
  set_voice_encoder_present(true);
  ASSERT_TRUE(micro_open_and_start());
  client_state = SERVER_DISCONNECTED;
  step_client_state();
  EXPECT_FALSE(microphone_running());
  EXPECT_EQ(encoder_ends, 2);
  reset_client_states_for_tests();
}

}  // namespace

// The four script-driven settings as the cnet6 loop hands them over: the
// arm range the mouse step shoots within, the object the walk keys go to,
// the camera-focus check with its start tick, and the sounds in the order
// of their events.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "client/channels/channel6.h"
#include "client/channels/script_settings.h"
#include "core/little_endian.h"
#include "gui/client_input.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "tests/client/cache_test_util.h"
#include "tests/net/job_builder.h"

namespace {

uint32_t focus_clock_now = 0;

class script_settings_test : public cache_scratch_test {
 protected:
  void SetUp() override {
    cache_scratch_test::SetUp();
    reset_client_input_for_tests();
    clear_control_keys();
    camera_focus_check_enabled = false;
    clear_sound_requests();
    focus_clock_now = 0;
    camera_focus_clock = [] { return focus_clock_now; };
  }
  void TearDown() override {
    reset_client_input_for_tests();
    clear_control_keys();
    camera_focus_check_enabled = false;
    clear_sound_requests();
    camera_focus_clock = saved_clock;
    cache_scratch_test::TearDown();
  }
  uint32_t (*saved_clock)() = camera_focus_clock;

  static std::vector<uint8_t> focus_job(uint32_t object, uint32_t item, bool target, uint16_t avatar,
                                        uint32_t bone, uint32_t slot) {
    std::vector<uint8_t> j = job_of(EVENT_TYPE_ENABLE_CAMERA_FOCUS_CHECK, 23);
    store_u32(j.data() + 4, object);
    store_u32(j.data() + 8, item);
    j[12] = target ? 1 : 0;
    store_u16(j.data() + 13, avatar);
    store_u32(j.data() + 15, bone);
    store_u32(j.data() + 19, slot);
    return j;
  }
  static std::vector<uint8_t> sound_job(uint32_t object, uint8_t tag) {
    std::vector<uint8_t> j = job_of(EVENT_TYPE_PLAY_SOUND, 28);
    store_u32(j.data() + 4, object);
    for (int i = 0; i < 16; ++i) j[8 + i] = uint8_t(tag + i);
    store_u16(j.data() + 24, 2500);  // radius
    j[26] = 80;                       // volume
    return j;
  }
  void treat(const std::vector<uint8_t>& job) { cnet6_treat_job(server_session, std::vector<uint8_t>(job)); }
};

// The mouse step's world: one avatar 10 m from the ray's origin.
std::vector<std::vector<uint8_t>> shots;

void install_shooting_world() {
  shots.clear();
  client_input_hooks h;
  h.may_act_on_world = [] { return true; };
  h.find_camera_target = [](const picking_ray&, camera_target& t) {
    t.kind = TARGET_AVATAR;
    t.session = 9;
    return 0;
  };
  h.avatar_distances = [](uint16_t, const picking_ray&, float& from_avatar, float& from_ray,
                          bool& own) {
    from_avatar = from_ray = 10.0f;
    own = false;
    return true;
  };
  h.send_job = [](uint8_t, std::span<const uint8_t> j) {
    if (j.size() >= 4 && load_u32(j.data()) == REQUEST_TYPE_SHOT) shots.emplace_back(j.begin(), j.end());
  };
  set_client_input_hooks(h);
}

void click() {
  const uint8_t down[5] = {1, 0, 0, 0, 0}, up[5] = {};
  treat_mouse_frame(1, 1, down);
  treat_mouse_frame(1, 1, up);
}

TEST_F(script_settings_test, an_arm_range_of_zero_stops_shots_at_avatars_farther_away) {
  install_shooting_world();
  set_combat_mode(true);
  click();
  EXPECT_EQ(shots.size(), 1u);  // 1024 m at start
  std::vector<uint8_t> job = job_of(EVENT_TYPE_ARM_RANGE, 8);
  store_f32(job.data() + 4, 0.0f);
  treat(job);
  EXPECT_EQ(arm_range(), 0.0f);
  click();
  EXPECT_EQ(shots.size(), 1u);
  store_f32(job.data() + 4, 10.0f);
  treat(job);
  click();
  EXPECT_EQ(shots.size(), 2u);  // at the range itself a shot goes
  set_combat_mode(false);
}

TEST_F(script_settings_test, a_second_enable_control_keys_replaces_the_target_script) {
  std::vector<uint8_t> job = job_of(EVENT_TYPE_ENABLE_CONTROL_KEYS, 12);
  store_u32(job.data() + 4, 100);
  store_u32(job.data() + 8, 3);
  treat(job);
  store_u32(job.data() + 4, 200);
  store_u32(job.data() + 8, 7);
  treat(job);
  uint8_t target[8];
  ASSERT_TRUE(control_keys_target(target));
  EXPECT_EQ(load_u32(target), 200u);
  EXPECT_EQ(load_u32(target + 4), 7u);
}

TEST_F(script_settings_test, the_camera_focus_check_keeps_its_fields_and_the_start_tick) {
  EXPECT_FALSE(camera_focus_check_snapshot());
  focus_clock_now = 123456;
  treat(focus_job(41, 2, true, 17, 24, 5));
  std::optional<camera_focus_check> c = camera_focus_check_snapshot();
  ASSERT_TRUE(c);
  EXPECT_TRUE(camera_focus_check_enabled);
  EXPECT_EQ(c->target_avatar, 17);
  EXPECT_EQ(c->bone, 24u);
  EXPECT_EQ(load_u32(c->script), 41u);
  EXPECT_EQ(load_u32(c->script + 4), 2u);
  EXPECT_EQ(c->worn_slot, 5u);
  EXPECT_EQ(c->start_tick, 123456u);
}

TEST_F(script_settings_test, enable_without_a_target_turns_a_running_check_off_at_once) {
  treat(focus_job(41, 2, true, 17, 24, 5));
  ASSERT_TRUE(camera_focus_check_snapshot());
  treat(focus_job(0, 0, false, 0, 0, 0));
  EXPECT_FALSE(camera_focus_check_enabled);
  EXPECT_FALSE(camera_focus_check_snapshot());
  // Off when already off: it stays off.
  treat(focus_job(0, 0, false, 0, 0, 0));
  EXPECT_FALSE(camera_focus_check_enabled);
  EXPECT_TRUE(disconnects.empty());
}

TEST_F(script_settings_test, taking_off_the_watched_object_or_losing_the_server_ends_the_check) {
  treat(focus_job(41, 2, true, 17, 24, 5));
  stop_camera_focus_check_for_slot(4);  // another slot
  EXPECT_TRUE(camera_focus_check_enabled);
  stop_camera_focus_check_for_slot(5);
  EXPECT_FALSE(camera_focus_check_enabled);
  treat(focus_job(41, 2, true, 17, 24, 5));
  cnet6_treat_notice(GET_JOB_DISCONNECTING, server_session);
  EXPECT_FALSE(camera_focus_check_enabled);
}

TEST_F(script_settings_test, sounds_are_queued_in_the_order_of_their_events) {
  for (uint8_t i = 0; i < 5; ++i) treat(sound_job(1000u + i, uint8_t(i * 16)));
  EXPECT_EQ(sound_request_count(), 5u);
  for (uint8_t i = 0; i < 5; ++i) {
    std::optional<sound_request> r = pop_sound_request();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->object_id, 1000u + i);
    EXPECT_EQ(r->sound[0], uint8_t(i * 16));
    EXPECT_EQ(r->sound[15], uint8_t(i * 16 + 15));
    EXPECT_EQ(load_u16(r->sound.data() + 16), 2500);
    EXPECT_EQ(r->sound[18], 80);
    EXPECT_EQ(r->sound[19], 0);
  }
  EXPECT_FALSE(pop_sound_request());
}

TEST_F(script_settings_test, the_queue_keeps_the_latest_sounds_and_the_world_start_empties_it) {
  for (size_t i = 0; i < sound_queue_max + 3; ++i) treat(sound_job(uint32_t(i), 0));
  EXPECT_EQ(sound_request_count(), sound_queue_max);
  EXPECT_EQ(pop_sound_request()->object_id, 3u);
  clear_sound_requests();
  EXPECT_EQ(sound_request_count(), 0u);
}

TEST_F(script_settings_test, wrong_lengths_are_refused_before_the_handlers) {
  std::vector<uint8_t> j = focus_job(41, 2, true, 17, 24, 5);
  j.push_back(0);
  treat(j);
  EXPECT_FALSE(camera_focus_check_enabled);
  std::vector<uint8_t> s = sound_job(1, 0);
  s.pop_back();
  treat(s);
  EXPECT_EQ(sound_request_count(), 0u);
  EXPECT_EQ(disconnects.size(), 2u);
}

// The render thread's camera focus step and the main thread's walk keys
// read while cnet6 writes: every copy is one whole setting, never a mix.
TEST_F(script_settings_test, readers_on_other_threads_see_whole_settings) {
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      if (std::optional<camera_focus_check> c = camera_focus_check_snapshot()) {
        const uint32_t object = load_u32(c->script);
        if (c->bone != object + 1 || c->worn_slot != object + 2 || c->target_avatar != uint16_t(object))
          ++torn;
      }
      uint8_t t[8];
      if (control_keys_target(t) && load_u32(t + 4) != load_u32(t) * 2) ++torn;
      (void)arm_range();
    }
  });
  std::vector<uint8_t> keys = job_of(EVENT_TYPE_ENABLE_CONTROL_KEYS, 12);
  std::vector<uint8_t> range = job_of(EVENT_TYPE_ARM_RANGE, 8);
  for (uint32_t i = 1; i <= 2000; ++i) {
    treat(focus_job(i, 0, true, uint16_t(i), i + 1, i + 2));
    store_u32(keys.data() + 4, i);
    store_u32(keys.data() + 8, i * 2);
    treat(keys);
    store_f32(range.data() + 4, float(i));
    treat(range);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace

// The world start and the frame callbacks: the view radius from the
// settings, the frame counter and the in-world frames, the queues drained,
// and the chat client's area report.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "client/cache/area_interest.h"
#include "client/app/client_settings.h"
#include "client/app/client_states.h"
#include "client/app/main_event.h"
#include "client/session/capture_seams.h"
#include "client/session/domain_info.h"
#include "client/session/own_position.h"
#include "client/app/world_start.h"
#include "client/channels/script_settings.h"
#include "client/world/command_queues.h"
#include "client/world/world_tables.h"
#include "render/recording_renderer.h"
#include "core/little_endian.h"
#include "core/process_role.h"
#include "net/job_types.h"

namespace {

main_event event_of(int32_t kind, uint32_t code = 0) {
  main_event e{};
  e.kind = kind;
  e.code = code;
  return e;
}

std::vector<std::vector<uint8_t>> reports;

TEST(world_start, the_view_radius_follows_the_settings_within_its_range) {
  struct radius_case {
    uint32_t metres, radius;
  } cases[] = {{256, 4}, {1024, 16}, {5000, 16}, {10, 1}, {64, 1}, {127, 1}, {128, 2}};
  for (const radius_case& c : cases) {
    set_setting_u32(client_setting::max_view_distance, c.metres);
    start_world();
    EXPECT_EQ(area_inputs.view_area_radius.load(), c.radius) << c.metres;
  }
}

TEST(world_start, the_sounds_scripts_asked_for_before_are_dropped) {
  sound_request r;
  r.object_id = 9;
  push_sound_request(r);
  push_sound_request(r);
  ASSERT_EQ(sound_request_count(), 2u);
  start_world();
  EXPECT_EQ(sound_request_count(), 0u);
  EXPECT_FALSE(pop_sound_request());
}

TEST(world_start, a_broadcasting_webcam_stops_once) {
  static std::vector<std::vector<uint8_t>> sent;
  static uint32_t worker_stops;
  sent.clear();
  worker_stops = 0;
  auto put_before = domain_put_job;
  auto stop_before = capture_devices.stop_webcam_worker;
  domain_put_job = [](uint8_t channel, std::span<const uint8_t> job) {
    if (channel == 4) sent.emplace_back(job.begin(), job.end());
  };
  capture_devices.stop_webcam_worker = [] { ++worker_stops; };
  webcam_broadcasting = true;
  start_world();
  start_world();
  domain_put_job = put_before;
  capture_devices.stop_webcam_worker = stop_before;
  EXPECT_FALSE(webcam_broadcasting);
  EXPECT_EQ(worker_stops, 1u);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 5u);
  EXPECT_EQ(load_u32(sent[0].data()), REQUEST_TYPE_START_STOP_WEBCAM);
  EXPECT_EQ(sent[0][4], 0);
}

TEST(world_start, frames_in_state_16_are_counted_and_drain_the_world_queues) {
  recording_renderer renderer;
  render_attach(&renderer);
  start_world();
  client_state = STATE_RUNNING;
  post_leave_area({1, 2});
  EXPECT_EQ(area_command_queue().size(), 1u);
  uint32_t frame = area_inputs.frame;
  frame_update();
  frame_update();
  EXPECT_EQ(frames_in_world(), 2u);
  EXPECT_EQ(area_inputs.frame.load(), frame + 2);
  EXPECT_EQ(area_command_queue().size(), 0u);
  EXPECT_EQ(object_command_queue().size(), 0u);
  client_state = GAME_INIT_FIRST_FRAME;
  frame_update();
  EXPECT_EQ(client_state.load(), uint32_t(STATE_RUNNING));
  reset_client_states_for_tests();
  render_attach(nullptr);
}

// The frame applies the network threads' area records to the world tables,
// and a world start empties them.
TEST(world_start, in_world_frames_build_the_world_tables_from_the_queues) {
  recording_renderer renderer;
  render_attach(&renderer);
  start_world();
  client_state = STATE_RUNNING;
  world_frame_counts before = world_frame_totals();
  post_enter_area(12, {7, 7, 1}, {3, 4});
  post_enter_area(0, {7, 8, 1}, {3, 5});
  frame_update();
  world_frame_counts after = world_frame_totals();
  EXPECT_EQ(after.frames, before.frames + 1);
  EXPECT_EQ(after.steps, before.steps + 21);
  // The first record is applied whatever the budget; both fit in one frame
  // here or the next.
  frame_update();
  ASSERT_GE(find_area_index({3, 4}), 0);
  ASSERT_GE(find_scene_area_index({3, 5}), 0);
  EXPECT_EQ(client_area_at(find_area_index({3, 4})).slots.size(), 12u);
  EXPECT_EQ(domain_open_count(7), 4u);
  post_leave_area({3, 4});
  frame_update();
  frame_update();
  EXPECT_EQ(find_area_index({3, 4}), -1);
  EXPECT_EQ(find_scene_area_index({3, 4}), -1);
  EXPECT_GE(find_area_index({3, 5}), 0);
  EXPECT_EQ(domain_open_count(7), 2u);
  start_world();
  EXPECT_EQ(client_area_count(), 0u);
  EXPECT_EQ(scene_area_count(), 0u);
  EXPECT_EQ(domain_open_count(7), 0u);
  reset_client_states_for_tests();
  render_attach(nullptr);
}

// After the drawing, a minimised window, or an inactive one in the world,
// keeps the world updating: up to 30 passes of the 9 background steps with
// a 1000-ms budget, stopping as soon as the window is back.
TEST(world_start, minimised_or_inactive_the_world_updates_in_the_background) {
  recording_renderer renderer;
  render_attach(&renderer);
  start_world();
  client_state = STATE_RUNNING;
  frame_update();
  uint64_t steps = world_frame_totals().steps;
  frame_draw_main();  // shown and active: nothing more
  EXPECT_EQ(world_frame_totals().steps, steps);

  main_event_procedure(event_of(EVENT_ACTIVATION));
  for (int i = 0; i < 40; ++i) post_remove_objects({{1, 1}, uint16_t(i), 1});
  frame_draw_main();
  EXPECT_EQ(world_frame_totals().steps, steps + 30 * 9);
  EXPECT_EQ(area_command_queue().size(), 0u);
  EXPECT_EQ(object_command_queue().size(), 0u);
  // Inactive outside the world: no passes.
  steps = world_frame_totals().steps;
  client_state = STATE_START;
  frame_draw_main();
  EXPECT_EQ(world_frame_totals().steps, steps);

  // Minimised in the world, restored while the passes run.
  client_state = STATE_RUNNING;
  main_event_procedure(event_of(EVENT_ACTIVATION, 1));
  main_event_procedure(event_of(EVENT_MINIMIZED));
  std::thread restore([steps] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (world_frame_totals().steps < steps + 2 * 9 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    main_event_procedure(event_of(EVENT_RESIZED));
  });
  frame_draw_main();
  restore.join();
  uint64_t ran = world_frame_totals().steps - steps;
  EXPECT_GE(ran, 2u * 9);
  EXPECT_LT(ran, 30u * 9);
  EXPECT_EQ(ran % 9, 0u);
  frame_draw_main();  // restored: nothing more
  EXPECT_EQ(world_frame_totals().steps - steps, ran);
  reset_client_states_for_tests();
  render_attach(nullptr);
}

TEST(world_start, the_chat_client_reports_its_area_at_start_and_on_change) {
  auto saved_role = process_role;
  process_role = PROCESS_ROLE_CHAT_CLIENT;
  report_area_job = [](const uint8_t job[6]) { reports.emplace_back(job, job + 6); };
  world_position p{};
  p.area_x = 7;
  p.area_z = 9;
  set_my_world_position(p);
  start_world();
  run_chat_client_frame();
  run_chat_client_frame();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(load_u32(reports[0].data()), REQUEST_TYPE_AREA_SHORT_INFO_CHANGED);
  EXPECT_EQ(reports[0][4], 7);
  EXPECT_EQ(reports[0][5], 9);
  p.area_x = 8;
  set_my_world_position(p);
  run_chat_client_frame();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1][4], 8);
  // A new start reports again, though the area is the same.
  start_world();
  run_chat_client_frame();
  EXPECT_EQ(reports.size(), 3u);
  // The chat client keeps no world: its step takes the world jobs too.
  queue_world_job(3, 900, std::vector<uint8_t>(12, 0));
  run_chat_client_frame();
  EXPECT_TRUE(take_world_jobs().empty());
  process_role = saved_role;
}

}  // namespace

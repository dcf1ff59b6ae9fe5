// The channel tables and their checks, the periodic clocks, the moves to
// another server ordered by the server, the departure job and the headless
// event procedure.
#include "client/channels/client_channels.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "client/app/client_states.h"
#include "client/app/client_wiring.h"
#include "client/app/main_event.h"
#include "client/session/capture_seams.h"
#include "client/session/own_position.h"
#include "client/session/server_connection.h"
#include "client/session/teleport.h"
#include "client/app/world_start.h"
#include "client/channels/channel6.h"
#include "core/little_endian.h"
#include "core/process_role.h"
#include "db/db.h"
#include "gui/client_input.h"
#include "gui/window_procedures.h"
#include "net/job_types.h"
#include "net/transport.h"
#include "render/recording_renderer.h"
#include "tables/schema_client.h"
#include "tests/client/started_client_test.h"
#include "tests/net/job_builder.h"

namespace {

void ensure_process_transport() {
  static int rc = init_net(0, true);
  ASSERT_EQ(rc, 0);
}

class client_channels_test : public started_client_test {
 protected:
  void before_start() override {
    ensure_process_transport();
    reset_server_connection();
    server_connection.connection_id = 900;  // a slot never used: jobs to it are dropped
    set_leave_wait_ms(0);
    (void)take_world_jobs();
    std::memset(client_start_state.pending_link, 0, sizeof client_start_state.pending_link);
    client_start_state.connect_at_once = 0;
  }
  void TearDown() override {
    reset_server_connection();
    set_leave_wait_ms(1000);
    started_client_test::TearDown();
  }
  std::string trace_text() const {
    std::ifstream in("test.tra", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string pending() const {
    return std::string(client_start_state.pending_link,
                       strnlen(client_start_state.pending_link, 260));
  }
};

TEST_F(client_channels_test, sizes_types_and_channels_are_checked_before_any_handler) {
  struct row {
    uint8_t channel;
    std::vector<uint8_t> job;
    int expected;  // 0 handled, -1 disconnect
    size_t world_jobs;
  };
  std::vector<uint8_t> three = {1, 2, 3};
  std::vector<row> rows = {
      {2, three, -1, 0},                                       // type 0: illegal
      {2, job_of(EVENT_TYPE_RENT_AREA, 9), -1, 0},             // one byte too many
      {2, job_of(EVENT_TYPE_RENT_AREA, 8), 0, 1},
      {2, job_of(12345, 40), -1, 0},                           // no such type
      {1, job_of(EVENT_TYPE_RENT_AREA, 8), 0, 0},              // channel 1: dropped unread
      {5, job_of(EVENT_TYPE_RENT_AREA, 8), -1, 0},             // channel 5 has no table
      {3, job_of(EVENT_TYPE_START_EARTHQUAKE, 12), 0, 0},      // the client world's own handler
      {3, job_of(EVENT_TYPE_START_EARTHQUAKE, 11), -1, 0},
      {4, job_of(EVENT_TYPE_EXTERN_ACTION, 277), -1, 0},
      {4, job_of(EVENT_TYPE_TELEPORT_TO_KEROVA, 261), -1, 0},
      {0, job_of(EVENT_TYPE_FORCE_DISCONNECT_CLIENT, 4), -1, 0},
      {0, job_of(EVENT_TYPE_VEHICLE_MOVED, 283), -1, 0},
      {7, job_of(REPLY_TYPE_PUT_CLIENT_EXECUTABLE, 7), -1, 0},
      {2, job_of(REPLY_TYPE_CHALLENGE, 317), -1, 0},
      {2, job_of(REPLY_TYPE_PROCEED, 605), -1, 0},
      {6, three, -1, 0},
  };
  for (const row& r : rows) {
    (void)take_world_jobs();
    EXPECT_EQ(dispatch_client_job(r.channel, 900, r.job), r.expected)
        << "channel " << int(r.channel) << " size " << r.job.size();
    EXPECT_EQ(take_world_jobs().size(), r.world_jobs) << "channel " << int(r.channel);
  }
  std::string t = trace_text();
  EXPECT_NE(t.find("channel=2  session=900 : received illegal job type 0 - disconnect"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("channel=5  session=900 : received illegal job type 2000181 - disconnect"),
            std::string::npos);
  EXPECT_EQ(t.find("channel=1 "), std::string::npos) << "channel 1 is never traced";
  EXPECT_NE(t.find("job type 2000181 of 9 bytes instead of 8 - disconnect"), std::string::npos);
}

// The client's tables share the server's row shape: every row is found
// again by its type, the channel-6 table included, and the client's own
// rules are exact sizes, an upper bound or the handler's.
TEST(client_channel_tables, every_row_is_found_by_its_type) {
  size_t rows = 0;
  for (uint8_t ch = 0; ch < 8; ++ch) {
    std::span<const client_job_row> t = client_channel_table(ch);
    EXPECT_TRUE(dispatch_rows_ascending(t)) << int(ch);
    for (const client_job_row& r : t) {
      EXPECT_EQ(find_dispatch_row(t, r.type), &r);
      EXPECT_TRUE(r.rule == SIZE_EXACT || r.rule == SIZE_ANY || r.rule == SIZE_AT_MOST) << r.type;
      EXPECT_NE(r.handler, nullptr);
    }
    rows += t.size();
  }
  EXPECT_EQ(rows, 9u + 27u + 6u + 22u + 13u);
  std::span<const cnet6_row> six = cnet6_table();
  EXPECT_TRUE(dispatch_rows_ascending(six));
  for (const cnet6_row& r : six) {
    EXPECT_EQ(find_cnet6_row(r.type), &r);
    EXPECT_TRUE(r.rule == SIZE_EXACT || r.rule == SIZE_ENTRIES || r.rule == SIZE_AT_LEAST) << r.type;
    EXPECT_NE(r.handler, nullptr);
  }
  EXPECT_EQ(find_cnet6_row(12345), nullptr);
}

TEST_F(client_channels_test, jobs_of_another_session_are_refused) {
  EXPECT_EQ(dispatch_client_job(2, 901, job_of(EVENT_TYPE_RENT_AREA, 8)), -1);
  EXPECT_EQ(dispatch_client_job(4, 901, job_of(EVENT_TYPE_TELEPORT_TO_KEROVA, 260)), -1);
  EXPECT_TRUE(take_world_jobs().empty());
  EXPECT_EQ(pending(), "");
}

TEST(client_periodic_test, sixteen_forty_and_two_hundred_ms_clocks) {
  uint32_t clock = 1000;
  EXPECT_FALSE(periodic_step_due(clock, 1015, 16));
  EXPECT_TRUE(periodic_step_due(clock, 1016, 16));
  EXPECT_EQ(clock, 1016u);
  // A 50-ms stall: one run, the clock advances by 40, the next comes 30 ms later.
  uint32_t voice = 0;
  EXPECT_TRUE(voice_step_due(voice, 50));
  EXPECT_EQ(voice, 40u);
  EXPECT_FALSE(voice_step_due(voice, 79));
  EXPECT_TRUE(voice_step_due(voice, 80));
  EXPECT_EQ(voice, 80u);
  // A 100-ms stall: one run, the clock jumps to now.
  EXPECT_TRUE(voice_step_due(voice, 180));
  EXPECT_EQ(voice, 180u);
  EXPECT_FALSE(voice_step_due(voice, 219));
  // Near the tick's wrap.
  uint32_t c7 = 0xFFFFFF80u;  // 128 ms before the wrap
  EXPECT_FALSE(periodic_step_due(c7, 0x00000000u, 200));
  EXPECT_TRUE(periodic_step_due(c7, 0x00000048u, 200));
}

TEST_F(client_channels_test, extern_actions_and_teleports_set_the_pending_link) {
  struct row {
    uint32_t action, number;
    uint16_t port;
    const char* host;
    const char* link;  // nullptr: the client stays
    const char* web;
  };
  const row rows[] = {
      {0, 5, 13000, "world.example", "kerova://world.example/domain5", nullptr},
      {1, 3, 8000, "world.example", "kerova://world.example:8000/role3", nullptr},
      {2, 0, 13000, "site.example", nullptr, "http://site.example/"},
      {2, 7, 81, "site.example", nullptr, "http://site.example:81/domain7/group.html"},
      {3, 7, 81, "site.example", nullptr, nullptr},
  };
  for (const row& r : rows) {
    std::memset(client_start_state.pending_link, 0, sizeof client_start_state.pending_link);
    client_start_state.connect_at_once = 0;
    last_opened_web_link.clear();
    channel7_container_work = true;
    std::vector<uint8_t> job = job_of(EVENT_TYPE_EXTERN_ACTION, EXTERN_ACTION_SIZE);
    store_u32(job.data() + 4, r.action);
    store_u32(job.data() + 16, r.number);
    std::memcpy(job.data() + 20, r.host, std::strlen(r.host));
    store_u16(job.data() + 276, r.port);
    EXPECT_EQ(dispatch_client_job(4, 900, job), 0);
    EXPECT_EQ(pending(), r.link ? r.link : "") << r.action;
    EXPECT_EQ(client_start_state.connect_at_once, r.link ? 1 : 0);
    EXPECT_EQ(channel7_container_work.load(), r.link == nullptr);
    std::string web(last_opened_web_link.begin(), last_opened_web_link.end());
    EXPECT_EQ(web, r.web ? r.web : "");
  }
  // A link that fills the 256 bytes of the field is taken whole.
  std::vector<uint8_t> job = job_of(EVENT_TYPE_TELEPORT_TO_KEROVA, TELEPORT_TO_KEROVA_SIZE);
  std::string full = "kerova://h/" + std::string(256 - 11, 'x');
  std::memcpy(job.data() + 4, full.data(), 256);
  EXPECT_EQ(dispatch_client_job(4, 900, job), 0);
  EXPECT_EQ(pending(), full);
  // A host so long that the link would not fit is not followed, and not cut.
  std::memset(client_start_state.pending_link, 0, sizeof client_start_state.pending_link);
  client_start_state.connect_at_once = 0;
  std::vector<uint8_t> big = job_of(EVENT_TYPE_EXTERN_ACTION, EXTERN_ACTION_SIZE);
  std::memset(big.data() + 20, 'h', 255);
  store_u16(big.data() + 276, 13000);
  EXPECT_EQ(dispatch_client_job(4, 900, big), 0);
  EXPECT_EQ(pending(), "");
  EXPECT_EQ(client_start_state.connect_at_once, 0);
}

TEST(client_position_test, departure_job_packs_position_and_heading) {
  struct row {
    float angle;
    uint16_t units;
  };
  for (row r : {row{1.0f, 10430}, row{-1.0f, 55106}, row{0.0f, 0}}) {
    EXPECT_EQ(heading_units(r.angle), r.units) << r.angle;
  }
  uint8_t packed[12];
  store_u32(packed, (7u << 24) | (1000u * 256 + 128));  // x 1000.5 mm in area x 7
  store_u32(packed + 4, (9u << 24) | (2000u * 256));    // z in area z 9
  store_u32(packed + 8, (0xFEu << 24) | (300u * 256));  // y, level -2
  world_position p = position_from_server(packed, int16_t(10430));
  EXPECT_FLOAT_EQ(p.x, 1000.5f);
  EXPECT_FLOAT_EQ(p.z, 2000.0f);
  EXPECT_FLOAT_EQ(p.y, 300.0f);
  EXPECT_EQ(p.area_x, 7);
  EXPECT_EQ(p.area_z, 9);
  EXPECT_EQ(p.level, -2);
  EXPECT_NEAR(heading_angle(p), 10430 * 2 * M_PI / 65536, 1e-4);
  set_my_world_position(p);
  EXPECT_TRUE(take_position_changed());
  uint8_t job[CLIENT_DISCONNECTS_NOW_SIZE];
  build_disconnect_job(LEAVE_FOR_OTHER_LINK, job);
  EXPECT_EQ(load_u32(job), REQUEST_TYPE_CLIENT_DISCONNECTS_NOW);
  EXPECT_EQ(job[4], 1);
  EXPECT_EQ(std::memcmp(job + 5, packed, 12), 0);
  EXPECT_NEAR(int(load_u16(job + 17)), 10430, 1);
  EXPECT_EQ(load_u16(job + 19), 0);
}

TEST_F(client_channels_test, default_servers_keep_their_first_times) {
  ASSERT_EQ(add_default_servers(), 0);
  ASSERT_EQ(add_default_servers(), 0);
  std::vector<uint8_t> row(1024, 0);
  std::vector<int64_t> times;
  int rc = db_retrieve(inventory_tables[inventory_row::CLIENT_URL2], row, db_first, "dtf");
  while (rc == 0) {
    times.push_back(load_i64(row.data() + 16));
    rc = db_retrieve(inventory_tables[inventory_row::CLIENT_URL2], row, db_greater, "dtf");
  }
  EXPECT_EQ(times, (std::vector<int64_t>{-11, -10, -9}));
}

class main_event_test : public client_channels_test {
 protected:
  uint8_t saved_role = 0;
  void before_start() override {
    client_channels_test::before_start();
    reset_main_event_for_tests();
    saved_role = process_role;
    process_role = PROCESS_ROLE_CLIENT;
  }
  void TearDown() override {
    process_role = saved_role;
    client_state = STATE_START;
    client_channels_test::TearDown();
  }
  void key(uint32_t code, uint32_t scan) {
    main_event e{};
    e.kind = EVENT_KEY;
    e.code = code;
    e.scan_code = scan;
    main_event_procedure(e);
  }
};

TEST_F(main_event_test, movement_keys_go_by_scan_code_and_only_while_running) {
  reset_client_input_for_tests();
  client_state = STATE_CHOOSE_SERVER;
  key(0x80057, 17);  // W outside the world: nothing
  EXPECT_EQ(move_key_snapshot().forward, 0);
  client_state = STATE_RUNNING;
  // The key in W's place moves forward on any layout (Z on AZERTY).
  key(0x8005A, 17);
  EXPECT_EQ(move_key_snapshot().forward, 1);
  key(0x18005A, 17);  // up
  EXPECT_EQ(move_key_snapshot().forward, 0);
  key(0x80041, 30);  // Left
  EXPECT_EQ(move_key_snapshot().turn, -1);
  key(0x90026, 0);  // Up arrow with Shift: the turn becomes a strafe
  EXPECT_EQ(move_key_snapshot().forward, 1);
  EXPECT_EQ(move_key_snapshot().strafe, -1);
  // Up again right after its release: a double tap, so running.
  EXPECT_EQ(move_key_snapshot().direction, 7 + 16);
  EXPECT_EQ(main_event_calls().modifiers, 0x10000u);
  EXPECT_EQ(last_key_event_modifiers(), 0x10000u);
  // Q and Z in the vehicle keys too (page up and down).
  key(0x80051, 16);
  EXPECT_EQ(key_axes_snapshot().raw[2], 1.0f);
  EXPECT_TRUE(main_event_calls().calls.empty());
  key(0, 0);  // deactivation: all released
  EXPECT_EQ(move_key_snapshot().forward | move_key_snapshot().strafe, 0);
  EXPECT_EQ(key_axes_snapshot().raw[2], 0.0f);
  set_setting_byte(client_setting::wasd_off, 1);
  key(0x80057, 17);
  EXPECT_EQ(move_key_snapshot().forward, 0);
  key('g', 34);  // letters off: no Graphics window
  EXPECT_TRUE(main_event_calls().calls.empty());
  set_setting_byte(client_setting::wasd_off, 0);
  // Combat mode: F6 on (raw input refused without a display), Space the action key.
  set_setting_byte(client_setting::combat_key, 1);
  key(0x80075, 63);
  EXPECT_TRUE(combat_mode());
  key(32, 57);
  EXPECT_EQ(move_key_snapshot().action, 1);
  key(0x180020, 57);
  EXPECT_EQ(move_key_snapshot().action, 0);
  key(27, 1);
  EXPECT_EQ(main_event_calls().escape_pressed, 1u);
  EXPECT_FALSE(combat_mode());
  // Outside combat mode Space is push-to-talk: held, the microphone runs.
  capture_device_hooks saved_devices = capture_devices;
  capture_devices.open_microphone = [] { return true; };
  key(32, 57);
  EXPECT_TRUE(microphone_running());
  EXPECT_EQ(move_key_snapshot().action, 0);
  key(0x180020, 57);
  EXPECT_FALSE(microphone_running());
  capture_devices = saved_devices;
  set_setting_byte(client_setting::combat_key, 0);
}

TEST_F(main_event_test, mouse_events_feed_the_queue_in_the_world) {
  reset_client_input_for_tests();
  auto mouse = [&](int32_t kind, int32_t x, int32_t y, uint32_t code = 0) {
    main_event e{};
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.code = code;
    main_event_procedure(e);
  };
  client_state = STATE_CHOOSE_SERVER;
  mouse(MAIN_EVENT_LEFT_PRESS, 1, 2, 1);
  EXPECT_EQ(take_mouse_record().buttons[0], 0);  // outside the world: nothing queued
  client_state = STATE_RUNNING;
  mouse(MAIN_EVENT_MOUSE_MOVE, 10, 20);
  mouse(MAIN_EVENT_LEFT_PRESS, 11, 21, 1);
  mouse(MAIN_EVENT_LEFT_RELEASE, 12, 22);
  mouse(MAIN_EVENT_MIDDLE_BUTTON, 0, 0, 1);
  mouse(MAIN_EVENT_RIGHT_RELEASE, 13, 23);
  mouse_record r = take_mouse_record();
  EXPECT_EQ(r.x, 11);
  EXPECT_EQ(r.buttons[0], 1);
  r = take_mouse_record();
  EXPECT_EQ(r.buttons[0], 0);
  r = take_mouse_record();
  EXPECT_EQ(r.x, 12);  // the middle button where the mouse was
  EXPECT_EQ(r.buttons[1], 1);
  r = take_mouse_record();
  EXPECT_EQ(r.buttons[2], 1);
  EXPECT_EQ(r.buttons[1], 1);
  r = take_mouse_record();
  EXPECT_EQ(r.buttons[2], 0);
  r = take_mouse_record();  // empty: the last position and the held buttons
  EXPECT_EQ(r.x, 13);
  EXPECT_EQ(r.buttons[1], 1);
  EXPECT_EQ(r.buttons[2], 0);
}

TEST_F(main_event_test, chat_keys_commands_and_the_crash_guard) {
  process_role = PROCESS_ROLE_CHAT_CLIENT;
  key('a', 30);
  key(13, 28);  // Enter does not reach the Conversation window
  EXPECT_EQ(main_event_calls().calls, (std::vector<std::string>{"post_to_dialog 1000 2000097"}));
  main_event_calls().calls.clear();
  for (uint16_t c : {uint16_t(202), uint16_t(32001), uint16_t(32005), uint16_t(4)}) {
    main_event e{};
    e.kind = EVENT_COMMAND;
    e.command = c;
    main_event_procedure(e);
  }
  EXPECT_EQ(main_event_calls().calls,
            (std::vector<std::string>{"show_object_menu 32001", "show_avatar_menu 32005"}));
  EXPECT_EQ(mouse_cursor_mode(), 2);
  for (auto [c, mode] : {std::pair{203, 0}, std::pair{204, 1}, std::pair{203, 0}}) {
    main_event e{};
    e.kind = EVENT_COMMAND;
    e.command = uint16_t(c);
    main_event_procedure(e);
    EXPECT_EQ(mouse_cursor_mode(), mode);
  }
  // A start after a run that did not end in order turns the risky settings down.
  set_setting_u32(client_setting::start_count, 0);
  set_setting_byte(client_setting::shadows, 1);
  apply_crash_guard();
  EXPECT_EQ(setting_byte(client_setting::shadows), 1);
  apply_crash_guard();
  EXPECT_EQ(setting_byte(client_setting::shadows), 0);
  EXPECT_EQ(setting_byte(client_setting::antialiasing), 1);
  save_settings_at_exit();
  EXPECT_EQ(setting_u32(client_setting::start_count), 0u);
}

// The state timer is the main window's timer 1: the loop without a display
// fires it through the toolkit, and the end of the loop kills it.
TEST_F(main_event_test, the_loop_steps_the_states_on_the_main_window_timer) {
  process_role = PROCESS_ROLE_CHAT_CLIENT;
  client_state_hooks saved = state_hooks;
  state_hooks.start_key_generation = [] {};
  std::atomic<bool> stepped{false};
  client_state = STATE_START;
  state_timer_ms = 0;
  std::thread closer([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      // The window-up step arms 100 ms; the first tick arms another period
      // and moves the state on.
      const uint32_t period = state_timer_ms.load();
      if (period != 0 && period != 100 && client_state.load() != STATE_START) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stepped = client_state.load() != STATE_START;
    request_close();
  });
  EXPECT_EQ(run_main_window(), 0);
  closer.join();
  state_hooks = saved;
  EXPECT_TRUE(stepped);
  EXPECT_EQ(main_window_timer_wait(60000), 60000) << "the state timer outlived its window";
}

TEST_F(main_event_test, full_client_world_steps_come_from_its_frames) {
  recording_renderer renderer;
  render_attach(&renderer);
  set_combat_mode(true);
  client_state = STATE_RESET_DIRECTX_LAYERS;
  step_client_state();
  EXPECT_EQ(client_state.load(), uint32_t(STATE_RESET_DIRECTX_LAYERS)) << "the frame starts it";
  EXPECT_FALSE(combat_mode()) << "the reset of the world layers ends the combat mode";
  world_update_frame();
  EXPECT_EQ(client_state.load(), uint32_t(STATE_WORLD_STARTED));
  client_state = IN_WORLD;
  step_client_state();
  EXPECT_EQ(client_state.load(), uint32_t(GAME_INIT_FIRST_FRAME));
  world_update_frame();
  EXPECT_EQ(client_state.load(), uint32_t(STATE_RUNNING));
  client_state = STATE_CONNECTION_LOST;
  step_client_state();
  EXPECT_EQ(client_state.load(), uint32_t(STATE_CONNECTION_LOST));
  world_update_frame();
  EXPECT_EQ(client_state.load(), uint32_t(SERVER_DISCONNECTED));
  step_client_state();
  EXPECT_EQ(client_state.load(), uint32_t(STATE_RESET_DIRECTX_LAYERS));
  EXPECT_EQ(state_timer_ms.load(), 10u);
  // The in-world frame ran the renderer's resource step and placed the
  // camera; the others turned the idle camera.
  EXPECT_EQ(renderer.named("frame_resource_step").size(), 1u);
  EXPECT_EQ(renderer.named("set_camera").size(), 3u);
  render_attach(nullptr);
}

// The program's wiring: the world frame's mouse step takes the input's
// queue and asks the renderer for the picking ray at the record's place;
// without a display raw input is refused and the cursor stays.
TEST_F(main_event_test, the_frame_mouse_step_and_raw_input_are_wired) {
  reset_client_input_for_tests();
  set_client_input_hooks(client_program_input_hooks());
  recording_renderer renderer;
  render_attach(&renderer);
  world_frame_hooks hooks = client_world_frame_hooks();
  ASSERT_NE(hooks.take_mouse, nullptr);
  ASSERT_NE(hooks.mouse_step, nullptr);
  ASSERT_NE(hooks.step[STEP_VEHICLE], nullptr);
  mouse_record r;
  r.x = 12;
  r.y = 34;
  ASSERT_TRUE(queue_mouse_record(r));
  mouse_event e{};
  hooks.take_mouse(e);
  hooks.mouse_step(e);
  auto rays = renderer.named("picking_ray");
  ASSERT_EQ(rays.size(), 1u);
  EXPECT_EQ(rays[0].values[0], 12.0f);
  EXPECT_EQ(rays[0].values[1], 34.0f);
  EXPECT_EQ(set_raw_mouse_input(true), -1);
  EXPECT_FALSE(raw_mouse_input());
  render_attach(nullptr);
  reset_client_input_for_tests();
}

}  // namespace

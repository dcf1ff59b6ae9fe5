// The client states from the start to the Connect window, first run and
// later runs, with a recording user port.
#include "client/app/client_states.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "client/app/client_settings.h"
#include "client/app/client_start.h"
#include "client/session/key_pair.h"
#include "client/app/user_port.h"
#include "client/app/window_title.h"
#include "client/ui/people_window.h"
#include "core/os_services.h"
#include "core/process_role.h"
#include "tables/schema_client.h"
#include "tests/client/started_client_test.h"
#include "tests/db/schema_test_util.h"

namespace {

class client_states_test : public started_client_test {
 protected:
  // The chat client: its timer steps states 7, 15 and 17 itself.
  void before_start() override {
    reset_client_states_for_tests();
    saved_role = process_role;
    process_role = PROCESS_ROLE_CHAT_CLIENT;
  }
  void TearDown() override {
    process_role = saved_role;
    started_client_test::TearDown();
  }
  uint8_t saved_role = 0;
  // Steps until the state is target or the deadline passes; the states seen.
  std::vector<uint32_t> run_until(uint32_t target, int seconds = 120) {
    std::vector<uint32_t> seen{client_state.load()};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (client_state != target && std::chrono::steady_clock::now() < deadline) {
      step_client_state();
      if (seen.back() != client_state) seen.push_back(client_state);
      // Key generation runs on its own thread; the steps only look.
      if (client_state == STATE_WAIT_KEY_STORED)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seen;
  }
};

}  // namespace

TEST_F(client_states_test, first_run_makes_key_and_asks_name_then_later_runs_skip_both) {
  interface_language = 1;
  port.names = {u"Anna2", u"Anna"};  // the first answer is refused
  auto seen = run_until(STATE_CHOOSE_SERVER);
  // The headless profile window answers within the step that opens it, so
  // state 3 is over before the next tick.
  std::vector<uint32_t> expected = {0, 1, 2, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(port.name_questions, 2);
  EXPECT_TRUE(profile_name_is_valid());
  EXPECT_TRUE(key_pair_exists());
  ASSERT_GE(port.messages.size(), 2u);
  EXPECT_EQ(port.messages[0].text, "The installation is in progress");
  EXPECT_EQ(main_window_title.substr(0, 17), u"Anna - Connect - ");

  reset_client_states_for_tests();
  seen = run_until(STATE_CHOOSE_SERVER);
  expected = {0, 2, 5, 7, 8, 9};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(port.name_questions, 2) << "a later run does not ask again";
}

TEST_F(client_states_test, no_name_keeps_the_profile_window_open) {
  state_hooks.start_key_generation = [] {};
  auto seen = run_until(STATE_PROFILE_WINDOW);
  std::vector<uint32_t> expected = {0, 1, 2, 3};
  EXPECT_EQ(seen, expected);
  step_client_state();
  EXPECT_EQ(client_state.load(), uint32_t(STATE_PROFILE_WINDOW));
  state_hooks.start_key_generation = start_key_generation;
}

namespace {

std::vector<int32_t> calls_of(const recording_user_port& port,
                              recording_user_port::window_call_kind kind) {
  std::vector<int32_t> out;
  for (const auto& c : port.window_calls())
    if (c.kind == kind) out.push_back(c.dialog);
  return out;
}

bool has(const std::vector<int32_t>& v, int32_t x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

// On a display the first start shows windows: the installation window (1)
// while the key is made, My Profile (3) for the name, which confirms the
// state itself; the installation window closes once the key is stored.
TEST_F(client_states_test, on_a_display_the_first_start_opens_the_installation_and_profile_windows) {
  port.windows = true;
  process_role = PROCESS_ROLE_CLIENT;
  auto seen = run_until(STATE_PROFILE_WINDOW);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(calls_of(port, recording_user_port::OPENED), (std::vector<int32_t>{1, 3}));
  EXPECT_TRUE(port.messages.empty()) << port.messages[0].text;
  EXPECT_EQ(port.name_questions, 0) << "the terminal is not asked";
  // The state waits for My Profile.
  for (int i = 0; i < 3; ++i) step_client_state();
  EXPECT_EQ(client_state.load(), uint32_t(STATE_PROFILE_WINDOW));
  EXPECT_TRUE(calls_of(port, recording_user_port::CLOSED).empty());
  // What My Profile does on OK.
  ASSERT_EQ(store_profile_name(u"Anna"), 0);
  client_state = STATE_PROFILE_DONE;
  seen = run_until(STATE_RESET_DIRECTX_LAYERS);
  EXPECT_EQ(seen, (std::vector<uint32_t>{4, 5, 6, 7}));
  EXPECT_TRUE(key_pair_exists());
  EXPECT_EQ(calls_of(port, recording_user_port::CLOSED), (std::vector<int32_t>{1}));
}

// Entering the world opens Camera, Walk, People unless it is open, and the
// Conversation window once per process; leaving it closes the windows about
// the world and keeps People and Conversation.
TEST_F(client_states_test, the_world_entry_opens_its_windows_and_leaving_closes_the_others) {
  process_role = PROCESS_ROLE_CLIENT;
  port.windows = true;
  client_state = IN_WORLD;
  step_client_state();
  EXPECT_EQ(client_state.load(), uint32_t(GAME_INIT_FIRST_FRAME));
  EXPECT_EQ(calls_of(port, recording_user_port::OPENED), (std::vector<int32_t>{6, 48, 5, 1000}));

  port.clear_window_calls();
  client_state = SERVER_DISCONNECTED;
  step_client_state();
  EXPECT_EQ(client_state.load(), uint32_t(STATE_RESET_DIRECTX_LAYERS));
  std::vector<int32_t> closed = calls_of(port, recording_user_port::CLOSED);
  std::vector<int32_t> expected = {6, 48, 8, 7, 9, 10, 11, 12, 15, 16, 17, 18, 19, 21, 22, 23, 24,
                                   26, 27, 32, 28, 30, 31};
  for (int32_t d = 33; d <= 43; ++d) expected.push_back(d);
  for (int32_t d : {45, 47, 49, 4000, 4001, 4002, 4100, 4101, 4102}) expected.push_back(d);
  EXPECT_EQ(closed, expected);
  EXPECT_FALSE(has(closed, 5));
  EXPECT_FALSE(has(closed, 1000));

  // Back in the world: People again (it was closed by the user), no second
  // Conversation window.
  port.clear_window_calls();
  client_state = IN_WORLD;
  step_client_state();
  EXPECT_EQ(calls_of(port, recording_user_port::OPENED), (std::vector<int32_t>{6, 48, 5}));

  // People open: not opened again.
  port.clear_window_calls();
  people_window_open = true;
  client_state = IN_WORLD;
  step_client_state();
  people_window_open = false;
  EXPECT_EQ(calls_of(port, recording_user_port::OPENED), (std::vector<int32_t>{6, 48}));
}

TEST_F(client_states_test, the_chat_client_opens_its_picture_panel_once) {
  client_state = IN_WORLD;
  step_client_state();
  EXPECT_EQ(client_state.load(), uint32_t(STATE_RUNNING));
  EXPECT_EQ(calls_of(port, recording_user_port::OPENED), (std::vector<int32_t>{46}));
  client_state = SERVER_DISCONNECTED;
  step_client_state();
  std::vector<int32_t> closed = calls_of(port, recording_user_port::CLOSED);
  EXPECT_FALSE(has(closed, 48)) << "no Walk window in the chat client";
  EXPECT_TRUE(has(closed, 6));
  port.clear_window_calls();
  client_state = IN_WORLD;
  step_client_state();
  EXPECT_TRUE(calls_of(port, recording_user_port::OPENED).empty());
}

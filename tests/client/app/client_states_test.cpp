// The client states from the start to the Connect window, first run and
// later runs, with a recording user port.
#include "client/app/client_states.h"

#include <chrono>
#include <thread>
#include <vector>

#include "client/app/client_settings.h"
#include "client/app/client_start.h"
#include "client/session/key_pair.h"
#include "client/app/user_port.h"
#include "client/app/window_title.h"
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

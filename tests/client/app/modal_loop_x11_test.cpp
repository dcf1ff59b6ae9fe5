// While the toolkit's file dialog runs its own loop on the display, the
// client's queued events still run, as around any modal window: a code
// queued before the dialog opened is handled while it waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

#include "client/app/main_event.h"
#include "client/app/window_renderer.h"
#include "core/os_services.h"
#include "gui/dialog.h"
#include "gui/file_dialog.h"
#include "tests/platform/wsys/x11/xvfb.h"

namespace {

bool has_call(const std::string& call) {
  const std::vector<std::string>& calls = main_event_calls().calls;
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

std::chrono::steady_clock::time_point deadline;
bool seen_while_open = false;

// The client's step, then (on the main thread) a look: once the code ran,
// or at the deadline, the dialog is closed as its Cancel would.
int watched_step(int timeout_ms) {
  const int handled = client_modal_loop_step(std::min(timeout_ms, 20));
  if (has_call("show_wallpaper 201")) seen_while_open = true;
  if (seen_while_open || std::chrono::steady_clock::now() > deadline) close_dialog(FILE_DIALOG_ID);
  return handled;
}

TEST(modal_loop_x11_test, client_events_run_while_the_file_dialog_waits) {
  SKIP_WITHOUT_PROGRAMS("Xvfb");
  xvfb_server x;
  ASSERT_TRUE(x.start(640, 480));
  ASSERT_EQ(setenv("DISPLAY", x.display.c_str(), 1), 0);
  reset_main_event_for_tests();
  ASSERT_TRUE(open_window_display());
  main_event e{};
  e.kind = EVENT_COMMAND;
  e.command = 201;  // the wallpaper: a recorded call until its window exists
  post_main_event(e);
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  set_file_dialog_loop_step(watched_step);
  std::array<char16_t, FILE_DIALOG_NAME_CAPACITY> name{};
  const int rc = show_file_dialog(u"Open", u"text=*.txt\n", false, name, u"", 0);
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(seen_while_open);
  close_window_display();
  reset_main_event_for_tests();
}

}  // namespace

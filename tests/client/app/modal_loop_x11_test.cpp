// While the toolkit's file dialog runs its own loop on the display, the
// client's queued events still run: a code another thread posts then is
// handled before the dialog ends, as around any modal window.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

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

TEST(modal_loop_x11_test, client_events_run_while_the_file_dialog_waits) {
  SKIP_WITHOUT_PROGRAMS("Xvfb");
  xvfb_server x;
  ASSERT_TRUE(x.start(640, 480));
  ASSERT_EQ(setenv("DISPLAY", x.display.c_str(), 1), 0);
  reset_main_event_for_tests();
  ASSERT_TRUE(open_window_display());
  set_file_dialog_loop_step(client_modal_loop_step);

  std::atomic<bool> closed{false};
  std::thread other([&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (find_dialog_window(FILE_DIALOG_ID) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    main_event e{};
    e.kind = EVENT_COMMAND;
    e.command = 201;  // the wallpaper: a recorded call until its window exists
    post_main_event(e);
    // Returns once the main thread, inside the dialog's loop, closed it.
    close_dialog(FILE_DIALOG_ID);
    closed = true;
  });
  std::array<char16_t, FILE_DIALOG_NAME_CAPACITY> name{};
  const int rc = show_file_dialog(u"Open", u"text=*.txt\n", false, name, u"", 0);
  other.join();
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(has_call("show_wallpaper 201"));
  close_window_display();
  reset_main_event_for_tests();
}

}  // namespace

#include "gui/x11_start.h"

#include <algorithm>
#include <chrono>

#include "gui/dialog.h"
#include "gui/file_dialog.h"
#include "gui/window_procedures.h"

namespace {

bool display_open = false;  // main thread

void raw_mouse(const wsys_raw_mouse& r) {
  main_window_raw_mouse(r.dx, r.dy, r.button_flags, r.wheel);
}

}  // namespace

wsys_window gui_start_on_x11(const char* display, wsys_rect rect, const char* title) {
  const wsys_display& d = wsys_platform_display();
  if (!d.open(display)) return 0;
  display_open = true;
  const wsys_backend& windows = d.windows();
  wsys_set_backend(&windows);
  if (rect.right <= rect.left || rect.bottom <= rect.top) {
    wsys_rect work{};
    if (windows.get_work_area({0, 0, 1, 1}, work) != 0) work = {0, 0, 1024, 768};
    int w = (work.right - work.left) * 3 / 4, h = (work.bottom - work.top) * 3 / 4;
    int x = work.left + (work.right - work.left - w) / 2;
    int y = work.top + (work.bottom - work.top - h) / 2;
    rect = {x, y, x + w, y + h};
  }
  wsys_window main = d.create_main_window(rect, title);
  if (main == 0) {
    gui_stop_x11();
    return 0;
  }
  // A window manager frames the window once it is shown: dialogs are placed
  // against the client area inside that frame, so it is learnt first.
  windows.show_window(main, true);
  if (d.window_manager_running()) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!d.frame_known(main) && std::chrono::steady_clock::now() < end) d.pump(10);
    d.pump(0);
  }
  wsys_frame frame{};
  if (windows.get_window_frame(main, frame) != 0) frame = {};
  gui_start(rect, frame);
  d.set_raw_mouse(raw_mouse);
  // X has no file dialog of its own: the toolkit's answers show_file_dialog.
  wsys_set_file_dialog_runner(run_toolkit_file_dialog);
  set_file_dialog_loop_step(gui_x11_step);
  return main;
}

int gui_x11_step(int timeout_ms) {
  // Other threads' posts wake the display's wait (wsys_wake); the wait only
  // has to end for the next dialog timer, and not at all when work is queued.
  int wait = gui_queue_length() ? 0 : gui_wait_limit(std::max(timeout_ms, 0));
  int handled = wsys_platform_display().pump(wait);
  return handled + gui_pump();
}

void gui_stop_x11() {
  gui_reset();
  wsys_set_file_dialog_runner(nullptr);
  set_file_dialog_loop_step(nullptr);
  wsys_set_message_handler(nullptr);
  wsys_set_backend(nullptr);
  if (display_open) wsys_platform_display().close();
  display_open = false;
}

bool gui_display_open() { return display_open; }

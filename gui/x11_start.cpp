#include "gui/x11_start.h"

#include <algorithm>
#include <chrono>

#include "gui/dialog.h"
#include "gui/window_procedures.h"
#include "platform/wsys/x11/x11.h"

// Last: Xlib's macros would clash with names above.
#include <X11/Xlib.h>

namespace {

void raw_mouse(const x11_raw_mouse& r) {
  main_window_raw_mouse(r.dx, r.dy, r.button_flags, r.wheel);
}

}  // namespace

wsys_window gui_start_on_x11(const char* display, wsys_rect rect, const char* title) {
  if (!x11_open(display)) return 0;
  wsys_set_backend(&x11_backend());
  if (rect.right <= rect.left || rect.bottom <= rect.top) {
    wsys_rect work{};
    if (x11_backend().get_work_area({0, 0, 1, 1}, work) != 0) work = {0, 0, 1024, 768};
    int w = (work.right - work.left) * 3 / 4, h = (work.bottom - work.top) * 3 / 4;
    int x = work.left + (work.right - work.left - w) / 2;
    int y = work.top + (work.bottom - work.top - h) / 2;
    rect = {x, y, x + w, y + h};
  }
  wsys_window main = x11_create_main_window(rect, title);
  if (main == 0) {
    gui_stop_x11();
    return 0;
  }
  // A window manager frames the window once it is shown: dialogs are placed
  // against the client area inside that frame, so it is learnt first.
  x11_backend().show_window(main, true);
  if (x11_window_manager_running()) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!x11_frame_known(main) && std::chrono::steady_clock::now() < end) x11_pump(10);
    x11_pump(0);
  }
  wsys_frame frame{};
  if (x11_backend().get_window_frame(main, frame) != 0) frame = {};
  gui_start(rect, frame);
  x11_set_raw_mouse(raw_mouse);
  return main;
}

int gui_x11_step(int timeout_ms) {
  // Other threads' posts wake the X wait (wsys_wake); the wait only has to
  // end for the next dialog timer, and not at all when work is queued.
  int wait = gui_queue_length() ? 0 : gui_wait_limit(std::max(timeout_ms, 0));
  int handled = x11_pump(wait);
  return handled + gui_pump();
}

void gui_stop_x11() {
  gui_reset();
  wsys_set_message_handler(nullptr);
  wsys_set_backend(nullptr);
  x11_close();
}

void* gui_x11_open_render_display() {
  Display* d = static_cast<Display*>(x11_native_display());
  if (!d) return nullptr;
  return XOpenDisplay(DisplayString(d));
}

void gui_x11_close_render_display(void* display) {
  if (display) XCloseDisplay(static_cast<Display*>(display));
}

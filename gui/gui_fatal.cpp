// The fatal path. Without a display nothing may block: the reason goes to
// the standard error and to the crash report, never to a box.
#include "gui/gui_fatal.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "core/fatal.h"
#include "core/format.h"

namespace {

std::atomic<gui_message_box_fn> message_box{nullptr};

void write_all(int fd, const char* text, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, text, count);
    if (n <= 0) return;
    text += n;
    count -= static_cast<size_t>(n);
  }
}

}  // namespace

void gui_set_message_box(gui_message_box_fn box) { message_box.store(box); }

[[noreturn]] void gui_fatal(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  if (format_text_v(text, sizeof text, format, args) < 0) text[0] = 0;
  va_end(args);
  text[sizeof text - 1] = 0;
  if (gui_message_box_fn box = message_box.load()) {
    box(GUI_FATAL_CAPTION, text);
  } else {
    write_all(2, GUI_FATAL_CAPTION, strlen(GUI_FATAL_CAPTION));
    write_all(2, ": ", 2);
    write_all(2, text, strlen(text));
    write_all(2, "\n", 1);
  }
  fatal_check_failed(text);
}

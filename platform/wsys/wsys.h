// The client's window system, as the OS services need it: the clipboard,
// the file dialogs, window geometry for dropped files, and the keyboard
// focus. One back end serves the process: the headless one (tests, and
// until the X back end of the GUI toolkit is installed).
#pragma once

#include <cstdint>
#include <span>
#include <string>

// A window: our own number, 0 for none.
using wsys_window = uint32_t;

struct wsys_rect {
  int left, top, right, bottom;
};

// Border and caption sizes of a window's frame.
struct wsys_frame {
  int border_x, border_y, caption;
};

// File dialog flags (the system's values).
enum : uint32_t {
  FILE_DIALOG_READONLY = 0x1,
  FILE_DIALOG_OVERWRITE_PROMPT = 0x2,
  FILE_DIALOG_HIDE_READONLY = 0x4,
  FILE_DIALOG_PATH_MUST_EXIST = 0x800,
  FILE_DIALOG_FILE_MUST_EXIST = 0x1000,
  FILE_DIALOG_SHARE_AWARE = 0x4000,
  FILE_DIALOG_NO_TEST_FILE_CREATE = 0x10000,
};

struct wsys_file_dialog_request {
  bool save;
  std::u16string title;         // at most 259 characters
  std::u16string filter;        // description, zero, pattern, zero, ..., zero
  std::u16string initial_name;  // at most 259 characters
  size_t capacity;              // characters the chosen path may take with its zero
  uint32_t flags;
  wsys_window owner;
};

struct wsys_backend {
  // Hands a block (text with its terminator) to the clipboard in that format; 0 or -1.
  int (*set_clipboard)(uint32_t format, std::span<const uint8_t> block);
  // The window's rectangle on the screen; 0 or -1.
  int (*get_window_rect)(wsys_window window, wsys_rect& rect);
  // The window's frame sizes; 0 or -1.
  int (*get_window_frame)(wsys_window window, wsys_frame& frame);
  // Gives the window the keyboard focus.
  void (*set_focus)(wsys_window window);
  // The client's main window, 0 when none.
  wsys_window (*main_window)();
  // Runs a file dialog; 0 with the chosen full path, -1 when cancelled or failed.
  int (*run_file_dialog)(const wsys_file_dialog_request& request, std::u16string& chosen);
};

// Installs the process's back end (nullptr: the headless one).
void wsys_set_backend(const wsys_backend* backend);
// The installed back end.
const wsys_backend& wsys_current();

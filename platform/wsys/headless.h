// The headless window system: windows are records with a picture, the
// clipboard a byte block, file dialogs answer what the test set up, and
// messages are whatever the test sends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/wsys/wsys.h"

// The headless back end's functions.
const wsys_backend& headless_backend();

// Adds a window with its screen rectangle and frame; returns its number.
wsys_window headless_add_window(wsys_rect rect, wsys_frame frame);
// Makes a window the main window (0: none).
void headless_set_main_window(wsys_window window);
// The window with the focus, 0 when none.
wsys_window headless_focus();
// The clipboard: its format and block, as last set.
uint32_t headless_clipboard_format();
std::vector<uint8_t> headless_clipboard();
// Makes the next clipboard call fail.
void headless_fail_clipboard(bool fail);
// The answer of the next file dialog: a path, or nothing for "cancelled".
void headless_answer_file_dialog(std::optional<std::u16string> path);
// The last file dialog request.
const wsys_file_dialog_request& headless_last_file_dialog();
// What a window shows and how the toolkit last set it up.
struct headless_window_state {
  wsys_rect rect{};
  wsys_window owner = 0;
  bool resizable = false, visible = false, destroyed = false;
  int32_t alpha = -1;      // -1: never set
  int32_t alpha_calls = 0;
  wsys_caret caret{};
  bool has_invalid = false;
  wsys_rect invalid{};     // union of the invalidated rectangles
  uint32_t cursor = WSYS_CURSOR_ARROW;
  int32_t width = 0, height = 0;  // of the picture, as last presented
  std::vector<uint32_t> picture;
};
// A copy of the window's state (a default one for an unknown window).
headless_window_state headless_window(wsys_window window);
// The window holding the mouse capture, 0 when none.
wsys_window headless_capture();
// Monitors: each a screen rectangle and its work area (none: one 1920 x 1080 without panels).
struct headless_monitor {
  wsys_rect screen, work;
};
void headless_set_monitors(std::vector<headless_monitor> monitors);
// Sends a message to the installed handler and returns its answer (the
// handler may change the message: a position request leaves its final rectangle).
int64_t headless_send(wsys_window window, wsys_message& message);
// Delivers the window's pending paint, when it has one; true when it did.
bool headless_paint(wsys_window window);
// Plays a drag of files onto a window registered for drops: enter and
// over at the screen point, then the drop (or a leave), as a drag source
// would. The effects the handler answered (-1: not asked).
struct headless_drag_result {
  bool registered = false;
  int enter = -1, over = -1, drop = -1;
};
headless_drag_result headless_drag_files(wsys_window window, int32_t screen_x, int32_t screen_y,
                                         std::vector<std::u16string> files, bool has_files = true,
                                         bool drop = true);
// The last point the pointer was warped to and how many warps there were
// (false while none was).
bool headless_last_warp(int32_t& x, int32_t& y, uint32_t* count = nullptr);
// Forgets every window, the clipboard, the dialog answers and the warps.
void headless_reset();

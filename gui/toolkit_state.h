// The toolkit's process-wide state of the window procedures (main thread
// only) and the entry points the registry and the settings share with them.
// Not a public header of the toolkit.
#pragma once

#include <cstdint>

#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/window_procedures.h"

// The largest window side the toolkit accepts, in pixels: a window's picture
// is width x height pixels, so a request from outside (a window system's
// move, a handler passing one through) is cut to it.
inline constexpr int32_t WINDOW_SIDE_LIMIT = 8192;

// The rectangle's size cut to 0 .. WINDOW_SIDE_LIMIT on each side, its top-left kept.
inline wsys_rect limit_window_size(wsys_rect r) {
  const int64_t w = static_cast<int64_t>(r.right) - r.left, h = static_cast<int64_t>(r.bottom) - r.top;
  r.right = static_cast<int32_t>(r.left + (w < 0 ? 0 : w > WINDOW_SIDE_LIMIT ? WINDOW_SIDE_LIMIT : w));
  r.bottom = static_cast<int32_t>(r.top + (h < 0 ? 0 : h > WINDOW_SIDE_LIMIT ? WINDOW_SIDE_LIMIT : h));
  return r;
}

struct toolkit_state {
  // The position request being answered by a handler (kinds 2 and 3).
  wsys_rect* pending_window_pos = nullptr;
  // Set while the dialogs follow the main window: their moves send no events.
  bool moving_dialogs = false;
  // A list item is being dragged, and the mouse has moved over a dialog since.
  bool drag_active = false, drag_moved = false;
  // Until this tick a display change holds every dialog where it is (0: none).
  uint64_t display_change_until = 0;
  uint32_t cursor = WSYS_CURSOR_ARROW;
  // The caret: its window (0: none made), height and last position.
  wsys_window caret_window = 0;
  int32_t caret_height = 0, caret_x = 0, caret_y = 0;
  // The main window's mouse: last position and whether a leave is armed.
  int16_t main_mouse_x = -1, main_mouse_y = -1;
  bool main_mouse_tracked = false;
  // Minimized: a restore follows, and its first change sends kinds 1 and 2.
  bool main_minimized = false, main_maximizing = false;
  // The modifier snapshot (current_key_modifiers).
  key_modifiers modifiers{};
};
toolkit_state& toolkit();

// The toolkit's clock (milliseconds).
uint64_t gui_now_ms();

void reset_main_window_timers();

// Makes the dialog current (nullptr: none) and returns the one before.
dialog_record* exchange_current_dialog(dialog_record* dialog);

// Restores the current dialog on every way out of a message.
struct current_scope {
  dialog_record* saved;
  explicit current_scope(dialog_record* d) : saved(exchange_current_dialog(d)) {}
  ~current_scope() { exchange_current_dialog(saved); }
};

inline int32_t width_of(const wsys_rect& r) { return r.right - r.left; }
inline int32_t height_of(const wsys_rect& r) { return r.bottom - r.top; }

// A client input event of that kind with word 1 and the position.
void send_main_event_kind(int32_t kind, uint32_t code = 0, int32_t x = 0, int32_t y = 0);
// The window takes the cursor: the client input's choice (raw input, the
// cursor mode, a drag) over the one the last hit test chose.
void update_mouse_cursor(wsys_window window);
inline void update_cursor(wsys_window window) { update_mouse_cursor(window); }

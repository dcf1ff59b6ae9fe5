// The two window procedures: every message of the window system enters the
// toolkit and the client's input here. The main window's messages become
// client input events (main_event) for the client's event procedure; a
// dialog window's messages become dialog events and reach its controls
// (hit tests, focus and Tab order, capture, the close box, resize zones,
// painting, the caret and the position hand-shake). Main thread only.
#pragma once

#include <cstdint>

#include "gui/controls.h"
#include "gui/dialog.h"
#include "platform/wsys/wsys.h"

// A client input event, zero-filled before each use: the toolkit builds it
// and the client's event procedure reads it.
struct main_event {
  int32_t kind;        // +0
  uint32_t code;       // +4 key code (5), active flag (4), press or double click (7)
  uint32_t scan_code;  // +8 key scan code (5)
  uint16_t command;    // +12 the posted or command code (16)
  uint16_t unused;
  int32_t x;           // +16
  int32_t y;           // +20
  int32_t width;       // +24
  int32_t height;      // +28
};
static_assert(sizeof(main_event) == 32);

enum : int32_t {
  MAIN_EVENT_MOVED = 1,
  MAIN_EVENT_RESIZED = 2,
  MAIN_EVENT_MINIMIZED = 3,
  MAIN_EVENT_ACTIVATION = 4,  // +4 1 activated, 0 deactivated
  MAIN_EVENT_KEY = 5,         // +4 key code, +8 scan code
  MAIN_EVENT_MOUSE_MOVE = 6,
  MAIN_EVENT_LEFT_PRESS = 7,  // +4 1 press, 2 double click
  MAIN_EVENT_MOUSE_DRAG = 8,
  MAIN_EVENT_LEFT_RELEASE = 9,
  MAIN_EVENT_DRAG_OVER = 10,  // a dragged list item over the main window (screen position)
  MAIN_EVENT_MOUSE_LEFT = 11,
  MAIN_EVENT_WHEEL = 12,      // +20 delta / 120
  MAIN_EVENT_RIGHT_RELEASE = 14,
  MAIN_EVENT_TIMER = 15,      // a main-window timer expired
  MAIN_EVENT_CODE = 16,       // +12 the posted code
  MAIN_EVENT_CLOSE = 17,
  MAIN_EVENT_RAW_MOTION = 19,  // +16 dx, +20 dy
  MAIN_EVENT_RAW_LEFT = 20,
  MAIN_EVENT_RAW_RIGHT = 21,
};

// The client's event procedure (nullptr: events are dropped).
using main_event_callback = void (*)(main_event* event);
void set_main_event_procedure(main_event_callback procedure);
// While the main window sends kinds 1 and 2: its requested screen rectangle,
// which the client's placement code may change (the window takes what is
// left); nullptr at any other time.
wsys_rect* pending_main_window_request();
// Sends an event to the client's event procedure with no dialog current.
void send_main_event(main_event& event);

// Arms the main window's timer id (any thread): kind 15 every period_ms
// until it is killed; arming it again starts its period anew. Expiries
// missed by a late pump give one event, never a burst.
void set_main_window_timer(uint32_t id, uint32_t period_ms);
void kill_main_window_timer(uint32_t id);
// Main thread: fires every due main-window timer (kind 15 each); how many
// fired. The toolkit's pump calls it; a loop without a display calls it.
int run_main_window_timers();
// limit_ms cut to the time until the next main-window timer is due.
int64_t main_window_timer_wait(int64_t limit_ms);

// One record of raw mouse input (while the client reads the mouse raw):
// motion gives kind 19, button flag 0x1 (left down) kind 20, 0x4 (right
// down) kind 21, 0x400 the wheel as kind 12 with wheel / 120. Putting the
// pointer back to the window's centre is the caller's.
void main_window_raw_mouse(int32_t dx, int32_t dy, uint32_t button_flags, int32_t wheel);

// The toolkit's entry for the window system: a dialog window's messages
// go to dialog_window_proc, the main window's to main_window_proc.
int64_t gui_window_proc(wsys_window window, wsys_message& message);
int64_t main_window_proc(wsys_window window, wsys_message& message);
int64_t dialog_window_proc(wsys_window window, wsys_message& message);

// The key code of a key or character message: 0x80000 + virtual key,
// + 0x10000 Shift, + 0x20000 Ctrl, + 0x40000 Alt, + 0x100000 released; a
// character gives the character itself.
uint32_t make_key_code(const wsys_message& message);

// The modifier snapshot: Shift, Ctrl and Alt as the last key or mouse
// message of a toolkit window saw them (make_key_code refreshes it too).
// The lists read it for multiple selection, the client's input for its
// walk keys; the main window clears alt when the activation leaves the
// client's windows.
struct key_modifiers {
  bool shift = false, ctrl = false, alt = false;
};
key_modifiers current_key_modifiers();
void note_key_modifiers(uint32_t held);
void clear_alt_modifier();

// The enabled control under (x, y) of the client area (an open combo list
// first), nullptr when none.
control_record* control_at(dialog_record& dialog, int32_t x, int32_t y);
// Moves the focus to the next focusable control in ring (Tab) order.
void focus_next_control(dialog_record& dialog, bool forward);
// The control (and the open list of a combo) is painted again.
void invalidate_control(const dialog_record& dialog, const control_record& control);
// After a paint: the caret follows the focused field's wanted geometry.
void update_caret(dialog_record& dialog);
// Moves one dialog along with the main window going to new_main, kept
// within limit (the work area).
void follow_main_window(const wsys_rect& new_main, const wsys_rect& limit, dialog_record& dialog);
// Moves every dialog with the main window (no dialog events meanwhile) and
// stores new_main as the main window's rectangle.
void move_dialogs_with_main_window(const wsys_rect& new_main);
// The work area of the monitor nearest to the rectangle (the whole
// rectangle when the window system knows none).
wsys_rect get_monitor_work_area(const wsys_rect& near);

// The behaviour of the edit, list, scroll, combo, radiobutton and editbox
// controls lives with those controls; the window procedures hand them the
// mouse and the keys through this table (positions in pixels of the
// dialog's inner area). An entry left empty ignores the input.
enum control_mouse_action : int32_t {
  CONTROL_MOUSE_DOWN,        // left press (double: a double click)
  CONTROL_MOUSE_RIGHT_DOWN,
  CONTROL_MOUSE_DRAG,        // moved with the left button (extend: the selection grows)
  CONTROL_MOUSE_UP,          // the left press ends (thumb drags end)
  CONTROL_MOUSE_HOVER,       // moved without a button
  CONTROL_MOUSE_WHEEL,       // x: the steps, positive away from the user
  CONTROL_MOUSE_DROP,        // a dragged list item dropped on it
  CONTROL_FOCUS_LOST,        // its selection ends
};
struct control_behaviour {
  void (*mouse)(dialog_record& dialog, control_record& control, control_mouse_action action,
                int32_t x, int32_t y, bool double_or_extend) = nullptr;
  // True when the control used the key.
  bool (*key)(dialog_record& dialog, control_record& control, uint32_t code) = nullptr;
};
void set_control_behaviour(int32_t kind, const control_behaviour& behaviour);

// The main window's background picture (0xAARRGGBB, width x height; empty: none).
void set_main_background_picture(std::vector<uint32_t> pixels, int32_t width, int32_t height);
// While set, the renderer's frames fill the main window: its paints leave
// the client area to them.
void set_main_window_rendered(bool rendered);
// The source rectangle of a width x height picture cropped to the aspect
// ratio of a cw x ch client area: left, top, width, height.
wsys_rect background_source_rect(int32_t bw, int32_t bh, int32_t cw, int32_t ch);

// The registry's part of a dialog window's life: after kind 0 (the first
// focus, the window placed and shown) and before it goes.
void finish_dialog_creation(dialog_record& dialog);
void forget_dialog_window(dialog_record& dialog);

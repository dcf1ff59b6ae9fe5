// Dialogs: every client window but the main one. A dialog is opened by id
// and handler from any thread; its window lives on the main thread, where
// the handler receives one dialog_event per creation, user action, posted
// code and timer expiry and builds its controls on the creation event.
//
// Threads: the registry (which ids are open) is the only part touched from
// other threads; it has its own lock, never held while a message is sent.
// Messages to the main thread go through one locked queue: an open or a
// close from another thread waits in it until the main thread has handled
// it, a post never waits. Dialog records, controls and the current dialog
// belong to the main thread (the one that called gui_start).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/picture_memory.h"
#include "platform/wsys/wsys.h"

struct control_record;

// A font as handlers give it (height in logical units) and as records keep
// it (height in pixels). style: 1 underline, 2 italic, 4 bold.
struct font_record {
  char face[32];
  int32_t height;
  int32_t style;
  int32_t color;  // 0x00BBGGRR, low 24 bits
};
static_assert(sizeof(font_record) == 44);

// The record a handler receives, zero-filled before each use; positions and
// sizes are logical, item indexes count from 1.
struct dialog_event {
  int32_t dialog_id;   // +0
  int32_t kind;        // +4
  int32_t control_id;  // +8, control events only
  int32_t payload[8];  // +12 .. +40
};
static_assert(sizeof(dialog_event) == 44);

// The kinds this file produces (the others come from the window procedures
// and the controls' behaviour).
enum : int32_t {
  DIALOG_EVENT_CREATE = 0,    // build the controls
  DIALOG_EVENT_CLOSE = 1,     // the dialog is being closed
  DIALOG_EVENT_POSITION = 2,  // +24 x, +28 y requested
  DIALOG_EVENT_SIZE = 3,      // +32 x_size, +36 y_size requested
  DIALOG_EVENT_FOCUS = 4,     // the keyboard focus moved to the control
  DIALOG_EVENT_ACTIVATED = 5,    // +40 the id of the dialog that lost activation, or 0
  DIALOG_EVENT_DEACTIVATED = 6,  // +40 the id of the dialog that gains it, or 0
  DIALOG_EVENT_BUTTON = 7,       // a button was pressed and released
  DIALOG_EVENT_CHECKBOX = 8,     // an editable checkbox was toggled
  DIALOG_EVENT_DRAG_OVER_TEXT = 12,  // a dragged list item over a text, edit or window control
  DIALOG_EVENT_DRAG_OVER_LIST = 17,  // a dragged list item over a listbox or tree
  DIALOG_EVENT_WINDOW_PRESS = 23,    // window control, +24 x, +28 y in it
  DIALOG_EVENT_WINDOW_DRAG = 24,
  DIALOG_EVENT_WINDOW_RELEASE = 25,  // both 0x80000000 when released outside it
  DIALOG_EVENT_WINDOW_HOVER = 26,
  DIALOG_EVENT_WINDOW_RIGHT_PRESS = 27,
  DIALOG_EVENT_WINDOW_RIGHT_RELEASE = 28,
  DIALOG_EVENT_RIGHT_RELEASE = 29,   // the focused control; +20 list item, +24 x, +28 y
  DIALOG_EVENT_POSTED = 30,   // +16 the code given to post_to_dialog
  DIALOG_EVENT_TIMER = 31,    // the dialog timer expired
};

using dialog_handler = void (*)(dialog_event* event);

// One open dialog window, pixel values already scaled.
struct dialog_record {
  int32_t id = 0;
  wsys_window window = 0;
  dialog_handler handler = nullptr;
  int32_t show_command = 5;
  int32_t resize_border = 0;
  int32_t border = 0;
  uint8_t close_box = 0;
  font_record title_font{};
  int32_t title_height = 0;
  int32_t frame_colors[6] = {};
  int32_t body_color = 0;
  int32_t focused_alpha = 255;
  int32_t unfocused_alpha = 165;
  font_record default_font{};
  int32_t default_colors[6] = {};
  uint8_t edit_flag = 1;
  uint8_t pass_keys = 0;
  wsys_rect rect{};
  int32_t current_alpha = 0;
  uint8_t has_focus = 0;
  uint8_t mouse_tracked = 0;
  int16_t mouse_x = 0, mouse_y = 0;
  std::u16string title;
  // Creation order, which is also the ring and Tab order.
  std::vector<std::unique_ptr<control_record>> controls;
  control_record* focused_control = nullptr;
  // Timer 100: the tick it expires at, 0 when not armed.
  uint64_t timer_due = 0;
  // The source of a list item drag (the last control pressed).
  control_record* drag_source = nullptr;
  // The window's picture, painted by the toolkit and shown by the back end.
  picture_pixels picture;
  ~dialog_record();
};

// The main thread: the calling thread becomes it; the main window is the
// rectangle dialogs are placed against (logical positions are relative to
// its client area, offset by the frame).
void gui_start(wsys_rect main_window_rect, wsys_frame frame_offset);
// The main window's screen rectangle as last accepted, and the frame offsets
// (border x, border y, caption) that place dialogs against its client area.
wsys_rect& main_window_rect();
wsys_frame dialog_frame_offset();
// Forgets every window, the registry and the queue (tests; main thread).
void gui_reset();
// True on the main thread.
bool gui_on_main_thread();
// True once gui_start ran (any thread): before it, an open or a close sent
// from any thread would wait for a main thread that never comes.
bool gui_started();

// The toolkit's clock in milliseconds (nullptr: CLOCK_MONOTONIC).
void gui_set_clock(uint64_t (*now_ms)());

// Main thread: handles every queued message and every expired timer;
// returns how many it handled.
int gui_pump();
// Main thread: timeout_ms cut to the time until the next dialog or main-window timer is due.
int gui_wait_limit(int timeout_ms);
// Messages waiting in the main thread's queue.
size_t gui_queue_length();
// Main thread: waits up to timeout_ms for a message (or until a timer is due) and pumps.
int gui_pump_wait(int timeout_ms);

// Opens the dialog (any thread); returns when its window exists or was
// refused. Opening an id that is open or being opened stops the process.
void open_dialog(int32_t dialog_id, dialog_handler handler);
// Closes it (any thread): the handler gets kind 1, the window goes; the id
// is free at once. No effect when the id is not open.
void close_dialog(int32_t dialog_id);
// In a handler: closes the current dialog, kind 1 delivered nested at once.
void close_current_dialog();
// Queues kind 30 with the code (any thread, never waits); 1 when queued, 0
// when the id is not open or its window does not exist yet.
int post_to_dialog(int32_t dialog_id, int32_t code);
// Queues a code for the client's event procedure (any thread, never waits):
// the main thread hands it over as client input event kind 16.
void post_to_main_window(int32_t code);
// The dialog's window, 0 when the id is not open or the window not made yet.
wsys_window find_dialog_window(int32_t dialog_id);
// Main thread: the record of a dialog window, nullptr when there is none.
dialog_record* dialog_of_window(wsys_window window);
// Main thread: sends the event to the dialog's handler with it current.
void call_dialog_handler(dialog_record& dialog, dialog_event& event);
// Main thread: calls callback(record, a, b) for every dialog window (none
// without a main window); the callback may not close dialogs.
using dialog_window_callback = void (*)(dialog_record& dialog, intptr_t a, intptr_t b);
void for_each_dialog_window(dialog_window_callback callback, intptr_t a, intptr_t b);
// Applies the opacity when it differs from the one last applied.
void refresh_dialog_alpha(dialog_record& dialog, int32_t alpha);
// The window's whole area is painted again.
void repaint_dialog(const dialog_record& dialog);

// Fatal "this function must be called within a dialog handler" when no
// dialog is current; else the current dialog.
dialog_record& assert_in_dialog_handler();
// The current dialog, nullptr outside handlers.
dialog_record* current_dialog();

// Dialog settings: in a handler, on the current dialog, logical units.
void show_dialog(bool visible, int32_t dialog_id);
void set_dialog_position(int32_t x, int32_t y);
void set_dialog_size(int32_t x_size, int32_t y_size);
void set_dialog_border(int32_t width);
void set_dialog_title_height(int32_t height);
void set_dialog_resize_border(int32_t width);
void set_dialog_close_box(bool flag);
void set_dialog_title(const char* text);
void set_dialog_title_font(const font_record& font);
void set_dialog_background_color(int32_t color);
void set_dialog_body_color(int32_t color);
void set_dialog_alpha(int32_t focused, int32_t unfocused);
void set_dialog_control_colors(const int32_t colors[6]);
void set_default_font(const font_record& font);
// The text colour of the controls made after it (the default font's colour).
void set_dialog_text_color(int32_t color);
void set_dialog_pass_keys(bool flag);
// Arms timer 100 of the current dialog: one kind 31 after ms; arming it
// again before it fires moves the expiry, so it still fires once.
void set_dialog_timer(uint32_t ms);

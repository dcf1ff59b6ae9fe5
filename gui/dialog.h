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

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
  std::u16string title;
  // Creation order, which is also the ring and Tab order.
  std::vector<std::unique_ptr<control_record>> controls;
  control_record* focused_control = nullptr;
  // Timer 100: the tick it expires at, 0 when not armed.
  uint64_t timer_due = 0;
  ~dialog_record();
};

// The main thread: the calling thread becomes it; the main window is the
// rectangle dialogs are placed against (logical positions are relative to
// its client area, offset by the frame).
void gui_start(wsys_rect main_window_rect, wsys_frame frame_offset);
// Forgets every window, the registry and the queue (tests; main thread).
void gui_reset();
// True on the main thread.
bool gui_on_main_thread();

// The toolkit's clock in milliseconds (nullptr: CLOCK_MONOTONIC).
void gui_set_clock(uint64_t (*now_ms)());

// Main thread: handles every queued message and every expired timer;
// returns how many it handled.
int gui_pump();
// Messages waiting in the main thread's queue.
size_t gui_queue_length();
// Main thread: waits up to timeout_ms for a message (or a timer) and pumps.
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
// The dialog's window, 0 when the id is not open or the window not made yet.
wsys_window find_dialog_window(int32_t dialog_id);
// Main thread: the record of a dialog window, nullptr when there is none.
dialog_record* dialog_of_window(wsys_window window);
// Main thread: sends the event to the dialog's handler with it current.
void call_dialog_handler(dialog_record& dialog, dialog_event& event);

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
void set_dialog_pass_keys(bool flag);
// Arms timer 100 of the current dialog: one kind 31 after ms; arming it
// again before it fires moves the expiry, so it still fires once.
void set_dialog_timer(uint32_t ms);

// The main window's event procedure in its headless form: the events a
// window system would make (timer ticks, keys, commands, the close request
// and the end of the window) arrive as 32-byte main_event records through
// one queue, and the procedure runs on the main thread. SIGTERM and SIGINT
// close the window as the user does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct main_event {
  uint32_t kind;
  uint32_t code;       // key code (5), active flag (4), middle button (13)
  uint32_t scan_code;  // key scan code (5)
  uint16_t command;    // command code (16)
  int32_t x, y;
  int32_t width, height;
};

enum : uint32_t {
  EVENT_WINDOW_UP = 0,
  EVENT_MOVED = 1,      // a move or a resize after a minimise: restored
  EVENT_RESIZED = 2,
  EVENT_MINIMIZED = 3,
  EVENT_ACTIVATION = 4,
  EVENT_KEY = 5,
  EVENT_TIMER = 15,
  EVENT_COMMAND = 16,
  EVENT_CLOSE_REQUESTED = 17,
  EVENT_WINDOW_DESTROYED = 18,
};

void main_event_procedure(const main_event& e);

// Thread-safe: the event joins the main thread's queue.
void post_main_event(const main_event& e);
// Posts the end of the window (kind 18) after a close request.
void request_close();
// The headless message loop: kind 0, then the queued events and a timer
// event each state-timer period, until kind 18 has run. The run's status.
int run_main_window();
// SIGTERM and SIGINT post a close request (kind 17).
void install_close_signals();

// What the keys and commands reach until their windows exist: a record of
// the calls, in order, as "name code" texts (movement keys, dialog posts).
struct main_event_record {
  std::vector<std::string> calls;
  uint32_t escape_pressed = 0;
  uint32_t modifiers = 0;
};
main_event_record& main_event_calls();

// The crash guard of kind 0 (start_count), also for tests.
void apply_crash_guard();
// Once per process: start_count 0, settings saved.
void save_settings_at_exit();
// The status run_main_window returns (1 when the client ended with nothing
// to connect to).
void set_main_window_status(int status);
void reset_main_event_for_tests();

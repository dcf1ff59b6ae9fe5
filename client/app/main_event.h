// The main window's event procedure in its headless form: the events a
// window system would make (timer ticks, keys, commands, the close request
// and the end of the window) arrive as 32-byte main_event records through
// one queue, and the procedure runs on the main thread. SIGTERM and SIGINT
// close the window as the user does.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/window_procedures.h"

// The 32-byte main_event record is the toolkit's: its main window
// procedure builds them and this procedure reads them.
enum : int32_t {
  EVENT_WINDOW_UP = 0,
  EVENT_MOVED = MAIN_EVENT_MOVED,  // a move or a resize after a minimise: restored
  EVENT_RESIZED = MAIN_EVENT_RESIZED,
  EVENT_MINIMIZED = MAIN_EVENT_MINIMIZED,
  EVENT_ACTIVATION = MAIN_EVENT_ACTIVATION,
  EVENT_KEY = MAIN_EVENT_KEY,
  EVENT_TIMER = MAIN_EVENT_TIMER,
  EVENT_COMMAND = MAIN_EVENT_CODE,
  EVENT_CLOSE_REQUESTED = MAIN_EVENT_CLOSE,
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
// One turn of the loop a modal window of the toolkit runs (the file
// dialog) on the display: the display, the timers, the posted codes and the
// queued events, so the client goes on meanwhile; a close taken then ends
// that window too. run_main_window installs it.
int client_modal_loop_step(int timeout_ms);
// Any thread: the main loop takes another turn (a message box waits).
void wake_main_loop();
// SIGTERM and SIGINT post a close request (kind 17).
void install_close_signals();

// What the keys and commands reach until their windows exist: a record of
// the calls, in order, as "name code" texts (movement keys, dialog posts).
struct main_event_record {
  std::vector<std::string> calls;
  // Set by the Esc key and by a worn object's restrictions (cnet6).
  std::atomic<uint32_t> escape_pressed{0};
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

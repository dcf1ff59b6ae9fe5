// The headless main window: its event queue, its loop and its procedure.
#include "client/app/main_event.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "client/app/client_settings.h"
#include "client/app/client_states.h"
#include "client/app/client_wiring.h"
#include "client/app/connect_window.h"
#include "client/app/null_renderer.h"
#include "client/app/pointer_queue.h"
#include "client/app/periodic_tasks.h"
#include "client/app/terminal_chat.h"
#include "client/app/user_port.h"
#include "client/app/world_start.h"
#include "client/ui/start_windows.h"
#include "client/session/teleport.h"
#include "client/app/window_renderer.h"
#include "client/app/window_title.h"
#include "core/locked_queue.h"
#include "core/process_role.h"
#include "core/trace.h"
#include "gui/client_input.h"
#include "gui/file_dialog.h"
#include "gui/popup_menu.h"
#include "gui/ui_scale.h"
#include "gui/x11_start.h"
#include "platform/wsys/wsys.h"

namespace {

// Posts from any thread; the main loop polls its descriptor beside the
// display's. The close signal's handler wakes it through the same one.
locked_queue<main_event> events({0, queue_full::refuse_new, queue_wake::descriptor});
std::atomic<bool> close_signal{false};
bool window_destroyed = false;
bool close_posted = false;
bool settings_saved_at_exit = false;
int window_status = 0;
main_event_record record;

void on_close_signal(int) {
  close_signal = true;
  events.wake();
}

bool is_chat() { return process_role == PROCESS_ROLE_CHAT_CLIENT; }

void post_toolkit_event(main_event* e) { post_main_event(*e); }

// The full client draws on its X main window when it has one, else it runs
// the null renderer's frames.
int start_renderer() {
  if (window_display_open()) return start_window_renderer();
  return start_null_renderer(client_frame_callbacks());
}

void stop_renderer() {
  if (window_display_open()) {
    stop_window_renderer();
  } else {
    release_null_renderer();
  }
}


void note(const char* name, uint32_t code) {
  record.calls.push_back(std::string(name) + " " + std::to_string(code));
}

// The scan codes of Q, W, A, S, D, Z on a QWERTY keyboard, whatever the
// layout, and the keys they stand for.
uint32_t movement_key_of(uint32_t code, uint32_t scan_code, bool letters) {
  if (letters) {
    switch (scan_code) {
      case 16: return 0x21;  // Page Up
      case 17: return 0x26;  // Up
      case 30: return 0x25;  // Left
      case 31: return 0x28;  // Down
      case 32: return 0x27;  // Right
      case 44: return 0x22;  // Page Down
      default: break;
    }
  }
  return code & 0xFFFF;
}

// The modifier bits the camera drag starts with: those of the last key
// event, a modifier key's own press or release counted (the window system
// reports the state from before the event). Characters carry none and
// leave them.
void note_modifiers_of(uint32_t code) {
  if (code != 0 && !(code & KEY_IS_KEY)) return;
  uint32_t bits = code & KEY_MODIFIERS;
  const uint32_t own = (code & 0xFF) == 0x10 ? KEY_SHIFT : (code & 0xFF) == 0x11 ? KEY_CTRL
                       : (code & 0xFF) == 0x12                       ? KEY_ALT
                                                                     : 0;
  if (code != 0 && own) bits = (code & KEY_RELEASED) ? bits & ~own : bits | own;
  note_key_event_modifiers(bits);
}

void treat_key(const main_event& e) {
  uint32_t code = e.code;
  if (is_chat()) {
    if (code >= 32 && code <= 126) note("post_to_dialog 1000", 2000000 + code);
    return;
  }
  if (code == 0x80070) note("open_help_page", code);
  if (client_state != STATE_RUNNING) return;
  bool letters = setting_byte(client_setting::wasd_off) == 0;
  bool combat = setting_byte(client_setting::combat_key) != 0;
  if (code == 0x80071) note("toggle_tutorial", code);
  if (code == 0x80072 || (letters && (code == 'G' || code == 'g'))) note("toggle_graphics_dialog", code);
  if (code == 0x80073 || (letters && (code == 'I' || code == 'i'))) note("toggle_inventory_dialog", code);
  if (code == 0x80074 || (letters && (code == 'L' || code == 'l'))) note("toggle_search_land_dialog", code);
  if (combat && (code == 0x80075 || code == 'C' || code == 'c')) {
    set_combat_mode(true);
    if (set_raw_mouse_input(true) < 0) trace_printf("warning: raw mouse input refused\n");
    record.escape_pressed = 1;
  }
  if (code == 0x80079) note("request_server_backup", code);
  // Space: the action key in combat mode, push-to-talk otherwise; any
  // release lets both go.
  if (code == 32) {
    if (combat_mode()) {
      treat_move_key(KEY_IS_KEY | 0x60);
    } else {
      handle_push_to_talk(true);
    }
  }
  if ((code & 0x10FFFF) == 0x100020) {
    treat_move_key(KEY_IS_KEY | KEY_RELEASED | 0x60);
    handle_push_to_talk(false);
  }
  uint32_t movement = (code & 0xFFFF0000) + movement_key_of(code, e.scan_code, letters);
  treat_move_key(movement);
  update_key_axes(movement);
  if (code == 27) {
    record.escape_pressed = 1;
    note("close_inventory_popup", 0);
    set_combat_mode(false);  // and raw input off
  }
  record.modifiers = code & 0x70000;
  note_modifiers_of(code);
}

// The main window's mouse in the world: moves drive the camera drag, the
// buttons go to the render thread's mouse queue.
bool left_held = false, middle_held = false;
int32_t mouse_x = 0, mouse_y = 0;

void queue_buttons(int32_t x, int32_t y, uint8_t right) {
  mouse_record r;
  r.x = x;
  r.y = y;
  r.buttons[0] = left_held ? 1 : 0;
  r.buttons[1] = middle_held ? 1 : 0;
  r.buttons[2] = right;
  (void)queue_mouse_record(r);
}

void treat_mouse(const main_event& e) {
  if (is_chat() || client_state != STATE_RUNNING) return;
  if (e.kind != MAIN_EVENT_MIDDLE_BUTTON && e.kind != MAIN_EVENT_RAW_LEFT &&
      e.kind != MAIN_EVENT_RAW_RIGHT && e.kind != MAIN_EVENT_RAW_MOTION &&
      e.kind != MAIN_EVENT_WHEEL) {
    mouse_x = e.x;
    mouse_y = e.y;
  }
  switch (e.kind) {
    case MAIN_EVENT_MOUSE_MOVE:
    case MAIN_EVENT_MOUSE_DRAG:
      note_mouse_position(e.x, e.y);
      recentre_mouse_cursor(e.x, e.y);
      break;
    case MAIN_EVENT_LEFT_PRESS:
      left_held = true;
      queue_buttons(e.x, e.y, 0);
      break;
    case MAIN_EVENT_LEFT_RELEASE:
      left_held = false;
      queue_buttons(e.x, e.y, 0);
      break;
    case MAIN_EVENT_MIDDLE_BUTTON:
      middle_held = e.code != 0;
      queue_buttons(mouse_x, mouse_y, 0);
      break;
    case MAIN_EVENT_RIGHT_RELEASE:
      queue_buttons(e.x, e.y, 1);
      queue_buttons(e.x, e.y, 0);
      break;
    case MAIN_EVENT_RAW_LEFT:
      left_held = true;
      queue_buttons(mouse_x, mouse_y, 0);
      left_held = false;
      queue_buttons(mouse_x, mouse_y, 0);
      break;
    case MAIN_EVENT_RAW_RIGHT:
      queue_buttons(mouse_x, mouse_y, 1);
      queue_buttons(mouse_x, mouse_y, 0);
      break;
    case MAIN_EVENT_RAW_MOTION:
      add_mouse_turn(e.x);  // raw moves turn the avatar (combat mode)
      break;
    case MAIN_EVENT_WHEEL:
      add_mouse_wheel_steps(e.y);  // the camera's pitch
      break;
    default:
      break;
  }
}

void treat_command(uint16_t command) {
  switch (command) {
    case 200:
      update_window_title();
      note("update_window_title", command);
      break;
    case 201: note("show_wallpaper", command); break;
    case 202: set_cursor_mode(2); break;
    case 203: set_cursor_mode(0); break;
    case 204: set_cursor_mode(1); break;
    case 210: note("show_expiring_lands", command); break;
    case 30000:
      note("show_pending_popup", command);
      show_pending_popup(unscale_length(mouse_x), unscale_length(mouse_y));
      break;
    case 31504: note("show_stop_menu", command); break;
    case MENU_COMMAND_CODE: run_pending_menu_command(); break;
    case TERMINAL_CHAT_INPUT_CODE:
      if (is_chat()) take_terminal_chat_input();
      break;
    default:
      if (command >= 32000 && command <= 32003) note("show_object_menu", command);
      if (command == 32004 || command == 32005) note("show_avatar_menu", command);
      break;
  }
}

}  // namespace

main_event_record& main_event_calls() { return record; }

void set_main_window_status(int status) { window_status = status; }

void apply_crash_guard() {
  uint32_t starts = setting_u32(client_setting::start_count) + 1;
  set_setting_u32(client_setting::start_count, starts);
  if (starts > 1) {
    set_setting_byte(client_setting::use_dxr_mirrors, 0);
    set_setting_byte(client_setting::shadows, 0);
    set_setting_byte(client_setting::shadow_level, 0);
    set_setting_byte(client_setting::antialiasing, 1);
  }
  int rc = save_client_settings();
  if (rc < 0) trace_printf("error: settings not saved : %d\n", rc);
}

void save_settings_at_exit() {
  if (settings_saved_at_exit) return;
  settings_saved_at_exit = true;
  set_setting_u32(client_setting::start_count, 0);
  int rc = save_client_settings();
  if (rc < 0) trace_printf("error: settings not saved : %d\n", rc);
}

void main_event_procedure(const main_event& e) {
  switch (e.kind) {
    case EVENT_WINDOW_UP:
      client_state = STATE_START;
      reset_connection_title();
      update_window_title();
      apply_crash_guard();
      if (!is_chat() && start_renderer() < 0) {
        trace_printf("error: renderer start failed\n");
        window_status = 1;
        request_close();
      }
      set_state_timer(100);
      break;
    case EVENT_MOVED:
    case EVENT_RESIZED:
      note_main_window_minimized(false);
      break;
    case EVENT_MINIMIZED:
      note_main_window_minimized(true);
      break;
    case EVENT_ACTIVATION:
      note_main_window_active(e.code != 0);
      if (e.code == 0) handle_push_to_talk(false);  // the key's release never comes
      break;
    case EVENT_KEY:
      treat_key(e);
      break;
    case MAIN_EVENT_MOUSE_MOVE:
    case MAIN_EVENT_LEFT_PRESS:
    case MAIN_EVENT_MOUSE_DRAG:
    case MAIN_EVENT_LEFT_RELEASE:
    case MAIN_EVENT_MIDDLE_BUTTON:
    case MAIN_EVENT_RIGHT_RELEASE:
    case MAIN_EVENT_RAW_LEFT:
    case MAIN_EVENT_RAW_RIGHT:
    case MAIN_EVENT_RAW_MOTION:
    case MAIN_EVENT_WHEEL:
      treat_mouse(e);
      break;
    case EVENT_TIMER:
      step_client_state();
      break;
    case EVENT_COMMAND:
      treat_command(e.command);
      break;
    case EVENT_CLOSE_REQUESTED:
      request_close();
      save_settings_at_exit();
      break;
    case EVENT_WINDOW_DESTROYED:
      if (client_state == STATE_RUNNING) disconnect_from_server(LEAVE_CLOSING);
      if (!is_chat()) stop_renderer();
      window_destroyed = true;
      break;
    default:
      break;
  }
}

void post_main_event(const main_event& e) {
  (void)events.push(e);
  // The loop may wait in the display's pump, which this wakes too.
  wsys_wake();
}

void request_close() {
  main_event e{};
  e.kind = EVENT_WINDOW_DESTROYED;
  post_main_event(e);
}

void post_close_signal() { on_close_signal(SIGTERM); }

void install_close_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_close_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

// SIGTERM and SIGINT close the window once, modal window or not.
static void take_close_signal() {
  if (!close_signal || close_posted) return;
  close_posted = true;
  trace_printf("info: close signal\n");
  main_event c{};
  c.kind = EVENT_CLOSE_REQUESTED;
  post_main_event(c);
}

// The connection keeps its pace while a modal window waits.
int client_modal_loop_step(int timeout_ms) {
  take_close_signal();
  int handled = gui_x11_step(static_cast<int>(main_window_timer_wait(timeout_ms)));
  handled += run_main_window_timers();
  run_posted_connect_window_codes();
  while (!window_destroyed) {
    std::optional<main_event> e = events.try_take();
    if (!e) break;
    main_event_procedure(*e);
    handled++;
  }
  if (window_destroyed) {
    close_dialog(FILE_DIALOG_ID);
    close_dialog(MESSAGE_DIALOG);
  }
  return handled;
}

void wake_main_loop() {
  events.wake();
  wsys_wake();  // the loop may wait in the display's pump
}

int run_main_window() {
  window_destroyed = false;
  // The toolkit's main-window events (its timers too) join the queue,
  // with or without a display.
  set_main_event_procedure(post_toolkit_event);
  const bool on_display = !is_chat() && open_window_display();
  if (on_display) {
    set_file_dialog_loop_step(client_modal_loop_step);
    set_message_dialog_loop_step(client_modal_loop_step);
    use_display_user_port();
  }
  main_event up{};
  up.kind = EVENT_WINDOW_UP;
  main_event_procedure(up);
  close_posted = false;
  while (!window_destroyed) {
    pump_window_display();
    (void)run_main_window_timers();
    run_posted_connect_window_codes();
    if (on_display) show_queued_message_boxes();
    take_close_signal();
    if (std::optional<main_event> e = events.try_take()) {
      main_event_procedure(*e);
      continue;
    }
    // Posts and the display wake the wait; a timer's expiry ends it.
    int ms = int(main_window_timer_wait(1000));
    if (ms == 0) continue;
    // With a display, the toolkit's wait: other threads' posts to the
    // windows wake it at once (they wake the display, not the queue).
    if (window_display_open()) {
      events.clear_wake();
      (void)gui_x11_step(ms);
      continue;
    }
    pollfd p[2] = {{events.wake_descriptor(), POLLIN, 0}, {window_display_fd(), POLLIN, 0}};
    if (poll(p, p[1].fd >= 0 ? 2 : 1, ms) > 0 && (p[0].revents & POLLIN)) events.clear_wake();
  }
  kill_state_timer();
  if (on_display) {
    close_dialog(MESSAGE_DIALOG);
    set_message_dialog_loop_step(nullptr);
    leave_display_user_port();
  }
  close_window_display();
  set_main_event_procedure(nullptr);
  return window_status;
}

void reset_main_event_for_tests() {
  events.clear();
  record.calls.clear();
  record.escape_pressed = 0;
  record.modifiers = 0;
  left_held = middle_held = false;
  mouse_x = mouse_y = 0;
  settings_saved_at_exit = false;
  window_destroyed = false;
  window_status = 0;
  close_signal = false;
  close_posted = false;
}

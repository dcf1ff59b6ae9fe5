// The state steps of the client up to the Connect window.
#include "client/app/client_states.h"

#include <array>
#include <string>

#include "client/app/client_settings.h"
#include "client/app/client_start.h"
#include "client/app/main_event.h"
#include "client/app/pointer_queue.h"
#include "core/process_role.h"
#include "client/app/periodic_tasks.h"
#include "client/session/key_pair.h"
#include "client/app/user_port.h"
#include "client/app/window_title.h"
#include "client/ui/people_window.h"
#include "client/ui/ui_texts.h"
#include "core/little_endian.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "gui/client_input.h"
#include "gui/window_procedures.h"
#include "tables/schema_client.h"

std::atomic<uint32_t> client_state{STATE_START};
std::atomic<uint32_t> state_timer_ms{10};

namespace {

uint8_t key_generation_started = 0;
uint32_t tick_count = 0;
uint8_t conversation_window_opened = 0;
uint8_t picture_panel_opened = 0;

constexpr int32_t install_window = 1, profile_window = 3, camera_window = 6, walk_window = 48,
                  conversation_window = 1000, picture_panel = 46;

// Entering the world: the windows the user finds there.
void open_world_windows() {
  user_port& port = current_user_port();
  if (process_role == PROCESS_ROLE_CHAT_CLIENT) {
    if (!picture_panel_opened) {
      picture_panel_opened = 1;
      port.open_dialog(picture_panel);
    }
    return;
  }
  port.open_dialog(camera_window);
  port.open_dialog(walk_window);
  if (!people_window_open) port.open_dialog(PEOPLE_DIALOG);
  if (!conversation_window_opened) {
    conversation_window_opened = 1;
    port.open_dialog(conversation_window);
  }
}

// Leaving the world: the windows about the world left; the Conversation
// and People windows stay.
void close_world_windows_before_hold() {
  user_port& port = current_user_port();
  port.close_dialog(camera_window);
  if (process_role != PROCESS_ROLE_CHAT_CLIENT) port.close_dialog(walk_window);
  for (int32_t d : {8, 7, 9, 10, 11, 12}) port.close_dialog(d);
}

void close_world_windows_after_hold() {
  user_port& port = current_user_port();
  for (int32_t d = 15; d <= 19; ++d) port.close_dialog(d);
  for (int32_t d = 21; d <= 24; ++d) port.close_dialog(d);
  for (int32_t d : {26, 27, 32, 28, 30, 31}) port.close_dialog(d);
  for (int32_t d = 33; d <= 43; ++d) port.close_dialog(d);
  for (int32_t d : {45, 47, 49}) port.close_dialog(d);
}

void close_invitation_windows() {
  user_port& port = current_user_port();
  for (int32_t d : {4000, 4001, 4002, 4100, 4101, 4102}) port.close_dialog(d);
}

// A profile left without a name (no more input) leaves nothing to do.
void end_without_name() {
  current_user_port().message_box("Kerova", "no valid user name given");
  main_event e{};
  e.kind = EVENT_CLOSE_REQUESTED;
  post_main_event(e);
  set_main_window_status(1);
}

}  // namespace

void set_state_timer(uint32_t ms) {
  state_timer_ms = ms;
  set_main_window_timer(1, ms);
}

void kill_state_timer() { kill_main_window_timer(1); }

int store_profile_name(std::u16string_view name) {
  db_transaction transaction;
  int rc = transaction.begin(inventory_database);
  if (rc < 0) return rc;
  std::array<uint8_t, user_profile_size> p;
  rc = read_user_profile(p);
  if (rc == 0) {
    for (uint32_t i = 0; i < user_name_length; ++i)
      store_u16(p.data() + 12 + 2 * i, i < name.size() ? uint16_t(name[i]) : 0);
    date_time_record now;
    get_local_date_time(now);
    uint32_t today = uint32_t(date_to_day_number(now.day, now.month, now.year));
    if (load_u32(p.data() + 2) == 0) store_u32(p.data() + 2, today);
    store_u32(p.data() + 6, today);
    store_u16(p.data() + 10, 1);
    rc = write_user_profile(p);
  }
  if (rc < 0) return rc;  // the guard rolls back
  return transaction.commit();
}

void ask_profile_name_step() {
  std::u16string name;
  while (current_user_port().ask_user_name(name)) {
    if (!validate_user_name(false, name)) {
      current_user_port().message_box(
          "Kerova", "invalid name: letters, with single spaces, '-' or ' between them");
      continue;
    }
    if (store_profile_name(name) != 0) return;
    uint32_t expected = STATE_PROFILE_WINDOW;
    client_state.compare_exchange_strong(expected, STATE_PROFILE_DONE);
    return;
  }
}

void open_profile_step() {
  // On a display My Profile asks, and confirms the state itself.
  if (current_user_port().shows_windows()) {
    current_user_port().open_dialog(profile_window);
    return;
  }
  ask_profile_name_step();
}

void profile_step_or_end() {
  if (current_user_port().shows_windows()) {
    open_profile_step();
    return;
  }
  ask_profile_name_step();
  if (client_state == STATE_PROFILE_WINDOW) end_without_name();
}

void step_client_state() {
  switch (client_state.load()) {
    case STATE_START:
      if (key_pair_exists()) {
        key_generation_started = 0;
        kill_state_timer();
        set_state_timer(10);
        client_state = STATE_CHECK_PROFILE;
      } else {
        // Started first: the window shows the search from its first paint.
        state_hooks.start_key_generation();
        if (current_user_port().shows_windows())
          current_user_port().open_dialog(install_window);
        else
          current_user_port().message_box("Kerova", text_in_language(TEXT_INSTALLING));
        key_generation_started = 1;
        kill_state_timer();
        set_state_timer(1000);
        client_state = STATE_GENERATING_KEY;
        tick_count = 0;
      }
      break;
    case STATE_GENERATING_KEY:
      // The installation window stays at least three seconds.
      if (++tick_count >= 3) client_state = STATE_CHECK_PROFILE;
      break;
    case STATE_CHECK_PROFILE:
      if (profile_name_is_valid()) {
        client_state = STATE_KEY_CHECK;
      } else {
        client_state = STATE_PROFILE_WINDOW;
        state_hooks.open_profile_step();
      }
      break;
    case STATE_PROFILE_WINDOW:
      break;
    case STATE_PROFILE_DONE:
      update_window_title();
      client_state = STATE_KEY_CHECK;
      break;
    case STATE_KEY_CHECK:
      if (client_start_flag)
        client_state = key_generation_started ? STATE_WAIT_KEY_STORED : STATE_RESET_DIRECTX_LAYERS;
      break;
    case STATE_WAIT_KEY_STORED:
      if (key_pair_exists()) {
        current_user_port().close_dialog(install_window);
        client_state = STATE_RESET_DIRECTX_LAYERS;
      }
      break;
    case STATE_RESET_DIRECTX_LAYERS:
      kill_state_timer();
      set_state_timer(50);
      set_combat_mode(false);  // and raw input off: the cursor comes back
      // The full client's render thread starts the world at its next frame.
      if (process_role == PROCESS_ROLE_CHAT_CLIENT) {
        state_hooks.start_world();
        client_state = STATE_WORLD_STARTED;
      }
      break;
    case STATE_WORLD_STARTED:
      reset_connection_title();
      update_window_title();
      client_state = STATE_CHOOSE_SERVER;
      state_hooks.open_connect_window();
      break;
    case IN_WORLD:
      set_place_text_from_server_name();
      open_world_windows();
      start_main_drop_target();
      update_window_title();
      reset_mouse_button_queue();
      client_state = process_role == PROCESS_ROLE_CHAT_CLIENT ? STATE_RUNNING : GAME_INIT_FIRST_FRAME;
      trace_printf("info: state GAME_INIT_FIRST_FRAME\n");
      break;
    case STATE_RUNNING:
      kill_state_timer();
      set_state_timer(process_role == PROCESS_ROLE_CHAT_CLIENT ? 100 : 1000);
      expire_cache_entries_a();
      expire_cache_entries_b();
      step_notification_slots();
      if (process_role == PROCESS_ROLE_CHAT_CLIENT && state_hooks.run_chat_client_frame)
        state_hooks.run_chat_client_frame();
      break;
    case STATE_CONNECTION_LOST:
      if (process_role == PROCESS_ROLE_CHAT_CLIENT) client_state = SERVER_DISCONNECTED;
      break;
    case SERVER_DISCONNECTED:
      trace_printf("info: state SERVER_DISCONNECTED\n");
      close_world_windows_before_hold();
      cancel_pointer_hold();
      close_world_windows_after_hold();
      stop_voice_capture();
      close_invitation_windows();
      stop_main_drop_target();
      kill_state_timer();
      set_state_timer(10);
      client_state = STATE_RESET_DIRECTX_LAYERS;
      trace_printf("info: new state STATE_RESET_DIRECTX_LAYERS\n");
      break;
    default:
      break;
  }
}

// Tests only.
void reset_client_states_for_tests() {
  client_state = STATE_START;
  state_timer_ms = 10;
  key_generation_started = 0;
  tick_count = 0;
  conversation_window_opened = 0;
  picture_panel_opened = 0;
}

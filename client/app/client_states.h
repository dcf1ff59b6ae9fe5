// The client states from the start to the Connect window: the key pair, the
// profile's name, the world reset. One step per tick of the state timer,
// on the main thread; other threads write the state at the points named in
// client_state_value.
#pragma once

#include <atomic>
#include <cstdint>

enum client_state_value : uint32_t {
  STATE_START = 0,
  STATE_GENERATING_KEY = 1,
  STATE_CHECK_PROFILE = 2,
  STATE_PROFILE_WINDOW = 3,
  STATE_PROFILE_DONE = 4,
  STATE_KEY_CHECK = 5,
  STATE_WAIT_KEY_STORED = 6,
  STATE_RESET_DIRECTX_LAYERS = 7,
  STATE_WORLD_STARTED = 8,
  STATE_CHOOSE_SERVER = 9,
  STATE_CONNECTING = 10,
  STATE_UPGRADING = 11,
  IN_WORLD = 14,
  GAME_INIT_FIRST_FRAME = 15,
  STATE_RUNNING = 16,
  STATE_CONNECTION_LOST = 17,
  SERVER_DISCONNECTED = 18,
};

extern std::atomic<uint32_t> client_state;
// The state timer's period in milliseconds, as the last step set it.
extern std::atomic<uint32_t> state_timer_ms;
// The state timer is the main window's timer 1: a tick every period ms;
// arming it again starts the period anew.
void set_state_timer(uint32_t ms);
void kill_state_timer();

// The hooks a step needs of the windows and the world; headless ones until
// the program's are wired (client_wiring.cpp).
struct client_state_hooks {
  void (*start_key_generation)();
  // The profile window: asks for a name and stores it; state 4 when the
  // user confirmed a name, else it stays open (state 3).
  void (*open_profile_step)();
  void (*start_world)();
  void (*open_connect_window)();
  void (*run_chat_client_frame)();  // the chat client's world step in state 16
};
extern client_state_hooks state_hooks;

// One tick of the state timer.
void step_client_state();

// The headless profile step: asks the user port for a name until a valid
// one comes (or none more), stores it in the profile and confirms (state 4).
void ask_profile_name_step();
// The profile step: My Profile (window 3) on a display, else the headless
// step.
void open_profile_step();
// The program's profile step: open_profile_step, and when no name came the
// client has nothing to do and closes.
void profile_step_or_end();
// Writes the name into PROFILE record 0 (with its creation day), in one
// INVENTORY.DB transaction; 0 or the database code.
[[nodiscard]] int store_profile_name(std::u16string_view name);
void reset_client_states_for_tests();

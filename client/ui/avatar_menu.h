// The avatar menu, shown by the Conversation and People windows (and the
// main window's avatar commands) for one avatar: View (100) makes the
// camera follow it, Profile (200) opens its profile window, Block (300)
// hides its lines in the Conversation window, Unblock (301) shows them
// again. Main thread.
#pragma once

#include <cstdint>

enum avatar_menu_code : int32_t {
  AVATAR_MENU_VIEW = 100,
  AVATAR_MENU_PROFILE = 200,
  AVATAR_MENU_BLOCK = 300,
  AVATAR_MENU_UNBLOCK = 301,
};

// Shows the menu at the mouse position.
void show_avatar_menu(uint16_t avatar_id);
// What choosing an item does (the menu's handler; tests call it).
void treat_avatar_menu_choice(uint16_t avatar_id, int32_t code);

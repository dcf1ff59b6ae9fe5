// The avatar menu, shown by the Conversation and People windows (and the
// main window's avatar commands) for one avatar: View (100) makes the
// camera follow it, Profile (200) opens its profile window, Block (300)
// hides its lines in the Conversation window, Unblock (301) shows them
// again. Main thread.
//
// Profile needs the avatar's user id from the basic-info cache: when it is
// not known yet, it is asked for (for the Conversation window) and the
// profile opens when the window hears the name is known, unless another
// avatar's profile was asked for meanwhile.
#pragma once

#include <cstdint>

#include "gui/popup_menu.h"

enum avatar_menu_code : int32_t {
  AVATAR_MENU_VIEW = 100,
  AVATAR_MENU_PROFILE = 200,
  AVATAR_MENU_BLOCK = 300,
  AVATAR_MENU_UNBLOCK = 301,
};

// The menu's items for the avatar: View, Profile, then Block or Unblock.
menu_items avatar_menu_items(uint16_t avatar_id);
// Shows the menu at the mouse position.
void show_avatar_menu(uint16_t avatar_id);
// What choosing an item does (the menu's handler; tests call it).
void treat_avatar_menu_choice(uint16_t avatar_id, int32_t code);
// The Conversation window heard that the avatar's info is known: a
// profile waiting for it opens.
void avatar_menu_info_known(uint16_t avatar_id);
// The avatar whose profile waits for its info, 0xFFFF when none.
uint16_t avatar_menu_waiting_profile();

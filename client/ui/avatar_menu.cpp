// The avatar menu.
#include "client/ui/avatar_menu.h"

// Built by the conversation branch.
void show_avatar_menu(uint16_t) {}
void treat_avatar_menu_choice(uint16_t, int32_t) {}

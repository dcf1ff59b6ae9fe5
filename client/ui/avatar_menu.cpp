// The avatar menu.
#include "client/ui/avatar_menu.h"

#include "client/app/client_utilities.h"
#include "client/ui/basic_info_cache.h"
#include "client/ui/chat_lines.h"
#include "client/ui/profile_windows.h"
#include "client/ui/ui_texts.h"
#include "client/ui/window_results.h"
#include "core/trace.h"

namespace {

uint16_t waiting_profile = CHAT_NO_AVATAR;

void chosen(int64_t code, intptr_t context) {
  treat_avatar_menu_choice(uint16_t(context), int32_t(code));
}

void open_avatar_profile(uint16_t avatar_id) {
  avatar_info_entry known;
  if (request_avatar_info(avatar_id, INFO_FOR_CONVERSATION, &known)) {
    waiting_profile = CHAT_NO_AVATAR;
    open_profile_window(known.user_id.data());
  } else {
    waiting_profile = avatar_id;
  }
}

}  // namespace

menu_items avatar_menu_items(uint16_t avatar_id) {
  menu_items items;
  menu_add_item(items, text16_in_language(TEXT_AVATAR_MENU_VIEW), true, false, nullptr,
                AVATAR_MENU_VIEW, chosen);
  menu_add_item(items, text16_in_language(TEXT_AVATAR_MENU_PROFILE), true, false, nullptr,
                AVATAR_MENU_PROFILE, chosen);
  const bool blocked = is_avatar_blocked(avatar_id);
  menu_add_item(items, text16_in_language(blocked ? TEXT_AVATAR_MENU_UNBLOCK : TEXT_AVATAR_MENU_BLOCK),
                true, false, nullptr, blocked ? AVATAR_MENU_UNBLOCK : AVATAR_MENU_BLOCK, chosen);
  return items;
}

void show_avatar_menu(uint16_t avatar_id) {
  trace_printf("info: avatar menu for %u\n", unsigned(avatar_id));
  show_popup_menu_at_mouse(POPUP_MENU_DIALOG, avatar_menu_items(avatar_id), intptr_t(avatar_id));
}

void treat_avatar_menu_choice(uint16_t avatar_id, int32_t code) {
  switch (code) {
    case AVATAR_MENU_VIEW:
      set_camera_target_avatar(avatar_id);
      break;
    case AVATAR_MENU_PROFILE:
      open_avatar_profile(avatar_id);
      break;
    case AVATAR_MENU_BLOCK:
      add_blocked_avatar(avatar_id);
      notify_chat_block_change(avatar_id);
      trace_printf("info: avatar %u blocked\n", unsigned(avatar_id));
      break;
    case AVATAR_MENU_UNBLOCK:
      remove_blocked_avatar(avatar_id);
      notify_chat_block_change(avatar_id);
      trace_printf("info: avatar %u unblocked\n", unsigned(avatar_id));
      break;
    default:
      break;
  }
}

void avatar_menu_info_known(uint16_t avatar_id) {
  if (avatar_id == CHAT_NO_AVATAR || waiting_profile != avatar_id) return;
  avatar_info_entry known;
  if (!request_avatar_info(avatar_id, INFO_FOR_CONVERSATION, &known)) return;
  waiting_profile = CHAT_NO_AVATAR;
  open_profile_window(known.user_id.data());
}

uint16_t avatar_menu_waiting_profile() { return waiting_profile; }

// Placeholder until the popup menus land: items are kept, nothing is shown.
#include "gui/popup_menu.h"

void menu_add_item(menu_items& menu, std::u16string_view text, bool enabled, bool checked,
                   std::shared_ptr<const menu_items> submenu, int64_t code, menu_handler handler) {
  menu_item item;
  item.text = std::u16string(text);
  item.enabled = enabled;
  item.checked = checked;
  item.submenu = std::move(submenu);
  item.code = code;
  item.handler = handler;
  menu.push_back(std::move(item));
}

void show_popup_menu(int32_t, menu_items, int32_t, int32_t, intptr_t) {}
void show_popup_menu_at_mouse(int32_t, menu_items, intptr_t) {}
void menu_hover(int32_t, int32_t, int32_t) {}
void menu_click(int32_t, int32_t, int32_t) {}
void close_menu_levels(int32_t, int32_t) {}
bool run_pending_menu_command() { return false; }

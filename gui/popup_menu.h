// Popup menus: the top menu and at most two open submenus, each one toolkit
// dialog (base id, base id + 1, base id + 2) whose handler paints the items
// and passes the mouse to menu_hover and menu_click. A click on an item
// makes it the pending command and closes every menu level; the command
// runs from the client's event procedure once the menus have gone. Main
// thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/dialog.h"

struct menu_item;
using menu_items = std::vector<menu_item>;

// What a chosen item calls: its code, and the context the menu was shown with.
using menu_handler = void (*)(int64_t code, intptr_t context);

struct menu_item {
  std::u16string text;
  uint8_t enabled = 1;
  uint8_t checked = 0;
  std::shared_ptr<const menu_items> submenu;  // nullptr: none
  int64_t code = 0;
  menu_handler handler = nullptr;
};

// Rows are this high (logical units).
inline constexpr int32_t MENU_ROW_HEIGHT = 22;
// The code the main window receives (main event kind 16) when a chosen
// command waits to run.
inline constexpr uint16_t MENU_COMMAND_CODE = 31999;
// The dialog id of the top menu; its submenus take the next two.
inline constexpr int32_t POPUP_MENU_DIALOG = 9000;

// The menu font: "Arial", 16, 0xBBBBBB, the other fields zero.
void set_menu_font(font_record& font);
// Adds a copy of the item at the end of the menu.
void append_menu_item(menu_items& menu, const menu_item& item);
// Releases every item (texts, and the submenus no one else holds).
void free_menu_items(menu_items& menu);
// The size of a level showing these items (logical): the widest text with
// room for the checked mark and the submenu arrow, 22 a row.
void menu_level_size(const menu_items& items, int32_t& width, int32_t& height);

void menu_add_item(menu_items& menu, std::u16string_view text, bool enabled, bool checked,
                   std::shared_ptr<const menu_items> submenu, int64_t code, menu_handler handler);

// Shows the menu as dialog base_id at (x, y), logical units of the main
// window's client area (a previous menu closes first); context reaches the
// chosen item's handler.
void show_popup_menu(int32_t base_id, menu_items items, int32_t x, int32_t y, intptr_t context);
// Shows it at the mouse position.
void show_popup_menu_at_mouse(int32_t base_id, menu_items items, intptr_t context);

// The mouse at row position y (logical) of a level's menu, moving or released.
void menu_hover(int32_t base_id, int32_t level, int32_t y);
void menu_click(int32_t base_id, int32_t level, int32_t y);
// Repaints every item of an open level (its highlight and checked marks).
void menu_repaint_level(int32_t level);
// Closes the dialog base_id + level and clears that level (nothing when it is closed).
void close_dialog_windows(int32_t base_id, int32_t level);
// Closes the levels from level on (their dialogs closed, their records cleared).
void close_menu_levels(int32_t base_id, int32_t level);
// The client's event procedure on MENU_COMMAND_CODE: runs the pending
// command once (false when none waits).
bool run_pending_menu_command();

// What a level shows (tests and the client's own checks): open or not, its
// highlight row offset and its place and size (logical, relative to the
// main window's client area).
bool menu_level_open(int32_t level);
int32_t menu_level_highlight(int32_t level);
void menu_level_rect(int32_t level, int32_t& x, int32_t& y, int32_t& width, int32_t& height);

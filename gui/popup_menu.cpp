// Popup menus: the three menu levels, the menu dialog's handler and item
// painter, hovering (highlight, submenus placed against the main window's
// client area) and clicking (the pending command, run from the client's
// event procedure once every level is closed).
#include "gui/popup_menu.h"

#include <algorithm>
#include <cstring>

#include "core/fatal.h"
#include "gui/canvas.h"
#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/fonts.h"
#include "gui/gui_fatal.h"
#include "gui/paint_primitives.h"
#include "gui/toolkit_state.h"
#include "gui/ui_scale.h"
#include "gui/window_procedures.h"

namespace {

constexpr int32_t LEVELS = 3;
// The one window control that covers a menu dialog.
constexpr int32_t MENU_CONTROL = 1;
// Space left of the text (the checked mark) and right of it (the submenu arrow).
constexpr int32_t TEXT_LEFT = 22, TEXT_RIGHT = 24;

// Colours (0x00BBGGRR).
constexpr int32_t MENU_BACKGROUND = 0x303030;
constexpr int32_t MENU_HIGHLIGHT = 0x805028;
constexpr int32_t MENU_DISABLED_TEXT = 0x6E6E6E;
constexpr int32_t MENU_EDGE = 0x707070;

struct menu_level {
  std::shared_ptr<const menu_items> items;  // nullptr: closed
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t highlight = 0;  // row offset of the highlighted item
};

struct pending_command {
  menu_handler handler = nullptr;
  int64_t code = 0;
  intptr_t context = 0;
};

// Main thread.
menu_level levels[LEVELS];
int32_t menu_base = POPUP_MENU_DIALOG;
intptr_t menu_context = 0;
pending_command pending;

void check_level(int32_t level) {
  if (level < 0 || level >= LEVELS) gui_fatal("menu level %d is outside 0..2", level);
}

menu_level& level_of(int32_t level) {
  check_level(level);
  return levels[level];
}

// The item whose rows contain y.
int32_t item_at(const menu_level& l, int32_t y) {
  const int32_t count = l.items ? static_cast<int32_t>(l.items->size()) : 0;
  const int32_t index = y >= 0 ? y / MENU_ROW_HEIGHT : -1;
  if (index < 0 || index >= count) gui_fatal("menu row %d is outside the %d items", y, count);
  return index;
}

int32_t first_checked_offset(const menu_items& items) {
  for (size_t i = 0; i < items.size(); i++)
    if (items[i].checked) return static_cast<int32_t>(i) * MENU_ROW_HEIGHT;
  return 0;
}

// The main window's client area, logical units.
void main_client_size(int32_t& width, int32_t& height) {
  const wsys_rect& r = main_window_rect();
  const wsys_frame f = dialog_frame_offset();
  width = unscale_length(r.right - r.left - 2 * f.border_x);
  height = unscale_length(r.bottom - r.top - 2 * f.border_y - f.caption);
}

// No more than two submenus deep, as there are three levels.
void check_depth(const menu_items& items, int32_t depth) {
  for (const menu_item& item : items) {
    if (!item.submenu) continue;
    if (depth >= LEVELS - 1) gui_fatal("popup menus nest at most %d submenus deep", LEVELS - 1);
    check_depth(*item.submenu, depth + 1);
  }
}

void menu_dialog_handler(dialog_event* event);

// The level whose dialog the handler is running for, -1 when none.
int32_t level_of_dialog(int32_t dialog_id) {
  const int32_t level = dialog_id - menu_base;
  return level >= 0 && level < LEVELS && levels[level].items ? level : -1;
}

// Opens a level's dialog (its record filled) and gives it the focus.
void open_level_dialog(int32_t level) {
  const int32_t id = menu_base + level;
  open_dialog(id, menu_dialog_handler);
  if (wsys_window w = find_dialog_window(id)) wsys_current().set_focus(w);
}

// Paints one item into the level's window control, highlighted or not.
void paint_menu_item(dialog_record& d, const menu_level& l, int32_t index, bool highlighted) {
  control_record* k = nullptr;
  for (auto& c : d.controls)
    if (c->id == MENU_CONTROL) k = c.get();
  if (!k || k->back_buffer.size() != static_cast<size_t>(k->x_size) * k->y_size) return;
  const menu_item& item = l.items->at(static_cast<size_t>(index));
  const int32_t n = ui_scale();
  canvas c;
  init_canvas(c, k->back_buffer, k->x_size, k->y_size);
  const int32_t top = scale_length(index * MENU_ROW_HEIGHT), row = scale_length(MENU_ROW_HEIGHT);
  if (top >= k->y_size) return;
  c.clip = {0, k->x_size - 1, top, std::min(top + row, k->y_size) - 1};
  const int32_t background = highlighted && item.enabled ? MENU_HIGHLIGHT : MENU_BACKGROUND;
  fill_rect_color(c, 0, top, k->x_size, row, background);
  font_record font;
  set_menu_font(font);
  font.height = scale_length(font.height);
  font = select_scaled_font(font);
  const int32_t text_color = item.enabled ? font.color : MENU_DISABLED_TEXT;
  const int32_t ty = top + (row - font.height) / 2;
  draw_canvas_text_run(c, item.text, font.face, font.height, scale_length(TEXT_LEFT),
                       ty + font.height - 1, slot_pixel(text_color) & 0xFFFFFF, font.style,
                       slot_pixel(background));
  if (item.checked) {
    // A tick: two strokes in the text's colour.
    const int32_t cx = scale_length(6), cy = top + row / 2;
    draw_canvas_line(c, cx, cy, cx + 3 * n, cy + 3 * n, slot_pixel(text_color), 2 * n, true);
    draw_canvas_line(c, cx + 3 * n, cy + 3 * n, cx + 10 * n, cy - 5 * n, slot_pixel(text_color),
                     2 * n, true);
  }
  if (item.submenu) {
    const int32_t colors[6] = {text_color, text_color, text_color, text_color, text_color,
                               text_color};
    draw_arrow_horizontal(c, k->x_size - scale_length(18), top, scale_length(14), row, 1, colors);
  }
  // The menu's edge.
  fill_rect_color(c, 0, top, n, row, MENU_EDGE);
  fill_rect_color(c, k->x_size - n, top, n, row, MENU_EDGE);
  if (index == 0) fill_rect_color(c, 0, 0, k->x_size, n, MENU_EDGE);
  if (index + 1 == static_cast<int32_t>(l.items->size()))
    fill_rect_color(c, 0, k->y_size - n, k->x_size, n, MENU_EDGE);
  invalidate_control(d, *k);
}

// The record of the level's open dialog, nullptr when it has none.
dialog_record* level_dialog(int32_t level) {
  wsys_window w = find_dialog_window(menu_base + level);
  return w ? dialog_of_window(w) : nullptr;
}

void repaint_item(int32_t level, int32_t index) {
  const menu_level& l = levels[level];
  dialog_record* d = level_dialog(level);
  if (!d || !l.items) return;
  paint_menu_item(*d, l, index, index * MENU_ROW_HEIGHT == l.highlight);
}

// Closes the menu when neither level has the keyboard focus any longer
// (checked a moment after a level lost it, as the focus moves between
// levels in two steps).
constexpr uint32_t FOCUS_CHECK_MS = 150;
bool some_level_focused() {
  for (int32_t i = 0; i < LEVELS; i++)
    if (dialog_record* d = levels[i].items ? level_dialog(i) : nullptr; d && d->has_focus)
      return true;
  return false;
}

void menu_dialog_handler(dialog_event* e) {
  const int32_t level = level_of_dialog(e->dialog_id);
  if (level < 0) return;
  menu_level& l = levels[level];
  switch (e->kind) {
    case DIALOG_EVENT_CREATE: {
      set_dialog_border(0);
      set_dialog_title_height(0);
      set_dialog_close_box(false);
      set_dialog_alpha(255, 255);
      set_dialog_position(l.x, l.y);
      set_dialog_size(l.width, l.height);
      create_window_control(0, 0, l.width, l.height, MENU_CONTROL);
      menu_repaint_level(level);
      break;
    }
    case DIALOG_EVENT_WINDOW_HOVER:
    case DIALOG_EVENT_WINDOW_DRAG:
      if (e->payload[4] >= 0 && e->payload[4] < l.height) menu_hover(menu_base, level, e->payload[4]);
      break;
    case DIALOG_EVENT_WINDOW_RELEASE:
      // Released outside the menu: the pointer went elsewhere, nothing is chosen.
      if (e->payload[4] != static_cast<int32_t>(0x80000000u) && e->payload[4] >= 0 &&
          e->payload[4] < l.height)
        menu_click(menu_base, level, e->payload[4]);
      break;
    case DIALOG_EVENT_DEACTIVATED:
      set_dialog_timer(FOCUS_CHECK_MS);
      break;
    case DIALOG_EVENT_TIMER:
      if (!some_level_focused()) close_menu_levels(menu_base, 0);
      break;
    default:
      break;
  }
}

}  // namespace

void set_menu_font(font_record& font) {
  font = {};
  strncpy(font.face, "Arial", sizeof font.face - 1);
  font.height = 16;
  font.color = 0xBBBBBB;
}

void append_menu_item(menu_items& menu, const menu_item& item) { menu.push_back(item); }

void free_menu_items(menu_items& menu) {
  // Submenus are shared with whoever else holds them; dropping the
  // reference releases a list its last holder let go of.
  menu.clear();
  menu.shrink_to_fit();
}

void menu_add_item(menu_items& menu, std::u16string_view text, bool enabled, bool checked,
                   std::shared_ptr<const menu_items> submenu, int64_t code, menu_handler handler) {
  menu_item item;
  item.text = std::u16string(text);
  item.enabled = enabled;
  item.checked = checked;
  item.submenu = std::move(submenu);
  item.code = code;
  item.handler = handler;
  append_menu_item(menu, item);
}

void menu_level_size(const menu_items& items, int32_t& width, int32_t& height) {
  font_record font;
  set_menu_font(font);
  int32_t widest = 0;
  for (const menu_item& item : items) widest = std::max(widest, font_text_width(font, item.text));
  width = TEXT_LEFT + widest + TEXT_RIGHT;
  height = MENU_ROW_HEIGHT * static_cast<int32_t>(items.size());
}

void menu_repaint_level(int32_t level) {
  const menu_level& l = level_of(level);
  if (!l.items) return;
  for (int32_t i = 0; i < static_cast<int32_t>(l.items->size()); i++) repaint_item(level, i);
}

void close_dialog_windows(int32_t base_id, int32_t level) {
  menu_level& l = level_of(level);
  if (!l.items) return;
  l = menu_level{};
  close_dialog(base_id + level);
}

void close_menu_levels(int32_t base_id, int32_t level) {
  check_level(level);
  for (int32_t i = LEVELS - 1; i >= level; i--) close_dialog_windows(base_id, i);
}

void menu_hover(int32_t base_id, int32_t level, int32_t y) {
  fatal_check(gui_on_main_thread(), "menu_hover off the main thread");
  menu_level& l = level_of(level);
  const int32_t index = item_at(l, y);
  const int32_t offset = index * MENU_ROW_HEIGHT;
  if (offset != l.highlight) {
    const int32_t old = l.highlight / MENU_ROW_HEIGHT;
    l.highlight = offset;
    repaint_item(level, old);
    repaint_item(level, index);
  }
  const menu_item& item = l.items->at(static_cast<size_t>(index));
  if (!item.enabled || !item.submenu || level + 1 >= LEVELS) {
    if (level + 1 < LEVELS && levels[level + 1].items) {
      close_menu_levels(base_id, level + 1);
      // The focus was on a closed submenu: it comes back here, so that a
      // click elsewhere still closes the menu.
      if (wsys_window w = find_dialog_window(base_id + level)) wsys_current().set_focus(w);
    }
    return;
  }
  menu_level& next = levels[level + 1];
  if (next.items == item.submenu) return;
  // Copied first: closing the deeper levels may not touch the item.
  std::shared_ptr<const menu_items> submenu = item.submenu;
  close_menu_levels(base_id, level + 1);
  int32_t width = 0, height = 0, client_width = 0, client_height = 0;
  menu_level_size(*submenu, width, height);
  main_client_size(client_width, client_height);
  next.items = submenu;
  next.width = width;
  next.height = height;
  next.x = l.x + l.width + 2;
  if (next.x + width >= client_width) next.x = l.x - width - 2;
  next.y = l.y + l.highlight;
  if (next.y + height >= client_height) next.y = l.y + l.highlight - height + MENU_ROW_HEIGHT;
  next.highlight = first_checked_offset(*submenu);
  menu_base = base_id;
  open_level_dialog(level + 1);
}

void menu_click(int32_t base_id, int32_t level, int32_t y) {
  fatal_check(gui_on_main_thread(), "menu_click off the main thread");
  menu_level& l = level_of(level);
  const menu_item& item = l.items->at(static_cast<size_t>(item_at(l, y)));
  if (!item.enabled || item.submenu) return;
  pending = {item.handler, item.code, menu_context};
  close_menu_levels(base_id, 0);
  post_to_main_window(MENU_COMMAND_CODE);
}

bool run_pending_menu_command() {
  pending_command p = pending;
  pending = {};
  if (!p.handler) return false;
  p.handler(p.code, p.context);
  return true;
}

void show_popup_menu(int32_t base_id, menu_items items, int32_t x, int32_t y, intptr_t context) {
  fatal_check(gui_on_main_thread(), "show_popup_menu off the main thread");
  check_depth(items, 0);
  close_menu_levels(menu_base, 0);
  if (items.empty()) return;
  menu_base = base_id;
  menu_context = context;
  menu_level& top = levels[0];
  top.items = std::make_shared<const menu_items>(std::move(items));
  menu_level_size(*top.items, top.width, top.height);
  top.x = x;
  top.y = y;
  top.highlight = first_checked_offset(*top.items);
  open_level_dialog(0);
}

void show_popup_menu_at_mouse(int32_t base_id, menu_items items, intptr_t context) {
  // The last mouse position a toolkit window saw: the current dialog's
  // when a dialog's handler asks, else the main window's.
  const wsys_rect& main = main_window_rect();
  const wsys_frame f = dialog_frame_offset();
  int32_t sx = main.left + f.border_x + std::max<int32_t>(toolkit().main_mouse_x, 0);
  int32_t sy = main.top + f.border_y + f.caption + std::max<int32_t>(toolkit().main_mouse_y, 0);
  if (dialog_record* d = current_dialog()) {
    sx = d->rect.left + d->mouse_x;
    sy = d->rect.top + d->mouse_y;
  }
  show_popup_menu(base_id, std::move(items), unscale_length(sx - main.left - f.border_x),
                  unscale_length(sy - main.top - f.border_y - f.caption), context);
}

int32_t menu_level_highlight(int32_t level) { return level_of(level).highlight; }

bool menu_level_open(int32_t level) { return level_of(level).items != nullptr; }

void menu_level_rect(int32_t level, int32_t& x, int32_t& y, int32_t& width, int32_t& height) {
  const menu_level& l = level_of(level);
  x = l.x;
  y = l.y;
  width = l.width;
  height = l.height;
}

// Listboxes, trees and combo lists: mouse, wheel, keys, type-ahead, item
// drags and the combo's drop-down. Every change asks for a repaint; events
// go out through notify_dialog while the window procedure runs.
#include "gui/list_behaviour.h"

#include <algorithm>
#include <vector>

#include "core/text_compare.h"
#include "gui/control_behaviours.h"
#include "gui/control_painters.h"
#include "gui/edit_field.h"
#include "gui/fonts.h"
#include "gui/toolkit_state.h"
#include "gui/ui_scale.h"
#include "gui/window_procedures.h"

namespace {

// The text of a combo's field changed.
constexpr int32_t COMBO_TEXT_CHANGED = 10;

int32_t count_of(const list_state& l) { return static_cast<int32_t>(l.items.size()); }

list_item& item(list_state& l, int32_t index) { return l.items[static_cast<size_t>(index - 1)]; }

bool is_combo(const control_record& c) { return c.kind == CONTROL_COMBO; }

// The width of the scroll bar: a combo list that shows all its items has none.
int32_t bar_width(const control_record& c) {
  const list_state& l = c.list;
  if (is_combo(c) && count_of(l) <= l.visible_lines) return 0;
  return l.arrow_box_width;
}

// The highest top that still fills the shown lines (at least 1).
int32_t last_top(const list_state& l) { return std::max(1, count_of(l) - l.visible_lines + 1); }

bool expanded(list_state& l, int32_t index) {
  return index < count_of(l) && item(l, index + 1).level > item(l, index).level;
}

// A client position in logical units, as the handler reads it.
void put_mouse(dialog_event& e, int32_t mouse_x, int32_t mouse_y) {
  e.payload[3] = unscale_length(mouse_x);
  e.payload[4] = unscale_length(mouse_y);
}

void send(int32_t kind, const control_record& c, int32_t word0, int32_t word2) {
  dialog_event e{};
  e.payload[0] = word0;
  e.payload[2] = word2;
  notify_dialog(kind, e, c);
}

// Kind 16: the item follows the mouse until the next left release; the
// capture goes so that another window sees the release.
void start_drag(dialog_record& d, control_record& c, int32_t item_index) {
  send(LIST_EVENT_DRAG_STARTED, c, 1, item_index);
  wsys_current().set_capture(0);
  toolkit().drag_active = true;
  toolkit().drag_moved = false;
  update_cursor(d.window);
}

bool item_selected(list_state& l, int32_t index) {
  if (index < 1 || index > count_of(l)) return false;
  return l.multiselection ? item(l, index).selected != 0 : l.selected == index;
}

void clear_all(list_state& l) {
  for (list_item& it : l.items) it.selected = 0;
}

void set_all(list_state& l, uint8_t flag) {
  for (list_item& it : l.items) it.selected = flag;
}

// The current line moved; the list shows it.
void move_up(list_state& l, int32_t k) {
  if (l.current < 2) return;
  l.current = std::max(l.current - k, 1);
  if (l.current < l.top) l.top = l.current;
}

void move_down(list_state& l, int32_t k) {
  const int32_t count = count_of(l);
  if (l.current < 1 || l.current >= count) return;
  l.current = std::min(l.current + k, count);
  if (l.current >= l.top + l.visible_lines) l.top = std::max(l.current - l.visible_lines + 1, 1);
}

void move_end(list_state& l) {
  const int32_t count = count_of(l);
  if (l.current == count) return;
  l.current = count;
  if (l.current >= l.top + l.visible_lines) l.top = std::max(l.current - l.visible_lines + 1, 1);
}

void move_home(list_state& l) {
  if (l.current >= 2) {
    l.current = 1;
    l.top = 1;
  }
}

char16_t fold(char16_t c) { return to_upper_wide(fold_accented_letter(c)); }

// Items read as padded with spaces to the list's longest text.
char16_t cell(const std::u16string& text, int32_t i) {
  return i < static_cast<int32_t>(text.size()) ? text[static_cast<size_t>(i)] : u' ';
}

void type_ahead(dialog_record& d, control_record& c, char16_t typed) {
  list_state& l = c.list;
  const int32_t count = count_of(l);
  if (!l.type_ahead || count == 0) return;
  if (l.typed_length > l.max_length) l.typed_length = 0;
  const int32_t k = l.typed_length;
  int32_t start = k == 0 ? 1 : l.current;
  if (start < 1 || start > count) start = 1;
  const char16_t want = fold(typed);
  // The typed prefix as the start item shows it, folded once.
  std::vector<char16_t> prefix(static_cast<size_t>(k));
  const std::u16string& reference = item(l, start).text;
  for (int32_t j = 0; j < k; j++) prefix[static_cast<size_t>(j)] = fold(cell(reference, j));
  int32_t match = 0, smaller = 0;
  for (int32_t i = start; i <= count; i++) {
    const std::u16string& text = item(l, i).text;
    bool same = true;
    for (int32_t j = 0; j < k && same; j++) same = fold(cell(text, j)) == prefix[static_cast<size_t>(j)];
    if (!same) break;
    const char16_t next = fold(cell(text, k));
    if (next == want) {
      match = i;
      break;
    }
    if (next > want) break;
    smaller = i;
  }
  int32_t result = start;
  if (match) {
    result = match;
    l.typed_length = k + 1;
  } else {
    if (smaller) result = smaller;
    l.typed_length = 0;
  }
  if (result == l.current) return;
  l.current = result;
  if (result < l.top || result >= l.top + l.visible_lines)
    l.top = std::max(std::min(result, count - l.visible_lines + 1), 1);
  invalidate_control(d, c);
}

// Ctrl+A: the current item and its neighbours on the same level.
void select_level_run(list_state& l) {
  clear_all(l);
  const uint16_t level = item(l, l.current).level;
  int32_t first = l.current, last = l.current;
  while (first > 1 && item(l, first - 1).level == level) first--;
  while (last < count_of(l) && item(l, last + 1).level == level) last++;
  for (int32_t i = first; i <= last; i++) item(l, i).selected = 1;
}

bool in_text_area(const control_record& c, int32_t x, int32_t y, int32_t height, int32_t sb) {
  return x >= 2 && x < c.x_size - 2 - sb && y >= 2 && y < height - 2;
}

// The combo's text field ends where its arrow box starts.
int32_t field_width(const control_record& c) { return c.x_size - c.list.arrow_box_width; }

// Positions in the window's client area from those of the dialog's inner area.
int32_t client_x(const dialog_record& d, int32_t ix) { return ix + d.border; }
int32_t client_y(const dialog_record& d, int32_t iy) { return iy + d.border + d.title_height; }

void list_mouse(dialog_record& d, control_record& c, control_mouse_action action, int32_t x,
                int32_t y, bool flag) {
  const int32_t lx = x - c.x, ly = y - c.y;
  switch (action) {
    case CONTROL_MOUSE_DOWN:
    case CONTROL_MOUSE_RIGHT_DOWN:
      list_mouse_down(d, c, lx, ly, c.y_size, action == CONTROL_MOUSE_DOWN, client_x(d, x),
                      client_y(d, y));
      break;
    case CONTROL_MOUSE_DRAG:
      list_thumb_drag(d, c, lx, ly, c.y_size);
      break;
    case CONTROL_MOUSE_UP:
      c.list.thumb_grab = 0;
      break;
    case CONTROL_MOUSE_WHEEL:
      list_wheel(d, c, x);
      break;
    case CONTROL_MOUSE_DROP:
      list_drop(d, c, lx, ly);
      break;
    default:
      break;
  }
  (void)flag;
}

bool in_field(const control_record& c, int32_t y) { return y >= c.y && y < c.y + c.y_size; }

void combo_mouse(dialog_record& d, control_record& c, control_mouse_action action, int32_t x,
                 int32_t y, bool flag) {
  const int32_t lx = x - c.x, dy = y - c.drop_top;
  switch (action) {
    case CONTROL_MOUSE_DOWN:
      if (in_field(c, y)) {
        edit_mouse(c, lx, field_width(c), false, flag);
        invalidate_control(d, c);
      } else if (c.open) {
        list_mouse_down(d, c, lx, dy, c.drop_height, true, client_x(d, x), client_y(d, y));
      }
      break;
    case CONTROL_MOUSE_RIGHT_DOWN:
      if (in_field(c, y)) {
        edit_mouse(c, lx, field_width(c), false, false);
        invalidate_control(d, c);
      }
      break;
    case CONTROL_MOUSE_DRAG:
      if (c.open) {
        list_thumb_drag(d, c, lx, dy, c.drop_height);
      } else {
        edit_mouse(c, lx, field_width(c), true, false);
        invalidate_control(d, c);
      }
      break;
    case CONTROL_MOUSE_UP:
      c.list.thumb_grab = 0;
      break;
    case CONTROL_MOUSE_HOVER:
      if (c.open) combo_list_hover(d, c, lx, dy);
      break;
    case CONTROL_MOUSE_WHEEL:
      if (c.open) list_wheel(d, c, x);
      break;
    case CONTROL_FOCUS_LOST:
      edit_focus_lost(c);
      break;
    default:
      break;
  }
}

bool list_key_entry(dialog_record& d, control_record& c, uint32_t code) {
  return list_key(d, c, code);
}

bool combo_key(dialog_record& d, control_record& c, uint32_t code) {
  if (c.open) return list_key(d, c, code);
  const bool used = edit_key(c, code, field_width(c));
  if (used) invalidate_control(d, c);
  return used;
}

}  // namespace

void list_mouse_down(dialog_record& d, control_record& c, int32_t x, int32_t y, int32_t height,
                     bool left, int32_t mouse_x, int32_t mouse_y) {
  list_state& l = c.list;
  const int32_t sb = bar_width(c), xs = c.x_size, count = count_of(l);
  l.show_cursor = 0;
  if (y < 2 || y >= height - 2) return;
  if (in_text_area(c, x, y, height, sb)) {
    if (!left || l.line_height <= 0) return;
    const int32_t line = l.top + (y - 2) / l.line_height;
    if (line > count) {
      list_click_below(d, c, left, mouse_x, mouse_y);
      return;
    }
    l.current = line;
    if (is_combo(c)) {
      combo_take_item(d, c);
      return;
    }
    const list_item& it = item(l, line);
    if (c.kind == CONTROL_TREE && it.has_children) {
      const int32_t w = font_text_width(select_scaled_font(c.font), u" ");
      const int32_t level = it.level & 31, at = x - 2;
      if (at >= 3 * level * w && at < (3 * level + 4) * w) {
        send(expanded(l, line) ? LIST_EVENT_COLLAPSE : LIST_EVENT_EXPAND, c, 0, line);
        invalidate_control(d, c);
        return;
      }
    }
    list_click_line(d, c, true, left, mouse_x, mouse_y);
    return;
  }
  if (sb == 0 || x < xs - 2 - sb || x >= xs - 2) return;
  // The scroll bar: arrow boxes, the track on either side of the thumb, the thumb.
  const int32_t n = ui_scale(), abh = l.arrow_box_height;
  if (y < abh + 2) {
    list_scroll_up(d, c, 1);
    return;
  }
  if (y >= height - 2 - abh) {
    list_scroll_down(d, c, 1);
    return;
  }
  int32_t thumb = 0, offset = 0;
  scroll_thumb_geometry(height - 4 * n, abh, l.top, count, l.visible_lines, thumb, offset);
  const int32_t thumb_top = 2 * n + abh + offset;
  if (y < thumb_top) {
    list_scroll_up(d, c, l.visible_lines);
  } else if (y >= thumb_top + thumb) {
    list_scroll_down(d, c, l.visible_lines);
  } else {
    l.thumb_grab = y;
    l.thumb_start_top = l.top;
  }
}

void list_click_line(dialog_record& d, control_record& c, bool by_mouse, bool left,
                     int32_t mouse_x, int32_t mouse_y) {
  list_state& l = c.list;
  if (!l.selectable || l.current == 0) return;
  dialog_event e{};
  e.payload[0] = by_mouse ? 1 : 0;
  e.payload[2] = l.current;
  if (by_mouse) put_mouse(e, mouse_x, mouse_y);
  if (!l.multiselection) {
    if (l.current == l.selected) {
      l.selected = 0;
      e.payload[0] = 0;
      notify_dialog(LIST_EVENT_SELECTION_CLEARED, e, c);
    } else {
      l.selected = l.current;
      notify_dialog(LIST_EVENT_SELECTION, e, c);
    }
  } else {
    const key_modifiers held = current_key_modifiers();
    const int32_t anchor = l.selected, count = count_of(l);
    bool one_level = anchor > 0 && anchor <= count;
    const int32_t from = std::min(l.current, anchor), to = std::max(l.current, anchor);
    if (one_level) {
      const uint16_t level = item(l, l.current).level;
      for (int32_t i = from; i <= to && one_level; i++) one_level = item(l, i).level == level;
    }
    if ((held.shift || held.ctrl) && one_level) {
      if (held.shift) {
        clear_all(l);
        for (int32_t i = from; i <= to; i++) item(l, i).selected = 1;
      } else {
        list_item& it = item(l, l.current);
        it.selected = it.selected ? 0 : 1;
        l.selected = l.current;
      }
    } else {
      if (!item(l, l.current).selected) {
        clear_all(l);
        item(l, l.current).selected = 1;
      }
      l.selected = l.current;
    }
    notify_dialog(LIST_EVENT_SELECTION, e, c);
  }
  if (by_mouse && left) start_drag(d, c, l.current);
  invalidate_control(d, c);
}

void list_click_below(dialog_record& d, control_record& c, bool left, int32_t mouse_x,
                      int32_t mouse_y) {
  list_state& l = c.list;
  if (!l.selectable) return;
  dialog_event e{};
  put_mouse(e, mouse_x, mouse_y);
  if (!l.multiselection) {
    if (l.selected != 0) {
      e.payload[2] = l.selected;
      l.selected = 0;
      notify_dialog(LIST_EVENT_SELECTION_CLEARED, e, c);
    }
  } else {
    clear_all(l);
    l.selected = 0;
    e.payload[0] = 1;
    notify_dialog(LIST_EVENT_SELECTION, e, c);
  }
  if (left) start_drag(d, c, 0);
  invalidate_control(d, c);
}

void list_scroll_up(dialog_record& d, control_record& c, int32_t k) {
  list_state& l = c.list;
  const int32_t top = std::max(l.top - k, 1);
  if (top == l.top) return;
  l.top = top;
  if (l.current > top + l.visible_lines - 1) l.current = top + l.visible_lines - 1;
  invalidate_control(d, c);
}

void list_scroll_down(dialog_record& d, control_record& c, int32_t k) {
  list_state& l = c.list;
  const int32_t count = count_of(l);
  int32_t t = l.top + k;
  if (t + l.visible_lines - 1 > count) t = count - l.visible_lines + 1;
  t = std::max(t, 1);
  if (t == l.top) return;
  l.top = t;
  if (l.current < t && l.current != 0) l.current = t;
  invalidate_control(d, c);
}

void list_drop(dialog_record& d, control_record& c, int32_t x, int32_t y) {
  list_state& l = c.list;
  if (x < 2 || x >= c.x_size - 2 || y < 2 || y >= c.y_size - 2 || l.line_height <= 0) return;
  const int32_t count = count_of(l);
  const int32_t line = std::clamp(l.top + (y - 2) / l.line_height, 1, count + 1);
  if (current_key_modifiers().ctrl) return;
  // A release on the item that was just clicked is no drop.
  if (d.drag_source == &c && item_selected(l, line)) return;
  send(LIST_EVENT_DROP_ON_LIST, c, 0, line);
}

void control_drop(dialog_record& d, control_record& c) {
  send(LIST_EVENT_DROP_ON_CONTROL, c, 0, 0);
  (void)d;
}

void list_thumb_drag(dialog_record& d, control_record& c, int32_t x, int32_t y, int32_t height) {
  list_state& l = c.list;
  if (l.thumb_grab <= 0) return;
  const int32_t xs = c.x_size, aw = l.arrow_box_width, abh = l.arrow_box_height;
  if (x < xs - 3 * aw - 2 || x > xs + 2 * aw) return;
  y = std::clamp(y, abh + 2, std::max(abh + 2, height - abh - 2));
  const int32_t n = ui_scale(), count = count_of(l), length = height - 4 * n;
  int32_t thumb = 0, offset = 0;
  scroll_thumb_geometry(length, abh, l.top, count, l.visible_lines, thumb, offset);
  const int64_t free = std::max<int64_t>(length - 2 * abh - thumb, 1);
  const int64_t moved = static_cast<int64_t>(count - l.visible_lines) * (y - l.thumb_grab) / free;
  const int32_t top = static_cast<int32_t>(
      std::clamp<int64_t>(l.thumb_start_top + moved, 1, last_top(l)));
  if (top == l.top) return;
  l.top = top;
  if (l.current != 0) l.current = std::clamp(l.current, top, top + l.visible_lines - 1);
  invalidate_control(d, c);
}

void combo_list_hover(dialog_record& d, control_record& c, int32_t x, int32_t y) {
  list_state& l = c.list;
  if (!in_text_area(c, x, y, c.drop_height, bar_width(c)) || l.line_height <= 0) return;
  const int32_t line = l.top + (y - 2) / l.line_height;
  if (line < 1 || line > count_of(l)) return;
  if (l.current == line && l.selected == line) return;
  l.current = line;
  l.selected = line;
  invalidate_control(d, c);
}

void list_wheel(dialog_record& d, control_record& c, int32_t steps) {
  list_state& l = c.list;
  const int32_t count = count_of(l);
  if (!is_combo(c)) l.show_cursor = 1;
  if (steps > 0) {
    if (l.current >= 1)
      for (int32_t i = 0; i < steps && l.current != 1; i++) {
        l.current--;
        if (l.top >= 2) l.top--;
      }
  } else {
    for (int32_t i = 0; i < -steps && l.current != count; i++) {
      l.current++;
      l.top++;
      if (l.top + l.visible_lines - 1 > count) l.top = last_top(l);
    }
  }
  if (is_combo(c)) l.selected = l.current;
  invalidate_control(d, c);
}

bool list_key(dialog_record& d, control_record& c, uint32_t code) {
  list_state& l = c.list;
  const bool combo = is_combo(c);
  const int32_t count = count_of(l);
  const int32_t saved = l.typed_length;
  l.typed_length = 0;
  // Tree nodes ask their handler to open or close.
  if (c.kind == CONTROL_TREE && (code == 0x2b || code == 0x2d) && l.current >= 1 &&
      l.current <= count && item(l, l.current).has_children) {
    send(expanded(l, l.current) ? LIST_EVENT_COLLAPSE : LIST_EVENT_EXPAND, c, 0, l.current);
    return true;
  }
  if (code >= 0x20 && code <= 0xFFFF) {
    if (!combo) l.show_cursor = 1;
    l.typed_length = saved;
    type_ahead(d, c, static_cast<char16_t>(code));
    return true;
  }
  bool moved = true;
  switch (code) {
    case 0x8000d:
      if (combo) {
        combo_take_item(d, c);
      } else {
        l.show_cursor = 1;
        list_click_line(d, c, false, false, 0, 0);
      }
      return true;
    case 0x80021:
      move_up(l, l.visible_lines);
      break;
    case 0x80022:
      move_down(l, l.visible_lines);
      break;
    case 0x80023: case 0xa0022: case 0xa0023:
      move_end(l);
      break;
    case 0x80024: case 0xa0021: case 0xa0024:
      move_home(l);
      break;
    case 0x80026:
      move_up(l, 1);
      break;
    case 0x80028:
      move_down(l, 1);
      break;
    default:
      moved = false;
      break;
  }
  if (moved) {
    if (combo) l.selected = l.current;
    else l.show_cursor = 1;
    invalidate_control(d, c);
    return true;
  }
  const bool may_select = l.selectable && l.current > 0 && l.current <= count && l.multiselection;
  switch (code) {
    case 0x8002d:
      if (!combo) l.show_cursor = 1;
      if (may_select) {
        set_all(l, 1);
        invalidate_control(d, c);
        send(LIST_EVENT_SELECTION, c, 0, 0);
      }
      return true;
    case 0x8002e:
      if (c.kind == CONTROL_TREE) {
        if (l.current > 0) send(LIST_EVENT_DELETE, c, 0, l.current);
      } else if (may_select) {
        set_all(l, 0);
        invalidate_control(d, c);
        send(LIST_EVENT_SELECTION, c, 0, 0);
      }
      return true;
    case 0xa0041:
      if (may_select) {
        select_level_run(l);
        invalidate_control(d, c);
        send(LIST_EVENT_SELECTION, c, 0, 0);
      }
      return true;
    default:
      l.typed_length = saved;
      return false;
  }
}

void combo_take_item(dialog_record& d, control_record& c) {
  list_state& l = c.list;
  if (l.current < 1 || l.current > count_of(l)) return;
  edit_line& line = c.line;
  c.first_visible = 0;
  line.text = item(l, l.current).text.substr(0, static_cast<size_t>(std::max(line.capacity, 0)));
  line.cursor = line.cursor_after_last ? line.length()
                                       : std::min(line.length(), std::max(line.capacity - 1, 0));
  // The old selection ends would point into the text that went.
  line.selection_from = line.selection_to = -1;
  c.selecting = 0;
  c.anchor = 0;
  l.selected = l.current;
  dialog_event e{};
  e.payload[2] = l.current;
  notify_dialog(LIST_EVENT_SELECTION, e, c);
  invalidate_control(d, c);
  c.open = 0;
  notify_dialog(COMBO_TEXT_CHANGED, e, c);
}

void install_list_behaviours() {
  control_behaviour lists;
  lists.mouse = list_mouse;
  lists.key = list_key_entry;
  set_control_behaviour(CONTROL_LISTBOX, lists);
  set_control_behaviour(CONTROL_TREE, lists);
  control_behaviour combos;
  combos.mouse = combo_mouse;
  combos.key = combo_key;
  set_control_behaviour(CONTROL_COMBO, combos);
}

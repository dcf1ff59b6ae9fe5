// The editbox's command layer: keys and the mouse become model operations,
// the selection follows its anchor, the view follows the cursor, the undo
// history keeps 64 text states, and every used key is reported to the
// dialog as kind 11. Also the operations handlers call and the context menu.
#include "gui/editbox.h"

#include <algorithm>

#include "core/os_services.h"
#include "core/text_compare.h"
#include "gui/control_behaviours.h"
#include "gui/control_checks.h"
#include "gui/fonts.h"
#include "gui/gui_fatal.h"
#include "gui/ui_scale.h"
#include "gui/window_procedures.h"

namespace {

constexpr int32_t DIALOG_EVENT_EDITBOX = 11;

enum : uint32_t {
  KEY_SHIFT = 0x10000,
  KEY_TAB = 0x80009,
  KEY_ENTER = 0x8000D,
  KEY_PAGE_UP = 0x80021,
  KEY_PAGE_DOWN = 0x80022,
  KEY_END = 0x80023,
  KEY_HOME = 0x80024,
  KEY_LEFT = 0x80025,
  KEY_UP = 0x80026,
  KEY_RIGHT = 0x80027,
  KEY_DOWN = 0x80028,
  KEY_INSERT = 0x8002D,
  KEY_DELETE = 0x8002E,
  KEY_CTRL_END = 0xA0023,
  KEY_CTRL_HOME = 0xA0024,
  KEY_CTRL_LEFT = 0xA0025,
  KEY_CTRL_RIGHT = 0xA0027,
};

int32_t length_of(std::u16string_view text) { return static_cast<int32_t>(text.size()); }

editbox_position cursor_of(const editbox_model& m) { return {m.cursor_line, m.cursor_column}; }

void set_cursor(editbox_model& m, editbox_position p) {
  move_cursor_to_line(m, p.line);
  m.cursor_column = p.column;
}

int32_t line_height(const control_record& c) { return std::max(c.font.height, 1); }

int32_t cell_width(const control_record& c) { return editbox_cell_width(c); }

editbox_state& state_of(control_record& c) {
  if (c.kind != CONTROL_EDITBOX || !c.editbox)
    gui_fatal("control id %d must denote %s", c.id, control_kind_text(CONTROL_EDITBOX));
  return *c.editbox;
}

control_record& find_editbox(int32_t id) {
  control_record& c = find_control(id);
  check_kind(c, CONTROL_EDITBOX);
  return c;
}

bool has_selection(const editbox_state& s) {
  return s.selecting && compare_positions(s.model.selection_from, s.model.selection_to) != 0;
}

void clear_selection(editbox_state& s) {
  s.selecting = 0;
  s.model.selection_from = s.model.selection_to = cursor_of(s.model);
}

// Moves begin here: with Shift a selection starts at the cursor, without it
// a selection is dropped.
void selection_rule(editbox_state& s, bool shift) {
  if (shift) {
    if (!s.selecting) {
      s.selecting = 1;
      s.anchor = cursor_of(s.model);
      s.model.selection_from = s.model.selection_to = s.anchor;
    }
  } else if (s.selecting) {
    clear_selection(s);
  }
}

void copy_selection(const editbox_state& s) {
  if (!has_selection(s)) return;
  const std::u16string text = copy_editbox_selection(s.model);
  if (!text.empty()) (void)copy_wide_text_to_clipboard(text);
}

// The selection goes (to the clipboard first with copy); on an editbox that
// is not editable only the copy is made and the selection stays.
void remove_selection(editbox_state& s, bool copy) {
  if (!s.selecting) return;
  if (copy) copy_selection(s);
  if (!s.model.editable) return;
  if (has_selection(s)) delete_editbox_range(s.model, s.model.selection_from, s.model.selection_to);
  clear_selection(s);
}

// A one-line command on the cursor line; its result.
template <class F>
int on_cursor_line(editbox_model& m, F command) {
  edit_line line;
  cursor_line_as_edit_line(m, line);
  const int result = command(line);
  take_back_edit_line(line, m);
  return result;
}

edit_line line_for_search(const editbox_model& m, int32_t n) {
  edit_line line;
  line.text = std::u16string(editbox_line_text(m, n));
  line.capacity = std::max(m.max_line_length, line.length());
  line.cursor = 0;
  return line;
}

// The word moves of the one-line edit on the cursor line, then on the
// lines before (each from its end) or after (each from its start) until one
// has a word; true when the cursor moved.
bool word_left(editbox_model& m, bool to_start) {
  if (on_cursor_line(m, [&](edit_line& l) { return edit_word_left(l, to_start, false); }) == 0)
    return true;
  for (int32_t n = m.cursor_line - 1; n >= 1; n--) {
    edit_line line = line_for_search(m, n);
    if (edit_word_left(line, to_start, true) == 0) {
      set_cursor(m, {n, line.cursor});
      return true;
    }
  }
  return false;
}

bool word_right(editbox_model& m, bool to_start) {
  if (on_cursor_line(m, [&](edit_line& l) { return edit_word_right(l, to_start, false); }) == 0)
    return true;
  for (int32_t n = m.cursor_line + 1; n <= m.line_count; n++) {
    edit_line line = line_for_search(m, n);
    if (edit_word_right(line, to_start, true) == 0) {
      set_cursor(m, {n, line.cursor});
      return true;
    }
  }
  return false;
}

void ctrl_left(editbox_state& s, bool shift) {
  editbox_model& m = s.model;
  selection_rule(s, shift);
  if (!s.selecting || position_not_after(cursor_of(m), s.anchor)) {
    word_left(m, true);
    return;
  }
  const editbox_position was = cursor_of(m);
  word_left(m, false);
  if (compare_positions(cursor_of(m), s.anchor) < 0) {
    set_cursor(m, was);
    word_left(m, true);
  }
}

void ctrl_right(editbox_state& s, bool shift) {
  editbox_model& m = s.model;
  selection_rule(s, shift);
  if (!s.selecting) {
    word_right(m, true);
    return;
  }
  if (position_not_after(s.anchor, cursor_of(m))) {
    word_right(m, false);
    return;
  }
  const editbox_position was = cursor_of(m);
  word_right(m, true);
  if (compare_positions(cursor_of(m), s.anchor) > 0) {
    set_cursor(m, was);
    word_right(m, false);
  }
}

int32_t leading_spaces(std::u16string_view text) {
  int32_t n = 0;
  while (n < length_of(text) && text[n] == u' ') n++;
  return n;
}

// Where the next word starts after column in the nearest earlier line that
// reaches past it; -1 when none does.
int32_t next_tab_stop(const editbox_model& m, int32_t column) {
  for (int32_t n = m.cursor_line - 1; n >= std::max(1, m.cursor_line - EDITBOX_LOOK_BACK); n--) {
    const std::u16string_view t = editbox_line_text(m, n);
    if (length_of(t) <= column) continue;
    int32_t p = column;
    while (p < length_of(t) && t[p] != u' ') p++;
    while (p < length_of(t) && t[p] == u' ') p++;
    return p;
  }
  return -1;
}

// The last word start before column in the nearest earlier line that has
// one, else column 0.
int32_t previous_tab_stop(const editbox_model& m, int32_t column) {
  for (int32_t n = m.cursor_line - 1; n >= std::max(1, m.cursor_line - EDITBOX_LOOK_BACK); n--) {
    const std::u16string_view t = editbox_line_text(m, n);
    for (int32_t p = std::min(column, length_of(t)) - 1; p >= 0; p--)
      if (t[p] != u' ' && (p == 0 || t[p - 1] == u' ')) return p;
  }
  return 0;
}

void tab_without_selection(editbox_model& m, bool shift) {
  if (!m.editable) return;
  load_cursor_line(m);
  const int32_t column = m.cursor_column, length = length_of(m.line);
  if (!shift) {
    const int32_t stop = std::min(next_tab_stop(m, column), m.max_line_length);
    if (stop <= column) return;
    if (column < length) {
      if (length + (stop - column) > m.max_line_length) return;
      m.line.insert(static_cast<size_t>(column), static_cast<size_t>(stop - column), u' ');
      m.line_state = 2;
      m.changed = 1;
      m.repaint_all = 1;
    }
    m.cursor_column = stop;
    return;
  }
  // Back to the stop, taking only the spaces just before the cursor (cells
  // past the end count as spaces).
  int32_t stop = previous_tab_stop(m, column);
  int32_t spaces_from = column;
  while (spaces_from > 0 && (spaces_from > length || m.line[spaces_from - 1] == u' '))
    spaces_from--;
  stop = std::max(stop, spaces_from);
  if (stop >= column) return;
  if (stop < length) {
    m.line.erase(static_cast<size_t>(stop), static_cast<size_t>(std::min(column, length) - stop));
    while (!m.line.empty() && m.line.back() == u' ') m.line.pop_back();
    m.line_state = 2;
    m.changed = 1;
    m.repaint_all = 1;
  }
  m.cursor_column = stop;
}

// Every line the selection touches (the last one only when it reaches past
// its column 0) gains a leading space, or loses one with Shift.
void tab_over_selection(editbox_model& m, bool shift) {
  editbox_position from = m.selection_from, to = m.selection_to;
  if (!position_not_after(from, to)) std::swap(from, to);
  const int32_t last = to.column > 0 ? to.line : to.line - 1;
  store_cursor_line(m);
  for (int32_t n = from.line; n <= last; n++) {
    std::u16string t(editbox_line_text(m, n));
    if (shift) {
      if (t.empty() || t[0] != u' ') continue;
      t.erase(0, 1);
    } else {
      if (t.empty() || length_of(t) >= m.max_line_length) continue;
      t.insert(t.begin(), u' ');
    }
    editbox_put_line(m, n, std::move(t));
    m.changed = 1;
  }
  m.repaint_all = 1;
}

// Enter: the line splits at the cursor and the new line takes the
// indentation of this line, or of the nearest earlier one with text.
void split_line(editbox_model& m) {
  if (!m.editable || m.line_count >= m.max_text_lines) return;
  store_cursor_line(m);
  const int32_t n = m.cursor_line, column = m.cursor_column;
  const std::u16string here(editbox_line_text(m, n));
  const int32_t cut = std::min(column, length_of(here));
  std::u16string tail = here.substr(static_cast<size_t>(cut));
  int32_t indent = 0;
  if (!here.empty()) {
    indent = leading_spaces(here);
  } else {
    for (int32_t k = n - 1; k >= std::max(1, n - EDITBOX_LOOK_BACK); k--) {
      const std::u16string_view t = editbox_line_text(m, k);
      if (!t.empty()) {
        indent = leading_spaces(t);
        break;
      }
    }
  }
  indent = std::clamp(indent, 0, std::max(m.max_line_length - length_of(tail), 0));
  editbox_put_line(m, n, here.substr(0, static_cast<size_t>(cut)));
  editbox_insert_line(m, n + 1, std::u16string(static_cast<size_t>(indent), u' ') + tail);
  set_cursor(m, {n + 1, indent});
  m.changed = 1;
  m.repaint_all = 1;
}

void paste(editbox_state& s) {
  if (!s.model.editable) return;
  const std::u16string text = read_clipboard_text();
  if (!text.empty()) (void)paste_into_editbox(text, s.model);
  // The pasted text is not shown selected.
  clear_selection(s);
}

// Backspace at column 0 joins this line to the end of the previous one
// when both fit in one line.
void backspace(editbox_state& s) {
  editbox_model& m = s.model;
  selection_rule(s, false);
  if (on_cursor_line(m, [](edit_line& l) { return edit_backspace(l); }) != 1) return;
  const int32_t n = m.cursor_line;
  if (n <= 1) return;
  store_cursor_line(m);
  const std::u16string_view before = editbox_line_text(m, n - 1), here = editbox_line_text(m, n);
  if (length_of(before) + length_of(here) > m.max_line_length) return;
  const int32_t join = length_of(before);
  std::u16string joined = std::u16string(before) + std::u16string(here);
  editbox_put_line(m, n - 1, std::move(joined));
  editbox_remove_lines(m, n, n);
  set_cursor(m, {n - 1, join});
  m.changed = 1;
  m.repaint_all = 1;
}

void restore_snapshot(editbox_state& s, int32_t position) {
  const editbox_snapshot& shot = s.snapshots[static_cast<size_t>(position - 1)];
  editbox_model& m = s.model;
  // The flags are the editbox's own, not the snapshot's.
  const uint8_t editable = m.editable, insert_mode = m.insert_mode, toggle = m.insert_toggle;
  const uint8_t changed = m.changed;
  const bool same = same_editbox_model(m, shot.model);
  copy_editbox_model(m, shot.model);
  m.editable = editable;
  m.insert_mode = insert_mode;
  m.insert_toggle = toggle;
  m.changed = same ? changed : 1;
  s.first_line = shot.first_line;
  s.first_column = shot.first_column;
  s.undo_position = position;
  clear_selection(s);
  m.repaint_all = 1;
}

// The command of a key; false when the editbox does not use it.
bool run_key(editbox_state& s, uint32_t code, const control_record& c) {
  editbox_model& m = s.model;
  if (code >= 0x20 && code <= 0xFFFF) {
    remove_selection(s, false);
    on_cursor_line(m, [&](edit_line& l) {
      edit_type_char(l, static_cast<char16_t>(code));
      return 0;
    });
    return true;
  }
  const bool shift = (code & KEY_SHIFT) != 0;
  switch (code & ~KEY_SHIFT) {
    case 1:  // Ctrl+A
      selection_rule(s, false);
      set_cursor(m, {m.line_count, length_of(editbox_line_text(m, m.line_count))});
      s.selecting = 1;
      s.anchor = {1, 0};
      m.repaint_all = 1;
      return true;
    case 3:  // Ctrl+C
      copy_selection(s);
      return true;
    case 8:  // Backspace
      if (has_selection(s))
        remove_selection(s, false);
      else
        backspace(s);
      return true;
    case 0x14:  // Ctrl+T
      remove_selection(s, false);
      if (on_cursor_line(m, [](edit_line& l) { return edit_delete_word(l); }) == 1)
        join_next_line(m);
      return true;
    case 0x16:  // Ctrl+V
      remove_selection(s, false);
      paste(s);
      return true;
    case 0x18:  // Ctrl+X
      remove_selection(s, true);
      return true;
    case 0x19:  // Ctrl+Y
      if (m.editable && s.undo_position < static_cast<int32_t>(s.snapshots.size()))
        restore_snapshot(s, s.undo_position + 1);
      return true;
    case 0x1A:  // Ctrl+Z
      if (m.editable && s.undo_position > 1) restore_snapshot(s, s.undo_position - 1);
      return true;
    case KEY_TAB:
      if (m.editable && has_selection(s)) {
        tab_over_selection(m, shift);
      } else {
        remove_selection(s, false);
        tab_without_selection(m, shift);
      }
      return true;
    case KEY_ENTER:
      remove_selection(s, false);
      split_line(m);
      return true;
    case KEY_PAGE_UP:
    case KEY_PAGE_DOWN: {
      selection_rule(s, shift);
      const int32_t k = std::max(c.y_size / line_height(c), 1);
      const int32_t step = (code & ~KEY_SHIFT) == KEY_PAGE_UP ? -k : k;
      set_cursor(m, {std::clamp(m.cursor_line + step, 1, m.line_count), m.cursor_column});
      s.first_line += step;
      return true;
    }
    case KEY_HOME:
      selection_rule(s, shift);
      m.cursor_column = 0;
      return true;
    case KEY_END:
      selection_rule(s, shift);
      m.cursor_column = length_of(editbox_line_text(m, m.cursor_line));
      return true;
    case KEY_LEFT:
      selection_rule(s, shift);
      if (m.cursor_column > 0) m.cursor_column--;
      return true;
    case KEY_RIGHT:
      selection_rule(s, shift);
      if (m.cursor_column < m.max_line_length) m.cursor_column++;
      return true;
    case KEY_UP:
      selection_rule(s, shift);
      if (m.cursor_line > 1) set_cursor(m, {m.cursor_line - 1, m.cursor_column});
      return true;
    case KEY_DOWN:
      selection_rule(s, shift);
      if (m.cursor_line < m.line_count) set_cursor(m, {m.cursor_line + 1, m.cursor_column});
      return true;
    case KEY_CTRL_HOME:
      selection_rule(s, shift);
      set_cursor(m, {1, 0});
      return true;
    case KEY_CTRL_END:
      selection_rule(s, shift);
      set_cursor(m, {m.line_count, 0});
      return true;
    case KEY_CTRL_LEFT:
      ctrl_left(s, shift);
      return true;
    case KEY_CTRL_RIGHT:
      ctrl_right(s, shift);
      return true;
    case KEY_INSERT:
      if (shift)
        paste(s);
      else if (m.insert_toggle)
        m.insert_mode = !m.insert_mode;
      return true;
    case KEY_DELETE:
      if (has_selection(s)) {
        remove_selection(s, shift);
      } else {
        selection_rule(s, shift);
        if (on_cursor_line(m, [](edit_line& l) { return edit_delete_at_cursor(l); }) == 1)
          join_next_line(m);
      }
      return true;
    default:
      return false;
  }
}

void keep_cursor_in_view(control_record& c) {
  editbox_state& s = *c.editbox;
  const editbox_model& m = s.model;
  const int32_t cols = std::max(c.x_size / cell_width(c), 1), column = m.cursor_column;
  if (s.first_column >= column) s.first_column = std::max(column - 1, 0);
  if (column - cols + 1 > s.first_column) s.first_column = column - cols + 1;
  s.rows = std::max(c.y_size / line_height(c), 1);
  if (s.first_line > m.line_count - s.rows + 1) s.first_line = m.line_count - s.rows + 1;
  if (s.first_line < m.cursor_line - s.rows + 1) s.first_line = m.cursor_line - s.rows + 1;
  s.first_line = std::min(std::max(s.first_line, 1), m.cursor_line);
}

void notify_editbox(const control_record& c, int32_t word0) {
  dialog_event e{};
  e.payload[0] = word0;
  notify_dialog(DIALOG_EVENT_EDITBOX, e, c);
}

// The word around the cursor, as a double click on an edit field finds it.
void select_word_at_cursor(editbox_state& s) {
  editbox_model& m = s.model;
  const std::u16string_view t = editbox_line_text(m, m.cursor_line);
  const int32_t length = length_of(t), p = m.cursor_column;
  int32_t start = p, end = p;
  if (p < length && is_word_char(t[p], u'0')) {
    while (start > 0 && is_word_char(t[start - 1], t[start])) start--;
    while (end < length && is_word_char(t[end], end > 0 ? t[end - 1] : char16_t{0})) end++;
  }
  s.selecting = 1;
  s.anchor = {m.cursor_line, start};
  m.cursor_column = end;
  m.selection_from = s.anchor;
  m.selection_to = cursor_of(m);
}

void behaviour_mouse(dialog_record&, control_record& c, control_mouse_action action, int32_t x,
                     int32_t y, bool flag) {
  if (action == CONTROL_MOUSE_DOWN) {
    const bool extend = current_key_modifiers().shift && c.editbox && c.editbox->selecting;
    editbox_mouse(c, x - c.x, y - c.y, extend, flag);
  } else if (action == CONTROL_MOUSE_DRAG) {
    editbox_mouse(c, x - c.x, y - c.y, true, false);
  }
}

bool behaviour_key(dialog_record&, control_record& c, uint32_t code) {
  return editbox_key(c, code);
}

}  // namespace

bool editbox_key(control_record& c, uint32_t code) {
  editbox_state& s = state_of(c);
  editbox_model& m = s.model;
  const editbox_position cursor_before = cursor_of(m);
  const int32_t first_line_before = s.first_line, first_column_before = s.first_column;
  const editbox_position from_before = m.selection_from, to_before = m.selection_to;
  const bool shown_before = has_selection(s);
  if (s.snapshots.empty()) record_editbox_undo(c);
  if (!run_key(s, code, c)) return false;
  if (s.selecting) {
    const editbox_position cursor = cursor_of(m);
    const bool anchor_first = position_not_after(s.anchor, cursor);
    m.selection_from = anchor_first ? s.anchor : cursor;
    m.selection_to = anchor_first ? cursor : s.anchor;
  } else {
    // No selection: the ends rest at the cursor, never on a line that went.
    m.selection_from = m.selection_to = cursor_of(m);
  }
  keep_cursor_in_view(c);
  if (s.first_line != first_line_before || s.first_column != first_column_before ||
      m.cursor_line != cursor_before.line)
    m.repaint_all = 1;
  else if (m.cursor_column != cursor_before.column)
    m.repaint_cursor_line = 1;
  // A selection that grew, shrank or went may cover other lines.
  const bool shown = has_selection(s);
  if ((shown || shown_before) &&
      (shown != shown_before || m.selection_from != from_before || m.selection_to != to_before))
    m.repaint_all = 1;
  const uint32_t bare = code & ~KEY_SHIFT;
  if (bare != 0x19 && bare != 0x1A) record_editbox_undo(c);
  repaint_control(c);
  notify_editbox(c, static_cast<int32_t>(code));
  return true;
}

void editbox_mouse(control_record& c, int32_t x, int32_t y, bool extend, bool double_click) {
  editbox_state& s = state_of(c);
  editbox_model& m = s.model;
  const int32_t cw = cell_width(c);
  const int32_t column =
      std::clamp(s.first_column + (x + cw / 2) / cw, 0, std::max(m.max_line_length - 1, 0));
  const int32_t line = std::clamp(s.first_line + y / line_height(c), 1, m.line_count);
  set_cursor(m, {line, column});
  if (double_click) {
    select_word_at_cursor(s);
  } else if (extend && s.selecting) {
    const editbox_position cursor = cursor_of(m);
    const bool anchor_first = position_not_after(s.anchor, cursor);
    m.selection_from = anchor_first ? s.anchor : cursor;
    m.selection_to = anchor_first ? cursor : s.anchor;
  } else {
    s.selecting = 1;
    s.anchor = cursor_of(m);
    m.selection_from = m.selection_to = s.anchor;
  }
  // A drag past the edges scrolls the view.
  keep_cursor_in_view(c);
  m.repaint_all = 1;
  repaint_control(c);
  notify_editbox(c, 0);
}

void record_editbox_undo(control_record& c) {
  editbox_state& s = state_of(c);
  std::vector<editbox_snapshot>& shots = s.snapshots;
  shots.resize(
      static_cast<size_t>(std::clamp(s.undo_position, 0, static_cast<int32_t>(shots.size()))));
  s.undo_position = static_cast<int32_t>(shots.size());
  // Moves alone make no undo step.
  if (!shots.empty() && same_editbox_model(shots.back().model, s.model)) return;
  if (static_cast<int32_t>(shots.size()) >= EDITBOX_UNDO_STEPS) shots.erase(shots.begin());
  editbox_snapshot shot;
  copy_editbox_model(shot.model, s.model);
  shot.first_line = s.first_line;
  shot.first_column = s.first_column;
  shots.push_back(std::move(shot));
  s.undo_position = static_cast<int32_t>(shots.size());
}

int32_t editbox_cell_width(const control_record& c) {
  // The cell width follows the font (set_font may change it after creation).
  editbox_state& s = *c.editbox;
  if (s.cell_font_height != c.font.height) {
    s.cell_width = std::max(font_x_width(select_scaled_font(c.font)), 1);
    s.cell_font_height = c.font.height;
  }
  return s.cell_width;
}

std::shared_ptr<editbox_state> make_editbox_state(int32_t max_line_length, int32_t max_text_lines,
                                                  uint8_t insert_mode) {
  auto s = std::make_shared<editbox_state>();
  s->model.max_line_length = max_line_length;
  s->model.max_text_lines = max_text_lines;
  s->model.insert_mode = insert_mode;
  s->model.repaint_all = 1;
  s->model.repaint_cursor_line = 1;
  return s;
}

void resize_editbox(control_record& c) {
  keep_cursor_in_view(c);
  c.editbox->model.repaint_all = 1;
  repaint_control(c);
}

void set_editbox_text(std::u16string_view text, int32_t id) {
  control_record& c = find_editbox(id);
  editbox_state& s = *c.editbox;
  set_editbox_model_text(s.model, text);
  s.selecting = 0;
  s.anchor = {1, 0};
  s.first_line = 1;
  s.first_column = 0;
  repaint_control(c);
}

std::u16string get_editbox_text(int32_t id) {
  editbox_model& m = find_editbox(id).editbox->model;
  std::u16string text = editbox_model_text(m);
  m.changed = 0;
  return text;
}

bool is_editbox_changed(int32_t id) { return find_editbox(id).editbox->model.changed != 0; }

int32_t get_editbox_line_count(int32_t id) { return find_editbox(id).editbox->model.line_count; }

void get_editbox_cursor(int32_t id, editbox_cursor& out) {
  const editbox_state& s = *find_editbox(id).editbox;
  out.column = s.model.cursor_column;
  out.line = s.model.cursor_line;
  out.insert_mode = s.model.insert_mode;
  out.top_line = s.first_line;
  out.first_column = s.first_column;
}

void set_editbox_cursor(int32_t column, int32_t line, int32_t top, int32_t id) {
  control_record& c = find_editbox(id);
  editbox_state& s = *c.editbox;
  editbox_model& m = s.model;
  line = std::min(std::max(line, 1), m.line_count);
  column = std::min(std::max(column - 1, 0), std::max(m.max_line_length - 1, 0));
  if (line == m.cursor_line && column == m.cursor_column) return;
  set_cursor(m, {line, column});
  const int32_t visible = (c.y_size - scale_length(4)) / line_height(c);
  top = std::max(top, line - visible + 1);
  s.first_line = std::min(std::max(top, 1), line);
  m.repaint_all = 1;
  m.repaint_cursor_line = 1;
  repaint_control(c);
}

void send_editbox_key(uint32_t code, int32_t id) { editbox_key(find_editbox(id), code); }

menu_items editbox_menu_items(int language, menu_handler handler) {
  struct entry {
    const char16_t* text[3];  // French, English, German
    int64_t code;
  };
  static const entry entries[8] = {
      {{u"Couper                 Ctrl-X", u"Cut                Ctrl-X",
        u"Ausschneiden        Ctrl-X"},
       0x18},
      {{u"Copier                  Ctrl-C", u"Copy             Ctrl-C",
        u"Kopieren                Ctrl-C"},
       0x03},
      {{u"Coller                   Ctrl-V", u"Paste            Ctrl-V",
        u"Kleben                   Ctrl-V"},
       0x16},
      {{u"Supprimer            Suppr", u"Delete           Del", u"Löschen                 Del"},
       0x8002E},
      {{u"Sélectionner tout   Ctrl-A", u"Select All      Ctrl-A", u"Alles auswählen      Ctrl-A"},
       0x01},
      {{u"--------------------", u"--------------------", u"--------------------"}, 0},
      {{u"Undo                Ctrl-Z", u"Undo            Ctrl-Z", u"Undo                 Ctrl-Z"},
       0x1A},
      {{u"Redo                Ctrl-Y", u"Redo            Ctrl-Y", u"Redo                 Ctrl-Y"},
       0x19},
  };
  const int l = language >= 0 && language <= 2 ? language : 1;
  menu_items items;
  for (const entry& e : entries)
    menu_add_item(items, e.text[l], e.code != 0, false, nullptr, e.code, handler);
  return items;
}

void show_editbox_menu(int32_t x, int32_t y, menu_handler handler, int32_t dialog_id) {
  show_popup_menu(POPUP_MENU_DIALOG, editbox_menu_items(interface_language, handler), x, y,
                  static_cast<intptr_t>(dialog_id));
}

void editbox_menu_handler(int64_t code, intptr_t context) {
  (void)post_to_dialog(static_cast<int32_t>(context), static_cast<int32_t>(-code));
}

void install_editbox_behaviour() {
  control_behaviour b;
  b.mouse = behaviour_mouse;
  b.key = behaviour_key;
  set_control_behaviour(CONTROL_EDITBOX, b);
}

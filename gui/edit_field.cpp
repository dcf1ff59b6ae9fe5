// One-line edit fields under the mouse and the keys: the selection with
// its anchor, cut, copy and paste, and the 32-step undo history; and the
// behaviour table entries of edits, scroll controls and radiobuttons.
#include "gui/edit_field.h"

#include <algorithm>

#include "core/text_compare.h"
#include "gui/control_behaviours.h"
#include "gui/control_checks.h"
#include "gui/fonts.h"
#include "gui/scroll_behaviour.h"
#include "gui/window_procedures.h"

namespace {

constexpr int32_t EDIT_EVENT = 10;
constexpr size_t UNDO_STATES = 32;
constexpr uint32_t SHIFT_BIT = 0x10000;

void notify_edit(const control_record& field) {
  dialog_event e{};
  notify_dialog(EDIT_EVENT, e, field);
}

void unset_selection(control_record& field) {
  field.line.selection_from = -1;
  field.line.selection_to = -1;
  field.line.selection_changed = 1;
  field.selecting = 0;
}

void set_selection(control_record& field, int32_t from, int32_t to) {
  field.line.selection_from = from;
  field.line.selection_to = to;
  field.line.selection_changed = 1;
}

// Commands that move the cursor start here: Shift opens a selection at
// the cursor, a move without Shift ends the one there was.
void selection_rule(control_record& field, bool shift) {
  if (shift) {
    if (!field.selecting) {
      field.selecting = 1;
      field.anchor = field.line.cursor;
      set_selection(field, field.line.cursor, field.line.cursor);
    }
  } else if (field.selecting) {
    unset_selection(field);
  }
}

// The shown cells: a password field shows a star for every character.
std::u16string shown_text(const control_record& field) {
  std::u16string shown = field.line.text;
  if (field.password)
    for (char16_t& c : shown)
      if (c != u' ') c = u'*';
  return shown;
}

// The boundary between two characters nearest to x.
int32_t position_at(const control_record& field, int32_t x) {
  const font_record font = select_scaled_font(field.font);
  const std::u16string shown = shown_text(field);
  const int32_t length = static_cast<int32_t>(shown.size());
  int32_t x0 = 2;
  int32_t i = std::clamp(field.first_visible, 0, length);
  for (; i < length; i++) {
    const int32_t w = font_text_width(font, std::u16string_view(&shown[i], 1));
    if (x < (2 * x0 + w) / 2) break;
    x0 += w;
  }
  if (!field.line.cursor_after_last && i == field.line.capacity) i--;
  return std::max(i, 0);
}

void restore_undo_state(control_record& field, const edit_undo_entry& entry) {
  edit_line& line = field.line;
  // The field's own settings (editable, insert mode) stay as they are now.
  if (line.text != entry.line.text) line.changed = 1;
  line.text = entry.line.text;
  line.cursor = entry.line.cursor;
  field.first_visible = entry.first_visible;
  unset_selection(field);
}

// Ctrl+Left with a selection: the end that moves stops at the anchor.
void word_left_in_selection(control_record& field) {
  edit_line& line = field.line;
  if (!field.selecting || line.cursor <= field.anchor) {
    edit_word_left(line, true, false);
    return;
  }
  const int32_t was = line.cursor;
  edit_word_left(line, false, false);
  if (line.cursor < field.anchor) {
    line.cursor = was;
    edit_word_left(line, true, false);
  }
}

void word_right_in_selection(control_record& field) {
  edit_line& line = field.line;
  if (!field.selecting) {
    edit_word_right(line, true, false);
    return;
  }
  if (line.cursor >= field.anchor) {
    edit_word_right(line, false, false);
    return;
  }
  const int32_t was = line.cursor;
  edit_word_right(line, true, false);
  if (line.cursor > field.anchor) {
    line.cursor = was;
    edit_word_right(line, false, false);
  }
}

void edit_behaviour_mouse(dialog_record&, control_record& c, control_mouse_action action,
                          int32_t x, int32_t, bool flag) {
  switch (action) {
    case CONTROL_MOUSE_DOWN:
      edit_mouse(c, x - c.x, c.x_size, false, flag);
      break;
    case CONTROL_MOUSE_RIGHT_DOWN:
      edit_mouse(c, x - c.x, c.x_size, false, false);
      break;
    case CONTROL_MOUSE_DRAG:
      edit_mouse(c, x - c.x, c.x_size, true, false);
      break;
    case CONTROL_FOCUS_LOST:
      edit_focus_lost(c);
      break;
    default:
      break;
  }
}

bool edit_behaviour_key(dialog_record&, control_record& c, uint32_t code) {
  return edit_key(c, code, c.x_size);
}

void radio_behaviour_mouse(dialog_record&, control_record& c, control_mouse_action action,
                           int32_t, int32_t, bool) {
  if (action == CONTROL_MOUSE_DOWN) choose_radiobutton(c);
}

bool radio_behaviour_key(dialog_record&, control_record& c, uint32_t code) {
  if (code != 0x20) return false;
  choose_radiobutton(c);
  return true;
}

}  // namespace

void edit_remove_selection(control_record& field, bool copy) {
  if (!field.selecting) return;
  // A password never goes to the clipboard: cutting it does nothing.
  if (copy && field.password) return;
  if (copy) edit_copy(field);
  if (!field.line.editable) return;  // a locked field copies and keeps its selection
  delete_selection(field.line);
  unset_selection(field);
}

void edit_copy(const control_record& field) {
  // A password never leaves its field.
  if (!field.selecting || field.password) return;
  const std::u16string text = selected_text(field.line);
  if (!text.empty()) (void)copy_wide_text_to_clipboard(text);
}

void edit_paste(control_record& field) {
  if (!field.line.editable) return;
  const std::u16string text = read_clipboard_text();
  if (text.empty()) return;
  // A text that does not fit is dropped whole.
  (void)edit_line_insert_text(field.line, text);
  unset_selection(field);
}

void edit_mouse(control_record& field, int32_t x, int32_t width, bool extend, bool double_click) {
  edit_line& line = field.line;
  const int32_t p = position_at(field, x);
  if (double_click) {
    const std::u16string& t = line.text;
    const int32_t length = line.length();
    int32_t start = p, end = p;
    if (p < length && is_word_char(t[p], u'0')) {
      while (start > 0 && is_word_char(t[start - 1], t[start])) start--;
      while (end < length && is_word_char(t[end], end > 0 ? t[end - 1] : char16_t{0})) end++;
    }
    field.selecting = 1;
    field.anchor = start;
    set_selection(field, start, end);
    line.cursor = end;
  } else if (extend && field.selecting) {
    set_selection(field, std::min(field.anchor, p), std::max(field.anchor, p));
    line.cursor = p;
  } else {
    line.cursor = p;
    field.selecting = 1;
    field.anchor = p;
    set_selection(field, p, p);
  }
  edit_scroll_to_caret(width, field);
  notify_edit(field);
}

bool edit_key(control_record& field, uint32_t code, int32_t width) {
  edit_line& line = field.line;
  if (field.undo.empty()) record_edit_undo(field);
  line.changed = 0;
  bool handled = true;
  const bool shift = (code & SHIFT_BIT) != 0;
  const uint32_t key = code < 0x80000 ? code : code & ~SHIFT_BIT;
  const bool undo_key = key == 0x19 || key == 0x1A;
  switch (key) {
    case 0x01:  // Ctrl+A: the cursor to the end with the anchor at 0
      selection_rule(field, shift);
      edit_end(line);
      field.selecting = 1;
      field.anchor = 0;
      break;
    case 0x03:
      edit_copy(field);
      break;
    case 0x08:
      if (field.selecting && line.selection_from >= 0 && line.selection_from < line.selection_to) {
        edit_remove_selection(field, false);
      } else {
        selection_rule(field, shift);
        edit_backspace(line);
      }
      break;
    case 0x14:  // Ctrl+T
      edit_remove_selection(field, false);
      edit_delete_word(line);
      break;
    case 0x16:  // Ctrl+V
      edit_remove_selection(field, false);
      edit_paste(field);
      break;
    case 0x18:  // Ctrl+X
      edit_remove_selection(field, true);
      break;
    case 0x19:  // Ctrl+Y
      if (line.editable && field.undo_position < static_cast<int32_t>(field.undo.size())) {
        field.undo_position++;
        restore_undo_state(field, field.undo[field.undo_position - 1]);
      }
      break;
    case 0x1A:  // Ctrl+Z
      if (line.editable && field.undo_position > 1) {
        field.undo_position--;
        restore_undo_state(field, field.undo[field.undo_position - 1]);
      }
      break;
    case 0x80024:
      selection_rule(field, shift);
      edit_home(line);
      break;
    case 0x80023:
      selection_rule(field, shift);
      edit_end(line);
      break;
    case 0x80025:
      selection_rule(field, shift);
      edit_cursor_left(line);
      break;
    case 0x80027:
      selection_rule(field, shift);
      edit_cursor_right(line);
      break;
    case 0xA0025:
      selection_rule(field, shift);
      word_left_in_selection(field);
      break;
    case 0xA0027:
      selection_rule(field, shift);
      word_right_in_selection(field);
      break;
    case 0x8002D:
      if (shift) edit_paste(field);
      else edit_toggle_insert(line);
      break;
    case 0x8002E:
      if (field.selecting && line.selection_from >= 0 && line.selection_from < line.selection_to) {
        edit_remove_selection(field, shift);
      } else {
        selection_rule(field, shift);
        edit_delete_at_cursor(line);
      }
      break;
    default:
      if (key >= 0x20 && key <= 0xFFFF) {
        edit_remove_selection(field, false);
        edit_type_char(line, static_cast<char16_t>(key));
      } else {
        handled = false;
      }
      break;
  }
  if (field.selecting)
    set_selection(field, std::min(field.anchor, line.cursor), std::max(field.anchor, line.cursor));
  if (handled) {
    edit_scroll_to_caret(width, field);
    if (!undo_key) record_edit_undo(field);
    repaint_control(field);
  }
  notify_edit(field);
  return handled;
}

void edit_focus_lost(control_record& field) {
  field.line.selection_from = -1;
  field.line.selection_to = -1;
  field.selecting = 0;
}

void record_edit_undo(control_record& field) {
  std::vector<edit_undo_entry>& undo = field.undo;
  if (undo.size() >= UNDO_STATES) {
    undo.erase(undo.begin());
    field.undo_position = std::max(field.undo_position - 1, 0);
  }
  undo.resize(static_cast<size_t>(std::clamp<int32_t>(field.undo_position, 0,
                                                      static_cast<int32_t>(undo.size()))));
  undo.push_back({field.line, field.first_visible});
  field.undo_position = static_cast<int32_t>(undo.size());
  // A state equal to the one before (a cursor move alone) is no undo step.
  if (undo.size() >= 2 && same_undo_entry(undo[undo.size() - 1], undo[undo.size() - 2])) {
    undo.pop_back();
    field.undo_position--;
  }
}

void save_text_undo_state(int32_t id) {
  control_record& c = find_control(id);
  check_kinds(c, CONTROL_EDIT, CONTROL_COMBO);
  record_edit_undo(c);
}

void install_edit_behaviours() {
  control_behaviour edit;
  edit.mouse = edit_behaviour_mouse;
  edit.key = edit_behaviour_key;
  set_control_behaviour(CONTROL_EDIT, edit);
  control_behaviour radio;
  radio.mouse = radio_behaviour_mouse;
  radio.key = radio_behaviour_key;
  set_control_behaviour(CONTROL_RADIOBUTTON, radio);
  install_scroll_behaviour();
}

void choose_radiobutton(control_record& radio) {
  if (!radio.editable) return;
  dialog_record* d = current_dialog();
  radio.checked = 1;
  repaint_control(radio);
  if (d) {
    // Once round the dialog's list, starting after this one.
    auto& controls = d->controls;
    const size_t n = controls.size();
    size_t self = 0;
    for (size_t i = 0; i < n; i++)
      if (controls[i].get() == &radio) self = i;
    for (size_t step = 1; step < n; step++) {
      control_record& other = *controls[(self + step) % n];
      if (other.kind == CONTROL_RADIOBUTTON && other.group == radio.group && other.checked &&
          other.id != radio.id) {
        other.checked = 0;
        repaint_control(other);
      }
    }
  }
  dialog_event e{};
  notify_dialog(9, e, radio);
}

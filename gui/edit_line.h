// The edit line: the one-line text state of an edit field and of a combo's
// text field (the editbox makes one over its cursor line), and the editing
// commands on it. Cells are UTF-16 units; text holds the cells in use (its
// size is the length, never above capacity). The cursor may stand beyond
// the end of the text: typing there pads with spaces. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct edit_line {
  std::u16string text;
  int32_t capacity = 0;
  int32_t cursor = 0;  // 0 .. capacity when cursor_after_last, else 0 .. capacity - 1
  uint8_t cursor_after_last = 1;
  uint8_t editable = 1;
  uint8_t changed = 0;      // set by every change of the text; the owner clears it
  uint8_t insert_mode = 1;  // 1: typed characters are inserted, 0: they replace
  uint8_t insert_toggle = 1;  // the Insert key may flip insert_mode
  uint8_t select_all = 1;
  uint8_t selection_changed = 0;
  // The two selection ends, -1 when unset; the selection is [from, to) when
  // both are set and from < to.
  int32_t selection_from = -1, selection_to = -1;

  int32_t length() const { return static_cast<int32_t>(text.size()); }
  bool has_selection() const {
    return selection_from >= 0 && selection_to >= 0 && selection_from < selection_to;
  }
};

// An undo step of an edit field: the line with its own text, and the first
// character shown.
struct edit_undo_entry {
  edit_line line;
  int32_t first_visible = 0;
};
// Both lengths, every cell and both first_visible values equal.
bool same_undo_entry(const edit_undo_entry& a, const edit_undo_entry& b);

// The cells [from, to) of the selection, cells past the length reading as
// spaces; empty without a selection.
std::u16string selected_text(const edit_line& line);
// Removes the cells [from, min(to, length)); nothing without a selection.
void delete_selection(edit_line& line);

// The commands. Results of 1 tell the editbox to join lines (a delete at
// the end, a backspace at the start, a word move that found no word).
void edit_type_char(edit_line& line, char16_t c);
int edit_delete_at_cursor(edit_line& line);
int edit_backspace(edit_line& line);
int edit_delete_word(edit_line& line);
int edit_word_left(edit_line& line, bool to_start, bool from_end);
int edit_word_right(edit_line& line, bool to_start, bool from_start);
void edit_home(edit_line& line);
void edit_end(edit_line& line);
void edit_cursor_left(edit_line& line);
void edit_cursor_right(edit_line& line);
void edit_toggle_insert(edit_line& line);
// Inserts n cells at the cursor (codes below 0x20 become spaces): 0, or 1
// with nothing changed when max(cursor, length) + n exceeds the capacity.
// Sets both selection ends (the paste commands unset them).
int edit_line_insert_text(edit_line& line, std::u16string_view text);

// UTF-16 clipboard text (format 13) cut at its first zero cell; empty when
// the clipboard holds none.
std::u16string read_clipboard_text();
// The text to the clipboard as UTF-16 (format 13); 0 or -1.
int copy_wide_text_to_clipboard(std::u16string_view text);

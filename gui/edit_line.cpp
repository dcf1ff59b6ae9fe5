// The edit line commands. The text holds the cells in use; cells between
// its end and the capacity read as spaces, and typing or pasting beyond the
// end pads with real spaces first.
#include "gui/edit_line.h"

#include <algorithm>

#include "core/os_services.h"
#include "core/text_compare.h"

namespace {

int32_t cursor_limit(const edit_line& line) {
  return line.cursor_after_last ? line.capacity : line.capacity - 1;
}

void drop_trailing_spaces(edit_line& line) {
  while (!line.text.empty() && line.text.back() == u' ') line.text.pop_back();
}

// Word moves look at the character before: "3.5" is one word, "x.5" two.
bool word_at(const edit_line& line, int32_t i) {
  return is_word_char(line.text[i], i > 0 ? line.text[i - 1] : char16_t{0});
}

// Ctrl+T looks at the character after.
bool word_at_for_delete(const edit_line& line, int32_t i) {
  return is_word_char(line.text[i], i + 1 < line.length() ? line.text[i + 1] : char16_t{0});
}

}  // namespace

bool same_undo_entry(const edit_undo_entry& a, const edit_undo_entry& b) {
  return a.line.text == b.line.text && a.first_visible == b.first_visible;
}

std::u16string selected_text(const edit_line& line) {
  if (!line.has_selection()) return {};
  std::u16string out;
  out.reserve(line.selection_to - line.selection_from);
  for (int32_t i = line.selection_from; i < line.selection_to; i++)
    out.push_back(i < line.length() ? line.text[i] : u' ');
  return out;
}

void delete_selection(edit_line& line) {
  if (!line.has_selection()) return;
  int32_t from = line.selection_from, to = line.selection_to;
  int32_t end = std::min(to, line.length());
  if (from < end) {
    line.text.erase(from, end - from);
    line.changed = 1;
  }
  // The cursor stands at one end of the selection: it goes to where the
  // selection began, so typing over a selection replaces it.
  if (line.cursor > to)
    line.cursor -= to - from;
  else if (line.cursor > from)
    line.cursor = from;
}

void edit_type_char(edit_line& line, char16_t c) {
  if (c < 0x20 || c == 0x7F || !line.editable || line.cursor >= line.capacity) return;
  int32_t k = line.cursor;
  if (line.insert_mode) {
    if (line.length() >= line.capacity) return;  // a full field takes no character
    if (k < line.length()) line.text.insert(line.text.begin() + k, c);
  }
  // A space at or beyond the end only moves the cursor.
  if (!(c == u' ' && k >= line.length())) {
    if (k >= line.length()) line.text.resize(k + 1, u' ');
    line.text[k] = c;
    drop_trailing_spaces(line);
    line.changed = 1;
  }
  edit_cursor_right(line);
}

int edit_delete_at_cursor(edit_line& line) {
  if (!line.editable) return 0;
  if (line.cursor >= line.length()) return line.insert_mode ? 1 : 0;
  line.text.erase(line.cursor, 1);
  drop_trailing_spaces(line);
  line.changed = 1;
  return 0;
}

int edit_backspace(edit_line& line) {
  if (!line.editable) return 0;
  if (line.cursor == 0) return line.insert_mode ? 1 : 0;
  line.cursor--;
  edit_delete_at_cursor(line);
  return 0;
}

int edit_delete_word(edit_line& line) {
  if (!line.editable) return 0;
  int32_t k = line.cursor;
  if (k >= line.length()) return edit_delete_at_cursor(line);
  if (line.text[k] == u' ') {
    while (k < line.length() && line.text[k] == u' ') edit_delete_at_cursor(line);
  } else if (word_at_for_delete(line, k)) {
    while (k < line.length() && word_at_for_delete(line, k)) edit_delete_at_cursor(line);
  } else {
    edit_delete_at_cursor(line);
  }
  return 0;
}

int edit_word_left(edit_line& line, bool to_start, bool from_end) {
  int32_t L = line.length();
  if (to_start) {
    int32_t p = (from_end ? L : std::min(L, line.cursor)) - 1;
    while (p >= 0 && !word_at(line, p)) p--;
    if (p < 0) return 1;
    while (p > 0 && word_at(line, p - 1)) p--;
    line.cursor = p;
    return 0;
  }
  int32_t p = from_end ? L : std::min(L, line.cursor - 1);
  while (p >= 0 && p < L && word_at(line, p)) p--;
  while (p >= 0 && (p >= L || !word_at(line, p))) p--;
  if (p < 0) return 1;
  line.cursor = p + 1;
  return 0;
}

int edit_word_right(edit_line& line, bool to_start, bool from_start) {
  int32_t L = line.length();
  int32_t p = from_start ? -1 : line.cursor;
  if (p >= L) return 1;
  if (to_start) {
    while (p >= 0 && p < L && word_at(line, p)) p++;
    p = std::max(p, 0);
    while (p < L && !word_at(line, p)) p++;
    if (p >= L) return 1;
    line.cursor = p;
    return 0;
  }
  p = std::max(p, 0);
  while (p < L && !word_at(line, p)) p++;
  if (p >= L) return 1;
  while (p < L && word_at(line, p)) p++;
  line.cursor = p;
  return 0;
}

void edit_home(edit_line& line) { line.cursor = 0; }

void edit_end(edit_line& line) {
  line.cursor = line.length();
  if (line.length() == line.capacity && !line.cursor_after_last) line.cursor = line.capacity - 1;
}

void edit_cursor_left(edit_line& line) {
  if (line.cursor > 0) line.cursor--;
}

void edit_cursor_right(edit_line& line) {
  if (line.cursor < cursor_limit(line)) line.cursor++;
}

void edit_toggle_insert(edit_line& line) {
  if (line.insert_toggle) line.insert_mode = !line.insert_mode;
}

int edit_line_insert_text(edit_line& line, std::u16string_view text) {
  int32_t n = static_cast<int32_t>(text.size());
  int32_t k = line.cursor;
  int32_t end = std::max(k, line.length());
  // Whole or not at all: a text that does not fit is never cut.
  if (static_cast<int64_t>(end) + n > line.capacity) return 1;
  if (line.length() < end) line.text.resize(end, u' ');
  std::u16string cells(text);
  for (char16_t& c : cells)
    if (c < 0x20) c = u' ';
  line.text.insert(k, cells);
  line.cursor = std::min(k + n, cursor_limit(line));
  line.changed = 1;
  line.selection_changed = 1;
  line.selection_from = k;
  line.selection_to = k + n;
  return 0;
}

std::u16string read_clipboard_text() {
  std::optional<std::vector<uint8_t>> block = read_clipboard(CLIPBOARD_UNICODE_TEXT);
  if (!block) return {};
  // Another program's data: whole UTF-16 cells only, up to the first zero.
  size_t cells = block->size() / 2;
  std::u16string out;
  out.reserve(cells);
  for (size_t i = 0; i < cells; i++) {
    char16_t c = static_cast<char16_t>((*block)[2 * i] | ((*block)[2 * i + 1] << 8));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

int copy_wide_text_to_clipboard(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return copy_text_to_clipboard(bytes, CLIPBOARD_UNICODE_TEXT);
}

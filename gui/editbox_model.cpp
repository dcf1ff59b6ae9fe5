// The editbox's text model: the line store with the cursor line's buffer,
// cutting a text into lines, joining and splitting lines, the selected
// text, inserting pasted lines and the copies the undo history keeps.
#include <algorithm>

#include "gui/editbox.h"

namespace {

void drop_trailing_spaces(std::u16string& text) {
  while (!text.empty() && text.back() == u' ') text.pop_back();
}

int32_t length_of(std::u16string_view text) { return static_cast<int32_t>(text.size()); }

// Line n gets the text (the store grows with empty lines up to n).
void put_stored_line(editbox_model& m, int32_t n, std::u16string text) {
  drop_trailing_spaces(text);
  if (static_cast<size_t>(n) > m.lines.size()) {
    if (text.empty()) return;  // reads as empty already
    m.lines.resize(static_cast<size_t>(n));
  }
  m.lines[static_cast<size_t>(n - 1)] = std::move(text);
}

}  // namespace

bool position_not_after(const editbox_position& p, const editbox_position& q) {
  return p.line < q.line || (p.line == q.line && p.column <= q.column);
}

int compare_positions(const editbox_position& p, const editbox_position& q) {
  if (p.line != q.line) return p.line < q.line ? -1 : 1;
  if (p.column != q.column) return p.column < q.column ? -1 : 1;
  return 0;
}

std::u16string_view editbox_stored_line(const editbox_model& m, int32_t n) {
  if (n < 1 || static_cast<size_t>(n) > m.lines.size()) return {};
  return m.lines[static_cast<size_t>(n - 1)];
}

std::u16string_view editbox_line_text(const editbox_model& m, int32_t n) {
  if (n == m.cursor_line && m.line_state != 0) return m.line;
  return editbox_stored_line(m, n);
}

void load_cursor_line(editbox_model& m) {
  if (m.line_state != 0) return;
  m.line = std::u16string(editbox_stored_line(m, m.cursor_line));
  m.line_state = 1;
}

void store_cursor_line(editbox_model& m) {
  if (m.line_state != 2) return;
  drop_trailing_spaces(m.line);
  put_stored_line(m, m.cursor_line, m.line);
  m.line_state = 1;
}

void move_cursor_to_line(editbox_model& m, int32_t line) {
  if (line == m.cursor_line) return;
  store_cursor_line(m);
  m.line_state = 0;
  m.cursor_line = line;
}

void editbox_put_line(editbox_model& m, int32_t n, std::u16string text) {
  store_cursor_line(m);
  put_stored_line(m, n, std::move(text));
  if (n == m.cursor_line) m.line_state = 0;
}

void editbox_insert_line(editbox_model& m, int32_t n, std::u16string text) {
  store_cursor_line(m);
  m.line_state = 0;
  drop_trailing_spaces(text);
  if (static_cast<size_t>(n - 1) > m.lines.size()) m.lines.resize(static_cast<size_t>(n - 1));
  m.lines.insert(m.lines.begin() + (n - 1), std::move(text));
  m.line_count++;
}

void editbox_remove_lines(editbox_model& m, int32_t first, int32_t last) {
  if (last < first) return;
  store_cursor_line(m);
  m.line_state = 0;
  const size_t begin = static_cast<size_t>(first - 1);
  const size_t end = std::min(static_cast<size_t>(last), m.lines.size());
  if (begin < end) m.lines.erase(m.lines.begin() + begin, m.lines.begin() + end);
  m.line_count = std::max(m.line_count - (last - first + 1), 1);
}

void cursor_line_as_edit_line(editbox_model& m, edit_line& line) {
  load_cursor_line(m);
  line = edit_line{};
  line.text = m.line;
  line.capacity = m.max_line_length;
  line.cursor = m.cursor_column;
  line.cursor_after_last = 1;
  line.editable = m.editable;
  line.changed = 0;
  line.insert_mode = m.insert_mode;
  line.insert_toggle = m.insert_toggle;
  line.select_all = m.select_all;
  line.selection_changed = 0;
  line.selection_from = m.selection_from.line == m.cursor_line ? m.selection_from.column : -1;
  line.selection_to = m.selection_to.line == m.cursor_line ? m.selection_to.column : -1;
}

void take_back_edit_line(const edit_line& line, editbox_model& m) {
  if (line.changed) {
    m.line_state = 2;
    m.line = line.text;
    m.changed = 1;
    m.repaint_all = 1;
  }
  m.cursor_column = line.cursor;
  m.insert_mode = line.insert_mode;
  if (line.selection_changed) {
    if (line.selection_from >= 0) m.selection_from = {m.cursor_line, line.selection_from};
    if (line.selection_to >= 0) m.selection_to = {m.cursor_line, line.selection_to};
    m.repaint_cursor_line = 1;
  }
}

bool join_next_line(editbox_model& m) {
  store_cursor_line(m);
  const int32_t n = m.cursor_line;
  if (n >= m.line_count) return false;
  const std::u16string_view here = editbox_line_text(m, n), next = editbox_line_text(m, n + 1);
  if (here.empty()) {
    editbox_remove_lines(m, n, n);
  } else if (next.empty()) {
    editbox_remove_lines(m, n + 1, n + 1);
  } else {
    // A cursor beyond the end joins there, the gap filled with spaces.
    const int32_t at = std::max(m.cursor_column, length_of(here));
    if (at + length_of(next) > m.max_line_length) return false;
    std::u16string joined(here);
    joined.resize(static_cast<size_t>(at), u' ');
    joined += next;
    editbox_put_line(m, n, std::move(joined));
    editbox_remove_lines(m, n + 1, n + 1);
  }
  m.changed = 1;
  m.repaint_all = 1;
  return true;
}

std::u16string copy_editbox_selection(const editbox_model& m) {
  editbox_position from = m.selection_from, to = m.selection_to;
  if (!position_not_after(from, to)) std::swap(from, to);
  if (from == to) return {};
  to.line = std::min(to.line, m.line_count);
  // The cells [start, end) of line n, spaces past its end.
  auto segment = [&](int32_t n, int32_t& start, int32_t& end) {
    const int32_t length = length_of(editbox_line_text(m, n));
    start = n == from.line ? from.column : 0;
    end = n == to.line ? to.column : std::max(length, start);
    if (end < start) end = start;
  };
  size_t size = 0;
  for (int32_t n = from.line; n <= to.line; n++) {
    int32_t start, end;
    segment(n, start, end);
    size += static_cast<size_t>(end - start) + (n < to.line ? 2 : 0);
  }
  std::u16string out;
  out.reserve(size);
  for (int32_t n = from.line; n <= to.line; n++) {
    int32_t start, end;
    segment(n, start, end);
    const std::u16string_view text = editbox_line_text(m, n);
    for (int32_t i = start; i < end; i++) out.push_back(i < length_of(text) ? text[i] : u' ');
    if (n < to.line) out += u"\r\n";
  }
  return out;
}

std::vector<std::u16string> split_editbox_text(std::u16string_view text, int32_t max_line_length) {
  std::vector<std::u16string> lines;
  const size_t n = text.size(), most = static_cast<size_t>(std::max(max_line_length, 1));
  size_t s = 0;
  bool line_feed = false;
  while (s < n) {
    const size_t start = s;
    while (s < n && text[s] >= 0x20 && s - start < most) s++;
    std::u16string piece(text.substr(start, s - start));
    drop_trailing_spaces(piece);
    lines.push_back(std::move(piece));
    line_feed = false;
    // Control cells vanish; a line feed ends the line and is remembered.
    while (s < n && text[s] < 0x20) {
      if (text[s++] == 0x0A) {
        line_feed = true;
        break;
      }
    }
  }
  if (line_feed) lines.emplace_back();
  return lines;
}

void set_editbox_model_text(editbox_model& m, std::u16string_view text) {
  m.line.clear();
  m.line_state = 0;
  m.cursor_line = 1;
  m.cursor_column = 0;
  m.lines = split_editbox_text(text, m.max_line_length);
  m.line_count = std::max(static_cast<int32_t>(m.lines.size()), 1);
  m.selection_from = m.selection_to = {1, 0};
  m.changed = 0;
  m.repaint_all = 1;
  m.repaint_cursor_line = 1;
}

std::u16string editbox_model_text(editbox_model& m) {
  store_cursor_line(m);
  std::u16string out;
  for (int32_t n = 1; n <= m.line_count; n++) {
    if (n > 1) out += u"\r\n";
    out += editbox_stored_line(m, n);
  }
  return out;
}

int insert_lines_at_cursor(const std::vector<std::u16string>& lines, editbox_model& m) {
  if (!m.editable) return 1;
  if (lines.empty()) return 0;
  const int32_t most = m.max_line_length;
  store_cursor_line(m);
  m.line_state = 0;
  load_cursor_line(m);
  const int32_t c = m.cursor_column;
  std::u16string here = m.line;
  if (c > length_of(here)) here.resize(static_cast<size_t>(c), u' ');
  const std::u16string head = here.substr(0, static_cast<size_t>(c));
  const std::u16string tail = here.substr(static_cast<size_t>(c));
  const int32_t tail_length = length_of(tail);
  // The cursor line is replaced by these; every one after the first is new.
  std::vector<std::u16string> out;
  editbox_position start{m.cursor_line, c}, end{};
  const int32_t k1 = length_of(lines.front());
  if (lines.size() == 1) {
    if (length_of(here) + k1 <= most) {
      out = {head + lines[0] + tail};
      end = {m.cursor_line, c + k1};
    } else if (c + k1 <= most) {
      out = {head + lines[0], tail};
      end = {m.cursor_line, c + k1};
    } else {
      out = {head, lines[0], tail};
      start = {m.cursor_line + 1, 0};
      end = {m.cursor_line + 1, k1};
    }
  } else {
    if (c + k1 <= most) {
      out.push_back(head + lines.front());
    } else {
      out.push_back(head);
      out.push_back(lines.front());
      start = {m.cursor_line + 1, 0};
    }
    for (size_t i = 1; i + 1 < lines.size(); i++) out.push_back(lines[i]);
    const std::u16string& last = lines.back();
    out.push_back(last);
    const int32_t last_at = static_cast<int32_t>(out.size()) - 1;
    if (length_of(last) + tail_length <= most)
      out.back() += tail;
    else
      out.push_back(tail);
    end = {m.cursor_line + last_at, length_of(last)};
  }
  const int32_t added = static_cast<int32_t>(out.size()) - 1;
  if (static_cast<int64_t>(m.line_count) + added > m.max_text_lines) {
    m.line_state = 0;
    return -1;
  }
  const int32_t first = m.cursor_line;
  editbox_put_line(m, first, std::move(out[0]));
  for (int32_t i = 1; i <= added; i++)
    editbox_insert_line(m, first + i, std::move(out[static_cast<size_t>(i)]));
  m.selection_from = start;
  m.selection_to = end;
  move_cursor_to_line(m, end.line);
  m.cursor_column = end.column;
  m.line_state = 0;
  m.changed = 1;
  m.repaint_all = 1;
  m.repaint_cursor_line = 1;
  return 0;
}

int paste_into_editbox(std::u16string_view text, editbox_model& m) {
  return insert_lines_at_cursor(split_editbox_text(text, m.max_line_length), m);
}

void copy_editbox_model(editbox_model& dst, const editbox_model& src) { dst = src; }

bool same_editbox_model(const editbox_model& a, const editbox_model& b) {
  if (a.line_count != b.line_count) return false;
  for (int32_t n = 1; n <= a.line_count; n++)
    if (editbox_line_text(a, n) != editbox_line_text(b, n)) return false;
  return true;
}

void delete_editbox_range(editbox_model& m, editbox_position from, editbox_position to) {
  if (!m.editable) return;
  if (!position_not_after(from, to)) std::swap(from, to);
  from.line = std::clamp(from.line, 1, m.line_count);
  to.line = std::clamp(to.line, 1, m.line_count);
  from.column = std::max(from.column, 0);
  to.column = std::max(to.column, 0);
  if (compare_positions(from, to) >= 0) return;
  store_cursor_line(m);
  std::u16string first(editbox_line_text(m, from.line));
  if (from.line == to.line) {
    if (from.column < length_of(first))
      first.erase(static_cast<size_t>(from.column),
                  static_cast<size_t>(std::min(to.column, length_of(first)) - from.column));
    editbox_put_line(m, from.line, std::move(first));
  } else {
    const std::u16string_view last = editbox_line_text(m, to.line);
    std::u16string tail(to.column < length_of(last) ? last.substr(static_cast<size_t>(to.column))
                                                    : std::u16string_view{});
    if (from.column < length_of(first)) first.resize(static_cast<size_t>(from.column));
    if (tail.empty() || from.column + length_of(tail) <= m.max_line_length) {
      // The rest of the last line joins the first at the column, spaces between.
      if (!tail.empty()) {
        first.resize(static_cast<size_t>(from.column), u' ');
        first += tail;
      }
      editbox_put_line(m, from.line, std::move(first));
      editbox_remove_lines(m, from.line + 1, to.line);
    } else {
      // Too long for one line: the two stay apart.
      editbox_put_line(m, from.line, std::move(first));
      editbox_put_line(m, to.line, std::move(tail));
      editbox_remove_lines(m, from.line + 1, to.line - 1);
    }
  }
  move_cursor_to_line(m, from.line);
  m.line_state = 0;
  m.cursor_column = from.column;
  m.selection_from = m.selection_to = from;
  m.changed = 1;
  m.repaint_all = 1;
}

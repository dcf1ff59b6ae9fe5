// The Conversation window: its lines, their layout and paint, the field
// that says a line, and the avatar menu on a speaker.
#include "client/ui/conversation_window.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>

#include "client/app/client_settings.h"
#include "client/cache/chat_pictures.h"
#include "client/ui/avatar_menu.h"
#include "client/ui/chat_lines.h"
#include "client/ui/conversation_pictures.h"
#include "client/ui/conversation_text.h"
#include "client/ui/ui_texts.h"
#include "client/ui/webcam_grid.h"
#include "client/ui/window_results.h"
#include "core/trace.h"
#include "gui/canvas.h"
#include "gui/client_input.h"
#include "gui/controls.h"
#include "gui/edit_field.h"
#include "gui/fonts.h"
#include "gui/paint_primitives.h"
#include "gui/ui_scale.h"
#include "gui/window_procedures.h"

namespace {

constexpr char LINE_FACE[] = "Tahoma";
constexpr int32_t LINE_FONT_HEIGHT = 14;  // logical
constexpr int32_t ROW_GAP = 2;            // logical, between rows
constexpr int32_t TEXT_LEFT = 4;          // logical
constexpr int32_t SCROLL_WIDTH = 16;
constexpr int32_t FIELD_HEIGHT = 22;
constexpr int32_t KIND_WIDTH = 90;
constexpr int32_t MIN_HEIGHT = 120, MAX_HEIGHT = 2000;

// Colours: 0xBBGGRR as the lines carry them.
constexpr int32_t BACKGROUND = 0x2A2A2A;
constexpr uint32_t DEFAULT_TEXT = 0xE0E0E0;
constexpr uint32_t FLOODING_TEXT = 0x4060FF;
constexpr uint32_t NOTICE_TEXT = 0x80C0C0;
constexpr uint32_t BLOCKED_TEXT = 0x808080;
constexpr int32_t PLACEHOLDER_EDGE = 0x909090;
// The style of the lines this window says: white.
constexpr uint32_t SAY_STYLE = 0xFFFFFF;

constexpr uint8_t STYLE_ITALIC = 2, STYLE_BOLD = 4;

uint32_t rgb_of(uint32_t bgr) {
  return ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
}

// One run of a line on one of its rows.
struct row_piece {
  int32_t row = 0;  // within the line
  int32_t x = 0;    // pixels
  int32_t width = 0;
  chat_segment::kind_t kind = chat_segment::TEXT;
  uint8_t style = 0;
  uint32_t color = 0;  // 0xBBGGRR
  std::u16string text;
  std::array<uint8_t, 16> sign{};
};

struct shown_line {
  chat_line_record record;
  std::u16string name;
  bool name_known = false;
  bool blocked = false;
  std::vector<chat_segment> segments;
  std::vector<row_piece> pieces;
  int32_t rows = 1;
  int64_t first_row = 0;  // counted from the first line ever added
};

struct conversation_state {
  std::deque<shown_line> lines;
  bool open = false;
  font_record font{};       // pixels
  int32_t layout_width = 0;  // pixels
  int32_t row_height = 0;    // pixels
  int32_t visible_rows = 0;
  int64_t top_row = 0;  // absolute
  bool follow = true;   // the view stays on the newest row
  uint32_t say_kind = 2;
  uint64_t painted_rows = 0;
  bool geometry_traced = false;
};

conversation_state& state() {
  static conversation_state s;
  return s;
}

int64_t rows_begin() {
  const conversation_state& s = state();
  return s.lines.empty() ? 0 : s.lines.front().first_row;
}
int64_t rows_end() {
  const conversation_state& s = state();
  return s.lines.empty() ? 0 : s.lines.back().first_row + s.lines.back().rows;
}

// ---- Names and texts ---------------------------------------------------------

std::u16string clamped(std::u16string text, size_t max) {
  if (text.size() > max) text.resize(max);
  return chat_safe_text(text);
}

uint16_t speaker_of(const chat_line_record& r) {
  if (r.kind != CHAT_LINE_SAID) return CHAT_NO_AVATAR;
  if (r.source == CHAT_FROM_OBJECT) return CHAT_NO_AVATAR;
  return r.avatar_id;
}

// The line's name, or the placeholder "#id" while the avatar's is asked for.
void fill_name(shown_line& l) {
  std::u16string name;
  l.name_known = chat_speaker_name(l.record, name);
  if (l.name_known) {
    l.name = clamped(std::move(name), conversation_name_max);
  } else {
    std::string n = "#" + std::to_string(l.record.avatar_id);
    l.name.assign(n.begin(), n.end());
  }
}

void fill_segments(shown_line& l) {
  l.segments.clear();
  const std::u16string_view text =
      l.record.text ? std::u16string_view(*l.record.text).substr(0, chat_line_max_units)
                    : std::u16string_view();
  switch (l.record.kind) {
    case CHAT_LINE_FLOODING:
      // The complaint carries the administrator's colour sequence.
      l.segments = split_chat_text(chat_line_text(l.record, l.name), FLOODING_TEXT);
      break;
    case CHAT_LINE_NOTICE: {
      chat_segment s;
      s.color = NOTICE_TEXT;
      s.text = chat_plain_text(text);
      l.segments.push_back(std::move(s));
      break;
    }
    default: {
      const uint32_t color = l.record.style & 0xFFFFFF;
      l.segments = split_chat_text(text, color == 0 ? DEFAULT_TEXT : color);
      break;
    }
  }
}

std::u16string plain_of(const shown_line& l) {
  if (l.blocked) return {};
  std::u16string out;
  for (const chat_segment& s : l.segments) out += s.kind == chat_segment::TEXT ? s.text : u"{PIC}";
  return out;
}

// ---- Layout -------------------------------------------------------------------

struct line_layout {
  shown_line& line;
  const conversation_state& s;
  int32_t x = 0, row = 0;
  void new_row() {
    x = 0;
    row++;
  }
  void put_text(std::u16string_view text, uint32_t color, uint8_t style) {
    font_record f = s.font;
    f.style = style;
    const int32_t limit = s.layout_width - scale_length(TEXT_LEFT);
    size_t i = 0;
    while (i < text.size()) {
      // A word with the spaces after it.
      size_t end = i;
      while (end < text.size() && text[end] != u' ') end++;
      while (end < text.size() && text[end] == u' ') end++;
      std::u16string_view word = text.substr(i, end - i);
      int32_t w = font_text_width(f, word);
      if (x > 0 && x + w > limit) {
        new_row();
        if (word.find_first_not_of(u' ') == std::u16string_view::npos) {
          i = end;
          continue;
        }
      }
      if (w > limit) {
        // Longer than a row: cut where it no longer fits.
        size_t n = 0;
        int32_t part = 0;
        while (n < word.size()) {
          const int32_t cw = font_text_width(f, word.substr(n, 1));
          if (n > 0 && x + part + cw > limit) break;
          part += cw;
          n++;
        }
        word = word.substr(0, n);
        w = part;
        end = i + n;
      }
      append(word, w, color, style);
      x += w;
      i = end;
    }
  }
  void append(std::u16string_view text, int32_t w, uint32_t color, uint8_t style) {
    std::vector<row_piece>& p = line.pieces;
    if (!p.empty() && p.back().kind == chat_segment::TEXT && p.back().row == row &&
        p.back().color == color && p.back().style == style && p.back().x + p.back().width == x) {
      p.back().text += text;
      p.back().width += w;
      return;
    }
    row_piece piece;
    piece.row = row;
    piece.x = x;
    piece.width = w;
    piece.color = color;
    piece.style = style;
    piece.text = std::u16string(text);
    p.push_back(std::move(piece));
  }
  void put_picture(const std::array<uint8_t, 16>& sign) {
    const int32_t w = s.row_height;
    if (x > 0 && x + w > s.layout_width - scale_length(TEXT_LEFT)) new_row();
    row_piece piece;
    piece.row = row;
    piece.x = x;
    piece.width = w;
    piece.kind = chat_segment::PICTURE;
    piece.sign = sign;
    line.pieces.push_back(piece);
    x += w;
  }
};

void layout_line(shown_line& l) {
  const conversation_state& s = state();
  l.pieces.clear();
  line_layout lay{l, s};
  if (s.layout_width > 0) {
    const uint8_t kind = l.record.chat_kind;
    const uint8_t style = kind == 0 ? STYLE_ITALIC : kind == 3 ? STYLE_BOLD : 0;
    if (l.record.kind == CHAT_LINE_SAID) {
      const uint32_t name_color = (l.record.style & 0xFFFFFF) ? l.record.style & 0xFFFFFF : DEFAULT_TEXT;
      std::u16string head = l.name;
      if (l.blocked) {
        head += u" [blocked]";
        lay.put_text(head, BLOCKED_TEXT, style);
      } else {
        if (kind == 0) head += text16_in_language(TEXT_CONVERSATION_WHISPERS);
        if (kind == 3) head += text16_in_language(TEXT_CONVERSATION_SHOUTS);
        head += u": ";
        lay.put_text(head, name_color, STYLE_BOLD | style);
      }
    }
    if (!l.blocked) {
      for (const chat_segment& seg : l.segments) {
        if (seg.kind == chat_segment::TEXT) lay.put_text(seg.text, seg.color, style);
        else lay.put_picture(seg.sign);
      }
    }
  }
  l.rows = lay.row + 1;
}

// Every line again from `from` on (a width or a line's height changed).
void renumber_from(size_t from) {
  conversation_state& s = state();
  for (size_t i = from; i < s.lines.size(); ++i)
    s.lines[i].first_row = i == 0 ? s.lines[i].first_row : s.lines[i - 1].first_row + s.lines[i - 1].rows;
}

// The index of the line holding absolute row r (the first line when before it).
size_t line_at_row(int64_t r) {
  const std::deque<shown_line>& lines = state().lines;
  auto it = std::upper_bound(lines.begin(), lines.end(), r,
                             [](int64_t v, const shown_line& l) { return v < l.first_row; });
  return it == lines.begin() ? 0 : size_t(it - lines.begin()) - 1;
}

// ---- Paint -------------------------------------------------------------------

control_record* lines_control() {
  dialog_record* d = current_dialog();
  if (!d || d->id != CONVERSATION_DIALOG) return nullptr;
  for (auto& c : d->controls)
    if (c->id == CONVERSATION_LINES) return c.get();
  return nullptr;
}

void draw_picture(canvas& c, const row_piece& p, int32_t x, int32_t top, int32_t box,
                  std::vector<std::array<uint8_t, 16>>& wanted) KEROVA_REQUIRES(chat_picture_table.lock) {
  const uint32_t tick = chat_picture_tick();
  chat_picture_entry& e = register_chat_picture(p.sign.data(), tick);
  if (!e.ready || e.frames.empty()) {
    // Not here yet: an empty box where it goes.
    fill_rect_color(c, x + 1, top + 1, box - 2, 1, PLACEHOLDER_EDGE);
    fill_rect_color(c, x + 1, top + box - 2, box - 2, 1, PLACEHOLDER_EDGE);
    fill_rect_color(c, x + 1, top + 1, 1, box - 2, PLACEHOLDER_EDGE);
    fill_rect_color(c, x + box - 2, top + 1, 1, box - 2, PLACEHOLDER_EDGE);
    if (!e.ready) wanted.push_back(p.sign);
    return;
  }
  const uint32_t at = e.total_duration ? tick % e.total_duration : 0;
  const stored_picture_frame* f = &e.frames.front();
  for (const stored_picture_frame& k : e.frames)
    if (at >= k.start && at < k.end) f = &k;
  const pixel_image& img = f->image;
  if (img.empty() || img.width == 0 || img.height == 0) return;
  // Scaled into the box, its proportions kept.
  const int32_t side = box - 2;
  const uint32_t longest = std::max(img.width, img.height);
  const int32_t w = std::max<int32_t>(1, int32_t(uint64_t(img.width) * side / longest));
  const int32_t h = std::max<int32_t>(1, int32_t(uint64_t(img.height) * side / longest));
  const int32_t x0 = x + 1 + (side - w) / 2, y0 = top + 1 + (side - h) / 2;
  for (int32_t py = 0; py < h; ++py) {
    const int32_t cy = y0 + py;
    if (cy < c.clip.y_min || cy > c.clip.y_max) continue;
    const uint32_t sy = uint32_t(uint64_t(py) * img.height / h);
    for (int32_t px = 0; px < w; ++px) {
      const int32_t cx = x0 + px;
      if (cx < c.clip.x_min || cx > c.clip.x_max) continue;
      const uint32_t v = img.pixel(uint32_t(uint64_t(px) * img.width / w), sy);  // R G B A bytes
      if ((v >> 24) < 128) continue;
      c.pixels[size_t(cy) * c.width + cx] =
          0xFF000000u | ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
    }
  }
}

// Paints the view rows [first, last) (relative to the top row) afresh.
void paint_view_rows(control_record& k, int32_t first, int32_t last) {
  conversation_state& s = state();
  first = std::max(first, 0);
  last = std::min(last, (k.y_size + s.row_height - 1) / std::max(s.row_height, 1));
  if (first >= last || s.row_height <= 0) return;
  canvas c;
  init_canvas(c, k.back_buffer, k.x_size, k.y_size);
  const int32_t y_from = first * s.row_height, y_to = std::min(last * s.row_height, k.y_size);
  c.clip = {0, k.x_size - 1, y_from, y_to - 1};
  fill_rect_color(c, 0, y_from, k.x_size, y_to - y_from, BACKGROUND);
  s.painted_rows += uint64_t(last - first);
  if (s.lines.empty()) return;
  const int64_t abs_first = s.top_row + first, abs_last = s.top_row + last;
  const int32_t gap = scale_length(ROW_GAP);
  std::vector<std::array<uint8_t, 16>> wanted;
  bool has_pictures = false;
  for (size_t i = line_at_row(abs_first); i < s.lines.size(); ++i) {
    const shown_line& l = s.lines[i];
    if (l.first_row >= abs_last) break;
    for (const row_piece& p : l.pieces) {
      const int64_t r = l.first_row + p.row;
      if (r < abs_first || r >= abs_last) continue;
      const int32_t top = int32_t(r - s.top_row) * s.row_height;
      const int32_t x = scale_length(TEXT_LEFT) + p.x;
      if (p.kind == chat_segment::TEXT) {
        font_record f = s.font;
        f.style = p.style;
        (void)draw_font_text_line(c.pixels, c.width, c.clip.x_min, c.clip.x_max, c.clip.y_min,
                                  c.clip.y_max, f, p.text, x, top + gap / 2, rgb_of(p.color));
      } else {
        has_pictures = true;
        (void)x;
      }
    }
  }
  if (has_pictures) {
    // The picture table is shared with the cnet6 thread: walked under its
    // lock, marked busy so that no entry expires meanwhile.
    checked_lock hold(chat_picture_table.lock);
    chat_picture_table.busy = true;
    for (size_t i = line_at_row(abs_first); i < s.lines.size(); ++i) {
      const shown_line& l = s.lines[i];
      if (l.first_row >= abs_last) break;
      for (const row_piece& p : l.pieces) {
        const int64_t r = l.first_row + p.row;
        if (p.kind != chat_segment::PICTURE || r < abs_first || r >= abs_last) continue;
        draw_picture(c, p, scale_length(TEXT_LEFT) + p.x, int32_t(r - s.top_row) * s.row_height,
                     s.row_height, wanted);
      }
    }
    chat_picture_table.busy = false;
  }
  for (const auto& sign : wanted) want_chat_picture(sign.data());
}

void show_lines(control_record& k) {
  if (dialog_record* d = current_dialog()) invalidate_control(*d, k);
}

void update_scroll() {
  conversation_state& s = state();
  dialog_record* d = current_dialog();
  if (!d) return;
  const int64_t total = rows_end() - rows_begin();
  const int32_t page = std::max(s.visible_rows, 1);
  set_scroll_range(int32_t(std::max<int64_t>(total, 1)), page, CONVERSATION_SCROLL);
  control_record& bar = find_control(CONVERSATION_SCROLL);
  const int64_t position = s.top_row - rows_begin() + 1;
  bar.scroll.position = int32_t(std::clamp<int64_t>(position, 1, std::max<int64_t>(total - page + 1, 1)));
  invalidate_control(*d, bar);
}

// The top row that shows the newest row at the bottom.
int64_t bottom_top_row() {
  return std::max(rows_begin(), rows_end() - state().visible_rows);
}

void paint_all() {
  control_record* k = lines_control();
  if (!k) return;
  paint_view_rows(*k, 0, state().visible_rows + 1);
  show_lines(*k);
  update_scroll();
}

// Lines were added at the end: when the view follows them, the rows move
// up in the buffer and only the new rows are painted.
void paint_appended(int64_t old_end) {
  conversation_state& s = state();
  control_record* k = lines_control();
  if (!k) return;
  if (!s.follow) {
    s.top_row = std::max(s.top_row, rows_begin());
    paint_all();
    return;
  }
  const int64_t old_top = s.top_row;
  s.top_row = bottom_top_row();
  const int64_t shift = s.top_row - old_top;
  const int32_t view_rows = (k->y_size + s.row_height - 1) / s.row_height;
  if (shift < 0 || shift >= view_rows || old_top < rows_begin()) {
    paint_all();
    return;
  }
  if (shift > 0) {
    const size_t row_pixels = size_t(s.row_height) * k->x_size;
    const size_t moved = size_t(shift) * row_pixels;
    std::memmove(k->back_buffer.data(), k->back_buffer.data() + moved,
                 (k->back_buffer.size() - moved) * sizeof(uint32_t));
  }
  // Rows from the old end (less the shift) to the bottom.
  const int32_t from = int32_t(std::max<int64_t>(old_end - s.top_row, 0));
  paint_view_rows(*k, std::min<int32_t>(from, view_rows - int32_t(shift)), view_rows + 1);
  show_lines(*k);
  update_scroll();
}

// ---- Lines in -----------------------------------------------------------------

void trace_line(const shown_line& l) {
  if (!trace_switched_on) return;
  std::u16string plain = plain_of(l);
  if (l.record.kind == CHAT_LINE_SAID)
    trace_printf("info: conversation: %S%S%S\n", l.name.c_str(), l.blocked ? u" [blocked]" : u": ",
                 plain.c_str());
  else
    trace_printf("info: conversation: %S\n", plain.c_str());
}

void add_line(chat_line_record record) {
  conversation_state& s = state();
  shown_line l;
  l.record = std::move(record);
  if (l.record.kind == CHAT_LINE_SAID || l.record.kind == CHAT_LINE_FLOODING) fill_name(l);
  l.blocked = l.record.kind == CHAT_LINE_SAID && speaker_of(l.record) != CHAT_NO_AVATAR &&
              is_avatar_blocked(speaker_of(l.record));
  fill_segments(l);
  layout_line(l);
  l.first_row = rows_end();
  trace_line(l);
  s.lines.push_back(std::move(l));
  if (s.lines.size() > conversation_lines_max) s.lines.pop_front();
}

// A block or an unblock: that avatar's lines again. True when one changed.
bool redraw_avatar_lines(uint16_t avatar_id) {
  conversation_state& s = state();
  const bool blocked = is_avatar_blocked(avatar_id);
  bool changed = false;
  for (size_t i = 0; i < s.lines.size(); ++i) {
    shown_line& l = s.lines[i];
    if (speaker_of(l.record) != avatar_id || l.blocked == blocked) continue;
    l.blocked = blocked;
    layout_line(l);
    trace_line(l);
    changed = true;
  }
  if (changed) renumber_from(0);
  return changed;
}

bool fill_avatar_names(uint16_t avatar_id) {
  conversation_state& s = state();
  bool changed = false;
  for (shown_line& l : s.lines) {
    if (l.name_known || l.record.avatar_id != avatar_id || l.record.source == CHAT_FROM_OBJECT)
      continue;
    fill_name(l);
    if (!l.name_known) continue;
    if (l.record.kind == CHAT_LINE_FLOODING) fill_segments(l);
    layout_line(l);
    changed = true;
  }
  if (changed) renumber_from(0);
  return changed;
}

void take_lines() {
  conversation_state& s = state();
  const int64_t old_end = rows_end();
  bool relaid = false;
  bool added = false;
  for (chat_line_record& r : take_chat_lines()) {
    if (r.kind == CHAT_LINE_BLOCK_CHANGE) {
      relaid |= redraw_avatar_lines(r.avatar_id);
    } else {
      add_line(std::move(r));
      added = true;
    }
  }
  if (relaid) {
    if (s.follow) s.top_row = bottom_top_row();
    s.top_row = std::clamp(s.top_row, rows_begin(), std::max(rows_begin(), rows_end() - 1));
    paint_all();
  } else if (added) {
    paint_appended(old_end);
  }
}

// ---- Saying --------------------------------------------------------------------

void show_say_kind() {
  const conversation_state& s = state();
  const ui_text t = s.say_kind == 0   ? TEXT_CONVERSATION_WHISPER
                    : s.say_kind == 3 ? TEXT_CONVERSATION_SHOUT
                                      : TEXT_CONVERSATION_SAY;
  // A button's label: set_text_string is for texts only.
  control_record& b = find_control(CONVERSATION_KIND);
  b.text = text16_in_language(t);
  if (dialog_record* d = current_dialog()) invalidate_control(*d, b);
}

void say_field() {
  char16_t buffer[EDIT_MAX_LENGTH + 1];
  get_edit_text(buffer, EDIT_MAX_LENGTH + 1, CONVERSATION_FIELD);
  std::u16string_view text(buffer);
  if (text.find_first_not_of(u' ') == std::u16string_view::npos) return;
  if (send_public_chat_line(text, state().say_kind, SAY_STYLE)) {
    set_edit_text(u"", CONVERSATION_FIELD);
    save_text_undo_state(CONVERSATION_FIELD);
  }
}

// A character typed in the main window starts (or goes on with) a line.
void type_into_field(char16_t c) {
  control_record& f = find_control(CONVERSATION_FIELD);
  if (f.line.text.size() < size_t(f.line.capacity)) {
    std::u16string t = f.line.text;
    t.push_back(c);
    set_edit_text(clamp_edit_text(t, CONVERSATION_FIELD), CONVERSATION_FIELD);
  }
  set_focus(CONVERSATION_FIELD);
  set_cursor_x(int32_t(f.line.text.size()), CONVERSATION_FIELD);
}

// ---- The window ------------------------------------------------------------------

void build_window() {
  conversation_state& s = state();
  dialog_record& d = assert_in_dialog_handler();
  d.title = text16_in_language(TEXT_CONVERSATION_TITLE);
  int32_t main_w = 0, main_h = 0;
  get_main_client_size(main_w, main_h, true);
  int32_t height = int32_t(setting_u32(window_setting::conversation_window_height));
  if (height < MIN_HEIGHT || height > MAX_HEIGHT) height = conversation_default_height;
  set_dialog_position(0, std::max(0, main_h - height));
  set_dialog_size(conversation_window_width, height);
  set_dialog_close_box(false);
  font_record font{};
  std::strncpy(font.face, LINE_FACE, sizeof font.face - 1);
  font.height = LINE_FONT_HEIGHT;
  set_default_font(font);
  const int32_t inner_w = unscale_length(d.rect.right - d.rect.left - 2 * d.border);
  const int32_t inner_h = unscale_length(d.rect.bottom - d.rect.top - 2 * d.border - d.title_height);
  const int32_t lines_h = inner_h - FIELD_HEIGHT - 6;
  create_window_control(2, 2, inner_w - SCROLL_WIDTH - 6, lines_h - 2, CONVERSATION_LINES);
  create_vscroll(inner_w - SCROLL_WIDTH - 2, 2, SCROLL_WIDTH, lines_h - 2, SCROLL_WIDTH, CONVERSATION_SCROLL);
  create_edit(2, lines_h + 3, inner_w - KIND_WIDTH - 8, FIELD_HEIGHT, int32_t(chat_say_max_units),
              CONVERSATION_FIELD);
  add_button(inner_w - KIND_WIDTH - 2, lines_h + 3, KIND_WIDTH, FIELD_HEIGHT, u"", CONVERSATION_KIND);
  show_say_kind();
  control_record& k = find_control(CONVERSATION_LINES);
  font_record scaled = font;
  scaled.height = scale_length(font.height);
  s.font = select_scaled_font(scaled);
  int32_t baseline = 0;
  s.row_height = font_line_rows(s.font, baseline) + scale_length(ROW_GAP);
  s.visible_rows = std::max(1, k.y_size / s.row_height);
  if (s.layout_width != k.x_size) {
    s.layout_width = k.x_size;
    for (shown_line& l : s.lines) layout_line(l);
    renumber_from(0);
  }
  s.follow = true;
  s.top_row = bottom_top_row();
  s.open = true;
  s.geometry_traced = false;
  forget_fetched_chat_pictures();
  paint_all();
  set_focus(CONVERSATION_FIELD);
}

// The view moved to the scroll bar's position.
void scrolled(int32_t position) {
  conversation_state& s = state();
  s.top_row = rows_begin() + position;
  s.follow = s.top_row >= bottom_top_row();
  paint_all();
}

void right_click(int32_t x, int32_t y) {
  const uint16_t avatar = conversation_speaker_at(x, y);
  if (avatar != CHAT_NO_AVATAR) show_avatar_menu(avatar);
}

// Where the lines are on the screen, once a window life (the window is
// placed by then): tests that drive the window from outside aim with it.
void trace_geometry() {
  conversation_state& s = state();
  control_record* k = lines_control();
  dialog_record* d = current_dialog();
  if (s.geometry_traced || !k || !d || !trace_switched_on) return;
  s.geometry_traced = true;
  trace_printf("info: conversation window: lines at %d,%d size %dx%d, rows of %d\n",
               int(d->rect.left + d->border + k->x), int(d->rect.top + d->border + d->title_height + k->y),
               int(k->x_size), int(k->y_size), int(s.row_height));
}

void posted(int32_t code) {
  if (code == CONVERSATION_TAKE_LINES) {
    trace_geometry();
    take_lines();
  } else if (code == CONVERSATION_REDRAW) {
    paint_all();
  } else if (code >= CONVERSATION_NAME_KNOWN && code < CONVERSATION_NAME_KNOWN + 65536) {
    const uint16_t avatar = uint16_t(code - CONVERSATION_NAME_KNOWN);
    avatar_menu_info_known(avatar);
    if (fill_avatar_names(avatar)) {
      if (state().follow) state().top_row = bottom_top_row();
      paint_all();
    }
  } else if (code >= CONVERSATION_CHAT_KEY + 32 && code <= CONVERSATION_CHAT_KEY + 126) {
    type_into_field(char16_t(code - CONVERSATION_CHAT_KEY));
  }
}

}  // namespace

void conversation_window_procedure(dialog_event* e) {
  switch (e->kind) {
    case DIALOG_EVENT_CREATE:
      build_window();
      break;
    case DIALOG_EVENT_CLOSE:
      state().open = false;
      break;
    case DIALOG_EVENT_POSTED:
      posted(e->payload[1]);
      break;
    case DIALOG_EVENT_BUTTON:
      if (e->control_id == CONVERSATION_KIND) {
        uint32_t& k = state().say_kind;
        k = k == 2 ? 0 : k == 0 ? 3 : 2;
        show_say_kind();
      }
      break;
    case DIALOG_EVENT_FOCUS:
      // Enter in the field moves the focus on to the kind button with 13:
      // the line is said and the focus goes back.
      if (e->control_id == CONVERSATION_KIND && e->payload[0] == 13) {
        say_field();
        set_focus(CONVERSATION_FIELD);
      }
      break;
    case 22:  // the scroll bar moved
      if (e->control_id == CONVERSATION_SCROLL) scrolled(e->payload[3]);
      break;
    case DIALOG_EVENT_WINDOW_RIGHT_RELEASE:
      if (e->control_id == CONVERSATION_LINES && e->payload[3] != int32_t(0x80000000u))
        right_click(e->payload[3], e->payload[4]);
      break;
    default:
      break;
  }
}

std::vector<conversation_line_view> conversation_lines() {
  std::vector<conversation_line_view> out;
  for (const shown_line& l : state().lines)
    out.push_back({l.record.avatar_id, l.name, plain_of(l), l.name_known, l.blocked, l.rows});
  return out;
}

uint16_t conversation_speaker_at(int32_t x, int32_t y) {
  const conversation_state& s = state();
  if (s.lines.empty() || s.row_height <= 0 || x < 0 || y < 0) return CHAT_NO_AVATAR;
  const int64_t r = s.top_row + scale_length(y) / s.row_height;
  if (r < rows_begin() || r >= rows_end()) return CHAT_NO_AVATAR;
  return speaker_of(s.lines[line_at_row(r)].record);
}

uint32_t conversation_say_kind() { return state().say_kind; }
int32_t conversation_top_row() { return int32_t(state().top_row - rows_begin()); }
int32_t conversation_total_rows() { return int32_t(rows_end() - rows_begin()); }
uint64_t conversation_painted_rows() { return state().painted_rows; }

void reset_conversation_window() {
  state() = conversation_state{};
  forget_fetched_chat_pictures();
}

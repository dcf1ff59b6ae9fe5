// The painters of the frame, the title and every control kind, and the
// dialog paint that puts them together.
#include "gui/control_painters.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "gui/editbox.h"
#include "gui/fonts.h"
#include "gui/paint_primitives.h"
#include "gui/ui_scale.h"

namespace {

caret_geometry caret{};

// Narrows the canvas clip to r; false when nothing is left.
bool narrow_clip(canvas& c, const paint_rect& r) {
  c.clip.x_min = std::max(c.clip.x_min, r.left);
  c.clip.y_min = std::max(c.clip.y_min, r.top);
  c.clip.x_max = std::min(c.clip.x_max, r.right - 1);
  c.clip.y_max = std::min(c.clip.y_max, r.bottom - 1);
  return c.clip.x_min <= c.clip.x_max && c.clip.y_min <= c.clip.y_max;
}

// Runs draw with the clip narrowed to r, then puts the clip back.
template <class F>
void clipped(canvas& c, const paint_rect& r, F draw) {
  const canvas_clip saved = c.clip;
  if (narrow_clip(c, r)) draw();
  c.clip = saved;
}

paint_rect rect_of(int32_t x, int32_t y, int32_t w, int32_t h) { return {x, y, x + w, y + h}; }

// One opaque text run: the rectangle filled with bg, the text drawn with
// its top-left cell corner at (tx, ty), both cut to the rectangle.
void text_run(canvas& c, const paint_rect& r, std::u16string_view text, const font_record& font,
              int32_t tx, int32_t ty, int32_t fg, int32_t bg) {
  clipped(c, r, [&] {
    draw_canvas_text_run(c, text, font.face, font.height, tx, ty + font.height - 1,
                         slot_pixel(fg) & 0xFFFFFF, font.style, slot_pixel(bg));
  });
}

// The pixels of the ellipse inscribed in [l, r) x [t, b): visit(px, py,
// edge, lower_right) for each, edge when a neighbour lies outside, and
// lower_right for the half below the diagonal from bottom-left to top-right.
template <class F>
void ellipse_pixels(int32_t l, int32_t t, int32_t r, int32_t b, F visit) {
  if (r <= l || b <= t) return;
  const double cx = (l + r) / 2.0, cy = (t + b) / 2.0, rx = (r - l) / 2.0, ry = (b - t) / 2.0;
  auto inside = [&](int32_t px, int32_t py) {
    if (px < l || px >= r || py < t || py >= b) return false;
    double u = (px + 0.5 - cx) / rx, v = (py + 0.5 - cy) / ry;
    return u * u + v * v <= 1.0;
  };
  for (int32_t py = t; py < b; py++)
    for (int32_t px = l; px < r; px++) {
      if (!inside(px, py)) continue;
      bool edge = !inside(px - 1, py) || !inside(px + 1, py) || !inside(px, py - 1) ||
                  !inside(px, py + 1);
      bool lower_right = (px + 0.5 - cx) / rx + (py + 0.5 - cy) / ry > 0;
      visit(px, py, edge, lower_right);
    }
}

void put_pixel(canvas& c, int32_t x, int32_t y, int32_t color) {
  fill_rect_color(c, x, y, 1, 1, color);
}

// An arrow box: raised, its inside in slot 2, the arrow on the inner rectangle.
void paint_arrow_box(canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, bool vertical,
                     int32_t d, const int32_t colors[6]) {
  const int32_t n = ui_scale();
  draw_bevel(c, x, y, w, h, BEVEL_RAISED, colors);
  fill_rect_color(c, x + 2 * n, y + 2 * n, w - 4 * n, h - 4 * n, colors[2]);
  if (vertical)
    draw_arrow_vertical(c, x + 2 * n, y + 2 * n, w - 4 * n, h - 4 * n, d, colors);
  else
    draw_arrow_horizontal(c, x + 2 * n, y + 2 * n, w - 4 * n, h - 4 * n, d, colors);
}

// A stretch of a scroll bar as x, y, width, height.
struct bar_part {
  int32_t x, y, w, h;
};

// A scroll bar of thickness t and length l at (x, y).
void paint_scroll_bar(canvas& c, int32_t x, int32_t y, int32_t t, int32_t l, bool vertical,
                      int32_t a, int32_t position, int32_t total, int32_t page,
                      const int32_t colors[6]) {
  const int32_t n = ui_scale();
  if (t < 4 * n) return;
  // A stretch of the bar from along for extent pixels, as (x, y, w, h).
  auto part = [&](int32_t along, int32_t extent) {
    return vertical ? bar_part{x, y + along, t, extent} : bar_part{x + along, y, extent, t};
  };
  bar_part first = part(0, a), second = part(l - a, a);
  paint_arrow_box(c, first.x, first.y, first.w, first.h, vertical, -1, colors);
  paint_arrow_box(c, second.x, second.y, second.w, second.h, vertical, 1, colors);
  int32_t thumb = 0, offset = 0;
  scroll_thumb_geometry(l, a, position, total, page, thumb, offset);
  bar_part th = part(a + offset, thumb);
  draw_bevel(c, th.x, th.y, th.w, th.h, BEVEL_RAISED, colors);
  fill_rect_color(c, th.x + 2 * n, th.y + 2 * n, th.w - 4 * n, th.h - 4 * n,
                  colors[2]);
  bar_part before = part(a, offset), after = part(a + offset + thumb, l - 2 * a - offset - thumb);
  fill_rect_color(c, before.x, before.y, before.w, before.h, colors[4]);
  fill_rect_color(c, after.x, after.y, after.w, after.h, colors[4]);
}

// An edit line of width w: the shown text (stars for a password), the
// sunken frame, and the caret when focused.
void paint_edit_line(canvas& c, const control_record& e, const font_record& font, int32_t x,
                     int32_t y, int32_t w, bool focused) {
  const int32_t n = ui_scale(), ys = e.y_size, cy = font.height;
  std::u16string shown = e.line.text;
  if (e.password)
    for (char16_t& ch : shown)
      if (ch != u' ') ch = u'*';
  const int32_t length = static_cast<int32_t>(shown.size());
  const int32_t s = std::clamp(e.first_visible, 0, length);
  int32_t tx = x + 3;
  // The runs stop where the bevel starts: it paints over whatever is under it.
  const bevel_inner inner = bevel_inside(x, y, w, ys, BEVEL_SUNKEN);
  const int32_t ty = y + ys / 2 - cy / 2, top = std::max(y + 2, inner.top),
                bottom = std::min(y + ys - 2, inner.bottom), right = std::min(x + w - 2, inner.right);
  const std::u16string_view view(shown);
  const int32_t a = e.line.selection_from, b = e.line.selection_to;
  if (a < 0 && b < 0) {
    text_run(c, {std::max(x + 2, inner.left), top, right, bottom}, view.substr(s), font, tx, ty,
             font.color, e.colors[3]);
  } else {
    int32_t from = std::max(a < 0 ? 0 : a, s), to = std::min(b < 0 ? length : b, length);
    if (from >= to) from = to = s;
    // Runs left to right, each clipped to where the next one starts; a
    // selected run is inverted (field colour on the text colour).
    int32_t left = std::max(x + 2, inner.left);
    auto run = [&](int32_t i0, int32_t i1, bool selected, bool last) {
      const std::u16string_view part = view.substr(i0, i1 - i0);
      const int32_t width = font_text_width(font, part);
      const int32_t end = last ? right : std::min(tx + width, right);
      text_run(c, {left, top, end, bottom}, part, font, tx, ty,
               selected ? e.colors[3] : font.color, selected ? font.color : e.colors[3]);
      tx += width;
      left = tx;
    };
    if (from > s) run(s, from, false, false);
    if (to > from && left < right) run(from, to, true, false);
    if (left < right) run(to, length, false, true);
  }
  draw_bevel(c, x, y, w, ys, BEVEL_SUNKEN, e.colors);
  if (focused) {
    // A cursor beyond the end of the text stands after spaces.
    const int32_t cursor = std::max(e.line.cursor, 0);
    if (cursor > length) shown.resize(static_cast<size_t>(cursor), u' ');
    const int32_t before =
        cursor > s ? font_text_width(font, std::u16string_view(shown).substr(s, cursor - s)) : 0;
    set_caret_geometry(x + 2 * n + before, ty, cy);
  }
}

// One row of an editbox on its cell grid from its first visible column:
// cells past the end of the line are spaces, selected cells inverted.
void paint_editbox_line(canvas& c, const control_record& k, const font_record& font, int32_t x,
                        int32_t y, int32_t row, int32_t lh, int32_t cw) {
  const editbox_state& s = *k.editbox;
  const editbox_model& m = s.model;
  const int32_t n = s.first_line + row, top = y + row * lh;
  const std::u16string_view text =
      n <= m.line_count ? editbox_line_text(m, n) : std::u16string_view{};
  editbox_position from = m.selection_from, to = m.selection_to;
  if (!position_not_after(from, to)) std::swap(from, to);
  const bool shown = s.selecting && compare_positions(from, to) < 0;
  const int32_t columns = k.x_size / cw + 1;
  for (int32_t i = 0; i < columns; i++) {
    const int32_t column = s.first_column + i;
    const char16_t ch =
        column < static_cast<int32_t>(text.size()) ? text[static_cast<size_t>(column)] : u' ';
    const editbox_position p{n, column};
    const bool selected = shown && position_not_after(from, p) && compare_positions(p, to) < 0;
    const int32_t fg = selected ? k.colors[3] : font.color, bg = selected ? font.color : k.colors[3];
    const paint_rect cell = rect_of(x + i * cw, top, cw, lh);
    if (ch == u' ')
      fill_rect_color(c, cell.left, cell.top, cw, lh, bg);
    else
      text_run(c, cell, std::u16string_view(&ch, 1), font, cell.left, top, fg, bg);
  }
}

// The editbox's changed lines: all visible ones when its all-lines flag is
// set (or it moved, or the picture or font changed size), else the cursor's line
// when that flag is set; the other lines keep their pixels. A flag is
// cleared only when the whole editbox lay inside the paint, so a partial
// paint never leaves lines behind.
void paint_editbox(canvas& c, const control_record& k, const font_record& font, int32_t x,
                   int32_t y, bool focused) {
  if (!k.editbox) return;
  editbox_state& s = *k.editbox;
  editbox_model& m = s.model;
  const int32_t lh = std::max(k.font.height, 1), cw = editbox_cell_width(k);
  const int32_t rows = k.y_size / lh + 1;
  const bool whole = c.clip.x_min <= x && c.clip.y_min <= y && c.clip.x_max >= x + k.x_size - 1 &&
                     c.clip.y_max >= y + k.y_size - 1;
  const bool moved = s.painted_x != x || s.painted_y != y || s.painted_width != k.x_size ||
                     s.painted_height != k.y_size || s.painted_canvas_width != c.width ||
                     s.painted_canvas_height != c.height || s.painted_font_height != k.font.height;
  if (m.repaint_all || moved) {
    for (int32_t row = 0; row < rows; row++) paint_editbox_line(c, k, font, x, y, row, lh, cw);
    if (whole) {
      m.repaint_all = m.repaint_cursor_line = 0;
      s.painted_x = x;
      s.painted_y = y;
      s.painted_width = k.x_size;
      s.painted_height = k.y_size;
      s.painted_canvas_width = c.width;
      s.painted_canvas_height = c.height;
      s.painted_font_height = k.font.height;
    }
  } else if (m.repaint_cursor_line) {
    const int32_t row = m.cursor_line - s.first_line;
    if (row >= 0 && row < rows) paint_editbox_line(c, k, font, x, y, row, lh, cw);
    if (whole) m.repaint_cursor_line = 0;
  }
  if (focused)
    set_caret_geometry(x + (m.cursor_column - s.first_column) * cw,
                       y + (m.cursor_line - s.first_line) * lh, lh);
}

// The label right of a check or radio box, and its focus dots.
void paint_box_label(canvas& c, const control_record& k, const font_record& font, int32_t x,
                     int32_t y, bool focused, int32_t dots_extra) {
  const int32_t n = ui_scale(), box = k.box_size, ys = k.y_size;
  const paint_rect label{x + box, y, x + k.x_size, y + ys};
  text_run(c, label, k.text, font, x + box + 4 * n, y + ys / 2 - font.height / 2, font.color,
           k.colors[2]);
  if (focused)
    draw_focus_dots(c, label.left - 1, label.top - 1, label.right - label.left + dots_extra,
                    label.bottom - label.top + dots_extra, k.colors);
}

void paint_checkbox(canvas& c, const control_record& k, const font_record& font, int32_t x,
                    int32_t y, bool focused) {
  const int32_t n = ui_scale(), box = k.box_size, ys = k.y_size;
  draw_bevel(c, x, y, box, ys, BEVEL_SUNKEN, k.colors);
  fill_rect_color(c, x + 2 * n, y + 2 * n, box - 4 * n, ys - 4 * n, k.colors[2]);
  if (k.checked) {
    const uint32_t pen = slot_pixel(k.colors[0]);
    // ys / 4 polylines, each a row below the one before; a polyline leaves
    // out its last point.
    const int32_t x1 = x + 3 * n, y1 = y + ys / 2 - ys / 8;
    const int32_t x2 = x + 2 * box / 5, y2 = y + ys - 2 * n - ys / 4 + n;
    const int32_t x3 = x + box - 2 * n, y3 = y + 2 * n;
    draw_canvas_line_stack(c, x1, y1, x2, y2, pen, ys / 4, false);
    draw_canvas_line_stack(c, x2, y2, x3, y3, pen, ys / 4, false);
  }
  paint_box_label(c, k, font, x, y, focused, 2);
}

void paint_radiobutton(canvas& c, const control_record& k, const font_record& font, int32_t x,
                       int32_t y, bool focused) {
  const int32_t n = ui_scale(), box = k.box_size, ys = k.y_size;
  fill_rect_color(c, x, y, box, ys, k.colors[2]);
  // The circle in the field colour, its lower right arc light, its upper left arc shadow.
  ellipse_pixels(x + 5 * n, y + 7 * n, x + box - 7 * n, y + ys - 5 * n,
                 [&](int32_t px, int32_t py, bool edge, bool lower_right) {
                   put_pixel(c, px, py,
                             !edge ? k.colors[3] : lower_right ? k.colors[4] : k.colors[1]);
                 });
  if (k.checked)
    ellipse_pixels(x + 7 * n, y + 9 * n, x + box - 9 * n, y + ys - 7 * n,
                   [&](int32_t px, int32_t py, bool, bool) { put_pixel(c, px, py, k.colors[0]); });
  paint_box_label(c, k, font, x, y, focused, 2 * n);
}

void paint_button(canvas& c, const control_record& b, const font_record& font, int32_t x,
                  int32_t y, bool focused) {
  const int32_t p = b.pressed ? 1 : 0, xs = b.x_size, ys = b.y_size;
  const int32_t cx = font_text_width(font, b.text), cy = font.height;
  const bevel_kind bevel = b.pressed ? BEVEL_BUTTON_DOWN : BEVEL_BUTTON_UP;
  // The label stops where the bevel starts: it paints over whatever is under it.
  const bevel_inner inner = bevel_inside(x, y, xs, ys, bevel);
  text_run(c,
           {std::max(x + 1 + p, inner.left), std::max(y + 1 + p, inner.top),
            std::min(x + xs - 2 + p, inner.right), std::min(y + ys - 2 + p, inner.bottom)},
           b.text, font, x + xs / 2 - cx / 2 + p, y + ys / 2 - cy / 2 + p, font.color, b.colors[2]);
  draw_bevel(c, x, y, xs, ys, bevel, b.colors);
  if (focused) draw_focus_dots(c, x + p, y + p, xs - 2, ys - 2, b.colors);
}

// What a list line shows for an item: in a tree its indentation and expander.
std::u16string list_line_text(const control_record& l, int32_t item) {
  const list_item& it = l.list.items[static_cast<size_t>(item - 1)];
  if (l.kind != CONTROL_TREE) return it.text;
  std::u16string line(3 * static_cast<size_t>(it.level & 31), u' ');
  const bool expanded = item < static_cast<int32_t>(l.list.items.size()) &&
                        l.list.items[static_cast<size_t>(item)].level > it.level;
  line += expanded ? u"[-]" : it.has_children ? u"[+]" : u"   ";
  line += u' ';
  line += it.text;
  return line;
}

// The lines of a list at (x, yl, xs, hl) that meet paint, its frame and its scroll bar.
void paint_list(canvas& c, const control_record& l, const font_record& font, int32_t x,
                int32_t yl, int32_t xs, int32_t hl, bool combo_list, bool focused,
                const paint_rect& paint) {
  const int32_t n = ui_scale();
  const list_state& s = l.list;
  const int32_t lh = s.line_height, lines = s.visible_lines, top = s.top;
  const int32_t count = static_cast<int32_t>(s.items.size());
  const int32_t sb = combo_list && count <= lines ? 0 : s.arrow_box_width;
  if (lh > 0) {
    const int32_t first =
        yl + 2 * n >= paint.top ? 0 : std::min((paint.top - yl - 2 * n) / lh, lines - 1);
    const int32_t last = yl + hl - 2 * n <= paint.bottom
                             ? lines
                             : std::max((paint.bottom - yl - 2 * n) / lh + 1, 0);
    for (int32_t i = 0;; i++) {
      const int32_t h = std::min(lh, hl - 4 * n - i * lh);
      if (h <= 0) break;
      if (i < first || i > last) continue;
      const int32_t item = top + i;
      const paint_rect r = rect_of(x + 2 * n, yl + 2 * n + i * lh, xs - 4 * n - sb, h);
      std::u16string text;
      bool selected = false, mark = false;
      if (item >= 1 && item <= count) {
        text = list_line_text(l, item);
        selected = s.multiselection ? s.items[static_cast<size_t>(item - 1)].selected != 0
                                    : item == s.selected;
        mark = focused && item == s.current && s.show_cursor;
      }
      if (selected)
        text_run(c, r, text, font, r.left, r.top, l.colors[3], font.color);
      else
        text_run(c, r, text, font, r.left, r.top, font.color, l.colors[3]);
      if (mark)
        draw_focus_dots(c, r.left - 2 * n, r.top - 2 * n, r.right - r.left + 3 * n,
                        r.bottom - r.top + 3 * n, l.colors);
    }
  }
  draw_bevel(c, x, yl, xs, hl, BEVEL_SUNKEN, l.colors);
  if (sb != 0)
    paint_scroll_bar(c, x + xs - 2 * n - sb, yl + 2 * n, sb, hl - 4 * n, true,
                     s.arrow_box_height, top, count, lines, l.colors);
}

// The open combo's list rectangle in client coordinates, nullptr when none is open.
const control_record* open_combo(const dialog_record& d, paint_rect& r) {
  for (const auto& k : d.controls)
    if (k->kind == CONTROL_COMBO && k->open && !k->disabled) {
      r = rect_of(d.border + k->x, d.border + d.title_height + k->drop_top, k->x_size,
                  k->drop_height);
      return k.get();
    }
  return nullptr;
}

// What no covered rectangle holds inside paint, band by band: between two
// consecutive top or bottom edges the same rectangles cross every row. The
// body never shares a pixel with what is covered, so it can be filled in
// any order: fill_to fills the bands above a row, and the dialog paint
// calls it before each control so the body's pixels beside a control go
// into the picture's cache lines while the control's own are written.
class body_fill {
 public:
  body_fill(std::vector<paint_rect>& covered, const paint_rect& paint, uint32_t body)
      : left_(paint.left), right_(paint.right), body_(body) {
    std::vector<int32_t> edges{paint.top, paint.bottom};
    for (const paint_rect& r : covered) {
      edges.push_back(r.top);
      edges.push_back(r.bottom);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::sort(covered.begin(), covered.end(),
              [](const paint_rect& a, const paint_rect& b) { return a.left < b.left; });
    for (size_t e = 0; e + 1 < edges.size(); e++) {
      const int32_t y0 = edges[e], y1 = edges[e + 1];
      const size_t first = gaps_.size();
      int32_t x = left_;
      for (const paint_rect& r : covered) {
        if (r.top > y0 || r.bottom < y1) continue;
        if (r.left > x) gaps_.emplace_back(x, r.left);
        x = std::max(x, r.right);
      }
      if (x < right_) gaps_.emplace_back(x, right_);
      if (gaps_.size() > first) bands_.push_back({y0, y1, first, gaps_.size()});
    }
  }

  // Fills every band starting above y not filled yet.
  void fill_to(canvas& c, int32_t y) {
    // Read once: the compiler must assume a pixel store could change them.
    uint32_t* const pixels = c.pixels.data();
    const size_t stride = static_cast<size_t>(c.width);
    const uint32_t body = body_;
    for (; next_ < bands_.size() && bands_[next_].y0 < y; next_++) {
      const band b = bands_[next_];
      for (int32_t row = b.y0; row < b.y1; row++) {
        uint32_t* out = pixels + static_cast<size_t>(row) * stride;
        for (size_t g = b.first; g < b.last; g++)
          fill_canvas_pixels(out + gaps_[g].first,
                             static_cast<size_t>(gaps_[g].second - gaps_[g].first), body);
      }
    }
  }

 private:
  struct band {
    int32_t y0, y1;
    size_t first, last;  // its gaps
  };
  int32_t left_, right_;
  uint32_t body_;
  std::vector<std::pair<int32_t, int32_t>> gaps_;
  std::vector<band> bands_;
  size_t next_ = 0;
};

}  // namespace

void set_caret_geometry(int32_t x, int32_t y, int32_t height) { caret = {x, y, height}; }

caret_geometry get_caret_geometry() { return caret; }

void scroll_thumb_geometry(int32_t length, int32_t arrow_box, int32_t position, int32_t total,
                           int32_t page, int32_t& thumb, int32_t& offset) {
  const int32_t n = ui_scale();
  const int64_t track = static_cast<int64_t>(length) - 2 * static_cast<int64_t>(arrow_box);
  int64_t t = total > 0 ? track * page / total : track;
  t = std::min<int64_t>(std::max<int64_t>(t, 4 * n), track);
  const int64_t free = std::max<int64_t>(track - t, 0);
  const int64_t range = static_cast<int64_t>(total) - page;
  int64_t o = range > 0 ? free * (static_cast<int64_t>(position) - 1) / range : 0;
  thumb = static_cast<int32_t>(t);
  offset = static_cast<int32_t>(std::clamp<int64_t>(o, 0, free));
}

void paint_frame_and_title(canvas& c, const dialog_record& d, int32_t x0, int32_t y0,
                           int32_t width, int32_t height) {
  const int32_t b = d.border, th = d.title_height;
  if (th > 0) {
    const font_record font = select_scaled_font(d.title_font);
    const paint_rect t{x0 + b, y0 + b, x0 + width - b, y0 + b + th};
    paint_rect text = t;
    if (d.close_box) text.right -= th;
    const std::u16string_view title = std::u16string_view(d.title).substr(0, 119);
    const int32_t cy = font.height, ty = text.top + (text.bottom - text.top) / 2 - cy / 2;
    text_run(c, text, title, font, text.left + 1, ty, d.title_font.color, d.frame_colors[2]);
    if (d.close_box) {
      const paint_rect q{t.right - th, t.top, t.right, t.bottom};
      text_run(c, q, u"X", font, q.left + (q.right - q.left) / 2 - font_x_width(font) / 2, ty,
               d.title_font.color, d.frame_colors[2]);
    }
  }
  if (b < 1) return;
  // The frame shows only in the four border strips.
  const paint_rect strips[4] = {{x0, y0, x0 + width, y0 + b},
                                {x0, y0, x0 + b, y0 + height},
                                {x0 + width - b, y0, x0 + width, y0 + height},
                                {x0, y0 + height - b, x0 + width, y0 + height}};
  for (const paint_rect& s : strips)
    clipped(c, s, [&] {
      draw_bevel(c, x0, y0, width, height, b >= 2 ? BEVEL_RAISED : BEVEL_FLAT, d.frame_colors);
    });
}

void paint_control(canvas& c, const dialog_record& d, const control_record& k, int32_t x,
                   int32_t y, bool focused) {
  const font_record font = select_scaled_font(k.font);
  const int32_t xs = k.x_size, ys = k.y_size;
  clipped(c, rect_of(x, y, xs, ys), [&] {
    switch (k.kind) {
      case CONTROL_TEXT:
        text_run(c, rect_of(x, y, xs, ys), k.text, font, x, y, font.color, k.colors[2]);
        break;
      case CONTROL_EDIT:
        paint_edit_line(c, k, font, x, y, xs, focused);
        break;
      case CONTROL_CHECKBOX:
        paint_checkbox(c, k, font, x, y, focused);
        break;
      case CONTROL_RADIOBUTTON:
        paint_radiobutton(c, k, font, x, y, focused);
        break;
      case CONTROL_BUTTON:
        paint_button(c, k, font, x, y, focused);
        break;
      case CONTROL_WINDOW:
        // Without its picture the area keeps what it had.
        if (k.back_buffer.size() == static_cast<size_t>(xs) * ys)
          draw_canvas_image(c, x, y, k.back_buffer, xs, ys, 0, 0, xs, ys, false);
        break;
      case CONTROL_LISTBOX:
      case CONTROL_TREE: {
        paint_rect all{c.clip.x_min, c.clip.y_min, c.clip.x_max + 1, c.clip.y_max + 1};
        paint_list(c, k, font, x, y, xs, ys, false, focused, all);
        break;
      }
      case CONTROL_SCROLL:
        if (k.scroll.vertical)
          paint_scroll_bar(c, x, y, xs, ys, true, k.scroll.arrow_box, k.scroll.position,
                           k.scroll.total, k.scroll.page, k.colors);
        else
          paint_scroll_bar(c, x, y, ys, xs, false, k.scroll.arrow_box, k.scroll.position,
                           k.scroll.total, k.scroll.page, k.colors);
        break;
      case CONTROL_COMBO: {
        const int32_t n = ui_scale(), aw = k.list.arrow_box_width;
        paint_edit_line(c, k, font, x, y, xs - aw, focused);
        paint_arrow_box(c, x + xs - aw - n, y, aw + n, ys, true, k.drop_top < k.y ? -1 : 1,
                        k.colors);
        break;
      }
      case CONTROL_EDITBOX:
        paint_editbox(c, k, font, x, y, focused);
        break;
      default:
        break;
    }
  });
  (void)d;
}

void paint_open_combo_list(canvas& c, const dialog_record& d, const paint_rect& paint) {
  paint_rect r{};
  const control_record* k = open_combo(d, r);
  if (k == nullptr) return;
  const font_record font = select_scaled_font(k->font);
  clipped(c, r, [&] {
    paint_list(c, *k, font, r.left, r.top, r.right - r.left, r.bottom - r.top, true, false,
               paint);
  });
}

void paint_dialog(canvas& c, const dialog_record& d, const paint_rect& area) {
  const canvas_clip saved = c.clip;
  if (!narrow_clip(c, area)) {
    c.clip = saved;
    return;
  }
  const canvas_clip paint_clip = c.clip;
  const paint_rect paint{paint_clip.x_min, paint_clip.y_min, paint_clip.x_max + 1,
                         paint_clip.y_max + 1};
  // What frame, title, list or control covered, cut to the paint
  // rectangle; the body colour fills the rest.
  std::vector<paint_rect> covered;
  covered.reserve(d.controls.size() + 6);
  auto cover = [&](const paint_rect& r) {
    const paint_rect k{std::max(r.left, paint.left), std::max(r.top, paint.top),
                       std::min(r.right, paint.right), std::min(r.bottom, paint.bottom)};
    if (k.left < k.right && k.top < k.bottom) covered.push_back(k);
  };
  auto meets = [&](const paint_rect& r) {
    return r.left < paint.right && r.right > paint.left && r.top < paint.bottom &&
           r.bottom > paint.top && r.left < r.right && r.top < r.bottom;
  };
  // Controls never overlap each other, and what is drawn later (the open
  // list, then title and frame) wins where they meet, as if each had been
  // drawn first with what came before it cut away.
  const int32_t ox = d.border, oy = d.border + d.title_height;
  auto control_rect = [&](const control_record& k) {
    return rect_of(ox + k.x, oy + k.y, k.x_size, k.y_size);
  };
  for (const auto& k : d.controls)
    if (!k->disabled && meets(control_rect(*k))) cover(control_rect(*k));
  paint_rect list{};
  const bool list_open = open_combo(d, list) != nullptr;
  if (list_open) cover(list);
  const int32_t width = d.rect.right - d.rect.left, height = d.rect.bottom - d.rect.top;
  const int32_t b = d.border;
  if (d.title_height > 0) cover({b, b, width - b, b + d.title_height});
  if (b > 0) {
    cover({0, 0, width, b});
    cover({0, 0, b, height});
    cover({width - b, 0, width, height});
    cover({0, height - b, width, height});
  }
  body_fill body(covered, paint, slot_pixel(d.body_color));
  for (const auto& k : d.controls) {
    if (k->disabled) continue;
    const paint_rect r = control_rect(*k);
    if (!meets(r)) continue;
    body.fill_to(c, r.bottom);
    const bool focused = k.get() == d.focused_control && d.has_focus;
    paint_control(c, d, *k, r.left, r.top, focused);
  }
  if (list_open) paint_open_combo_list(c, d, paint);
  paint_frame_and_title(c, d, 0, 0, width, height);
  body.fill_to(c, paint.bottom);
  c.clip = saved;
}

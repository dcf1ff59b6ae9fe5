// Control painting pinned by pixels at UI scale 1 and 2: each painter's
// own marks (stars, check mark, radio arcs, pressed offset, tree lines,
// thumbs, titles, disabled controls), and a dialog of every kind painted whole.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gui/control_painters.h"
#include "gui/controls.h"
#include "gui/fonts.h"
#include "gui/paint_primitives.h"
#include "gui_test_support.h"

namespace {

using ControlPainters = GuiTest;

const int32_t COLORS[6] = {0x000000, 0x808080, 0xC0C0C0, 0x40FF40, 0xE0E0E0, 0xFFFFFF};
const item_attributes none{};

struct painted {
  std::vector<uint32_t> pixels;
  int32_t width = 0, height = 0;
  uint32_t at(int32_t x, int32_t y) const {
    return pixels[static_cast<size_t>(y) * width + x];
  }
  // The pixels of (x, y, w, h).
  std::vector<uint32_t> region(int32_t x, int32_t y, int32_t w, int32_t h) const {
    std::vector<uint32_t> out;
    for (int32_t j = y; j < y + h; j++)
      for (int32_t i = x; i < x + w; i++) out.push_back(at(i, j));
    return out;
  }
};

painted paint_current() {
  dialog_record& d = *current_dialog();
  painted p;
  p.width = d.rect.right - d.rect.left;
  p.height = d.rect.bottom - d.rect.top;
  p.pixels.assign(static_cast<size_t>(p.width) * p.height, 0x12345678);
  canvas c;
  init_canvas(c, p.pixels, p.width, p.height);
  paint_dialog(c, d, {0, 0, p.width, p.height});
  return p;
}

// Client coordinates of a control's corner.
int32_t cx(const control_record& k) { return current_dialog()->border + k.x; }
int32_t cy(const control_record& k) {
  return current_dialog()->border + current_dialog()->title_height + k.y;
}

// A 300 x 200 dialog built at the scale; check runs in a posted event.
void with_dialog(int32_t scale, const std::function<void()>& build,
                 const std::function<void()>& check) {
  set_ui_scale(scale);
  run_in_open_dialog(51, [build] {
    set_dialog_size(300, 200);
    set_dialog_control_colors(COLORS);
    build();
  }, check);
}

struct painter_case {
  const char* name;
  std::function<void()> build;
  std::function<void(int32_t n)> check;
};

const painter_case CASES[] = {
    {"password stars and the caret after them",
     [] {
       create_edit(10, 10, 100, 20, 20, 1);
       create_edit(10, 40, 100, 20, 20, 2);
     },
     [](int32_t n) {
       set_edit_text(u"a b", 1);
       set_edit_text(u"* *", 2);
       control_record& e = find_control(1);
       e.password = 1;
       e.line.cursor = 3;
       current_dialog()->focused_control = &e;
       current_dialog()->has_focus = 1;
       painted p = paint_current();
       const control_record& s = find_control(2);
       EXPECT_EQ(p.region(cx(e), cy(e), e.x_size, e.y_size),
                 p.region(cx(s), cy(s), s.x_size, s.y_size));
       EXPECT_NE(p.region(cx(e) + 3, cy(e) + 2, 20 * n, e.y_size - 4),
                 std::vector<uint32_t>(static_cast<size_t>(20 * n) * (e.y_size - 4),
                                       slot_pixel(COLORS[3])));
       caret_geometry g = get_caret_geometry();
       EXPECT_EQ(g.x, cx(e) + 2 * n + font_text_width(select_scaled_font(e.font), u"* *"));
       EXPECT_EQ(g.height, select_scaled_font(e.font).height);
     }},
    {"selection runs inverted between the two ends, clipped to the field",
     [] {
       create_edit(10, 10, 150, 20, 20, 1);
       create_edit(10, 40, 150, 20, 20, 2);
     },
     [](int32_t n) {
       set_edit_text(u"abcdef", 1);
       set_edit_text(u"abcdef", 2);
       control_record& e = find_control(1);
       const font_record f = select_scaled_font(e.font);
       const uint32_t field = slot_pixel(COLORS[3]), ink = slot_pixel(e.font.color);
       const int32_t x0 = cx(e) + 3, row = cy(e) + 2 * n;  // inside the bevel, above the glyphs
       const int32_t from = x0 + font_text_width(f, u"ab"), to = x0 + font_text_width(f, u"abcd");
       struct ends {
         int32_t a, b, sel_left, sel_right;  // the inverted span, pixels
       };
       const ends rows[] = {{2, 4, from, to},
                            {2, -1, from, x0 + font_text_width(f, u"abcdef")},
                            {-1, 4, cx(e) + 2, to},
                            {4, 2, 0, 0},   // from >= to: nothing selected
                            {3, 3, 0, 0}};
       for (const ends& r : rows) {
         e.line.selection_from = r.a;
         e.line.selection_to = r.b;
         painted p = paint_current();
         for (int32_t px = cx(e) + 2 * n; px < cx(e) + e.x_size - 2 * n; px++) {
           const bool inside = px >= r.sel_left && px < r.sel_right;
           ASSERT_EQ(p.at(px, row), inside ? ink : field) << r.a << " " << r.b << " x " << px;
         }
       }
       // No selection at all paints like an untouched field.
       e.line.selection_from = e.line.selection_to = -1;
       painted p = paint_current();
       const control_record& o = find_control(2);
       EXPECT_EQ(p.region(cx(e), cy(e), e.x_size, e.y_size), p.region(cx(o), cy(o), o.x_size, o.y_size));
     }},
    {"check mark in slot 0 only when checked",
     [] {
       create_checkbox(10, 10, 100, 20, 20, u"on", 1);
       create_checkbox(10, 40, 100, 20, 20, u"off", 2);
     },
     [](int32_t n) {
       set_checked(true, 1);
       painted p = paint_current();
       const control_record &a = find_control(1), &b = find_control(2);
       const int32_t ys = a.y_size, box = a.box_size;
       // The middle point of the mark, its first row.
       const int32_t mx = 2 * box / 5, my = ys - 2 * n - ys / 4 + n;
       EXPECT_EQ(p.at(cx(a) + mx, cy(a) + my), slot_pixel(COLORS[0]));
       EXPECT_EQ(p.at(cx(b) + mx, cy(b) + my), slot_pixel(COLORS[2]));
       // The sunken box: dark inner shadow at (1, 1).
       EXPECT_EQ(p.at(cx(b) + n, cy(b) + n), slot_pixel(COLORS[0]));
     }},
    {"radio circle: field fill, light lower right arc, shadow upper left, dark dot",
     [] {
       create_radiobutton(10, 10, 100, 24, 24, u"on", 1);
       create_radiobutton(10, 40, 100, 24, 24, u"off", 2);
     },
     [](int32_t n) {
       find_control(1).checked = 1;
       painted p = paint_current();
       const control_record &a = find_control(1), &b = find_control(2);
       // Circle (5n, 7n) .. (box - 7n, ys - 5n): 12n square at box 24n.
       const int32_t mid_x = 5 * n + 6 * n, mid_y = 7 * n + 6 * n;
       EXPECT_EQ(p.at(cx(b) + mid_x, cy(b) + mid_y), slot_pixel(COLORS[3]));
       EXPECT_EQ(p.at(cx(a) + mid_x, cy(a) + mid_y), slot_pixel(COLORS[0]));
       EXPECT_EQ(p.at(cx(b) + mid_x, cy(b) + 7 * n), slot_pixel(COLORS[1]));
       EXPECT_EQ(p.at(cx(b) + mid_x, cy(b) + 19 * n - 1), slot_pixel(COLORS[4]));
       EXPECT_EQ(p.at(cx(b) + 5 * n, cy(b) + mid_y), slot_pixel(COLORS[1]));
       EXPECT_EQ(p.at(cx(b) + 17 * n - 1, cy(b) + mid_y), slot_pixel(COLORS[4]));
       EXPECT_EQ(p.at(cx(b) + 2 * n, cy(b) + 2 * n), slot_pixel(COLORS[2]));
     }},
    {"a pressed button's label moves one pixel down and right",
     [] {
       create_button(10, 10, 80, 24, "Go", 1);
       create_button(10, 40, 80, 24, "Go", 2);
     },
     [](int32_t n) {
       find_control(1).pressed = 1;
       painted p = paint_current();
       const control_record &a = find_control(1), &b = find_control(2);
       // Inside both bevels, which are 2n wide.
       const int32_t k = 2 * n + 1, w = a.x_size - 2 * k - 2, h = a.y_size - 2 * k - 2;
       EXPECT_EQ(p.region(cx(a) + k + 1, cy(a) + k + 1, w, h), p.region(cx(b) + k, cy(b) + k, w, h));
       EXPECT_NE(p.region(cx(b) + k, cy(b) + k, w, h),
                 std::vector<uint32_t>(static_cast<size_t>(w) * h, slot_pixel(COLORS[2])));
       // Up: highlight top left, dark bottom right; down: the other way.
       EXPECT_EQ(p.at(cx(b), cy(b)), slot_pixel(COLORS[5]));
       EXPECT_EQ(p.at(cx(a), cy(a)), slot_pixel(COLORS[0]));
       EXPECT_EQ(p.at(cx(a), cy(a) + a.y_size - 1), slot_pixel(COLORS[5]));
     }},
    {"tree lines: indentation, [+], [-] and three spaces",
     [] {
       create_tree(10, 10, 140, 80, 12, 12, 40, 1);
       create_listbox(150, 10, 140, 80, 12, 12, 40, 2);
     },
     [](int32_t) {
       item_attributes a{};
       a.level = 2;
       a.has_children = 1;
       insert_item(0, u"closed", a, 1);
       insert_item(0, u"open", a, 1);
       a.level = 3;
       a.has_children = 0;
       insert_item(0, u"leaf", a, 1);
       a.level = 2;
       insert_item(0, u"bare", a, 1);
       for (const char16_t* t :
            {u"      [+] closed", u"      [-] open", u"             leaf", u"          bare"})
         insert_item(0, t, none, 2);
       painted p = paint_current();
       const control_record &t = find_control(1), &l = find_control(2);
       const int32_t n = ui_scale(), lh = t.list.line_height;
       const int32_t w = t.x_size - 4 * n - t.list.arrow_box_width;
       auto line = [&](const control_record& k, int32_t i) {
         return p.region(cx(k) + 2 * n, cy(k) + 2 * n + i * lh, w, lh);
       };
       EXPECT_EQ(get_item_count(1), 4);
       for (int32_t i = 0; i < 4; i++) EXPECT_EQ(line(t, i), line(l, i)) << i;
       EXPECT_NE(line(t, 0), line(t, 1));
     }},
    {"a thumb never shorter than 4n and the track in slot 4",
     [] { create_vscroll(10, 10, 16, 100, 10, 1); },
     [](int32_t n) {
       set_scroll_range(100000, 1, 1);
       painted p = paint_current();
       const control_record& s = find_control(1);
       const int32_t a = s.scroll.arrow_box, mid = cx(s) + s.x_size / 2;
       EXPECT_EQ(p.at(mid, cy(s) + a + 4 * n - 1), slot_pixel(COLORS[0]));
       EXPECT_EQ(p.at(mid, cy(s) + a + 4 * n), slot_pixel(COLORS[4]));
       EXPECT_EQ(p.at(mid, cy(s) + a), slot_pixel(COLORS[4]));  // the thumb's light edge
       int32_t thumb = 0, offset = 0;
       scroll_thumb_geometry(s.y_size, a, 1, 100000, 1, thumb, offset);
       EXPECT_EQ(thumb, 4 * n);
       scroll_thumb_geometry(s.y_size, a, 5, 10, 10, thumb, offset);
       EXPECT_EQ(thumb, s.y_size - 2 * a);
       EXPECT_EQ(offset, 0);
       scroll_thumb_geometry(s.y_size, a, 91, 100, 10, thumb, offset);
       EXPECT_EQ(offset + thumb, s.y_size - 2 * a);
     }},
    {"a disabled control is the body colour",
     [] {
       create_button(10, 10, 80, 24, "Off", 1);
       create_edit(10, 40, 80, 20, 10, 2);
     },
     [](int32_t) {
       enable_control(false, 1);
       enable_control(false, 2);
       painted p = paint_current();
       for (int32_t id : {1, 2}) {
         const control_record& k = find_control(id);
         EXPECT_EQ(p.region(cx(k), cy(k), k.x_size, k.y_size),
                   std::vector<uint32_t>(static_cast<size_t>(k.x_size) * k.y_size,
                                         slot_pixel(current_dialog()->body_color)));
       }
       enable_control(true, 1);
       const control_record& b = find_control(1);
       EXPECT_EQ(paint_current().at(cx(b), cy(b)), slot_pixel(COLORS[5]));
     }},
    {"combo arrows point toward the list; a short list has no scroll bar",
     [] {
       create_combo(10, 10, 100, 20, 12, 10, 40, 4, 1);
       create_combo(150, 150, 100, 20, 12, 10, 40, 4, 2);
     },
     [](int32_t n) {
       for (int32_t id : {1, 2}) {
         control_record& k = find_control(id);
         const int32_t aw = k.list.arrow_box_width, bx = cx(k) + k.x_size - aw - n;
         const int32_t ix = bx + 2 * n, iy = cy(k) + 2 * n, iw = aw + n - 4 * n;
         const int32_t ih = k.y_size - 4 * n, mx = ix + iw / 2, my = iy + ih / 2;
         const int32_t d = id == 1 ? 1 : -1;  // the first opens downward
         painted p = paint_current();
         EXPECT_EQ(p.at(mx - 3, my - d), slot_pixel(COLORS[0]));
         EXPECT_EQ(p.at(mx - 3, my + 2 * d), slot_pixel(COLORS[2]));
         EXPECT_EQ(p.at(mx, my + 2 * d), slot_pixel(COLORS[0]));
       }
       control_record& k = find_control(1);
       k.open = 1;
       insert_item(0, u"i", none, 1);
       insert_item(0, u"i", none, 1);
       const int32_t right = cx(k) + k.x_size - 2 * n - 1;
       const int32_t line = current_dialog()->border + current_dialog()->title_height +
                            k.drop_top + 2 * n + 1;
       EXPECT_EQ(paint_current().at(right, line), slot_pixel(COLORS[3]));
       for (int i = 0; i < 6; i++) insert_item(0, u"i", none, 1);
       EXPECT_EQ(paint_current().at(right, line), slot_pixel(COLORS[0]));
     }},
    {"a window control shows its picture",
     [] { create_window_control(10, 10, 20, 20, 1); },
     [](int32_t) {
       set_window_fill_color(0x0000FF, 1);
       fill_window_rect(0, 0, 19, 19, 1);
       painted p = paint_current();
       const control_record& k = find_control(1);
       EXPECT_EQ(p.at(cx(k), cy(k)), 0xFFFF0000u);
       EXPECT_EQ(p.at(cx(k) + k.x_size - 1, cy(k) + k.y_size - 1), 0xFFFF0000u);
     }},
};

TEST_F(ControlPainters, EachPainterShowsItsMarksAtScaleOneAndTwo) {
  for (const painter_case& pc : CASES)
    for (int32_t n : {1, 2}) {
      SCOPED_TRACE(std::string(pc.name) + " at scale " + std::to_string(n));
      with_dialog(n, pc.build, [&] { pc.check(n); });
    }
}

std::u16string long_title(size_t length) {
  std::u16string t;
  for (size_t i = 0; i < length; i++) t.push_back(static_cast<char16_t>(u'A' + i % 26));
  return t;
}

// The title bar of a dialog with that title and close box.
std::vector<uint32_t> title_bar(int32_t n, const std::u16string& title, bool close_box,
                                int32_t& width) {
  std::vector<uint32_t> bar;
  with_dialog(n, [&] {
    set_dialog_size(760, 60);
    font_record f{};
    std::strcpy(f.face, "Tahoma");
    f.height = 10;
    set_dialog_title_font(f);
    set_dialog_close_box(close_box);
  }, [&] {
    dialog_record& d = *current_dialog();
    d.title = title;
    painted p = paint_current();
    width = p.width - 2 * d.border;
    bar = p.region(d.border, d.border, width, d.title_height);
  });
  return bar;
}

TEST_F(ControlPainters, TitlesAreCutAt119AndNeverRunUnderTheX) {
  for (int32_t n : {1, 2}) {
    SCOPED_TRACE(n);
    // Narrow letters, so 119 of them fit in the bar and the cut shows.
    std::u16string cut(119, u'i'), longer(140, u'i');
    int32_t w = 0;
    std::vector<uint32_t> a = title_bar(n, cut, false, w), b = title_bar(n, longer, false, w);
    EXPECT_EQ(a, b);
    EXPECT_NE(title_bar(n, std::u16string(118, u'i'), false, w), a);
    // With the close box the "X" square is the same under any title.
    const int32_t th = scale_length(20);
    std::vector<uint32_t> empty = title_bar(n, u"", true, w), full = title_bar(n, long_title(300), true, w);
    for (int32_t row = 0; row < th; row++)
      for (int32_t col = w - th; col < w; col++)
        ASSERT_EQ(empty[static_cast<size_t>(row) * w + col], full[static_cast<size_t>(row) * w + col]);
    EXPECT_NE(empty, full);
  }
}

TEST_F(ControlPainters, ADialogOfEveryKindPaintsWholeAndInParts) {
  for (int32_t n : {1, 2}) {
    SCOPED_TRACE(n);
    with_dialog(n, [] {
      create_text(4, 4, 60, 16, 1);
      create_edit(70, 4, 60, 20, 20, 2);
      create_checkbox(140, 4, 70, 20, 16, u"check", 3);
      create_radiobutton(220, 4, 70, 24, 24, u"radio", 4);
      create_button(4, 40, 60, 24, "&Button", 5);
      create_window_control(70, 40, 30, 30, 6);
      create_listbox(110, 40, 80, 60, 12, 12, 40, 7);
      create_vscroll(200, 40, 16, 80, 10, 8);
      create_tree(4, 110, 100, 60, 12, 12, 40, 9);
      create_combo(120, 130, 100, 20, 12, 10, 40, 4, 10);
    }, [&] {
      set_text("label", 1);
      set_edit_text(u"edit", 2);
      for (int i = 0; i < 8; i++) {
        insert_item(0, u"item", none, 7);
        insert_item(0, u"node", none, 9);
        insert_item(0, u"pick", none, 10);
      }
      select_item(2, true, 7);
      dialog_record& d = *current_dialog();
      find_control(10).open = 1;
      d.title = u"Every kind";
      d.close_box = 1;
      d.has_focus = 1;
      d.focused_control = &find_control(7);
      painted whole = paint_current();
      // Body colour between controls, the raised frame's highlight at (1, 1).
      const control_record& t = find_control(1);
      EXPECT_EQ(whole.at(cx(t) + t.x_size, cy(t)), slot_pixel(d.body_color));
      EXPECT_EQ(whole.at(scale_length(1), scale_length(1)), slot_pixel(d.frame_colors[5]));
      // Painting in strips gives the same picture as painting at once.
      std::vector<uint32_t> pixels(whole.pixels.size(), 0);
      canvas c;
      init_canvas(c, pixels, whole.width, whole.height);
      for (int32_t top = 0; top < whole.height; top += 37)
        paint_dialog(c, d, {0, top, whole.width, top + 37});
      EXPECT_EQ(pixels, whole.pixels);
    });
  }
}

}  // namespace

// Control operations: list items with their numbering, current line and
// selection, multiselection, fonts, ranges of controls, the caret, scroll
// attributes, window-control drawing, and the fatal checks of each.
#include <cstring>

#include "gui/controls.h"
#include "gui/fonts.h"
#include "gui/gui_fatal.h"
#include "gui_test_support.h"

namespace {

using ControlOperations = GuiTest;
using ControlOperationsDeath = GuiTest;

// A 200 x 200 dialog (inner 196 x 176) built at the scale, then kept open
// while check runs inside a posted event, as handlers do.
void with_dialog(int32_t scale, std::function<void()> build, std::function<void()> check) {
  set_ui_scale(scale);
  run_in_open_dialog(41, [build] {
    set_dialog_size(200, 200);
    build();
  }, check);
}

std::string fatal(const std::string& text) { return literal("Gui - Fatal Error: " + text); }

const item_attributes none{};

std::u16string text_of(int32_t index, int32_t id) {
  char16_t buffer[64];
  item_attributes a;
  get_item_text(index, buffer, 64, a, id);
  return buffer;
}

TEST_F(ControlOperations, ItemsKeepTheirCurrentLineAndSelectionThroughInsertsAndDeletes) {
  with_dialog(1, [] { create_listbox(0, 0, 100, 52, 10, 10, 60, 1); }, [] {
    insert_item(0, u"one", none, 1);  // an empty list: item 1, current
    EXPECT_EQ(get_item_count(1), 1);
    EXPECT_EQ(current_dialog()->controls[0]->list.current, 1);
    for (const char16_t* t : {u"two", u"three", u"four", u"five", u"six", u"seven", u"eight",
                              u"nine", u"ten"})
      insert_item(0, t, none, 1);
    item_attributes a{};
    a.data[0] = 9;
    a.tag = -3;
    a.level = 2;
    a.has_children = 1;
    insert_item(1, "zero", a, 1);  // before the first: the current item moves up
    EXPECT_EQ(text_of(1, 1), u"zero");
    EXPECT_EQ(text_of(2, 1), u"one");
    EXPECT_EQ(current_dialog()->controls[0]->list.current, 2);
    char narrow[64];
    item_attributes back;
    get_item_string(1, narrow, 64, back, 1);
    EXPECT_STREQ(narrow, "zero");
    EXPECT_EQ(back.data[0], 9);
    EXPECT_EQ(back.tag, -3);
    EXPECT_EQ(back.level, 2);
    EXPECT_EQ(back.has_children, 1);

    // Selection stays on its item.
    select_item(5, true, 1);
    EXPECT_EQ(get_selected_index(1), 5);
    delete_item(2, 1);  // above the selection
    EXPECT_EQ(get_selected_index(1), 4);
    EXPECT_EQ(text_of(4, 1), u"four");
    insert_item(1, u"new", none, 1);
    EXPECT_EQ(get_selected_index(1), 5);
    delete_item(5, 1);  // the selected item itself
    EXPECT_EQ(get_selected_index(1), 0);
    select_item(3, true, 1);
    select_item(4, false, 1);  // not the selected one: nothing
    EXPECT_TRUE(is_item_selected(3, 1));
    select_item(3, false, 1);
    EXPECT_FALSE(is_item_selected(3, 1));

    // 10 items, 4 lines visible ((52 - 4) / 12), top 1: item 7 makes top 4.
    while (get_item_count(1) > 10) delete_item(get_item_count(1), 1);
    list_state& l = current_dialog()->controls[0]->list;
    l.top = 1;
    ASSERT_EQ(l.visible_lines, 4);
    set_current_item(7, 1);
    EXPECT_EQ(l.top, 4);
    set_current_item(2, 1);
    EXPECT_EQ(l.top, 2);

    set_multiselection(1);
    select_item(2, true, 1);
    select_item(6, true, 1);
    EXPECT_TRUE(is_item_selected(2, 1));
    EXPECT_TRUE(is_item_selected(6, 1));
    EXPECT_FALSE(is_item_selected(3, 1));
  });
}

TEST_F(ControlOperations, FontsRangesCaretsScrollsAndWindowPixels) {
  for (int32_t scale : {1, 2}) {
    with_dialog(scale, [] {
      create_text(0, 0, 50, 20, 100);
      create_edit(0, 20, 100, 20, 40, 101);
      create_text(60, 0, 50, 20, 150);
      create_text(120, 0, 50, 20, 200);
      create_window_control(0, 50, 30, 30, 5);
      create_vscroll(100, 50, 10, 60, 10, 6);
    }, [scale] {
      font_record f{};
      std::strcpy(f.face, "Tahoma");
      f.height = 16;
      f.color = 0x7F123456;
      set_font(f, 101);
      font_record g = get_font(101);
      EXPECT_EQ(g.height, 16);
      EXPECT_EQ(g.color, 0x123456);
      EXPECT_EQ(find_control(101).font.height, 16 * scale);
      set_font(f, 5);  // a window control takes any font

      enable_control_range(false, 100, 199);
      EXPECT_TRUE(find_control(100).disabled && find_control(101).disabled &&
                  find_control(150).disabled);
      EXPECT_FALSE(find_control(200).disabled);

      set_edit_text(u"hello", 101);
      set_cursor_x(6, 101);
      EXPECT_EQ(find_control(101).line.cursor, 5);
      set_editable(false, 101);
      EXPECT_EQ(find_control(101).editable, 0);

      set_scroll_range(500, 25, 6);
      set_scroll_step(7, 6);
      set_scroll_arrow_box(12, 6);
      const scroll_state& s = find_control(6).scroll;
      EXPECT_EQ(s.total, 500);
      EXPECT_EQ(s.page, 25);
      EXPECT_EQ(s.step, 7);
      EXPECT_EQ(s.arrow_box, 12 * scale);

      // (0, 0, 9, 9) fills 10n x 10n pixels, both corners included.
      set_window_fill_color(0x0000FF, 5);  // red, as 0x00BBGGRR
      fill_window_rect(0, 0, 9, 9, 5);
      const control_record& w = find_control(5);
      int filled = 0;
      for (uint32_t p : w.back_buffer) filled += p == 0xFFFF0000u;
      EXPECT_EQ(filled, 100 * scale * scale);
      // A 2 x 1 red-and-blue image stays red and blue, stretched at scale 2.
      const uint8_t pixels[8] = {255, 0, 0, 255, 0, 0, 255, 255};
      draw_image(20, 20, 2, 1, pixels, 5, false, true);
      EXPECT_EQ(w.back_buffer[size_t(20 * scale) * w.x_size + 20 * scale], 0xFFFF0000u);
      EXPECT_EQ(w.back_buffer[size_t(20 * scale) * w.x_size + 21 * scale], 0xFF0000FFu);

      set_control_geometry(120, 30, 200);
      EXPECT_EQ(find_control(200).x, 120 * scale);
      EXPECT_EQ(find_control(200).y, 30 * scale);
    });
  }
}

TEST_F(ControlOperations, TheCaretStaysInViewOfANarrowField) {
  with_dialog(1, [] { create_edit(0, 0, 40, 20, 100, 1); }, [] {
    control_record& c = find_control(1);
    set_edit_text(u"a rather long line of text", 1);
    c.line.cursor = 26;
    edit_scroll_to_caret(c.x_size, c);
    EXPECT_GT(c.first_visible, 0);
    const int32_t shown =
        font_text_width(c.font, std::u16string_view(c.line.text).substr(size_t(c.first_visible)));
    EXPECT_LT(shown, c.x_size - 2);
    c.line.cursor = 3;
    edit_scroll_to_caret(c.x_size, c);
    EXPECT_EQ(c.first_visible, 2);
  });
}

TEST_F(ControlOperationsDeath, EachOperationStopsOnItsProgrammingError) {
  struct row {
    std::function<void()> call;
    const char* message;
  } rows[] = {
      {[] { insert_item(3, u"x", none, 1); }, "index is out of range"},
      {[] { insert_item(0, std::u16string(61, u'x'), none, 1); }, "text is too long"},
      {[] { delete_item(1, 1); }, "index is out of range"},
      {[] {
         char16_t b[10];
         item_attributes a;
         insert_item(0, u"x", none, 1);
         get_item_text(1, b, 10, a, 1);
       },
       "text buffer is too small"},
      {[] {
         set_multiselection(1);
         get_selected_index(1);
       },
       "this function is not allowed in multiselection mode"},
      {[] {
         set_multiselection(1);
         set_multiselection(1);
       },
       "listbox is already in multiselection mode"},
      {[] { set_multiselection(3); }, "control id 3 must denote a listbox or a tree"},
      {[] { get_item_count(2); }, "control id 2 must denote a listbox, a tree or a combo"},
      {[] { set_editable(true, 2); },
       "control id 2 must denote an edit, a combo, an editbox, a checkbox or a radiobutton"},
      {[] {
         font_record f{};
         f.height = 10;
         set_font(f, 1);
       },
       "set_font() is only allowed on text, edit, checkbox, radiobutton and buttons\n"},
      {[] {
         font_record f{};
         set_font(f, 2);
       },
       "font.height must be >= 1"},
      {[] { set_cursor_x(3, 3); }, "cursor_x 3 must be in range 1 .. 1"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.message);
    EXPECT_DEATH(with_dialog(1,
                             [] {
                               create_listbox(0, 0, 100, 52, 10, 10, 60, 1);
                               create_text(0, 60, 50, 20, 2);
                               create_edit(0, 90, 100, 20, 40, 3);
                             },
                             r.call),
                 fatal(r.message));
  }
}

}  // namespace

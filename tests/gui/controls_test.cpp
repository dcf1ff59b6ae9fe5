#include "gui/controls.h"

#include <unistd.h>

#include <cstring>

#include "gui/gui_fatal.h"
#include "gui_test_support.h"

namespace {

using Controls = GuiTest;
using ControlsDeath = GuiTest;

// A 100 x 100 dialog with the default border 2 and title 20: inner 96 x 76.
void open_sized(int32_t scale, std::function<void()> build) {
  set_ui_scale(scale);
  build_step() = [build] {
    set_dialog_size(100, 100);
    build();
  };
  open_dialog(40, recording_handler);
}

std::string fatal(const std::string& text) { return literal("Gui - Fatal Error: " + text); }

TEST_F(ControlsDeath, BuilderOutsideAHandlerStops) {
  EXPECT_DEATH(set_dialog_border(2), fatal("this function must be called within a dialog handler"));
  EXPECT_DEATH(create_text(0, 0, 10, 20, 1),
               fatal("this function must be called within a dialog handler"));
}

TEST_F(ControlsDeath, MessageBoxHookTakesTheTextInsteadOfStandardError) {
  gui_set_message_box([](const char* caption, const char* text) {
    std::string line = std::string("box[") + caption + "] " + text + "\n";
    (void)!write(2, line.data(), line.size());
  });
  EXPECT_DEATH(set_dialog_border(2),
               literal("box[Gui - Fatal Error] this function must be called within a dialog handler"));
  gui_set_message_box(nullptr);
}

TEST_F(ControlsDeath, AddingBeforeTheSizeIsSetStops) {
  build_step() = [] { create_text(0, 0, 10, 20, 1); };
  EXPECT_DEATH(open_dialog(40, recording_handler),
               fatal("control 1 : illegal x coordinate 0  (must be in 0 .. -5)"));
}

TEST_F(ControlsDeath, GeometryMessagesAreLogicalAtEveryScale) {
  struct row {
    std::function<void()> build;
    const char* message;
  } rows[] = {
      {[] { create_text(96, 0, 10, 20, 5); },
       "control 5 : illegal x coordinate 96  (must be in 0 .. 95)"},
      {[] { create_text(-1, 0, 10, 20, 5); },
       "control 5 : illegal x coordinate -1  (must be in 0 .. 95)"},
      {[] { create_text(0, 76, 10, 20, 5); },
       "control 5 : illegal y coordinate 76  (must be in 0 .. 75)"},
      {[] { create_text(90, 0, 7, 20, 5); },
       "control 5 : illegal x_size parameter 7  (must be in 0 .. 6)"},
      {[] { create_text(0, 60, 10, 17, 5); },
       "control 5 : illegal y_size parameter 17  (must be in 12 .. 16)"},
      {[] { create_edit(0, 0, 50, 15, 10, 5); },
       "control 5 : illegal y_size parameter 15  (must be in 16 .. 76)"},
      {[] { create_text(0, 0, 10, 20, 0); }, "control id 0 must be >= 1"},
      {[] {
         create_text(0, 0, 10, 20, 5);
         create_text(20, 0, 10, 20, 5);
       },
       "control id 5 is not unique"},
      {[] { create_edit(0, 0, 50, 20, 0, 5); }, "'length' must be in 1 .. 512"},
      {[] { create_edit(0, 0, 50, 20, 513, 5); }, "'length' must be in 1 .. 512"},
      {[] { create_window_control(0, 0, 0, 20, 5); }, "x_size/y_size is too small"},
      {[] {
         create_text(0, 0, 10, 20, 1);
         create_text(9, 0, 10, 20, 3);
       },
       "control 3 (x=9,y=0,dx=10,dy=20) collides with control 1 (x=0,y=0,dx=10,dy=20)"},
      {[] {
         create_text(0, 0, 10, 20, 1);
         create_text(0, 19, 10, 20, 3);
       },
       "control 3 (x=0,y=19,dx=10,dy=20) collides with control 1 (x=0,y=0,dx=10,dy=20)"},
      {[] { find_control(77); }, "control id 77 was not found"},
      {[] {
         create_text(0, 0, 10, 20, 1);
         set_checked(true, 1);
       },
       "control id 1 must denote a checkbox"},
      {[] {
         create_text(0, 0, 10, 20, 1);
         set_edit_text(u"x", 1);
       },
       "control id 1 must denote an edit or a combo"},
      {[] {
         create_text(0, 0, 10, 20, 1);
         set_focus(1);
       },
       "set_focus on control 1 is not allowed"},
      {[] {
         font_record f{};
         set_default_font(f);
       },
       "default_font.height must be >= 1"},
      {[] { create_listbox(0, 0, 50, 15, 10, 10, 50, 5); },
       "y_size (=15) must >= 4 + font.height (=16)"},
      {[] { create_tree(0, 0, 50, 40, 3, 10, 50, 5); },
       "arrow_box_width (=3) must be in range 4 .. 45"},
      {[] { create_listbox(0, 0, 50, 40, 10, 36, 50, 5); },
       "arrow_box_height (=36) must be in range 4 .. 35"},
      {[] { create_listbox(0, 0, 50, 40, 10, 10, 0, 5); }, "length (=0) must be in range 1 .. 512"},
      {[] { create_combo(0, 0, 50, 20, 10, 10, 513, 5, 5); }, "'length' must be in 1 .. 512"},
      {[] { create_combo(0, 0, 50, 20, 10, 10, 40, 0, 5); }, "'max_listbox_lines' must be >= 1"},
      {[] { create_combo(0, 0, 50, 76, 10, 10, 40, 5, 5); }, "no space for displaying combo's listbox"},
      {[] { create_vscroll(0, 0, 10, 20, 3, 5); }, "arrow_box_height (=3) must be in range 4 .. 9"},
      {[] { create_vscroll(0, 0, 10, 20, 10, 5); }, "arrow_box_height (=10) must be in range 4 .. 9"},
  };
  for (int32_t scale : {1, 2}) {
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(r.message) + " at scale " + std::to_string(scale));
      EXPECT_DEATH(open_sized(scale, r.build), fatal(r.message));
    }
  }
}

TEST_F(Controls, TouchingEdgesAndDisabledControlsPass) {
  for (int32_t scale : {1, 2}) {
    open_sized(scale, [] {
      create_text(0, 0, 10, 20, 1);
      create_text(10, 0, 10, 20, 2);   // touches 1 on the right
      create_text(0, 20, 10, 20, 3);   // touches 1 below
      create_edit(20, 0, 76, 20, 1, 4);
      create_edit(20, 20, 76, 20, 512, 5);
      enable_control(false, 3);
      create_text(5, 25, 10, 20, 6);   // over the disabled control 3
      create_checkbox_text(0, 50, 40, 20, 13, "c", 7);
      create_window_control(50, 50, 46, 26, 8);
    });
    dialog_record* d = dialog_of_window(find_dialog_window(40));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->controls.size(), 8u);
    EXPECT_EQ(d->controls[3]->line.capacity, 1);
    EXPECT_EQ(d->controls[4]->line.capacity, 512);
    EXPECT_EQ(d->controls[1]->x, scale_length(10));
    EXPECT_EQ(d->controls[6]->box_size, scale_length(13));
    EXPECT_EQ(d->controls[7]->back_buffer.size(), size_t(scale_length(46)) * scale_length(26));
    // Nothing focused by the handler: the first focusable control takes it.
    EXPECT_EQ(d->focused_control, d->controls[3].get());
    close_dialog(40);
    gui_pump();
  }
}

TEST_F(Controls, ListsCombosAndScrollsKeepTheirStateInPixels) {
  for (int32_t scale : {1, 2}) {
    open_sized(scale, [] {
      create_listbox(0, 0, 40, 40, 10, 10, 50, 1);
      create_tree(40, 0, 40, 40, 10, 10, 60, 2);
      create_combo(0, 60, 50, 16, 10, 10, 80, 10, 3);  // more room above: opens upward
      create_combo(0, 40, 50, 16, 10, 10, 80, 1, 4);   // one line at most
      create_vscroll(86, 0, 10, 40, 9, 5);
    });
    dialog_record* d = dialog_of_window(find_dialog_window(40));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->controls.size(), 5u);
    const int32_t n = scale;
    const control_record& list = *d->controls[0];
    EXPECT_EQ(list.list.visible_lines, 3);  // (40 - 4) / 12
    EXPECT_EQ(list.list.max_length, 50);
    EXPECT_EQ(list.list.top, 1);
    EXPECT_EQ(list.list.line_height, 12 * n);
    EXPECT_EQ(list.list.arrow_box_width, 10 * n);
    EXPECT_EQ(d->controls[1]->list.visible_lines, 3);
    const control_record& up = *d->controls[2];
    EXPECT_EQ(up.list.visible_lines, 4);  // (60 - 4) / 12
    EXPECT_EQ(up.drop_height, (4 + 4 * 12) * n);
    EXPECT_EQ(up.drop_top, (60 - 52) * n);
    EXPECT_EQ(up.line.capacity, 80);
    const control_record& down = *d->controls[3];  // still more room above
    EXPECT_EQ(down.list.visible_lines, 1);
    EXPECT_EQ(down.drop_top, (40 - 16) * n);
    const control_record& bar = *d->controls[4];
    EXPECT_EQ(bar.scroll.arrow_box, 9 * n);
    EXPECT_EQ(bar.scroll.total, 100);
    EXPECT_EQ(bar.scroll.page, 10);
    EXPECT_EQ(bar.scroll.position, 1);
    close_dialog(40);
    gui_pump();
    // At the top the list opens downward.
    open_sized(scale, [] { create_combo(0, 0, 50, 16, 10, 10, 80, 10, 1); });
    d = dialog_of_window(find_dialog_window(40));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->controls[0]->drop_top, 16 * n);
    EXPECT_EQ(d->controls[0]->list.visible_lines, 4);  // (60 - 4) / 12 of the 10 allowed
    close_dialog(40);
    gui_pump();
  }
}

TEST_F(Controls, ResizingKeepsTheWindowPictureAndRecountsListLines) {
  open_sized(1, [] {
    control_record& w = create_window_control(0, 0, 4, 3, 1);
    for (size_t i = 0; i < w.back_buffer.size(); i++) w.back_buffer[i] = uint32_t(i + 1);
    set_control_size(2, 5, 1);
    create_listbox(10, 0, 40, 40, 10, 10, 50, 2);
    set_control_size(40, 64, 2);
  });
  dialog_record* d = dialog_of_window(find_dialog_window(40));
  ASSERT_NE(d, nullptr);
  const control_record& w = *d->controls[0];
  ASSERT_EQ(w.back_buffer.size(), 10u);
  const uint32_t expected[10] = {1, 2, 5, 6, 9, 10, 0, 0, 0, 0};
  for (int i = 0; i < 10; i++) EXPECT_EQ(w.back_buffer[size_t(i)], expected[i]) << i;
  EXPECT_EQ(d->controls[1]->list.visible_lines, 5);  // (64 - 4) / 12
  close_dialog(40);
  gui_pump();
}

TEST_F(Controls, ButtonLabelsLoseTheirMarkers) {
  struct row {
    const char16_t* label;
    const char16_t* shown;
  } rows[] = {{u"&OK", u"OK"}, {u"a&&b", u"a&b"}, {u"a&", u"a&"}, {u"&&", u"&&"},
              {u"&a&b", u"ab"}, {u"a&&&b", u"a&&b"}, {u"", u""}};
  for (const row& r : rows) EXPECT_EQ(strip_button_markers(r.label), r.shown);
}

TEST_F(Controls, OutsideTextIsClampedToItsField) {
  std::u16string read;
  open_sized(1, [&] {
    create_edit(0, 0, 96, 20, 8, 1);
    std::u16string peer_text = u"0123456789abcdef";
    set_edit_text(clamp_edit_text(peer_text, 1), 1);
    char16_t buffer[20];
    get_edit_text(buffer, 20, 1);
    read = buffer;
    set_edit_text(clamp_edit_text(std::u16string(u"ab\0cd", 5), 1), 1);
    get_edit_text(buffer, 20, 1);
    EXPECT_EQ(std::u16string(buffer), u"ab");
  });
  EXPECT_EQ(read, u"01234567");
}

TEST_F(Controls, OutsideItemTextIsClampedToTheList) {
  open_sized(1, [&] {
    create_listbox(0, 0, 96, 60, 16, 16, 5, 1);
    insert_item(0, clamp_item_text(u"0123456789", 1), item_attributes{}, 1);
    insert_item(0, clamp_item_text(std::u16string(u"ab\0cdefgh", 9), 1), item_attributes{}, 1);
    char16_t buffer[8];
    item_attributes a;
    get_item_text(1, buffer, 8, a, 1);
    EXPECT_EQ(std::u16string(buffer), u"01234");
    get_item_text(2, buffer, 8, a, 1);
    EXPECT_EQ(std::u16string(buffer), u"ab");
  });
}

TEST_F(ControlsDeath, UnclampedLongItemTextStopsAsAProgrammingError) {
  EXPECT_DEATH(open_sized(1,
                          [] {
                            create_listbox(0, 0, 96, 60, 16, 16, 5, 1);
                            insert_item(0, u"0123456789", item_attributes{}, 1);
                          }),
               fatal("text is too long"));
}

TEST_F(ControlsDeath, UnclampedLongTextStopsAsAProgrammingError) {
  EXPECT_DEATH(open_sized(1,
                          [] {
                            create_edit(0, 0, 96, 20, 8, 1);
                            set_edit_text(u"0123456789", 1);
                          }),
               fatal("set_edit_text: text of 10 characters for a field of 8"));
}

TEST_F(Controls, CheckedFlagIsStoredAndRead) {
  open_sized(1, [] {
    create_checkbox(0, 0, 50, 20, 13, u"box", 1);
    EXPECT_FALSE(is_checked(1));
    set_checked(true, 1);
    EXPECT_TRUE(is_checked(1));
    set_checked(false, 1);
    EXPECT_FALSE(is_checked(1));
  });
  EXPECT_EQ(count_kind(40, DIALOG_EVENT_CREATE), 1);
}

}  // namespace

namespace {

TEST_F(Controls, NotifyDialogFillsIdKindAndControlAndKeepsThePayload) {
  event_step() = [](const dialog_event& e) {
    if (e.kind != DIALOG_EVENT_POSTED) return;
    dialog_event event{};
    event.payload[3] = 17;
    event.payload[4] = -4;
    notify_dialog(23, event, find_control(9));
  };
  open_sized(1, [] { create_window_control(0, 0, 50, 50, 9); });
  EXPECT_EQ(post_to_dialog(40, 1), 1);
  gui_pump();
  ASSERT_EQ(count_kind(40, 23), 1);
  for (auto& r : recorded_events())
    if (r.event.kind == 23) {
      EXPECT_EQ(r.event.dialog_id, 40);
      EXPECT_EQ(r.event.control_id, 9);
      EXPECT_EQ(r.event.payload[3], 17);  // +24 x
      EXPECT_EQ(r.event.payload[4], -4);  // +28 y
      EXPECT_EQ(r.event.payload[0], 0);
    }
}

}  // namespace

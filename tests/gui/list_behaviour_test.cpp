// Listboxes, trees and combos through real dialogs on the headless window
// system: injected mouse and key messages in, dialog events and list
// states out. The events' payload words are read at their byte offsets.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gui/control_painters.h"
#include "gui/controls.h"
#include "gui/list_behaviour.h"
#include "gui/toolkit_state.h"
#include "gui/window_procedures.h"
#include "gui_test_support.h"
#include "platform/wsys/headless.h"

namespace {

constexpr wsys_rect MAIN_RECT{100, 50, 900, 650};
constexpr wsys_frame FRAME{8, 8, 23};

// The int32 at a byte offset of the event.
int32_t word_at(const dialog_event& e, size_t offset) {
  int32_t v = 0;
  std::memcpy(&v, reinterpret_cast<const char*>(&e) + offset, sizeof v);
  return v;
}

item_attributes level_of(int16_t level, bool children = false) {
  item_attributes a{};
  a.level = level;
  a.has_children = children ? 1 : 0;
  return a;
}

void add_items(int32_t id, const std::vector<std::u16string>& texts) {
  for (const auto& t : texts) insert_item(0, t, item_attributes{}, id);
}

std::vector<std::u16string> numbered(int count) {
  std::vector<std::u16string> out;
  for (int i = 1; i <= count; i++) {
    std::string s = "item " + std::to_string(100 + i);
    out.emplace_back(s.begin(), s.end());
  }
  return out;
}

struct Lists : GuiTest {
  wsys_window main = 0;
  void SetUp() override {
    headless_reset();
    GuiTest::SetUp();
    main = headless_add_window(MAIN_RECT, FRAME);
    headless_set_main_window(main);
  }
  void TearDown() override {
    GuiTest::TearDown();
    headless_reset();
  }
  // Dialog id at (10, 10), 300 x 200, built by build in its creation event.
  wsys_window open(int32_t id, std::function<void()> build) {
    build_step() = [build] {
      set_dialog_position(10, 10);
      set_dialog_size(300, 200);
      build();
    };
    open_dialog(id, recording_handler);
    build_step() = nullptr;
    recorded_events().clear();
    return find_dialog_window(id);
  }
  dialog_record& record(wsys_window w) { return *dialog_of_window(w); }
  control_record& control(wsys_window w, int32_t id) {
    for (auto& c : record(w).controls)
      if (c->id == id) return *c;
    ADD_FAILURE() << "no control " << id;
    return *record(w).controls.front();
  }
  list_state& list(wsys_window w, int32_t id) { return control(w, id).list; }
  // Client pixels of (dx, dy) inside the control.
  int32_t px(wsys_window w, int32_t id, int32_t dx) { return record(w).border + control(w, id).x + dx; }
  int32_t py(wsys_window w, int32_t id, int32_t dy) {
    return record(w).border + record(w).title_height + control(w, id).y + dy;
  }
  // The middle of shown line i (0 = the first) of a listbox or tree.
  int32_t line_y(wsys_window w, int32_t id, int32_t i) {
    return py(w, id, 2 + i * list(w, id).line_height + list(w, id).line_height / 2);
  }
  void send(wsys_window w, uint32_t kind, int32_t x = 0, int32_t y = 0, uint32_t held = 0) {
    wsys_message m;
    m.kind = kind;
    m.x = x;
    m.y = y;
    m.held = held;
    headless_send(w, m);
  }
  void press(wsys_window w, int32_t x, int32_t y, uint32_t held = 0) {
    send(w, WSYS_LBUTTON_DOWN, x, y, held | WSYS_HELD_LEFT);
  }
  void click(wsys_window w, int32_t x, int32_t y, uint32_t held = 0) {
    press(w, x, y, held);
    send(w, WSYS_LBUTTON_UP, x, y, held);
  }
  void key(wsys_window w, uint32_t vk, uint32_t held = 0) {
    wsys_message m;
    m.kind = WSYS_KEY_DOWN;
    m.key = vk;
    m.held = held;
    headless_send(w, m);
  }
  void type(wsys_window w, char16_t c) {
    wsys_message m;
    m.kind = WSYS_CHAR;
    m.key = c;
    headless_send(w, m);
  }
  void wheel(wsys_window w, int32_t steps) {
    wsys_message m;
    m.kind = WSYS_MOUSE_WHEEL;
    m.wheel = steps * 120;
    headless_send(w, m);
  }
  std::vector<dialog_event> events() {
    std::vector<dialog_event> out;
    for (auto& r : recorded_events())
      if (r.event.kind != DIALOG_EVENT_FOCUS) out.push_back(r.event);
    return out;
  }
  std::vector<int32_t> kinds() {
    std::vector<int32_t> out;
    for (auto& e : events()) out.push_back(e.kind);
    return out;
  }
  std::vector<int32_t> selected_flags(wsys_window w, int32_t id) {
    std::vector<int32_t> out;
    for (auto& it : list(w, id).items) out.push_back(it.selected);
    return out;
  }
};

using kind_list = std::vector<int32_t>;

// Clicking another item selects it (14), clicking it again clears it (15);
// each left click starts a drag (16). Words at +12, +20, +24 and +28, the
// mouse logical against the dialog's client area.
class SingleSelection : public Lists, public ::testing::WithParamInterface<int> {};

TEST_P(SingleSelection, ClickTwiceSelectsThenClears) {
  const int32_t n = GetParam();
  set_ui_scale(n);
  wsys_window w = open(60, [] {
    create_listbox(20, 20, 150, 100, 12, 12, 40, 6);
    add_items(6, {u"one", u"two", u"three"});
  });
  const int32_t x = px(w, 6, 10 * n), y = line_y(w, 6, 1);
  press(w, x, y);
  ASSERT_EQ(kinds(), (kind_list{14, 16}));
  const dialog_event sel = events()[0], drag = events()[1];
  EXPECT_EQ(sel.control_id, 6);
  EXPECT_EQ(word_at(sel, 12), 1);
  EXPECT_EQ(word_at(sel, 20), 2);
  EXPECT_EQ(word_at(sel, 24), x / n);
  EXPECT_EQ(word_at(sel, 28), y / n);
  EXPECT_EQ(word_at(drag, 12), 1);
  EXPECT_EQ(word_at(drag, 20), 2);
  EXPECT_EQ(list(w, 6).selected, 2);
  EXPECT_EQ(list(w, 6).current, 2);
  // The drag let the capture go.
  EXPECT_EQ(headless_capture(), 0u);
  EXPECT_TRUE(toolkit().drag_active);
  EXPECT_EQ(list(w, 6).show_cursor, 0);
  // Released on the item just clicked: no drop.
  send(w, WSYS_LBUTTON_UP, x, y);
  EXPECT_EQ(kinds(), (kind_list{14, 16}));
  EXPECT_FALSE(toolkit().drag_active);

  recorded_events().clear();
  press(w, x, y);
  ASSERT_EQ(kinds(), (kind_list{15, 16}));
  const dialog_event cleared = events()[0];
  EXPECT_EQ(word_at(cleared, 20), 2);
  EXPECT_EQ(word_at(cleared, 24), x / n);
  EXPECT_EQ(word_at(cleared, 28), y / n);
  EXPECT_EQ(list(w, 6).selected, 0);
  send(w, WSYS_LBUTTON_UP, x, y);

  // The same from the keyboard: Enter toggles, word 0 is 0, no drag.
  recorded_events().clear();
  key(w, 0x0D);
  ASSERT_EQ(kinds(), (kind_list{14}));
  EXPECT_EQ(word_at(events()[0], 12), 0);
  EXPECT_EQ(word_at(events()[0], 20), 2);
  EXPECT_EQ(list(w, 6).show_cursor, 1);
  EXPECT_FALSE(toolkit().drag_active);
  // Enter is the list's, so the focus stays.
  EXPECT_EQ(record(w).focused_control->id, 6);
}

INSTANTIATE_TEST_SUITE_P(Scales, SingleSelection, ::testing::Values(1, 2));

TEST_F(Lists, ClickBelowTheLastItem) {
  wsys_window w = open(61, [] {
    create_listbox(20, 20, 150, 100, 12, 12, 40, 6);
    add_items(6, {u"one", u"two", u"three"});
  });
  const int32_t x = px(w, 6, 10), below = line_y(w, 6, 5);
  // Without a selection only the drag of item 0.
  press(w, x, below);
  ASSERT_EQ(kinds(), (kind_list{16}));
  EXPECT_EQ(word_at(events()[0], 12), 1);
  EXPECT_EQ(word_at(events()[0], 20), 0);
  send(w, WSYS_LBUTTON_UP, x, below);
  // With item 2 selected: 15 with the old item, then 16.
  click(w, x, line_y(w, 6, 1));
  recorded_events().clear();
  press(w, x, below);
  ASSERT_EQ(kinds(), (kind_list{15, 16}));
  EXPECT_EQ(word_at(events()[0], 20), 2);
  EXPECT_EQ(word_at(events()[1], 20), 0);
  EXPECT_EQ(list(w, 6).selected, 0);
  // Not selectable: nothing at all.
  send(w, WSYS_LBUTTON_UP, x, below);
  list(w, 6).selectable = 0;
  recorded_events().clear();
  press(w, x, line_y(w, 6, 0));
  press(w, x, below);
  EXPECT_TRUE(kinds().empty());
  EXPECT_EQ(list(w, 6).selected, 0);
}

TEST_F(Lists, RightButtonOnALineChangesNothing) {
  wsys_window w = open(62, [] {
    create_listbox(20, 20, 150, 100, 12, 12, 40, 6);
    add_items(6, {u"one", u"two", u"three"});
  });
  send(w, WSYS_RBUTTON_DOWN, px(w, 6, 10), line_y(w, 6, 2));
  EXPECT_TRUE(kinds().empty());
  EXPECT_EQ(list(w, 6).selected, 0);
}

// Shift ranges and Ctrl toggles inside one level; a range across levels is
// a plain click.
TEST_F(Lists, MultiselectionWithShiftCtrlAndTheLevelRule) {
  wsys_window w = open(63, [] {
    create_tree(20, 20, 150, 120, 12, 12, 40, 6);
    for (int i = 0; i < 5; i++) insert_item(0, u"a", level_of(0), 6);
    for (int i = 0; i < 2; i++) insert_item(0, u"b", level_of(1), 6);
    set_multiselection(6);
  });
  const int32_t x = px(w, 6, 60);  // right of every expander
  click(w, x, line_y(w, 6, 1));
  EXPECT_EQ(selected_flags(w, 6), (kind_list{0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(list(w, 6).selected, 2);
  click(w, x, line_y(w, 6, 3), WSYS_HELD_SHIFT);
  EXPECT_EQ(selected_flags(w, 6), (kind_list{0, 1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(list(w, 6).selected, 2);  // the anchor stays
  recorded_events().clear();
  press(w, x, line_y(w, 6, 2), WSYS_HELD_CTRL);
  EXPECT_EQ(selected_flags(w, 6), (kind_list{0, 1, 0, 1, 0, 0, 0}));
  EXPECT_EQ(list(w, 6).selected, 3);
  ASSERT_EQ(kinds(), (kind_list{14, 16}));
  EXPECT_EQ(word_at(events()[0], 20), 3);
  send(w, WSYS_LBUTTON_UP, x, line_y(w, 6, 2), WSYS_HELD_CTRL);
  // Shift from item 3 to item 6 crosses into level 1: only item 6.
  click(w, x, line_y(w, 6, 5), WSYS_HELD_SHIFT);
  EXPECT_EQ(selected_flags(w, 6), (kind_list{0, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(list(w, 6).selected, 6);
  // Shift inside level 1 again makes a range.
  click(w, x, line_y(w, 6, 6), WSYS_HELD_SHIFT);
  EXPECT_EQ(selected_flags(w, 6), (kind_list{0, 0, 0, 0, 0, 1, 1}));
  // A plain click on a selected item keeps the others.
  click(w, x, line_y(w, 6, 5));
  EXPECT_EQ(selected_flags(w, 6), (kind_list{0, 0, 0, 0, 0, 1, 1}));
  // Below the last item: everything cleared, anchor 0, kind 14 with item 0.
  recorded_events().clear();
  press(w, x, line_y(w, 6, 8));
  ASSERT_EQ(kinds(), (kind_list{14, 16}));
  EXPECT_EQ(word_at(events()[0], 20), 0);
  EXPECT_EQ(selected_flags(w, 6), (kind_list{0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(list(w, 6).selected, 0);
}

TEST_F(Lists, InsertDeleteAndCtrlAInMultiselection) {
  wsys_window w = open(64, [] {
    create_listbox(20, 20, 150, 120, 12, 12, 40, 6);
    create_listbox(180, 20, 100, 60, 12, 12, 40, 7);
    for (int16_t level : {0, 0, 1, 1, 1, 0}) insert_item(0, u"x", level_of(level), 6);
    set_multiselection(6);
    add_items(7, {u"a", u"b"});
  });
  key(w, 0x28);
  key(w, 0x28);
  key(w, 0x28);  // current 4, in the run 3..5
  ASSERT_EQ(list(w, 6).current, 4);
  recorded_events().clear();
  key(w, 0x2D);
  EXPECT_EQ(selected_flags(w, 6), (kind_list{1, 1, 1, 1, 1, 1}));
  ASSERT_EQ(kinds(), (kind_list{14}));
  key(w, 0x41, WSYS_HELD_CTRL);
  EXPECT_EQ(selected_flags(w, 6), (kind_list{0, 0, 1, 1, 1, 0}));
  key(w, 0x2E);
  EXPECT_EQ(selected_flags(w, 6), (kind_list{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(kinds(), (kind_list{14, 14, 14}));
  // Not selectable: the keys are taken but change nothing.
  list(w, 6).selectable = 0;
  recorded_events().clear();
  key(w, 0x2D);
  EXPECT_EQ(selected_flags(w, 6), (kind_list{0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(kinds().empty());
  EXPECT_EQ(record(w).focused_control->id, 6);
  // A single-selection list takes Insert and Delete without events.
  record(w).focused_control = &control(w, 7);
  key(w, 0x2D);
  key(w, 0x2E);
  EXPECT_TRUE(kinds().empty());
}

// Type-ahead: the typed prefix grows while items match, letters fold.
TEST_F(Lists, TypeAheadFindsPrefixesAndFoldsAccents) {
  struct typing {
    std::vector<std::u16string> items;
    std::u16string typed;
    int32_t current;
  };
  const typing cases[] = {
      {{u"Aa", u"Ab", u"Ba"}, u"ab", 2},
      {{u"A", u"B", u"D"}, u"c", 2},
      {{u"Ana", u"\u00C9mile", u"Zoe"}, u"e", 2},
      {{u"Ana", u"Emile", u"Zoe"}, u"\u00E9", 2},
      {{u"ant", u"b\u00E9e", u"bull"}, u"be", 2},
      {{u"ant", u"bee", u"bull"}, u"bu", 3},
      {{u"ant", u"bee", u"bull"}, u"z", 3},
  };
  int32_t id = 65;
  for (const typing& t : cases) {
    wsys_window w = open(id, [&t] {
      create_listbox(20, 20, 150, 100, 12, 12, 40, 6);
      add_items(6, t.items);
    });
    for (char16_t c : t.typed) type(w, c);
    EXPECT_EQ(list(w, 6).current, t.current) << std::string(t.typed.begin(), t.typed.end());
    // Type-ahead changes no selection and sends nothing.
    EXPECT_TRUE(kinds().empty());
    EXPECT_EQ(list(w, 6).selected, 0);
    close_dialog(id);
    gui_pump();
    id++;
  }
}

TEST_F(Lists, TypedPrefixSurvivesUnusedKeysAndIsResetByMoves) {
  wsys_window w = open(72, [] {
    create_listbox(20, 20, 150, 100, 12, 12, 40, 6);
    add_items(6, {u"Aa", u"Ab", u"Ba"});
  });
  type(w, 'a');
  EXPECT_EQ(list(w, 6).typed_length, 1);
  key(w, 0x09);  // Tab: not the list's (the focus stays: nothing else to take it)
  key(w, 0x1B);  // the Escape key, not its character
  EXPECT_EQ(list(w, 6).typed_length, 1);
  type(w, 'b');
  EXPECT_EQ(list(w, 6).current, 2);
  EXPECT_EQ(list(w, 6).typed_length, 2);
  // A move resets: b then searches from the first item.
  key(w, 0x24);  // Home
  EXPECT_EQ(list(w, 6).typed_length, 0);
  type(w, 'b');
  EXPECT_EQ(list(w, 6).current, 3);
  // A failed match resets too.
  key(w, 0x24);
  type(w, 'a');
  type(w, 'z');
  EXPECT_EQ(list(w, 6).typed_length, 0);
  EXPECT_EQ(list(w, 6).current, 2);  // the last item before where "az" would stand
}

TEST_F(Lists, TypeAheadScrollsTheResultIntoView) {
  wsys_window w = open(73, [] {
    create_listbox(20, 20, 150, 100, 12, 12, 40, 6);
    std::vector<std::u16string> items;
    for (char16_t c = 'a'; c <= 'z'; c++) items.push_back(std::u16string(1, c));
    add_items(6, items);
  });
  const int32_t v = list(w, 6).visible_lines;
  type(w, 'm');
  EXPECT_EQ(list(w, 6).current, 13);
  EXPECT_EQ(list(w, 6).top, 13);
  key(w, 0x24);
  type(w, 'z');
  EXPECT_EQ(list(w, 6).current, 26);
  EXPECT_EQ(list(w, 6).top, 26 - v + 1);
}

// The key table of a listbox: moves keep the current line shown.
TEST_F(Lists, MovingKeysKeepTheCurrentLineShown) {
  wsys_window w = open(74, [] {
    create_listbox(20, 20, 150, 100, 12, 12, 40, 6);
    add_items(6, numbered(20));
  });
  list_state& l = list(w, 6);
  const int32_t v = l.visible_lines;
  ASSERT_EQ(v, 8);
  struct step {
    uint32_t vk, held;
    int32_t current, top;
  };
  const step steps[] = {
      {0x28, 0, 2, 1},                 // Down
      {0x22, 0, 10, 3},                // PgDn
      {0x23, 0, 20, 13},               // End
      {0x26, 0, 19, 13},               // Up
      {0x21, 0, 11, 11},               // PgUp
      {0x24, 0, 1, 1},                 // Home
      {0x26, 0, 1, 1},                 // Up at the first item: nothing
      {0x22, WSYS_HELD_CTRL, 20, 13},  // Ctrl+PgDn
      {0x28, 0, 20, 13},               // Down at the last item: nothing
      {0x21, WSYS_HELD_CTRL, 1, 1},    // Ctrl+PgUp
      {0x23, WSYS_HELD_CTRL, 20, 13},  // Ctrl+End
      {0x24, WSYS_HELD_CTRL, 1, 1},    // Ctrl+Home
  };
  for (const step& s : steps) {
    key(w, s.vk, s.held);
    EXPECT_EQ(l.current, s.current) << s.vk;
    EXPECT_EQ(l.top, s.top) << s.vk;
    EXPECT_EQ(l.show_cursor, 1);
  }
  EXPECT_TRUE(kinds().empty());
  EXPECT_EQ(l.selected, 0);
}

// Scroll positions stay within 1 .. count - visible + 1 and the arrow
// boxes move neither the selection nor (while it stays shown) the current line.
TEST_F(Lists, ArrowBoxesAndTrackScrollWithinRange) {
  wsys_window w = open(75, [] {
    create_listbox(20, 20, 150, 100, 12, 12, 40, 6);
    add_items(6, numbered(20));
  });
  list_state& l = list(w, 6);
  const control_record& c = control(w, 6);
  click(w, px(w, 6, 10), line_y(w, 6, 4));  // selects item 5
  ASSERT_EQ(l.selected, 5);
  recorded_events().clear();
  const int32_t bar_x = px(w, 6, c.x_size - 2 - l.arrow_box_width / 2);
  const int32_t down_y = py(w, 6, c.y_size - 3), up_y = py(w, 6, 3);
  click(w, bar_x, down_y);
  EXPECT_EQ(l.top, 2);
  EXPECT_EQ(l.current, 5);
  for (int i = 0; i < 30; i++) click(w, bar_x, down_y);
  EXPECT_EQ(l.top, 20 - 8 + 1);
  EXPECT_EQ(l.current, 13);  // raised onto the first shown line
  EXPECT_EQ(l.selected, 5);
  for (int i = 0; i < 30; i++) click(w, bar_x, up_y);
  EXPECT_EQ(l.top, 1);
  EXPECT_EQ(l.current, 8);  // lowered onto the last shown line
  EXPECT_EQ(l.selected, 5);
  // The track below the thumb pages down, above it pages up.
  click(w, bar_x, py(w, 6, c.y_size - 2 - l.arrow_box_height - 2));
  EXPECT_EQ(l.top, 9);
  click(w, bar_x, py(w, 6, 2 + l.arrow_box_height + 1));
  EXPECT_EQ(l.top, 1);
  // Scrolling sends nothing and the frame does nothing.
  click(w, px(w, 6, 0), line_y(w, 6, 1));
  EXPECT_TRUE(kinds().empty());
}

TEST_F(Lists, ThumbDragMovesTopWithinRange) {
  wsys_window w = open(76, [] {
    create_listbox(20, 20, 150, 100, 12, 12, 40, 6);
    add_items(6, numbered(40));
  });
  list_state& l = list(w, 6);
  const control_record& c = control(w, 6);
  int32_t thumb = 0, offset = 0;
  const int32_t length = c.y_size - 4;
  scroll_thumb_geometry(length, l.arrow_box_height, 1, 40, l.visible_lines, thumb, offset);
  const int32_t free = length - 2 * l.arrow_box_height - thumb;
  const int32_t bar_x = px(w, 6, c.x_size - 2 - l.arrow_box_width / 2);
  const int32_t grab = 2 + l.arrow_box_height + offset + thumb / 2;
  press(w, bar_x, py(w, 6, grab));
  EXPECT_EQ(l.thumb_grab, grab);
  EXPECT_FALSE(toolkit().drag_active);
  send(w, WSYS_MOUSE_MOVE, bar_x, py(w, 6, grab + 10), WSYS_HELD_LEFT);
  EXPECT_EQ(l.top, 1 + (40 - 8) * 10 / free);
  EXPECT_GE(l.current, l.top);
  EXPECT_LE(l.current, l.top + l.visible_lines - 1);
  // Far away from the bar: nothing.
  const int32_t kept = l.top;
  send(w, WSYS_MOUSE_MOVE, px(w, 6, 2), py(w, 6, grab + 30), WSYS_HELD_LEFT);
  EXPECT_EQ(l.top, kept);
  // Past the bottom: the last top.
  send(w, WSYS_MOUSE_MOVE, bar_x, py(w, 6, grab + 500), WSYS_HELD_LEFT);
  EXPECT_EQ(l.top, 40 - 8 + 1);
  send(w, WSYS_MOUSE_MOVE, bar_x, py(w, 6, 0) - 300, WSYS_HELD_LEFT);
  EXPECT_EQ(l.top, 1);
  send(w, WSYS_LBUTTON_UP, bar_x, py(w, 6, grab));
  EXPECT_EQ(l.thumb_grab, 0);
  send(w, WSYS_MOUSE_MOVE, bar_x, py(w, 6, grab + 20), WSYS_HELD_LEFT);
  EXPECT_EQ(l.top, 1);
  EXPECT_TRUE(kinds().empty());
}

TEST_F(Lists, WheelMovesCurrentAndTopButNotFromTheFirstItemUp) {
  wsys_window w = open(77, [] {
    create_listbox(20, 20, 150, 100, 12, 12, 40, 6);
    add_items(6, numbered(12));
  });
  list_state& l = list(w, 6);
  ASSERT_EQ(l.current, 1);
  wheel(w, 1);
  EXPECT_EQ(l.current, 1);
  EXPECT_EQ(l.top, 1);
  EXPECT_EQ(l.show_cursor, 1);
  wheel(w, -2);
  EXPECT_EQ(l.current, 3);
  EXPECT_EQ(l.top, 3);
  wheel(w, -20);
  EXPECT_EQ(l.current, 12);
  EXPECT_EQ(l.top, 12 - 8 + 1);
  wheel(w, 3);
  EXPECT_EQ(l.current, 9);
  EXPECT_EQ(l.top, 2);
  EXPECT_TRUE(kinds().empty());
}

TEST_F(Lists, DragToAnotherListAndOntoAnEdit) {
  wsys_window w = open(78, [] {
    create_listbox(20, 20, 100, 100, 12, 12, 40, 6);
    create_listbox(140, 20, 100, 100, 12, 12, 40, 7);
    create_edit(20, 130, 100, 20, 20, 8);
    add_items(6, {u"one", u"two"});
    add_items(7, {u"a", u"b", u"c"});
  });
  // After the last item of the other list: 18 with count + 1.
  press(w, px(w, 6, 10), line_y(w, 6, 0));
  EXPECT_TRUE(toolkit().drag_active);
  send(w, WSYS_MOUSE_MOVE, px(w, 7, 10), line_y(w, 7, 5), WSYS_HELD_LEFT);
  EXPECT_TRUE(toolkit().drag_moved);
  recorded_events().clear();
  send(w, WSYS_LBUTTON_UP, px(w, 7, 10), line_y(w, 7, 5));
  ASSERT_EQ(kinds(), (kind_list{18}));
  EXPECT_EQ(events()[0].control_id, 7);
  EXPECT_EQ(word_at(events()[0], 20), 4);
  EXPECT_FALSE(toolkit().drag_active);
  // On a line of it: that line.
  press(w, px(w, 6, 10), line_y(w, 6, 1));
  recorded_events().clear();
  send(w, WSYS_LBUTTON_UP, px(w, 7, 10), line_y(w, 7, 1));
  ASSERT_EQ(kinds(), (kind_list{18}));
  EXPECT_EQ(word_at(events()[0], 20), 2);
  // With Ctrl held nothing.
  press(w, px(w, 6, 10), line_y(w, 6, 0));
  recorded_events().clear();
  send(w, WSYS_LBUTTON_UP, px(w, 7, 10), line_y(w, 7, 1), WSYS_HELD_CTRL);
  EXPECT_TRUE(kinds().empty());
  // Onto the edit: 13 with the edit's id.
  press(w, px(w, 6, 10), line_y(w, 6, 1));
  recorded_events().clear();
  send(w, WSYS_LBUTTON_UP, px(w, 8, 10), py(w, 8, 10));
  ASSERT_EQ(kinds(), (kind_list{13}));
  EXPECT_EQ(events()[0].control_id, 8);
  // Within its own list on another line: 18 to itself.
  press(w, px(w, 6, 10), line_y(w, 6, 0));
  recorded_events().clear();
  send(w, WSYS_LBUTTON_UP, px(w, 6, 10), line_y(w, 6, 1));
  ASSERT_EQ(kinds(), (kind_list{18}));
  EXPECT_EQ(events()[0].control_id, 6);
  EXPECT_EQ(word_at(events()[0], 20), 2);
}

// A tree asks its handler: '+' and '-' toggle a node with children, Delete
// asks to remove the current one, the expander of a line opens or closes it.
TEST_F(Lists, TreeKeysAndExpandersAskTheHandler) {
  wsys_window w = open(79, [] {
    create_tree(20, 20, 200, 100, 12, 12, 40, 6);
    insert_item(0, u"root", level_of(0, true), 6);
    insert_item(0, u"child", level_of(1), 6);
    insert_item(0, u"closed", level_of(0, true), 6);
  });
  list_state& l = list(w, 6);
  ASSERT_EQ(l.current, 1);
  type(w, '+');
  ASSERT_EQ(kinds(), (kind_list{20}));  // expanded: collapse requested
  EXPECT_EQ(word_at(events()[0], 20), 1);
  key(w, 0x28);
  key(w, 0x28);
  recorded_events().clear();
  type(w, '-');
  ASSERT_EQ(kinds(), (kind_list{19}));  // collapsed: expand requested
  EXPECT_EQ(word_at(events()[0], 20), 3);
  recorded_events().clear();
  key(w, 0x2E);
  ASSERT_EQ(kinds(), (kind_list{21}));
  EXPECT_EQ(word_at(events()[0], 20), 3);
  EXPECT_EQ(l.items.size(), 3u);  // the handler removes it, not the tree
  // '+' on a node without children is typed, not asked for.
  key(w, 0x26);
  recorded_events().clear();
  type(w, '+');
  EXPECT_TRUE(kinds().empty());
  // The expander of line 3 (level 0: its first four spaces' width).
  recorded_events().clear();
  click(w, px(w, 6, 3), line_y(w, 6, 2));
  ASSERT_EQ(kinds(), (kind_list{19}));
  EXPECT_EQ(word_at(events()[0], 20), 3);
  EXPECT_EQ(l.selected, 0);
  // Right of it the line is clicked.
  recorded_events().clear();
  click(w, px(w, 6, 120), line_y(w, 6, 2));
  EXPECT_EQ(kinds(), (kind_list{14, 16}));
  EXPECT_EQ(l.selected, 3);
}

// A combo near the bottom of its dialog opens upward; its arrow box opens
// and closes the list; taking an item sends 14 then 10.
TEST_F(Lists, ComboOpensUpwardAndTakesAnItem) {
  wsys_window w = open(80, [] {
    create_combo(20, 140, 150, 20, 12, 12, 40, 5, 9);
    add_items(9, {u"red", u"green", u"blue"});
  });
  control_record& c = control(w, 9);
  EXPECT_LT(c.drop_top, c.y);
  EXPECT_EQ(c.drop_top + c.drop_height, c.y);
  const int32_t arrow_x = px(w, 9, c.x_size - c.list.arrow_box_width / 2);
  click(w, arrow_x, py(w, 9, 5));
  EXPECT_EQ(c.open, 1);
  click(w, arrow_x, py(w, 9, 5));
  EXPECT_EQ(c.open, 0);
  click(w, arrow_x, py(w, 9, 5));
  ASSERT_EQ(c.open, 1);
  // The second line of the open list (above the combo).
  const dialog_record& d = record(w);
  const int32_t list_y = d.border + d.title_height + c.drop_top;
  const int32_t lh = c.list.line_height;
  recorded_events().clear();
  press(w, px(w, 9, 20), list_y + 2 + lh + lh / 2);
  ASSERT_EQ(kinds(), (kind_list{14, 10}));
  for (const dialog_event& e : events()) {
    EXPECT_EQ(e.control_id, 9);
    EXPECT_EQ(word_at(e, 20), 2);
  }
  send(w, WSYS_LBUTTON_UP, px(w, 9, 20), list_y + 2 + lh + lh / 2);
  EXPECT_EQ(c.open, 0);
  EXPECT_EQ(c.line.text, u"green");
  EXPECT_EQ(c.line.cursor, 5);
  EXPECT_EQ(c.first_visible, 0);
  EXPECT_EQ(c.list.selected, 2);
  EXPECT_FALSE(toolkit().drag_active);
  // The I-beam stands over the field, not over its arrow box.
  const wsys_rect r = d.rect;
  send(w, WSYS_HIT_TEST, r.left + px(w, 9, c.x_size - c.list.arrow_box_width - 1), r.top + py(w, 9, 5));
  EXPECT_EQ(toolkit().cursor, WSYS_CURSOR_IBEAM);
  send(w, WSYS_HIT_TEST, r.left + px(w, 9, c.x_size - c.list.arrow_box_width), r.top + py(w, 9, 5));
  EXPECT_EQ(toolkit().cursor, WSYS_CURSOR_ARROW);
}

TEST_F(Lists, ComboKeysOpenMoveAndTake) {
  wsys_window w = open(81, [] {
    create_combo(20, 20, 150, 20, 12, 12, 40, 2, 9);
    create_button(200, 20, 60, 20, "b", 3);
    add_items(9, {u"blue", u"cyan", u"green", u"red"});
  });
  control_record& c = control(w, 9);
  EXPECT_GT(c.drop_top, c.y);  // room below: it opens downward
  ASSERT_EQ(record(w).focused_control->id, 9);
  key(w, 0x22);  // PgDn the field does not use opens the list
  ASSERT_EQ(c.open, 1);
  key(w, 0x28);
  EXPECT_EQ(c.list.current, 2);
  EXPECT_EQ(c.list.selected, 2);
  EXPECT_EQ(c.list.show_cursor, 0);
  key(w, 0x23);
  EXPECT_EQ(c.list.current, 4);
  EXPECT_EQ(c.list.top, 3);
  EXPECT_EQ(c.list.selected, 4);
  type(w, 'g');
  EXPECT_EQ(c.list.current, 3);
  recorded_events().clear();
  key(w, 0x0D);
  ASSERT_EQ(kinds(), (kind_list{14, 10}));
  EXPECT_EQ(word_at(events()[1], 20), 3);
  EXPECT_EQ(c.open, 0);
  EXPECT_EQ(c.line.text, u"green");
  // The wheel scrolls an open list and selects; hovering picks the line.
  key(w, 0x21);
  ASSERT_EQ(c.open, 1);
  wheel(w, 1);
  EXPECT_EQ(c.list.current, 2);
  EXPECT_EQ(c.list.selected, 2);
  const dialog_record& d = record(w);
  const int32_t list_y = d.border + d.title_height + c.drop_top, lh = c.list.line_height;
  send(w, WSYS_MOUSE_MOVE, px(w, 9, 20), list_y + 2 + lh + lh / 2);
  EXPECT_EQ(c.list.current, c.list.top + 1);
  EXPECT_EQ(c.list.selected, c.list.top + 1);
  // Tab leaves the combo: the list closes.
  recorded_events().clear();
  key(w, 0x09);
  EXPECT_EQ(record(w).focused_control->id, 3);
  EXPECT_EQ(c.open, 0);
  EXPECT_TRUE(kinds().empty());
}

TEST_F(Lists, EmptyListsDoNothing) {
  wsys_window w = open(82, [] { create_listbox(20, 20, 150, 100, 12, 12, 40, 6); });
  type(w, 'a');
  key(w, 0x28);
  key(w, 0x23);
  wheel(w, -1);
  wheel(w, 1);
  list_state& l = list(w, 6);
  EXPECT_EQ(l.current, 0);
  EXPECT_EQ(l.top, 1);
  recorded_events().clear();
  press(w, px(w, 6, 10), line_y(w, 6, 0));
  EXPECT_EQ(kinds(), (kind_list{16}));
}

}  // namespace

namespace {

std::vector<int32_t>& combo_actions() {
  static std::vector<int32_t> a;
  return a;
}

// Every way the focus leaves a combo ends its text field's selection.
TEST_F(Lists, FocusLeavingAComboEndsItsTextSelection) {
  wsys_window w = open(83, [] {
    create_combo(20, 20, 150, 20, 12, 12, 40, 3, 9);
    create_button(200, 20, 60, 20, "b", 3);
    add_items(9, {u"a", u"b"});
  });
  control_behaviour recorder;
  recorder.mouse = [](dialog_record&, control_record&, control_mouse_action a, int32_t, int32_t,
                      bool) { combo_actions().push_back(a); };
  set_control_behaviour(CONTROL_COMBO, recorder);
  combo_actions().clear();
  control_record& c = control(w, 9);
  struct way {
    const char* name;
    std::function<void()> leave;
  };
  const way ways[] = {
      {"Tab", [&] { key(w, 0x09); }},
      {"left press", [&] { click(w, px(w, 3, 5), py(w, 3, 5)); }},
      {"right press", [&] { send(w, WSYS_RBUTTON_DOWN, px(w, 3, 5), py(w, 3, 5)); }},
  };
  for (const way& x : ways) {
    record(w).focused_control = &c;
    c.open = 1;
    combo_actions().clear();
    x.leave();
    EXPECT_EQ(record(w).focused_control->id, 3) << x.name;
    EXPECT_EQ(c.open, 0) << x.name;
    EXPECT_EQ(std::count(combo_actions().begin(), combo_actions().end(), CONTROL_FOCUS_LOST), 1)
        << x.name;
  }
  set_control_behaviour(CONTROL_COMBO, {});
}

}  // namespace

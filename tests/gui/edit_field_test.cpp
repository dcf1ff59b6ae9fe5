// One-line edit fields in a real dialog on the headless window system:
// characters and keys injected as messages, clicks at the field's
// character boundaries, the clipboard as the window system holds it.
#include <algorithm>
#include <string>
#include <vector>

#include "gui/edit_field.h"
#include "gui/fonts.h"
#include "gui/gui_fatal.h"
#include "dialog_input.h"

namespace {

constexpr uint32_t HOME = 0x24, END = 0x23, LEFT = 0x25, RIGHT = 0x27, INSERT = 0x2D,
                   DELETE_KEY = 0x2E, TAB = 0x09;
constexpr uint32_t SHIFT = WSYS_HELD_SHIFT, CTRL = WSYS_HELD_CTRL;

struct EditField : DialogInput {
  // An edit of the given length holding text, with the cursor at the end.
  void open_edit(int32_t length, std::u16string text = u"", bool editable = true,
                 bool password = false) {
    open(60, [=] {
      create_edit(20, 20, 200, 24, length, 1);
      create_button(20, 60, 80, 24, "OK", 2);
      if (!text.empty()) set_edit_text(text, 1);
      if (!editable) set_editable(false, 1);
      if (password) find_control(1).password = 1;
    });
    press(END);
    recorded_events().clear();
  }
  control_record& edit() { return control(1); }
  std::u16string text() { return edit().line.text; }
  std::pair<int32_t, int32_t> selection() {
    return {edit().line.selection_from, edit().line.selection_to};
  }
  void put_clipboard(std::u16string_view text) {
    std::vector<uint8_t> block;
    for (char16_t c : text) {
      block.push_back(static_cast<uint8_t>(c & 0xFF));
      block.push_back(static_cast<uint8_t>(c >> 8));
    }
    block.push_back(0);
    block.push_back(0);
    ASSERT_EQ(wsys_current().set_clipboard(13, block), 0);
  }
  std::u16string clipboard() { return read_clipboard_text(); }
  // The x inside the field of the boundary before character i.
  int32_t boundary_x(int32_t i) {
    const font_record font = select_scaled_font(edit().font);
    int32_t x = 2;
    for (int32_t k = edit().first_visible; k < i; k++)
      x += font_text_width(font, std::u16string_view(&edit().line.text[k], 1));
    return x;
  }
};

TEST_F(EditField, TypedCharactersGoInAndEachKeyReportsKindTen) {
  open_edit(20, u"ab");
  type(u" c");
  EXPECT_EQ(text(), u"ab c");
  EXPECT_EQ(edit().line.cursor, 4);
  EXPECT_EQ(events_of(10).size(), 2u);
  press(LEFT);
  press(DELETE_KEY);
  EXPECT_EQ(text(), u"ab");  // the space before the c went too
  EXPECT_EQ(events_of(10).size(), 4u);
}

TEST_F(EditField, TabInAnEditGivesKindTenThenTheFocusMoveWithKindFour) {
  open_edit(20);
  press(TAB);
  EXPECT_EQ(kinds(), (std::vector<int32_t>{10, 4}));
  ASSERT_EQ(events_of(4).size(), 1u);
  EXPECT_EQ(events_of(4)[0].control_id, 2);
  EXPECT_EQ(events_of(4)[0].payload[0], 0x80009);
  EXPECT_EQ(record().focused_control, &control(2));
}

TEST_F(EditField, TheSelectionEndsWhenTabTakesTheFocusAway) {
  open_edit(20, u"abc");
  press(HOME, SHIFT);
  ASSERT_TRUE(edit().line.has_selection());
  press(TAB);
  EXPECT_EQ(record().focused_control, &control(2));
  EXPECT_EQ(selection(), (std::pair<int32_t, int32_t>{-1, -1}));
  EXPECT_EQ(edit().selecting, 0);
}

TEST_F(EditField, EnterMovesTheFocusWithThirteenAsItsCode) {
  open_edit(20);
  press(0x0D);
  ASSERT_EQ(events_of(4).size(), 1u);
  EXPECT_EQ(events_of(4)[0].payload[0], 13);
  recorded_events().clear();
  press(0x0D, SHIFT);
  ASSERT_EQ(events_of(4).size(), 1u);
  EXPECT_EQ(events_of(4)[0].payload[0], 0x9000D);
}

TEST_F(EditField, CtrlTAndWordMovesThroughTheKeys) {
  struct row {
    int32_t cursor;
    std::u16string keys;  // a character, or 0xE000 + a Ctrl arrow
    const char16_t* expected;
    int32_t expected_cursor;
  } rows[] = {
      {1, u"\x14", u"a def", 1},
      {3, u"\x14", u"abcdef", 3},
  };
  for (const row& r : rows) {
    open_edit(20, u"abc def");
    edit().line.cursor = r.cursor;
    type(r.keys);
    EXPECT_EQ(text(), r.expected);
    EXPECT_EQ(edit().line.cursor, r.expected_cursor);
    close_dialog(60);
    gui_pump();
  }
  open_edit(20, u"abc def");
  edit().line.cursor = 1;
  press(RIGHT, CTRL);
  EXPECT_EQ(edit().line.cursor, 4);  // to the d
  edit().line.cursor = 5;
  press(RIGHT, CTRL);
  EXPECT_EQ(edit().line.cursor, 5);  // no word after def
  edit().line.cursor = 1;
  press(RIGHT, CTRL | SHIFT);
  EXPECT_EQ(edit().line.cursor, 3);  // the end of abc
  EXPECT_EQ(selection(), std::make_pair(1, 3));
  press(RIGHT);
  edit().line.cursor = 5;
  press(RIGHT, CTRL | SHIFT);
  EXPECT_EQ(selection(), std::make_pair(5, 7));
  // Back over the anchor: the word end before it would cross it, so the
  // start of the word the cursor is in.
  press(LEFT, CTRL | SHIFT);
  EXPECT_EQ(edit().line.cursor, 4);
  EXPECT_EQ(selection(), std::make_pair(4, 5));
  press(LEFT, CTRL | SHIFT);
  EXPECT_EQ(edit().line.cursor, 0);
  EXPECT_EQ(selection(), std::make_pair(0, 5));
  press(RIGHT);
  EXPECT_EQ(edit().selecting, 0);
  EXPECT_EQ(selection(), std::make_pair(-1, -1));
}

TEST_F(EditField, InsertAndOverwriteInAFullField) {
  open_edit(4, u"abcd");
  press(HOME);
  type(u"x");
  EXPECT_EQ(text(), u"abcd");
  press(INSERT);
  type(u"x");
  EXPECT_EQ(text(), u"xbcd");
  EXPECT_EQ(edit().line.cursor, 1);
}

TEST_F(EditField, TypingOverASelectionReplacesIt) {
  open_edit(20, u"hello");
  press(LEFT, SHIFT);
  press(LEFT, SHIFT);
  press(LEFT, SHIFT);
  EXPECT_EQ(selection(), std::make_pair(2, 5));
  type(u"y");
  EXPECT_EQ(text(), u"hey");
  EXPECT_EQ(edit().line.cursor, 3);
  type(u"\x01");  // Ctrl+A selects the whole text
  EXPECT_EQ(selection(), std::make_pair(0, 3));
  type(u"\x08");
  EXPECT_EQ(text(), u"");
}

TEST_F(EditField, ThirtyThreeChangesLeaveThirtyTwoUndoStates) {
  open_edit(100);
  for (int i = 0; i < 33; i++) type(u"a");
  EXPECT_EQ(edit().undo.size(), 32u);
  EXPECT_EQ(edit().undo_position, 32);
  for (int i = 0; i < 40; i++) type(u"\x1a");
  EXPECT_EQ(edit().undo_position, 1);
  EXPECT_EQ(text(), std::u16string(2, u'a'));  // the oldest kept state
  type(u"\x19");
  EXPECT_EQ(text(), std::u16string(3, u'a'));
}

TEST_F(EditField, UndoAfterACursorMoveAloneRestoresTheLastTextChange) {
  open_edit(20);
  type(u"ab");
  press(LEFT);
  press(HOME);
  EXPECT_EQ(edit().undo.size(), 3u);  // "", "a", "ab": moves are no undo steps
  type(u"\x1a");
  EXPECT_EQ(text(), u"a");
  type(u"\x1a");
  EXPECT_EQ(text(), u"");
  type(u"\x1a");
  EXPECT_EQ(text(), u"");
  type(u"\x19\x19");
  EXPECT_EQ(text(), u"ab");
  // A change after an undo drops the redo steps.
  type(u"\x1a" u"c");
  EXPECT_EQ(text(), u"ac");
  type(u"\x19");
  EXPECT_EQ(text(), u"ac");
}

TEST_F(EditField, UndoNeedsAnEditableField) {
  open_edit(20);
  type(u"ab");
  edit().line.editable = 0;
  type(u"\x1a");
  EXPECT_EQ(text(), u"ab");
}

TEST_F(EditField, APasteThatDoesNotFitIsDroppedWhole) {
  open_edit(5, u"abc");
  put_clipboard(u"xyz");
  type(u"\x16");
  EXPECT_EQ(text(), u"abc");
  put_clipboard(u"x\t");
  type(u"\x16");
  EXPECT_EQ(text(), u"abcx ");  // exactly the room left
}

TEST_F(EditField, PasteInsertsAtTheCursorWithControlCodesAsSpaces) {
  open_edit(10, u"abc");
  press(LEFT);
  put_clipboard(u"x\ry");
  type(u"\x16");
  EXPECT_EQ(text(), u"abx yc");
  EXPECT_EQ(edit().line.cursor, 5);
  EXPECT_EQ(edit().selecting, 0);
  EXPECT_EQ(selection(), std::make_pair(-1, -1));
  // The first zero ends the pasted text.
  ASSERT_EQ(wsys_current().set_clipboard(13, std::vector<uint8_t>{'q', 0, 0, 0, 'r', 0}), 0);
  type(u"\x16");
  EXPECT_EQ(text(), u"abx yqc");
}

TEST_F(EditField, ShiftInsertKeepsTheSelectionCtrlVReplacesIt) {
  open_edit(20, u"abcd");
  press(LEFT, SHIFT);
  press(LEFT, SHIFT);
  put_clipboard(u"XY");
  press(INSERT, SHIFT);
  EXPECT_EQ(text(), u"abXYcd");
  EXPECT_EQ(edit().line.cursor, 4);

  close_dialog(60);
  gui_pump();
  open_edit(20, u"abcd");
  press(LEFT, SHIFT);
  press(LEFT, SHIFT);
  type(u"\x16");
  EXPECT_EQ(text(), u"abXY");
  EXPECT_EQ(edit().line.cursor, 4);
}

TEST_F(EditField, ShiftDeleteCutsDeleteOnlyDeletes) {
  open_edit(20, u"abcd");
  put_clipboard(u"old");
  press(LEFT, SHIFT);
  press(LEFT, SHIFT);
  press(DELETE_KEY, SHIFT);
  EXPECT_EQ(text(), u"ab");
  EXPECT_EQ(clipboard(), u"cd");
  press(LEFT, SHIFT);
  press(DELETE_KEY);
  EXPECT_EQ(text(), u"a");
  EXPECT_EQ(clipboard(), u"cd");
  type(u"\x01\x18");  // Ctrl+A, Ctrl+X
  EXPECT_EQ(text(), u"");
  EXPECT_EQ(clipboard(), u"a");
}

TEST_F(EditField, CtrlXOnAFieldThatIsNotEditableCopiesAndKeepsTheSelection) {
  open_edit(20, u"abcd", false);
  press(LEFT, SHIFT);
  type(u"\x18");
  EXPECT_EQ(text(), u"abcd");
  EXPECT_EQ(clipboard(), u"d");
  EXPECT_EQ(selection(), std::make_pair(3, 4));
  put_clipboard(u"zz");
  type(u"\x16" u"q");
  press(DELETE_KEY);
  press(0x08);
  EXPECT_EQ(text(), u"abcd");
  type(u"\x03");  // Ctrl+C still copies
  EXPECT_EQ(clipboard(), u"d");
}

TEST_F(EditField, APasswordNeverReachesTheClipboard) {
  open_edit(20, u"secret", true, true);
  put_clipboard(u"keep");
  type(u"\x01\x03");
  EXPECT_EQ(clipboard(), u"keep");
  type(u"\x18");
  press(DELETE_KEY, SHIFT);
  EXPECT_EQ(clipboard(), u"keep");
  EXPECT_EQ(text(), u"secret");
  press(DELETE_KEY);  // deleting without a copy works
  EXPECT_EQ(text(), u"");
}

TEST_F(EditField, ClicksPlaceTheCursorAndADragSelects) {
  open_edit(20, u"abcdef");
  click(1, boundary_x(2), 10);
  EXPECT_EQ(edit().line.cursor, 2);
  EXPECT_EQ(events_of(10).size(), 1u);
  send(WSYS_LBUTTON_DOWN, px(1, boundary_x(1)), py(1, 10), WSYS_HELD_LEFT);
  send(WSYS_MOUSE_MOVE, px(1, boundary_x(4)), py(1, 10), WSYS_HELD_LEFT);
  send(WSYS_LBUTTON_UP, px(1, boundary_x(4)), py(1, 10));
  EXPECT_EQ(edit().line.cursor, 4);
  EXPECT_EQ(selection(), std::make_pair(1, 4));
  type(u"\x03");
  EXPECT_EQ(clipboard(), u"bcd");
  // Past the text: the end of the text.
  click(1, 190, 10);
  EXPECT_EQ(edit().line.cursor, 6);
  // Another control taking the focus by a click ends the selection.
  send(WSYS_LBUTTON_DOWN, px(1, boundary_x(1)), py(1, 10), WSYS_HELD_LEFT);
  send(WSYS_MOUSE_MOVE, px(1, boundary_x(3)), py(1, 10), WSYS_HELD_LEFT);
  send(WSYS_LBUTTON_UP, px(1, boundary_x(3)), py(1, 10));
  click(2, 5, 5);
  EXPECT_EQ(edit().selecting, 0);
  EXPECT_EQ(selection(), std::make_pair(-1, -1));
}

TEST_F(EditField, DoubleClickSelectsAWordAndShiftLeftShrinksItFromTheEnd) {
  open_edit(20, u"abc def");
  click(1, boundary_x(5), 10, true);
  EXPECT_EQ(selection(), std::make_pair(4, 7));
  EXPECT_EQ(edit().line.cursor, 7);
  press(LEFT, SHIFT);
  EXPECT_EQ(selection(), std::make_pair(4, 6));
  EXPECT_EQ(edit().line.cursor, 6);
}

TEST_F(EditField, DoubleClickWordRuleOfTheDot) {
  struct row {
    int32_t at;
    std::pair<int32_t, int32_t> expected;
  } rows[] = {{2, {0, 3}}, {0, {0, 1}}, {1, {0, 1}}};  // on the dot: it counts, the x before it joins
  for (const row& r : rows) {
    open_edit(20, u"x.5");
    click(1, boundary_x(r.at), 10, true);
    EXPECT_EQ(selection(), r.expected) << r.at;
    close_dialog(60);
    gui_pump();
  }
}

TEST_F(EditField, SavedUndoStateAfterTheWindowSetsTheText) {
  open_edit(20);
  type(u"ab");
  bool done = false;
  event_step() = [&](const dialog_event& e) {
    if (e.kind == DIALOG_EVENT_POSTED) {
      set_edit_text(u"xyz", 1);
      save_text_undo_state(1);
      done = true;
    }
  };
  post_to_dialog(60, 1);
  ASSERT_TRUE(pump_until([&] { return done; }));
  event_step() = nullptr;
  type(u"q");
  EXPECT_EQ(text(), u"qxyz");
  type(u"\x1a");
  EXPECT_EQ(text(), u"xyz");
  type(u"\x1a");
  EXPECT_EQ(text(), u"ab");
}

using EditFieldDeath = EditField;

TEST_F(EditFieldDeath, SavingTheUndoStateOfAButtonStops) {
  EXPECT_DEATH(run_in_open_dialog(61,
                                  [] {
                                    set_dialog_size(200, 100);
                                    create_button(0, 0, 50, 20, "b", 3);
                                  },
                                  [] { save_text_undo_state(3); }),
               literal("control id 3 must denote an edit or a combo"));
}

}  // namespace

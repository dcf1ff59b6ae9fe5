// The editbox under keys and the mouse, driven through a real dialog window
// with injected messages: typing, joins, Tab and Enter, undo, the
// clipboard commands, moves and word moves, selection by keys and mouse,
// and the kind-11 events.
#include <random>

#include "editbox_test_fixture.h"

namespace {

using namespace editbox_test;
using EditboxKeys = EditboxDialog;
using texts = std::vector<std::u16string>;

TEST_F(EditboxKeys, TypedCharactersAreInsertedAndReported) {
  open_box(20, 10, u"ad");
  key(VK_RIGHT);
  type(u"bc");
  EXPECT_EQ(lines(), (texts{u"abcd"}));
  EXPECT_EQ(cursor(), (editbox_position{1, 3}));
  const std::vector<dialog_event> events = events_of(11);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload[0], 0x80027);
  EXPECT_EQ(events[1].payload[0], 'b');
  EXPECT_EQ(events[2].payload[0], 'c');
  EXPECT_EQ(events[2].control_id, BOX);
  EXPECT_EQ(events[2].dialog_id, DIALOG);
  // Overwrite after Insert.
  key(VK_INSERT);
  type(u"X");
  EXPECT_EQ(lines(), (texts{u"abcX"}));
}

TEST_F(EditboxKeys, TypingIntoAThreeLineSelectionReplacesIt) {
  open_box(20, 10, u"first\nsecond\nthird\nlast");
  put_cursor(1, 2);
  key(VK_DOWN, SHIFT);
  key(VK_DOWN, SHIFT);
  key(VK_RIGHT, SHIFT);  // (1, 2) .. (3, 3)
  EXPECT_EQ(model().selection_from, (editbox_position{1, 2}));
  EXPECT_EQ(model().selection_to, (editbox_position{3, 3}));
  headless_paint(w);
  ASSERT_EQ(model().repaint_all, 0);
  type(u"#");
  EXPECT_EQ(lines(), (texts{u"fi#rd", u"last"}));
  EXPECT_EQ(cursor(), (editbox_position{1, 3}));
  EXPECT_EQ(model().repaint_all, 1);
  EXPECT_EQ(state().selecting, 0);
}

TEST_F(EditboxKeys, BackspaceAtTheLineStartJoinsWhenBothFit) {
  open_box(8, 10, u"abc\ndef\nghijkl");
  put_cursor(2, 0);
  type(u"\b");
  EXPECT_EQ(lines(), (texts{u"abcdef", u"ghijkl"}));
  EXPECT_EQ(cursor(), (editbox_position{1, 3}));
  // 6 + 6 cells do not fit into 8.
  put_cursor(2, 0);
  type(u"\b");
  EXPECT_EQ(lines(), (texts{u"abcdef", u"ghijkl"}));
  EXPECT_EQ(cursor(), (editbox_position{2, 0}));
  // With insert mode off nothing joins.
  set_text(u"ab\ncd");
  put_cursor(2, 0);
  key(VK_INSERT);
  type(u"\b");
  EXPECT_EQ(lines(), (texts{u"ab", u"cd"}));
  // On line 1 there is nothing to join to.
  key(VK_INSERT);
  put_cursor(1, 0);
  type(u"\b");
  EXPECT_EQ(lines(), (texts{u"ab", u"cd"}));
}

TEST_F(EditboxKeys, DeleteAtTheLineEndJoinsInInsertModeOnly) {
  open_box(8, 10, u"abc\ndef\nghijkl");
  put_cursor(1, 3);
  key(VK_DELETE);
  EXPECT_EQ(lines(), (texts{u"abcdef", u"ghijkl"}));
  EXPECT_EQ(cursor(), (editbox_position{1, 3}));
  key(VK_END);
  key(VK_DELETE);  // too long for one line
  EXPECT_EQ(lines(), (texts{u"abcdef", u"ghijkl"}));
  set_text(u"ab\ncd");
  key(VK_INSERT);
  key(VK_END);
  key(VK_DELETE);
  EXPECT_EQ(lines(), (texts{u"ab", u"cd"}));
  // Ctrl+T at the end joins too.
  key(VK_INSERT);
  ctrl('T');
  EXPECT_EQ(lines(), (texts{u"abcd"}));
}

TEST_F(EditboxKeys, TabAndShiftTabOverThreeSelectedLines) {
  open_box(20, 10, u"one\n two\nthree\nfour");
  put_cursor(1, 1);
  key(VK_DOWN, SHIFT);
  key(VK_DOWN, SHIFT);  // (1, 1) .. (3, 1): three lines
  key(VK_TAB);
  EXPECT_EQ(lines(), (texts{u" one", u"  two", u" three", u"four"}));
  EXPECT_EQ(state().selecting, 1);
  EXPECT_EQ(model().repaint_all, 1);
  key(VK_TAB, SHIFT);
  EXPECT_EQ(lines(), (texts{u"one", u" two", u"three", u"four"}));
  key(VK_TAB, SHIFT);
  EXPECT_EQ(lines(), (texts{u"one", u"two", u"three", u"four"}));
  key(VK_TAB, SHIFT);  // nothing left to take
  EXPECT_EQ(lines(), (texts{u"one", u"two", u"three", u"four"}));
  // A selection ending at column 0 leaves its last line alone.
  put_cursor(1, 0);
  key(VK_HOME);  // drops the selection
  key(VK_DOWN, SHIFT);
  key(VK_TAB);
  EXPECT_EQ(lines(), (texts{u" one", u"two", u"three", u"four"}));
}

TEST_F(EditboxKeys, TabWithoutASelectionGoesToTheNextWordAbove) {
  open_box(40, 10, u"int  value = 3;\nx");
  put_cursor(2, 0);
  key(VK_TAB);  // under "value"
  EXPECT_EQ(lines(), (texts{u"int  value = 3;", u"     x"}));
  EXPECT_EQ(cursor(), (editbox_position{2, 5}));
  key(VK_TAB);  // under "="
  EXPECT_EQ(lines()[1], u"           x");
  EXPECT_EQ(cursor(), (editbox_position{2, 11}));
  key(VK_TAB, SHIFT);  // back to "value"
  EXPECT_EQ(lines()[1], u"     x");
  EXPECT_EQ(cursor(), (editbox_position{2, 5}));
  key(VK_TAB, SHIFT);
  EXPECT_EQ(lines()[1], u"x");
  EXPECT_EQ(cursor(), (editbox_position{2, 0}));
  // Shift+Tab takes only spaces: before the x there are none.
  key(VK_END);
  key(VK_TAB, SHIFT);
  EXPECT_EQ(lines()[1], u"x");
  EXPECT_EQ(cursor(), (editbox_position{2, 1}));
}

TEST_F(EditboxKeys, EnterKeepsTheIndentation) {
  open_box(40, 10, u"    body();\n\nend");
  put_cursor(1, 11);
  key(VK_RETURN);
  EXPECT_EQ(lines(), (texts{u"    body();", u"", u"", u"end"}));
  EXPECT_EQ(cursor(), (editbox_position{2, 4}));
  type(u"x");
  EXPECT_EQ(lines()[1], u"    x");
  // On an empty line the nearest earlier line with text gives it.
  put_cursor(3, 0);
  key(VK_RETURN);
  EXPECT_EQ(cursor(), (editbox_position{4, 4}));
  // The tail of a split line follows the indentation.
  set_text(u"  ab cd");
  put_cursor(1, 4);
  key(VK_RETURN);
  EXPECT_EQ(lines(), (texts{u"  ab", u"   cd"}));
  EXPECT_EQ(cursor(), (editbox_position{2, 2}));
}

TEST_F(EditboxKeys, EnterIntoAFullBoxDoesNothing) {
  open_box(40, 2, u"a\nb");
  key(VK_RETURN);
  EXPECT_EQ(lines(), (texts{u"a", u"b"}));
}

TEST_F(EditboxKeys, SixtyFourUndoStepsDropTheFirstState) {
  open_box(100, 10);
  for (int i = 0; i < 64; i++) type(u"x");
  EXPECT_EQ(lines()[0].size(), 64u);
  for (int i = 0; i < 100; i++) ctrl('Z');
  // The state before the first change is gone: one x remains.
  EXPECT_EQ(lines(), (texts{u"x"}));
  ctrl('Y');
  EXPECT_EQ(lines(), (texts{u"xx"}));
  for (int i = 0; i < 100; i++) ctrl('Y');
  EXPECT_EQ(lines()[0].size(), 64u);
}

TEST_F(EditboxKeys, UndoSkipsMovesAndRestoresLines) {
  open_box(40, 10, u"abc\ndef");
  put_cursor(1, 3);
  key(VK_RETURN);
  type(u"X");
  key(VK_DOWN);
  key(VK_LEFT);  // moves alone make no step
  ctrl('Z');
  EXPECT_EQ(lines(), (texts{u"abc", u"", u"def"}));
  ctrl('Z');
  EXPECT_EQ(lines(), (texts{u"abc", u"def"}));
  ctrl('Z');
  EXPECT_EQ(lines(), (texts{u"abc", u"def"}));
  ctrl('Y');
  ctrl('Y');
  EXPECT_EQ(lines(), (texts{u"abc", u"X", u"def"}));
  // Undo and redo leave the history alone; they change nothing on a box
  // that is not editable.
  {
    current_scope scope(&dialog());
    set_editable(false, BOX);
  }
  ctrl('Z');
  EXPECT_EQ(lines(), (texts{u"abc", u"X", u"def"}));
}

TEST_F(EditboxKeys, PasteIntoAFullBoxChangesNoLine) {
  open_box(20, 3, u"one\ntwo\nthree");
  set_clipboard(u"x\r\ny");
  put_cursor(2, 1);
  ctrl('V');
  EXPECT_EQ(lines(), (texts{u"one", u"two", u"three"}));
  // A paste that fits: Shift+Insert as well.
  set_clipboard(u"XY");
  key(VK_INSERT, SHIFT);
  EXPECT_EQ(lines(), (texts{u"one", u"tXYwo", u"three"}));
  EXPECT_EQ(cursor(), (editbox_position{2, 3}));
  EXPECT_EQ(state().selecting, 0);
}

TEST_F(EditboxKeys, CtrlEndAndCtrlASelectTheWholeText) {
  open_box(20, 10, u"ab\ncd\nefg");
  key(VK_END, CTRL);
  EXPECT_EQ(cursor(), (editbox_position{3, 0}));
  key(VK_HOME, CTRL);
  EXPECT_EQ(cursor(), (editbox_position{1, 0}));
  ctrl('A');
  EXPECT_EQ(cursor(), (editbox_position{3, 3}));
  EXPECT_EQ(model().selection_from, (editbox_position{1, 0}));
  EXPECT_EQ(model().selection_to, (editbox_position{3, 3}));
  ctrl('C');
  EXPECT_EQ(clipboard(), u"ab\r\ncd\r\nefg");
  EXPECT_EQ(lines(), (texts{u"ab", u"cd", u"efg"}));
}

TEST_F(EditboxKeys, RightDoesNotWrapButCtrlRightDoes) {
  open_box(6, 10, u"abc\n  def");
  key(VK_END);
  key(VK_RIGHT);
  EXPECT_EQ(cursor(), (editbox_position{1, 4}));  // beyond the end, same line
  for (int i = 0; i < 5; i++) key(VK_RIGHT);
  EXPECT_EQ(cursor(), (editbox_position{1, 6}));  // up to max_line_length
  key(VK_RIGHT, CTRL);
  EXPECT_EQ(cursor(), (editbox_position{2, 2}));
  key(VK_RIGHT, CTRL);  // no word after: stays
  EXPECT_EQ(cursor(), (editbox_position{2, 2}));
  key(VK_LEFT, CTRL);
  key(VK_LEFT, CTRL);  // back to "abc" on line 1
  EXPECT_EQ(cursor(), (editbox_position{1, 0}));
  key(VK_LEFT);
  EXPECT_EQ(cursor(), (editbox_position{1, 0}));
  key(VK_HOME);
  key(VK_LEFT, CTRL);  // nothing before: stays
  EXPECT_EQ(cursor(), (editbox_position{1, 0}));
}

TEST_F(EditboxKeys, CtrlShiftRightSelectsToTheWordEnd) {
  open_box(20, 10, u"abc def\nghi");
  put_cursor(1, 1);
  key(VK_RIGHT, CTRL | SHIFT);
  EXPECT_EQ(model().selection_from, (editbox_position{1, 1}));
  EXPECT_EQ(model().selection_to, (editbox_position{1, 3}));
  key(VK_RIGHT, CTRL | SHIFT);
  key(VK_RIGHT, CTRL | SHIFT);  // on to the end of "ghi" on line 2
  EXPECT_EQ(model().selection_to, (editbox_position{2, 3}));
  ctrl('X');
  EXPECT_EQ(clipboard(), u"bc def\r\nghi");
  EXPECT_EQ(lines(), (texts{u"a"}));
}

TEST_F(EditboxKeys, UnusedKeysSendNoEvent) {
  open_box(20, 10, u"abc");
  key(VK_F5);  // goes to the client
  EXPECT_TRUE(events_of(11).empty());
  EXPECT_FALSE(send(0x80074));
  EXPECT_TRUE(events_of(11).empty());
  // Ctrl+Enter is not the editbox's: the focus moves on.
  key(VK_RETURN, CTRL);
  EXPECT_TRUE(events_of(11).empty());
  EXPECT_EQ(events_of(DIALOG_EVENT_FOCUS).size(), 1u);
  EXPECT_EQ(lines(), (texts{u"abc"}));
}

TEST_F(EditboxKeys, CutCopyAndDeleteOfASelection) {
  open_box(20, 10, u"hello world");
  key(VK_RIGHT, SHIFT);
  key(VK_RIGHT, SHIFT);
  key(VK_DELETE, SHIFT);  // Shift+Delete cuts
  EXPECT_EQ(clipboard(), u"he");
  EXPECT_EQ(lines(), (texts{u"llo world"}));
  key(VK_RIGHT, SHIFT);
  key(VK_DELETE);  // Delete alone does not copy
  EXPECT_EQ(clipboard(), u"he");
  EXPECT_EQ(lines(), (texts{u"lo world"}));
  key(VK_RIGHT, SHIFT);
  type(u"\b");
  EXPECT_EQ(lines(), (texts{u"o world"}));
  // Not editable: Ctrl+X only copies and keeps the selection.
  {
    current_scope scope(&dialog());
    set_editable(false, BOX);
  }
  key(VK_RIGHT, SHIFT);
  ctrl('X');
  EXPECT_EQ(clipboard(), u"o");
  EXPECT_EQ(lines(), (texts{u"o world"}));
  EXPECT_EQ(state().selecting, 1);
}

TEST_F(EditboxKeys, PagesMoveTheCursorAndTheView) {
  std::u16string text;
  for (int i = 1; i <= 40; i++) text += u"l\n";
  open_box(20, 100, text);  // 41 lines, 10 rows
  key(VK_NEXT);
  EXPECT_EQ(cursor(), (editbox_position{11, 0}));
  EXPECT_EQ(state().first_line, 11);
  key(VK_NEXT);
  key(VK_NEXT);
  key(VK_NEXT);
  EXPECT_EQ(cursor(), (editbox_position{41, 0}));
  EXPECT_EQ(state().first_line, 41 - 10 + 1);
  key(VK_PRIOR);
  EXPECT_EQ(cursor(), (editbox_position{31, 0}));
  EXPECT_EQ(state().first_line, 22);
  key(VK_UP);
  EXPECT_EQ(cursor(), (editbox_position{30, 0}));
  for (int i = 0; i < 5; i++) key(VK_PRIOR);
  EXPECT_EQ(cursor(), (editbox_position{1, 0}));
  EXPECT_EQ(state().first_line, 1);
  key(VK_UP);
  EXPECT_EQ(cursor(), (editbox_position{1, 0}));
}

TEST_F(EditboxKeys, TheViewFollowsTheCursorSideways) {
  open_box(200, 10, std::u16string(150, u'a'));
  const int32_t cols = box().x_size / cell();
  key(VK_END);
  EXPECT_EQ(state().first_column, 150 - cols + 1);
  key(VK_HOME);
  EXPECT_EQ(state().first_column, 0);
}

TEST_F(EditboxKeys, ClickPutsTheCursorOnTheNearestCellBoundary) {
  open_box(20, 10, u"abcdef\nghi\njkl");
  click(3, 1);
  EXPECT_EQ(cursor(), (editbox_position{2, 3}));
  EXPECT_EQ(state().selecting, 1);
  EXPECT_EQ(state().anchor, (editbox_position{2, 3}));
  // Right of a cell's middle goes to the next boundary.
  mouse(WSYS_LBUTTON_DOWN, 2 * cell() - 1, 2, WSYS_HELD_LEFT);
  mouse(WSYS_LBUTTON_UP, 2 * cell() - 1, 2);
  EXPECT_EQ(cursor(), (editbox_position{1, 2}));
  // Below the last line: the last line.
  click(1, 8);
  EXPECT_EQ(cursor(), (editbox_position{3, 1}));
  const std::vector<dialog_event> events = events_of(11);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload[0], 0);
}

TEST_F(EditboxKeys, ShiftClickAndDragExtendTheSelection) {
  open_box(20, 10, u"abcdef\nghijkl");
  click(1, 0);
  click(4, 1, SHIFT);
  EXPECT_EQ(model().selection_from, (editbox_position{1, 1}));
  EXPECT_EQ(model().selection_to, (editbox_position{2, 4}));
  // A drag from (2, 5) back to (1, 3).
  mouse(WSYS_LBUTTON_DOWN, 5 * cell(), line_px() + 2, WSYS_HELD_LEFT);
  mouse(WSYS_MOUSE_MOVE, 3 * cell(), 2, WSYS_HELD_LEFT);
  mouse(WSYS_LBUTTON_UP, 3 * cell(), 2);
  EXPECT_EQ(model().selection_from, (editbox_position{1, 3}));
  EXPECT_EQ(model().selection_to, (editbox_position{2, 5}));
  EXPECT_EQ(cursor(), (editbox_position{1, 3}));
  type(u"-");
  EXPECT_EQ(lines(), (texts{u"abc-l"}));
}

TEST_F(EditboxKeys, DoubleClickSelectsTheWord) {
  open_box(30, 10, u"say x.5 and 3.5");
  click(6, 0, 0, true);  // on the 5 of x.5: all three
  EXPECT_EQ(model().selection_from, (editbox_position{1, 4}));
  EXPECT_EQ(model().selection_to, (editbox_position{1, 7}));
  click(4, 0, 0, true);  // on the x: only the x
  EXPECT_EQ(model().selection_from, (editbox_position{1, 4}));
  EXPECT_EQ(model().selection_to, (editbox_position{1, 5}));
  click(13, 0, 0, true);  // the dot of 3.5 belongs to the number
  EXPECT_EQ(model().selection_from, (editbox_position{1, 12}));
  EXPECT_EQ(model().selection_to, (editbox_position{1, 15}));
  EXPECT_EQ(cursor(), (editbox_position{1, 15}));
  EXPECT_EQ(state().anchor, (editbox_position{1, 12}));
  click(1, 0, 0, true);
  EXPECT_EQ(model().selection_from, (editbox_position{1, 0}));
  EXPECT_EQ(model().selection_to, (editbox_position{1, 3}));
  // A double click on a space selects nothing.
  click(3, 0, 0, true);
  EXPECT_EQ(model().selection_from, model().selection_to);
}

}  // namespace

// Random key, click and paste streams into a small box: the lines stay
// within their limits, the cursor and the selection within the text, and
// undo walks back through the texts the stream made.
TEST_F(EditboxKeys, RandomStreamsKeepTheModelWithinItsLimits) {
  const uint32_t keys[] = {'a',     'b',     '.',     '5',     ' ',     0xE9,    8,       0x14,
                           0x16,    0x18,    3,       1,       0x80009, 0x90009, 0x8000D, 0x80021,
                           0x80022, 0x80023, 0x80024, 0x80025, 0x80026, 0x80027, 0x80028, 0x90025,
                           0x90026, 0x90027, 0x90028, 0xA0023, 0xA0024, 0xA0025, 0xA0027, 0xB0025,
                           0xB0027, 0x8002D, 0x9002D, 0x8002E, 0x9002E};
  const std::u16string pastes[] = {
      u"xy", u"one\r\ntwo", u"\n", u"long line of text", u"a\tb\r\n", std::u16string(u"z\0q", 3)};
  for (uint32_t seed = 1; seed <= 6; seed++) {
    std::mt19937 random(seed);
    // Odd seeds: a box of 6 lines that shows them all; even: 20 lines, 3
    // rows and 5 columns shown.
    const bool small = seed % 2 == 1;
    open_box(8, small ? 6 : 20, u"ab cd\n  efg\n\nh.5 i", small ? 200 : 40, small ? 120 : 36);
    std::vector<std::u16string> history{text()};
    for (int step = 0; step < 1500; step++) {
      const uint32_t pick = random() % 100;
      if (pick < 4) {
        set_clipboard(pastes[random() % std::size(pastes)]);
      } else if (pick < 10) {
        const int32_t x = static_cast<int32_t>(random() % (box().x_size + 20)) - 10;
        const int32_t y = static_cast<int32_t>(random() % (box().y_size + 20)) - 10;
        current_scope scope(&dialog());
        editbox_mouse(box(), x, y, random() % 2 == 0, random() % 4 == 0);
      } else {
        send(keys[random() % std::size(keys)]);
      }
      const editbox_model& m = model();
      ASSERT_GE(m.line_count, 1);
      ASSERT_LE(m.line_count, m.max_text_lines);
      for (int32_t n = 1; n <= m.line_count; n++) {
        const std::u16string_view l = editbox_line_text(m, n);
        ASSERT_LE(static_cast<int32_t>(l.size()), m.max_line_length) << seed << " " << step;
        if (!(n == m.cursor_line && m.line_state != 0)) {
          ASSERT_TRUE(l.empty() || l.back() != u' ');
        }
      }
      ASSERT_GE(m.cursor_line, 1);
      ASSERT_LE(m.cursor_line, m.line_count);
      ASSERT_GE(m.cursor_column, 0);
      ASSERT_LE(m.cursor_column, m.max_line_length);
      for (const editbox_position& p : {m.selection_from, m.selection_to}) {
        ASSERT_GE(p.line, 1);
        ASSERT_LE(p.line, m.line_count);
      }
      ASSERT_GE(state().first_line, 1);
      ASSERT_LE(state().first_line, m.cursor_line);
      ASSERT_GT(state().first_line + state().rows, m.cursor_line);
      ASSERT_LE(state().first_column, m.cursor_column);
      if (step % 25 == 0) headless_paint(w);
      const std::u16string now = text();
      if (now != history.back()) history.push_back(now);
    }
    // Undo walks back through the last texts, at most 63 steps.
    const size_t steps = std::min<size_t>(history.size() - 1, EDITBOX_UNDO_STEPS - 1);
    for (size_t i = 1; i <= steps; i++) {
      send(0x1A);
      ASSERT_EQ(text(), history[history.size() - 1 - i]) << seed << " " << i;
    }
    close_dialog(DIALOG);
    gui_pump();
  }
}

// The edit line commands on the record alone, and the clipboard text over
// the headless window system.
#include "gui/edit_line.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/wsys/headless.h"
#include "platform/wsys/wsys.h"

namespace {

edit_line make_line(std::u16string text, int32_t capacity, int32_t cursor, bool insert = true) {
  edit_line line;
  line.text = std::move(text);
  line.capacity = capacity;
  line.cursor = cursor;
  line.insert_mode = insert ? 1 : 0;
  return line;
}

}  // namespace

TEST(EditLine, SpaceAtTheEndOnlyMovesTheCursorThenALetterPadsWithIt) {
  edit_line line = make_line(u"ab", 10, 2);
  edit_type_char(line, u' ');
  EXPECT_EQ(line.text, u"ab");
  EXPECT_EQ(line.cursor, 3);
  EXPECT_EQ(line.changed, 0);
  edit_type_char(line, u'c');
  EXPECT_EQ(line.text, u"ab c");
  EXPECT_EQ(line.cursor, 4);
  EXPECT_EQ(line.changed, 1);
}

TEST(EditLine, DeletingTheLastLetterDropsTheSpaceBeforeIt) {
  edit_line line = make_line(u"ab c", 10, 3);
  EXPECT_EQ(edit_delete_at_cursor(line), 0);
  EXPECT_EQ(line.text, u"ab");
  edit_line back = make_line(u"ab c", 10, 4);
  EXPECT_EQ(edit_backspace(back), 0);
  EXPECT_EQ(back.text, u"ab");
  EXPECT_EQ(back.cursor, 3);
}

TEST(EditLine, DeleteAndBackspaceAtTheEndsReportAJoinOnlyInInsertMode) {
  struct row {
    bool insert;
    int32_t cursor;
    bool backspace;
    int expected;
  } rows[] = {
      {true, 3, false, 1}, {false, 3, false, 0}, {true, 0, true, 1}, {false, 0, true, 0},
      {true, 5, false, 1},  // beyond the end
  };
  for (const row& r : rows) {
    edit_line line = make_line(u"abc", 10, r.cursor, r.insert);
    int got = r.backspace ? edit_backspace(line) : edit_delete_at_cursor(line);
    EXPECT_EQ(got, r.expected) << r.insert << " " << r.cursor << " " << r.backspace;
    EXPECT_EQ(line.text, u"abc");
    EXPECT_EQ(line.changed, 0);
  }
  edit_line beyond = make_line(u"abc", 10, 6);
  EXPECT_EQ(edit_backspace(beyond), 0);
  EXPECT_EQ(beyond.text, u"abc");
  EXPECT_EQ(beyond.cursor, 5);
}

TEST(EditLine, CtrlTDeletesTheRestOfAWordOrTheSpaces) {
  struct row {
    const char16_t* text;
    int32_t cursor;
    const char16_t* expected;
    int result = 0;
  } rows[] = {
      {u"abc def", 1, u"a def"},  // on the b
      {u"abc def", 3, u"abcdef"},  // on the space
      {u"abc  def", 3, u"abcdef"},
      {u"abc def", 4, u"abc"},     // a whole last word, the space before it goes as trailing
      {u"a,b", 1, u"ab"},          // any other character alone
      {u"x3.5 y", 1, u"x y"},      // the dot before a digit belongs to the word
      {u"abc", 3, u"abc", 1},      // at the end: a join for the editbox
  };
  for (const row& r : rows) {
    edit_line line = make_line(r.text, 20, r.cursor);
    EXPECT_EQ(edit_delete_word(line), r.result);
    EXPECT_EQ(line.text, r.expected) << r.cursor;
    EXPECT_EQ(line.cursor, r.cursor);
  }
}

TEST(EditLine, WordMovesRightAndLeft) {
  struct row {
    const char16_t* text;
    int32_t cursor;
    bool right, to_start;
    int result;
    int32_t expected;
  } rows[] = {
      {u"abc def", 1, true, true, 0, 4},   // inside abc to the d
      {u"abc def", 5, true, true, 1, 5},   // inside def: no word after
      {u"abc def", 1, true, false, 0, 3},  // to the end of abc
      {u"abc def", 3, true, false, 0, 7},
      {u"abc def", 7, true, true, 1, 7},
      {u"abc def", 6, false, true, 0, 4},  // inside def back to its start
      {u"abc def", 4, false, true, 0, 0},
      {u"abc def", 0, false, true, 1, 0},
      {u"abc def", 6, false, false, 0, 3},  // back to the end of abc
      {u"abc def", 2, false, false, 1, 2},
      {u"x.5", 0, true, true, 0, 2},        // the dot after a letter separates
      {u"x.5", 0, true, false, 0, 1},
      {u"x.5", 3, false, true, 0, 2},
      {u"3.5 a", 0, true, false, 0, 3},     // after a digit it does not
      {u"3.5 a", 5, false, true, 0, 4},
      {u"3.5 a", 4, false, true, 0, 0},
  };
  for (const row& r : rows) {
    edit_line line = make_line(r.text, 20, r.cursor);
    int got = r.right ? edit_word_right(line, r.to_start, false) : edit_word_left(line, r.to_start, false);
    EXPECT_EQ(got, r.result) << r.cursor << r.right << r.to_start;
    EXPECT_EQ(line.cursor, r.expected) << r.cursor << r.right << r.to_start;
  }
  edit_line line = make_line(u"abc def", 20, 5);
  EXPECT_EQ(edit_word_right(line, true, true), 0);  // from before the start
  EXPECT_EQ(line.cursor, 0);
  EXPECT_EQ(edit_word_left(line, true, true), 0);  // from the end
  EXPECT_EQ(line.cursor, 4);
  EXPECT_EQ(edit_word_left(line, false, true), 0);
  EXPECT_EQ(line.cursor, 7);
}

TEST(EditLine, InsertAndOverwriteInAFullField) {
  edit_line line = make_line(u"abcd", 4, 1);
  edit_type_char(line, u'x');
  EXPECT_EQ(line.text, u"abcd");  // a full field takes no character
  EXPECT_EQ(line.cursor, 1);
  edit_toggle_insert(line);
  EXPECT_EQ(line.insert_mode, 0);
  edit_type_char(line, u'x');
  EXPECT_EQ(line.text, u"axcd");
  EXPECT_EQ(line.cursor, 2);
  line.insert_toggle = 0;
  edit_toggle_insert(line);
  EXPECT_EQ(line.insert_mode, 0);

  edit_line not_full = make_line(u"abc", 4, 1);
  edit_type_char(not_full, u'x');
  EXPECT_EQ(not_full.text, u"axbc");
  edit_type_char(not_full, u'y');  // now full
  EXPECT_EQ(not_full.text, u"axbc");
}

TEST(EditLine, TypingIgnoresControlCodesALockedLineAndTheLastCell) {
  for (char16_t c : {char16_t{0x1F}, char16_t{0x7F}, char16_t{0x0D}}) {
    edit_line line = make_line(u"ab", 5, 2);
    edit_type_char(line, c);
    EXPECT_EQ(line.text, u"ab");
    EXPECT_EQ(line.cursor, 2);
  }
  edit_line locked = make_line(u"ab", 5, 1);
  locked.editable = 0;
  edit_type_char(locked, u'x');
  EXPECT_EQ(edit_delete_at_cursor(locked), 0);
  EXPECT_EQ(edit_backspace(locked), 0);
  EXPECT_EQ(edit_delete_word(locked), 0);
  EXPECT_EQ(locked.text, u"ab");
  edit_line at_capacity = make_line(u"ab", 5, 5, false);
  edit_type_char(at_capacity, u'x');
  EXPECT_EQ(at_capacity.text, u"ab");
}

TEST(EditLine, TheCursorBeyondTheEndPadsAndStopsAtItsLimit) {
  edit_line line = make_line(u"ab", 6, 5, false);
  edit_type_char(line, u'z');
  EXPECT_EQ(line.text, u"ab   z");
  EXPECT_EQ(line.cursor, 6);  // after the last cell
  edit_cursor_right(line);
  EXPECT_EQ(line.cursor, 6);
  line.cursor_after_last = 0;
  line.cursor = 5;
  edit_cursor_right(line);
  EXPECT_EQ(line.cursor, 5);
  edit_end(line);
  EXPECT_EQ(line.cursor, 5);  // a full line without the cell after the last
  line.cursor_after_last = 1;
  edit_end(line);
  EXPECT_EQ(line.cursor, 6);
  edit_home(line);
  EXPECT_EQ(line.cursor, 0);
  edit_cursor_left(line);
  EXPECT_EQ(line.cursor, 0);
}

TEST(EditLine, InsertTextFitsWholeOrNotAtAll) {
  edit_line line = make_line(u"abc", 8, 1);
  EXPECT_EQ(edit_line_insert_text(line, u"x\ty"), 0);
  EXPECT_EQ(line.text, u"ax ybc");
  EXPECT_EQ(line.cursor, 4);
  EXPECT_EQ(line.changed, 1);
  EXPECT_EQ(line.selection_from, 1);
  EXPECT_EQ(line.selection_to, 4);

  edit_line gap = make_line(u"ab", 8, 4);
  EXPECT_EQ(edit_line_insert_text(gap, u"cd"), 0);
  EXPECT_EQ(gap.text, u"ab  cd");
  EXPECT_EQ(gap.cursor, 6);

  edit_line full = make_line(u"abcdef", 8, 2);
  EXPECT_EQ(edit_line_insert_text(full, u"xyz"), 1);
  EXPECT_EQ(full.text, u"abcdef");
  EXPECT_EQ(full.cursor, 2);
  EXPECT_EQ(full.changed, 0);
  edit_line far = make_line(u"ab", 8, 7);
  EXPECT_EQ(edit_line_insert_text(far, u"xy"), 1);  // max(cursor, length) counts
  EXPECT_EQ(far.text, u"ab");
}

TEST(EditLine, SelectedTextReadsSpacesPastTheEndAndDeleteSelectionShortens) {
  edit_line line = make_line(u"abc", 10, 0);
  EXPECT_EQ(selected_text(line), u"");
  line.selection_from = 1;
  line.selection_to = 6;
  line.cursor = 6;
  EXPECT_EQ(selected_text(line), u"bc   ");
  delete_selection(line);
  EXPECT_EQ(line.text, u"a");
  EXPECT_EQ(line.cursor, 1);
  EXPECT_EQ(line.changed, 1);

  edit_line reversed = make_line(u"abc", 10, 0);
  reversed.selection_from = 2;
  reversed.selection_to = 2;
  EXPECT_EQ(selected_text(reversed), u"");
  delete_selection(reversed);
  EXPECT_EQ(reversed.text, u"abc");
}

TEST(EditLine, SameUndoEntryComparesTextAndFirstVisible) {
  edit_undo_entry a{make_line(u"abc", 10, 0), 0};
  edit_undo_entry b{make_line(u"abc", 10, 3), 0};
  EXPECT_TRUE(same_undo_entry(a, b));  // the cursor does not count
  b.first_visible = 1;
  EXPECT_FALSE(same_undo_entry(a, b));
  b.first_visible = 0;
  b.line.text = u"abd";
  EXPECT_FALSE(same_undo_entry(a, b));
  b.line.text = u"ab";
  EXPECT_FALSE(same_undo_entry(a, b));
}

class ClipboardText : public ::testing::Test {
 protected:
  void SetUp() override {
    wsys_set_backend(nullptr);
    headless_reset();
  }
  void TearDown() override { headless_reset(); }
};

TEST_F(ClipboardText, WideTextGoesOutWithItsTerminatorAndComesBack) {
  ASSERT_EQ(copy_wide_text_to_clipboard(u"h\u00e9\u4e2d"), 0);
  EXPECT_EQ(headless_clipboard_format(), 13u);
  std::vector<uint8_t> expected{'h', 0, 0xe9, 0, 0x2d, 0x4e, 0, 0};
  EXPECT_EQ(headless_clipboard(), expected);
  EXPECT_EQ(read_clipboard_text(), u"h\u00e9\u4e2d");
}

TEST_F(ClipboardText, OutsideBlocksAreCutAtTheFirstZeroAndLoseAnOddByte) {
  struct row {
    std::vector<uint8_t> block;
    std::u16string expected;
  } rows[] = {
      {{'a', 0, 'b', 0, 0, 0, 'c', 0}, u"ab"},
      {{'a', 0, 'b'}, u"a"},  // a trailing odd byte
      {{'a'}, u""},
      {{}, u""},
      {{'x', 0, 'y', 0}, u"xy"},  // no terminator at all
  };
  for (const row& r : rows) {
    ASSERT_EQ(wsys_current().set_clipboard(13, r.block), 0);
    EXPECT_EQ(read_clipboard_text(), r.expected);
  }
  std::vector<uint8_t> narrow{'a', 0};
  ASSERT_EQ(wsys_current().set_clipboard(1, narrow), 0);
  EXPECT_EQ(read_clipboard_text(), u"");  // no UTF-16 text held
}

// The editbox's model and operations: cutting a text into lines and
// joining it back, the cursor operations, inserting pasted lines, joins,
// the selected text, undo copies, resizing, editability, the grid painter,
// the context menu's items and handler, and list item text replacement.
#include <cstring>

#include "editbox_test_fixture.h"
#include "gui/control_painters.h"
#include "gui/gui_fatal.h"
#include "gui/paint_primitives.h"

namespace {

using namespace editbox_test;
using Editbox = EditboxDialog;
using EditboxDeath = EditboxDialog;

std::string fatal(const std::string& text) { return literal("Gui - Fatal Error: " + text); }

editbox_model model_of(std::u16string_view text, int32_t max_line_length, int32_t max_text_lines) {
  editbox_model m;
  m.max_line_length = max_line_length;
  m.max_text_lines = max_text_lines;
  set_editbox_model_text(m, text);
  return m;
}

std::vector<std::u16string> lines_of(const editbox_model& m) {
  std::vector<std::u16string> out;
  for (int32_t n = 1; n <= m.line_count; n++) out.emplace_back(editbox_line_text(m, n));
  return out;
}

using texts = std::vector<std::u16string>;

TEST_F(Editbox, FourLinesFromCrLfAndBack) {
  open_box(80, 100, u"a\r\n\r\nb\n");
  EXPECT_EQ(lines(), (texts{u"a", u"", u"b", u""}));
  current_scope scope(&dialog());
  EXPECT_EQ(get_editbox_line_count(BOX), 4);
  EXPECT_EQ(get_editbox_text(BOX), u"a\r\n\r\nb\r\n");
}

TEST(EditboxModel, TextIsCutIntoLines) {
  struct row {
    std::u16string text;
    int32_t max_line_length;
    texts expected;
  } rows[] = {
      {u"abcdefghij", 4, {u"abcd", u"efgh", u"ij"}},
      {u"abcd\nef", 4, {u"abcd", u"ef"}},
      {u"", 10, {u""}},
      {u"\n", 10, {u"", u""}},
      {u"  ab   \r\ncd  ", 10, {u"  ab", u"cd"}},
      {u"a\n\n\nb", 10, {u"a", u"", u"", u"b"}},
      {u"x\ry", 10, {u"x", u"y"}},
      {std::u16string(u"a\0b", 3), 10, {u"a", u"b"}},
      {u"abcd    efgh", 4, {u"abcd", u"", u"efgh"}},
  };
  for (const row& r : rows) {
    editbox_model m = model_of(r.text, r.max_line_length, 1000);
    EXPECT_EQ(lines_of(m), r.expected) << std::string(r.text.begin(), r.text.end());
    EXPECT_EQ(m.line_count, static_cast<int32_t>(r.expected.size()));
    for (const std::u16string& l : lines_of(m)) {
      EXPECT_LE(static_cast<int32_t>(l.size()), r.max_line_length);
      EXPECT_TRUE(l.empty() || l.back() != u' ');
    }
  }
}

TEST(EditboxModel, TextBackJoinsWithCrLf) {
  editbox_model m = model_of(u"one\ntwo\n\nthree", 20, 100);
  EXPECT_EQ(editbox_model_text(m), u"one\r\ntwo\r\n\r\nthree");
  // The cursor line's buffer is written back first.
  load_cursor_line(m);
  m.line = u"ONE!";
  m.line_state = 2;
  EXPECT_EQ(editbox_model_text(m), u"ONE!\r\ntwo\r\n\r\nthree");
}

TEST_F(Editbox, ChangedFlagIsReadAndClearedByGettingTheText) {
  open_box(20, 10, u"ab");
  current_scope scope(&dialog());
  EXPECT_FALSE(is_editbox_changed(BOX));
  send_editbox_key('x', BOX);
  EXPECT_TRUE(is_editbox_changed(BOX));
  EXPECT_EQ(get_editbox_text(BOX), u"xab");
  EXPECT_FALSE(is_editbox_changed(BOX));
  // Undo changes the text again; the insert mode stays as it is now.
  send_editbox_key(0x8002D, BOX);
  send_editbox_key(0x1A, BOX);
  EXPECT_TRUE(is_editbox_changed(BOX));
  editbox_cursor c{};
  get_editbox_cursor(BOX, c);
  EXPECT_EQ(c.insert_mode, 0);
  EXPECT_EQ(get_editbox_text(BOX), u"ab");
  set_editbox_text(u"new", BOX);
  EXPECT_FALSE(is_editbox_changed(BOX));
}

TEST_F(Editbox, CursorIsKeptWithinTheTextAndShown) {
  std::u16string text;
  for (int i = 1; i <= 30; i++) text += u"line\n";
  open_box(40, 100, text);  // 31 lines, 120 / 12 = 10 rows
  current_scope scope(&dialog());
  editbox_cursor c{};
  set_editbox_cursor(3, 0, 1, BOX);
  get_editbox_cursor(BOX, c);
  EXPECT_EQ(c.line, 1);
  EXPECT_EQ(c.column, 2);
  set_editbox_cursor(1, 500, 1, BOX);
  get_editbox_cursor(BOX, c);
  EXPECT_EQ(c.line, 31);
  EXPECT_EQ(c.column, 0);
  // The top line keeps the cursor visible: (120 - 4) / 12 = 9 lines shown.
  EXPECT_EQ(c.top_line, 31 - 9 + 1);
  set_editbox_cursor(1, 5, 20, BOX);
  get_editbox_cursor(BOX, c);
  EXPECT_EQ(c.line, 5);
  EXPECT_EQ(c.top_line, 5);
  set_editbox_cursor(1000, 5, 1, BOX);
  get_editbox_cursor(BOX, c);
  EXPECT_EQ(c.column, 39);
  EXPECT_EQ(c.insert_mode, 1);
  EXPECT_EQ(c.first_column, 0);
}

TEST(EditboxModel, PastingIntoAFullBoxChangesNoLine) {
  editbox_model m = model_of(u"a\nb\nc", 10, 3);
  const texts before = lines_of(m);
  m.cursor_line = 2;
  m.cursor_column = 5;  // beyond the end: the spaces up to it go again
  EXPECT_EQ(paste_into_editbox(u"x\r\ny", m), -1);
  EXPECT_EQ(lines_of(m), before);
  EXPECT_EQ(m.line_count, 3);
  EXPECT_EQ(m.changed, 0);
  // One line that fits into the cursor line needs no new line.
  EXPECT_EQ(paste_into_editbox(u"xy", m), 0);
  EXPECT_EQ(lines_of(m), (texts{u"a", u"b    xy", u"c"}));
}

TEST(EditboxModel, PastingOneLineThatDoesNotFitMovesTheTail) {
  editbox_model m = model_of(u"abcdefgh", 10, 10);
  m.cursor_column = 3;
  ASSERT_EQ(paste_into_editbox(u"VWXYZ", m), 0);
  EXPECT_EQ(lines_of(m), (texts{u"abcVWXYZ", u"defgh"}));
  EXPECT_EQ(m.cursor_line, 1);
  EXPECT_EQ(m.cursor_column, 8);
  EXPECT_EQ(m.selection_from, (editbox_position{1, 3}));
  EXPECT_EQ(m.selection_to, (editbox_position{1, 8}));
  EXPECT_EQ(m.changed, 1);
  EXPECT_EQ(m.repaint_all, 1);
}

TEST(EditboxModel, InsertingLinesFollowsTheFitRules) {
  struct row {
    const char16_t* text;
    int32_t column;
    const char16_t* pasted;
    texts expected;
    editbox_position cursor;
  } rows[] = {
      // One line, fits into the line.
      {u"abcd", 2, u"XY", {u"abXYcd"}, {1, 4}},
      // One line too long for both ends: the line is cut, two new lines.
      {u"abcdefgh", 3, u"123456789", {u"abc", u"123456789", u"defgh"}, {2, 9}},
      // Several lines, both ends join.
      {u"abcd", 2, u"X\nY\nZ", {u"abX", u"Y", u"Zcd"}, {3, 1}},
      // The first does not fit behind the head, the last not before the tail.
      {u"abcdefgh",
       6,
       u"12345\nmid\n123456789",
       {u"abcdef", u"12345", u"mid", u"123456789", u"gh"},
       {4, 9}},
      // A text ending with a line feed leaves the tail on a line of its own.
      {u"abcd", 2, u"XY\n", {u"abXY", u"cd"}, {2, 0}},
      // Trailing spaces of every stored line go.
      {u"ab", 2, u"x  \ny", {u"abx", u"y"}, {2, 1}},
  };
  for (const row& r : rows) {
    editbox_model m = model_of(r.text, 10, 20);
    m.cursor_column = r.column;
    ASSERT_EQ(paste_into_editbox(r.pasted, m), 0);
    EXPECT_EQ(lines_of(m), r.expected);
    EXPECT_EQ(m.cursor_line, r.cursor.line);
    EXPECT_EQ(m.cursor_column, r.cursor.column);
    EXPECT_EQ(m.line_count, static_cast<int32_t>(r.expected.size()));
  }
}

TEST(EditboxModel, InsertingNeedsAnEditableBoxAndLines) {
  editbox_model m = model_of(u"ab", 10, 10);
  EXPECT_EQ(insert_lines_at_cursor({}, m), 0);
  m.editable = 0;
  EXPECT_EQ(insert_lines_at_cursor({u"x"}, m), 1);
  EXPECT_EQ(lines_of(m), (texts{u"ab"}));
}

TEST(EditboxModel, JoiningTheNextLine) {
  struct row {
    const char16_t* text;
    int32_t column;
    int32_t max_line_length;
    bool joined;
    texts expected;
  } rows[] = {
      {u"ab\ncd", 2, 10, true, {u"abcd"}},
      {u"ab\ncd", 4, 10, true, {u"ab  cd"}},  // padded up to the cursor
      {u"\ncd", 3, 10, true, {u"cd"}},        // an empty line just goes
      {u"ab\n\nef", 2, 10, true, {u"ab", u"ef"}},
      {u"abcdef\nghijk", 6, 10, false, {u"abcdef", u"ghijk"}},  // too long
      {u"ab", 2, 10, false, {u"ab"}},                           // the last line
  };
  for (const row& r : rows) {
    editbox_model m = model_of(r.text, r.max_line_length, 10);
    m.cursor_column = r.column;
    EXPECT_EQ(join_next_line(m), r.joined) << std::string(r.text, r.text + 2);
    EXPECT_EQ(lines_of(m), r.expected);
  }
}

TEST(EditboxModel, SelectedTextSpansLinesWithSpacesPastTheEnds) {
  editbox_model m = model_of(u"abc\ndefgh\nij", 10, 10);
  m.selection_from = {1, 1};
  m.selection_to = {3, 4};
  EXPECT_EQ(copy_editbox_selection(m), u"bc\r\ndefgh\r\nij  ");
  m.selection_from = {2, 3};
  m.selection_to = {2, 7};  // on one line, past its end
  EXPECT_EQ(copy_editbox_selection(m), u"gh  ");
  m.selection_from = {3, 1};
  m.selection_to = {1, 2};  // either order
  EXPECT_EQ(copy_editbox_selection(m), u"c\r\ndefgh\r\ni");
  m.selection_to = m.selection_from;
  EXPECT_EQ(copy_editbox_selection(m), u"");
}

TEST(EditboxModel, DeletingARangeJoinsWhatIsLeft) {
  editbox_model m = model_of(u"abc\ndefgh\nijkl", 10, 10);
  delete_editbox_range(m, {3, 2}, {1, 1});
  EXPECT_EQ(lines_of(m), (texts{u"akl"}));
  EXPECT_EQ(m.cursor_line, 1);
  EXPECT_EQ(m.cursor_column, 1);
  // A rest that does not fit behind the first line's part stays apart.
  editbox_model n = model_of(u"abcdefgh\nij\n0123456789", 10, 10);
  delete_editbox_range(n, {1, 8}, {3, 1});
  EXPECT_EQ(lines_of(n), (texts{u"abcdefgh", u"123456789"}));
}

TEST(EditboxModel, CopiesAreDeepAndComparedByText) {
  editbox_model a = model_of(u"one\ntwo", 10, 10);
  editbox_model b;
  copy_editbox_model(b, a);
  EXPECT_TRUE(same_editbox_model(a, b));
  b.cursor_line = 2;
  b.cursor_column = 3;
  b.selection_to = {2, 1};
  EXPECT_TRUE(same_editbox_model(a, b));  // cursor and selection do not count
  load_cursor_line(b);
  b.line = u"TWO";
  b.line_state = 2;
  EXPECT_FALSE(same_editbox_model(a, b));
  EXPECT_EQ(editbox_model_text(a), u"one\r\ntwo");
  store_cursor_line(b);
  EXPECT_EQ(lines_of(b), (texts{u"one", u"TWO"}));
  EXPECT_EQ(lines_of(a), (texts{u"one", u"two"}));
}

TEST(EditboxModel, PositionsCompareByLineThenColumn) {
  EXPECT_TRUE(position_not_after({1, 5}, {2, 0}));
  EXPECT_TRUE(position_not_after({2, 3}, {2, 3}));
  EXPECT_FALSE(position_not_after({2, 4}, {2, 3}));
  EXPECT_EQ(compare_positions({3, 0}, {2, 9}), 1);
  EXPECT_EQ(compare_positions({2, 1}, {2, 2}), -1);
  EXPECT_EQ(compare_positions({2, 2}, {2, 2}), 0);
}

TEST(EditboxModel, EditLineOverTheCursorLineAndBack) {
  editbox_model m = model_of(u"abc\ndef", 10, 10);
  m.cursor_line = 2;
  m.cursor_column = 1;
  m.selection_from = {1, 0};
  m.selection_to = {2, 2};
  edit_line line;
  cursor_line_as_edit_line(m, line);
  EXPECT_EQ(m.line_state, 1);
  EXPECT_EQ(line.text, u"def");
  EXPECT_EQ(line.capacity, 10);
  EXPECT_EQ(line.cursor, 1);
  EXPECT_EQ(line.selection_from, -1);  // on another line
  EXPECT_EQ(line.selection_to, 2);
  edit_type_char(line, u'X');
  take_back_edit_line(line, m);
  EXPECT_EQ(m.line_state, 2);
  EXPECT_EQ(m.line, u"dXef");
  EXPECT_EQ(m.cursor_column, 2);
  EXPECT_EQ(m.changed, 1);
  EXPECT_EQ(editbox_model_text(m), u"abc\r\ndXef");
}

TEST_F(EditboxDeath, LimitsBelowOneStop) {
  build_step() = [] {
    set_dialog_size(300, 200);
    create_editbox(10, 10, 100, 50, 0, 10, BOX);
  };
  EXPECT_DEATH(open_dialog(DIALOG, recording_handler), fatal("max_line_length must be >= 1"));
  build_step() = [] {
    set_dialog_size(300, 200);
    create_editbox(10, 10, 100, 50, 10, 0, BOX);
  };
  EXPECT_DEATH(open_dialog(DIALOG, recording_handler), fatal("max_text_lines must be >= 1"));
}

TEST_F(EditboxDeath, OperationsOnAnotherKindStop) {
  open_box(10, 10);
  current_scope scope(&dialog());
  EXPECT_DEATH(get_editbox_text(OTHER), fatal("control id 11 must denote an editbox"));
  EXPECT_DEATH(send_editbox_key('a', OTHER), fatal("control id 11 must denote an editbox"));
}

TEST_F(Editbox, NotEditableRefusesChangesButMoves) {
  open_box(20, 10, u"abc\ndef");
  {
    current_scope scope(&dialog());
    set_editable(false, BOX);
  }
  type(u"xy");
  key(VK_RETURN);
  ctrl('V');
  key(VK_DOWN);
  key(VK_RIGHT);
  EXPECT_EQ(lines(), (texts{u"abc", u"def"}));
  EXPECT_EQ(cursor(), (editbox_position{2, 1}));
  {
    current_scope scope(&dialog());
    set_editable(true, BOX);
  }
  type(u"x");
  EXPECT_EQ(lines(), (texts{u"abc", u"dxef"}));
}

TEST_F(Editbox, ResizingRecomputesRowsAndKeepsTheCursorShown) {
  std::u16string text;
  for (int i = 0; i < 40; i++) text += u"0123456789012345678901234567890123456789\n";
  open_box(60, 100, text);
  put_cursor(20, 35);
  key(VK_RIGHT);  // the view follows the cursor
  ASSERT_EQ(state().rows, 10);
  const int32_t cols = box().x_size / cell();
  {
    current_scope scope(&dialog());
    set_control_size(60, 36, BOX);  // 3 rows, fewer columns
  }
  EXPECT_EQ(state().rows, 3);
  EXPECT_LE(state().first_line, 20);
  EXPECT_GE(state().first_line, 20 - 3 + 1);
  const int32_t new_cols = box().x_size / cell();
  EXPECT_LT(new_cols, cols);
  EXPECT_LE(state().first_column, 36);
  EXPECT_GE(state().first_column, 36 - new_cols + 1);
  EXPECT_EQ(model().repaint_all, 1);
}

TEST_F(Editbox, MenuItemsInThreeLanguages) {
  const int64_t codes[8] = {0x18, 0x03, 0x16, 0x8002E, 0x01, 0, 0x1A, 0x19};
  const char16_t* english[8] = {u"Cut                Ctrl-X", u"Copy             Ctrl-C",
                                u"Paste            Ctrl-V",   u"Delete           Del",
                                u"Select All      Ctrl-A",    u"--------------------",
                                u"Undo            Ctrl-Z",    u"Redo            Ctrl-Y"};
  const char16_t* french[8] = {
      u"Couper                 Ctrl-X",   u"Copier                  Ctrl-C",
      u"Coller                   Ctrl-V", u"Supprimer            Suppr",
      u"Sélectionner tout   Ctrl-A",      u"--------------------",
      u"Undo                Ctrl-Z",      u"Redo                Ctrl-Y"};
  const char16_t* german[8] = {
      u"Ausschneiden        Ctrl-X",      u"Kopieren                Ctrl-C",
      u"Kleben                   Ctrl-V", u"Löschen                 Del",
      u"Alles auswählen      Ctrl-A",     u"--------------------",
      u"Undo                 Ctrl-Z",     u"Redo                 Ctrl-Y"};
  const char16_t* const* texts[3] = {french, english, german};
  for (int language = 0; language < 3; language++) {
    menu_items items = editbox_menu_items(language, editbox_menu_handler);
    ASSERT_EQ(items.size(), 8u);
    for (int i = 0; i < 8; i++) {
      EXPECT_EQ(items[i].text, texts[language][i]) << language << " " << i;
      EXPECT_EQ(items[i].code, codes[i]);
      EXPECT_EQ(items[i].enabled, i == 5 ? 0 : 1);
      EXPECT_EQ(items[i].checked, 0);
      EXPECT_EQ(items[i].submenu, nullptr);
      EXPECT_EQ(items[i].handler, editbox_menu_handler);
    }
  }
}

TEST_F(Editbox, MenuHandlerPostsTheNegatedCodeAndTheDialogRunsTheKey) {
  open_box(20, 10, u"abc def");
  // The dialog's handler gives posted codes back to the editbox as keys.
  event_step() = [](const dialog_event& e) {
    if (e.kind == DIALOG_EVENT_POSTED && e.payload[1] < 0)
      send_editbox_key(static_cast<uint32_t>(-e.payload[1]), BOX);
  };
  editbox_menu_handler(0x01, DIALOG);  // Select All
  ASSERT_TRUE(pump_until([&] { return !events_of(DIALOG_EVENT_POSTED).empty(); }));
  EXPECT_EQ(events_of(DIALOG_EVENT_POSTED)[0].payload[1], -1);
  editbox_menu_handler(0x18, DIALOG);  // Cut
  ASSERT_TRUE(pump_until([&] { return events_of(DIALOG_EVENT_POSTED).size() == 2; }));
  EXPECT_EQ(events_of(DIALOG_EVENT_POSTED)[1].payload[1], -0x18);
  EXPECT_EQ(lines(), (texts{u""}));
  EXPECT_EQ(clipboard(), u"abc def");
  event_step() = nullptr;
}

TEST_F(Editbox, ReplacingAnItemTextKeepsItsHeader) {
  build_step() = [] {
    set_dialog_size(300, 200);
    create_listbox(10, 10, 100, 60, 10, 10, 12, 20);
  };
  open_dialog(71, recording_handler);
  build_step() = nullptr;
  current_scope scope(dialog_of_window(find_dialog_window(71)));
  item_attributes a{};
  std::memcpy(a.data, "ABCDEFGH", 8);
  a.tag = 7;
  a.level = 3;
  a.has_children = 1;
  insert_item(0, u"first", a, 20);
  insert_item(0, u"second", a, 20);
  select_item(2, true, 20);
  recorded_events().clear();
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  replace_item_text(2, u"SECOND", true, data, 20);
  item_attributes got{};
  char16_t buffer[12];
  get_item_text(2, buffer, 12, got, 20);
  EXPECT_EQ(std::u16string(buffer), u"SECOND");
  EXPECT_EQ(std::memcmp(got.data, "ABCDEFGH", 8), 0);
  EXPECT_EQ(got.tag, 7);
  EXPECT_EQ(got.level, 3);
  EXPECT_EQ(got.has_children, 1);
  EXPECT_TRUE(is_item_selected(2, 20));
  replace_item_text(1, std::u16string_view(u"x\0yz", 4), false, data, 20);
  get_item_text(1, buffer, 12, got, 20);
  EXPECT_EQ(std::u16string(buffer), u"x");
  EXPECT_EQ(std::memcmp(got.data, data, 8), 0);
  EXPECT_EQ(get_item_count(20), 2);
  EXPECT_TRUE(recorded_events().empty());
  EXPECT_DEATH(replace_item_text(3, u"a", true, data, 20), fatal("index is out of range"));
  EXPECT_DEATH(replace_item_text(0, u"a", true, data, 20), fatal("index is out of range"));
  EXPECT_DEATH(replace_item_text(1, u"thirteen char", true, data, 20), fatal("text is too long"));
}

// ---- Painting ----------------------------------------------------------------

struct EditboxPaint : EditboxDialog {
  uint32_t pixel(int32_t x, int32_t y) {
    const dialog_record& d = dialog();
    const int32_t width = d.rect.right - d.rect.left;
    return d.picture[static_cast<size_t>(y) * width + x] & 0xFFFFFF;
  }
  // The client position of pixel (dx, dy) of cell (column, row) of the view.
  int32_t cx(int32_t column, int32_t dx = 0) {
    return dialog().border + box().x + column * cell() + dx;
  }
  int32_t cy(int32_t row, int32_t dy = 0) {
    return dialog().border + dialog().title_height + box().y + row * line_px() + dy;
  }
  // How many pixels of a cell differ from the colour.
  int differing(int32_t column, int32_t row, uint32_t colour) {
    int n = 0;
    for (int32_t dy = 0; dy < line_px(); dy++)
      for (int32_t dx = 0; dx < cell(); dx++)
        if (pixel(cx(column, dx), cy(row, dy)) != colour) n++;
    return n;
  }
  void paint() { headless_paint(w); }
  uint32_t field() { return slot_pixel(box().colors[3]) & 0xFFFFFF; }
  uint32_t ink() { return slot_pixel(box().font.color) & 0xFFFFFF; }
};

TEST_F(EditboxPaint, LinesAreDrawnOnTheCellGridAndTheFlagsCleared) {
  open_box(40, 100, u"W.\n\n  M");
  paint();
  EXPECT_EQ(model().repaint_all, 0);
  EXPECT_EQ(model().repaint_cursor_line, 0);
  EXPECT_GT(differing(0, 0, field()), 0);  // W
  EXPECT_GT(differing(1, 0, field()), 0);  // .
  EXPECT_EQ(differing(2, 0, field()), 0);
  EXPECT_EQ(differing(0, 1, field()), 0);  // the empty line
  EXPECT_EQ(differing(0, 2, field()), 0);  // leading spaces
  EXPECT_EQ(differing(1, 2, field()), 0);
  EXPECT_GT(differing(2, 2, field()), 0);  // M
  EXPECT_EQ(differing(0, 5, field()), 0);  // below the text
}

TEST_F(EditboxPaint, OnlyTheCursorLineIsDrawnWhenOnlyItChanged) {
  open_box(40, 100, u"abc\ndef");
  paint();
  // Mark a pixel of line 2: a paint that draws only line 1 leaves it.
  dialog_record& d = dialog();
  const int32_t width = d.rect.right - d.rect.left;
  const size_t marked = static_cast<size_t>(cy(1, 2)) * width + cx(5, 1);
  d.picture[marked] = 0xFF123456;
  const size_t on_line_1 = static_cast<size_t>(cy(0, 2)) * width + cx(5, 1);
  d.picture[on_line_1] = 0xFF123456;
  key(VK_RIGHT);  // the cursor's column only
  EXPECT_EQ(model().repaint_all, 0);
  EXPECT_EQ(model().repaint_cursor_line, 1);
  paint();
  EXPECT_EQ(model().repaint_cursor_line, 0);
  EXPECT_EQ(d.picture[marked], 0xFF123456u);
  EXPECT_NE(d.picture[on_line_1], 0xFF123456u);
  key(VK_DOWN);  // another line: all of them
  EXPECT_EQ(model().repaint_all, 1);
  paint();
  EXPECT_NE(d.picture[marked], 0xFF123456u);
}

TEST_F(EditboxPaint, AnEditboxShownAgainIsDrawnWhole) {
  open_box(40, 100, u"abc\ndef");
  paint();
  dialog_record& d = dialog();
  const int32_t width = d.rect.right - d.rect.left;
  const size_t marked = static_cast<size_t>(cy(1, 2)) * width + cx(5, 1);
  {
    current_scope scope(&d);
    enable_control(false, BOX);
  }
  paint();  // the body covers it
  d.picture[marked] = 0xFF123456;
  {
    current_scope scope(&d);
    enable_control(true, BOX);
  }
  paint();
  EXPECT_EQ(d.picture[marked] & 0xFFFFFF, field());
  // A new font draws every line again too.
  d.picture[marked] = 0xFF123456;
  {
    current_scope scope(&d);
    font_record f = get_font(BOX);
    f.height = 14;
    set_font(f, BOX);
  }
  paint();
  EXPECT_NE(d.picture[marked], 0xFF123456u);
}

TEST_F(EditboxPaint, SelectionIsInvertedAndTheCaretStandsOnTheGrid) {
  open_box(40, 100, u"ab\ncd");
  dialog().has_focus = 1;
  key(VK_RIGHT);
  key(VK_DOWN, SHIFT);  // (1, 1) .. (2, 1)
  paint();
  // The bottom right pixel of a cell shows its background.
  auto corner = [&](int32_t column, int32_t row) {
    return pixel(cx(column, cell() - 1), cy(row, line_px() - 1));
  };
  EXPECT_GT(differing(0, 0, field()), 0);  // a, not selected
  EXPECT_EQ(corner(0, 0), field());
  EXPECT_GT(differing(1, 0, ink()), 0);  // b, selected: the field colour on the ink
  EXPECT_EQ(corner(1, 0), ink());
  EXPECT_EQ(differing(5, 0, ink()), 0);  // past the end of line 1: selected spaces
  EXPECT_EQ(corner(0, 1), ink());        // c
  EXPECT_EQ(corner(1, 1), field());      // d, after the selection
  const caret_geometry g = get_caret_geometry();
  EXPECT_EQ(g.x, cx(1));
  EXPECT_EQ(g.y, cy(1));
  EXPECT_EQ(g.height, line_px());
}

}  // namespace

// The toolkit's file dialog on the headless window system: the folder and
// file lists of a real folder, the filter lines, the name field's checks
// for opening and saving, the "replace?" question, Enter, Esc, the close
// box, the path returned, and the current folder left alone.
#include "gui/file_dialog.h"

#include <unistd.h>

#include <deque>
#include <fstream>
#include <functional>
#include <thread>

#include "core/os_services.h"
#include "gui/controls.h"
#include "gui/window_procedures.h"
#include "gui_test_support.h"
#include "platform/wsys/headless.h"

namespace fs = std::filesystem;

namespace {

constexpr wsys_rect MAIN_RECT{100, 50, 900, 650};
constexpr wsys_frame FRAME{8, 8, 23};

std::deque<std::function<void()>>& actions() {
  static std::deque<std::function<void()>> a;
  return a;
}
int steps = 0;

// One turn of the dialog's loop: the next scripted action, then the queue.
// A script that runs out leaves the dialog by its close box's way.
int scripted_step(int) {
  steps++;
  if (!actions().empty()) {
    std::function<void()> next = std::move(actions().front());
    actions().pop_front();
    next();
  } else if (steps > 200) {
    ADD_FAILURE() << "the dialog is still open after the script";
    close_dialog(FILE_DIALOG_ID);
  }
  return gui_pump();
}

int main_events = 0;
void count_main(main_event*) { main_events++; }

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

std::u16string filter_of(std::initializer_list<const char16_t*> parts) {
  std::u16string out;
  for (const char16_t* p : parts) {
    out += p;
    out += u'\0';
  }
  out += u'\0';
  return out;
}

struct FileDialog : GuiTest {
  wsys_window main = 0;
  fs::path dir;
  fs::path cwd_before;

  void SetUp() override {
    headless_reset();
    GuiTest::SetUp();
    main = headless_add_window(MAIN_RECT, FRAME);
    headless_set_main_window(main);
    set_main_event_procedure(count_main);
    main_events = 0;
    steps = 0;
    actions().clear();
    set_file_dialog_loop_step(scripted_step);
    char name[] = "/tmp/kerova_file_dialog_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    fs::create_directory(dir / "a_folder");
    fs::create_directory(dir / "B_folder");
    touch(dir / "song.WAV");
    touch(dir / "beep.wav");
    touch(dir / "pic.jpg");
    touch(dir / "pic2.PNG");
    touch(dir / "notes.txt");
    touch(dir / "a_folder" / "inner.wav");
    touch(dir / "\xff\xfe.wav");  // not UTF-8
    cwd_before = fs::current_path();
  }
  void TearDown() override {
    EXPECT_EQ(fs::current_path(), cwd_before);
    fs::current_path(cwd_before);
    set_file_dialog_loop_step(nullptr);
    set_main_event_procedure(nullptr);
    actions().clear();
    GuiTest::TearDown();
    headless_reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  static wsys_file_dialog_request request(bool save, std::u16string initial,
                                          std::u16string filter = filter_of({u"Sounds", u"*.wav", u"Pictures",
                                                                              u"*.jpg;*.png"})) {
    wsys_file_dialog_request r{};
    r.save = save;
    r.title = save ? u"Save the sound" : u"Load a sound";
    r.filter = std::move(filter);
    r.initial_name = std::move(initial);
    r.capacity = FILE_DIALOG_NAME_CAPACITY;
    r.flags = save ? FILE_DIALOG_OVERWRITE_PROMPT | FILE_DIALOG_HIDE_READONLY |
                         FILE_DIALOG_PATH_MUST_EXIST
                   : FILE_DIALOG_READONLY | FILE_DIALOG_HIDE_READONLY | FILE_DIALOG_PATH_MUST_EXIST |
                         FILE_DIALOG_FILE_MUST_EXIST | FILE_DIALOG_SHARE_AWARE |
                         FILE_DIALOG_NO_TEST_FILE_CREATE;
    r.owner = 0;
    return r;
  }
  static std::u16string wide(const fs::path& p) {
    std::u16string out;
    utf8_to_utf16(p.native(), out);
    return out;
  }

  static dialog_record& dialog(int32_t id = FILE_DIALOG_ID) {
    wsys_window w = find_dialog_window(id);
    EXPECT_NE(w, 0u);
    return *dialog_of_window(w);
  }
  static control_record& control(int32_t id, int32_t dialog_id = FILE_DIALOG_ID) {
    for (auto& c : dialog(dialog_id).controls)
      if (c->id == id) return *c;
    ADD_FAILURE() << "no control " << id;
    return *dialog(dialog_id).controls.front();
  }
  static std::vector<std::u16string> items(int32_t id) {
    std::vector<std::u16string> out;
    for (const list_item& i : control(id).list.items) out.push_back(i.text);
    return out;
  }
  // What a list or combo behaviour tells the handler.
  static void list_event(int32_t kind, int32_t id, int32_t item) {
    dialog_record& d = dialog();
    dialog_event e{};
    e.kind = kind;
    e.control_id = id;
    e.payload[2] = item;
    call_dialog_handler(d, e);
  }
  // The name field's text, as typing would leave it.
  static void type_name(std::u16string text) { control(FILE_DIALOG_NAME).line.text = std::move(text); }
  static void click(int32_t id, int32_t dialog_id = FILE_DIALOG_ID) {
    dialog_record& d = dialog(dialog_id);
    control_record& c = control(id, dialog_id);
    wsys_message m;
    m.x = d.border + c.x + c.x_size / 2;
    m.y = d.border + d.title_height + c.y + c.y_size / 2;
    m.kind = WSYS_LBUTTON_DOWN;
    m.held = WSYS_HELD_LEFT;
    headless_send(d.window, m);
    m.kind = WSYS_LBUTTON_UP;
    m.held = 0;
    headless_send(d.window, m);
  }
  static void key(uint32_t vk, int32_t dialog_id = FILE_DIALOG_ID) {
    wsys_message m;
    m.kind = WSYS_KEY_DOWN;
    m.key = vk;
    headless_send(dialog(dialog_id).window, m);
    m.kind = WSYS_CHAR;
    m.key = vk;
    headless_send(dialog(dialog_id).window, m);
  }
  static std::u16string message() { return control(FILE_DIALOG_MESSAGE).text; }
};

TEST(FileDialogParts, FilterLinesAndPatterns) {
  auto lines = parse_file_filter(filter_of({u"Sounds", u"*.wav", u"Pictures", u"*.jpg;*.png"}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].description, u"Sounds");
  EXPECT_EQ(lines[0].patterns, u"*.wav");
  EXPECT_EQ(lines[1].patterns, u"*.jpg;*.png");
  EXPECT_TRUE(parse_file_filter(std::u16string(2, u'\0')).empty());
  EXPECT_EQ(parse_file_filter(std::u16string(u"All\0*", 5)).size(), 1u);

  struct match_case {
    const char16_t* name;
    const char16_t* patterns;
    bool matches;
  };
  const match_case cases[] = {
      {u"beep.wav", u"*.wav", true},       {u"BEEP.WAV", u"*.wav", true},
      {u"beep.wave", u"*.wav", false},     {u"beep.wav.txt", u"*.wav", false},
      {u"a.png", u"*.jpg;*.png", true},    {u"a.PNG", u"*.jpg; *.png", true},
      {u"a.gif", u"*.jpg;*.png", false},   {u"x", u"", true},
      {u"x", u"*", true},                  {u"ab", u"a?", true},
      {u"abc", u"a?", false},              {u"\u00e9t\u00e9.wav", u"ETE.WAV", true},
      {u"a.b.c", u"*.*", true},            {u"noext", u"*.*", false},
      {u"aXbXc", u"a*b*c", true},          {u"aXbX", u"a*b*c", false},
  };
  for (const match_case& c : cases)
    EXPECT_EQ(file_name_matches(c.name, c.patterns), c.matches)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)).size();
}

TEST(FileDialogParts, Utf8BothWays) {
  std::u16string out;
  EXPECT_TRUE(utf8_to_utf16("caf\xc3\xa9 \xf0\x9f\x98\x80", out));
  EXPECT_EQ(out, u"caf\u00e9 \U0001F600");
  EXPECT_EQ(utf16_to_utf8(out), "caf\xc3\xa9 \xf0\x9f\x98\x80");
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "a\x80"}) {
    EXPECT_FALSE(utf8_to_utf16(bad, out)) << bad;
    EXPECT_NE(out.find(u'\uFFFD'), std::u16string::npos);
  }
}

TEST_F(FileDialog, ListsTheFolderFilteredAndSwitchesTheFilter) {
  std::u16string chosen = u"untouched";
  actions().push_back([&] {
    EXPECT_EQ(dialog().title, u"Load a sound");
    EXPECT_EQ(control(FILE_DIALOG_PATH_TEXT).text, wide(dir));
    EXPECT_EQ(items(FILE_DIALOG_FOLDERS), (std::vector<std::u16string>{u"..", u"a_folder", u"B_folder"}));
    EXPECT_EQ(items(FILE_DIALOG_FILES), (std::vector<std::u16string>{u"beep.wav", u"song.WAV"}));
    EXPECT_EQ(control(FILE_DIALOG_FILTER).kind, CONTROL_COMBO);
    EXPECT_EQ(items(FILE_DIALOG_FILTER), (std::vector<std::u16string>{u"Sounds", u"Pictures"}));
    EXPECT_EQ(control(FILE_DIALOG_FILTER).line.text, u"Sounds");
    EXPECT_EQ(dialog().focused_control, &control(FILE_DIALOG_NAME));
  });
  actions().push_back([&] {
    list_event(10, FILE_DIALOG_FILTER, 2);  // the combo took "Pictures"
    EXPECT_EQ(items(FILE_DIALOG_FILES), (std::vector<std::u16string>{u"pic.jpg", u"pic2.PNG"}));
  });
  actions().push_back([] { key(0x1B); });  // Esc
  EXPECT_EQ(run_toolkit_file_dialog(request(false, wide(dir)), chosen), -1);
  EXPECT_EQ(chosen, u"untouched");
  EXPECT_EQ(find_dialog_window(FILE_DIALOG_ID), 0u);
}

TEST_F(FileDialog, OneFilterLineIsShownAsTextAndNoneListsEverything) {
  std::u16string chosen;
  actions().push_back([&] {
    EXPECT_EQ(control(FILE_DIALOG_FILTER).kind, CONTROL_TEXT);
    EXPECT_EQ(control(FILE_DIALOG_FILTER).text, u"Texts");
    EXPECT_EQ(items(FILE_DIALOG_FILES), (std::vector<std::u16string>{u"notes.txt"}));
  });
  actions().push_back([] { click(FILE_DIALOG_CANCEL); });
  EXPECT_EQ(run_toolkit_file_dialog(request(false, wide(dir), filter_of({u"Texts", u"*.TXT"})), chosen), -1);
  actions().push_back([&] {
    EXPECT_EQ(items(FILE_DIALOG_FILES), (std::vector<std::u16string>{u"beep.wav", u"notes.txt", u"pic.jpg",
                                                                     u"pic2.PNG", u"song.WAV"}));
  });
  actions().push_back([] { click(FILE_DIALOG_CANCEL); });
  EXPECT_EQ(run_toolkit_file_dialog(request(false, wide(dir), std::u16string(2, u'\0')), chosen), -1);
}

TEST_F(FileDialog, IntoASubfolderAndBackThenAFileChosenWithOk) {
  std::u16string chosen;
  actions().push_back([] { list_event(14, FILE_DIALOG_FOLDERS, 2); });  // "a_folder"
  actions().push_back([&] {
    EXPECT_EQ(control(FILE_DIALOG_PATH_TEXT).text, wide(dir / "a_folder"));
    EXPECT_EQ(items(FILE_DIALOG_FOLDERS), (std::vector<std::u16string>{u".."}));
    EXPECT_EQ(items(FILE_DIALOG_FILES), (std::vector<std::u16string>{u"inner.wav"}));
    list_event(14, FILE_DIALOG_FOLDERS, 1);  // ".."
  });
  actions().push_back([&] {
    EXPECT_EQ(control(FILE_DIALOG_PATH_TEXT).text, wide(dir));
    list_event(14, FILE_DIALOG_FOLDERS, 2);
  });
  actions().push_back([] { list_event(14, FILE_DIALOG_FILES, 1); });
  actions().push_back([] {
    EXPECT_EQ(control(FILE_DIALOG_NAME).line.text, u"inner.wav");
    click(FILE_DIALOG_OK);
  });
  ASSERT_EQ(run_toolkit_file_dialog(request(false, wide(dir)), chosen), 0);
  EXPECT_EQ(chosen, wide(dir / "a_folder" / "inner.wav"));
  EXPECT_EQ(find_dialog_window(FILE_DIALOG_ID), 0u);
}

TEST_F(FileDialog, StartsInTheCurrentFolderOrTheInitialNamesFolder) {
  fs::current_path(dir / "B_folder");
  std::u16string chosen;
  actions().push_back([&] {
    EXPECT_EQ(control(FILE_DIALOG_PATH_TEXT).text, wide(dir / "B_folder"));
    EXPECT_EQ(control(FILE_DIALOG_NAME).line.text, u"new.wav");
    list_event(14, FILE_DIALOG_FOLDERS, 1);  // going up changes no current folder
  });
  actions().push_back([] { key(0x1B); });
  EXPECT_EQ(run_toolkit_file_dialog(request(false, u"new.wav"), chosen), -1);
  EXPECT_EQ(fs::current_path(), dir / "B_folder");
  actions().push_back([&] {
    EXPECT_EQ(control(FILE_DIALOG_PATH_TEXT).text, wide(dir / "a_folder"));
    EXPECT_EQ(control(FILE_DIALOG_NAME).line.text, u"inner.wav");
    key(0x0D);  // Enter in the name field
  });
  ASSERT_EQ(run_toolkit_file_dialog(request(false, wide(dir / "a_folder" / "inner.wav")), chosen), 0);
  EXPECT_EQ(chosen, wide(dir / "a_folder" / "inner.wav"));
  fs::current_path(cwd_before);
}

TEST_F(FileDialog, OpenWantsAnExistingFile) {
  std::u16string chosen;
  actions().push_back([] {
    type_name(u"missing.wav");
    key(0x0D);
  });
  actions().push_back([] {
    EXPECT_EQ(message(), u"The file does not exist.");
    type_name(u"a_folder");  // a folder's name opens it
    click(FILE_DIALOG_OK);
  });
  actions().push_back([&] {
    EXPECT_EQ(control(FILE_DIALOG_PATH_TEXT).text, wide(dir / "a_folder"));
    EXPECT_EQ(control(FILE_DIALOG_NAME).line.text, u"");
    type_name(u"");
    key(0x0D);
  });
  actions().push_back([] {
    EXPECT_EQ(message(), u"Type a file name.");
    // Typed with a folder part and trailing spaces the field keeps.
    type_name(u"../beep.wav   ");
    key(0x0D);
  });
  ASSERT_EQ(run_toolkit_file_dialog(request(false, wide(dir)), chosen), 0);
  EXPECT_EQ(chosen, wide(dir / "beep.wav"));
}

TEST_F(FileDialog, TypedNamesStayPlainPaths) {
  std::u16string chosen;
  touch(dir / "$HOME");
  touch(dir / "~");
  actions().push_back([] {
    type_name(u"~");
    key(0x0D);
  });
  ASSERT_EQ(run_toolkit_file_dialog(request(false, wide(dir), std::u16string(2, u'\0')), chosen), 0);
  EXPECT_EQ(chosen, wide(dir / "~"));
  actions().push_back([] {
    type_name(u"$HOME");
    key(0x0D);
  });
  ASSERT_EQ(run_toolkit_file_dialog(request(false, wide(dir), std::u16string(2, u'\0')), chosen), 0);
  EXPECT_EQ(chosen, wide(dir / "$HOME"));
  actions().push_back([] {
    type_name(u"*.wav");
    key(0x0D);
  });
  actions().push_back([] {
    EXPECT_EQ(message(), u"The file does not exist.");
    key(0x1B);
  });
  EXPECT_EQ(run_toolkit_file_dialog(request(false, wide(dir)), chosen), -1);
}

TEST_F(FileDialog, SaveAsksBeforeReplacingAndWantsTheFolder) {
  std::u16string chosen;
  actions().push_back([] {
    EXPECT_EQ(control(FILE_DIALOG_NAME).line.text, u"beep.wav");
    key(0x0D);
  });
  actions().push_back([] {
    ASSERT_NE(find_dialog_window(FILE_DIALOG_REPLACE_ID), 0u);
    EXPECT_EQ(control(10, FILE_DIALOG_REPLACE_ID).text, u"beep.wav already exists.");
    // The file dialog takes no input meanwhile.
    click(FILE_DIALOG_CANCEL);
  });
  actions().push_back([] {
    ASSERT_NE(find_dialog_window(FILE_DIALOG_ID), 0u);
    click(FILE_DIALOG_REPLACE_NO, FILE_DIALOG_REPLACE_ID);
  });
  actions().push_back([] {
    EXPECT_EQ(find_dialog_window(FILE_DIALOG_REPLACE_ID), 0u);
    type_name(u"nowhere/new.wav");
    key(0x0D);
  });
  actions().push_back([] {
    EXPECT_EQ(message(), u"The folder does not exist.");
    type_name(u"song.WAV");
    key(0x0D);
  });
  actions().push_back([] {
    ASSERT_NE(find_dialog_window(FILE_DIALOG_REPLACE_ID), 0u);
    click(FILE_DIALOG_REPLACE_YES, FILE_DIALOG_REPLACE_ID);
  });
  ASSERT_EQ(run_toolkit_file_dialog(request(true, wide(dir / "beep.wav")), chosen), 0);
  EXPECT_EQ(chosen, wide(dir / "song.WAV"));
  EXPECT_EQ(find_dialog_window(FILE_DIALOG_REPLACE_ID), 0u);
  // A new file needs no question; Esc on the question answers no.
  actions().push_back([] {
    type_name(u"fresh.wav");
    click(FILE_DIALOG_OK);
  });
  ASSERT_EQ(run_toolkit_file_dialog(request(true, wide(dir)), chosen), 0);
  EXPECT_EQ(chosen, wide(dir / "fresh.wav"));
  EXPECT_FALSE(fs::exists(dir / "fresh.wav"));
  actions().push_back([] {
    type_name(u"pic.jpg");
    key(0x0D);
  });
  actions().push_back([] { key(0x1B, FILE_DIALOG_REPLACE_ID); });
  actions().push_back([] {
    EXPECT_EQ(find_dialog_window(FILE_DIALOG_REPLACE_ID), 0u);
    EXPECT_EQ(dialog().focused_control, &control(FILE_DIALOG_NAME));
    key(0x1B);
  });
  EXPECT_EQ(run_toolkit_file_dialog(request(true, wide(dir)), chosen), -1);
}

TEST_F(FileDialog, APathLongerThanTheBufferIsRefused) {
  std::u16string chosen;
  wsys_file_dialog_request r = request(false, wide(dir));
  r.capacity = wide(dir / "beep.wav").size();  // one short: the zero needs a place
  actions().push_back([] {
    type_name(u"beep.wav");
    key(0x0D);
  });
  actions().push_back([] {
    EXPECT_EQ(message(), u"The path is too long.");
    key(0x1B);
  });
  EXPECT_EQ(run_toolkit_file_dialog(r, chosen), -1);
  r.capacity += 1;
  actions().push_back([] {
    type_name(u"beep.wav");
    key(0x0D);
  });
  EXPECT_EQ(run_toolkit_file_dialog(r, chosen), 0);
}

TEST_F(FileDialog, CloseBoxCancelsAndOtherWindowsTakeNoInput) {
  std::u16string chosen;
  actions().push_back([&] {
    // A second dialog cannot start while this one runs.
    std::u16string other;
    EXPECT_EQ(run_toolkit_file_dialog(request(false, wide(dir)), other), -1);
    wsys_message m;
    m.kind = WSYS_LBUTTON_DOWN;
    m.x = 10;
    m.y = 10;
    headless_send(main, m);
    m.kind = WSYS_LBUTTON_UP;
    headless_send(main, m);
    EXPECT_EQ(main_events, 0);
    // The close box: the title's right end.
    dialog_record& d = dialog();
    m.x = (d.rect.right - d.rect.left) - d.border - 4;
    m.y = d.border + 4;
    m.kind = WSYS_LBUTTON_DOWN;
    headless_send(d.window, m);
    m.kind = WSYS_LBUTTON_UP;
    headless_send(d.window, m);
  });
  EXPECT_EQ(run_toolkit_file_dialog(request(false, wide(dir)), chosen), -1);
  EXPECT_EQ(find_dialog_window(FILE_DIALOG_ID), 0u);
  // The toolkit's entry is back: the main window's input reaches the client.
  wsys_message m;
  m.kind = WSYS_LBUTTON_DOWN;
  m.x = 10;
  m.y = 10;
  headless_send(main, m);
  EXPECT_GT(main_events, 0);
}

TEST_F(FileDialog, OffTheMainThreadItAnswersMinusOne) {
  std::u16string chosen;
  int result = 0;
  std::thread t([&] { result = run_toolkit_file_dialog(request(false, wide(dir)), chosen); });
  t.join();
  EXPECT_EQ(result, -1);
}

}  // namespace

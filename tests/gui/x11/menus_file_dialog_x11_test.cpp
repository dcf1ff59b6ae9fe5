// Popup menus and the toolkit's file dialog on the X back end under a
// private Xvfb, driven by xdotool: a submenu opened by the pointer and a
// command chosen from it; show_file_dialog answered by typing a name and
// Enter, by a click in the file list and OK, and by Esc. Screenshots of the
// open menu and of the dialog are left in the test's temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/os_services.h"
#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/file_dialog.h"
#include "gui/popup_menu.h"
#include "gui/ui_scale.h"
#include "gui/window_procedures.h"
#include "gui/x11_start.h"
#include "platform/wsys/x11/x11.h"
#include "tests/platform/wsys/x11/xvfb.h"

namespace fs = std::filesystem;

namespace {

struct ran_command {
  int64_t code;
  intptr_t context;
  bool menus_open;
};
std::vector<ran_command> ran;

void command(int64_t code, intptr_t context) {
  bool open = false;
  for (int32_t i = 0; i < 3; i++) open = open || find_dialog_window(POPUP_MENU_DIALOG + i) != 0;
  ran.push_back({code, context, open});
}

void client_events(main_event* e) {
  if (e->kind == MAIN_EVENT_CODE && e->command == MENU_COMMAND_CODE) run_pending_menu_command();
}

// A step of the script the dialog's loop runs: when ready() holds, the
// xdotool (or other tool) arguments that args() gives run.
struct script_step {
  std::function<bool()> ready;
  std::function<std::vector<std::string>()> args;
};

const xvfb_server* script_server = nullptr;
std::deque<script_step> script;
xvfb_server::running tool;
std::chrono::steady_clock::time_point script_deadline;

// The file dialog's loop turn: the display, then the script one tool at a time.
int scripted_x11_step(int timeout_ms) {
  int handled = gui_x11_step(std::min(timeout_ms, 5));
  if (tool.pid > 0) {
    int code = 0;
    std::string out;
    if (xvfb_server::tool_ended(tool, code, out)) {
      EXPECT_EQ(code, 0) << out;
    }
    return handled;
  }
  if (!script.empty() && script.front().ready()) {
    std::vector<std::string> args = script.front().args();
    script.pop_front();
    tool = script_server->start_tool(args);
    EXPECT_GT(tool.pid, 0);
  }
  if (std::chrono::steady_clock::now() > script_deadline) {
    ADD_FAILURE() << "the file dialog is still open; steps left: " << script.size();
    close_dialog(FILE_DIALOG_REPLACE_ID);
    close_dialog(FILE_DIALOG_ID);
  }
  return handled;
}

template <class F>
bool pump_until(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    gui_x11_step(5);
  }
  return true;
}

void settle() {
  for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 2000; rounds++) {
    x11_sync();
    int n = x11_pump(0) + gui_pump();
    quiet = n == 0 ? quiet + 1 : 0;
  }
}

dialog_record* dialog_of(int32_t id) {
  wsys_window w = find_dialog_window(id);
  return w ? dialog_of_window(w) : nullptr;
}

control_record* control_of(int32_t dialog_id, int32_t id) {
  dialog_record* d = dialog_of(dialog_id);
  if (!d) return nullptr;
  for (auto& c : d->controls)
    if (c->id == id) return c.get();
  return nullptr;
}

// The screen point (dx, dy) pixels inside a control of an open dialog.
std::vector<std::string> point_in(int32_t dialog_id, int32_t id, int32_t dx, int32_t dy) {
  dialog_record* d = dialog_of(dialog_id);
  control_record* c = control_of(dialog_id, id);
  if (!d || !c) return {"0", "0"};
  return {std::to_string(d->rect.left + d->border + c->x + dx),
          std::to_string(d->rect.top + d->border + d->title_height + c->y + dy)};
}

// The file dialog is up, painted and mapped.
bool dialog_shown() {
  dialog_record* d = dialog_of(FILE_DIALOG_ID);
  return d && x11_native_window(d->window) != 0 && control_of(FILE_DIALOG_ID, FILE_DIALOG_NAME);
}

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::u16string wide(const fs::path& p) {
  std::u16string out;
  utf8_to_utf16(p.native(), out);
  return out;
}

std::u16string text_of(const std::array<char16_t, FILE_DIALOG_NAME_CAPACITY>& name) {
  return std::u16string(name.data());
}

struct X11MenusAndFileDialog : ::testing::Test {
  xvfb_server server;
  wsys_window main = 0;
  fs::path dir;

  void SetUp() override {
    SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool", "import");
    ASSERT_TRUE(server.start());
    set_ui_scale(1);
    main = gui_start_on_x11(server.display.c_str(), {0, 0, 1024, 768}, "Kerova");
    ASSERT_NE(main, 0u);
    set_main_event_procedure(client_events);
    settle();
    char name[] = "/tmp/kerova_x11_file_dialog_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    fs::create_directory(dir / "sub");
    for (const char* f : {"alpha.wav", "beep.wav", "notes.txt", "zeta.WAV"}) std::ofstream(dir / f) << "x";
    script_server = &server;
    script.clear();
    tool = {};
    ran.clear();
  }
  void TearDown() override {
    if (x11_is_open()) {
      close_menu_levels(POPUP_MENU_DIALOG, 0);
      set_main_event_procedure(nullptr);
      gui_stop_x11();
    }
    script.clear();
    script_server = nullptr;
    std::error_code ec;
    // The screenshots stay for a look; the files beside them go.
    for (const char* f : {"alpha.wav", "beep.wav", "notes.txt", "zeta.WAV"}) fs::remove(dir / f, ec);
    fs::remove(dir / "sub", ec);
  }

  int run_dialog(std::array<char16_t, FILE_DIALOG_NAME_CAPACITY>& name, std::u16string initial) {
    set_file_dialog_loop_step(scripted_x11_step);
    script_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const fs::path before = fs::current_path();
    int result = show_file_dialog(u"Load a sound", u"Sounds=*.wav\nTexts=*.txt\n", false, name,
                                  initial, 0);
    // The last tool may still be ending: it is waited for before the server goes.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int code = 0;
    std::string out;
    while (tool.pid > 0 && !xvfb_server::tool_ended(tool, code, out) &&
           std::chrono::steady_clock::now() < end)
      gui_x11_step(5);
    EXPECT_EQ(fs::current_path(), before);
    EXPECT_TRUE(script.empty()) << script.size() << " steps left";
    set_file_dialog_loop_step(gui_x11_step);
    return result;
  }
};

TEST_F(X11MenusAndFileDialog, ASubmenuOpensUnderThePointerAndItsCommandRunsOnce) {
  menu_items more;
  menu_add_item(more, u"First choice", true, false, nullptr, 11, command);
  menu_add_item(more, u"Second choice", true, true, nullptr, 12, command);
  menu_add_item(more, u"Not now", false, false, nullptr, 13, command);
  menu_items top;
  menu_add_item(top, u"Open", true, false, nullptr, 1, command);
  menu_add_item(top, u"More", true, false, std::make_shared<const menu_items>(more), 2, command);
  menu_add_item(top, u"Quit", false, false, nullptr, 3, command);
  show_popup_menu(POPUP_MENU_DIALOG, top, 100, 80, 77);
  settle();
  dialog_record* d0 = dialog_of(POPUP_MENU_DIALOG);
  ASSERT_NE(d0, nullptr);
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(server.run(args), 0);
  };
  run({"mousemove", std::to_string(d0->rect.left + 20), std::to_string(d0->rect.top + 30)});
  ASSERT_TRUE(pump_until([] { return menu_level_open(1) && dialog_of(POPUP_MENU_DIALOG + 1); }));
  settle();
  EXPECT_EQ(menu_level_highlight(0), MENU_ROW_HEIGHT);
  EXPECT_EQ(menu_level_highlight(1), MENU_ROW_HEIGHT);  // on its checked item
  dialog_record* d1 = dialog_of(POPUP_MENU_DIALOG + 1);
  EXPECT_EQ(d1->rect.left, d0->rect.right + 2);
  EXPECT_EQ(d1->rect.top, d0->rect.top + MENU_ROW_HEIGHT);
  const std::string shot = (dir / "popup_menu.png").string();
  ASSERT_EQ(server.run({"import", "-window", "root", shot}), 0);
  EXPECT_TRUE(fs::exists(shot));
  // Along the "More" row into the submenu, then a click on its first item.
  const std::string x1 = std::to_string(d1->rect.left + 20);
  run({"mousemove", std::to_string(d1->rect.left + 5), std::to_string(d1->rect.top + 5)});
  run({"mousemove", x1, std::to_string(d1->rect.top + 8), "click", "1"});
  ASSERT_TRUE(pump_until([] { return !ran.empty(); }));
  settle();
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0].code, 11);
  EXPECT_EQ(ran[0].context, 77);
  EXPECT_FALSE(ran[0].menus_open);
  EXPECT_FALSE(menu_level_open(0));
}

TEST_F(X11MenusAndFileDialog, ShowFileDialogTypedNameAndEnter) {
  std::array<char16_t, FILE_DIALOG_NAME_CAPACITY> name{};
  const std::string shot = (dir / "file_dialog.png").string();
  script.push_back({dialog_shown, [] {
                      return with({"xdotool", "mousemove"}, point_in(FILE_DIALOG_ID, FILE_DIALOG_NAME, 20, 8));
                    }});
  script.push_back({[] { return true; }, [] { return std::vector<std::string>{"xdotool", "click", "1"}; }});
  script.push_back({[] { return true; },
                    [] { return std::vector<std::string>{"xdotool", "type", "--delay", "20", "beep.wav"}; }});
  script.push_back({[] {
                      control_record* c = control_of(FILE_DIALOG_ID, FILE_DIALOG_NAME);
                      return c && c->line.text == u"beep.wav";
                    },
                    [shot] { return std::vector<std::string>{"import", "-window", "root", shot}; }});
  script.push_back({[] { return true; }, [] { return std::vector<std::string>{"xdotool", "key", "Return"}; }});
  ASSERT_EQ(run_dialog(name, wide(dir)), 0);
  EXPECT_EQ(text_of(name), wide(dir / "beep.wav"));
  EXPECT_TRUE(fs::exists(shot));
  EXPECT_EQ(find_dialog_window(FILE_DIALOG_ID), 0u);
}

TEST_F(X11MenusAndFileDialog, ShowFileDialogListClickAndOk) {
  std::array<char16_t, FILE_DIALOG_NAME_CAPACITY> name{};
  // The files: alpha.wav, beep.wav, zeta.WAV; the third line is clicked.
  script.push_back({dialog_shown, [] {
                      control_record* c = control_of(FILE_DIALOG_ID, FILE_DIALOG_FILES);
                      const int32_t line = c->list.line_height;
                      return with({"xdotool", "mousemove"},
                                  point_in(FILE_DIALOG_ID, FILE_DIALOG_FILES, 30, 2 + 2 * line + line / 2));
                    }});
  script.push_back({[] { return true; }, [] { return std::vector<std::string>{"xdotool", "click", "1"}; }});
  script.push_back({[] {
                      control_record* c = control_of(FILE_DIALOG_ID, FILE_DIALOG_NAME);
                      return c && c->line.text == u"zeta.WAV";
                    },
                    [] {
                      return with({"xdotool", "mousemove"}, point_in(FILE_DIALOG_ID, FILE_DIALOG_OK, 20, 10));
                    }});
  script.push_back({[] { return true; }, [] { return std::vector<std::string>{"xdotool", "click", "1"}; }});
  ASSERT_EQ(run_dialog(name, wide(dir)), 0);
  EXPECT_EQ(text_of(name), wide(dir / "zeta.WAV"));
}

TEST_F(X11MenusAndFileDialog, ShowFileDialogEscapeCancels) {
  std::array<char16_t, FILE_DIALOG_NAME_CAPACITY> name{};
  script.push_back({dialog_shown, [] {
                      return with({"xdotool", "mousemove"}, point_in(FILE_DIALOG_ID, FILE_DIALOG_NAME, 20, 8));
                    }});
  script.push_back({[] { return true; }, [] { return std::vector<std::string>{"xdotool", "click", "1"}; }});
  script.push_back({[] {
                      dialog_record* d = dialog_of(FILE_DIALOG_ID);
                      return d && d->has_focus;
                    },
                    [] { return std::vector<std::string>{"xdotool", "key", "Escape"}; }});
  EXPECT_EQ(run_dialog(name, wide(dir / "beep.wav")), -1);
  EXPECT_EQ(text_of(name), wide(dir / "beep.wav"));  // the initial name stays
  EXPECT_EQ(find_dialog_window(FILE_DIALOG_ID), 0u);
}

}  // namespace

// Dialogs on the X back end under a private Xvfb: xdotool's clicks, drags
// and keys reach handlers as dialog events (kinds 2 to 8, 23 to 29) at the
// right logical positions at UI scale 1 and 2, keys reach the client, the
// opacity follows the focus, and screenshots of a dialog of every control
// kind match the golden pictures under tests/gui/golden.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/ui_scale.h"
#include "gui/window_procedures.h"
#include "gui/x11_start.h"
#include "platform/wsys/x11/x11.h"
#include "tests/platform/wsys/x11/xvfb.h"

namespace {

std::vector<dialog_event>& events() {
  static std::vector<dialog_event> e;
  return e;
}
std::vector<main_event>& main_events() {
  static std::vector<main_event> e;
  return e;
}
std::function<void()> build;              // on kind 0
std::function<void(const dialog_event&)> answer;  // on every event

void handler(dialog_event* e) {
  events().push_back(*e);
  if (e->kind == DIALOG_EVENT_CREATE && build) build();
  if (answer) answer(*e);
}

void record_main(main_event* e) { main_events().push_back(*e); }

template <class F>
bool pump_until(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    gui_x11_step(5);
  }
  return true;
}

// Pumps until nothing is left to do (paints shown, the server caught up).
void settle() {
  for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 2000; rounds++) {
    x11_sync();
    int n = x11_pump(0) + gui_pump();
    quiet = n == 0 ? quiet + 1 : 0;
  }
}

void xdotool_run(const xvfb_server& server, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  ASSERT_EQ(server.run(args), 0);
}

std::vector<dialog_event> of_kind(int32_t kind) {
  std::vector<dialog_event> out;
  for (const dialog_event& e : events())
    if (e.kind == kind) out.push_back(e);
  return out;
}

struct X11Dialogs : ::testing::TestWithParam<int32_t> {
  xvfb_server server;
  wsys_window main = 0;

  void SetUp() override {
    SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool", "xprop", "import");
    ASSERT_TRUE(server.start());
    set_ui_scale(GetParam());
    main = gui_start_on_x11(server.display.c_str(), {0, 0, 1024, 768}, "Kerova");
    ASSERT_NE(main, 0u);
    EXPECT_EQ(wsys_current().main_window(), main);
    set_main_event_procedure(record_main);
    settle();
    events().clear();
    main_events().clear();
  }
  void TearDown() override {
    if (!x11_is_open()) return;
    set_main_event_procedure(nullptr);
    gui_stop_x11();
    set_ui_scale(1);
    build = nullptr;
    answer = nullptr;
  }

  // Opens a dialog at logical (40, 30) of 300 x 200 built by b; its window.
  wsys_window open(int32_t id, std::function<void()> b) {
    build = [b] {
      set_dialog_position(40, 30);
      set_dialog_size(300, 200);
      b();
    };
    open_dialog(id, handler);
    build = nullptr;
    wsys_window w = find_dialog_window(id);
    EXPECT_NE(w, 0u);
    EXPECT_TRUE(pump_until([&] { return x11_backend().main_window() && dialog_of_window(w); }));
    settle();
    events().clear();
    main_events().clear();
    return w;
  }

  dialog_record& record(wsys_window w) { return *dialog_of_window(w); }
  control_record& control(wsys_window w, int32_t id) {
    for (auto& c : record(w).controls)
      if (c->id == id) return *c;
    ADD_FAILURE() << "no control " << id;
    return *record(w).controls.front();
  }
  // The screen point lx, ly logical units inside a control.
  std::string sx(wsys_window w, int32_t id, int32_t lx) {
    return std::to_string(record(w).rect.left + record(w).border + control(w, id).x +
                          scale_length(lx));
  }
  std::string sy(wsys_window w, int32_t id, int32_t ly) {
    const dialog_record& d = record(w);
    return std::to_string(d.rect.top + d.border + d.title_height + control(w, id).y +
                          scale_length(ly));
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(server.run(args), 0);
  }

  std::string opacity(wsys_window w) {
    std::string out;
    x11_sync();
    server.run({"xprop", "-id", std::to_string(x11_native_window(w)), "_NET_WM_WINDOW_OPACITY"},
               &out);
    size_t at = out.find("= ");
    return at == std::string::npos ? out : out.substr(at + 2, out.find('\n') - at - 2);
  }
};

TEST_P(X11Dialogs, ClicksGiveControlEventsAtLogicalPositions) {
  wsys_window w = open(41, [] {
    create_button(10, 10, 60, 24, "&Go", 5);
    create_checkbox(80, 10, 70, 20, 16, u"check", 3);
    create_window_control(160, 10, 60, 50, 6);
    create_text(10, 100, 60, 16, 1);
  });
  // The button (focused first, as the first focusable control): the release is kind 7.
  EXPECT_EQ(record(w).focused_control, &control(w, 5));
  xdotool({"mousemove", sx(w, 5, 20), sy(w, 5, 10), "click", "1"});
  ASSERT_TRUE(pump_until([&] { return !of_kind(7).empty(); }));
  EXPECT_TRUE(of_kind(4).empty());
  EXPECT_EQ(of_kind(7)[0].control_id, 5);
  // The checkbox takes the focus (kind 4, +12 0 after a click) and toggles: kind 8.
  events().clear();
  xdotool({"mousemove", sx(w, 3, 5), sy(w, 3, 5), "click", "1"});
  ASSERT_TRUE(pump_until([&] { return !of_kind(8).empty(); }));
  ASSERT_EQ(of_kind(4).size(), 1u);
  EXPECT_EQ(of_kind(4)[0].control_id, 3);
  EXPECT_EQ(of_kind(4)[0].payload[0], 0);
  EXPECT_EQ(of_kind(8)[0].control_id, 3);
  EXPECT_EQ(of_kind(8).size(), 1u);
  EXPECT_EQ(control(w, 3).checked, 1);
  // The window control: press, drag, release, hover, right press and release.
  events().clear();
  xdotool({"mousemove", sx(w, 6, 7), sy(w, 6, 9), "mousedown", "1", "mousemove", sx(w, 6, 12),
           sy(w, 6, 15), "mouseup", "1", "mousemove", sx(w, 6, 20), sy(w, 6, 21), "mousedown", "3",
           "mousemove", sx(w, 6, 22), sy(w, 6, 23), "mouseup", "3"});
  ASSERT_TRUE(pump_until([&] { return !of_kind(29).empty(); }));
  struct expected {
    int32_t kind, x, y;
  };
  for (expected e : {expected{23, 7, 9}, expected{24, 12, 15}, expected{25, 12, 15},
                     expected{26, 20, 21}, expected{27, 20, 21}, expected{28, 22, 23},
                     expected{29, 22, 23}}) {
    SCOPED_TRACE(e.kind);
    // (moves with the right button held are hovers too: kind 26 comes more than once)
    bool found = false;
    for (const dialog_event& g : of_kind(e.kind))
      found = found || (g.control_id == 6 && g.payload[3] == e.x && g.payload[4] == e.y);
    EXPECT_TRUE(found);
  }
  // A click on the text control is a title-like move zone: no control event.
  events().clear();
  xdotool({"mousemove", sx(w, 1, 5), sy(w, 1, 5), "click", "1"});
  settle();
  EXPECT_TRUE(of_kind(4).empty());
  EXPECT_TRUE(of_kind(7).empty());
}

TEST_P(X11Dialogs, TitleDragAndResizeZonesGoThroughKindsTwoAndThree) {
  wsys_window w = open(42, [] { set_dialog_resize_border(4); });
  answer = [](const dialog_event& e) {
    if (e.kind == DIALOG_EVENT_POSITION) set_dialog_position(e.payload[3], e.payload[4]);
    if (e.kind == DIALOG_EVENT_SIZE) set_dialog_size(e.payload[5], e.payload[6]);
  };
  const int32_t n = GetParam();
  wsys_rect before = record(w).rect;
  std::string x0 = std::to_string(before.left + 60), y0 = std::to_string(before.top + 10);
  std::string x1 = std::to_string(before.left + 60 + 40 * n),
              y1 = std::to_string(before.top + 10 + 30 * n);
  xdotool({"mousemove", x0, y0, "mousedown", "1", "mousemove", x1, y1, "mouseup", "1"});
  ASSERT_TRUE(pump_until([&] { return record(w).rect.left == before.left + 40 * n; }));
  settle();
  std::vector<dialog_event> moves = of_kind(DIALOG_EVENT_POSITION);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back().payload[3], 40 + 40);
  EXPECT_EQ(moves.back().payload[4], 30 + 30);
  EXPECT_TRUE(of_kind(DIALOG_EVENT_SIZE).empty());  // a move keeps the size
  wsys_rect r{};
  ASSERT_EQ(x11_backend().get_window_rect(w, r), 0);
  EXPECT_EQ(r.left, before.left + 40 * n);
  EXPECT_EQ(r.top, before.top + 30 * n);
  // The bottom-right zone resizes: kind 3 with the logical size.
  events().clear();
  before = record(w).rect;
  x0 = std::to_string(before.right - 2);
  y0 = std::to_string(before.bottom - 2);
  x1 = std::to_string(before.right - 2 + 20 * n);
  y1 = std::to_string(before.bottom - 2 + 10 * n);
  xdotool({"mousemove", x0, y0, "mousedown", "1", "mousemove", x1, y1, "mouseup", "1"});
  ASSERT_TRUE(pump_until([&] { return record(w).rect.right == before.right + 20 * n; }));
  std::vector<dialog_event> sizes = of_kind(DIALOG_EVENT_SIZE);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back().payload[5], 320);
  EXPECT_EQ(sizes.back().payload[6], 210);
  ASSERT_EQ(x11_backend().get_window_rect(w, r), 0);
  EXPECT_EQ(r.right - r.left, 320 * n);
  EXPECT_EQ(r.bottom - r.top, 210 * n);
  // A handler that ignores kind 2 keeps its dialog in place.
  answer = nullptr;
  events().clear();
  before = record(w).rect;
  x0 = std::to_string(before.left + 60);
  y0 = std::to_string(before.top + 10);
  xdotool({"mousemove", x0, y0, "mousedown", "1", "mousemove_relative", "50", "50", "mouseup",
           "1"});
  ASSERT_TRUE(pump_until([&] { return !of_kind(DIALOG_EVENT_POSITION).empty(); }));
  settle();
  ASSERT_EQ(x11_backend().get_window_rect(w, r), 0);
  EXPECT_EQ(r.left, before.left);
  EXPECT_EQ(r.top, before.top);
}

TEST_P(X11Dialogs, KeysEscF5AndAltF4ReachTheClient) {
  wsys_window w = open(43, [] { create_button(10, 10, 60, 24, "&Go", 5); });
  ASSERT_NE(w, 0u);
  xdotool({"key", "Escape"});
  ASSERT_TRUE(pump_until([&] {
    for (const main_event& e : main_events())
      if (e.kind == MAIN_EVENT_KEY && e.code == 27) return true;
    return false;
  }));
  main_events().clear();
  xdotool({"keydown", "F5", "keyup", "F5"});
  ASSERT_TRUE(pump_until([&] {
    for (const main_event& e : main_events())
      if (e.kind == MAIN_EVENT_KEY && e.code == 0x180074) return true;
    return false;
  }));
  // A letter goes to the focused control, not to the client.
  main_events().clear();
  xdotool({"key", "q"});
  settle();
  for (const main_event& e : main_events()) EXPECT_NE(e.kind, MAIN_EVENT_KEY);
  xdotool({"key", "alt+F4"});
  ASSERT_TRUE(pump_until([&] {
    for (const main_event& e : main_events())
      if (e.kind == MAIN_EVENT_CLOSE) return true;
    return false;
  }));
  EXPECT_NE(find_dialog_window(43), 0u);  // the dialog itself stays
}

TEST_P(X11Dialogs, OpacityFollowsTheFocus) {
  wsys_window w = open(44, [] { create_button(10, 10, 60, 24, "&Go", 5); });
  ASSERT_TRUE(pump_until([&] { return opacity(w) == "4294967295"; })) << opacity(w);
  // A click into the main window gives the main window the focus: 165.
  xdotool({"mousemove", "900", "700", "click", "1"});
  ASSERT_TRUE(pump_until([&] { return opacity(w) == std::to_string(165u * 0x01010101u); }))
      << opacity(w);
  // Back into the dialog: 255 again.
  xdotool({"mousemove", sx(w, 5, 5), sy(w, 5, 5), "click", "1"});
  ASSERT_TRUE(pump_until([&] { return opacity(w) == "4294967295"; })) << opacity(w);
}

TEST_P(X11Dialogs, TheMainWindowMovingCarriesTheDialogsAlong) {
  const int32_t n = GetParam();
  wsys_window w = open(46, [] {});
  const wsys_rect before = record(w).rect;
  EXPECT_EQ(before.left, 40 * n);  // no frame without a window manager
  EXPECT_EQ(before.top, 30 * n);
  // The window manager moved the main window (what a ConfigureNotify asks).
  x11_request_window_rect(main, {100, 50, 1124, 818}, 0);
  ASSERT_TRUE(pump_until([&] {
    for (const main_event& e : main_events())
      if (e.kind == MAIN_EVENT_MOVED) return true;
    return false;
  }));
  settle();
  for (const main_event& e : main_events()) {
    if (e.kind != MAIN_EVENT_MOVED) continue;
    EXPECT_EQ(e.x, 100);
    EXPECT_EQ(e.y, 50);
  }
  for (const main_event& e : main_events()) EXPECT_NE(e.kind, MAIN_EVENT_RESIZED);
  EXPECT_TRUE(of_kind(DIALOG_EVENT_POSITION).empty());  // following sends no dialog events
  wsys_rect r{};
  ASSERT_EQ(x11_backend().get_window_rect(w, r), 0);
  EXPECT_EQ(r.left, before.left + 100);
  EXPECT_EQ(r.top, before.top + 50);
  EXPECT_EQ(main_window_rect().left, 100);
  wsys_rect client{};
  ASSERT_EQ(x11_get_client_rect(main, client), 0);
  EXPECT_EQ(client.left, 100);
  EXPECT_EQ(pending_main_window_request(), nullptr);
  // The client's placement code keeps the main window's top at 20 or below.
  set_main_event_procedure([](main_event* e) {
    main_events().push_back(*e);
    wsys_rect* pending = pending_main_window_request();
    if (e->kind == MAIN_EVENT_MOVED && pending && pending->top < 20) {
      pending->bottom += 20 - pending->top;
      pending->top = 20;
    }
  });
  main_events().clear();
  x11_request_window_rect(main, {300, 5, 1324, 773}, 0);
  settle();
  ASSERT_EQ(x11_get_client_rect(main, client), 0);
  EXPECT_EQ(client.left, 300);
  EXPECT_EQ(client.top, 20);
  EXPECT_EQ(main_window_rect().top, 20);
  ASSERT_EQ(x11_backend().get_window_rect(w, r), 0);
  EXPECT_EQ(r.left, before.left + 300);
  EXPECT_EQ(r.top, before.top + 20);
  x11_sync();
  {
    std::string out;
    ASSERT_EQ(server.run({"xwininfo", "-id", std::to_string(x11_native_window(main))}, &out), 0);
    EXPECT_NE(out.find("Absolute upper-left Y:  20"), std::string::npos) << out;
  }
  set_main_event_procedure(record_main);
  // A code for the client from another thread: kind 16 through the X loop.
  main_events().clear();
  std::thread poster([] { post_to_main_window(31504); });
  poster.join();
  ASSERT_TRUE(pump_until([&] {
    for (const main_event& e : main_events())
      if (e.kind == 16 && e.command == 31504) return true;
    return false;
  }));
  // Raw mouse motion (XInput2) becomes kind 19 with the motion.
  main_events().clear();
  xdotool({"mousemove", "500", "400"});
  settle();
  main_events().clear();
  xdotool({"mousemove_relative", "--", "6", "-4"});
  int32_t dx = 0, dy = 0;
  ASSERT_TRUE(pump_until([&] {
    dx = dy = 0;
    for (const main_event& e : main_events())
      if (e.kind == MAIN_EVENT_RAW_MOTION) {
        dx += e.x;
        dy += e.y;
      }
    return dx == 6 && dy == -4;
  })) << dx << " " << dy;
}

TEST_P(X11Dialogs, OpacityIsSeenThroughACompositor) {
  SKIP_WITHOUT_PROGRAMS("xcompmgr");
  wsys_window w = open(47, [] {});
  xvfb_server::running compositor = server.start_tool({"xcompmgr"});
  ASSERT_GT(compositor.pid, 0);
  Display* d = XOpenDisplay(server.display.c_str());
  ASSERT_NE(d, nullptr);
  const Atom cm = XInternAtom(d, "_NET_WM_CM_S0", False);
  ASSERT_TRUE(pump_until([&] { return XGetSelectionOwner(d, cm) != None; }));
  // The dialog's body (0xC0C0C0) over the black main window, as the screen shows it.
  const dialog_record& r = record(w);
  const int x = r.rect.left + (r.rect.right - r.rect.left) / 2, y = r.rect.bottom - 10;
  auto shown = [&] {
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long p = image ? XGetPixel(image, 0, 0) & 0xFF : 0xDEAD;
    if (image) XDestroyImage(image);
    return p;
  };
  ASSERT_TRUE(pump_until([&] { return shown() == 0xC0; })) << shown();
  // Focus to the main window: 165 of 255 of the body's 192.
  xdotool({"mousemove", "900", "700", "click", "1"});
  ASSERT_TRUE(pump_until([&] {
    unsigned long p = shown();
    return p >= 122 && p <= 126;
  })) << shown();
  XCloseDisplay(d);
  kill(compositor.pid, SIGTERM);
  int code;
  std::string out;
  ASSERT_TRUE(pump_until([&] { return xvfb_server::tool_ended(compositor, code, out); }));
}

// A dialog of every control kind, as the painter tests build it.
void build_every_kind() {
  const item_attributes none{};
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
  set_text("label", 1);
  set_edit_text(u"edit", 2);
  for (int i = 0; i < 8; i++) {
    insert_item(0, u"item", none, 7);
    insert_item(0, u"node", none, 9);
    insert_item(0, u"pick", none, 10);
  }
  select_item(2, true, 7);
  set_checked(true, 3);
  set_dialog_title("Every kind");
  set_dialog_close_box(true);
  set_focus(7);
}

TEST_P(X11Dialogs, ScreenshotsOfEveryKindMatchTheGoldenPictures) {
  const int32_t n = GetParam();
  wsys_window w = open(45, build_every_kind);
  settle();
  const wsys_rect r = record(w).rect;
  std::filesystem::path dir = std::filesystem::path(KEROVA_BINARY_DIR) / "tests" / "gui" / "x11" /
                              ("shots_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string shot = (dir / "root.png").string();
  const std::string cut = (dir / "dialog.png").string();
  ASSERT_EQ(server.run({"import", "-window", "root", shot}), 0);
  char geometry[64];
  snprintf(geometry, sizeof geometry, "%dx%d+%d+%d", r.right - r.left, r.bottom - r.top, r.left,
           r.top);
  ASSERT_EQ(server.run({"convert", shot, "-crop", geometry, "+repage", cut}), 0);
  const std::string golden = std::string(KEROVA_SOURCE_DIR) + "/tests/gui/golden/every_kind_scale" +
                             std::to_string(n) + ".png";
  if (getenv("KEROVA_WRITE_GOLDEN")) std::filesystem::copy_file(cut, golden,
      std::filesystem::copy_options::overwrite_existing);
  // ImageMagick counts the pixels that differ by more than 2 %.
  // compare writes the count on standard error; exit 0 alike, 1 different,
  // 2 not comparable (no golden).
  std::string counted;
  const int code = server.run({"compare", "-metric", "AE", "-fuzz", "2%", cut, golden,
                               (dir / "diff.png").string()},
                              &counted, true);
  ASSERT_TRUE(code == 0 || code == 1) << counted;
  ASSERT_TRUE(!counted.empty() && isdigit(static_cast<unsigned char>(counted[0]))) << counted;
  const long differing = strtol(counted.c_str(), nullptr, 10);
  EXPECT_LE(differing, 20 * n * n) << "pixels differing from " << golden << ": " << counted;
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Scales, X11Dialogs, ::testing::Values(1, 2));

// True once the thread has slept in one wait, never woken, for ms
// milliseconds (its voluntary context switches unchanged); false at the deadline.
bool asleep_in_one_wait(pid_t tid, int ms) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/status";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string last;
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    std::string state, switches;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, "State:", 6) == 0) state = line;
      if (std::strncmp(line, "voluntary_ctxt_switches:", 24) == 0) switches = line;
    }
    std::fclose(f);
    const auto now = std::chrono::steady_clock::now();
    const std::string seen = state.find('S') != std::string::npos ? switches : std::string();
    if (seen.empty() || seen != last) {
      last = seen;
      since = now;
    } else if (now - since >= std::chrono::milliseconds(ms)) {
      return true;
    }
    usleep(1000);
  }
  return false;
}

// A post from another thread ends the loop's wait at once: the poster waits
// until the loop sleeps in one wait (it would sleep its minute), posts, and
// the step serves it.
TEST_P(X11Dialogs, PostsFromOtherThreadsWakeTheLoop) {
  const pid_t loop = static_cast<pid_t>(syscall(SYS_gettid));
  for (int32_t round = 0; round < 3; round++) {
    main_events().clear();
    std::atomic<bool> asleep{false};
    std::thread poster([&, round] {
      asleep = asleep_in_one_wait(loop, 50);
      post_to_main_window(0x500 + round);
    });
    const auto start = std::chrono::steady_clock::now();
    int steps = 0;
    while (main_events().empty() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
      gui_x11_step(60000);
      steps++;
    }
    poster.join();
    EXPECT_TRUE(asleep) << "the loop never slept 50 ms in one wait";
    ASSERT_EQ(main_events().size(), 1u) << "round " << round;
    EXPECT_EQ(main_events()[0].kind, MAIN_EVENT_CODE);
    EXPECT_EQ(main_events()[0].command, 0x500 + round);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_LE(steps, 3);
  }
  // An open from a network thread blocks until the loop has made the window.
  build = [] {
    set_dialog_position(40, 30);
    set_dialog_size(100, 80);
  };
  std::atomic<bool> opened{false};
  std::thread network([&] {
    open_dialog(44, handler);
    opened = true;
  });
  const auto start = std::chrono::steady_clock::now();
  // The opener learns of its window only after the step that made it, and
  // nothing wakes the loop then: step in short waits.
  while (!opened && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    gui_x11_step(20);
  network.join();
  build = nullptr;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  const wsys_window w = find_dialog_window(44);
  ASSERT_NE(w, 0u);
  EXPECT_NE(dialog_of_window(w), nullptr);
  // A post to it from another thread is served the same way (kind 30).
  events().clear();
  std::thread poster([] { EXPECT_EQ(post_to_dialog(44, 77), 1); });
  const auto posted = std::chrono::steady_clock::now();
  while (of_kind(DIALOG_EVENT_POSTED).empty() &&
         std::chrono::steady_clock::now() - posted < std::chrono::seconds(30))
    gui_x11_step(60000);
  poster.join();
  ASSERT_EQ(of_kind(DIALOG_EVENT_POSTED).size(), 1u);
  EXPECT_EQ(of_kind(DIALOG_EVENT_POSTED)[0].payload[1], 77);
  close_dialog(44);
  settle();
}

// With nothing to do the loop sleeps its whole timeout, and a dialog timer
// ends the wait when it is due.
TEST_P(X11Dialogs, TheLoopSleepsUntilATimerIsDue) {
  int handled = 0;
  for (int tries = 0; tries < 10; tries++) {
    const auto start = std::chrono::steady_clock::now();
    handled = gui_x11_step(300);
    if (handled == 0) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(299));
      break;
    }
  }
  EXPECT_EQ(handled, 0) << "the loop never went idle";
  open(45, [] {});
  answer = [](const dialog_event& e) {
    if (e.kind == DIALOG_EVENT_POSTED) set_dialog_timer(50);
  };
  ASSERT_EQ(post_to_dialog(45, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  while (of_kind(DIALOG_EVENT_TIMER).empty() &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    gui_x11_step(60000);
  answer = nullptr;
  EXPECT_EQ(of_kind(DIALOG_EVENT_POSTED).size(), 1u);
  EXPECT_EQ(of_kind(DIALOG_EVENT_TIMER).size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// The main window's timer armed from another thread while the loop sleeps
// in a long wait: the wake makes the loop recount, and kind 15 keeps coming.
TEST_P(X11Dialogs, AMainWindowTimerEndsTheLoopsWait) {
  auto ticks = [] {
    size_t n = 0;
    for (const main_event& e : main_events()) n += e.kind == MAIN_EVENT_TIMER ? 1 : 0;
    return n;
  };
  main_events().clear();
  std::thread other([] { set_main_window_timer(1, 40); });
  const auto start = std::chrono::steady_clock::now();
  while (ticks() < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    gui_x11_step(60000);
  other.join();
  kill_main_window_timer(1);
  EXPECT_GE(ticks(), 2u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// The screen position of an X window as another client sees it.
bool absolute_position(const xvfb_server& server, unsigned long xid, int& x, int& y) {
  std::string out;
  if (server.run({"xwininfo", "-id", std::to_string(xid)}, &out) != 0) return false;
  size_t ax = out.find("Absolute upper-left X:"), ay = out.find("Absolute upper-left Y:");
  if (ax == std::string::npos || ay == std::string::npos) return false;
  x = atoi(out.c_str() + ax + 22);
  y = atoi(out.c_str() + ay + 22);
  return true;
}

// Starts openbox on the server and waits until it frames a probe window.
void start_openbox(const xvfb_server& server, xvfb_server::running& wm) {
  wm = server.start_tool({"openbox", "--sm-disable"});
  ASSERT_GT(wm.pid, 0);
  {
    // The manager is up once a probe window of ours gets its frame.
    Display* d = XOpenDisplay(server.display.c_str());
    ASSERT_NE(d, nullptr);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(d, probe);
    bool framed = false;
    while (!framed && std::chrono::steady_clock::now() < end) {
      Window root_return, parent, *children = nullptr;
      unsigned int n = 0;
      if (XQueryTree(d, probe, &root_return, &parent, &children, &n)) {
        framed = parent != DefaultRootWindow(d);
        if (children) XFree(children);
      }
      if (!framed) usleep(10000);
    }
    XDestroyWindow(d, probe);
    XCloseDisplay(d);
    ASSERT_TRUE(framed) << "openbox manages no window";
  }
}

TEST(X11DialogsUnderAWindowManager, DialogsSitExactlyAgainstTheFramedClientArea) {
  SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool", "xwininfo", "openbox");
  xvfb_server server;
  ASSERT_TRUE(server.start());
  xvfb_server::running wm;
  ASSERT_NO_FATAL_FAILURE(start_openbox(server, wm));
  set_ui_scale(1);
  struct stop_at_end {
    ~stop_at_end() { gui_stop_x11(); }
  } stop;
  wsys_window main = gui_start_on_x11(server.display.c_str(), {0, 0, 800, 600}, "Kerova");
  ASSERT_NE(main, 0u);
  EXPECT_TRUE(x11_window_manager_running());
  EXPECT_TRUE(x11_frame_known(main));
  const wsys_frame frame = dialog_frame_offset();
  EXPECT_GT(frame.caption, 0);  // the manager's title bar
  int cx = 0, cy = 0;
  ASSERT_TRUE(pump_until([&] {
    return absolute_position(server, x11_native_window(main), cx, cy) && cy > 0;
  }));
  settle();
  answer = [](const dialog_event& e) {
    if (e.kind == DIALOG_EVENT_POSITION) set_dialog_position(e.payload[3], e.payload[4]);
  };
  build = [] {
    set_dialog_position(40, 30);
    set_dialog_size(200, 120);
  };
  open_dialog(48, handler);
  build = nullptr;
  const wsys_window w = find_dialog_window(48);
  ASSERT_NE(w, 0u);
  // The dialog's logical (40, 30) is counted from the main window's client area.
  const wsys_rect main_rect = main_window_rect();
  int dx = 0, dy = 0;
  ASSERT_TRUE(pump_until([&] {
    return absolute_position(server, x11_native_window(w), dx, dy) && dx == cx + 40 &&
           dy == cy + 30;
  })) << dx << "," << dy << " client " << cx << "," << cy << " main " << main_rect.left << ","
      << main_rect.top << " frame " << frame.border_x << "," << frame.border_y << ","
      << frame.caption;
  // Once the manager has shown it, a title drag lands where the handler put it.
  ASSERT_TRUE(pump_until([&] {
    std::string out;
    server.run({"xwininfo", "-id", std::to_string(x11_native_window(w))}, &out);
    return out.find("IsViewable") != std::string::npos;
  }));
  settle();
  events().clear();
  xdotool_run(server, {"mousemove", std::to_string(dx + 100), std::to_string(dy + 8), "mousedown",
                       "1", "mousemove", std::to_string(dx + 150), std::to_string(dy + 48),
                       "mouseup", "1"});
  int mx = 0, my = 0;
  ASSERT_TRUE(pump_until([&] {
    return absolute_position(server, x11_native_window(w), mx, my) && mx == dx + 50 &&
           my == dy + 40;
  })) << mx << "," << my << " from " << dx << "," << dy << " moves " << of_kind(2).size();
  std::vector<dialog_event> moves = of_kind(DIALOG_EVENT_POSITION);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back().payload[3], 90);
  EXPECT_EQ(moves.back().payload[4], 70);
  answer = nullptr;
  // Minimizing and restoring the main window gives kinds 3, then 1 and 2.
  main_events().clear();
  set_main_event_procedure(record_main);
  const std::string id = std::to_string(x11_native_window(main));
  xdotool_run(server, {"windowminimize", id});
  auto has = [](int32_t kind) {
    for (const main_event& e : main_events())
      if (e.kind == kind) return true;
    return false;
  };
  ASSERT_TRUE(pump_until([&] { return has(MAIN_EVENT_MINIMIZED); }));
  EXPECT_FALSE(has(MAIN_EVENT_MOVED));
  xdotool_run(server, {"windowactivate", id});
  ASSERT_TRUE(pump_until([&] { return has(MAIN_EVENT_MOVED) && has(MAIN_EVENT_RESIZED); }));
  EXPECT_EQ(main_events()[0].kind, MAIN_EVENT_MINIMIZED);
  wsys_rect r{};
  ASSERT_EQ(x11_backend().get_window_rect(main, r), 0);
  EXPECT_GE(r.left, 0);  // the minimizing request was never applied
  set_main_event_procedure(nullptr);
  kill(wm.pid, SIGTERM);
  int code;
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!xvfb_server::tool_ended(wm, code, out) && std::chrono::steady_clock::now() < end)
    usleep(10000);
}

// The messages the main window was handed, before the toolkit's procedure.
std::vector<uint32_t>& main_kinds() {
  static std::vector<uint32_t> k;
  return k;
}
int64_t recording_proc(wsys_window window, wsys_message& m) {
  if (window == wsys_current().main_window()) main_kinds().push_back(m.kind);
  return gui_window_proc(window, m);
}

// The manager's maximise (a _NET_WM_STATE request, as a task bar or a title
// bar double click sends it) reaches the procedure as its maximise message:
// the main window takes the work area grown by its frame.
TEST(X11DialogsUnderAWindowManager, TheManagersMaximiseMaximisesTheMainWindow) {
  SKIP_WITHOUT_PROGRAMS("Xvfb", "openbox");
  xvfb_server server;
  ASSERT_TRUE(server.start());
  xvfb_server::running wm;
  ASSERT_NO_FATAL_FAILURE(start_openbox(server, wm));
  set_ui_scale(1);
  struct stop_at_end {
    ~stop_at_end() { gui_stop_x11(); }
  } stop;
  wsys_window main = gui_start_on_x11(server.display.c_str(), {50, 40, 650, 440}, "Kerova");
  ASSERT_NE(main, 0u);
  ASSERT_TRUE(x11_frame_known(main));
  settle();
  wsys_set_message_handler(recording_proc);
  main_kinds().clear();
  main_events().clear();
  set_main_event_procedure(record_main);
  const wsys_frame frame = dialog_frame_offset();
  wsys_rect work{};
  ASSERT_EQ(x11_backend().get_work_area(main_window_rect(), work), 0);
  {
    Display* d = XOpenDisplay(server.display.c_str());
    ASSERT_NE(d, nullptr);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = x11_native_window(main);
    e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // add
    e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    e.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    e.xclient.data.l[3] = 1;  // a normal application
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
    XCloseDisplay(d);
  }
  const int32_t want_w = work.right - work.left + 2 * frame.border_x;
  const int32_t want_h = work.bottom - work.top + 2 * frame.border_y;
  auto resized_to_work_area = [&] {
    for (const main_event& e : main_events())
      if (e.kind == MAIN_EVENT_RESIZED && e.width == want_w && e.height == want_h) return true;
    return false;
  };
  ASSERT_TRUE(pump_until(resized_to_work_area))
      << "work " << work.left << "," << work.top << "," << work.right << "," << work.bottom
      << " frame " << frame.border_x << "," << frame.border_y;
  const size_t maximises =
      std::count(main_kinds().begin(), main_kinds().end(), static_cast<uint32_t>(WSYS_MAXIMIZE));
  EXPECT_EQ(maximises, 1u);
  bool moved = false;
  for (const main_event& e : main_events())
    moved = moved || (e.kind == MAIN_EVENT_MOVED && e.x == work.left - frame.border_x &&
                      e.y == work.top - frame.border_y);
  EXPECT_TRUE(moved);
  set_main_event_procedure(nullptr);
  wsys_set_message_handler(gui_window_proc);
  kill(wm.pid, SIGTERM);
  int code;
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!xvfb_server::tool_ended(wm, code, out) && std::chrono::steady_clock::now() < end)
    usleep(10000);
}

}  // namespace

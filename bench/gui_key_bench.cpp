// Key delivery under a private Xvfb: xdotool types the same keys (Escape,
// which reaches the client from a dialog too) into a bare Xlib window
// (XNextEvent, nothing else), into our main window and into a dialog,
// through the X back end and the toolkit's window procedures to the
// client's event procedure. Each iteration is timed from xdotool's start to
// the arrival of its last key press at the handler; the counter ms_per_key
// is that time over the keys, so the two figures differ by what our path
// adds to each key. Without Xvfb or xdotool the benchmarks skip.
#include <benchmark/benchmark.h>
#include <poll.h>

// Before Xlib, whose None macro the test framework's headers cannot take.
#include "tests/platform/wsys/x11/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/window_procedures.h"
#include "gui/x11_start.h"
#include "platform/wsys/x11/x11.h"

namespace {

constexpr int KEYS = 40;

struct bench_display {
  xvfb_server server;
  Display* bare = nullptr;  // the bare loop's own connection
  Window bare_window = 0;
  wsys_window main = 0;
  std::string skip;  // why the benchmarks cannot run
};

bench_display& display() {
  static std::unique_ptr<bench_display> d = [] {
    auto b = std::make_unique<bench_display>();
    for (const char* p : {"Xvfb", "xdotool"})
      if (!program_on_path(p)) b->skip = std::string(p) + " is not installed (scripts/deps installs it)";
    if (!b->skip.empty()) return b;
    if (!b->server.start()) {
      b->skip = "Xvfb did not start";
      return b;
    }
    b->bare = XOpenDisplay(b->server.display.c_str());
    b->main = gui_start_on_x11(b->server.display.c_str(), {0, 0, 640, 480}, "Kerova");
    if (!b->bare || !b->main) {
      b->skip = "the display did not open";
      return b;
    }
    b->bare_window = XCreateSimpleWindow(b->bare, DefaultRootWindow(b->bare), 700, 0, 200, 200, 0,
                                         0, 0);
    XSelectInput(b->bare, b->bare_window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(b->bare, b->bare_window);
    for (XEvent e; XNextEvent(b->bare, &e), e.type != MapNotify;) {
    }
    return b;
  }();
  return *d;
}

std::vector<std::string> xdotool_keys() {
  std::vector<std::string> args = {"xdotool", "key", "--delay", "0"};
  for (int i = 0; i < KEYS; i++) args.emplace_back("Escape");
  return args;
}

void end_tool(xvfb_server::running& tool) {
  int code;
  std::string out;
  while (!xvfb_server::tool_ended(tool, code, out)) poll(nullptr, 0, 1);
}

void focus(Window w) {
  bench_display& d = display();
  XSetInputFocus(d.bare, w, RevertToParent, CurrentTime);
  XSync(d.bare, False);
}

void bare_xlib_loop(benchmark::State& state) {
  bench_display& d = display();
  if (!d.skip.empty()) {
    state.SkipWithError(d.skip.c_str());
    return;
  }
  focus(d.bare_window);
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    xvfb_server::running tool = d.server.start_tool(xdotool_keys());
    int presses = 0;
    while (presses < KEYS) {
      XEvent e;
      XNextEvent(d.bare, &e);
      if (e.type == KeyPress) presses++;
    }
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(took);
    total += took;
    end_tool(tool);
    while (XPending(d.bare)) {
      XEvent e;
      XNextEvent(d.bare, &e);
    }
  }
  state.counters["ms_per_key"] =
      benchmark::Counter(total * 1000.0 / KEYS, benchmark::Counter::kAvgIterations);
}

// The Escape character's client key events (a press gives one; releases
// typed in the same millisecond as the next press read as key repeats).
int escapes = 0;
void count_escapes(main_event* e) {
  if (e->kind == MAIN_EVENT_KEY && e->code == 27) escapes++;
}

void settle() {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < end) gui_x11_step(10);
}

// Typing into a toolkit window: the client's event procedure counts the
// Escape key's events (how many one key gives is measured first).
void toolkit_keys(benchmark::State& state, wsys_window target) {
  bench_display& d = display();
  set_main_event_procedure(count_escapes);
  focus(x11_native_window(target));
  settle();
  escapes = 0;
  xvfb_server::running probe = d.server.start_tool({"xdotool", "key", "Escape"});
  end_tool(probe);
  settle();
  const int per_key = escapes;
  if (per_key == 0) {
    state.SkipWithError("the Escape key did not reach the client");
    set_main_event_procedure(nullptr);
    return;
  }
  double total = 0;
  for (auto _ : state) {
    escapes = 0;
    auto start = std::chrono::steady_clock::now();
    xvfb_server::running tool = d.server.start_tool(xdotool_keys());
    while (escapes < KEYS * per_key) gui_x11_step(100);
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(took);
    total += took;
    end_tool(tool);
    while (gui_x11_step(0) > 0) {
    }
  }
  state.counters["ms_per_key"] =
      benchmark::Counter(total * 1000.0 / KEYS, benchmark::Counter::kAvgIterations);
  set_main_event_procedure(nullptr);
}

void toolkit_main_window(benchmark::State& state) {
  bench_display& d = display();
  if (!d.skip.empty()) {
    state.SkipWithError(d.skip.c_str());
    return;
  }
  toolkit_keys(state, d.main);
}

void ignore_events(dialog_event* e) {
  if (e->kind == DIALOG_EVENT_CREATE) {
    set_dialog_position(40, 30);
    set_dialog_size(300, 200);
    create_button(10, 10, 60, 24, "&Go", 5);
  }
}

void toolkit_dialog(benchmark::State& state) {
  bench_display& d = display();
  if (!d.skip.empty()) {
    state.SkipWithError(d.skip.c_str());
    return;
  }
  open_dialog(61, ignore_events);
  wsys_window w = find_dialog_window(61);
  if (!w) {
    state.SkipWithError("the dialog did not open");
    return;
  }
  toolkit_keys(state, w);
  close_dialog(61);
}

}  // namespace

BENCHMARK(bare_xlib_loop)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(toolkit_main_window)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(toolkit_dialog)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

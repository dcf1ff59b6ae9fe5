// Shared pieces of the toolkit tests: a recording handler, a build step run
// on the creation event, and a fixture that starts the main thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "gui/dialog.h"
#include "gui/ui_scale.h"

struct recorded_event {
  dialog_event event;
  wsys_window window;
};

inline std::vector<recorded_event>& recorded_events() {
  static std::vector<recorded_event> events;
  return events;
}

// Run on kind 0 by recording_handler (and on kind 30 by the posted step).
inline std::function<void()>& build_step() {
  static std::function<void()> step;
  return step;
}
inline std::function<void(const dialog_event&)>& event_step() {
  static std::function<void(const dialog_event&)> step;
  return step;
}

inline void recording_handler(dialog_event* event) {
  recorded_events().push_back({*event, current_dialog() ? current_dialog()->window : 0});
  if (event->kind == DIALOG_EVENT_CREATE && build_step()) build_step()();
  if (event_step()) event_step()(*event);
}

inline int count_kind(int32_t dialog_id, int32_t kind) {
  int n = 0;
  for (auto& r : recorded_events())
    if (r.event.dialog_id == dialog_id && r.event.kind == kind) n++;
  return n;
}

// Pumps until done() holds or ten seconds pass.
template <class F>
bool pump_until(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    gui_pump_wait(10);
  }
  return true;
}

// Opens dialog id, build run on its creation event, then runs check inside
// a posted event, as handlers do, and closes the dialog again.
inline void run_in_open_dialog(int32_t id, std::function<void()> build,
                               const std::function<void()>& check) {
  build_step() = std::move(build);
  bool done = false;
  event_step() = [&](const dialog_event& e) {
    if (e.kind == DIALOG_EVENT_POSTED) {
      check();
      done = true;
    }
  };
  open_dialog(id, recording_handler);
  post_to_dialog(id, 1);
  EXPECT_TRUE(pump_until([&] { return done; }));
  event_step() = nullptr;
  close_dialog(id);
  gui_pump();
}

// Escapes a fixed text for a death test's regular expression.
inline std::string literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string(".[]{}()\\*+?^$|").find(c) != std::string::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

struct GuiTest : ::testing::Test {
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    set_ui_scale(1);
    gui_start({100, 50, 900, 650}, {8, 8, 23});
    recorded_events().clear();
    build_step() = nullptr;
    event_step() = nullptr;
  }
  void TearDown() override {
    gui_reset();
    set_ui_scale(1);
    build_step() = nullptr;
    event_step() = nullptr;
  }
};

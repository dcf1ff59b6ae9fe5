// A fixture for the control behaviour tests: a headless main window, one
// dialog built by the test, and messages injected into its window the way
// the window system delivers them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gui/controls.h"
#include "gui/window_procedures.h"
#include "gui_test_support.h"
#include "platform/wsys/headless.h"

struct DialogInput : GuiTest {
  wsys_window main = 0;
  wsys_window w = 0;
  void SetUp() override {
    headless_reset();
    GuiTest::SetUp();
    main = headless_add_window({100, 50, 900, 650}, {8, 8, 23});
    headless_set_main_window(main);
  }
  void TearDown() override {
    GuiTest::TearDown();
    headless_reset();
  }

  // Opens dialog id, 300 x height at (10, 10), built by build in its creation event.
  wsys_window open(int32_t id, std::function<void()> build, int32_t height = 200) {
    build_step() = [build, height] {
      set_dialog_position(10, 10);
      set_dialog_size(300, height);
      build();
    };
    open_dialog(id, recording_handler);
    build_step() = nullptr;
    w = find_dialog_window(id);
    recorded_events().clear();
    return w;
  }
  dialog_record& record() { return *dialog_of_window(w); }
  control_record& control(int32_t id) {
    for (auto& c : record().controls)
      if (c->id == id) return *c;
    ADD_FAILURE() << "no control " << id;
    return *record().controls.front();
  }
  // Client pixels of the point (dx, dy) inside the control.
  int32_t px(int32_t id, int32_t dx) { return record().border + control(id).x + dx; }
  int32_t py(int32_t id, int32_t dy) {
    return record().border + record().title_height + control(id).y + dy;
  }
  void send(uint32_t kind, int32_t x = 0, int32_t y = 0, uint32_t held = 0) {
    wsys_message m;
    m.kind = kind;
    m.x = x;
    m.y = y;
    m.held = held;
    headless_send(w, m);
  }
  void key_message(uint32_t kind, uint32_t key, uint32_t held = 0) {
    wsys_message m;
    m.kind = kind;
    m.key = key;
    m.scan = 0x20;
    m.held = held;
    m.repeat = 1;
    headless_send(w, m);
  }
  // A key pressed and released (virtual key), as the window system sends it.
  void press(uint32_t vk, uint32_t held = 0) {
    key_message(WSYS_KEY_DOWN, vk, held);
    key_message(WSYS_KEY_UP, vk, held);
  }
  // Characters as character messages (control characters too: Ctrl+A is 1).
  void type(std::u16string_view text) {
    for (char16_t c : text) key_message(WSYS_CHAR, c);
  }
  // A left click at (dx, dy) inside the control; double: a double click.
  void click(int32_t id, int32_t dx, int32_t dy, bool dbl = false) {
    send(dbl ? WSYS_LBUTTON_DOUBLE : WSYS_LBUTTON_DOWN, px(id, dx), py(id, dy), WSYS_HELD_LEFT);
    send(WSYS_LBUTTON_UP, px(id, dx), py(id, dy));
  }
  std::vector<dialog_event> events_of(int32_t kind) {
    std::vector<dialog_event> out;
    for (auto& r : recorded_events())
      if (r.event.kind == kind) out.push_back(r.event);
    return out;
  }
  std::vector<int32_t> kinds() {
    std::vector<int32_t> out;
    for (auto& r : recorded_events()) out.push_back(r.event.kind);
    return out;
  }
};

// A dialog holding one editbox on the headless window system: keys and
// clicks go in as window messages, the operations run with the dialog
// current as in its handler, and the dialog's events are recorded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/os_services.h"
#include "gui/controls.h"
#include "gui/editbox.h"
#include "gui/toolkit_state.h"
#include "gui/window_procedures.h"
#include "gui_test_support.h"
#include "platform/wsys/headless.h"

namespace editbox_test {

constexpr int32_t DIALOG = 70;
constexpr int32_t BOX = 10;
constexpr int32_t OTHER = 11;  // an edit right of the box, for focus moves

enum : uint32_t {
  VK_TAB = 0x09,
  VK_RETURN = 0x0D,
  VK_PRIOR = 0x21,
  VK_NEXT = 0x22,
  VK_END = 0x23,
  VK_HOME = 0x24,
  VK_LEFT = 0x25,
  VK_UP = 0x26,
  VK_RIGHT = 0x27,
  VK_DOWN = 0x28,
  VK_INSERT = 0x2D,
  VK_DELETE = 0x2E,
  VK_F5 = 0x74,
};

constexpr uint32_t SHIFT = WSYS_HELD_SHIFT, CTRL = WSYS_HELD_CTRL;

struct EditboxDialog : GuiTest {
  wsys_window main = 0, w = 0;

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

  // Dialog 70 of 300 x 200 at (10, 10) with the editbox at (10, 10) of
  // 200 x 120 (focused) and an edit below it; then the text, when given.
  void open_box(int32_t max_line_length, int32_t max_text_lines, std::u16string text = {},
                int32_t x_size = 200, int32_t y_size = 120) {
    build_step() = [=] {
      set_dialog_position(10, 10);
      set_dialog_size(300, 200);
      create_editbox(10, 10, x_size, y_size, max_line_length, max_text_lines, BOX);
      create_edit(10, 150, 100, 20, 20, OTHER);
      if (!text.empty()) set_editbox_text(text, BOX);
    };
    open_dialog(DIALOG, recording_handler);
    build_step() = nullptr;
    w = find_dialog_window(DIALOG);
    ASSERT_NE(w, 0u);
    ASSERT_EQ(dialog().focused_control, &box());
    recorded_events().clear();
  }

  dialog_record& dialog() { return *dialog_of_window(w); }
  control_record& box() {
    for (auto& c : dialog().controls)
      if (c->id == BOX) return *c;
    ADD_FAILURE() << "no editbox";
    return *dialog().controls.front();
  }
  editbox_state& state() { return *box().editbox; }
  editbox_model& model() { return state().model; }

  void message(uint32_t kind, uint32_t key, uint32_t held = 0) {
    wsys_message m;
    m.kind = kind;
    m.key = key;
    m.held = held;
    m.repeat = 1;
    headless_send(w, m);
  }
  void key(uint32_t vk, uint32_t held = 0) { message(WSYS_KEY_DOWN, vk, held); }
  void type(std::u16string_view text) {
    for (char16_t c : text) message(WSYS_CHAR, c);
  }
  // Ctrl+letter arrives as its control character.
  void ctrl(char letter) { message(WSYS_CHAR, static_cast<uint32_t>(letter - 'A' + 1), CTRL); }

  // (dx, dy) pixels inside the editbox.
  void mouse(uint32_t kind, int32_t dx, int32_t dy, uint32_t held = 0) {
    wsys_message m;
    m.kind = kind;
    m.x = dialog().border + box().x + dx;
    m.y = dialog().border + dialog().title_height + box().y + dy;
    m.held = held;
    headless_send(w, m);
  }
  int32_t cell() { return editbox_cell_width(box()); }
  int32_t line_px() { return box().font.height; }
  // The middle of cell (column, row) of the view.
  void click(int32_t column, int32_t row, uint32_t held = 0, bool twice = false) {
    mouse(twice ? WSYS_LBUTTON_DOUBLE : WSYS_LBUTTON_DOWN, column * cell() + 1,
          row * line_px() + line_px() / 2, held | WSYS_HELD_LEFT);
    mouse(WSYS_LBUTTON_UP, column * cell() + 1, row * line_px() + line_px() / 2, held);
  }

  std::u16string text() {
    current_scope scope(&dialog());
    return get_editbox_text(BOX);
  }
  void set_text(std::u16string_view t) {
    current_scope scope(&dialog());
    set_editbox_text(t, BOX);
  }
  std::vector<std::u16string> lines() {
    std::vector<std::u16string> out;
    for (int32_t n = 1; n <= model().line_count; n++)
      out.emplace_back(editbox_line_text(model(), n));
    return out;
  }
  editbox_position cursor() { return {model().cursor_line, model().cursor_column}; }
  void put_cursor(int32_t line, int32_t column) {
    current_scope scope(&dialog());
    set_editbox_cursor(column + 1, line, 1, BOX);
  }
  bool send(uint32_t code) {
    current_scope scope(&dialog());
    return editbox_key(box(), code);
  }

  std::vector<dialog_event> events_of(int32_t kind) {
    std::vector<dialog_event> out;
    for (auto& r : recorded_events())
      if (r.event.kind == kind) out.push_back(r.event);
    return out;
  }

  void set_clipboard(std::u16string_view t) { ASSERT_EQ(copy_wide_text_to_clipboard(t), 0); }
  std::u16string clipboard() { return read_clipboard_text(); }
};

}  // namespace editbox_test

// The client's windows on the headless toolkit: a user port that opens the
// dialogs of the client's table for real, each wrapped so that a test can
// run its checks inside the window's handler (as the window's own code
// runs), and the toolkit started around a scratch client.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "client/app/user_port.h"
#include "client/ui/dialog_table.h"
#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/ui_scale.h"
#include "tests/client/ui/window_test_util.h"
#include "tests/gui/gui_test_support.h"

inline constexpr int32_t TEST_CHECK_CODE = 999999;

inline std::function<void()>& dialog_check() {
  static std::function<void()> check;
  return check;
}

inline void wrapped_client_dialog(dialog_event* event) {
  if (event->kind == DIALOG_EVENT_POSTED && event->payload[1] == TEST_CHECK_CODE) {
    if (dialog_check()) dialog_check()();
    return;
  }
  const dialog_row* row = find_client_dialog(event->dialog_id);
  if (row && row->procedure) row->procedure(event);
}

struct toolkit_user_port final : user_port {
  recording_user_port& record;
  explicit toolkit_user_port(recording_user_port& r) : record(r) {}
  void message_box(std::string_view title, std::string_view text) override {
    record.message_box(title, text);
  }
  bool ask_user_name(std::u16string& name) override { return record.ask_user_name(name); }
  void window_title(std::u16string_view title) override { record.window_title(title); }
  void post_to_dialog(int32_t dialog, int32_t code) override {
    record.post_to_dialog(dialog, code);
    (void)::post_to_dialog(dialog, code);
  }
  void open_dialog(int32_t dialog) override {
    record.open_dialog(dialog);
    if (!find_dialog_window(dialog)) ::open_dialog(dialog, wrapped_client_dialog);
  }
  void close_dialog(int32_t dialog) override {
    record.close_dialog(dialog);
    ::close_dialog(dialog);
  }
  bool is_dialog_open(int32_t dialog) override { return find_dialog_window(dialog) != 0; }
  void wake_main_window(int32_t code) override { record.wake_main_window(code); }
};

class client_window_test : public window_scratch_test {
 protected:
  toolkit_user_port toolkit{port};
  void SetUp() override {
    window_scratch_test::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    set_ui_scale(1);
    gui_start({100, 50, 900, 650}, {8, 8, 23});
    set_user_port(&toolkit);
  }
  void TearDown() override {
    dialog_check() = nullptr;
    gui_reset();
    window_scratch_test::TearDown();
  }
  // Every queued message handled.
  static void pump() {
    for (int i = 0; i < 100 && gui_pump() > 0; ++i) {
    }
  }
  // check run inside the dialog's handler, after what waits was handled.
  static void inside(int32_t dialog, const std::function<void()>& check) {
    pump();
    bool ran = false;
    dialog_check() = [&] {
      check();
      ran = true;
    };
    ASSERT_EQ(::post_to_dialog(dialog, TEST_CHECK_CODE), 1) << "dialog " << dialog << " not open";
    pump();
    dialog_check() = nullptr;
    EXPECT_TRUE(ran);
  }
  static std::u16string edit_text(int32_t id) { return find_control(id).line.text; }
  static std::u16string label(int32_t id) { return find_control(id).text; }
};

#include "gui/fonts.h"

// The texts and buttons of the current dialog whose label is wider than
// the control (less a margin of 2 pixels each side), as "id: text" lines.
inline std::string labels_cut() {
  std::string out;
  for (const auto& c : assert_in_dialog_handler().controls) {
    if (c->kind != CONTROL_TEXT && c->kind != CONTROL_BUTTON) continue;
    std::u16string text = c->kind == CONTROL_BUTTON ? strip_button_markers(c->text) : c->text;
    int32_t width = font_text_width(c->font, text);
    if (width > c->x_size - 4) {
      out += std::to_string(c->id) + ": " + std::to_string(width) + " > " +
             std::to_string(c->x_size - 4) + " \"";
      for (char16_t ch : text) out.push_back(ch < 0x80 ? char(ch) : '?');
      out += "\"\n";
    }
  }
  return out;
}

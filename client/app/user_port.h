// The client core's narrow door to the user until the windows exist: message
// boxes and the first start's question for a user name. The terminal port
// (no display) reads the name from standard input and writes messages to
// standard error; tests install a recording port.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct user_port {
  virtual ~user_port() = default;
  // A message box: the user reads it and presses OK.
  virtual void message_box(std::string_view title, std::string_view text) = 0;
  // The profile name the first start asks for; false when none is given.
  virtual bool ask_user_name(std::u16string& name) = 0;
  // A new main-window title where no window shows it.
  virtual void window_title(std::u16string_view title) = 0;

  // The windows by dialog number, from any thread (network threads leave
  // their results under a lock first). A code posted to a window that is
  // not open goes nowhere.
  virtual void post_to_dialog(int32_t dialog, int32_t code) = 0;
  virtual void open_dialog(int32_t dialog) = 0;
  virtual void close_dialog(int32_t dialog) = 0;
  virtual bool is_dialog_open(int32_t dialog) = 0;
  // A code for the main window's event procedure (kind 16).
  virtual void wake_main_window(int32_t code) = 0;
  // The user sees windows: the first start shows its installation and
  // name windows instead of terminal lines.
  virtual bool shows_windows() { return false; }
};

// Standard error for messages and titles (a title as one UTF-8 line, its
// control characters as '?': a name from the server must not drive the
// terminal), one line of standard input (UTF-8) for the name.
// Window codes go to the toolkit (gui/dialog.h); a window the client has
// no procedure for yet is traced and not opened, and so is every window
// while no toolkit runs (no display: nothing would ever handle the open).
struct terminal_user_port final : user_port {
  void message_box(std::string_view title, std::string_view text) override;
  bool ask_user_name(std::u16string& name) override;
  void window_title(std::u16string_view title) override;
  void post_to_dialog(int32_t dialog, int32_t code) override;
  void open_dialog(int32_t dialog) override;
  void close_dialog(int32_t dialog) override;
  bool is_dialog_open(int32_t dialog) override;
  void wake_main_window(int32_t code) override;
};

// The full client on a display: message boxes are the message window (19,
// modal, on the main thread; from another thread the box waits in a queue
// the main loop empties, and the caller goes on at once), the name is asked
// in My Profile (3), the windows as the terminal port opens them.
struct display_user_port final : user_port {
  void message_box(std::string_view title, std::string_view text) override;
  bool ask_user_name(std::u16string& name) override;  // false: My Profile asks
  void window_title(std::u16string_view title) override;
  void post_to_dialog(int32_t dialog, int32_t code) override;
  void open_dialog(int32_t dialog) override;
  void close_dialog(int32_t dialog) override;
  bool is_dialog_open(int32_t dialog) override;
  void wake_main_window(int32_t code) override;
  bool shows_windows() override { return true; }
};
// The main thread: shows the message boxes other threads left, in order.
void show_queued_message_boxes();
// Message boxes waiting for the main thread, at most this many.
inline constexpr size_t queued_message_boxes_max = 16;
size_t queued_message_box_count();
// Main thread: the display port becomes the current one (unless a test
// installed its own).
void use_display_user_port();
// Back to the terminal port once the display is closed.
void leave_display_user_port();

// The line the terminal port writes for a title, without its newline.
std::string terminal_title_line(std::u16string_view title);

// Keeps every message and answers the name questions from a list.
struct recording_user_port final : user_port {
  struct message {
    std::string title;
    std::string text;
  };
  std::vector<message> messages;
  std::vector<std::u16string> names;  // answers, first one first
  int name_questions = 0;
  std::vector<std::u16string> titles;
  bool windows = false;  // answers shows_windows: a port on a display
  bool shows_windows() override { return windows; }
  void message_box(std::string_view title, std::string_view text) override;
  bool ask_user_name(std::u16string& name) override;
  void window_title(std::u16string_view title) override;

  // The window calls in order, from whichever thread made them.
  enum window_call_kind { POSTED, OPENED, CLOSED, WOKEN };
  struct window_call {
    window_call_kind kind;
    int32_t dialog;  // 0 for WOKEN
    int32_t code;    // 0 for OPENED and CLOSED
    bool operator==(const window_call&) const = default;
  };
  void post_to_dialog(int32_t dialog, int32_t code) override;
  void open_dialog(int32_t dialog) override;
  void close_dialog(int32_t dialog) override;
  // Open from its OPENED call to its CLOSED one.
  bool is_dialog_open(int32_t dialog) override;
  void wake_main_window(int32_t code) override;
  std::vector<window_call> window_calls() const;
  // The codes posted to one dialog, in order.
  std::vector<int32_t> posted_to(int32_t dialog) const;
  void clear_window_calls();

 private:
  mutable std::mutex calls_lock_;
  std::vector<window_call> calls_;
};

// The port the client core uses; the terminal port unless replaced.
user_port& current_user_port();
void set_user_port(user_port* port);  // nullptr: back to the terminal port

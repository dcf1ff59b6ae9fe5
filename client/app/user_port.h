// The client core's narrow door to the user until the windows exist: message
// boxes and the first start's question for a user name. The terminal port
// (no display) reads the name from standard input and writes messages to
// standard error; tests install a recording port.
#pragma once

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
};

// Standard error for messages and titles (a title as one UTF-8 line, its
// control characters as '?': a name from the server must not drive the
// terminal), one line of standard input (UTF-8) for the name.
struct terminal_user_port final : user_port {
  void message_box(std::string_view title, std::string_view text) override;
  bool ask_user_name(std::u16string& name) override;
  void window_title(std::u16string_view title) override;
};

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
  void message_box(std::string_view title, std::string_view text) override;
  bool ask_user_name(std::u16string& name) override;
  void window_title(std::u16string_view title) override;
};

// The port the client core uses; the terminal port unless replaced.
user_port& current_user_port();
void set_user_port(user_port* port);  // nullptr: back to the terminal port

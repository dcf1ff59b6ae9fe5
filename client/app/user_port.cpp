// The terminal and recording user ports.
#include "client/app/user_port.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iostream>

#include "client/app/main_event.h"
#include "client/ui/start_windows.h"
#include "core/thread_owner.h"
#include "client/ui/dialog_table.h"
#include "client/ui/ui_texts.h"
#include "gui/dialog.h"
#include "core/format.h"
#include "core/trace.h"

namespace {

terminal_user_port terminal_port;
display_user_port display_port;
user_port* installed_port = nullptr;

struct queued_box {
  std::u16string title;
  std::u16string text;
};
checked_mutex boxes_lock;
std::deque<queued_box> boxes KEROVA_GUARDED_BY(boxes_lock);

void trace_message(std::string_view title, std::string_view text) {
  trace_printf("message: %.*s: %.*s\n", int(title.size()), title.data(), int(text.size()),
               text.data());
}

}  // namespace

void terminal_user_port::message_box(std::string_view title, std::string_view text) {
  std::fprintf(stderr, "%.*s: %.*s\n", int(title.size()), title.data(), int(text.size()),
               text.data());
  trace_message(title, text);
}

std::string terminal_title_line(std::u16string_view title) {
  std::string line;
  while (!title.empty()) {
    char16_t c = title.front();
    // C0 and C1 controls, DEL: escape sequences and line breaks.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      line.push_back('?');
      title.remove_prefix(1);
      continue;
    }
    char bytes[4];
    size_t used = 1;
    int n = utf16_to_utf8(title, bytes, &used);
    line.append(bytes, size_t(n));
    title.remove_prefix(std::min(used, title.size()));
  }
  return line;
}

void terminal_user_port::window_title(std::u16string_view title) {
  std::string line = terminal_title_line(title);
  std::fprintf(stderr, "%s\n", line.c_str());
  trace_printf("title: %s\n", line.c_str());
}

bool terminal_user_port::ask_user_name(std::u16string& name) {
  std::fputs("user name: ", stderr);
  std::string line;
  if (!std::getline(std::cin, line)) return false;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  name = utf16_of_utf8(line);
  return !name.empty();
}

void recording_user_port::message_box(std::string_view title, std::string_view text) {
  messages.push_back({std::string(title), std::string(text)});
}

void recording_user_port::window_title(std::u16string_view title) {
  titles.emplace_back(title);
}

bool recording_user_port::ask_user_name(std::u16string& name) {
  if (size_t(name_questions) >= names.size()) return false;
  name = names[name_questions++];
  return true;
}

void terminal_user_port::post_to_dialog(int32_t dialog, int32_t code) {
  (void)::post_to_dialog(dialog, code);
}

void terminal_user_port::open_dialog(int32_t dialog) {
  if (!gui_started()) {
    trace_printf("info: window %d not opened - no display\n", int(dialog));
    return;
  }
  const dialog_row* row = find_client_dialog(dialog);
  if (!row || !row->procedure) {
    trace_printf("info: window %d has no procedure - not opened\n", int(dialog));
    return;
  }
  if (find_dialog_window(dialog)) return;
  ::open_dialog(dialog, row->procedure);
}

void terminal_user_port::close_dialog(int32_t dialog) {
  if (gui_started()) ::close_dialog(dialog);
}

bool terminal_user_port::is_dialog_open(int32_t dialog) { return find_dialog_window(dialog) != 0; }

void terminal_user_port::wake_main_window(int32_t code) { post_to_main_window(code); }

void display_user_port::message_box(std::string_view title, std::string_view text) {
  trace_message(title, text);
  queued_box box{utf16_of_utf8(title), utf16_of_utf8(text)};
  if (gui_on_main_thread()) {
    show_message_dialog(box.title, box.text);
    return;
  }
  {
    checked_lock g(boxes_lock);
    // A server that answers with error after error must not fill memory
    // with windows the user would close one by one: past the bound the
    // box is only traced.
    if (boxes.size() >= queued_message_boxes_max) {
      trace_printf("warning: %zu message boxes wait - this one only traced\n", boxes.size());
      return;
    }
    boxes.push_back(std::move(box));
  }
  wake_main_loop();
}

bool display_user_port::ask_user_name(std::u16string&) { return false; }

void display_user_port::window_title(std::u16string_view title) {
  trace_printf("title: %s\n", terminal_title_line(title).c_str());
}

void display_user_port::post_to_dialog(int32_t dialog, int32_t code) {
  terminal_port.post_to_dialog(dialog, code);
}
void display_user_port::open_dialog(int32_t dialog) { terminal_port.open_dialog(dialog); }
void display_user_port::close_dialog(int32_t dialog) { terminal_port.close_dialog(dialog); }
bool display_user_port::is_dialog_open(int32_t dialog) { return terminal_port.is_dialog_open(dialog); }
void display_user_port::wake_main_window(int32_t code) { terminal_port.wake_main_window(code); }

void show_queued_message_boxes() {
  for (;;) {
    queued_box box;
    {
      checked_lock g(boxes_lock);
      if (boxes.empty()) return;
      box = std::move(boxes.front());
      boxes.pop_front();
    }
    show_message_dialog(box.title, box.text);
  }
}

size_t queued_message_box_count() {
  checked_lock g(boxes_lock);
  return boxes.size();
}

void use_display_user_port() {
  if (!installed_port) installed_port = &display_port;
}

void leave_display_user_port() {
  if (installed_port == &display_port) installed_port = nullptr;
}

void recording_user_port::post_to_dialog(int32_t dialog, int32_t code) {
  std::lock_guard g(calls_lock_);
  calls_.push_back({POSTED, dialog, code});
}

void recording_user_port::open_dialog(int32_t dialog) {
  std::lock_guard g(calls_lock_);
  calls_.push_back({OPENED, dialog, 0});
}

void recording_user_port::close_dialog(int32_t dialog) {
  std::lock_guard g(calls_lock_);
  calls_.push_back({CLOSED, dialog, 0});
}

bool recording_user_port::is_dialog_open(int32_t dialog) {
  std::lock_guard g(calls_lock_);
  bool open = false;
  for (const window_call& c : calls_)
    if (c.dialog == dialog && (c.kind == OPENED || c.kind == CLOSED)) open = c.kind == OPENED;
  return open;
}

void recording_user_port::wake_main_window(int32_t code) {
  std::lock_guard g(calls_lock_);
  calls_.push_back({WOKEN, 0, code});
}

std::vector<recording_user_port::window_call> recording_user_port::window_calls() const {
  std::lock_guard g(calls_lock_);
  return calls_;
}

std::vector<int32_t> recording_user_port::posted_to(int32_t dialog) const {
  std::lock_guard g(calls_lock_);
  std::vector<int32_t> codes;
  for (const window_call& c : calls_)
    if (c.kind == POSTED && c.dialog == dialog) codes.push_back(c.code);
  return codes;
}

void recording_user_port::clear_window_calls() {
  std::lock_guard g(calls_lock_);
  calls_.clear();
}

user_port& current_user_port() { return installed_port ? *installed_port : terminal_port; }
void set_user_port(user_port* port) { installed_port = port; }

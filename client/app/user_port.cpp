// The terminal and recording user ports.
#include "client/app/user_port.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "client/ui/dialog_table.h"
#include "client/ui/ui_texts.h"
#include "gui/dialog.h"
#include "core/format.h"
#include "core/trace.h"

namespace {

terminal_user_port terminal_port;
user_port* installed_port = nullptr;

}  // namespace

void terminal_user_port::message_box(std::string_view title, std::string_view text) {
  std::fprintf(stderr, "%.*s: %.*s\n", int(title.size()), title.data(), int(text.size()),
               text.data());
  trace_printf("message: %.*s: %.*s\n", int(title.size()), title.data(), int(text.size()),
               text.data());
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
  const dialog_row* row = find_client_dialog(dialog);
  if (!row || !row->procedure) {
    trace_printf("info: window %d has no procedure - not opened\n", int(dialog));
    return;
  }
  if (find_dialog_window(dialog)) return;
  ::open_dialog(dialog, row->procedure);
}

void terminal_user_port::close_dialog(int32_t dialog) { ::close_dialog(dialog); }

bool terminal_user_port::is_dialog_open(int32_t dialog) { return find_dialog_window(dialog) != 0; }

void terminal_user_port::wake_main_window(int32_t code) { post_to_main_window(code); }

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

// The terminal and recording user ports.
#include "client/app/user_port.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "client/ui/ui_texts.h"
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

user_port& current_user_port() { return installed_port ? *installed_port : terminal_port; }
void set_user_port(user_port* port) { installed_port = port; }

// Standard input's key lines into the main window's queue.
#include "client/app/key_lines.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <string>
#include <thread>

#include "client/app/main_event.h"
#include "client/app/client_utilities.h"
#include "core/trace.h"

namespace {

std::atomic<bool> reader_started{false};

// A line longer than this is no key line: the rest of it goes unread.
constexpr size_t key_line_max = 64;

void post_key(uint32_t code) {
  main_event e{};
  e.kind = EVENT_KEY;
  e.code = code;
  post_main_event(e);
}

// The only reader of stdin once the name is known. It reads without the
// stream's lock, as the chat terminal does: the process ends with
// fflush(nullptr), which would wait for ever on a reader blocked in getc.
void read_key_lines() {
  std::string line;
  bool cut = false;
  for (;;) {
    const int c = getc_unlocked(stdin);
    if (c == EOF) break;
    if (c != '\n') {
      cut |= line.size() >= key_line_max;
      if (!cut) line.push_back(char(c));
      continue;
    }
    std::optional<uint32_t> code = cut ? std::nullopt : parse_key_line(line);
    std::optional<uint16_t> view = cut || code ? std::nullopt : parse_view_line(line);
    if (!code && !view) trace_printf("warning: key line refused\n");
    if (code) post_key(*code);
    // What the avatar menu's View does: the followed avatar, stored under
    // its own lock from any thread.
    if (view) set_camera_target_avatar(*view);
    line.clear();
    cut = false;
  }
}

}  // namespace

std::optional<uint32_t> parse_key_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, 4) != "key ") return std::nullopt;
  std::string_view digits = line.substr(4);
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  uint32_t code = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
    return std::nullopt;
  return code;
}

std::optional<uint16_t> parse_view_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, 5) != "view ") return std::nullopt;
  std::string_view digits = line.substr(5);
  uint16_t id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
    return std::nullopt;
  return id;
}

void start_key_lines() {
  std::string value;
  (void)read_setting(client_key_lines, value);
  if (value.empty() || (value[0] != 'y' && value[0] != 'Y')) return;
  if (reader_started.exchange(true)) return;
  trace_printf("info: key lines read from standard input\n");
  std::thread(read_key_lines).detach();
}

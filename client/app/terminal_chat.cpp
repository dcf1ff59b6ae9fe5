// The chat client's terminal.
#include "client/app/terminal_chat.h"

#include <cstdio>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include "client/app/client_states.h"
#include "client/app/client_utilities.h"
#include "client/app/main_event.h"
#include "client/session/server_connection.h"
#include "client/ui/chat_lines.h"
#include "client/world/avatar_list.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "platform/clock.h"

namespace {

// ---- The reader's side -------------------------------------------------------

checked_mutex input_lock;
std::deque<std::u16string> typed_lines KEROVA_GUARDED_BY(input_lock);
bool input_ended KEROVA_GUARDED_BY(input_lock) = false;
std::atomic<bool> reader_started{false};

// What one line may hold before the rest of it is read and dropped: 512
// units take at most 1536 bytes of UTF-8 (4 bytes make 2 units).
constexpr size_t input_line_max_bytes = 3 * chat_say_max_units + 4;

void wake_main_loop() {
  main_event e{};
  e.kind = EVENT_COMMAND;
  e.command = TERMINAL_CHAT_INPUT_CODE;
  post_main_event(e);
}

void keep_typed_line(std::u16string line) {
  checked_lock g(input_lock);
  if (typed_lines.size() >= terminal_input_max) typed_lines.pop_front();
  typed_lines.push_back(std::move(line));
}

// After the name question this thread is the only reader of stdin. It
// reads without the stream's lock: the process ends with fflush(nullptr),
// which takes every stream's lock and would wait for ever on a reader
// blocked inside getc.
void read_standard_input() {
  std::string bytes;
  bool cut = false;
  for (;;) {
    const int c = getc_unlocked(stdin);
    if (c == EOF || c == '\n') {
      if (c == '\n' || !bytes.empty()) keep_typed_line(terminal_input_line(bytes));
      bytes.clear();
      cut = false;
      if (c == EOF) break;
      wake_main_loop();
      continue;
    }
    if (bytes.size() < input_line_max_bytes) {
      bytes.push_back(char(c));
    } else if (!cut) {
      cut = true;  // the rest of an over-long line goes unread into nothing
    }
  }
  {
    checked_lock g(input_lock);
    input_ended = true;
  }
  wake_main_loop();
}

// ---- The main thread's side ---------------------------------------------------

struct presence_change {
  uint16_t avatar_id;
  bool joined;
  uint32_t tick;
};

std::deque<chat_line_record> shown_lines;     // waiting to be written, in order
std::deque<presence_change> presence_changes;  // the same for standard error
std::set<uint16_t> avatars_around;
bool was_in_world = false;
bool leaving_at_end = false;

bool in_world() { return client_state.load() == STATE_RUNNING; }

// The name as the window shows it; an avatar whose name has not come yet
// makes its line wait, at most terminal_name_wait_ms, then it is named by
// its number.
bool name_for(const chat_line_record& line, uint32_t now, std::u16string& name) {
  if (chat_speaker_name(line, name)) return true;
  if (now - line.received_ms < terminal_name_wait_ms) return false;
  const std::string number = "avatar " + std::to_string(line.avatar_id);
  name.assign(number.begin(), number.end());
  return true;
}

void write_lines(uint32_t now) {
  for (chat_line_record& r : take_chat_lines()) shown_lines.push_back(std::move(r));
  std::string out;
  while (!shown_lines.empty()) {
    const chat_line_record& r = shown_lines.front();
    std::u16string name;
    if (r.kind != CHAT_LINE_BLOCK_CHANGE && !name_for(r, now, name)) break;
    const bool blocked = r.kind == CHAT_LINE_SAID && r.source == CHAT_FROM_AVATAR &&
                         find_blocked_avatar(r.avatar_id) >= 0;
    const std::string text = terminal_chat_text(r, name, blocked);
    if (!text.empty()) out += text + "\n";
    shown_lines.pop_front();
  }
  if (out.empty()) return;
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void tell_presence(uint32_t now) {
  const uint16_t own = server_connection.own_avatar_id;
  for (const avatar_list_record& r : take_avatar_list_records()) {
    if (r.avatar_id == own) continue;
    const bool joined = r.kind == AVATAR_LIST_POSITION;
    if (joined ? !avatars_around.insert(r.avatar_id).second : avatars_around.erase(r.avatar_id) == 0)
      continue;
    presence_changes.push_back({r.avatar_id, joined, now});
  }
  std::string err;
  while (!presence_changes.empty()) {
    const presence_change& p = presence_changes.front();
    chat_line_record who;
    who.avatar_id = p.avatar_id;
    who.received_ms = p.tick;
    std::u16string name;
    if (!name_for(who, now, name)) break;
    err += terminal_safe_utf8(name) + (p.joined ? " joins\n" : " leaves\n");
    presence_changes.pop_front();
  }
  if (err.empty()) return;
  std::fputs(err.c_str(), stderr);
}

void say_typed_lines() {
  std::deque<std::u16string> lines;
  bool ended = false;
  {
    checked_lock g(input_lock);
    ended = input_ended;
    if (in_world()) lines.swap(typed_lines);
  }
  for (const std::u16string& line : lines)
    if (!send_public_chat_line(line, 2, chat_default_style)) trace_printf("info: terminal line not said\n");
  if (ended && in_world() && !leaving_at_end) {
    leaving_at_end = true;
    trace_printf("info: end of input\n");
    post_close_signal();
  }
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The bytes after a lead byte: how many, and the smallest code point they
// may make (shorter forms are refused).
bool utf8_lead(uint8_t b, size_t& more, uint32_t& cp, uint32_t& least) {
  if (b >= 0xC2 && b <= 0xDF) {
    more = 1, cp = b & 0x1F, least = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    more = 2, cp = b & 0x0F, least = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    more = 3, cp = b & 0x07, least = 0x10000;
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string terminal_safe_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += ' ';
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

std::u16string terminal_input_line(std::string_view bytes) {
  if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  std::u16string out;
  size_t i = 0;
  while (i < bytes.size() && out.size() < chat_say_max_units) {
    const uint8_t b = uint8_t(bytes[i]);
    uint32_t cp = b;
    size_t used = 1;
    if (b >= 0x80) {
      size_t more = 0;
      uint32_t least = 0;
      cp = 0xFFFD;
      uint32_t value = 0;
      if (utf8_lead(b, more, value, least)) {
        size_t k = 1;
        for (; k <= more && i + k < bytes.size(); ++k) {
          const uint8_t t = uint8_t(bytes[i + k]);
          if ((t & 0xC0) != 0x80) break;
          value = (value << 6) | (t & 0x3F);
        }
        if (k == more + 1 && value >= least && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) {
          cp = value;
          used = more + 1;
        } else {
          used = k;  // the bytes that were a bad sequence's start
        }
      }
    }
    if (cp >= 0x10000) {
      if (out.size() + 2 > chat_say_max_units) break;
      out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += char16_t(cp);
    }
    i += used;
  }
  return out;
}

std::string terminal_chat_text(const chat_line_record& line, std::u16string_view name, bool blocked) {
  switch (line.kind) {
    case CHAT_LINE_BLOCK_CHANGE:
      return {};
    case CHAT_LINE_NOTICE:
      return terminal_safe_utf8(chat_plain_text(chat_line_text(line, name)));
    case CHAT_LINE_FLOODING: {
      std::u16string text = chat_plain_text(chat_line_text(line, name));
      const size_t first = text.find_first_not_of(u' ');
      return terminal_safe_utf8(first == std::u16string::npos ? u"" : text.substr(first));
    }
    default:
      break;
  }
  if (blocked) return terminal_safe_utf8(name) + " [blocked]";
  return terminal_safe_utf8(name) + ": " + terminal_safe_utf8(chat_plain_text(chat_line_text(line, name)));
}

void start_terminal_chat() {
  if (was_in_world) {
    was_in_world = false;
    avatars_around.clear();
    std::fputs("connection lost\n", stderr);
  }
  if (reader_started.exchange(true)) return;
  std::thread(read_standard_input).detach();
}

void take_terminal_chat_input() { say_typed_lines(); }

void run_terminal_chat_step() {
  if (in_world() && !was_in_world) {
    was_in_world = true;
    std::fputs("in the world\n", stderr);
  }
  const uint32_t now = clock_read_tick();
  say_typed_lines();
  write_lines(now);
  tell_presence(now);
}

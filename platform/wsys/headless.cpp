#include "platform/wsys/headless.h"

#include <mutex>

namespace {

struct headless_window {
  wsys_rect rect;
  wsys_frame frame;
};

struct headless_state {
  std::mutex lock;                       // guards everything below; a leaf
  std::vector<headless_window> windows;  // window n is windows[n - 1]
  wsys_window main = 0;
  wsys_window focus = 0;
  uint32_t clip_format = 0;
  std::vector<uint8_t> clip;
  bool clip_fails = false;
  std::optional<std::u16string> dialog_answer;
  wsys_file_dialog_request last_dialog{};
};

headless_state& state() {
  static headless_state s;
  return s;
}

const headless_window* find(headless_state& s, wsys_window w) {
  return w >= 1 && w <= s.windows.size() ? &s.windows[w - 1] : nullptr;
}

int set_clipboard(uint32_t format, std::span<const uint8_t> block) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.clip_fails) return -1;
  s.clip_format = format;
  s.clip.assign(block.begin(), block.end());
  return 0;
}

int get_window_rect(wsys_window w, wsys_rect& rect) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  const headless_window* win = find(s, w);
  if (!win) return -1;
  rect = win->rect;
  return 0;
}

int get_window_frame(wsys_window w, wsys_frame& frame) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  const headless_window* win = find(s, w);
  if (!win) return -1;
  frame = win->frame;
  return 0;
}

void set_focus(wsys_window w) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (find(s, w)) s.focus = w;
}

wsys_window main_window() {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.main;
}

int run_file_dialog(const wsys_file_dialog_request& request, std::u16string& chosen) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.last_dialog = request;
  std::optional<std::u16string> answer = std::move(s.dialog_answer);
  s.dialog_answer.reset();
  if (!answer) return -1;
  chosen = *answer;
  return 0;
}

const wsys_backend backend = {set_clipboard, get_window_rect, get_window_frame,
                              set_focus,     main_window,     run_file_dialog};

}  // namespace

const wsys_backend& headless_backend() { return backend; }

wsys_window headless_add_window(wsys_rect rect, wsys_frame frame) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.windows.push_back({rect, frame});
  return static_cast<wsys_window>(s.windows.size());
}

void headless_set_main_window(wsys_window window) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.main = window;
}

wsys_window headless_focus() {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.focus;
}

uint32_t headless_clipboard_format() {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.clip_format;
}

std::vector<uint8_t> headless_clipboard() {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.clip;
}

void headless_fail_clipboard(bool fail) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.clip_fails = fail;
}

void headless_answer_file_dialog(std::optional<std::u16string> path) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.dialog_answer = std::move(path);
}

const wsys_file_dialog_request& headless_last_file_dialog() {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.last_dialog;
}

void headless_reset() {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.windows.clear();
  s.main = s.focus = 0;
  s.clip_format = 0;
  s.clip.clear();
  s.clip_fails = false;
  s.dialog_answer.reset();
  s.last_dialog = {};
}

#include "platform/wsys/headless.h"

#include <algorithm>
#include <mutex>

namespace {

struct window_entry {
  wsys_frame frame;
  headless_window_state state;
};

struct headless_state {
  std::mutex lock;                       // guards everything below; a leaf
  std::vector<window_entry> windows;  // window n is windows[n - 1]
  wsys_window main = 0;
  wsys_window focus = 0;
  uint32_t clip_format = 0;
  std::vector<uint8_t> clip;
  bool clip_fails = false;
  std::optional<std::u16string> dialog_answer;
  wsys_file_dialog_request last_dialog{};
  wsys_window capture = 0;
  std::vector<headless_monitor> monitors;
  struct drop_entry {
    wsys_window window;
    wsys_drop_handler handler;
    void* context;
  };
  std::vector<drop_entry> drops;
  bool warped = false;
  int32_t warp_x = 0, warp_y = 0;
  uint32_t warps = 0;
};

headless_state& state() {
  static headless_state s;
  return s;
}

window_entry* find(headless_state& s, wsys_window w) {
  return w >= 1 && w <= s.windows.size() ? &s.windows[w - 1] : nullptr;
}

wsys_window add_window(headless_state& s, wsys_rect rect, wsys_frame frame) {
  s.windows.push_back({frame, {}});
  s.windows.back().state.rect = rect;
  return static_cast<wsys_window>(s.windows.size());
}

int64_t overlap(const wsys_rect& a, const wsys_rect& b) {
  int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
  int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

int64_t distance(const wsys_rect& a, const wsys_rect& b) {
  int64_t dx = std::max({0, b.left - a.right, a.left - b.right});
  int64_t dy = std::max({0, b.top - a.bottom, a.top - b.bottom});
  return dx * dx + dy * dy;
}

int set_clipboard(uint32_t format, std::span<const uint8_t> block) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.clip_fails) return -1;
  s.clip_format = format;
  s.clip.assign(block.begin(), block.end());
  return 0;
}

int get_clipboard(uint32_t format, std::vector<uint8_t>& block) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.clip_fails || s.clip_format != format || s.clip.empty()) return -1;
  block = s.clip;
  return 0;
}

int get_window_rect(wsys_window w, wsys_rect& rect) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  const window_entry* win = find(s, w);
  if (!win) return -1;
  rect = win->state.rect;
  return 0;
}

int get_window_frame(wsys_window w, wsys_frame& frame) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  const window_entry* win = find(s, w);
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

wsys_window create_window(const wsys_window_request& request) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  wsys_window w = add_window(s, request.rect, {0, 0, 0});
  headless_window_state& st = s.windows[w - 1].state;
  st.owner = request.owner;
  st.resizable = request.resizable != 0;
  return w;
}

// Applies f to the state of a live window.
template <class F>
void with_window(wsys_window w, F f) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  window_entry* win = find(s, w);
  if (win && !win->state.destroyed) f(s, win->state);
}

void destroy_window(wsys_window w) {
  with_window(w, [w](headless_state& s, headless_window_state& st) {
    st.destroyed = true;
    st.visible = false;
    st.caret = {};
    if (s.capture == w) s.capture = 0;
    if (s.focus == w) s.focus = 0;
    std::erase_if(s.drops, [w](const headless_state::drop_entry& d) { return d.window == w; });
  });
}

void show_window(wsys_window w, bool visible) {
  with_window(w, [=](headless_state&, headless_window_state& st) { st.visible = visible; });
}

void set_window_rect(wsys_window w, wsys_rect rect) {
  with_window(w, [=](headless_state&, headless_window_state& st) { st.rect = rect; });
}

void set_window_alpha(wsys_window w, uint8_t alpha) {
  with_window(w, [=](headless_state&, headless_window_state& st) {
    st.alpha = alpha;
    st.alpha_calls++;
  });
}

void invalidate(wsys_window w, wsys_rect r) {
  with_window(w, [=](headless_state&, headless_window_state& st) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    if (!st.has_invalid) {
      st.invalid = r;
    } else {
      st.invalid = {std::min(st.invalid.left, r.left), std::min(st.invalid.top, r.top),
                    std::max(st.invalid.right, r.right), std::max(st.invalid.bottom, r.bottom)};
    }
    st.has_invalid = true;
  });
}

void present(wsys_window w, const uint32_t* pixels, int32_t width, int32_t height, wsys_rect r) {
  with_window(w, [=](headless_state&, headless_window_state& st) {
    if (width <= 0 || height <= 0) return;
    if (st.width != width || st.height != height) {
      st.width = width;
      st.height = height;
      st.picture.assign(static_cast<size_t>(width) * height, 0);
    }
    for (int32_t y = std::max(0, r.top); y < std::min(height, r.bottom); y++)
      for (int32_t x = std::max(0, r.left); x < std::min(width, r.right); x++)
        st.picture[static_cast<size_t>(y) * width + x] = pixels[static_cast<size_t>(y) * width + x];
  });
}

void set_caret(wsys_window w, const wsys_caret& caret) {
  with_window(w, [&](headless_state&, headless_window_state& st) { st.caret = caret; });
}

void set_capture(wsys_window w) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.capture = w;
}

void set_cursor(wsys_window w, uint32_t shape) {
  with_window(w, [=](headless_state&, headless_window_state& st) { st.cursor = shape; });
}

int get_work_area(wsys_rect near, wsys_rect& area) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.monitors.empty()) {
    area = {0, 0, 1920, 1080};
    return 0;
  }
  // The monitor sharing the most area with the rectangle, else the nearest.
  const headless_monitor* best = &s.monitors[0];
  int64_t best_overlap = -1, best_distance = 0;
  for (const headless_monitor& m : s.monitors) {
    int64_t o = overlap(m.screen, near), d = distance(m.screen, near);
    if (o > best_overlap || (o == 0 && best_overlap == 0 && d < best_distance)) {
      best = &m;
      best_overlap = o;
      best_distance = d;
    }
  }
  area = best->work;
  return 0;
}

int set_drop_handler(wsys_window window, wsys_drop_handler handler, void* context) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  const window_entry* win = find(s, window);
  if (!win || win->state.destroyed) return -1;
  std::erase_if(s.drops, [&](const headless_state::drop_entry& d) { return d.window == window; });
  if (handler) s.drops.push_back({window, handler, context});
  return 0;
}

void warp_pointer(int32_t x, int32_t y) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.warped = true;
  s.warp_x = x;
  s.warp_y = y;
  ++s.warps;
}

const wsys_backend backend = {set_clipboard,  get_window_rect,  get_window_frame, set_focus,
                              main_window,    run_file_dialog,  create_window,    destroy_window,
                              show_window,    set_window_rect,  set_window_alpha, invalidate,
                              present,        set_caret,        set_capture,      set_cursor,
                              get_work_area,  get_clipboard,    set_drop_handler, warp_pointer};

}  // namespace

const wsys_backend& headless_backend() { return backend; }

wsys_window headless_add_window(wsys_rect rect, wsys_frame frame) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return add_window(s, rect, frame);
}

headless_window_state headless_window(wsys_window window) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  const window_entry* win = find(s, window);
  return win ? win->state : headless_window_state{};
}

wsys_window headless_capture() {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.capture;
}

void headless_set_monitors(std::vector<headless_monitor> monitors) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.monitors = std::move(monitors);
}

int64_t headless_send(wsys_window window, wsys_message& message) {
  return wsys_deliver(window, message);
}

bool headless_paint(wsys_window window) {
  wsys_message m;
  {
    headless_state& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    window_entry* win = find(s, window);
    if (!win || win->state.destroyed || !win->state.has_invalid) return false;
    m.kind = WSYS_PAINT;
    m.rect = win->state.invalid;
    win->state.has_invalid = false;
  }
  wsys_deliver(window, m);
  return true;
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
  s.capture = 0;
  s.monitors.clear();
  s.drops.clear();
  s.warped = false;
  s.warp_x = s.warp_y = 0;
  s.warps = 0;
}

bool headless_last_warp(int32_t& x, int32_t& y, uint32_t* count) {
  headless_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  x = s.warp_x;
  y = s.warp_y;
  if (count) *count = s.warps;
  return s.warped;
}

headless_drag_result headless_drag_files(wsys_window window, int32_t screen_x, int32_t screen_y,
                                         std::vector<std::u16string> files, bool has_files,
                                         bool drop) {
  wsys_drop_handler handler = nullptr;
  void* context = nullptr;
  {
    headless_state& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    for (const headless_state::drop_entry& d : s.drops)
      if (d.window == window) {
        handler = d.handler;
        context = d.context;
      }
  }
  headless_drag_result result;
  if (!handler) return result;
  result.registered = true;
  wsys_drop_event e;
  e.kind = WSYS_DROP_ENTER;
  e.x = screen_x;
  e.y = screen_y;
  e.has_files = has_files;
  result.enter = handler(window, e, context);
  e.kind = WSYS_DROP_OVER;
  result.over = handler(window, e, context);
  if (!drop) {
    e.kind = WSYS_DROP_LEAVE;
    handler(window, e, context);
    return result;
  }
  e.kind = WSYS_DROP_DROP;
  // Data without a file list gives no files, whatever the test passed.
  if (has_files) e.files = files;
  result.drop = handler(window, e, context);
  return result;
}

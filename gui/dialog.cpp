// The dialog registry, the main-thread queue, the dialog records with their
// defaults, the open and close sequence and the dialog settings.
//
// Lock order: the main queue's own lock, registry_lock and sent_lock are
// never held together, and none is held while a handler runs or a message
// is handled.
#include "gui/dialog.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>
#include <unordered_map>

#include "core/fatal.h"
#include "core/locked_queue.h"
#include "core/thread_owner.h"
#include "gui/client_input.h"
#include "gui/control_behaviours.h"
#include "gui/controls.h"
#include "gui/gui_fatal.h"
#include "gui/toolkit_state.h"
#include "gui/ui_scale.h"
#include "gui/window_procedures.h"

namespace {

// The registry: which ids are open. window is WINDOW_NONE until attached.
constexpr uint64_t WINDOW_NONE = 0x7FFFFFFFFFFFFFFF;

struct registry_entry {
  int32_t pending_cancels = 0;
  uint8_t opening = 1;
  uint64_t window = WINDOW_NONE;
};

checked_mutex registry_lock;
std::unordered_map<int32_t, registry_entry> dialog_registry KEROVA_GUARDED_BY(registry_lock);

// Messages to the main thread (the system's numbers).
enum : uint32_t {
  MESSAGE_OPEN = 0x400 + 20,     // main window: wparam id, handler
  MESSAGE_CLOSE = 0x400 + 22,    // dialog: kind 1, then MESSAGE_DESTROY
  MESSAGE_DESTROY = 0x400 + 23,  // dialog: the window goes
  MESSAGE_POSTED = 0x400 + 24,   // dialog: kind 30 with the code
};

struct queued_message {
  uint32_t message;
  wsys_window window;  // 0: the main window
  int32_t value;       // dialog id or posted code
  dialog_handler handler;
  bool* done;  // set (under sent_lock) when a sent message was handled
};

locked_queue<queued_message> main_queue;

checked_mutex sent_lock;
std::condition_variable_any sent_done;  // a sent message was handled

// Main thread only.
std::thread::id main_thread;
// Read from any thread: the toolkit has a main thread to send messages to.
std::atomic<bool> started{false};
wsys_rect main_rect{};
wsys_frame frame_offset{};
std::map<wsys_window, std::unique_ptr<dialog_record>> dialog_windows;
dialog_record* current = nullptr;

uint64_t monotonic_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}
std::atomic<uint64_t (*)()> clock_now{monotonic_ms};

void set_font(font_record& font, const char* face, int32_t height) {
  font = {};
  strncpy(font.face, face, sizeof font.face - 1);
  font.height = height;
}

void fill_defaults(dialog_record& d) {
  d.show_command = 5;
  d.border = scale_length(2);
  set_font(d.title_font, "Tahoma", scale_length(16));
  d.title_height = scale_length(20);
  const int32_t frame[6] = {0x000000, 0x808080, 0xFF8080, 0xFF8080, 0xE0E0E0, 0xFFFFFF};
  memcpy(d.frame_colors, frame, sizeof frame);
  d.body_color = 0xC0C0C0;
  d.focused_alpha = 255;
  d.unfocused_alpha = 165;
  set_font(d.default_font, "Microsoft Sans Serif", scale_length(12));
  const int32_t colors[6] = {0x000000, 0x808080, 0xC0C0C0, 0xC0C0C0, 0xE0E0E0, 0xFFFFFF};
  memcpy(d.default_colors, colors, sizeof colors);
  d.edit_flag = 1;
}

void register_dialog_id(int32_t id) {
  checked_lock lock(registry_lock);
  auto [it, inserted] = dialog_registry.try_emplace(id);
  if (inserted) return;
  registry_entry& e = it->second;
  // Callers keep their own open flags: an id open or being opened is theirs to close.
  fatal_check(e.opening == 0 && e.window == WINDOW_NONE, "open_dialog of an id that is open");
  e.opening = 1;
}

// The window to send the close to, 0 when there is none.
wsys_window unregister_dialog_id(int32_t id) {
  checked_lock lock(registry_lock);
  auto it = dialog_registry.find(id);
  if (it == dialog_registry.end()) return 0;
  registry_entry& e = it->second;
  if (e.opening) {
    e.pending_cancels++;
    e.opening = 0;
    return 0;
  }
  if (e.window == WINDOW_NONE) return 0;
  wsys_window window = static_cast<wsys_window>(e.window);
  dialog_registry.erase(it);
  return window;
}

// True when the creation is accepted.
bool attach_dialog_window(wsys_window window, int32_t id) {
  checked_lock lock(registry_lock);
  auto it = dialog_registry.find(id);
  fatal_check(it != dialog_registry.end(), "dialog window created for an id that is not open");
  registry_entry& e = it->second;
  if (e.pending_cancels > 0) {
    if (--e.pending_cancels == 0 && e.opening == 0) dialog_registry.erase(it);
    return false;
  }
  e.opening = 0;
  e.window = window;
  return true;
}

// Handles one message on the main thread, the current dialog saved around it.
void handle_message(const queued_message& m) {
  dialog_record* saved = current;
  if (m.message == MESSAGE_OPEN) {
    current = nullptr;
    auto record = std::make_unique<dialog_record>();
    record->id = m.value;
    record->handler = m.handler;
    fill_defaults(*record);
    const wsys_backend& ws = wsys_current();
    wsys_window window = ws.create_window({{0, 0, 0, 0}, ws.main_window(), 0});
    if (window == 0) {
      // The window system refused it: as a refused creation, the registry forgets the id.
      attach_dialog_window(0, m.value);
      unregister_dialog_id(m.value);
    } else if (attach_dialog_window(window, m.value)) {
      record->window = window;
      record->rect = {0, 0, 0, 0};
      dialog_record& d = *record;
      dialog_windows.emplace(window, std::move(record));
      dialog_event event{};
      event.kind = DIALOG_EVENT_CREATE;
      call_dialog_handler(d, event);
      if (dialog_windows.count(window)) finish_dialog_creation(d);
    } else {
      ws.destroy_window(window);
    }
    current = saved;
    return;
  }
  if (m.message == MESSAGE_POSTED && m.window == 0) {
    // A code for the client's event procedure, with no dialog current.
    current = nullptr;
    main_event e{};
    e.kind = MAIN_EVENT_CODE;
    e.command = uint16_t(m.value & 0xFFFF);
    send_main_event(e);
    current = saved;
    return;
  }
  dialog_record* d = dialog_of_window(m.window);
  if (d == nullptr) return;
  current = d;
  if (m.message == MESSAGE_CLOSE) {
    if (d->window) {
      dialog_event event{};
      event.kind = DIALOG_EVENT_CLOSE;
      call_dialog_handler(*d, event);
    }
    main_queue.push({MESSAGE_DESTROY, m.window, 0, nullptr, nullptr});
    wsys_wake();
  } else if (m.message == MESSAGE_DESTROY) {
    current = saved == d ? nullptr : saved;
    forget_dialog_window(*d);
    wsys_current().destroy_window(m.window);
    dialog_windows.erase(m.window);
    return;
  } else if (m.message == MESSAGE_POSTED) {
    dialog_event event{};
    event.kind = DIALOG_EVENT_POSTED;
    event.payload[1] = m.value;
    call_dialog_handler(*d, event);
  }
  current = saved;
}

// Runs the message at once on the main thread, else queues it and waits
// until the main thread has handled it (a sent message).
void send_message(queued_message m) {
  if (gui_on_main_thread()) {
    handle_message(m);
    return;
  }
  bool done = false;
  m.done = &done;
  main_queue.push(m);
  wsys_wake();
  checked_lock lock(sent_lock);
  while (!done) sent_done.wait(lock);
}

int run_timers() {
  uint64_t now = clock_now.load()();
  std::vector<wsys_window> due;
  for (auto& [window, d] : dialog_windows)
    if (d->timer_due != 0 && d->timer_due <= now) due.push_back(window);
  for (wsys_window window : due) {
    dialog_record* d = dialog_of_window(window);
    if (d == nullptr || d->timer_due == 0) continue;
    d->timer_due = 0;
    dialog_record* saved = current;
    current = d;
    dialog_event event{};
    event.kind = DIALOG_EVENT_TIMER;
    call_dialog_handler(*d, event);
    current = saved;
  }
  return static_cast<int>(due.size());
}

}  // namespace

dialog_record::~dialog_record() = default;

toolkit_state& toolkit() {
  static toolkit_state state;
  return state;
}

uint64_t gui_now_ms() { return clock_now.load()(); }

void gui_start(wsys_rect main_window_rect, wsys_frame offset) {
  main_thread = std::this_thread::get_id();
  main_rect = main_window_rect;
  frame_offset = offset;
  wsys_set_message_handler(gui_window_proc);
  install_control_behaviours();
  started = true;
}

bool gui_started() { return started; }

wsys_rect& main_window_rect() { return main_rect; }

wsys_frame dialog_frame_offset() { return frame_offset; }

void for_each_dialog_window(dialog_window_callback callback, intptr_t a, intptr_t b) {
  if (wsys_current().main_window() == 0) return;
  std::vector<dialog_record*> records;
  for (auto& [window, d] : dialog_windows) records.push_back(d.get());
  for (dialog_record* d : records) callback(*d, a, b);
}

void refresh_dialog_alpha(dialog_record& d, int32_t alpha) {
  if (alpha == d.current_alpha) return;
  wsys_current().set_window_alpha(d.window, static_cast<uint8_t>(std::clamp(alpha, 0, 255)));
  d.current_alpha = alpha;
}

void repaint_dialog(const dialog_record& d) {
  if (d.window)
    wsys_current().invalidate(d.window, {0, 0, d.rect.right - d.rect.left, d.rect.bottom - d.rect.top});
}

void gui_reset() {
  {
    checked_lock lock(registry_lock);
    dialog_registry.clear();
  }
  main_queue.clear();
  for (auto& [window, d] : dialog_windows) wsys_current().destroy_window(window);
  dialog_windows.clear();
  current = nullptr;
  toolkit() = toolkit_state{};
  reset_main_window_timers();
}

bool gui_on_main_thread() { return std::this_thread::get_id() == main_thread; }

void gui_set_clock(uint64_t (*now_ms)()) { clock_now.store(now_ms ? now_ms : monotonic_ms); }

int gui_pump() {
  fatal_check(gui_on_main_thread(), "gui_pump off the main thread");
  int handled = 0;
  for (;;) {
    std::optional<queued_message> taken = main_queue.try_take();
    if (!taken) break;
    queued_message m = *taken;
    handle_message(m);
    handled++;
    if (m.done) {
      checked_lock lock(sent_lock);
      *m.done = true;
      sent_done.notify_all();
    }
  }
  return handled + run_timers() + run_main_window_timers();
}

int gui_wait_limit(int timeout_ms) {
  int64_t wait = timeout_ms;
  const uint64_t now = clock_now.load()();
  for (auto& [window, d] : dialog_windows)
    if (d->timer_due != 0) wait = std::min<int64_t>(wait, d->timer_due > now ? d->timer_due - now : 0);
  wait = main_window_timer_wait(wait);
  return static_cast<int>(std::max<int64_t>(wait, 0));
}

size_t gui_queue_length() {
  return main_queue.size();
}

int gui_pump_wait(int timeout_ms) {
  (void)main_queue.wait_until_ready(std::chrono::steady_clock::now() +
                                    std::chrono::milliseconds(gui_wait_limit(timeout_ms)));
  return gui_pump();
}

void open_dialog(int32_t dialog_id, dialog_handler handler) {
  register_dialog_id(dialog_id);
  send_message({MESSAGE_OPEN, 0, dialog_id, handler, nullptr});
}

void close_dialog(int32_t dialog_id) {
  wsys_window window = unregister_dialog_id(dialog_id);
  if (window != 0) send_message({MESSAGE_CLOSE, window, 0, nullptr, nullptr});
}

void close_current_dialog() { close_dialog(assert_in_dialog_handler().id); }

int post_to_dialog(int32_t dialog_id, int32_t code) {
  wsys_window window = find_dialog_window(dialog_id);
  if (window == 0) return 0;
  main_queue.push({MESSAGE_POSTED, window, code, nullptr, nullptr});
  wsys_wake();
  return 1;
}

void post_to_main_window(int32_t code) {
  main_queue.push({MESSAGE_POSTED, 0, code, nullptr, nullptr});
  wsys_wake();
}

wsys_window find_dialog_window(int32_t dialog_id) {
  checked_lock lock(registry_lock);
  auto it = dialog_registry.find(dialog_id);
  if (it == dialog_registry.end() || it->second.window == WINDOW_NONE) return 0;
  return static_cast<wsys_window>(it->second.window);
}

dialog_record* dialog_of_window(wsys_window window) {
  auto it = dialog_windows.find(window);
  return it == dialog_windows.end() ? nullptr : it->second.get();
}

void call_dialog_handler(dialog_record& dialog, dialog_event& event) {
  dialog_record* saved = current;
  current = &dialog;
  event.dialog_id = dialog.id;
  // What the user does in a window counts as activity; the toolkit's own
  // events (create, close, activation, posts, timers) do not.
  if (event.kind >= DIALOG_EVENT_FOCUS && event.kind < DIALOG_EVENT_POSTED &&
      event.kind != DIALOG_EVENT_ACTIVATED && event.kind != DIALOG_EVENT_DEACTIVATED)
    note_client_activity(ACTIVITY_WINDOW_ACTION);
  dialog.handler(&event);
  current = saved;
}

dialog_record* current_dialog() { return current; }

dialog_record* exchange_current_dialog(dialog_record* dialog) {
  dialog_record* saved = current;
  current = dialog;
  return saved;
}

dialog_record& assert_in_dialog_handler() {
  if (current == nullptr || !gui_on_main_thread())
    gui_fatal("this function must be called within a dialog handler");
  return *current;
}

void show_dialog(bool visible, int32_t dialog_id) {
  wsys_window window = find_dialog_window(dialog_id);
  if (dialog_record* d = window ? dialog_of_window(window) : nullptr) {
    d->show_command = visible ? 5 : 0;
    wsys_current().show_window(window, visible);
  }
}

void set_dialog_position(int32_t x, int32_t y) {
  dialog_record& d = assert_in_dialog_handler();
  int32_t left = main_rect.left + frame_offset.border_x + scale_length(x);
  int32_t top = main_rect.top + frame_offset.border_y + frame_offset.caption + scale_length(y);
  // While a position request is answered, the answer goes into the request.
  wsys_rect& r = toolkit().pending_window_pos ? *toolkit().pending_window_pos : d.rect;
  r.right += left - r.left;
  r.bottom += top - r.top;
  r.left = left;
  r.top = top;
  if (!toolkit().pending_window_pos && d.window) wsys_current().set_window_rect(d.window, d.rect);
}

void set_dialog_size(int32_t x_size, int32_t y_size) {
  dialog_record& d = assert_in_dialog_handler();
  wsys_rect& r = toolkit().pending_window_pos ? *toolkit().pending_window_pos : d.rect;
  r.right = r.left + scale_length(x_size);
  r.bottom = r.top + scale_length(y_size);
  r = limit_window_size(r);
  if (!toolkit().pending_window_pos && d.window) wsys_current().set_window_rect(d.window, d.rect);
  repaint_dialog(d);
}

void set_dialog_border(int32_t width) {
  dialog_record& d = assert_in_dialog_handler();
  d.border = scale_length(width);
  repaint_dialog(d);
}

void set_dialog_title_height(int32_t height) {
  dialog_record& d = assert_in_dialog_handler();
  d.title_height = scale_length(height);
  repaint_dialog(d);
}

void set_dialog_resize_border(int32_t width) {
  assert_in_dialog_handler().resize_border = scale_length(width);
}

void set_dialog_close_box(bool flag) {
  dialog_record& d = assert_in_dialog_handler();
  d.close_box = flag;
  repaint_dialog(d);
}

void set_dialog_title(const char* text) {
  dialog_record& d = assert_in_dialog_handler();
  d.title.clear();
  for (const char* p = text; *p; ++p) d.title.push_back(static_cast<unsigned char>(*p));
  repaint_dialog(d);
}

void set_dialog_title_font(const font_record& font) {
  dialog_record& d = assert_in_dialog_handler();
  d.title_font = font;
  d.title_font.face[sizeof font.face - 1] = 0;
  d.title_font.height = scale_length(font.height);
  d.title_font.color = font.color & 0xFFFFFF;
  repaint_dialog(d);
}

void set_dialog_background_color(int32_t color) {
  dialog_record& d = assert_in_dialog_handler();
  d.frame_colors[2] = color & 0xFFFFFF;
  repaint_dialog(d);
}

void set_dialog_body_color(int32_t color) {
  dialog_record& d = assert_in_dialog_handler();
  d.body_color = color & 0xFFFFFF;
  repaint_dialog(d);
}

void set_dialog_alpha(int32_t focused, int32_t unfocused) {
  dialog_record& d = assert_in_dialog_handler();
  d.focused_alpha = focused;
  d.unfocused_alpha = unfocused;
}

void set_dialog_control_colors(const int32_t colors[6]) {
  dialog_record& d = assert_in_dialog_handler();
  for (int i = 0; i < 6; i++) d.default_colors[i] = colors[i] & 0xFFFFFF;
}

void set_default_font(const font_record& font) {
  dialog_record& d = assert_in_dialog_handler();
  if (font.height < 1) gui_fatal("default_font.height must be >= 1");
  d.default_font = font;
  d.default_font.face[sizeof font.face - 1] = 0;
  d.default_font.height = scale_length(font.height);
  d.default_font.color = font.color & 0xFFFFFF;
}

void set_dialog_text_color(int32_t color) {
  assert_in_dialog_handler().default_font.color = color & 0xFFFFFF;
}

void set_dialog_pass_keys(bool flag) { assert_in_dialog_handler().pass_keys = flag; }

void set_dialog_timer(uint32_t ms) {
  dialog_record& d = assert_in_dialog_handler();
  d.timer_due = clock_now.load()() + ms;
  if (d.timer_due == 0) d.timer_due = 1;
}

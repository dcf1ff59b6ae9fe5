// The clipboard, file dialogs and dropped files of the client windows, over
// the window system layer (platform/wsys).
#include <unistd.h>

#include "core/os_services.h"
#include "core/trace.h"
#include "platform/wsys/wsys_trace.h"

// What the window system refuses (oversized clipboard data, broken drags) goes to the trace.
static void trace_window_system_line(const char* line) { trace_printf("%s\n", line); }

int copy_text_to_clipboard(std::span<const uint8_t> bytes, uint32_t format) {
  size_t zeros = format == CLIPBOARD_TEXT || format == CLIPBOARD_OEM_TEXT ? 1
                 : format == CLIPBOARD_UNICODE_TEXT                       ? 2
                                                                          : 0;
  std::vector<uint8_t> block(bytes.begin(), bytes.end());
  block.resize(block.size() + zeros, 0);
  return wsys_current().set_clipboard(format, block) == 0 ? 0 : -1;
}

std::optional<std::vector<uint8_t>> read_clipboard(uint32_t format) {
  wsys_set_trace(trace_window_system_line);
  std::vector<uint8_t> block;
  if (wsys_current().get_clipboard(format, block) != 0) return std::nullopt;
  return block;
}

std::u16string build_file_dialog_filter(std::u16string_view filter_text) {
  std::u16string out;
  for (char16_t c : filter_text) {
    if (out.size() == FILE_DIALOG_FILTER_CAPACITY - 2) break;  // room for the closing zeros
    out += (c == u'=' || c == u'\n') ? u'\0' : c;
  }
  // The list ends with two zeros: one after the last pattern, one for the list.
  while (out.size() < 2 || out[out.size() - 1] != 0 || out[out.size() - 2] != 0) out += u'\0';
  return out;
}

int show_file_dialog(std::u16string_view title, std::u16string_view filter_text, bool save,
                     std::array<char16_t, FILE_DIALOG_NAME_CAPACITY>& name,
                     std::u16string_view initial_name, wsys_window owner) {
  constexpr size_t most = FILE_DIALOG_NAME_CAPACITY - 1;  // so the buffer stays zero-terminated
  name.fill(0);
  std::u16string_view initial = initial_name.substr(0, most);
  std::copy(initial.begin(), initial.end(), name.begin());
  const wsys_backend& ws = wsys_current();
  wsys_file_dialog_request request;
  request.save = save;
  request.title = std::u16string(title.substr(0, most));
  request.filter = build_file_dialog_filter(filter_text);
  request.initial_name = std::u16string(initial);
  request.capacity = FILE_DIALOG_NAME_CAPACITY;
  request.flags =
      save ? FILE_DIALOG_OVERWRITE_PROMPT | FILE_DIALOG_HIDE_READONLY | FILE_DIALOG_PATH_MUST_EXIST
           : FILE_DIALOG_READONLY | FILE_DIALOG_HIDE_READONLY | FILE_DIALOG_PATH_MUST_EXIST |
                 FILE_DIALOG_FILE_MUST_EXIST | FILE_DIALOG_SHARE_AWARE |
                 FILE_DIALOG_NO_TEST_FILE_CREATE;
  request.owner = owner ? owner : ws.main_window();
  std::u16string chosen;
  if (ws.run_file_dialog(request, chosen) != 0) return -1;
  // A path that does not fit is refused, as a cut one would name another file.
  if (chosen.empty() || chosen.size() > most || chosen.find(u'\0') != std::u16string::npos)
    return -1;
  name.fill(0);
  std::copy(chosen.begin(), chosen.end(), name.begin());
  return 0;
}

std::u16string get_current_directory_wide() {
  std::string path(4096, '\0');
  if (!getcwd(path.data(), path.size())) return {};
  path.resize(std::char_traits<char>::length(path.c_str()));
  // UTF-8 to UTF-16; a byte that starts no valid sequence becomes U+FFFD.
  std::u16string out;
  for (size_t i = 0; i < path.size();) {
    uint8_t c = static_cast<uint8_t>(path[i]);
    size_t extra = c < 0x80             ? 0
                   : (c & 0xE0) == 0xC0 ? 1
                   : (c & 0xF0) == 0xE0 ? 2
                   : (c & 0xF8) == 0xF0 ? 3
                                        : 9;
    uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    bool ok = extra != 9 && i + extra < path.size();
    for (size_t k = 1; ok && k <= extra; ++k) {
      uint8_t d = static_cast<uint8_t>(path[i + k]);
      ok = (d & 0xC0) == 0x80;
      cp = cp << 6 | (d & 0x3F);
    }
    static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (ok && (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += extra + 1;
  }
  return out;
}

void screen_to_window_point(int& x, int& y, const drop_target& target) {
  const wsys_backend& ws = wsys_current();
  wsys_rect rect;
  if (ws.get_window_rect(target.window, rect) != 0) return;
  wsys_frame frame{0, 0, 0};
  ws.get_window_frame(target.window, frame);
  x -= rect.left + frame.border_x;
  y -= rect.top + frame.border_y + frame.caption;
}

// The effect at a screen point: copy when the data has files and the window takes them there.
static int drop_effect(const drop_target& target, int screen_x, int screen_y, int& x, int& y) {
  x = screen_x;
  y = screen_y;
  screen_to_window_point(x, y, target);
  return target.has_file_list && target.accept && target.accept(x, y) ? DROP_EFFECT_COPY
                                                                      : DROP_EFFECT_NONE;
}

int drop_target_drag_enter(drop_target& target, bool data_has_files, int screen_x, int screen_y) {
  target.has_file_list = data_has_files;
  int x, y;
  int effect = drop_effect(target, screen_x, screen_y, x, y);
  if (effect == DROP_EFFECT_COPY) wsys_current().set_focus(target.window);
  return effect;
}

int drop_target_drag_over(drop_target& target, int screen_x, int screen_y) {
  int x, y;
  return drop_effect(target, screen_x, screen_y, x, y);
}

void drop_target_drag_leave(drop_target&) {}

int drop_target_drop(drop_target& target, std::span<const std::u16string> files, int screen_x,
                     int screen_y) {
  int x, y;
  int effect = drop_effect(target, screen_x, screen_y, x, y);
  if (effect == DROP_EFFECT_COPY) handle_dropped_files(target, files, x, y);
  return effect;
}

void handle_dropped_files(const drop_target& target, std::span<const std::u16string> files, int x,
                          int y) {
  if (files.empty() || !target.drop) return;
  std::u16string_view first = files[0];
  target.drop(first.substr(0, FILE_DIALOG_NAME_CAPACITY - 1), x, y);
}

// The window system's drag events, turned into the target's calls.
static int drop_target_event(wsys_window, const wsys_drop_event& event, void* context) {
  drop_target& target = *static_cast<drop_target*>(context);
  switch (event.kind) {
    case WSYS_DROP_ENTER:
      return drop_target_drag_enter(target, event.has_files, event.x, event.y);
    case WSYS_DROP_OVER:
      return drop_target_drag_over(target, event.x, event.y);
    case WSYS_DROP_LEAVE:
      drop_target_drag_leave(target);
      return DROP_EFFECT_NONE;
    case WSYS_DROP_DROP:
      return drop_target_drop(target, event.files, event.x, event.y);
    default:
      return DROP_EFFECT_NONE;
  }
}

int start_drop_target(drop_target& target) {
  wsys_set_trace(trace_window_system_line);
  target.has_file_list = false;
  return wsys_current().set_drop_handler(target.window, drop_target_event, &target) == 0 ? 0 : -1;
}

void stop_drop_target(drop_target& target) {
  wsys_current().set_drop_handler(target.window, nullptr, nullptr);
}

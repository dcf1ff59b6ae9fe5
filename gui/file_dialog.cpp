// The toolkit's file dialog: the folder and file lists, the filter lines,
// the name field, the checks of the open and save flags, the "replace?"
// question, and the nested loop that runs it on the main thread.
#include "gui/file_dialog.h"

#include <algorithm>
#include <system_error>

#include "core/format.h"
#include "core/text_compare.h"
#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/ui_scale.h"
#include "gui/window_procedures.h"
#include "platform/wsys/clipboard_text.h"

namespace fs = std::filesystem;

namespace {

// Codes posted to the dialogs by the key filter (kind 30).
enum : int32_t { POST_ACCEPT = 1, POST_CANCEL = 2, POST_REFOCUS = 3, POST_YES = 4, POST_NO = 5 };

// Layout, logical units.
constexpr int32_t DIALOG_W = 500, DIALOG_H = 382;
constexpr int32_t REPLACE_W = 380, REPLACE_H = 114;
constexpr int32_t ITEM_LENGTH = 255;  // a file name's longest form

struct file_dialog_state {
  const wsys_file_dialog_request* request = nullptr;
  fs::path folder;
  std::vector<file_filter_line> filters;
  size_t filter = 0;
  folder_listing listing;
  std::u16string initial_name;
  bool done = false;
  int result = -1;
  std::u16string chosen;
  std::u16string replace_path;  // the existing file the question is about
};

// Main thread, while a dialog runs.
file_dialog_state* state = nullptr;
int (*loop_step)(int timeout_ms) = nullptr;

char16_t fold(char16_t c) { return to_upper_wide(fold_accented_letter(c)); }

bool glob_match(std::u16string_view name, std::u16string_view pattern) {
  // Iterative '*' matching with one backtrack point.
  size_t n = 0, p = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || fold(pattern[p]) == fold(name[n]))) {
      n++;
      p++;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') p++;
  return p == pattern.size();
}

std::u16string trim(std::u16string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] == u' ') a++;
  while (b > a && s[b - 1] == u' ') b--;
  return std::u16string(s.substr(a, b - a));
}

bool sort_before(const std::u16string& a, const std::u16string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++)
    if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]);
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::u16string path_text(const fs::path& p) {
  std::u16string out;
  utf8_to_utf16(p.native(), out);
  return out;
}

fs::path path_of(std::u16string_view text) { return fs::path(utf16_to_utf8(text)); }

const item_attributes NO_ATTRIBUTES{};

void clear_list(int32_t id) {
  for (int32_t n = get_item_count(id); n >= 1; n--) delete_item(n, id);
}

void show_message(std::u16string_view text) { set_text_string(text, FILE_DIALOG_MESSAGE); }

// The folder's lists, afresh.
void fill_lists() {
  file_dialog_state& s = *state;
  const std::u16string patterns = s.filters.empty() ? u"" : s.filters[s.filter].patterns;
  s.listing = list_folder(s.folder, patterns);
  set_text_string(path_text(s.folder), FILE_DIALOG_PATH_TEXT);
  clear_list(FILE_DIALOG_FOLDERS);
  clear_list(FILE_DIALOG_FILES);
  insert_item(0, u"..", NO_ATTRIBUTES, FILE_DIALOG_FOLDERS);
  for (const std::u16string& f : s.listing.folders)
    insert_item(0, clamp_item_text(f, FILE_DIALOG_FOLDERS), NO_ATTRIBUTES, FILE_DIALOG_FOLDERS);
  for (const std::u16string& f : s.listing.files)
    insert_item(0, clamp_item_text(f, FILE_DIALOG_FILES), NO_ATTRIBUTES, FILE_DIALOG_FILES);
}

void enter_folder(const fs::path& folder) {
  file_dialog_state& s = *state;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    show_message(u"The folder cannot be opened.");
    return;
  }
  s.folder = folder.lexically_normal();
  if (s.folder.has_relative_path() && !s.folder.has_filename()) s.folder = s.folder.parent_path();
  show_message(u"");
  fill_lists();
}

void finish(int result, std::u16string chosen = {}) {
  state->done = true;
  state->result = result;
  state->chosen = std::move(chosen);
  close_dialog(FILE_DIALOG_REPLACE_ID);
  close_dialog(FILE_DIALOG_ID);
}

// A path typed whole fits the field; longer ones are refused anyway.
int32_t name_field_length() {
  const size_t capacity = state->request->capacity;
  return static_cast<int32_t>(std::clamp<size_t>(capacity > 0 ? capacity - 1 : 1, 1, EDIT_MAX_LENGTH));
}

std::u16string typed_name() {
  std::u16string buffer(static_cast<size_t>(name_field_length()) + 1, u'\0');
  get_edit_text(buffer.data(), buffer.size(), FILE_DIALOG_NAME);
  std::u16string_view text(buffer.c_str());
  // The field keeps its cells: trailing spaces are no part of the name.
  size_t end = text.size();
  while (end > 0 && text[end - 1] == u' ') end--;
  return std::u16string(text.substr(0, end));
}

void replace_handler(dialog_event* e);

// OK, or Enter in the name field.
void accept() {
  file_dialog_state& s = *state;
  const wsys_file_dialog_request& r = *s.request;
  const std::u16string name = typed_name();
  if (name.empty()) {
    show_message(u"Type a file name.");
    return;
  }
  fs::path typed = path_of(name);
  fs::path full = (typed.is_absolute() ? typed : s.folder / typed).lexically_normal();
  std::error_code ec;
  if (fs::is_directory(full, ec)) {
    // A folder's name opens the folder.
    set_edit_text(u"", FILE_DIALOG_NAME);
    enter_folder(full);
    return;
  }
  const std::u16string text = path_text(full);
  if (text.size() + 1 > r.capacity) {
    show_message(u"The path is too long.");
    return;
  }
  const bool exists = fs::exists(full, ec);
  if ((r.flags & FILE_DIALOG_FILE_MUST_EXIST) && !(exists && fs::is_regular_file(full, ec))) {
    show_message(u"The file does not exist.");
    return;
  }
  const fs::path parent = full.parent_path();
  if (((r.flags & FILE_DIALOG_PATH_MUST_EXIST) || r.save) && !fs::is_directory(parent, ec)) {
    show_message(u"The folder does not exist.");
    return;
  }
  if (r.save && exists && (r.flags & FILE_DIALOG_OVERWRITE_PROMPT)) {
    s.replace_path = text;
    open_dialog(FILE_DIALOG_REPLACE_ID, replace_handler);
    return;
  }
  finish(0, text);
}

void build_dialog() {
  file_dialog_state& s = *state;
  const wsys_file_dialog_request& r = *s.request;
  dialog_record& d = assert_in_dialog_handler();
  d.title = r.title.empty() ? (r.save ? u"Save As" : u"Open") : r.title;
  // Centred on the main window's client area.
  const wsys_rect& main = main_window_rect();
  const wsys_frame f = dialog_frame_offset();
  const int32_t cw = unscale_length(main.right - main.left - 2 * f.border_x);
  const int32_t ch = unscale_length(main.bottom - main.top - 2 * f.border_y - f.caption);
  set_dialog_position(std::max(0, (cw - DIALOG_W) / 2), std::max(0, (ch - DIALOG_H) / 2));
  set_dialog_size(DIALOG_W, DIALOG_H);
  set_dialog_close_box(true);
  create_text(8, 6, 480, 16, FILE_DIALOG_PATH_TEXT);
  create_text(8, 26, 180, 16, 11);
  set_text_string(u"Folders", 11);
  create_text(196, 26, 292, 16, 12);
  set_text_string(u"Files", 12);
  create_listbox(8, 44, 180, 226, 16, 16, ITEM_LENGTH, FILE_DIALOG_FOLDERS);
  create_listbox(196, 44, 292, 200, 16, 16, ITEM_LENGTH, FILE_DIALOG_FILES);
  if (s.filters.size() > 1) {
    create_combo(196, 250, 292, 20, 16, 14, ITEM_LENGTH, 6, FILE_DIALOG_FILTER);
    for (const file_filter_line& line : s.filters)
      insert_item(0, clamp_item_text(line.description, FILE_DIALOG_FILTER), NO_ATTRIBUTES,
                  FILE_DIALOG_FILTER);
    set_edit_text(clamp_edit_text(s.filters[0].description, FILE_DIALOG_FILTER), FILE_DIALOG_FILTER);
  } else {
    create_text(196, 252, 292, 16, FILE_DIALOG_FILTER);
    if (!s.filters.empty()) set_text_string(s.filters[0].description, FILE_DIALOG_FILTER);
  }
  create_text(8, 278, 100, 16, 13);
  set_text_string(u"File name:", 13);
  create_edit(8, 296, 480, 20, name_field_length(), FILE_DIALOG_NAME);
  set_edit_text(clamp_edit_text(s.initial_name, FILE_DIALOG_NAME), FILE_DIALOG_NAME);
  create_text(8, 326, 280, 16, FILE_DIALOG_MESSAGE);
  create_button(296, 324, 90, 24, r.save ? "&Save" : "&Open", FILE_DIALOG_OK);
  create_button(398, 324, 90, 24, "&Cancel", FILE_DIALOG_CANCEL);
  fill_lists();
  set_focus(FILE_DIALOG_NAME);
}

void file_dialog_handler(dialog_event* e) {
  if (!state) return;
  file_dialog_state& s = *state;
  switch (e->kind) {
    case DIALOG_EVENT_CREATE:
      build_dialog();
      break;
    case DIALOG_EVENT_CLOSE:
      if (!s.done) {
        s.done = true;
        s.result = -1;
        close_dialog(FILE_DIALOG_REPLACE_ID);
      }
      break;
    case DIALOG_EVENT_BUTTON:
      if (e->control_id == FILE_DIALOG_OK) accept();
      if (e->control_id == FILE_DIALOG_CANCEL) finish(-1);
      break;
    case 14:  // a list's selection changed
    case 15:  // the selected item clicked again
    case 10:  // the filter combo took an item
      if (e->control_id == FILE_DIALOG_FOLDERS) {
        const int32_t item = e->payload[2];
        if (item == 1) enter_folder(s.folder.parent_path());
        else if (item >= 2 && static_cast<size_t>(item - 2) < s.listing.folders.size())
          enter_folder(s.folder / path_of(s.listing.folders[static_cast<size_t>(item - 2)]));
      } else if (e->control_id == FILE_DIALOG_FILES) {
        const int32_t item = e->payload[2];
        if (item >= 1 && static_cast<size_t>(item - 1) < s.listing.files.size())
          set_edit_text(clamp_edit_text(s.listing.files[static_cast<size_t>(item - 1)],
                                        FILE_DIALOG_NAME),
                        FILE_DIALOG_NAME);
      } else if (e->control_id == FILE_DIALOG_FILTER) {
        const int32_t item = e->payload[2];
        if (item >= 1 && static_cast<size_t>(item) <= s.filters.size() &&
            static_cast<size_t>(item - 1) != s.filter) {
          s.filter = static_cast<size_t>(item - 1);
          fill_lists();
        }
      }
      break;
    case DIALOG_EVENT_POSTED:
      if (e->payload[1] == POST_ACCEPT) accept();
      if (e->payload[1] == POST_CANCEL) finish(-1);
      if (e->payload[1] == POST_REFOCUS) set_focus(FILE_DIALOG_NAME);
      break;
    default:
      break;
  }
}

void answer_replace(bool yes) {
  file_dialog_state& s = *state;
  if (yes) {
    finish(0, s.replace_path);
    return;
  }
  close_dialog(FILE_DIALOG_REPLACE_ID);
  post_to_dialog(FILE_DIALOG_ID, POST_REFOCUS);
}

void replace_handler(dialog_event* e) {
  if (!state) return;
  file_dialog_state& s = *state;
  switch (e->kind) {
    case DIALOG_EVENT_CREATE: {
      dialog_record& d = assert_in_dialog_handler();
      d.title = s.request->title.empty() ? u"Save As" : s.request->title;
      const wsys_rect& main = main_window_rect();
      const wsys_frame f = dialog_frame_offset();
      const int32_t cw = unscale_length(main.right - main.left - 2 * f.border_x);
      const int32_t ch = unscale_length(main.bottom - main.top - 2 * f.border_y - f.caption);
      set_dialog_position(std::max(0, (cw - REPLACE_W) / 2), std::max(0, (ch - REPLACE_H) / 2));
      set_dialog_size(REPLACE_W, REPLACE_H);
      create_text(8, 8, 360, 16, 10);
      set_text_string(path_text(path_of(s.replace_path).filename()) + u" already exists.", 10);
      create_text(8, 28, 360, 16, 11);
      set_text_string(u"Do you want to replace it?", 11);
      create_button(186, 56, 86, 24, "&Yes", FILE_DIALOG_REPLACE_YES);
      create_button(280, 56, 86, 24, "&No", FILE_DIALOG_REPLACE_NO);
      set_focus(FILE_DIALOG_REPLACE_NO);
      break;
    }
    case DIALOG_EVENT_BUTTON:
      answer_replace(e->control_id == FILE_DIALOG_REPLACE_YES);
      break;
    case DIALOG_EVENT_POSTED:
      answer_replace(e->payload[1] == POST_YES);
      break;
    default:
      break;
  }
}


// The window system's messages while the dialog runs: the other windows
// take no input (as under any modal dialog), and Enter and Esc answer the
// dialog before its controls see them.
int64_t file_dialog_messages(wsys_window window, wsys_message& m) {
  const wsys_window replace = find_dialog_window(FILE_DIALOG_REPLACE_ID);
  const wsys_window target = replace ? replace : find_dialog_window(FILE_DIALOG_ID);
  if (is_user_input(m.kind) && (target == 0 || window != target)) return 0;
  if (target != 0 && window == target) {
    const uint32_t key = m.key & 0xFF;
    const bool held = (m.held & (WSYS_HELD_SHIFT | WSYS_HELD_CTRL | WSYS_HELD_ALT)) != 0;
    if (m.kind == WSYS_CHAR && (m.key == 13 || m.key == 27)) return 0;
    if (m.kind == WSYS_KEY_DOWN && !held && (key == 0x0D || key == 0x1B)) {
      dialog_record* d = dialog_of_window(window);
      const control_record* f = d ? d->focused_control : nullptr;
      const int32_t focused = f ? f->id : 0;
      if (window == replace) {
        const bool yes = key == 0x0D && focused == FILE_DIALOG_REPLACE_YES;
        post_to_dialog(FILE_DIALOG_REPLACE_ID, yes ? POST_YES : POST_NO);
        return 0;
      }
      if (key == 0x1B) {
        post_to_dialog(FILE_DIALOG_ID, POST_CANCEL);
        return 0;
      }
      // Enter: the lists and an open combo use it themselves.
      const bool list = f && (f->kind == CONTROL_LISTBOX || (f->kind == CONTROL_COMBO && f->open));
      if (!list) {
        post_to_dialog(FILE_DIALOG_ID, focused == FILE_DIALOG_CANCEL ? POST_CANCEL : POST_ACCEPT);
        return 0;
      }
    }
  }
  return gui_window_proc(window, m);
}

int default_step(int timeout_ms) { return gui_pump_wait(timeout_ms); }

// Where the dialog starts: the initial name's folder when it names one
// that exists (the field then keeps the name alone), else the current folder.
void choose_start(file_dialog_state& s, std::u16string_view initial) {
  std::error_code ec;
  s.folder = fs::current_path(ec);
  if (ec) s.folder = "/";
  s.initial_name = std::u16string(initial);
  if (initial.empty()) return;
  fs::path p = path_of(initial);
  fs::path folder = p.is_absolute() ? p : s.folder / p;
  if (fs::is_directory(folder, ec)) {
    s.folder = folder.lexically_normal();
    s.initial_name.clear();
  } else if (p.has_parent_path() && fs::is_directory(folder.parent_path(), ec)) {
    s.folder = folder.parent_path().lexically_normal();
    s.initial_name = path_text(p.filename());
  }
  if (s.folder.has_relative_path() && !s.folder.has_filename()) s.folder = s.folder.parent_path();
}

}  // namespace

bool utf8_to_utf16(std::string_view in, std::u16string& out) {
  bool valid = false;
  out = utf16_units_of_utf8(in, &valid);
  return valid;
}

std::string utf16_to_utf8(std::u16string_view in) {
  std::string out;
  while (!in.empty()) {
    char bytes[4];
    size_t used = 1;
    const int n = ::utf16_to_utf8(in, bytes, &used);
    out.append(bytes, static_cast<size_t>(n));
    in.remove_prefix(std::min(used, in.size()));
  }
  return out;
}

std::vector<file_filter_line> parse_file_filter(std::u16string_view list) {
  std::vector<file_filter_line> lines;
  size_t at = 0;
  auto next = [&](std::u16string& part) {
    const size_t end = list.find(u'\0', at);
    part = std::u16string(list.substr(at, end == std::u16string_view::npos ? list.npos : end - at));
    at = end == std::u16string_view::npos ? list.size() : end + 1;
  };
  while (at < list.size()) {
    file_filter_line line;
    next(line.description);
    if (line.description.empty()) break;
    next(line.patterns);
    lines.push_back(std::move(line));
  }
  return lines;
}

bool file_name_matches(std::u16string_view name, std::u16string_view patterns) {
  bool any = false;
  size_t at = 0;
  while (at <= patterns.size()) {
    size_t end = patterns.find(u';', at);
    if (end == std::u16string_view::npos) end = patterns.size();
    const std::u16string pattern = trim(patterns.substr(at, end - at));
    if (!pattern.empty()) {
      any = true;
      if (glob_match(name, pattern)) return true;
    }
    at = end + 1;
  }
  return !any;
}

folder_listing list_folder(const fs::path& folder, std::u16string_view patterns) {
  folder_listing out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::u16string name;
    if (!utf8_to_utf16(it->path().filename().native(), name)) continue;
    std::error_code kind;
    if (it->is_directory(kind)) out.folders.push_back(std::move(name));
    else if (file_name_matches(name, patterns)) out.files.push_back(std::move(name));
  }
  std::sort(out.folders.begin(), out.folders.end(), sort_before);
  std::sort(out.files.begin(), out.files.end(), sort_before);
  return out;
}

void set_file_dialog_loop_step(int (*step)(int timeout_ms)) { loop_step = step; }

int run_toolkit_file_dialog(const wsys_file_dialog_request& request, std::u16string& chosen) {
  if (!gui_on_main_thread() || state != nullptr) return -1;
  file_dialog_state s;
  s.request = &request;
  s.filters = parse_file_filter(request.filter);
  choose_start(s, request.initial_name);
  state = &s;
  wsys_set_message_handler(file_dialog_messages);
  open_dialog(FILE_DIALOG_ID, file_dialog_handler);
  while (!s.done && find_dialog_window(FILE_DIALOG_ID) != 0) (loop_step ? loop_step : default_step)(50);
  close_dialog(FILE_DIALOG_REPLACE_ID);
  close_dialog(FILE_DIALOG_ID);
  gui_pump();
  wsys_set_message_handler(gui_window_proc);
  state = nullptr;
  if (!s.done || s.result != 0) return -1;
  chosen = s.chosen;
  return 0;
}

bool is_user_input(uint32_t kind) {
  switch (kind) {
    case WSYS_LBUTTON_DOWN: case WSYS_LBUTTON_DOUBLE: case WSYS_LBUTTON_UP:
    case WSYS_RBUTTON_DOWN: case WSYS_RBUTTON_UP: case WSYS_MBUTTON_DOWN: case WSYS_MBUTTON_UP:
    case WSYS_MOUSE_WHEEL: case WSYS_KEY_DOWN: case WSYS_KEY_UP: case WSYS_CHAR:
    case WSYS_SYSKEY_DOWN: case WSYS_SYSKEY_UP: case WSYS_NC_LBUTTON_DOWN:
      return true;
    default:
      return false;
  }
}

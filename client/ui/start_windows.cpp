// The installation, My Profile and message windows.
#include "client/ui/start_windows.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>

#include "client/app/client_settings.h"
#include "client/app/client_states.h"
#include "client/session/login_follow_ups.h"
#include "client/session/server_connection.h"
#include "client/ui/my_profile_record.h"
#include "client/ui/ui_texts.h"
#include "core/trace.h"
#include "db/transaction_guard.h"
#include "gui/controls.h"
#include "gui/file_dialog.h"
#include "gui/fonts.h"
#include "gui/ui_scale.h"
#include "gui/window_procedures.h"
#include "tables/schema_client.h"

namespace {

// Layout, logical units; a dialog's size counts its title bar.
constexpr int32_t TITLE_ROOM = 24;
constexpr int32_t INSTALL_W = 380, INSTALL_H = 64 + TITLE_ROOM;
constexpr int32_t PROFILE_W = 420;
constexpr int32_t MESSAGE_W = 364, MESSAGE_TEXT_W = 340, MESSAGE_LINE_H = 18;
constexpr size_t MESSAGE_MAX_LINES = 16;
constexpr size_t TITLE_MAX = 80;

int32_t client_width() {
  const wsys_rect& main = main_window_rect();
  return unscale_length(main.right - main.left - 2 * dialog_frame_offset().border_x);
}

// Places the current dialog at the centre of the main window's client area.
void centre_dialog(int32_t w, int32_t h) {
  const wsys_rect& main = main_window_rect();
  const wsys_frame f = dialog_frame_offset();
  const int32_t cw = unscale_length(main.right - main.left - 2 * f.border_x);
  const int32_t ch = unscale_length(main.bottom - main.top - 2 * f.border_y - f.caption);
  set_dialog_position(std::max(0, (cw - w) / 2), std::max(0, (ch - h) / 2));
  set_dialog_size(w, h);
}

std::u16string clamp_title(std::u16string_view title) {
  std::u16string t(title.substr(0, std::min(title.size(), TITLE_MAX)));
  for (char16_t& c : t)
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) c = u' ';
  return t;
}

// The dialog font as logical units measure it.
font_record layout_font() {
  font_record f = assert_in_dialog_handler().default_font;
  f.height = std::max(1, unscale_length(f.height));
  return f;
}


// While My Profile or the message window is open: Enter and Escape reach
// them as codes before their fields see the keys, and the message window
// is modal (the other windows take no input meanwhile).
int64_t start_window_messages(wsys_window window, wsys_message& m) {
  const wsys_window message = find_dialog_window(MESSAGE_DIALOG);
  if (message != 0 && window != message && is_user_input(m.kind)) return 0;
  const wsys_window profile = find_dialog_window(MY_PROFILE_DIALOG);
  int32_t target = 0;
  if (message != 0 && window == message) target = MESSAGE_DIALOG;
  else if (profile != 0 && window == profile) target = MY_PROFILE_DIALOG;
  if (target != 0) {
    const uint32_t key = m.key & 0xFF;
    const bool held = (m.held & (WSYS_HELD_SHIFT | WSYS_HELD_CTRL | WSYS_HELD_ALT)) != 0;
    if (m.kind == WSYS_CHAR && (m.key == 13 || m.key == 27)) return 0;
    if (m.kind == WSYS_KEY_DOWN && !held && (key == 0x0D || key == 0x1B)) {
      dialog_record* d = dialog_of_window(window);
      const control_record* f = d ? d->focused_control : nullptr;
      const bool cancel = key == 0x1B || (f && f->id == PROFILE_CANCEL);
      post_to_dialog(target, cancel ? START_WINDOW_CANCEL : START_WINDOW_ACCEPT);
      return 0;
    }
  }
  return gui_window_proc(window, m);
}

// The toolkit's file dialog keeps its own entry while it runs.
void refresh_message_entry() {
  if (find_dialog_window(FILE_DIALOG_ID) != 0) return;
  const bool ours =
      find_dialog_window(MESSAGE_DIALOG) != 0 || find_dialog_window(MY_PROFILE_DIALOG) != 0;
  wsys_set_message_handler(ours ? start_window_messages : gui_window_proc);
}

// ---- the installation window ----

std::u16string shown_progress;

void refresh_install_progress() {
  std::u16string text = install_progress_text(key_generation_status());
  if (text == shown_progress) return;
  // The phase in the trace, not every second of it.
  if (text.substr(0, 8) != shown_progress.substr(0, 8))
    trace_printf("info: installation window : %s\n", utf16_to_utf8(text).c_str());
  shown_progress = text;
  set_text_string(text, INSTALL_PROGRESS);
}

// ---- the message window ----

struct message_entry {
  std::u16string title;
  std::u16string text;
};
std::deque<message_entry> pending_messages;
message_entry shown_message;
bool message_running = false;
int (*message_step)(int timeout_ms) = nullptr;

int default_message_step(int timeout_ms) { return gui_pump_wait(timeout_ms); }

void build_message_window() {
  dialog_record& d = assert_in_dialog_handler();
  d.title = clamp_title(shown_message.title);
  std::vector<std::u16string> lines =
      wrap_text_lines(shown_message.text, layout_font(), MESSAGE_TEXT_W, MESSAGE_MAX_LINES);
  if (lines.empty()) lines.emplace_back();
  const int32_t n = int32_t(lines.size());
  const int32_t button_y = 14 + n * MESSAGE_LINE_H + 8;
  centre_dialog(MESSAGE_W, button_y + 24 + 12 + TITLE_ROOM);
  for (int32_t i = 0; i < n; ++i) {
    create_text(12, 12 + i * MESSAGE_LINE_H, MESSAGE_TEXT_W, MESSAGE_LINE_H, MESSAGE_FIRST_LINE + i);
    set_text_string(lines[size_t(i)], MESSAGE_FIRST_LINE + i);
  }
  add_button((MESSAGE_W - 90) / 2, button_y, 90, 24, text16_in_language(TEXT_OK), MESSAGE_OK);
  set_focus(MESSAGE_OK);
}

// ---- My Profile ----

bool profile_asks_name = false;

std::u16string edit_text(int32_t id, uint32_t length) {
  std::u16string buffer(length + 1, u'\0');
  get_edit_text(buffer.data(), buffer.size(), id);
  return std::u16string(buffer.c_str());
}

void set_radio(int32_t id, bool on) { find_control(id).checked = on ? 1 : 0; }
bool radio_on(int32_t id) { return find_control(id).checked != 0; }

void build_my_profile() {
  std::array<uint8_t, user_profile_size> p{};
  {
    db_transaction transaction;
    if (transaction.begin(inventory_database) < 0 || read_user_profile(p) != 0) p.fill(0);
    else (void)transaction.commit();
  }
  const my_profile_fields f = read_profile_fields(p);
  profile_asks_name = !validate_user_name(false, f.name);
  dialog_record& d = assert_in_dialog_handler();
  d.title = text16_in_language(TEXT_MY_PROFILE);
  const int32_t button_y = 232;
  centre_dialog(PROFILE_W, button_y + 24 + 12 + TITLE_ROOM);
  const int32_t inner = PROFILE_W - 24;
  create_text(12, 10, inner, 18, PROFILE_NAME_LABEL);
  set_text_string(text16_in_language(profile_asks_name ? TEXT_PROFILE_NAME_ASK : TEXT_PROFILE_NAME),
                  PROFILE_NAME_LABEL);
  create_edit(12, 28, 220, 20, int32_t(user_name_length), PROFILE_NAME);
  set_edit_text(clamp_edit_text(f.name, PROFILE_NAME), PROFILE_NAME);
  create_text(12, 50, inner, 18, PROFILE_REASON);
  create_text(12, 72, inner, 18, PROFILE_TITLE_LABEL);
  set_text_string(text16_in_language(TEXT_PROFILE_TITLE), PROFILE_TITLE_LABEL);
  create_edit(12, 90, inner, 20, int32_t(profile_title_length), PROFILE_TITLE);
  set_edit_text(clamp_edit_text(f.title, PROFILE_TITLE), PROFILE_TITLE);
  create_text(12, 116, inner, 18, PROFILE_ABOUT_LABEL);
  set_text_string(text16_in_language(TEXT_PROFILE_ABOUT), PROFILE_ABOUT_LABEL);
  create_edit(12, 134, inner, 20, int32_t(profile_about_length), PROFILE_ABOUT);
  set_edit_text(clamp_edit_text(f.about, PROFILE_ABOUT), PROFILE_ABOUT);
  create_text(12, 160, inner, 18, PROFILE_LANGUAGE_LABEL);
  set_text_string(text16_in_language(TEXT_PROFILE_LANGUAGE), PROFILE_LANGUAGE_LABEL);
  // Each language by its own name.
  create_radiobutton(12, 178, 124, 20, 20, u"Français", PROFILE_FRENCH, 1);
  create_radiobutton(140, 178, 124, 20, 20, u"English", PROFILE_ENGLISH, 1);
  create_radiobutton(268, 178, 124, 20, 20, u"Deutsch", PROFILE_GERMAN, 1);
  set_radio(PROFILE_FRENCH + int32_t(std::min<uint32_t>(f.language, 2)), true);
  create_checkbox(12, 206, inner, 16, 16, text16_in_language(TEXT_PROFILE_ADULT), PROFILE_ADULT);
  set_checked(f.adult, PROFILE_ADULT);
  add_button(PROFILE_W - 12 - 90, button_y, 90, 24, text16_in_language(TEXT_OK), PROFILE_OK);
  // The first start has no way out but a name.
  if (!profile_asks_name) {
    add_button(PROFILE_W - 12 - 90 - 8 - 90, button_y, 90, 24, text16_in_language(TEXT_CANCEL),
               PROFILE_CANCEL);
    set_dialog_close_box(true);
    set_editable(false, PROFILE_NAME);
  }
  set_focus(profile_asks_name ? PROFILE_NAME : PROFILE_TITLE);
}

bool in_world() {
  const uint32_t s = client_state;
  return s == IN_WORLD || s == GAME_INIT_FIRST_FRAME || s == STATE_RUNNING;
}

void accept_my_profile() {
  my_profile_fields f;
  f.name = edit_text(PROFILE_NAME, user_name_length);
  f.title = edit_text(PROFILE_TITLE, profile_title_length);
  f.about = edit_text(PROFILE_ABOUT, profile_about_length);
  f.language = radio_on(PROFILE_FRENCH) ? 0 : radio_on(PROFILE_GERMAN) ? 2 : 1;
  f.adult = is_checked(PROFILE_ADULT);
  if (profile_asks_name && !validate_user_name(false, f.name)) {
    trace_printf("info: My Profile : user name refused\n");
    set_text_string(text16_in_language(TEXT_PROFILE_NAME_REFUSED), PROFILE_REASON);
    set_focus(PROFILE_NAME);
    return;
  }
  const bool send = in_world();
  std::array<uint8_t, user_profile_size> stored{};
  int rc = store_my_profile(f, profile_asks_name, send, stored);
  if (rc != 0) {
    trace_printf("error: My Profile : profile not stored rc=%d\n", rc);
    set_text_string(text16_in_language(TEXT_PROFILE_NOT_SAVED), PROFILE_REASON);
    return;
  }
  trace_printf("info: My Profile : profile stored\n");
  if (profile_asks_name) {
    uint32_t expected = STATE_PROFILE_WINDOW;
    client_state.compare_exchange_strong(expected, STATE_PROFILE_DONE);
  }
  if (send) {
    server_connection.adult_flag = stored[641];
    send_profile_to_server(server_connection.connection_id.load(), stored);
  }
  close_current_dialog();
}

}  // namespace

std::u16string install_progress_text(const key_generation_progress& p) {
  switch (p.phase) {
    case KEY_GENERATION_MAKING: {
      char line[160];
      std::snprintf(line, sizeof line, text_in_language(TEXT_KEY_MAKING), unsigned(std::max<uint32_t>(1, p.attempts)),
                    unsigned(p.seconds));
      return utf16_of_utf8(line);
    }
    case KEY_GENERATION_WAITING_NAME:
      return text16_in_language(TEXT_KEY_WAITING_NAME);
    case KEY_GENERATION_STORED:
      return text16_in_language(TEXT_KEY_STORED);
    case KEY_GENERATION_FAILED:
      return text16_in_language(TEXT_KEY_FAILED);
    default:
      return {};
  }
}

std::vector<std::u16string> wrap_text_lines(std::u16string_view text, const font_record& font,
                                            int32_t width, size_t max_lines) {
  std::vector<std::u16string> lines;
  auto fits = [&](std::u16string_view s) { return font_text_width(font, s) <= width; };
  bool cut = false;
  size_t at = 0;
  while (at <= text.size() && !cut) {
    size_t end = text.find(u'\n', at);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string paragraph(text.substr(at, end - at));
    // Outside text may hold controls: they show as blanks.
    for (char16_t& c : paragraph)
      if (c < 0x20 || (c >= 0x7F && c < 0xA0)) c = u' ';
    std::u16string line;
    size_t i = 0;
    auto flush = [&] {
      if (lines.size() == max_lines) {
        cut = true;
        return;
      }
      lines.push_back(line);
      line.clear();
    };
    while (i < paragraph.size() && !cut) {
      size_t word_end = paragraph.find(u' ', i);
      if (word_end == std::u16string::npos) word_end = paragraph.size();
      std::u16string word = paragraph.substr(i, word_end - i);
      std::u16string joined = line.empty() ? word : line + u' ' + word;
      if (fits(joined)) {
        line = joined;
      } else if (!line.empty() && fits(word)) {
        flush();
        line = word;
      } else {
        // A word wider than the line is cut where it no longer fits.
        if (!line.empty()) line += u' ';
        for (char16_t c : word) {
          if (!fits(line + c) && !line.empty()) {
            flush();
            if (cut) break;
          }
          line.push_back(c);
        }
      }
      i = word_end + 1;
    }
    if (!cut) flush();
    at = end + 1;
  }
  if (cut && !lines.empty()) {
    std::u16string& last = lines.back();
    while (!last.empty() && !fits(last + u"...")) last.pop_back();
    last += u"...";
  }
  return lines;
}

void install_window_procedure(dialog_event* e) {
  switch (e->kind) {
    case DIALOG_EVENT_CREATE: {
      dialog_record& d = assert_in_dialog_handler();
      d.title = text16_in_language(TEXT_INSTALL_TITLE);
      // At the top: My Profile opens in the middle meanwhile.
      centre_dialog(INSTALL_W, INSTALL_H);
      set_dialog_position(std::max(0, (client_width() - INSTALL_W) / 2), 8);
      create_text(12, 12, INSTALL_W - 24, 18, INSTALL_TEXT);
      set_text_string(text16_in_language(TEXT_INSTALLING), INSTALL_TEXT);
      create_text(12, 34, INSTALL_W - 24, 18, INSTALL_PROGRESS);
      trace_printf("info: installation window open\n");
      shown_progress.clear();
      refresh_install_progress();
      set_dialog_timer(install_refresh_ms);
      break;
    }
    case DIALOG_EVENT_TIMER:
      refresh_install_progress();
      set_dialog_timer(install_refresh_ms);
      break;
    default:
      break;
  }
}

void my_profile_window_procedure(dialog_event* e) {
  switch (e->kind) {
    case DIALOG_EVENT_CREATE:
      build_my_profile();
      trace_printf("info: My Profile open%s\n", profile_asks_name ? " - asking the name" : "");
      refresh_message_entry();
      break;
    case DIALOG_EVENT_CLOSE:
      refresh_message_entry();
      break;
    case DIALOG_EVENT_BUTTON:
      if (e->control_id == PROFILE_OK) accept_my_profile();
      else if (e->control_id == PROFILE_CANCEL) close_current_dialog();
      break;
    case DIALOG_EVENT_POSTED:
      if (e->payload[1] == START_WINDOW_ACCEPT) accept_my_profile();
      else if (e->payload[1] == START_WINDOW_CANCEL && !profile_asks_name) close_current_dialog();
      break;
    default:
      break;
  }
}

void message_dialog_procedure(dialog_event* e) {
  switch (e->kind) {
    case DIALOG_EVENT_CREATE:
      build_message_window();
      trace_printf("info: message window open\n");
      refresh_message_entry();
      break;
    case DIALOG_EVENT_CLOSE:
      trace_printf("info: message window closed\n");
      refresh_message_entry();
      break;
    case DIALOG_EVENT_BUTTON:
      if (e->control_id == MESSAGE_OK) close_current_dialog();
      break;
    case DIALOG_EVENT_POSTED:
      if (e->payload[1] == START_WINDOW_ACCEPT || e->payload[1] == START_WINDOW_CANCEL)
        close_current_dialog();
      break;
    default:
      break;
  }
}

void set_message_dialog_loop_step(int (*step)(int timeout_ms)) { message_step = step; }

void show_message_dialog(std::u16string_view title, std::u16string_view text) {
  if (!gui_on_main_thread()) {
    trace_printf("error: show_message_dialog() off the main thread - not shown\n");
    return;
  }
  pending_messages.push_back({std::u16string(title), std::u16string(text)});
  if (message_running) return;  // shown after the one on screen
  message_running = true;
  while (!pending_messages.empty()) {
    shown_message = std::move(pending_messages.front());
    pending_messages.pop_front();
    open_dialog(MESSAGE_DIALOG, message_dialog_procedure);
    while (find_dialog_window(MESSAGE_DIALOG) != 0)
      (message_step ? message_step : default_message_step)(50);
  }
  message_running = false;
}

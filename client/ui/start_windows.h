// The windows of the client's first steps: the installation in progress
// (dialog 1, while the key pair is made), My Profile (dialog 3, where the
// user name is given and the profile kept) and the message window (dialog
// 19). Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/session/key_pair.h"
#include "gui/dialog.h"

inline constexpr int32_t INSTALL_DIALOG = 1;
inline constexpr int32_t MY_PROFILE_DIALOG = 3;
inline constexpr int32_t MESSAGE_DIALOG = 19;

// Controls of the windows, for tests.
enum : int32_t {
  INSTALL_TEXT = 101,
  INSTALL_PROGRESS = 102,
  PROFILE_NAME_LABEL = 301,
  PROFILE_NAME = 302,
  PROFILE_REASON = 303,
  PROFILE_TITLE_LABEL = 304,
  PROFILE_TITLE = 305,
  PROFILE_ABOUT_LABEL = 306,
  PROFILE_ABOUT = 307,
  PROFILE_LANGUAGE_LABEL = 308,
  PROFILE_FRENCH = 309,
  PROFILE_ENGLISH = 310,
  PROFILE_GERMAN = 311,
  PROFILE_ADULT = 312,
  PROFILE_OK = 313,
  PROFILE_CANCEL = 314,
  MESSAGE_FIRST_LINE = 1901,  // one text per wrapped line
  MESSAGE_OK = 1999,
};
// Codes posted to the windows: Enter and Escape, as the keys reach them.
enum : int32_t { START_WINDOW_ACCEPT = 1, START_WINDOW_CANCEL = 2 };

// The installation window's refresh period.
inline constexpr uint32_t install_refresh_ms = 250;

void install_window_procedure(dialog_event* event);
void my_profile_window_procedure(dialog_event* event);
void message_dialog_procedure(dialog_event* event);

// A modal message window with OK (Enter and Escape close it too): returns
// once the user closed it. A message asked for while one is shown waits and
// comes after it. Main thread only.
void show_message_dialog(std::u16string_view title, std::u16string_view text);
// One turn of the loop the message window runs (nullptr: the toolkit's own
// wait); the client's keeps the connection going meanwhile.
void set_message_dialog_loop_step(int (*step)(int timeout_ms));

// The progress line of the installation window in the interface language.
std::u16string install_progress_text(const key_generation_progress& progress);
// The text cut into lines no wider than width pixels in the font, words
// kept whole where they fit; at most max_lines, the last one ending in
// "..." when the text is longer.
std::vector<std::u16string> wrap_text_lines(std::u16string_view text, const font_record& font,
                                            int32_t width, size_t max_lines);

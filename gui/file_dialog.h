// The toolkit's own file dialog, for window systems without one (X): a
// dialog with the folder's path, its subfolders (".." first), its files
// that match the chosen filter line, a name field and OK / Cancel. It runs
// a nested loop on the main thread until the user chooses or gives up, and
// never changes the process's current folder. The typed name is taken as a
// plain path: no shell, no "~", no wildcards expanded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wsys/wsys.h"

// The dialog's id, and the id of its "replace the file?" question.
inline constexpr int32_t FILE_DIALOG_ID = 9010;
inline constexpr int32_t FILE_DIALOG_REPLACE_ID = 9011;

// Control ids of the dialog.
enum : int32_t {
  FILE_DIALOG_PATH_TEXT = 10,
  FILE_DIALOG_FOLDERS = 20,
  FILE_DIALOG_FILES = 21,
  FILE_DIALOG_FILTER = 22,  // a combo with several filter lines, else a text
  FILE_DIALOG_NAME = 23,
  FILE_DIALOG_MESSAGE = 24,
  FILE_DIALOG_OK = 25,
  FILE_DIALOG_CANCEL = 26,
  FILE_DIALOG_REPLACE_YES = 2,
  FILE_DIALOG_REPLACE_NO = 3,
};

// The window system's runner: 0 with the chosen full path (at most
// capacity - 1 characters), -1 on Cancel, Esc, closing, or when it cannot
// run (not on the main thread, a file dialog already open).
[[nodiscard]] int run_toolkit_file_dialog(const wsys_file_dialog_request& request,
                                          std::u16string& chosen);

// One turn of the nested loop: the display's step (gui_start_on_x11 sets
// gui_x11_step); nullptr: the toolkit's queue with a short wait. Tests
// drive the dialog here.
void set_file_dialog_loop_step(int (*step)(int timeout_ms));

// One line of the filter list: its description and its patterns ("*.jpg;*.png").
struct file_filter_line {
  std::u16string description, patterns;
};
// The lines of "description, zero, patterns, zero, ..., zero" (the list
// ends at an empty description or at its end).
std::vector<file_filter_line> parse_file_filter(std::u16string_view list);
// True when the name matches one of the ';'-separated patterns ('*' any
// run, '?' one character), letters compared without case and accents; an
// empty pattern list matches everything.
bool file_name_matches(std::u16string_view name, std::u16string_view patterns);

// A folder's subfolders and its files matching the patterns, each sorted
// as the lists' type-ahead expects (folded upper case). Names that are not
// valid UTF-8 are left out: their UTF-16 form would name another file.
struct folder_listing {
  std::vector<std::u16string> folders, files;
};
folder_listing list_folder(const std::filesystem::path& folder, std::u16string_view patterns);

// UTF-16 and the file system's UTF-8 (invalid input: false / U+FFFD).
bool utf8_to_utf16(std::string_view in, std::u16string& out);
std::string utf16_to_utf8(std::u16string_view in);

// Whether a window-system message is the user's input (a mouse button, the
// wheel, a key): a modal window refuses it for the other windows.
bool is_user_input(uint32_t kind);

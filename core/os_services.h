// Operating-system services as the rest of the program uses them: files with
// retries, the program's folder, random numbers, registry values and the
// link scheme, the user's language, country and computer name, the timer
// period, and the client window system's clipboard, file dialogs and
// dropped files. Which failures are retried, which end the process (a failed
// check) and which come back as a code is part of each contract below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wsys/wsys.h"

// ---- Files and process setup -------------------------------------------

// True when the file opens for reading (shared read); closes it again.
bool file_exists(std::string_view name);
// As file_exists, but an open error other than "not found" is retried every 1000 ms, 120 times;
// then a failed check.
bool file_exists_with_retry(std::string_view name);
// The whole file; the open is retried like above on any error; size, read or close failures are
// failed checks.
std::vector<uint8_t> read_file_with_retry(std::string_view name);
// Creates or replaces the file (shared read) with bytes; the open retried like above; a short write
// or failed close is a failed check.
void write_file_with_retry(std::string_view name, std::span<const uint8_t> bytes);
// The whole file into out; 0 or a negative code, out left empty on any failure.
[[nodiscard]] int read_file_to_array(std::u16string_view name, std::vector<uint8_t>& out);
// Creates a folder; callers ignore the result.
[[nodiscard]] int create_directory(std::string_view name);
// Makes the program's folder (its path cut at the last '/' or '\') the current folder.
[[nodiscard]] int set_current_directory_to_exe_folder();

// Tests only: replaces the 1000 ms pause between retries (nullptr restores it).
void set_retry_pause_for_tests(void (*pause)(int milliseconds));

// ---- Random numbers ----------------------------------------------------

// Fills buffer from the system's cryptographic generator under its own lock; a failure is a failed
// check.
void random_bytes(void* buffer, size_t n);
void random_bytes(std::span<uint8_t> buffer);
// low + (32 random bits) mod (high - low + 1); low > high is a failed check.
int64_t random_in_range(int64_t low, int64_t high);

// ---- Registry values and the link scheme -------------------------------

// Registry value types that callers pass.
enum : uint32_t { REGISTRY_STRING = 1, REGISTRY_BINARY = 3 };
// Predefined key index of the current user's values.
constexpr int REGISTRY_CURRENT_USER = 1;

// Writes a value under the predefined key 0x80000000 + key_index; 0 or -1.
[[nodiscard]] int write_registry_value(int key_index, std::string_view key_path,
                                       std::string_view value_name, std::span<const uint8_t> data,
                                       uint32_t value_type);
// Reads a value of the current user into out; its size, or -2 when absent, -1 on other failures.
[[nodiscard]] int read_registry_value(std::string_view key_path, std::string_view value_name,
                                      std::vector<uint8_t>& out);
// Reads the machine identifier "Serial" of Software\Kerova; true when it is there with exactly 16
// bytes.
bool read_registry_serial(std::array<uint8_t, 16>& serial);
// Registers the program as the handler of kerova:// links for this user; failures are ignored.
void register_link_scheme();

// ---- Language, country, computer ---------------------------------------

struct user_language {
  int primary;      // the system's primary language number (9 English, 12 French, 7 German, ...)
  int sublanguage;  // its country variant (1 the main country, 4 Swiss French, ...)
};

// Process-wide: 0 French, 1 English, 2 German.
extern int interface_language;

// The user's language from the locale (LC_ALL, then LC_MESSAGES, then LANG).
user_language get_user_language();
// Sets interface_language from the user's language: French 0, German 2, anything else English 1.
void choose_interface_language();
// The user's two-letter country from the locale's territory, zero-terminated; all zero when
// unknown.
void get_user_country(std::array<char16_t, 3>& country);
// The computer's name, zero-terminated, cut to 31 bytes; empty on failure.
void get_computer_name(std::array<char, 32>& name);

// ---- Timer and scheduling ----------------------------------------------

// Asks for the timer period in milliseconds; 0, or -1 when refused (the period then reads 0).
[[nodiscard]] int set_high_performance_process(int milliseconds);
// The period stored by set_high_performance_process, 0 when none.
int get_timer_period();
// Keeps the process's timers precise (on) or lets them coalesce (off); 0 or a negative code.
[[nodiscard]] int set_process_power_throttling(bool on);

// ---- Clipboard, file dialogs and dropped files (client windows) ---------

// Clipboard formats the callers use.
enum : uint32_t {
  CLIPBOARD_TEXT = 1,
  CLIPBOARD_OEM_TEXT = 7,
  CLIPBOARD_UNICODE_TEXT = 13,
  CLIPBOARD_FILE_LIST = 15
};
// Capacity of the file dialogs' name buffer, in characters with the zero.
constexpr size_t FILE_DIALOG_NAME_CAPACITY = 260;
// Longest filter list, in characters with its zeros.
constexpr size_t FILE_DIALOG_FILTER_CAPACITY = 500;
// Drop effects.
enum : int { DROP_EFFECT_NONE = 0, DROP_EFFECT_COPY = 1 };

// Puts bytes on the clipboard followed by the format's zero terminator (1 byte for 1 and 7, 2 for
// 13); 0 or -1.
[[nodiscard]] int copy_text_to_clipboard(std::span<const uint8_t> bytes, uint32_t format);
// The clipboard's data in that format as a byte block (text with its terminator), or nothing when
// the clipboard holds none or cannot be read.
std::optional<std::vector<uint8_t>> read_clipboard(uint32_t format);
// Turns "description=pattern\n..." into the zero-separated, double-zero-terminated list (at most
// 500 characters).
std::u16string build_file_dialog_filter(std::u16string_view filter_text);
// Runs the open or save dialog; 0 with the chosen path in name, -1 otherwise. owner 0 means the
// main window.
[[nodiscard]] int show_file_dialog(std::u16string_view title, std::u16string_view filter_text,
                                   bool save, std::array<char16_t, FILE_DIALOG_NAME_CAPACITY>& name,
                                   std::u16string_view initial_name, wsys_window owner);
// The current folder as UTF-16 (callers save and restore it around a file dialog).
std::u16string get_current_directory_wide();

// A window that accepts dropped files.
struct drop_target {
  wsys_window window;
  bool (*accept)(int x, int y);  // may the files be dropped at this window point?
  void (*drop)(std::u16string_view file, int x, int y);  // the dropped file, at a window point
  bool has_file_list;                                    // the dragged data carries files
};

// A screen point made relative to the window's client area (unchanged when the window's rectangle
// is unknown).
void screen_to_window_point(int& x, int& y, const drop_target& target);
// Drag entering: records whether the data has files; the effect; focuses the window when it
// accepts.
[[nodiscard]] int drop_target_drag_enter(drop_target& target, bool data_has_files, int screen_x,
                                         int screen_y);
// Drag moving over the window: the effect.
[[nodiscard]] int drop_target_drag_over(drop_target& target, int screen_x, int screen_y);
// Drag leaving: nothing to do.
void drop_target_drag_leave(drop_target& target);
// Drop: the effect; when accepted, the files go to handle_dropped_files.
[[nodiscard]] int drop_target_drop(drop_target& target, std::span<const std::u16string> files,
                                   int screen_x, int screen_y);
// Registers the target's window for dropped files: the window system's drags over it reach
// drop_target_drag_enter, _over, _leave and _drop. The target stays in place until
// stop_drop_target. 0, or -1 when the window cannot take drops.
[[nodiscard]] int start_drop_target(drop_target& target);
void stop_drop_target(drop_target& target);
// Passes only the first file (at most 259 characters, as a 260-character buffer takes) and the
// point to the drop handler.
void handle_dropped_files(const drop_target& target, std::span<const std::u16string> files, int x,
                          int y);

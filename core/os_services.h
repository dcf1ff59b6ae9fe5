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
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ---- Files and process setup -------------------------------------------

// True when the file opens for reading (shared read); closes it again.
bool file_exists(std::string_view name);
// As file_exists, but an open error other than "not found" is retried every 1000 ms, 120 times; then a failed check.
bool file_exists_with_retry(std::string_view name);
// The whole file; the open is retried like above on any error; size, read or close failures are failed checks.
std::vector<uint8_t> read_file_with_retry(std::string_view name);
// Creates or replaces the file (shared read) with bytes; the open retried like above; a short write or failed close is a failed check.
void write_file_with_retry(std::string_view name, std::span<const uint8_t> bytes);
// The whole file into out; 0 or a negative code, out left empty on any failure.
int read_file_to_array(std::u16string_view name, std::vector<uint8_t>& out);
// Creates a folder; callers ignore the result.
int create_directory(std::string_view name);
// Makes the program's folder (its path cut at the last '/' or '\') the current folder.
int set_current_directory_to_exe_folder();

// Tests only: replaces the 1000 ms pause between retries (nullptr restores it).
void set_retry_pause_for_tests(void (*pause)(int milliseconds));

// ---- Random numbers ----------------------------------------------------

// Fills buffer from the system's cryptographic generator under its own lock; a failure is a failed check.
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
int write_registry_value(int key_index, std::string_view key_path, std::string_view value_name,
                         std::span<const uint8_t> data, uint32_t value_type);
// Reads a value of the current user into out; its size, or -2 when absent, -1 on other failures.
int read_registry_value(std::string_view key_path, std::string_view value_name, std::vector<uint8_t>& out);
// Reads the machine identifier "Serial" of Software\Kerova; true when it is there with exactly 16 bytes.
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
// The user's two-letter country from the locale's territory, zero-terminated; all zero when unknown.
void get_user_country(std::array<char16_t, 3>& country);
// The computer's name, zero-terminated, cut to 31 bytes; empty on failure.
void get_computer_name(std::array<char, 32>& name);

// ---- Timer and scheduling ----------------------------------------------

// Asks for the timer period in milliseconds; 0, or -1 when refused (the period then reads 0).
int set_high_performance_process(int milliseconds);
// The period stored by set_high_performance_process, 0 when none.
int get_timer_period();
// Keeps the process's timers precise (on) or lets them coalesce (off); 0 or a negative code.
int set_process_power_throttling(bool on);

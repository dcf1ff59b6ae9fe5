// Replacing the program file by a newer version of itself, without an
// installer: the new file is written beside the running one under the
// program's path followed by ".NEW-VERSION.EXE" and started; it waits for
// the old process to end, copies itself over the old name, starts that copy
// and ends; the copy removes the new-version file.
//
// Unlike other systems, Linux lets a running program's file be deleted, so
// a file that cannot be deleted tells nothing here: each process hands its
// pid to the one it starts (environment "KEROVA_PREDECESSOR_PID"), and the
// started one waits until that process has ended before it touches a file.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view new_version_suffix = ".NEW-VERSION.EXE";

// path + ".NEW-VERSION.EXE".
std::string new_version_name(std::string_view path);
// Longer than the suffix and ending with it, in any case.
bool is_new_version_name(std::string_view path);

// Starts the program with the caller's environment and current folder, no
// inherited descriptors beyond the standard ones, and this process's pid
// as the predecessor. arguments: one blank-separated text, or empty (the
// whole command line at most 584 characters). 0, or minus the system's
// error number.
int start_process(const std::string& program, const std::string& arguments);

// The start-up sequence of both roles, before any other thread runs. A new
// version installs itself and ends here; otherwise true when a leftover
// new-version file had to be removed (this start follows an update).
bool program_self_update();

// The user is told that the downloaded program did not start (error: the
// positive system error number).
void show_start_error(int error, const std::string& path);

// Tests: the pause between the rounds of the waits (nullptr: 500 ms).
void set_self_update_pause_for_tests(void (*pause)(int milliseconds));

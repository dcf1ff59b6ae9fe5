// Other programs: started with posix_spawn and an argument vector, never
// through a shell, so no argument can change what runs. Exit codes are
// 8-bit: the system's -1 becomes 255.
#pragma once

#include <span>
#include <string>
#include <string_view>

// Starts program with args (args[0] is the name it sees); PATH is searched when search_path is set.
// 0 or a file code.
int process_spawn(std::string_view program, std::span<const std::string> args, bool search_path,
                  int& pid);
// Waits for the process to end: its exit code 0..255, 128 + the signal when a signal ended it, or a
// negative code.
int process_wait(int pid);
// Starts, captures what it writes on its standard output into output, and waits; the exit code or a
// negative code.
int process_run_capture(std::string_view program, std::span<const std::string> args,
                        bool search_path, std::string& output);
// The 8-bit exit code a process status becomes (-1 gives 255).
int process_exit_code(int status);

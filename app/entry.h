// Process entry: the argument vector, the start-up signature check of the
// program's own file, the role chosen from the file name, and the hand-over
// to the server main or the client main.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/message_box.h"
#include "core/process_role.h"

// Arguments as (pointer, length) strings into one private copy of the
// command line. Not copyable or movable: the views point into `text`.
struct argument_vector {
  std::string text;
  std::vector<std::string_view> arguments;
  argument_vector() = default;
  argument_vector(const argument_vector&) = delete;
  argument_vector& operator=(const argument_vector&) = delete;
};

// Splits 8-bit command-line text: codes of 32 or less separate arguments
// outside quotes; a quote toggles a quoted stretch and is removed, except
// that an opening quote directly followed by another gives one literal
// quote (the second closes the stretch), and a closing quote directly
// followed by another just closes and reopens it. An unterminated stretch
// runs to the end of the line, whose trailing blanks are dropped.
// Backslashes are ordinary characters.
void split_command_line(std::string_view line, argument_vector& out);

// The same record from an argument array the system has already split.
void copy_arguments(int argc, const char* const* argv, argument_vector& out);

// Never returns: records the program path from argv[0], keeps the
// arguments for the life of the process, runs program_main and ends the
// process with its result.
[[noreturn]] void program_entry(int argc, char** argv);

// "--help" or "--version" as the first argument: the answer printed on
// standard output and 0; -1 for any other command line. Every role asks it
// before anything else, so that nothing is made in the folder.
int answer_information_argument(int argument_count, const std::string_view* arguments);

// Self check, role choice, then the role's main; returns the main's result.
int program_main(int argument_count, const std::string_view* arguments);

// Returns only when the program's own file verifies; otherwise shows
// "Checksum Error" / "This exe is corrupt, please download again" and ends
// the process with status 255 (the system's -1).
void startup_self_check();

// True when the signature embedded in the program's own file verifies.
bool verify_own_executable();
// The same check on any file; false when it cannot be read.
bool verify_executable_file(const char* file_name);

// Sets process_role (core/process_role.h) from the program's file name.
void choose_role();
// The role for a program path: only the base name counts; "server"
// (any case) wins over "chat".
uint8_t role_from_program_path(std::string_view path);

// The client's main (the server's is in server/server_main.h). Until it is
// built it says so and fails.
int client_main(int argument_count, const std::string_view* arguments);

// Crash handling: every abnormal end of the process leaves a plain-text
// report, "CRASH-REPORT.TXT" in the program's folder, with what happened,
// where (through the line listing beside the program), the call stack, the
// registers and the loaded modules. Reports of successive crashes are
// appended, separated by a line of dashes.
//
// On this system the handler catches SIGSEGV, SIGBUS, SIGFPE, SIGILL and
// SIGABRT on an alternate signal stack, so a stack overflow still reports.
// It allocates nothing and takes no lock. The first crashing thread writes
// the report and ends the process with status 255; any other thread that
// crashes meanwhile sleeps until then.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

struct crash_switches {
  uint8_t write_report;  // write CRASH-REPORT.TXT
  uint8_t show_message;  // write the short fatal message to the standard error
};

// Set by install_crash_handler.
extern crash_switches crash_settings;

// Stores the switches, notes what the report needs (program path, command
// line, build time, code ranges), gives the calling thread its alternate
// stack and installs the handler. Called first by both mains; a second call
// only changes the switches.
void install_crash_handler(bool write_report, bool show_message);

// Gives the calling thread an alternate signal stack (freed when the thread
// ends). Every thread the program starts calls it first, so that a stack
// overflow in that thread still reports.
void install_thread_crash_stack();

// Ends the process through the crash report because the check named by what
// failed. Without an installed handler it aborts.
[[noreturn]] void crash_report_failed_check(const char* what);

// Appends formatted text (core/format.h conventions; "\n" becomes CR LF) to
// the report file in the program's folder, creating it when missing. Opens,
// writes and closes per call; takes no lock. 0 or a negative file code.
[[nodiscard]] int append_crash_report_text(const char* format, ...);

// The report file's full name ("CRASH-REPORT.TXT" beside the program).
const char* crash_report_path();

// Server: creates "CRASH-REPORTS" in the current folder and switches on the
// keeping of clients' reports.
void create_crash_reports_folder();
// Tests only: switches the keeping off again and restarts the file counter.
void reset_crash_reports_for_tests();

// The file part of the server's handling of EVENT_TYPE_GET_CRASH_REPORT:
// job is {u32 type, u32 n, n bytes of report text}. -1 when the job is
// shorter than 8 bytes or n + 8 is not its length; 0 otherwise. With the
// keeping on, writes "CRASH-REPORTS/yyyymmdd.hhmmss.N.txt" (local time, N a
// counter from 0) holding "userid=<user_name>\r\n" and the text (at most
// 1,048,576 bytes); a file that cannot be created is skipped.
[[nodiscard]] int save_crash_report_file(std::span<const uint8_t> job,
                                         std::u16string_view user_name);

// The largest report text a job carries or a stored file keeps.
constexpr uint32_t crash_report_max_text = 1048576;

// The trace file: one plain text log per process in the program's folder.
// Until trace_open succeeds, and whenever the file cannot be opened, every
// write does nothing. Each line gets the local date-time prefix
// "yy/mm/dd hh:mm:ss.mmm : ", line feeds are written as CR LF, and at the
// size limit the file moves aside to its ".old" name and a new one starts.
//
// Messages are one line each, starting "error: ", "warning: " or "info: ".
// The formats are those of core/format.h ("%S" for UTF-16 text).
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

// The mains' size limit: 256 MiB.
constexpr uint64_t trace_size_limit = 0x10000000;
// The trace files of the two roles, in the program's folder.
inline constexpr char server_trace_file_name[] = "kerova_server.tra";
inline constexpr char client_trace_file_name[] = "kerova.tra";

// Set by trace_open (even when the file could not be opened) and never
// cleared; worth testing before composing an expensive trace line.
extern std::atomic<bool> trace_switched_on;

// Opens (or creates) the trace file for appending. A second call while a
// trace is open changes nothing.
void trace_open(const char* file_name, uint64_t size_limit, bool date_switch, bool time_switch,
                bool millisecond_switch);

// Formats and appends; failures are silent.
void trace_printf(const char* format, ...);
void trace_vprintf(const char* format, va_list args);

// Closes the file at the process's orderly end; later writes do nothing.
void trace_close();

// The rotation name: the extension (after the last '.' that follows the last
// '/' or '\') replaced by ".old", or ".old" appended when there is none.
std::string trace_rotation_name(const char* file_name);

// Tests only: closes the file and forgets every setting, trace_switched_on
// included, so the next trace_open starts afresh.
void trace_reset_for_tests();

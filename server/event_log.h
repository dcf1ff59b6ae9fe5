// The server's event log: short time-stamped UTF-16 lines about notable
// happenings (starts, arrivals, departures). Lines wait in a pending list
// under their lock; the world tick, and every append of the server core,
// moves them into the LLG table, one row per 240 characters.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t EVENT_LOG_LINE_MAX = 4096;  // UTF-16 units of one line
constexpr size_t EVENT_LOG_ROW_CHARACTERS = 240;
constexpr int EVENT_LOG_KEEP_DAYS = 30;
// Rows older than 30 days deleted at most per stored line (or per call while
// some are left): above the 18 rows of the longest line.
constexpr size_t EVENT_LOG_EXPIRY_BATCH = 32;
static_assert(EVENT_LOG_EXPIRY_BATCH > (EVENT_LOG_LINE_MAX + EVENT_LOG_ROW_CHARACTERS - 1) /
                                           EVENT_LOG_ROW_CHARACTERS);

// "[hh:mm] " (local time), the prefix, then the formatted text; at most
// 4096 units, cut when longer.
std::u16string format_event_log_line(const char* prefix, const char16_t* format, va_list args);
// Appends a line to the pending list.
void event_log(std::u16string line);
// Formats and appends a line (empty prefix).
void add_event_log_line(const char16_t* format, ...);
// The same, then stores the pending lines at once; the caller is inside a
// transaction of the server database.
void append_event_log_line(const char16_t* format, ...);

// Takes the pending list, leaving it empty, and stores each line in LLG:
// before each line up to 32 rows older than 30 days go (a call without
// lines goes on while a batch ended at its limit), the sequence goes on
// from the day's last row. Database errors end the process.
void store_event_log_lines();

// Tests: the pending lines without taking them.
std::vector<std::u16string> pending_event_log_lines();
void drop_pending_event_log_lines_for_tests();

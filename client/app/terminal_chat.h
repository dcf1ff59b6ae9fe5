// The chat client without a display: the Conversation window's form for a
// terminal. Lines typed on standard input are said; every line received is
// written to standard output as "NAME: text"; joins, leaves and the
// connection's state go to standard error; the end of input leaves the
// world as SIGTERM does. Texts from outside are written without their
// control characters.
//
// Lines typed before the world is reached are kept (at most
// terminal_input_max of them) and said once it is; an end of input before
// the world ends the client once it is there, after those lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct chat_line_record;

// Starts the reader of standard input once (the user name was read before:
// the reader takes the input over). Every world start calls it; after a
// lost connection it tells standard error so.
void start_terminal_chat();
// The chat client's world step (main thread): the lines typed are said,
// the lines that arrived are written, joins and leaves told.
void run_terminal_chat_step();
// The main window's wake-up after the reader queued a line (main thread).
void take_terminal_chat_input();

// ---- The pieces, for tests ---------------------------------------------------

inline constexpr size_t terminal_input_max = 256;
// A line of an avatar whose name is not known waits this long for it.
inline constexpr uint32_t terminal_name_wait_ms = 3000;
// The main window's command code of the reader's wake-up.
inline constexpr uint16_t TERMINAL_CHAT_INPUT_CODE = 30060;

// UTF-8 for a terminal: no unit below 32, no DEL, no C1 control (each a
// space), a unit of an unpaired surrogate U+FFFD.
std::string terminal_safe_utf8(std::u16string_view text);
// One line read from standard input (without its LF): its CR gone, the
// UTF-8 decoded (bad bytes U+FFFD), cut at 512 units.
std::u16string terminal_input_line(std::string_view bytes);
// What the terminal writes for a line (without the newline): "NAME: text",
// "NAME [blocked]", the flooding complaint, a notice's text. Empty for a
// record that shows nothing (kind 3).
std::string terminal_chat_text(const chat_line_record& line, std::u16string_view name, bool blocked);

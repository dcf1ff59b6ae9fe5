// Keys from standard input for the headless full client, so that a test
// can walk and drive it as a user would: with "key_lines=y" in section
// "settings" of "kerova.ini", each line "key CODE" (CODE the main window's
// key code, decimal or 0x hexadecimal: KEY_IS_KEY | 0x26 is Up pressed,
// with KEY_RELEASED its release) becomes the main window's key event, as
// the window system's would; a line "view ID" (ID an avatar id, decimal) is
// the avatar menu's View for that avatar. Without the switch nothing reads
// the input.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/settings.h"

inline constexpr settings_key client_key_lines{settings_keys::client_file, "settings", "key_lines",
                                               "", 32};

// Starts the reader once when the switch is on (the user name was read
// before: the reader takes the input over). Every world start calls it.
void start_key_lines();
// The key code of one line; nothing for a line that is not "key CODE"
// with CODE below 2^32.
std::optional<uint32_t> parse_key_line(std::string_view line);
// The avatar id of a line "view ID"; nothing for any other line.
std::optional<uint16_t> parse_view_line(std::string_view line);

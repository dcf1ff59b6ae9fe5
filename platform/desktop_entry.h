// The link scheme on the desktop: a desktop entry that runs the program
// with the link, made the user's default handler of the scheme in
// mimeapps.list (other lines of that file are kept).
#pragma once

#include <string>
#include <string_view>

// The program path as one quoted Exec argument, escaped for the desktop-entry format; "" when it
// cannot be written (control characters, not UTF-8).
std::string desktop_exec_argument(std::string_view path);
// The text of mimeapps.list with mime's default in [Default Applications] set to desktop_file.
std::string mimeapps_with_default(std::string_view text, std::string_view mime,
                                  std::string_view desktop_file);
// Writes $XDG_DATA_HOME/applications/<desktop_file> for scheme and program, and the default in
// $XDG_CONFIG_HOME/mimeapps.list; 0 or a negative code.
int register_scheme_handler(std::string_view scheme, std::string_view desktop_file,
                            std::string_view name, std::string_view program_path);

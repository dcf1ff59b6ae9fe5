// A message for the user that must not go unseen: the start-up checks and
// the server's settings errors show one.
#pragma once

#include <string_view>

// There is no window system yet: the title and text go to standard error
// and, when it is open, to the trace.
void show_message_box(std::string_view title, std::string_view text);

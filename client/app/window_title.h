// The main window's title (who is logged in where) and its placement on
// the nearest monitor's work area.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct screen_rect {
  int32_t x, y, width, height;
};

// The frame sizes the placement widens a work area by.
struct window_frame_sizes {
  int32_t horizontal;  // padded border + frame, left and right
  int32_t vertical;    // padded border + frame, top and bottom
};

// The monitor whose rectangle overlaps r the most; when none does, the one
// nearest to it. -1 for an empty list.
int nearest_monitor(std::span<const screen_rect> monitors, const screen_rect& r);
// Cuts and moves r into the nearest work area widened by the frame.
void fit_rect_to_monitor(std::span<const screen_rect> work_areas, const window_frame_sizes& frame,
                         screen_rect& r);

// The place text in the title's middle (32 units): "Connect" in the
// interface language until the login names the server.
extern std::u16string title_place_text;
// "Connect" again, and no server host in the connection record.
void reset_connection_title();

// "%S - %S - %S v305.76", then " - " and the web address (at most 100 units)
// when there is one. chat: the chat client's product text.
std::u16string build_window_title(std::u16string_view user_text, bool chat,
                                  std::u16string_view web_url);
// The last title set on the main window. Without a window (the chat
// client, the full client with no display) each new title goes to the user
// port as a line of its own.
extern std::u16string main_window_title;

// The title from the profile's name, or in the world (states 14 to 16) the
// display name that came with the login, and the server's web address
// while a server host is set; set when it differs from the last one.
void update_window_title();
// The place text becomes the name the login gave, when it gave one.
void set_place_text_from_server_name();

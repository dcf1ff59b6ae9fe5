// The Connect window (dialog 4) on a display: the link field, the list of
// known servers, the selected server's picture and the failure texts.
// Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/dialog.h"

namespace connect_control {
inline constexpr int32_t link = 101;  // edit, 300 bytes of 8-bit text
inline constexpr int32_t link_label = 102;
inline constexpr int32_t message_first = 103;  // 103, 104, 105: the failure texts
inline constexpr int32_t message_last = 105;
inline constexpr int32_t known_label = 106;
inline constexpr int32_t connect = 110;  // buttons
inline constexpr int32_t remove = 111;
inline constexpr int32_t servers = 120;  // combo
inline constexpr int32_t picture = 130;  // window control (client/ui/connect_picture.h)
}  // namespace connect_control

// Codes the window takes: 100 the attempt failed (the login's closed
// connection); the others come from the headless side of the window
// (client/app/connect_window.h).
inline constexpr int32_t CONNECT_CODE_FAILED = 100;
inline constexpr int32_t CONNECT_CODE_SHOW = 300;        // shown again, the list refilled
inline constexpr int32_t CONNECT_CODE_CONNECT_NOW = 301;  // connect the link field at once

// Set before the window opens: it is made hidden (a link waits that
// connects at once).
extern bool connect_window_starts_hidden;

void connect_window_procedure(dialog_event* event);

// One item of the known-server list: its text and the picture of its server.
struct known_server_item {
  std::u16string text;
  std::array<uint8_t, 16> picture{};
};
// The list in its order: the recent links (CLIENT_URL2 by `dtf` above 1000,
// newest first), the known servers (SERVER_URL2, traffic brought to now
// with a one-day half-life, highest first, equal values in key order), then
// the other links (`dtf` at or below 1000, highest first); entries marked
// adult-only are left out unless adult; a text already listed is not
// listed again (the recent links are unique by their key). now_units: the
// Windows file time in 5-minute units. Reads in one INVENTORY.DB transaction;
// the pictures it names are kept in the cache (touched) in one transaction.
std::vector<known_server_item> known_server_items(bool adult, uint32_t now_units);
// Fills the list control (in the window's handler) with known_server_items
// for the profile's adult-content choice and the current time; the
// pictures stay for known_server_picture.
void fill_known_server_list(int32_t list_control_id);
// The picture of item (counting from 1) of the last fill; zeros when none.
std::array<uint8_t, 16> known_server_picture(int32_t item);
// Deletes the link's CLIENT_URL2 record (keyed by the MD5 of the link
// zero padded to 300 bytes). True when there was one. Own transaction.
bool forget_server_link(std::string_view link);
